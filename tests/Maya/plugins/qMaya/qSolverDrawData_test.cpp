// The solver drawing's selection lists: what a selection of solvers, meshes,
// cars and attachments marks for drawing.
#include <string>
#include <vector>

#include "SolverRig.h"

namespace solver_test {
namespace {

/// The module's own lists, read by name.
const MSelectionList* moduleList(const char* mangled) { return pluginFunction<const MSelectionList*>(mangled); }

// A null list gives the single entry <missing>, so a list that could not be found is told apart
// from one that is empty and fails a comparison with an empty expectation. Names come out in list
// order, which the comparisons below rely on.
std::vector<std::string> namesIn(const MSelectionList* list) {
  std::vector<std::string> out;
  if (!list) return {"<missing>"};
  for (unsigned i = 0; i < list->length(); ++i) {
    MObject o;
    list->getDependNode(i, o);
    out.push_back(MFnDependencyNode(o).name().asChar());
  }
  return out;
}

// Snapshot of the four selection lists by node name. The tests fill it by position, so the field
// order (soft bodies, bones, attachments, cars) must match the braces in lists() and in the test
// tables; swapping two fields would still compile, since they share a type.
struct Lists {
  std::vector<std::string> softBodies, bones, attachments, cars;
  // Order counts: {"qGeo1", "qGeo3"} differs from {"qGeo3", "qGeo1"}, so the tests pin the order
  // of the entries as well as the set.
  bool operator==(const Lists& o) const {
    return softBodies == o.softBodies && bones == o.bones && attachments == o.attachments && cars == o.cars;
  }
};
// Lets a failed EXPECT_EQ print the names instead of raw bytes. It has to stay in the namespace of
// Lists, where argument-dependent lookup finds it. A solver selection prints as "soft: qGeo1
// qGeo3; bone: qGeo2; attachment:; cars:; ".
std::ostream& operator<<(std::ostream& os, const Lists& l) {
  auto put = [&](const char* label, const std::vector<std::string>& v) {
    os << label << ":";
    for (const auto& n : v) os << " " << n;
    os << "; ";
  };
  put("soft", l.softBodies);
  put("bone", l.bones);
  put("attachment", l.attachments);
  put("cars", l.cars);
  return os;
}

// Reads the lists through their mangled static member names. In these names a number gives the
// length of the identifier after it: 15 for qSolverDrawData, 24 for selectedSoftBodyGeoNodes.
// Renaming a member therefore means changing its number here too, and the compiler will not notice
// if that is forgotten.
Lists lists() {
  return {namesIn(moduleList("_ZN15qSolverDrawData24selectedSoftBodyGeoNodesE")),
          namesIn(moduleList("_ZN15qSolverDrawData20selectedBoneGeoNodesE")),
          namesIn(moduleList("_ZN15qSolverDrawData19selectedAttachmentsE")),
          namesIn(moduleList("_ZN15qSolverDrawData17selectedTrainCarsE"))};
}

// Fixture for tests that select nodes by MEL and then read back the lists. Its rig has one
// geometry node in each of the modes 0, 1 and 2, plus a chain of cars and an attachment. The
// drawing tests below reuse the class under another name for its session and build their own
// scene, without makeRig.
class SelectionLists : public SolverSession {
protected:
  /// box -> qGeo1 (tissue) -> qTissue1 -> qTet1 -> qFiber1 -> iGeo[0];
  /// ball -> qGeo2 (bone) -> qBone1 -> iGeo[1]; sheet -> qGeo3 (cloth) ->
  /// qCloth1 -> iGeo[2]; qAttachment1 between box and ball. The solver
  /// transform feeds every geometry node's iSolverParams, as the rig
  /// commands wire it.
  void makeRig() {
    // Has to come first, because the commands below connect to qSolver1 and qSolverTransform1 by
    // name.
    makeSolver();
    std::string m = "polyCube -n box; polySphere -n ball; polyCylinder -n sheet;";
    // Columns are the geometry node, the mesh transform and the mode. Modes 0 (tissue) and 2
    // (cloth) are expected in the soft body list, mode 1 in the bone list.
    const char* bodies[][3] = {{"qGeo1", "box", "0"}, {"qGeo2", "ball", "1"}, {"qGeo3", "sheet", "2"}};
    for (const auto& b : bodies)
      m += std::string("createNode qGeo -n ") + b[0] + "; setAttr " + b[0] + ".mode " + b[2] + "; connectAttr " +
           b[1] + "Shape.worldMesh[0] " + b[0] + ".iNeutralMesh; connectAttr " + b[1] + ".worldMatrix[0] " + b[0] +
           ".iNeutralMatrix; connectAttr qSolverTransform1.oSolverParams " + b[0] + ".iSolverParams;";
    // The fibre, last in the tissue chain, is what reaches iGeo[0]; qGeo1 is found from the solver
    // by walking back through qFiber1, qTet1 and qTissue1. The attachment branches off the
    // geometry nodes directly, and its output is not connected to the solver in this rig.
    m += "createNode qTissue -n qTissue1; createNode qTet -n qTet1; createNode qFiber -n qFiber1;"
         "connectAttr qGeo1.oGeo qTissue1.iGeo; connectAttr qTissue1.oGeo qTet1.iGeo;"
         "connectAttr qTet1.oGeo qFiber1.iGeo; connectAttr qFiber1.oGeo qSolver1.iGeo[0];"
         "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo; connectAttr qBone1.oGeo qSolver1.iGeo[1];"
         "createNode qCloth -n qCloth1; connectAttr qGeo3.oGeo qCloth1.iGeo;"
         "connectAttr qCloth1.oGeo qSolver1.iGeo[2];"
         "createNode qAttachment -n qAttachment1; connectAttr qGeo1.oGeo qAttachment1.iGeo1;"
         "connectAttr qGeo2.oGeo qAttachment1.iGeo2;";
    // ASSERT_TRUE returns from the function it stands in, so makeRig has to keep its void return
    // type.
    ASSERT_TRUE(mel(m));
  }
};

TEST_F(SelectionLists, EachKindOfSelectedNodeMarksItsPartOfTheRig) {
  makeRig();
  const std::vector<std::string> none;
  // Several names in one selection string are separated by blanks. The five cars are listed in an
  // order unlike that of the chain, and the expected list repeats the selection order.
  const struct {
    std::string selection;
    Lists expected;
  } cases[] = {
      {"qSolver1", {{"qGeo1", "qGeo3"}, {"qGeo2"}, none, none}},
      {"qSolverTransform1", {{"qGeo1", "qGeo3"}, {"qGeo2"}, none, none}},
      {"box", {{"qGeo1"}, none, none, none}},
      {"ballShape", {none, {"qGeo2"}, none, none}},
      {"sheet", {{"qGeo3"}, none, none, none}},
      {"qTet1 qFiber1 qTissue1 qCloth1 qBone1",
       {none, none, none, {"qTet1", "qFiber1", "qTissue1", "qCloth1", "qBone1"}}},
      {"qAttachment1", {none, none, {"qAttachment1"}, none}},
      // A geometry node itself feeds no geometry node.
      {"qGeo1", {none, none, none, none}},
      {"time1", {none, none, none, none}},
  };
  // The cases share one session and nothing is cleared between them, so a selection must replace
  // what the one before left behind. After qSolverTransform1, for example, selecting box has to
  // drop both qGeo3 and qGeo2.
  for (const auto& c : cases) {
    ASSERT_TRUE(mel("orvaneTest -userSelect " + c.selection)) << c.selection;
    EXPECT_EQ(lists(), c.expected) << c.selection;
  }
  // Cars whose classes are not in this build are listed by the same rule
  // through their type id; an empty selection empties every list.
  ASSERT_TRUE(mel("select -cl"));
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(lists(), (Lists{none, none, none, none}));
}

TEST_F(SelectionLists, UndoingASelectionRebuildsTheLists) {
  makeRig();
  const std::vector<std::string> none;
  // Two selections are made so that the undo has an earlier one to return to. The two nodes belong
  // to different lists, so a list left stale after the undo would show up as an extra qAttachment1
  // or a missing qTet1.
  ASSERT_TRUE(mel("select -r qTet1; select -r qAttachment1"));
  EXPECT_EQ(lists(), (Lists{none, none, {"qAttachment1"}, none}));
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(lists(), (Lists{none, none, none, {"qTet1"}}));
}

}  // namespace
}  // namespace solver_test

