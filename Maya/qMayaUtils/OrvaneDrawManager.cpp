/*
 * Implements one drawing interface for two Maya viewports: immediate-mode OpenGL for the legacy
 * one and plain forwarding to MUIDrawManager for Viewport 2.0. Drawing and setter calls belong
 * between begin and end, because the legacy side opens the GL session and saves the GL state in
 * one and restores it in the other. Legacy setColor also records whether the colour is
 * translucent, and mesh reads that flag later, so the colour must be set before the mesh it
 * applies to.
 */
#include "Maya/qMayaUtils/OrvaneDrawManager.h"

#include <GL/gl.h>

namespace {
// OpenGL values by number: the legacy drawing pushes every attribute bit.
constexpr GLbitfield kAllAttribBits = 0xFFFFF;

// Per vertex k: colour when given, normal when given, then the position.
// Indices beyond the given arrays are skipped, never read.
void vertex(const MPointArray& positions, const MVectorArray* normals, const MColorArray* colors, unsigned int k) {
  if (k >= positions.length()) return;
  // The colour is GL state, so a vertex past the end of the colours is drawn with whichever colour
  // was set last.
  if (colors && k < colors->length()) {
    const MColor& c = (*colors)[k];
    const GLfloat rgba[4] = {c.r, c.g, c.b, c.a};
    glColor4fv(rgba);
  }
  if (normals && k < normals->length()) {
    const MVector& n = (*normals)[k];
    const GLdouble v[3] = {n.x, n.y, n.z};
    glNormal3dv(v);
  }
  // The position goes last because glVertex takes up the colour and normal current at that moment.
  const MPoint& p = positions[k];
  const GLdouble v[3] = {p.x, p.y, p.z};
  glVertex3dv(v);
}

void vertices(GLenum mode, const MPointArray& positions, const MVectorArray* normals, const MColorArray* colors,
              const MUintArray* indices) {
  glBegin(mode);
  if (indices) {
    for (unsigned int i = 0; i < indices->length(); ++i) vertex(positions, normals, colors, (*indices)[i]);
  } else {
    for (unsigned int k = 0; k < positions.length(); ++k) vertex(positions, normals, colors, k);
  }
  glEnd();
}
}  // namespace

// ---- the legacy viewport
using LegacyWrapper = OrvaneDrawManagerWrapper<LegacyDrawManager>;

