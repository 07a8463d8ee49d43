// The selection-changed callback that the loaded module registers: a user's
// selection, made without any plug-in command, sorted into the solver
// drawing's four lists and the warp display's six, read from the module
// itself; and a refresh that throws, which empties its own lists, is logged
// by the plug-in and leaves the other refresh running.
#include <string>
#include <vector>

#include "Maya/plugins/qMaya/qSolverDrawData.h"
#include "Maya/plugins/qMaya/qWarpDraw.h"
#include "WarpRig.h"

namespace solver_test {
namespace {

using Names = std::vector<std::string>;

Names namesIn(const MSelectionList& list) {
  Names out;
  for (unsigned i = 0; i < list.length(); ++i) {
    MObject o;
    list.getDependNode(i, o);
    out.push_back(MFnDependencyNode(o).name().asChar());
  }
  return out;
}

Names plugsIn(const MSelectionList& list) {
  Names out;
  for (unsigned i = 0; i < list.length(); ++i) {
    MPlug p;
    list.getPlug(i, p);
    out.push_back(p.name().asChar());
  }
  return out;
}

/// The ten lists in the order: soft bodies, bones, attachments, cars; warps
/// by source and by target cage, RBF warps by source and by target cage,
/// bone warps of selected meshes and their output plugs.
using Ten = std::vector<Names>;

Ten listsOf(const MSelectionList* const solver[4], const qWarpHighlights& warp) {
  Ten out;
  for (int i = 0; i < 4; ++i) out.push_back(solver[i] ? namesIn(*solver[i]) : Names{"<missing>"});
  for (const MSelectionList* l : {&warp.warpSource, &warp.warpTarget, &warp.rbfSource, &warp.rbfTarget,
                                  &warp.boneWarpOutput})
    out.push_back(namesIn(*l));
  out.push_back(plugsIn(warp.boneWarpOutputPlugs));
  return out;
}

/// The lists of the loaded module, looked up by name in the module: only
/// its own refreshes write them.
Ten moduleLists() {
  const MSelectionList* solver[4] = {
      pluginFunction<const MSelectionList*>("_ZN15qSolverDrawData24selectedSoftBodyGeoNodesE"),
      pluginFunction<const MSelectionList*>("_ZN15qSolverDrawData20selectedBoneGeoNodesE"),
      pluginFunction<const MSelectionList*>("_ZN15qSolverDrawData19selectedAttachmentsE"),
      pluginFunction<const MSelectionList*>("_ZN15qSolverDrawData17selectedTrainCarsE")};
  const auto warp = pluginFunction<qWarpHighlights& (*)()>("_Z14warpHighlightsv");
  if (!warp) return {{"<no warp lists in the module>"}};
  return listsOf(solver, warp());
}

/// This test binary's own copies of the lists (it links the drawing's
/// sources), which a callback of the module never touches.
Ten binaryLists() {
  const MSelectionList* solver[4] = {&qSolverDrawData::selectedSoftBodyGeoNodes,
                                     &qSolverDrawData::selectedBoneGeoNodes,
                                     &qSolverDrawData::selectedAttachments, &qSolverDrawData::selectedTrainCars};
  return listsOf(solver, warpHighlights());
}

const Ten kEmpty(10);

class SelectionCallback : public WarpSession {
protected:
  /// The demo muscle (qGeo1 the tissue's geometry node on demoMuscleShape,
  /// qGeo2 and qGeo3 the bones', qMaterial1, qAttachment1), a harmonic warp
  /// hw and an RBF warp rw between the cages src and tgt with displays
  /// hwDisp and rwDisp, and a bone warp bw deforming the mesh warped.
  void makeScene() {
    ASSERT_TRUE(mel("orvaneDemoMuscle()"));
    ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; polySphere -n ball; polySphere -n blob; polyCube -n warped"));
    makeWarp("qHarmonicWarp", "hw", "ball");
    makeWarp("qRBFWarp", "rw", "blob");
    ASSERT_TRUE(mel("deformer -type qBoneWarp -n bw warped;"
                    "createNode transform -n hwDispT; createNode qWarpDisplay -n hwDisp -p hwDispT;"
                    "connectAttr hw.oDraw hwDisp.iDraw;"
                    "createNode transform -n rwDispT; createNode qWarpDisplay -n rwDisp -p rwDispT;"
                    "connectAttr rw.oDraw rwDisp.iDraw; select -cl"));
    log->clear();
    MayaStandin::clearMessages();
  }
  bool hostCaughtAThrow() const {
    for (const std::string& line : MayaStandin::formattedMessages())
      if (line.find("callback threw") != std::string::npos) return true;
    return false;
  }
};

TEST_F(SelectionCallback, AUserSelectionFillsTheModulesTenListsAndAnEmptyOneEmptiesThem) {
  makeScene();
  // Other tests fill this binary's copies by calling the refreshes directly.
  for (MSelectionList* l : {&qSolverDrawData::selectedSoftBodyGeoNodes, &qSolverDrawData::selectedBoneGeoNodes,
                            &qSolverDrawData::selectedAttachments, &qSolverDrawData::selectedTrainCars})
    l->clear();
  warpHighlights().clear();
  const struct {
    Names selection;
    Ten expected;
  } cases[] = {
      {{"demoMuscleShape"}, {{"qGeo1"}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},
      {{"demoLowerBoneShape"}, {{}, {"qGeo3"}, {}, {}, {}, {}, {}, {}, {}, {}}},
      {{"qAttachment1"}, {{}, {}, {"qAttachment1"}, {}, {}, {}, {}, {}, {}, {}}},
      {{"qMaterial1"}, {{}, {}, {}, {"qMaterial1"}, {}, {}, {}, {}, {}, {}}},
      {{"hwDisp"}, {{}, {}, {}, {}, {"hw"}, {"hw"}, {}, {}, {}, {}}},
      {{"rwDisp"}, {{}, {}, {}, {}, {}, {}, {"rw"}, {"rw"}, {}, {}}},
      {{"warped"}, {{}, {}, {}, {}, {}, {}, {}, {}, {"bw"}, {"bw.og[0]"}}},
      {{"demoMuscleShape", "demoLowerBoneShape", "qAttachment1", "qMaterial1", "hwDisp", "rwDisp", "warped"},
       {{"qGeo1"}, {"qGeo3"}, {"qAttachment1"}, {"qMaterial1"}, {"hw"}, {"hw"}, {"rw"}, {"rw"}, {"bw"},
        {"bw.og[0]"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(MayaStandin::userSelect(c.selection)) << c.selection[0];
    EXPECT_EQ(moduleLists(), c.expected) << c.selection[0] << " (" << c.selection.size() << " selected)";
  }
  // The last case left all ten filled: a selection of nothing empties them.
  ASSERT_TRUE(MayaStandin::userSelect({}));
  EXPECT_EQ(moduleLists(), kEmpty);
  // The callback that ran is the module's: this binary's copies stayed empty.
  EXPECT_EQ(binaryLists(), kEmpty);
  EXPECT_TRUE(log->messages().empty());
}

TEST_F(SelectionCallback, AnUnknownGeometryModeEmptiesTheSolverListsLogsItAndStillRefreshesTheWarps) {
  makeScene();
  // A connection passes a mode that setAttr would clamp.
  ASSERT_TRUE(mel("createNode transform -n driver; setAttr driver.translateX 3; connectAttr driver.translateX qGeo1.mode"));
  // qMaterial1 is listed before the tissue's shape throws.
  ASSERT_TRUE(MayaStandin::userSelect({"qMaterial1", "demoMuscleShape", "hwDisp"}));
  EXPECT_EQ(moduleLists(), (Ten{{}, {}, {}, {}, {"hw"}, {"hw"}, {}, {}, {}, {}}));
  const auto messages = log->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].verbosity, corelog::Verbosity_ERROR);
  EXPECT_EQ(messages[0].message, "Invalid GeoData mode.");
  EXPECT_FALSE(hostCaughtAThrow());
  // The next selection is sorted as ever.
  log->clear();
  ASSERT_TRUE(MayaStandin::userSelect({"qAttachment1", "rwDisp"}));
  EXPECT_EQ(moduleLists(), (Ten{{}, {}, {"qAttachment1"}, {}, {}, {}, {"rw"}, {"rw"}, {}, {}}));
  EXPECT_TRUE(log->messages().empty());
}

}  // namespace
}  // namespace solver_test