#include <sstream>

#include <maya/MHWGeometry.h>
#include <maya_standin/DrawLog.h>

#include "Maya/plugins/qMaya/qSolverDrawData.h"
#include "Maya/plugins/qMaya/qSolverUI.h"

namespace solver_test {
namespace {

/// The calls a drawing makes, one line each.
class RecordingManager : public OrvaneDrawManager {
public:
  // Kept in call order and not cleared by begin or end, so a test that compares the whole record
  // needs a new manager for each drawing.
  std::vector<std::string> calls;
  void begin() override { calls.push_back("begin"); }
  void end() override { calls.push_back("end"); }
  // The numbers go through a default string stream, which prints six significant digits and no
  // trailing zeros: a float 0.315 becomes "0.315" and 1 becomes "1". The expected strings must be
  // written the same way.
  void setColor(const MColor& c) override { put("color", c.r, c.g, c.b, c.a); }
  void setPointSize(float size) override { put("pointSize", size); }
  void setLineWidth(float width) override { put("lineWidth", width); }
  // The enumeration value is streamed as its integer, which is why the expected records read
  // "lineStyle 4" or "lineStyle 0". The primitive mode in mesh is recorded likewise.
  void setLineStyle(MHWRender::MUIDrawManager::LineStyle style) override { put("lineStyle", style); }
  void setDepthPriority(unsigned int priority) override { put("priority", priority); }
  void line(const MPoint&, const MPoint&) override { calls.push_back("line"); }
  // Records array lengths, not contents. A null colour or index array counts as 0, so it reads the
  // same as an empty one, and the normals are left out of the record. Four points with four
  // colours and eight indices in mode 1 give "mesh 1 4 colors 4 indices 8".
  void mesh(MHWRender::MUIDrawManager::Primitive mode, const MPointArray& positions, const MVectorArray*,
            const MColorArray* colors, const MUintArray* indices) override {
    std::ostringstream s;
    s << "mesh " << mode << " " << positions.length() << " colors " << (colors ? colors->length() : 0)
      << " indices " << (indices ? indices->length() : 0);
    calls.push_back(s.str());
  }
  void text(const MPoint&, const MString& text, MHWRender::MUIDrawManager::TextAlignment) override {
    calls.push_back(std::string("text ") + text.asChar());
  }

private:
  template <class... T>
  void put(const char* what, T... values) {
    // The fold puts a blank before each value, so the line has no trailing blank: put("color", 0,
    // 0, 0, 1) gives "color 0 0 0 1".
    std::ostringstream s;
    s << what;
    ((s << " " << values), ...);
    calls.push_back(s.str());
  }
};

// Builds an item whose array lengths can be recognised in the record: n points give n segment
// points, n positions, n colours, 2n line indices and 3 triangle indices. With n = 3 the edges are
// recorded with 6 indices and the faces with 3. The index values are all 0, which is in range as
// soon as there is one point.
qSolverDrawItem item(unsigned points, const MObject& node = MObject()) {
  qSolverDrawItem i;
  for (unsigned p = 0; p < points; ++p) {
    i.mesh.segmentPoints.append(MPoint(p, 0, 0));
    i.mesh.positions.append(MPoint(0, p, 0));
    i.mesh.colors.append(MColor(0.5f, 0.25f, 1, 1));
  }
  i.mesh.lineIndices = MUintArray(2 * points, 0);
  i.mesh.triangleIndices = MUintArray(3, 0);
  i.node = node;
  return i;
}

/// One item of each kind, the attachment hard or soft.
void fill(qSolverDrawData& data, bool hard, const MObject& node = MObject()) {
  // The point counts 3, 4, 2, 2 and 5 identify the kinds in the recorded calls. Fibre and
  // attachment share 2 and are told apart by their colours: the fibre mesh is recorded with none,
  // the attachment mesh with 2.
  data.bones.push_back(item(3, node));
  data.materials.push_back(item(4, node));
  data.fibers.push_back(item(2, node));
  qSolverAttachmentDrawItem a;
  // item() returns the base type, so its result is assigned to the base part of the attachment
  // item; the hard flag is set separately afterwards.
  static_cast<qSolverDrawItem&>(a) = item(2, node);
  a.hard = hard;
  data.attachments.push_back(a);
  data.tetMeshes.push_back(item(5, node));
}

using SolverDrawing = SelectionLists;

// Compares the complete call sequence, so an added, dropped or reordered draw call fails the test.
// Changes to state such as priority or line width count too, because a later mesh call is drawn
// with whatever was set before it.
TEST_F(SolverDrawing, ItemsAreDrawnInOrderWithTheirPrioritiesWidthsStylesAndAlphas) {
  const unsigned wire = MHWRender::MRenderItem::sDormantWireDepthPriority;
  const unsigned point = MHWRender::MRenderItem::sDormantPointDepthPriority;
  const unsigned filled = MHWRender::MRenderItem::sDormantFilledDepthPriority;
  const unsigned active = MHWRender::MRenderItem::sActiveLineDepthPriority;
  auto p = [](unsigned v) { return "priority " + std::to_string(v); };
  // One flag drives both the hardness of the attachment and the display status given to draw, so
  // the attachment's line style and the tet mesh alphas change in the same pass. Both alphas grow
  // by 7 to 3: 0.135 to 0.315 for edges, 0.03 to 0.07 for faces. The bone alphas stay the same.
  for (const bool selected : {false, true}) {
    qSolverDrawData data;
    // Keeps the calls for the axes out of the record, so the expected sequence can begin with the
    // contacts.
    data.showAxes = false;
    fill(data, selected);
    RecordingManager m;
    data.draw(m, MDagPath(), 0, selected ? 8 : 2);
    const std::string edge = selected ? "color 0 0 0 0.315" : "color 0 0 0 0.135";
    const std::string face = selected ? "color 1 1 1 0.07" : "color 1 1 1 0.03";
    const std::string style = selected ? "lineStyle 4" : "lineStyle 2";
    // The contact block is expected although fill() adds no contacts: the two contact buffers each
    // give a line mesh and a point mesh of zero points. The fibre takes its single colour through
    // setColor, hence "color 0.5 0.25 1 1" followed by a mesh with 0 colours, while materials and
    // attachments pass one colour per point.
    const std::vector<std::string> want{
        // contacts
        "begin", "pointSize 8", "lineWidth 2", "lineStyle 4", p(wire), "mesh 1 0 colors 0 indices 0", p(point),
        "mesh 0 0 colors 0 indices 0", p(wire), "mesh 1 0 colors 0 indices 0", p(point),
        "mesh 0 0 colors 0 indices 0", "end",
        // bone
        "begin", "pointSize 2", "color 1 1 1 1", p(point), "mesh 0 3 colors 0 indices 0", "color 1 1 1 0.05", p(wire),
        "mesh 1 3 colors 0 indices 6", "color 1 1 1 0.03", p(wire), "mesh 4 3 colors 0 indices 3", "end",
        // material
        "begin", "pointSize 3", "mesh 0 4 colors 4 indices 0", "mesh 1 4 colors 4 indices 8", "end",
        // fibre
        "begin", p(active), "color 0.5 0.25 1 1", "lineStyle 0", "lineWidth 2", "mesh 1 2 colors 0 indices 0", "end",
        // attachment
        "begin", "pointSize 8", "lineWidth 2", style, p(wire), "mesh 1 2 colors 2 indices 0", p(point),
        "mesh 0 2 colors 2 indices 0", "end",
        // tet mesh
        "begin", "pointSize 2", "lineWidth 2", "color 0 0 0 1", p(point), "mesh 0 5 colors 0 indices 0", edge, p(wire),
        "mesh 1 5 colors 0 indices 10", face, p(filled), "mesh 4 5 colors 0 indices 3", "end"};
    EXPECT_EQ(m.calls, want) << selected;
  }
}

TEST_F(SolverDrawing, ALegacyPickAddsTheSolverAndEachHitItemsNode) {
  makeSolver();
  ASSERT_TRUE(mel("createNode transform -n picked"));
  // With a hit, six points come back, one for the axes and one for each of the five items. A null
  // node still yields its point but adds no name to the list, so the first case lists just the
  // solver. Without a hit the arrays stay empty and select returns false.
  const struct {
    int hits;
    bool withNode;
    unsigned points;
    std::vector<std::string> list;
  } cases[] = {
      // The solver for the axes, then the five items; repeats merge in the list.
      {1, false, 6, {"qSolver1"}},
      {1, true, 6, {"qSolver1", "picked"}},
      {0, true, 0, {}},
  };
  for (const auto& c : cases) {
    // The hit count stays set until the next call, so it is set anew for each case and put back to
    // 0 after the loop for the tests that follow.
    MayaStandin::setSelectHits(c.hits);
    qSolverDrawData data;
    fill(data, true, c.withNode ? node("picked") : MObject());
    MSelectInfo info = MayaStandin::selectInfo("qSolver1", 2, 2, true);
    MSelectionList list;
    MPointArray points;
    qSolverUI ui;
    RecordingManager m;
    EXPECT_EQ(data.select(m, ui, info, list, points), c.hits > 0);
    EXPECT_EQ(points.length(), c.points);
    EXPECT_EQ(namesIn(&list), c.list);
  }
  MayaStandin::setSelectHits(0);
}

}  // namespace
}  // namespace solver_test