void LegacyWrapper::begin() {
  manager_->view.beginGL();
  // Saves the state that the setters change afterwards, such as point size, line width and
  // stipple, so that end can restore Maya's own settings in one pop.
  glPushAttrib(kAllAttribBits);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Stippling stays on for the whole session, so setLineStyle only swaps the pattern and draws
  // solid lines with all bits set.
  glEnable(GL_LINE_STIPPLE);
}
void LegacyWrapper::end() {
  // The pop must come before endGL, while the GL session is still open.
  glPopAttrib();
  manager_->view.endGL();
}
void LegacyWrapper::setColor(const MColor& color) {
  const GLfloat rgba[4] = {color.r, color.g, color.b, color.a};
  glColor4fv(rgba);
  // An alpha of 0.5 sets the flag and 1.0 clears it; it lasts until the next setColor.
  manager_->translucent = color.a < 1.0f;
}
void LegacyWrapper::setPointSize(float size) { glPointSize(size); }
void LegacyWrapper::setLineWidth(float width) { glLineWidth(width); }
void LegacyWrapper::setLineStyle(MHWRender::MUIDrawManager::LineStyle style) {
  switch (style) {
    // Each bit covers one pixel at factor 1: 0xF0F0 alternates four on and four off, 0xAAAA every
    // other pixel.
    case MHWRender::MUIDrawManager::kShortDashed: glLineStipple(1, 0xF0F0); break;
    case MHWRender::MUIDrawManager::kDotted: glLineStipple(1, 0xAAAA); break;
    default: glLineStipple(1, 0xFFFF);
  }
}
// Every priority lifts lines the same small amount above the surfaces.
void LegacyWrapper::setDepthPriority(unsigned int) { glPolygonOffset(1.0f, 1.0f); }
void LegacyWrapper::line(const MPoint& start, const MPoint& end) {
  glBegin(GL_LINES);
  glVertex3d(start.x, start.y, start.z);
  glVertex3d(end.x, end.y, end.z);
  glEnd();
}
void LegacyWrapper::mesh(MHWRender::MUIDrawManager::Primitive mode, const MPointArray& positions,
                         const MVectorArray* normals, const MColorArray* colors, const MUintArray* indices) {
  // Points and lines drop the normals, and points also ignore the indices, so each position is
  // drawn once. Modes not listed draw nothing.
  switch (mode) {
    case MHWRender::MUIDrawManager::kPoints: vertices(GL_POINTS, positions, nullptr, colors, nullptr); break;
    case MHWRender::MUIDrawManager::kLines: vertices(GL_LINES, positions, nullptr, colors, indices); break;
    case MHWRender::MUIDrawManager::kLineStrip: vertices(GL_LINE_STRIP, positions, nullptr, colors, indices); break;
    case MHWRender::MUIDrawManager::kClosedLine: vertices(GL_LINE_LOOP, positions, nullptr, colors, indices); break;
    case MHWRender::MUIDrawManager::kTriangles:
    case MHWRender::MUIDrawManager::kTriStrip:
      // Triangles are skipped under a translucent colour; points and lines are still drawn.
      if (manager_->translucent) break;
      // Negative offsets bring filled polygons nearer the viewer where polygon offset is enabled.
      // The reset to zero afterwards also replaces the offset from setDepthPriority.
      glPolygonOffset(-1.0f, -1.0f);
      vertices(mode == MHWRender::MUIDrawManager::kTriangles ? GL_TRIANGLES : GL_TRIANGLE_STRIP, positions, normals,
               colors, indices);
      glPolygonOffset(0.0f, 0.0f);
      break;
  }
}
void LegacyWrapper::text(const MPoint& position, const MString& text,
                         MHWRender::MUIDrawManager::TextAlignment alignment) {
  // The alignment is converted by number, so it depends on both enums giving left, centre and
  // right the same values.
  manager_->view.drawText(text, position, static_cast<M3dView::TextPosition>(alignment));
}

// ---- Viewport 2.0: one call each
using ViewportWrapper = OrvaneDrawManagerWrapper<MHWRender::MUIDrawManager>;

void ViewportWrapper::begin() { manager_->beginDrawable(); }
void ViewportWrapper::end() { manager_->endDrawable(); }
void ViewportWrapper::setColor(const MColor& color) { manager_->setColor(color); }
void ViewportWrapper::setPointSize(float size) { manager_->setPointSize(size); }
void ViewportWrapper::setLineWidth(float width) { manager_->setLineWidth(width); }
void ViewportWrapper::setLineStyle(MHWRender::MUIDrawManager::LineStyle style) { manager_->setLineStyle(style); }
void ViewportWrapper::setDepthPriority(unsigned int priority) { manager_->setDepthPriority(priority); }
void ViewportWrapper::line(const MPoint& start, const MPoint& end) { manager_->line(start, end); }
void ViewportWrapper::mesh(MHWRender::MUIDrawManager::Primitive mode, const MPointArray& positions,
                           const MVectorArray* normals, const MColorArray* colors, const MUintArray* indices) {
  // Unlike the legacy version, normals and indices are forwarded for every mode, and translucent
  // surfaces are not skipped. The last argument means no texture coordinates.
  manager_->mesh(mode, positions, normals, colors, indices, nullptr);
}
void ViewportWrapper::text(const MPoint& position, const MString& text,
                           MHWRender::MUIDrawManager::TextAlignment alignment) {
  // The null arguments request no background size or colour behind the text.
  manager_->text(position, text, alignment, nullptr, nullptr, false);
}
