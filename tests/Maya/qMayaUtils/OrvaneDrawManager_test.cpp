// One drawing, two viewports: the legacy wrapper's OpenGL calls as the
// stand-in records them, and the Viewport 2.0 wrapper's one call per
// operation.
#include "Maya/qMayaUtils/OrvaneDrawManager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/Messages.h>

namespace {

using Lines = std::vector<std::string>;
using UI = MHWRender::MUIDrawManager;

// Every corner has different coordinates, so a record shows which vertex was drawn and in what
// order.
MPointArray triangle() {
  MPointArray p;
  p.append(MPoint(0, 0, 0));
  p.append(MPoint(1, 0, 0));
  p.append(MPoint(0, 1, 0));
  return p;
}

// Runs `draw` through a legacy wrapper and returns the GL records it made.
template <typename Draw>
Lines legacy(Draw&& draw) {
  // Clearing the log drops the records of earlier runs. The log is copied into the return value
  // before the wrapper and the manager are destroyed, so nothing their destructors might call is
  // part of it.
  MayaStandin::clearGlLog();
  LegacyDrawManager manager(M3dView::active3dView());
  OrvaneDrawManagerWrapper<LegacyDrawManager> wrapper(manager);
  draw(static_cast<OrvaneDrawManager&>(wrapper));
  return MayaStandin::glLog();
}

TEST(OrvaneDrawManager, LegacyBeginAndEndPushAndPopEveryAttribute) {
  // Blending and stippling are enabled without a matching glDisable, because glPopAttrib brings
  // back the state that glPushAttrib saved. The pop has to come before endGL, while the view's GL
  // context may still be used.
  EXPECT_EQ(legacy([](OrvaneDrawManager& m) {
              m.begin();
              m.end();
            }),
            (Lines{"M3dView::beginGL", "glPushAttrib 0xfffff", "glEnable GL_BLEND",
                   "glBlendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA", "glEnable GL_LINE_STIPPLE", "glPopAttrib",
                   "M3dView::endGL"}));
}

TEST(OrvaneDrawManager, LegacyStatesLinesAndText) {
  // Each case runs in a fresh wrapper and without begin, so the log holds the records of that one
  // call. A stipple pattern is 16 bits of pixels on or off: 0xf0f0 gives runs of four, 0xaaaa
  // every other pixel. Depth priorities 0 and 7 expect the same offset, so the number itself does
  // not reach OpenGL.
  struct Case {
    void (*draw)(OrvaneDrawManager&);
    Lines gl;
  } cases[] = {
      {[](OrvaneDrawManager& m) { m.setLineStyle(UI::kSolid); }, {"glLineStipple 1 0xffff"}},
      {[](OrvaneDrawManager& m) { m.setLineStyle(UI::kShortDotted); }, {"glLineStipple 1 0xffff"}},
      {[](OrvaneDrawManager& m) { m.setLineStyle(UI::kShortDashed); }, {"glLineStipple 1 0xf0f0"}},
      {[](OrvaneDrawManager& m) { m.setLineStyle(UI::kDashed); }, {"glLineStipple 1 0xffff"}},
      {[](OrvaneDrawManager& m) { m.setLineStyle(UI::kDotted); }, {"glLineStipple 1 0xaaaa"}},
      {[](OrvaneDrawManager& m) { m.setDepthPriority(0); }, {"glPolygonOffset 1 1"}},
      {[](OrvaneDrawManager& m) { m.setDepthPriority(7); }, {"glPolygonOffset 1 1"}},
      {[](OrvaneDrawManager& m) { m.setPointSize(3); }, {"glPointSize 3"}},
      {[](OrvaneDrawManager& m) { m.setLineWidth(2); }, {"glLineWidth 2"}},
      {[](OrvaneDrawManager& m) { m.setColor(MColor(1, 0.5f, 0, 0.25f)); }, {"glColor4fv 1 0.5 0 0.25"}},
      {[](OrvaneDrawManager& m) { m.line(MPoint(1, 2, 3), MPoint(4, 5, 6)); },
       {"glBegin GL_LINES", "glVertex3d 1 2 3", "glVertex3d 4 5 6", "glEnd"}},
      {[](OrvaneDrawManager& m) { m.text(MPoint(1, 0, 0), "1m", UI::kRight); }, {"M3dView::drawText \"1m\" (1 0 0) 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(legacy(c.draw), c.gl);
}

// Points ignore indices and normals; lines take indices and colours; an
// alpha below 1 hides triangles (not lines) until an opaque colour; indices
// beyond the arrays are skipped.
TEST(OrvaneDrawManager, LegacyMeshesByMode) {
  const MPointArray p = triangle();
  // Only entry 1 is green, so a colour picked by position instead of by index would show in the
  // lines case.
  MColorArray colors(3, MColor(1, 0, 0, 1));
  colors[1] = MColor(0, 1, 0, 1);
  const MVectorArray normals(3, MVector(0, 0, 1));
  // These indices run backwards and leave out vertex 0, so indexed drawing can't be mistaken for
  // drawing the array in order.
  MUintArray pair;
  pair.append(2);
  pair.append(1);
  // Index 3 equals the number of points, the smallest value that is out of range.
  MUintArray bad;
  bad.append(0);
  bad.append(3);
  // An empty index array differs from a null one: it draws no vertex, while null draws all of them
  // in order.
  MUintArray none;
  EXPECT_EQ(legacy([&](OrvaneDrawManager& m) { m.mesh(UI::kPoints, p, &normals, nullptr, &pair); }),
            (Lines{"glBegin GL_POINTS", "glVertex3dv 0 0 0", "glVertex3dv 1 0 0", "glVertex3dv 0 1 0", "glEnd"}));
  // Index 2 gives red and (0 1 0), index 1 gives green and (1 0 0). Each colour comes before its
  // vertex because glVertex takes the colour that is current at that moment.
  EXPECT_EQ(legacy([&](OrvaneDrawManager& m) { m.mesh(UI::kLines, p, &normals, &colors, &pair); }),
            (Lines{"glBegin GL_LINES", "glColor4fv 1 0 0 1", "glVertex3dv 0 1 0", "glColor4fv 0 1 0 1",
                   "glVertex3dv 1 0 0", "glEnd"}));
  EXPECT_EQ(legacy([&](OrvaneDrawManager& m) { m.mesh(UI::kClosedLine, p, nullptr, nullptr, &none); }),
            (Lines{"glBegin GL_LINE_LOOP", "glEnd"}));
  EXPECT_EQ(legacy([&](OrvaneDrawManager& m) { m.mesh(UI::kLineStrip, p, nullptr, nullptr, &bad); }),
            (Lines{"glBegin GL_LINE_STRIP", "glVertex3dv 0 0 0", "glEnd"}));
  // The negative offset pulls the filled faces towards the viewer, and going back to 0 0 keeps it
  // from leaking into later drawing.
  const Lines triangles{"glPolygonOffset -1 -1", "glBegin GL_TRIANGLES", "glNormal3dv 0 0 1", "glVertex3dv 0 0 0",
                        "glNormal3dv 0 0 1", "glVertex3dv 1 0 0", "glNormal3dv 0 0 1", "glVertex3dv 0 1 0",
                        "glEnd", "glPolygonOffset 0 0"};
  EXPECT_EQ(legacy([&](OrvaneDrawManager& m) { m.mesh(UI::kTriangles, p, &normals, nullptr, nullptr); }), triangles);
  // These calls share one wrapper, since the alpha given to setColor has to last into the mesh
  // calls that follow. At 0.5 neither triangle mode leaves a record, not even the polygon offset;
  // at 1 the full list is back.
  Lines translucent = legacy([&](OrvaneDrawManager& m) {
    m.setColor(MColor(1, 1, 1, 0.5f));
    m.mesh(UI::kTriangles, p, &normals, nullptr, nullptr);
    m.mesh(UI::kTriStrip, p, nullptr, nullptr, nullptr);
    m.mesh(UI::kLines, p, nullptr, nullptr, &pair);
    m.setColor(MColor(1, 1, 1, 1));
    m.mesh(UI::kTriangles, p, &normals, nullptr, nullptr);
  });
  Lines expected{"glColor4fv 1 1 1 0.5", "glBegin GL_LINES", "glVertex3dv 0 1 0", "glVertex3dv 1 0 0", "glEnd",
                 "glColor4fv 1 1 1 1"};
  expected.insert(expected.end(), triangles.begin(), triangles.end());
  EXPECT_EQ(translucent, expected);
  // An unknown mode records nothing at all, unlike the empty index array, which still gives a
  // glBegin and glEnd pair.
  EXPECT_TRUE(legacy([&](OrvaneDrawManager& m) {
                m.mesh(static_cast<UI::Primitive>(7), p, nullptr, nullptr, nullptr);
              }).empty());
}

TEST(OrvaneDrawManager, ViewportWrapperMakesOneCallPerOperation) {
  UI ui;
  OrvaneDrawManagerWrapper<UI> wrapper(ui);
  OrvaneDrawManager& m = wrapper;
  const MPointArray p = triangle();
  MUintArray indices;
  indices.append(1);
  m.begin();
  m.setColor(MColor(0.25f, 0.5f, 1, 1));
  m.setPointSize(8);
  m.setLineWidth(2);
  m.setLineStyle(UI::kShortDashed);
  m.setDepthPriority(3);
  m.line(MPoint(0, 0, 0), MPoint(0, 1, 0));
  // Here the index array is handed on with the points, whereas the legacy wrapper ignores it in
  // this mode.
  m.mesh(UI::kPoints, p, nullptr, nullptr, &indices);
  m.text(MPoint(1, 0, 0), "1m", UI::kLeft);
  m.end();
  // Styles, priorities and alignments arrive as the plain enum or integer values, and null arrays
  // are recorded as "none".
  EXPECT_EQ(MayaStandin::recordedCalls(ui),
            (Lines{"beginDrawable", "setColor 0.25 0.5 1 1", "setPointSize 8", "setLineWidth 2", "setLineStyle 2",
                   "setDepthPriority 3", "line (0 0 0) (0 1 0)",
                   "mesh points positions[3]: 0 0 0, 1 0 0, 0 1 0 normals none colors none indices[1]: 1 texcoords none",
                   "text (1 0 0) \"1m\" 0", "endDrawable"}));
}

}  // namespace