#include <cmath>
#include <limits>

#include "Maya/plugins/qMaya/qAttachment.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Contacts.h"
#include "Tavrin/Creature.h"
#include "Tavrin/Fiber.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/SoftBodies.h"

namespace solver_test {
namespace {

// Fixture for tests that run prepare() on a solved rig and inspect the draw items it gathers. The
// usual path is a rig, a solve, a change to the solved objects or the display attributes, then
// prepared(), which refreshes the selection lists and returns new draw data. Changes made straight
// to solved objects need prepared() with solve false.
class SolverGatherers : public SolverSession {
protected:
  /// box -> qGeo1 -> qTissue1 -> qTet1 -> iGeo[0]; ball (moved aside) ->
  /// qGeo2 (bone) -> qBone1 -> iGeo[1]; tet meshes shown.
  void makeRig() {
    makeSolver();
    // The ball is moved to x = 3 so that the bone's centre can be told from the origin. qTet1 is
    // made as a deformer on box, so the cube must exist before it. The ball's world mesh feeds
    // both the neutral and the animated input, so the bone's animated shape equals its neutral
    // one.
    ASSERT_TRUE(mel("polyCube -n box; polySphere -n ball; setAttr ball.translateX 3;"
                    "createNode qGeo -n qGeo1; connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                    "deformer -type qTet -n qTet1 box; setAttr qTet1.tetSize 0.5;"
                    "connectAttr qTissue1.oGeo qTet1.iGeo; connectAttr qTet1.oGeo qSolver1.iGeo[0];"
                    "createNode qGeo -n qGeo2; setAttr qGeo2.mode 1;"
                    "connectAttr ballShape.worldMesh[0] qGeo2.iNeutralMesh;"
                    "connectAttr ball.worldMatrix[0] qGeo2.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo2.iSolverParams;"
                    "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo;"
                    "connectAttr qBone1.oGeo qSolver1.iGeo[1];"
                    "connectAttr ballShape.worldMesh[0] qBone1.animatedMesh; setAttr qSolver1.showTetMeshes 1;"));
  }
  /// box (the unit cube [0, 1]³) carries qAttachment1 and qFiber1 and feeds
  /// qGeo1 -> qTissue1 -> qFiber1 -> iGeo[0] (a forced 2³ tet mesh); bar,
  /// one unit higher, qGeo2 -> qBone1 -> iGeo[1]; qAttachment1 from box to
  /// bar into iAttachment[0]; fibre from head {0, 1, 7} to tail {3, 4, 6},
  /// vertex 2 at falloff 0.25.
  void makeAttachedRig() {
    // The two translations turn the default cubes, centred on the origin, into [0, 1]³ and a bar
    // whose y runs from 1 to 2, so the top of the box touches the bottom of the bar. In endPoints
    // the vertices 0, 1 and 7 hold 0, 0.1 and 0.05 and form the head; 3, 4 and 6 hold 0.9, 1 and
    // 0.95 and form the tail. Vertices 2 and 5, at 0.5 and 0.2, belong to neither.
    makeSolver();
    // listConnections fetches the plugs that feed the attachment deformer, and the geometry nodes
    // take their neutral meshes from there. Taking them from the finished shapes would close a
    // cycle, because the shapes lie behind qAttachment1, which itself reads qGeo1 and qGeo2.
    ASSERT_TRUE(mel(
        "polyCube -n box; setAttr box.translate 0.5 0.5 0.5; polyCube -n bar; setAttr bar.translate 0.5 1.5 0.5;"
        "deformer -type qAttachment -n qAttachment1 box bar;"
        "string $o[] = `listConnections -p 1 qAttachment1.input[0].inputGeom`;"
        "string $p[] = `listConnections -p 1 qAttachment1.input[1].inputGeom`;"
        "createNode qGeo -n qGeo1; setAttr qGeo1.mode 0; connectAttr $o[0] qGeo1.iNeutralMesh;"
        "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
        "createNode qGeo -n qGeo2; setAttr qGeo2.mode 1; connectAttr $p[0] qGeo2.iNeutralMesh;"
        "connectAttr bar.worldMatrix[0] qGeo2.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo2.iSolverParams;"
        "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
        "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo; connectAttr $p[0] qBone1.animatedMesh;"
        "connectAttr qGeo1.oGeo qAttachment1.iGeo1; connectAttr qGeo2.oGeo qAttachment1.iGeo2;"
        "deformer -type qFiber -n qFiber1 box; connectAttr qTissue1.oGeo qFiber1.iGeo;"
        "setAttr qFiber1.endPoints -type doubleArray 8 0 0.1 0.5 0.9 1 0.2 0.95 0.05;"
        "setAttr qFiber1.weightList[0].weights[2] 0.25;"));
    MObject keep;
    qGeoData* geo = pull<qGeoData>("qGeo1.oGeo", keep);
    ASSERT_NE(geo, nullptr);
    // Two cells of 0.5 along a side span the unit cube. The mesh is set before the chain is
    // connected to the solver and before the first solve, so that solve already finds it.
    geo->softBodyBuilder->setTetMesh(Orvane::test::cubeTetMesh(2, 0.5).get());
    ASSERT_TRUE(mel("connectAttr qFiber1.oGeo qSolver1.iGeo[0]; connectAttr qFiber1.oMuscle qSolver1.iMuscle[0];"
                    "connectAttr qBone1.oGeo qSolver1.iGeo[1];"
                    "connectAttr qAttachment1.oAttachment qSolver1.iAttachment[0];"
                    "setAttr qSolver1.showMuscleFibers 1; setAttr qSolver1.showAttachments 1;"
                    "setAttr qSolver1.showCollisions 0"));
    // Leaves the rig solved at frame 1, so tests can go straight on to prepared() with solve
    // false.
    ASSERT_NE(solvedAt(1), nullptr);
  }
  /// A prepare at frame 1 with this binary's lists refreshed from `selection`.
  /// `solve` false keeps the world of the last evaluation (and what a test
  /// forced into its builders).
  std::unique_ptr<qSolverDrawData> prepared(const std::vector<std::string>& selection, bool solve = true) {
    // The order matters: the selection is made first, then the lists are rebuilt from it, and
    // prepare() further down reads those lists. Without the rebuild it would work from the lists
    // of the previous call.
    EXPECT_TRUE(MayaStandin::userSelect(selection));
    qSolverDrawData::updateSelectionLists();
    if (solve) {
      qSolverOutputData* out = solvedAt(1);
      EXPECT_TRUE(out && out->creature);
    }
    auto data = std::make_unique<qSolverDrawData>();
    MSelectionList l;
    l.add("qSolver1");
    MDagPath path;
    l.getDagPath(0, path);
    data->prepare(path, 0, 2);
    return data;
  }
};

TEST_F(SolverGatherers, SelectedTetAndBoneNodesDrawTheirBodiesUnlessTheMeshIsHidden) {
  makeRig();
  {
    const auto prepare = prepared({"qTet1", "qBone1"});
    const qSolverDrawData& data = *prepare;
    ASSERT_EQ(data.tetMeshes.size(), 1u);
    const qSolverDrawItem& tet = data.tetMeshes[0];
    EXPECT_EQ(MFnDependencyNode(tet.node).name(), "qTet1");
    ASSERT_EQ(kept.isNull(), false);
    const auto* out = pull<qSolverOutputData>("qSolver1.oSolved", kept);
    ASSERT_TRUE(out && out->creature && out->creature->softBodies.size() == 1);
    const auto& body = *out->creature->softBodies[0];
    const auto positions = body.getTetNodePositions();
    ASSERT_EQ(tet.mesh.positions.length(), static_cast<unsigned>(positions.cols()));
    // Exact equality is meant: the node positions are copied into the item without arithmetic.
    for (unsigned v = 0; v < tet.mesh.positions.length(); ++v)
      EXPECT_EQ(tet.mesh.positions[v], MPoint(positions(0, v), positions(1, v), positions(2, v))) << v;
    const auto& triangles = body.getTetMeshSurfaceTriangles();
    // A triangle gives 3 face indices and, for its three edges with two ends each, 6 line indices.
    // For a first triangle (a, b, c) the lines run a b, b c, c a, so entry 2 is b and entry 5 is a
    // again, which closes the outline.
    ASSERT_EQ(tet.mesh.triangleIndices.length(), 3 * triangles.size());
    ASSERT_EQ(tet.mesh.lineIndices.length(), 6 * triangles.size());
    EXPECT_EQ(tet.mesh.lineIndices[2], static_cast<unsigned>(triangles[0][1]));
    EXPECT_EQ(tet.mesh.lineIndices[5], static_cast<unsigned>(triangles[0][0]));
    const auto& box = body.getBoundingBox();
    EXPECT_EQ(tet.center, MPoint(0.5 * (box.min + box.max).x(), 0.5 * (box.min + box.max).y(),
                                 0.5 * (box.min + box.max).z()));

    ASSERT_EQ(data.bones.size(), 1u);
    const qSolverDrawItem& bone = data.bones[0];
    EXPECT_EQ(MFnDependencyNode(bone.node).name(), "qBone1");
    // The same 3 to 6 ratio of face and line indices as for the tet mesh, checked without knowing
    // the bone's triangle count.
    EXPECT_EQ(bone.mesh.triangleIndices.length() * 2, bone.mesh.lineIndices.length());
    EXPECT_GT(bone.mesh.positions.length(), 0u);
    // The ball was moved to x = 3 in makeRig, so this also shows that the item's centre includes
    // the mesh's world transform.
    EXPECT_NEAR(bone.center.x, 3.0, 1e-9);
  }
  // The meshes selected through their geometry nodes draw the same.
  EXPECT_EQ(prepared({"box", "ball"})->tetMeshes.size(), 1u);
  EXPECT_EQ(prepared({"box", "ball"})->bones.size(), 1u);
  // Hidden meshes: neither body is drawn.
  ASSERT_TRUE(mel("setAttr box.visibility 0; setAttr ball.visibility 0"));
  // The selection names the cars, not the hidden meshes, so the bodies vanish here because of the
  // visibility of the mesh each belongs to.
  const auto hidden = prepared({"qTet1", "qBone1"});
  EXPECT_TRUE(hidden->tetMeshes.empty());
  EXPECT_TRUE(hidden->bones.empty());
  // Nothing selected draws no item.
  ASSERT_TRUE(mel("setAttr box.visibility 1; setAttr ball.visibility 1"));
  const auto none = prepared({"time1"});
  EXPECT_TRUE(none->tetMeshes.empty() && none->bones.empty());
}

/// Messages this binary's copies of the plug-in classes log.
struct BinaryLog {
  // Other callbacks are dropped first, and the verbosity limits what arrives to errors. The
  // object's own address is registered as user data, so it must not be copied or moved while the
  // callback is in place.
  BinaryLog() {
    corelog::remove_all_callbacks();
    corelog::add_callback("binary", &BinaryLog::receive, this, corelog::Verbosity_ERROR);
  }
  // Removes the callback before the object it points to goes away. Any callback added by others in
  // the meantime goes with it.
  ~BinaryLog() { corelog::remove_all_callbacks(); }
  // Static because the logger calls a plain function; the object comes back through the user
  // pointer.
  static void receive(void* self, const corelog::Message& m) {
    static_cast<BinaryLog*>(self)->messages.push_back(m.message);
  }
  std::vector<std::string> messages;
};

TEST_F(SolverGatherers, MaterialsTakeTheRampColourOfTheirTypeAndABadTypeEndsThePrepareKeepingTheTets) {
  makeRig();
  ASSERT_TRUE(mel("setAttr qSolver1.showMaterials 1"));
  ASSERT_NE(solvedAt(1), nullptr);
  const auto* out = pull<qSolverOutputData>("qSolver1.oSolved", kept);
  ASSERT_TRUE(out && out->creatureBuilder);
  const auto builders = out->creatureBuilder->getSoftBodyBuilders();
  ASSERT_EQ(builders.size(), 1u);
  // A reference into the live builder: assigning to it changes what the next prepare reads. The
  // prepares in this test skip the solve so that the forced type stays in place.
  auto& type = builders[0]->getMaterialParameters().materialType;
  MRampAttribute ramp(plug("qSolver1.materialColorRamp"));
  // Each type sits at 0.2 * (type + 1) on the ramp, so type 2 takes the colour at 0.6.
  const struct {
    int type;
    float position;
  } cases[] = {{0, 0.2f}, {1, 0.4f}, {2, 0.6f}, {3, 0.8f}};
  for (const auto& c : cases) {
    type = c.type;
    const auto data = prepared({"qTissue1"}, false);
    ASSERT_EQ(data->materials.size(), 1u) << c.type;
    const qSolverDrawItem& item = data->materials[0];
    EXPECT_EQ(MFnDependencyNode(item.node).name(), "qTissue1");
    MColor want;
    ramp.getColorAtPosition(c.position, want);
    ASSERT_EQ(item.mesh.colors.length(), item.mesh.positions.length());
    for (unsigned i = 0; i < item.mesh.colors.length(); ++i) EXPECT_EQ(item.mesh.colors[i], want) << c.type;
    // A material item carries edges and points but no faces, which matches the two mesh calls of
    // its drawing.
    EXPECT_TRUE(item.mesh.triangleIndices.length() == 0 && item.mesh.lineIndices.length() > 0);
  }
  // Modes without a colouring of their own draw white.
  type = 0;
  ASSERT_TRUE(mel("setAttr qSolver1.showMaterials 3"));
  const auto white = prepared({"qTissue1"}, false);
  ASSERT_EQ(white->materials.size(), 1u);
  EXPECT_EQ(white->materials[0].mesh.colors[0], MColor(1, 1, 1, 1));

  ASSERT_TRUE(mel("setAttr qSolver1.showMaterials 1"));
  ASSERT_NE(solvedAt(1), nullptr);
  // 7 lies outside the types 0 to 3 tried above. The tet meshes are gathered before the materials,
  // so ending the prepare at this point still leaves one tet mesh and no material.
  builders[0]->getMaterialParameters().materialType = 7;
  // Created after the solve, so it catches what prepare logs and nothing from the evaluation
  // before it.
  BinaryLog binaryLog;
  const auto bad = prepared({"qTissue1", "qTet1"}, false);
  EXPECT_EQ(bad->tetMeshes.size(), 1u);
  EXPECT_TRUE(bad->materials.empty());
  EXPECT_EQ(binaryLog.messages, (std::vector<std::string>{"bad material type 7", "material type not in table"}));
  // Puts a valid type back, since the builder belongs to the solved rig and not to this scope.
  builders[0]->getMaterialParameters().materialType = 0;
}

TEST_F(SolverGatherers, ContactsOfTheSelectedBodiesGoToTheHardOrSoftBufferInTheirRampColours) {
  makeRig();
  ASSERT_NE(solvedAt(1), nullptr);
  const auto* out = pull<qSolverOutputData>("qSolver1.oSolved", kept);
  ASSERT_TRUE(out && out->creature && out->creatureBuilder);
  const Orvane::SoftBody* body = out->creature->softBodies.at(0).get();
  const auto bones = out->creatureBuilder->getBones();
  ASSERT_EQ(bones.size(), 1u);
  // Contacts are built by hand, so the test does not depend on the two bodies actually touching;
  // they stand well apart in this rig.
  auto set = std::make_unique<Orvane::ContactsTissueBones>(body, bones[0].get(), true);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Vector4i tv(0, 1, 2, 3);
  const Eigen::Vector4d tw(1, 0, 0, 0);
  const Eigen::Vector3i bv(0, 1, 2);
  const Eigen::Vector3d bw(1, 0, 0), n(0, 1, 0), zero(0, 0, 0);
  // The two contacts differ in the last flag, which decides the buffer: true goes to the hard one,
  // false to the soft one. The points {0, 0, 0} and {0, 1, 0} become the two ends of the hard
  // segment.
  set->addContact(tv, tw, {0, 0, 0}, bv, bw, {0, 1, 0}, zero, 0, n, 1, 1, false, true);
  // The NaN shows that a contact with a non-finite point is passed on as it is, neither dropped
  // nor replaced.
  set->addContact(tv, tw, {nan, 0, 0}, bv, bw, {1, 1, 0}, zero, 0, n, 1, 1, false, false);
  // The creature takes ownership of the set. It is added after the solve, and the prepares below
  // skip solving so that it is still there when they gather.
  out->creature->contacts.addTissueBoneContacts(std::move(set));

  MRampAttribute ramp(plug("qSolver1.collisionColorRamp"));
  MColor hard, soft;
  ramp.getColorAtPosition(1.0f, hard);
  ramp.getColorAtPosition(0.0f, soft);
  // The same contact pair is reached from the soft body's mesh, from the bone's mesh and from the
  // solver; selecting one of the two bodies is enough.
  for (const char* selection : {"box", "ball", "qSolver1"}) {
    const auto data = prepared({selection}, false);
    ASSERT_EQ(data->hardContacts.segmentPoints.length(), 2u) << selection;
    EXPECT_EQ(data->hardContacts.segmentPoints[1], MPoint(0, 1, 0));
    EXPECT_EQ(data->hardContacts.colors[0], hard);
    ASSERT_EQ(data->softContacts.segmentPoints.length(), 2u) << selection;
    EXPECT_TRUE(std::isnan(data->softContacts.segmentPoints[0].x));
    EXPECT_EQ(data->softContacts.colors[1], soft);
  }
  // A tet node alone marks no body for contacts; no collisions shown, none drawn.
  EXPECT_EQ(prepared({"qTet1"}, false)->hardContacts.segmentPoints.length(), 0u);
  ASSERT_TRUE(mel("setAttr qSolver1.showCollisions 0"));
  EXPECT_EQ(prepared({"box"}, false)->hardContacts.segmentPoints.length(), 0u);
  // The set was built from raw pointers to the body and the bone, so it is taken out of the
  // creature before the test ends.
  out->creature->contacts.clear();
}

/// The float `steps` representable values above x.
float floatAdvance(float x, int steps) {
  while (steps-- > 0) x = std::nextafter(x, std::numeric_limits<float>::infinity());
  return x;
}

TEST_F(SolverGatherers, FibresDrawTheDeformedDirectionAtEverySurfaceVertexInTheirExcitationColour) {
  makeAttachedRig();
  const auto fibre = userNode<qFiber>("qFiber1")->getFiberBuilder();
  ASSERT_TRUE(fibre && fibre->getFiber());
  const auto* out = pull<qSolverOutputData>("qSolver1.oSolved", kept);
  ASSERT_TRUE(out && out->creatureBuilder);
  const auto surface = out->creatureBuilder->getSoftBodyBuilders().at(0)->getEmbeddedTriMesh();
  ASSERT_TRUE(surface && surface->positions().size() == 8u);
  // At rest F is the identity; the unit cube's twelve triangles have two unit
  // edges and one diagonal each, so the mean squared edge length is 4/3.
  const double half = 0.2 * std::sqrt(4.0 / 3.0);
  // Checks a segment by its midpoint, which must be the surface vertex, and by half the difference
  // of its ends, which must be the unit direction times half times the falloff. Here half is about
  // 0.2309, so vertex 2 with falloff 0.25 reaches about 0.0577 to either side. The first end lies
  // on the positive side of the direction.
  auto expectSegments = [&](const qSolverDrawItem& item, std::size_t vertices, const char* label) {
    ASSERT_EQ(item.mesh.segmentPoints.length(), 2 * vertices) << label;
    for (unsigned i = 0; i < vertices; ++i) {
      const MPoint& a = item.mesh.segmentPoints[2 * i];
      const MPoint& b = item.mesh.segmentPoints[2 * i + 1];
      const Eigen::Vector3d p = surface->positions()[i];
      // Normalised, so the stored length of a direction does not affect the expected length of the
      // segment.
      const Eigen::Vector3d d = fibre->getDirections().col(i).cast<double>().normalized();
      const double h = half * fibre->getFalloff()[i];
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(0.5 * (a[c] + b[c]), p[c], 1e-9) << label << " vertex " << i;
        EXPECT_NEAR(0.5 * (a[c] - b[c]), h * d[c], 1e-6) << label << " vertex " << i;
      }
    }
  };
  {
    const auto data = prepared({"qFiber1"}, false);
    ASSERT_EQ(data->fibers.size(), 1u);
    const qSolverDrawItem& item = data->fibers[0];
    EXPECT_EQ(MFnDependencyNode(item.node).name(), "qFiber1");
    expectSegments(item, 8, "selected");
    const auto& box = out->creature->softBodies.at(0)->getBoundingBox();
    EXPECT_EQ(item.center, MPoint(0.5 * (box.min.x() + box.max.x()), 0.5 * (box.min.y() + box.max.y()),
                                  0.5 * (box.min.z() + box.max.z())));
  }
  // Selected through the mesh the same; the tissue node alone draws no fibre;
  // a hidden mesh none.
  EXPECT_EQ(prepared({"box"}, false)->fibers.size(), 1u);
  EXPECT_TRUE(prepared({"qTissue1"}, false)->fibers.empty());
  ASSERT_TRUE(mel("setAttr box.visibility 0"));
  EXPECT_TRUE(prepared({"qFiber1"}, false)->fibers.empty());
  ASSERT_TRUE(mel("setAttr box.visibility 1"));

