// Rig edits of the main command on hand-wired tissues: embedding, sub-tissues,
// collision meshes, mesh replacement and user tet meshes, each undone and
// redone as one step.
#include <sstream>
#include <string>
#include <vector>

#include <maya/MDGModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnGeometryFilter.h>
#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "MeshToolsSession.h"

namespace solver_test {
namespace {

class RigEditing : public MeshToolsSession {
protected:
  void SetUp() override {
    MeshToolsSession::SetUp();
    // qSolver1 over qSolver1Shape, starting at frame 0, the current frame.
    ASSERT_TRUE(mel("orvane -s; select -cl"));
  }

  static MDagPath shapeOf(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MDagPath p;
    l.getDagPath(0, p);
    p.extendToShape();
    return p;
  }
  std::string get(const std::string& command) {
    EXPECT_TRUE(mel(command)) << command;
    return MayaStandin::lastResult();
  }
  std::string sourceOf(const std::string& plug) { return get("listConnections -p 1 -d 0 " + plug); }

  /// A tissue on the mesh `name` wired as body creation wires one: qTet on
  /// the shape, the geo node on its undeformed mesh, the tissue car between
  /// them, the tet car feeding iGeo[index] and the shape in the embedder.
  void makeTissue(const std::string& name, int index) {
    ASSERT_TRUE(mel("deformer -type qTet -n qTet_" + name + " " + name + ";" +
                    "string $orig[] = `listConnections -p 1 qTet_" + name + ".input[0].inputGeom`;" +
                    "createNode qGeo -n qGeo_" + name + "; setAttr qGeo_" + name + ".mode 0;" +
                    "connectAttr $orig[0] qGeo_" + name + ".iNeutralMesh;" +
                    "connectAttr " + name + ".worldMatrix[0] qGeo_" + name + ".iNeutralMatrix;" +
                    "connectAttr qSolver1.oSolverParams qGeo_" + name + ".iSolverParams;" +
                    "createNode qTissue -n qTissue_" + name + ";" +
                    "connectAttr qGeo_" + name + ".oGeo qTissue_" + name + ".iGeo;" +
                    "connectAttr qTissue_" + name + ".oGeo qTet_" + name + ".iGeo;" +
                    "connectAttr qTet_" + name + ".oGeo qSolver1Shape.iGeo[" + std::to_string(index) + "];"));
    MDGModifier modifier;
    const MDagPath shape = shapeOf(name);
    ASSERT_TRUE(addShapeToEmbedder(NodeTrain::fromShape(shape), MFnDagNode(shape), node("qEmbedder1"), modifier));
    ASSERT_TRUE(modifier.doIt());
  }
  /// A bone on the mesh `name`, its animated mesh live, feeding iGeo[index].
  void makeBone(const std::string& name, int index) {
    const std::string shape = shapeOf(name).partialPathName().asChar();
    ASSERT_TRUE(mel("createNode qGeo -n qGeo_" + name + "; setAttr qGeo_" + name + ".mode 1;" +
                    "connectAttr " + shape + ".worldMesh[0] qGeo_" + name + ".iNeutralMesh;" +
                    "connectAttr " + name + ".worldMatrix[0] qGeo_" + name + ".iNeutralMatrix;" +
                    "connectAttr qSolver1.oSolverParams qGeo_" + name + ".iSolverParams;" +
                    "createNode qBone -n qBone_" + name + ";" + "connectAttr qGeo_" + name + ".oGeo qBone_" + name +
                    ".iGeo;" + "connectAttr " + shape + ".worldMesh[0] qBone_" + name + ".animatedMesh;" +
                    "connectAttr qBone_" + name + ".oGeo qSolver1Shape.iGeo[" + std::to_string(index) + "];"));
  }
  /// A 3 x 3 grid of vertices in the xz plane: open.
  void makeGrid(const std::string& name) {
    std::vector<MPoint> points;
    for (int z = 0; z < 3; ++z)
      for (int x = 0; x < 3; ++x) points.emplace_back(x, 0, z);
    makeMesh(name, points, {4, 4, 4, 4}, {0, 3, 4, 1, 1, 4, 5, 2, 3, 6, 7, 4, 4, 7, 8, 5});
  }
  bool embedded(const std::string& name) {
    MStatus s;
    MFnGeometryFilter(node("qEmbedder1")).indexForOutputShape(shapeOf(name).node(), &s);
    return s;
  }

