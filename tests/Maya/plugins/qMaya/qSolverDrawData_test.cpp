// The solver drawing's selection lists: what a selection of solvers, meshes,
// cars and attachments marks for drawing, and a geometry node of an unknown
// mode.
#include <string>
#include <vector>

#include "SolverRig.h"

namespace solver_test {
namespace {

/// The module's own lists, read by name.
const MSelectionList* moduleList(const char* mangled) { return pluginFunction<const MSelectionList*>(mangled); }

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

struct Lists {
  std::vector<std::string> softBodies, bones, attachments, cars;
  bool operator==(const Lists& o) const {
    return softBodies == o.softBodies && bones == o.bones && attachments == o.attachments && cars == o.cars;
  }
};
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

Lists lists() {
  return {namesIn(moduleList("_ZN15qSolverDrawData24selectedSoftBodyGeoNodesE")),
          namesIn(moduleList("_ZN15qSolverDrawData20selectedBoneGeoNodesE")),
          namesIn(moduleList("_ZN15qSolverDrawData23selectedAttachmentNodesE")),
          namesIn(moduleList("_ZN15qSolverDrawData17selectedTrainCarsE"))};
}

class SelectionLists : public SolverSession {
protected:
  /// box -> qGeo1 (tissue) -> qTissue1 -> qTet1 -> qFiber1 -> iGeo[0];
  /// ball -> qGeo2 (bone) -> qBone1 -> iGeo[1]; sheet -> qGeo3 (cloth) ->
  /// qCloth1 -> iGeo[2]; qAttachment1 between box and ball. The solver
  /// transform feeds every geometry node's iSolverParams, as the rig
  /// commands wire it.
  void makeRig() {
    makeSolver();
    std::string m = "polyCube -n box; polySphere -n ball; polyCylinder -n sheet;";
    const char* bodies[][3] = {{"qGeo1", "box", "0"}, {"qGeo2", "ball", "1"}, {"qGeo3", "sheet", "2"}};
    for (const auto& b : bodies)
      m += std::string("createNode qGeo -n ") + b[0] + "; setAttr " + b[0] + ".mode " + b[2] + "; connectAttr " +
           b[1] + "Shape.worldMesh[0] " + b[0] + ".iNeutralMesh; connectAttr " + b[1] + ".worldMatrix[0] " + b[0] +
           ".iNeutralMatrix; connectAttr qSolverTransform1.oSolverParams " + b[0] + ".iSolverParams;";
    m += "createNode qTissue -n qTissue1; createNode qTet -n qTet1; createNode qFiber -n qFiber1;"
         "connectAttr qGeo1.oGeo qTissue1.iGeo; connectAttr qTissue1.oGeo qTet1.iGeo;"
         "connectAttr qTet1.oGeo qFiber1.iGeo; connectAttr qFiber1.oGeo qSolver1.iGeo[0];"
         "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo; connectAttr qBone1.oGeo qSolver1.iGeo[1];"
         "createNode qCloth -n qCloth1; connectAttr qGeo3.oGeo qCloth1.iGeo;"
         "connectAttr qCloth1.oGeo qSolver1.iGeo[2];"
         "createNode qAttachment -n qAttachment1; connectAttr qGeo1.oGeo qAttachment1.iGeo1;"
         "connectAttr qGeo2.oGeo qAttachment1.iGeo2;";
    ASSERT_TRUE(mel(m));
  }
};

TEST_F(SelectionLists, EachKindOfSelectedNodeMarksItsPartOfTheRig) {
  makeRig();
  const std::vector<std::string> none;
  const struct {
    std::string selection;
    Lists expected;
  } cases[] = {
      {"qSolver1", {{"qGeo1", "qGeo3"}, {"qGeo2"}, none, none}},
      {"qSolverTransform1", {{"qGeo1", "qGeo3"}, {"qGeo2"}, none, none}},
      {"box", {{"qGeo1"}, none, none, none}},
      {"ballShape", {none, {"qGeo2"}, none, none}},
      {"sheet", {{"qGeo3"}, none, none, none}},
      {"qTet1 qFiber1 qTissue1 qCloth1 qBone1", {none, none, none, {"qTet1", "qFiber1", "qTissue1", "qCloth1", "qBone1"}}},
      {"qAttachment1", {none, none, {"qAttachment1"}, none}},
      // A geometry node itself feeds no geometry node.
      {"qGeo1", {none, none, none, none}},
      {"time1", {none, none, none, none}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(mel("orvaneTest -userSelect " + c.selection)) << c.selection;
    EXPECT_EQ(lists(), c.expected) << c.selection;
  }
  // Cars whose classes are not in this build are listed by the same rule
  // through their type id; an empty selection empties every list.
  ASSERT_TRUE(mel("select -cl"));
  EXPECT_EQ(lists(), (Lists{none, none, none, none}));
}

TEST_F(SelectionLists, AnUnknownModeEndsTheRefreshKeepingWhatWasListed) {
  makeRig();
  ASSERT_TRUE(mel("createNode transform -n driver; setAttr driver.translateX 3;"
                  "connectAttr driver.translateX qGeo2.mode;"));
  MayaStandin::clearMessages();
  ASSERT_TRUE(MayaStandin::userSelect({"qTet1", "ball", "qAttachment1"}));
  const std::vector<std::string> none;
  EXPECT_EQ(lists(), (Lists{none, none, none, {"qTet1"}}));
  const auto messages = MayaStandin::formattedMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "// Error: Invalid GeoData mode.");
  EXPECT_TRUE(mel("select -r qAttachment1"));
  EXPECT_EQ(lists(), (Lists{none, none, {"qAttachment1"}, none}));
}

TEST_F(SelectionLists, UndoingASelectionRebuildsTheLists) {
  makeRig();
  const std::vector<std::string> none;
  ASSERT_TRUE(mel("select -r qTet1; select -r qAttachment1"));
  EXPECT_EQ(lists(), (Lists{none, none, {"qAttachment1"}, none}));
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(lists(), (Lists{none, none, none, {"qTet1"}}));
}

}  // namespace
}  // namespace solver_test