  Orvane::Fiber& built = *fibre->getFiber();
  // The colour runs from (0.45, 0, 0) at excitation 0 to (1, 1, 0) at 1 and stays there above 1,
  // as the value 3 shows. The envelope then blends it with grey 0.23. For 0.5 and 0.5, red is 0.5
  // * 0.725 + 0.5 * 0.23 = 0.4775. With envelope 0 the grey alone is left.
  const struct {
    float excitation, envelope;
    MColor colour;
  } colours[] = {{0, 1, MColor(0.45f, 0, 0, 1)},
                 {1, 1, MColor(1, 1, 0, 1)},
                 {3, 1, MColor(1, 1, 0, 1)},
                 {0.5f, 0.5f, MColor(0.5f * 0.725f + 0.115f, 0.25f + 0.115f, 0.115f, 1)},
                 {0.5f, 0, MColor(0.23f, 0.23f, 0.23f, 1)}};
  for (const auto& c : colours) {
    built.excitation = c.excitation;
    built.envelope = c.envelope;
    const auto data = prepared({"qFiber1"}, false);
    ASSERT_EQ(data->fibers.size(), 1u);
    // One colour for the whole fibre item, not one per point.
    ASSERT_EQ(data->fibers[0].mesh.colors.length(), 1u);
    const MColor got = data->fibers[0].mesh.colors[0];
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.colour[k], 1e-6) << c.excitation << " " << c.envelope;
  }