  /// Evaluates the rig, so that what the nodes keep of their last compute is
  /// the same before and after a command.
  void settle() {
    ASSERT_TRUE(mel("catch(`getAttr qSolver1Shape.oSolved`); string $m[] = `ls -type mesh`;"
                    "for ($x in $m) catch(`getAttr ($x + \".worldMesh[0]\")`);"));
  }
  /// The scene without mesh data and the tissue's and mesher's caches, which
  /// nodes keep from their last evaluation, and without the embedder's input
  /// and output elements, which the host's undo of a binding leaves behind.
  static std::string dump() {
    std::string out;
    std::istringstream in(MayaStandin::graphDump());
    for (std::string line; std::getline(in, line);)
      if (line.find("-type \"mesh\"") == std::string::npos && line.find(".SzC\"") == std::string::npos &&
          line.find(".cHash\"") == std::string::npos && line.find("qEmbedder1.ip[") == std::string::npos &&
          line.find("qEmbedder1.og[") == std::string::npos)
        out += line + "\n";
    return out;
  }
  /// The command succeeds; undo gives the scene from before it, redo the one after.
  void undoable(const std::string& command, bool changesGraph = true) {
    settle();
    const std::string before = dump();
    ASSERT_TRUE(mel(command)) << command;
    settle();
    const std::string after = dump();
    if (changesGraph) {
      EXPECT_NE(after, before) << command;
    }
    ASSERT_TRUE(mel("undo"));
    settle();
    EXPECT_EQ(dump(), before) << command;
    ASSERT_TRUE(mel("redo"));
    settle();
    EXPECT_EQ(dump(), after) << command;
  }
  /// The command fails with this error or warning and the scene stays as it was.
  void refused(const std::string& command, const std::string& message) {
    settle();
    const std::string before = dump();
    log->clear();
    EXPECT_FALSE(mel(command)) << command;
    EXPECT_TRUE(logged(message)) << command << " did not log " << message;
    settle();
    EXPECT_EQ(dump(), before) << command;
  }
};

TEST_F(RigEditing, AnEmbeddedMeshFollowsTheTissueAndTheEnvelopeIsKept) {
  ASSERT_TRUE(mel("polyCube -n T; polySphere -sx 6 -sy 4 -n R"));
  makeTissue("T", 0);
  ASSERT_TRUE(mel("setAttr qEmbedder1.envelope 0.7"));
  undoable("select -r T R; orvane -e");
  EXPECT_EQ(get("getAttr qEmbedder1.envelope"), "0.7");
  ASSERT_TRUE(embedded("R"));
  MStatus s;
  const unsigned index = MFnGeometryFilter(node("qEmbedder1")).indexForOutputShape(shapeOf("R").node(), &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(sourceOf("qEmbedder1.iGeo[1]"), "qGeo_T.oGeo");

  refused("select -r T R; orvane -e", "Shape |R|RShape is already embedded - not re-embedding");
  EXPECT_EQ(get("getAttr qEmbedder1.envelope"), "0.7");
}

TEST_F(RigEditing, EmbeddingRefusesAnythingButABodyAndAFreeMesh) {
  ASSERT_TRUE(mel("polyCube -n T; polyCube -n T2; polyCube -n B; polySphere -sx 6 -sy 4 -n R;"
                  "polySphere -sx 6 -sy 4 -n S"));
  makeTissue("T", 0);
  makeTissue("T2", 1);
  makeBone("B", 2);
  const std::string usage = "embed command requires two objects: tissue, mesh to embed. ";
  const struct {
    const char* selection;
    std::string message;
  } cases[] = {
      {"R T", "Cannot embed. *First* selected mesh must be a tissue or a cloth"},
      {"B R", "Cannot embed. *First* selected mesh must be a tissue or a cloth"},
      {"T T2", "Cannot embed. *Second* selected mesh (to embed) is not free (GeoNode is present)"},
      {"T R S", usage + "Too many objects selected"},
      {"T", usage + "Too few objects selected"},
  };
  for (const auto& c : cases) refused(std::string("select -r ") + c.selection + "; orvane -e", c.message);
}

TEST_F(RigEditing, RemovingAnEmbedLeavesBodiesAlone) {
  ASSERT_TRUE(mel("polyCube -n T; polySphere -sx 6 -sy 4 -n R"));
  makeTissue("T", 0);
  ASSERT_TRUE(mel("select -r T R; orvane -e"));
  refused("select -r T; orvane -re", "No embedded meshes selected");
  refused("select -r R; orvane -rcm", "No collision meshes to remove");
  undoable("select -r T R; orvane -re");
  EXPECT_FALSE(embedded("R"));
  EXPECT_TRUE(embedded("T"));
  EXPECT_EQ(sourceOf("qEmbedder1.iGeo[1]"), "");
  EXPECT_EQ(sourceOf("qEmbedder1.iGeo[0]"), "qGeo_T.oGeo");
  refused("select -r R; orvane -re", "No embedded meshes selected");
}

TEST_F(RigEditing, SubtissuesMoveToTheirNewParent) {
  ASSERT_TRUE(mel("polyCube -n A; polyCube -n B; polyCube -n C; polyCube -n D; polyCube -n E"));
  makeTissue("A", 0);
  makeTissue("B", 1);
  makeTissue("C", 2);
  makeTissue("D", 3);
  makeBone("E", 4);
  ASSERT_TRUE(mel("connectAttr qTissue_D.oChildTissue qTissue_B.iParentTissue"));
  log->clear();
  undoable("select -r A B E C; orvane -ast");
  EXPECT_TRUE(logged("skipping object |E|EShape due to an error"));
  EXPECT_EQ(sourceOf("qTissue_B.iParentTissue"), "qTissue_A.oChildTissue");
  EXPECT_EQ(sourceOf("qTissue_C.iParentTissue"), "qTissue_A.oChildTissue");
  EXPECT_EQ(get("listConnections -s 0 qTissue_D.oChildTissue"), "");

  refused("select -r A; orvane -ast", "Not enough objects selected. Expected a multiple tissues");
  refused("select -r E A; orvane -ast", "first object must be a tissue");
  // A tissue without a parent is left as it is.
  const std::string before = dump();
  ASSERT_TRUE(mel("select -r A; orvane -rst"));
  EXPECT_EQ(dump(), before);
  undoable("select -r B; orvane -rst");
  EXPECT_EQ(sourceOf("qTissue_B.iParentTissue"), "");
  EXPECT_EQ(sourceOf("qTissue_C.iParentTissue"), "qTissue_A.oChildTissue");
}

TEST_F(RigEditing, AnOpenCollisionMeshLocksTheCollisionVolumeUntilItIsRemoved) {
  ASSERT_TRUE(mel("polyCube -n T"));
  makeTissue("T", 0);
  makeGrid("G");
  undoable("select -r T G; orvane -tcm");
  EXPECT_EQ(get("getAttr qTissue_T.collisionVolume"), "0");
  EXPECT_EQ(get("getAttr -l qTissue_T.collisionVolume"), "1");
  EXPECT_EQ(sourceOf("qTissue_T.collisionShape"), "GShape.message");
  EXPECT_EQ(sourceOf("qTissue_T.collisionMesh"), "");
  EXPECT_TRUE(embedded("G"));
  // The collision mesh is not an embedded mesh of its own.
  refused("select -r G; orvane -re", "No embedded meshes selected");

  // Tissue and collision mesh both selected: the tissue is handled once.
  undoable("select -r T G; orvane -rcm");
  EXPECT_EQ(get("getAttr -l qTissue_T.collisionVolume"), "0");
  EXPECT_EQ(sourceOf("qTissue_T.collisionShape"), "");
  EXPECT_FALSE(embedded("G"));
  EXPECT_TRUE(embedded("T"));

  refused("select -r T; orvane -tcm", "Not enough objects selected. Expected a tissue and a mesh");
  refused("select -r G T; orvane -tcm", "First selected object must be a tissue");
}

TEST_F(RigEditing, TheTissueMeshBecomesACopyOfTheNewMesh) {
  ASSERT_TRUE(mel("polyCube -n T; polySphere -sx 6 -sy 4 -n N; setAttr N.translate 0 2 0; polyCube -n X"));
  makeTissue("T", 0);
  const std::string meshes = get("ls -type mesh");
  refused("select -r T N X; orvane -tm", "Too many objects selected. Expected a tissue and, optionally, a new mesh");
  refused("select -r N; orvane -tm", "First selected object must be a tissue, cloth or bone");

  const MDagPath origBefore = [&] {
    MFnGeometryFilter embedder(node("qEmbedder1"));
    MDagPath p;
    MDagPath::getAPathTo(embedder.inputShapeAtIndex(0), p);
    return p;
  }();
  undoable("select -r T N; orvane -tm");
  // The copy is gone; the undeformed shape and the neutral mesh hold N's
  // points in T's space.
  EXPECT_EQ(get("ls -type mesh"), meshes);
  EXPECT_EQ(sourceOf("qGeo_T.iNeutralMesh"), "");
  MPointArray orig, wanted;
  MFnMesh(origBefore).getPoints(orig, MSpace::kObject);
  MFnMesh(shapeOf("N")).getPoints(wanted, MSpace::kWorld);
  ASSERT_EQ(orig.length(), wanted.length());
  for (unsigned i = 0; i < orig.length(); ++i) EXPECT_LT(orig[i].distanceTo(wanted[i]), 1e-9) << i;

  // The tissue alone: the neutral mesh is reset from its own output; only
  // mesh data changes.
  undoable("select -r T; orvane -tm", false);
  EXPECT_EQ(sourceOf("qGeo_T.iNeutralMesh"), "");
}

TEST_F(RigEditing, ABoneTakesTheNewMeshLive) {
  ASSERT_TRUE(mel("polyCube -n B"));
  makeBone("B", 0);
  makeGrid("G");
  undoable("select -r B G; orvane -tm");
  EXPECT_EQ(sourceOf("BShape.inMesh"), "GShape.worldMesh[0]");
  EXPECT_EQ(get("getAttr qBone_B.collisionVolume"), "0");
  EXPECT_EQ(get("getAttr -l qBone_B.collisionVolume"), "1");
}

TEST_F(RigEditing, AUserTetMeshIsCopiedInOnceAndDetachedAgain) {
  ASSERT_TRUE(mel("polyCube -n T; polyCube -n B; polySphere -sx 6 -sy 4 -n M; polyCube -n M2"));
  makeTissue("T", 0);
  makeBone("B", 1);
  refused("select -r T; orvane -dut", "selected object has no user tet mesh");
  refused("select -r B M; orvane -cut", "first selected object must be a tissue");
  refused("select -r T; orvane -cut", "must select two objects: tissue and tet mesh");

  log->clear();
  undoable("select -r T M; orvane -cut");
  EXPECT_TRUE(logged("Tissue now uses the user tet mesh."));
  // The copy sits under a transform named after the tet mesh's own, selected.
  const std::string copy = sourceOf("qTet_T.iTet");
  const std::string copyShape = get("ls -sl");
  EXPECT_EQ(copy, copyShape + ".worldMesh[0]");
  EXPECT_EQ(get("listRelatives -p " + copyShape), "M1");

  // A second user tet mesh is refused before anything is copied.
  const std::string meshes = get("ls -type mesh");
  refused("select -r T M2; orvane -cut", "tissue already has a user tet mesh");
  EXPECT_EQ(get("ls -type mesh"), meshes);
  EXPECT_EQ(sourceOf("qTet_T.iTet"), copy);

  log->clear();
  undoable("select -r T; orvane -dut");
  EXPECT_TRUE(logged("User tet mesh disconnected from the tissue. The tissue now uses the automatic tet mesh."));
  EXPECT_EQ(sourceOf("qTet_T.iTet"), "");
  EXPECT_EQ(get("objExists " + copyShape), "1");
}

}  // namespace
}  // namespace solver_test