  // A zero direction adds no segment there; a falloff map shorter than the
  // surface draws the vertices it covers and reads nothing past its end.
  auto* directions = const_cast<float*>(fibre->getDirections().data());
  const Eigen::Vector3f kept0(directions[0], directions[1], directions[2]);
  // The directions are stored column by column, so the first three floats belong to vertex 0. A
  // zero vector has no direction to draw, which leaves 7 of 8 vertices and 14 segment points.
  std::fill(directions, directions + 3, 0.0f);
  {
    const auto data = prepared({"qFiber1"}, false);
    ASSERT_EQ(data->fibers.size(), 1u);
    EXPECT_EQ(data->fibers[0].mesh.segmentPoints.length(), 14u);
    EXPECT_EQ(data->fibers[0].mesh.colors.length(), 1u);
  }
  std::copy(kept0.data(), kept0.data() + 3, directions);
  auto& falloff = const_cast<std::vector<float>&>(fibre->getFalloff());
  falloff.resize(3);
  // Asks for the spare capacity to be released, so that a read at index 3 falls outside the
  // allocation, where a memory checker can see it, instead of landing on the old values.
  falloff.shrink_to_fit();
  {
    const auto data = prepared({"qFiber1"}, false);
    ASSERT_EQ(data->fibers.size(), 1u);
    expectSegments(data->fibers[0], 3, "short falloff");
  }
  // Restores the full map of eight entries, with 0.25 at vertex 2 as the rig's weight set it.
  falloff.assign({1, 1, 0.25f, 1, 1, 1, 1, 1});
}

TEST_F(SolverGatherers, FibresOfADeformedBodyFollowTheGradientOfTheirEmbeddingTetAtTheCurrentSurface) {
  makeAttachedRig();
  // The box hangs from the bar and sags under a strong pull for a few frames.
  ASSERT_TRUE(mel("setAttr qSolver1.gravity 0 -20000 0"));
  ASSERT_NE(solvedAt(1), nullptr);
  // The frames are solved in sequence because the sag builds up from one frame to the next.
  for (int frame = 2; frame <= 6; ++frame) ASSERT_NE(solvedAt(frame), nullptr) << frame;
  const auto fibre = userNode<qFiber>("qFiber1")->getFiberBuilder();
  ASSERT_TRUE(fibre && fibre->getFiber());
  const auto* out = pull<qSolverOutputData>("qSolver1.oSolved", kept);
  ASSERT_TRUE(out && out->creature && out->creature->softBodies.size() == 1);
  const Orvane::SoftBody& body = *out->creature->softBodies[0];
  const auto x = body.getTetNodePositions(), X = body.getTetNodeRestPositions();
  const auto surface = body.getTriMeshPositions();
  // Entry i is the tet in which surface vertex i is embedded; its gradient turns the fibre
  // direction at that vertex.
  const auto& tets = body.getTriMesh().embedding().tetIndices();
  ASSERT_EQ(surface.cols(), 8);
  // The gradient of each embedding tet from its corners, not from the body's
  // stored gradients.
  auto gradientOf = [&](int t) {
    const int* v = body.getTetMesh().getVertexIndices(t);
    Eigen::Matrix3d Ds, Dm;
    // Columns are the edges from the fourth corner to the other three, deformed in Ds and at rest
    // in Dm, so F = Ds * Dm⁻¹ maps rest edges to deformed ones. An unmoved tet gives the identity;
    // one stretched to twice its height along y gives diag(1, 2, 1).
    for (int k = 0; k < 3; ++k) {
      Ds.col(k) = x.col(v[k]) - x.col(v[3]);
      Dm.col(k) = X.col(v[k]) - X.col(v[3]);
    }
    // The explicit Matrix3d evaluates the product before returning. Without it the lambda would
    // return an Eigen expression that refers to the local matrices after they are gone.
    return Eigen::Matrix3d(Ds * Dm.inverse());
  };
  const Orvane::TriMeshView rest = body.getTriMeshSecondView();
  double strain = 0, moved = 0;
  for (Eigen::Index i = 0; i < surface.cols(); ++i) {
    strain = std::max(strain, (gradientOf(tets[static_cast<std::size_t>(i)]) - Eigen::Matrix3d::Identity())
                                  .cwiseAbs()
                                  .maxCoeff());
    moved = std::max(moved, (surface.col(i) - rest.positions.col(i))
                                .cwiseAbs()
                                .maxCoeff());
  }
  // These two guards give the test its meaning. With an undeformed body every gradient is the
  // identity and the surface equals the rest surface, so code that ignored the deformation would
  // pass as well.
  ASSERT_GT(strain, 1e-3) << "the rig did not deform";
  ASSERT_GT(moved, 1e-3) << "the rig did not move";
  const auto& triangles = body.getTriMesh().triangles();
  double squared = 0;
  // Sums the squared edge lengths triangle by triangle, so an edge shared by two triangles counts
  // twice. On the undeformed cube this is 12 * (1 + 1 + 2) = 48 over 36 edges, the 4/3 used in the
  // rest test above.
  for (const auto& t : triangles)
    for (int k = 0; k < 3; ++k) squared += (surface.col(t[k]) - surface.col(t[(k + 1) % 3])).squaredNorm();
  const double half = 0.2 * std::sqrt(squared / (3.0 * static_cast<double>(triangles.size())));

  const auto data = prepared({"qFiber1"}, false);
  ASSERT_EQ(data->fibers.size(), 1u);
  const qSolverDrawItem& item = data->fibers[0];
  ASSERT_EQ(item.mesh.segmentPoints.length(), 16u);
  for (unsigned i = 0; i < 8; ++i) {
    Eigen::Vector3d u = gradientOf(tets[i]) * fibre->getDirections().col(i).cast<double>();
    // The deformed direction is scaled to a set length, so the gradient turns the segment but its
    // stretch does not lengthen it; the length follows from the mean edge and the falloff.
    u *= half * fibre->getFalloff()[i] / u.norm();
    const MPoint& a = item.mesh.segmentPoints[2 * i];
    const MPoint& b = item.mesh.segmentPoints[2 * i + 1];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(0.5 * (a[c] + b[c]), surface(c, i), 1e-9) << "vertex " << i;
      EXPECT_NEAR(0.5 * (a[c] - b[c]), u[c], 1e-6) << "vertex " << i;
    }
  }
}

TEST_F(SolverGatherers, ATrainWhoseGeometryNodeWasDeletedDrawsNothingOfItsBody) {
  makeRig();
  // Shows that the tet mesh is drawn while the geometry node exists, so the empty results after
  // the deletion are not there from the start.
  ASSERT_EQ(prepared({"qTet1", "qBone1"})->tetMeshes.size(), 1u);
  ASSERT_TRUE(mel("delete qGeo1"));
  // The solve is skipped below, so the solved body still exists although qGeo1 is gone. The
  // selections reach it by its cars and by its mesh. The first entry spells out its type because
  // the bare braces after it give the compiler nothing to deduce from.
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{"qTet1", "qBone1"}, {"box", "ball"}, {"qTissue1", "qBone1"}}) {
    const auto data = prepared(selection, false);
    EXPECT_TRUE(data->tetMeshes.empty()) << selection[0];
    EXPECT_TRUE(data->materials.empty()) << selection[0];
    EXPECT_TRUE(data->fibers.empty()) << selection[0];
  }
}

TEST_F(SolverGatherers, AttachmentsTakeTheirKindOrStiffnessColourAndJoinTheirPointPairs) {
  makeAttachedRig();
  const auto builder = userNode<qAttachment>("qAttachment1")->getBuilder();
  ASSERT_TRUE(builder && builder->getAttachment());
  Orvane::Attachment& built = *builder->getAttachment();
  const auto P = built.sourceProxies(), Q = built.targetProxies();
  const auto w = built.proxyWeights();
  ASSERT_GT(w.size(), 0u);
  // Either matrix may have no columns; the pairs then lose that segment, and the expected list
  // below is built to match.
  const auto R = built.targetDisplayPoints(), S = built.sourceDisplayPoints();
  // Segments per pair: P to Q, then P to S and Q to R where those are kept.
  std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> want;
  std::vector<float> alphas;
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (Eigen::Index i = 0; i < P.cols(); ++i) {
    sum += P.col(i) + Q.col(i);
    // The order of the segments within a pair is part of what is checked: P to Q, then P to S,
    // then Q to R. With both extra points kept, pair i fills the entries 3i to 3i + 2.
    want.emplace_back(P.col(i), Q.col(i));
    if (S.cols()) {
      sum += S.col(i);
      want.emplace_back(P.col(i), S.col(i));
    }
    if (R.cols()) {
      sum += R.col(i);
      want.emplace_back(Q.col(i), R.col(i));
    }
    // resize fills just the newly added entries, so the segments of pair i get its weight and
    // those of earlier pairs keep theirs.
    alphas.resize(want.size(), w[static_cast<std::size_t>(i)]);
  }
  // The centre is the plain mean of the points involved: 2 per pair, 3 with one kind of display
  // point, 4 with both. P counts once although it may start two segments.
  sum /= static_cast<double>(P.cols()) * (2 + (S.cols() > 0) + (R.cols() > 0));
  MRampAttribute ramp(plug("qSolver1.attachmentColorRamp"));
  auto rampAt = [&](float position) {
    MColor c;
    ramp.getColorAtPosition(position, c);
    return c;
  };
  {
    const auto data = prepared({"qAttachment1"}, false);
    ASSERT_EQ(data->attachments.size(), 1u);
    const qSolverAttachmentDrawItem& item = data->attachments[0];
    EXPECT_EQ(MFnDependencyNode(item.node).name(), "qAttachment1");
    EXPECT_EQ(item.hard, built.isHard());
    ASSERT_EQ(item.mesh.segmentPoints.length(), 2 * want.size());
    ASSERT_EQ(item.mesh.colors.length(), 2 * want.size());
    EXPECT_NEAR(item.center.x, sum.x(), 1e-12);
    EXPECT_NEAR(item.center.y, sum.y(), 1e-12);
    EXPECT_NEAR(item.center.z, sum.z(), 1e-12);
    for (unsigned i = 0; i < want.size(); ++i)
      for (int c = 0; c < 3; ++c) {
        // The points pass through float on the way to the item, so the expected value takes the
        // same rounding: 0.1 arrives as about 0.1000000015.
        EXPECT_EQ(item.mesh.segmentPoints[2 * i][c], static_cast<float>(want[i].first[c])) << i;
        // Ends apart by more than 1e-5 are only rounded.
        if ((want[i].first - want[i].second).cwiseAbs().maxCoeff() > 1e-5) {
          EXPECT_EQ(item.mesh.segmentPoints[2 * i + 1][c], static_cast<float>(want[i].second[c])) << i;
        }
        EXPECT_EQ(item.mesh.colors[2 * i].a, alphas[i]) << i;
        EXPECT_EQ(item.mesh.colors[2 * i + 1].a, alphas[i]) << i;
      }
  }
  // Selected through either body's mesh the same.
  EXPECT_EQ(prepared({"box"}, false)->attachments.size(), 1u);
  EXPECT_EQ(prepared({"bar"}, false)->attachments.size(), 1u);
  EXPECT_TRUE(prepared({"qTissue1"}, false)->attachments.empty());

  // Returns the first colour with its alpha set to 1, because the alpha carries the pair's weight
  // and would disturb the comparison with the ramp. If nothing was drawn, a colour of -1 is
  // returned, which matches no expectation; a fatal assertion cannot be used in a lambda that
  // returns a value.
  auto colourOf = [&]() {
    const auto data = prepared({"qAttachment1"}, false);
    EXPECT_EQ(data->attachments.size(), 1u);
    if (data->attachments.empty()) return MColor(-1, -1, -1, -1);
    MColor c = data->attachments[0].mesh.colors[0];
    c.a = 1;
    return c;
  };
  // The kind comes from two places, the type from the builder and the hardness from the built
  // attachment, so the loop sets both. Sliding takes the low end of the ramp and fixed the high
  // end, the hard variant above the soft one in each case.
  const struct {
    Orvane::AttachmentType type;
    bool hard;
    float position;
  } kinds[] = {{Orvane::AttachmentType::SLIDING, false, 0.0f},
               {Orvane::AttachmentType::SLIDING, true, 0.2f},
               {Orvane::AttachmentType::FIXED, false, 0.7f},
               {Orvane::AttachmentType::FIXED, true, 1.0f}};
  // The original type and hardness are kept, because the loop changes the live objects that the
  // later checks use.
  const auto type = builder->getType();
  const bool hard = built.isHard();
  for (const auto& k : kinds) {
    builder->setType(k.type);
    built.setIsHard(k.hard);
    MColor want = rampAt(k.position);
    want.a = 1;
    EXPECT_EQ(colourOf(), want) << k.position;
  }
  builder->setType(type);
  built.setIsHard(hard);

  // One positive stiffness in the rig: it and any below sit at position 0,
  // infinity at 1, NaN at 0; stiffness 0 is grey in every mode, "strain" black.
  ASSERT_TRUE(mel("setAttr qSolver1.showAttachments 2"));
  const float stiffness = built.getStiffness();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const MColor grey(0.23f, 0.23f, 0.23f, 1);
  // The zero rows show that no stiffness takes precedence over the mode: grey appears in mode 1,
  // which otherwise colours by kind, and in mode 3, which is otherwise black here. A fifth of the
  // rig's stiffness lies below the range and is held at position 0.
  const struct {
    int mode;
    float k;
    MColor want;
  } stiffnesses[] = {{2, stiffness, rampAt(0)}, {2, stiffness / 5, rampAt(0)}, {2, inf, rampAt(1)},
                     {2, nan, rampAt(0)},       {2, 0, grey},                  {1, 0, grey},
                     {3, 0, grey},              {3, stiffness, MColor(0, 0, 0, 1)}};
  for (const auto& c : stiffnesses) {
    ASSERT_TRUE(mel("setAttr qSolver1.showAttachments " + std::to_string(c.mode)));
    built.setStiffness(c.k);
    MColor want = c.want;
    want.a = 1;
    EXPECT_EQ(colourOf(), want) << c.mode << " " << c.k;
  }
  built.setStiffness(stiffness);

  // Coincident ends keep a length of ten float steps in x.
  auto* target = const_cast<double*>(Q.data());
  // A real copy as Vector3d: Q refers to the attachment's own data, so an auto variable would
  // follow the overwrite on the next line and there would be nothing left to restore.
  const Eigen::Vector3d kept0 = Q.col(0);
  // Puts the first target point exactly on its source. The segment would then have no length, so
  // its second end is moved in x, leaving y and z equal.
  std::copy(P.data(), P.data() + 3, target);
  {
    const auto data = prepared({"qAttachment1"}, false);
    ASSERT_EQ(data->attachments.size(), 1u);
    const MPoint& a = data->attachments[0].mesh.segmentPoints[0];
    const MPoint& b = data->attachments[0].mesh.segmentPoints[1];
    EXPECT_EQ(a.x, static_cast<float>(P(0, 0)));
    EXPECT_EQ(b.x, floatAdvance(static_cast<float>(P(0, 0)), 10));
    EXPECT_EQ(b.y, a.y);
    EXPECT_EQ(b.z, a.z);
  }
  std::copy(kept0.data(), kept0.data() + 3, target);

  // Hidden from the solver: show off, or a builder without a built attachment.
  builder->displaySettings().show = false;
  // Both routes are selected, the attachment node and a mesh it joins, so neither gets round the
  // show setting.
  EXPECT_TRUE(prepared({"qAttachment1", "box"}, false)->attachments.empty());
  builder->displaySettings().show = true;
  ASSERT_TRUE(mel("setAttr qSolver1.showAttachments 1"));
  // Confirms that the attachment is drawn again, so the empty result at the end comes from the
  // step in between.
  EXPECT_EQ(prepared({"qAttachment1"}, false)->attachments.size(), 1u);
  const auto* out = pull<qSolverOutputData>("qSolver1.oSolved", kept);
  ASSERT_TRUE(out && out->creatureBuilder);
  // Adding the builder again leaves the creature builder with no built attachment for it, which
  // the assertion below confirms before the drawing is tried.
  out->creatureBuilder->addAttachment(builder);
  ASSERT_EQ(out->creatureBuilder->getAttachment(builder.get()), nullptr);
  EXPECT_TRUE(prepared({"qAttachment1", "box", "bar"}, false)->attachments.empty());
}

}  // namespace
}  // namespace solver_test
