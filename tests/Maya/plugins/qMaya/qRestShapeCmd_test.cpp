// The rest-shape command: the usage example's targets and indices, its
// refusals (each leaving the scene as it was), undo, and the corrective
// pulled back from a sculpt (a rigid pose is an exact oracle: the offsets
// come back rotated by the pose's rotation); the splice of a deformer car
// into a train that adds the node.
#include <sstream>
#include <string>
#include <vector>

#include <maya/MDGModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnMesh.h>
#include <maya/MObjectArray.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>

#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/qRestShape.h"
#include "Maya/plugins/qMaya/qRestShapeCmd.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

// Refusals and undo are checked by comparing the text of the whole scene before and after, while
// successful commands are checked plug by plug through sourceOf, indices and aliasOf. The
// comparison only works if the scene is evaluated first, so makeTissue ends with settle.
class RestShapeCmd : public SolverSession {
protected:
  /// Tissue (a cube) -> qGeo1 -> qTissue1 -> qTet1 -> qSolver1.iGeo[0], and
  /// the cubes TargetA (wider) and TargetB (taller) of the same topology.
  void makeTissue() {
    // This has to come first, since the MEL below connects to qSolverTransform1 and qSolver1 by
    // name.
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n Tissue; polyCube -n TargetA -w 2; polyCube -n TargetB -h 2;"
                    "createNode qGeo -n qGeo1; connectAttr TissueShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr Tissue.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                    "deformer -type qTet -n qTet1 Tissue; connectAttr qTissue1.oGeo qTet1.iGeo;"
                    "connectAttr qTet1.oGeo qSolver1.iGeo[0]; select -r"));
    settle();
  }
  /// Evaluates what the command reads, so that the scene dumps before and
  /// after a command differ only by what the command did.
  void settle() {
    pull<qGeoData>("qTet1.oGeo", kept);
    points("Tissue");
  }
  /// The scene as a file would hold it, without the shapes' object-group
  /// elements, which the stand-in's undo of a deformer binding leaves behind.
  static std::string dump() {
    std::string out, line;
    std::istringstream in(MayaStandin::graphDump());
    // An object-group line is dropped unless it starts with connectAttr, so a lost or leftover
    // connection to a group still shows up as a difference.
    while (std::getline(in, line))
      if (line.find(".iog[0].og[") == std::string::npos || line.find("connectAttr") == 0) out += line + "\n";
    return out;
  }
  /// The source of a plug, "" when none.
  static std::string sourceOf(const std::string& name) {
    // The flags ask for sources only. A plug has at most one incoming connection, so the array
    // holds either one entry or none.
    MPlugArray sources;
    plug(name).connectedTo(sources, true, false);
    return sources.length() == 1 ? sources[0].name().asChar() : "";
  }
  // Returns the logical indices of the elements that exist, in physical order. The array may be
  // sparse: once element 0 is removed from {0, 1}, the result is {1} although the only physical
  // index is 0.
  static std::vector<unsigned> indices(const std::string& array) {
    const MPlug p = plug(array);
    std::vector<unsigned> out;
    for (unsigned i = 0; i < p.numElements(); ++i) out.push_back(p.elementByPhysicalIndex(i).logicalIndex());
    return out;
  }
  // The node is fixed to qRestShape1, so this only serves elements of the first rest-shape node
  // created in a test.
  static std::string aliasOf(const std::string& element) {
    MFnDependencyNode fn(node("qRestShape1"));
    return fn.plugsAlias(plug(element)).asChar();
  }
  // The name may be that of a transform or of a shape, as extendToShape steps down from the first.
  // World space is the default, so a mesh's translation and rotation are part of the points
  // returned.
  static MPointArray points(const std::string& mesh, MSpace::Space space = MSpace::kWorld) {
    MSelectionList l;
    l.add(mesh.c_str());
    MDagPath path;
    l.getDagPath(0, path);
    path.extendToShape();
    MPointArray p;
    MFnMesh(path).getPoints(p, space);
    return p;
  }
};

TEST_F(RestShapeCmd, TheUsageExampleNumbersTargetsAfterTheLargestIndex) {
  makeTissue();
  // Taken after makeTissue has settled the scene, so the undo below can be held to an exact match.
  const std::string before = dump();
  ASSERT_TRUE(mel("qRestShape -addTargets Tissue TargetA TargetB"));
  EXPECT_EQ(MayaStandin::lastResult(), "qRestShape1");
  // Spliced in after the mesher, in front of the solver.
  EXPECT_EQ(sourceOf("qRestShape1.iGeo"), "qTet1.oGo");
  EXPECT_EQ(sourceOf("qSolver1.iGeo[0]"), "qRestShape1.oGo");
  EXPECT_EQ(indices("qRestShape1.target"), (std::vector<unsigned>{0, 1}));
  // The plug reports its short attribute name: w[0] is the worldMesh[0] output of the target's
  // shape.
  EXPECT_EQ(sourceOf("qRestShape1.target[0]"), "TargetAShape.w[0]");
  EXPECT_EQ(sourceOf("qRestShape1.target[1]"), "TargetBShape.w[0]");
  EXPECT_EQ(plug("qRestShape1.targetWeight[1]").asDouble(), 1.0);
  EXPECT_EQ(aliasOf("qRestShape1.targetWeight[0]"), "TargetA");
  EXPECT_EQ(aliasOf("qRestShape1.targetWeight[1]"), "TargetB");

  // A single undo has to take back the node, the splice, both targets and their aliases, since the
  // dump is compared as a whole.
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(dump(), before);
  ASSERT_TRUE(mel("redo"));
  EXPECT_EQ(sourceOf("qSolver1.iGeo[0]"), "qRestShape1.oGo");
  EXPECT_EQ(sourceOf("qRestShape1.target[1]"), "TargetBShape.w[0]");
  EXPECT_EQ(aliasOf("qRestShape1.targetWeight[1]"), "TargetB");

  // The weight element goes together with its target. TargetB keeps index 1 rather than moving
  // down to 0, so whatever refers to its weight stays valid.
  ASSERT_TRUE(mel("qRestShape -removeTargets Tissue TargetA"));
  EXPECT_EQ(indices("qRestShape1.target"), (std::vector<unsigned>{1}));
  EXPECT_EQ(indices("qRestShape1.targetWeight"), (std::vector<unsigned>{1}));
  // The new index is the largest one plus one, here 1 + 1 = 2. The gap at 0 is not filled again.
  ASSERT_TRUE(mel("qRestShape -addTargets Tissue TargetA"));
  EXPECT_EQ(MayaStandin::lastResult(), "");  // the node existed already
  EXPECT_EQ(indices("qRestShape1.target"), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(aliasOf("qRestShape1.targetWeight[2]"), "TargetA");

  // A disconnected target element stays in the array until it is removed, so the command has to
  // find element 2 by its missing source and delete it with its weight.
  ASSERT_TRUE(mel("disconnectAttr TargetAShape.worldMesh[0] qRestShape1.target[2];"
                  "qRestShape -removeDisconnected Tissue"));
  EXPECT_EQ(indices("qRestShape1.target"), (std::vector<unsigned>{1}));
  EXPECT_EQ(indices("qRestShape1.targetWeight"), (std::vector<unsigned>{1}));
  EXPECT_EQ(aliasOf("qRestShape1.targetWeight[1]"), "TargetB");
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());

  // The node stays in the train without targets.
  ASSERT_TRUE(mel("qRestShape -removeTargets Tissue TargetB"));
  EXPECT_TRUE(indices("qRestShape1.target").empty());
  EXPECT_EQ(sourceOf("qSolver1.iGeo[0]"), "qRestShape1.oGo");
}

TEST_F(RestShapeCmd, BadFlagCombinationsAndHelpAreNotUndoable) {
  makeTissue();
  const std::size_t queue = MayaStandin::undoQueueLength();
  // In order: no mode at all, two modes at once, smoothing combined with a mode that does not take
  // it, and smoothing without a mode.
  for (const char* flags : {"", "-addTargets -removeTargets", "-smoothing 2 -addTargets", "-s 2"}) {
    log->clear();
    EXPECT_FALSE(mel(std::string("qRestShape ") + flags + " Tissue TargetA")) << flags;
    EXPECT_EQ(logAt(corelog::Verbosity_ERROR), (std::vector<std::string>{"Bad combination of flags."})) << flags;
  }
  ASSERT_TRUE(mel("qRestShape -help Tissue"));
  EXPECT_EQ(MayaStandin::lastResult(), qRestShapeCmd::usage());
  // Neither the four refusals nor the help call may add an entry, or the user's next undo would
  // appear to do nothing.
  EXPECT_EQ(MayaStandin::undoQueueLength(), queue);
  const std::string usage = qRestShapeCmd::usage();
  // 33 is the length of the expected header, counting the newline at each end.
  EXPECT_EQ(usage.substr(0, 33), "\nqRestShape [flags] [Meshes ...]\n");
  EXPECT_NE(usage.find("\n  -rd -removeDisconnected Tissue  Removes all Targets with no input connections.\n"),
            std::string::npos);
  const std::string last = "\nqRestShape -removeDisconnected Tissue;\n";
  EXPECT_EQ(usage.substr(usage.size() - last.size()), last);
  int lines = 0;
  // The comparison yields 0 or 1, so the sum is the number of newlines.
  for (char c : usage) lines += c == '\n';
  EXPECT_EQ(lines, 47);  // the leading empty line and 46 more
}

TEST_F(RestShapeCmd, RefusedSelectionsLeaveTheSceneAsItWas) {
  makeTissue();
  // Other gets its own chain into iGeo[1] and so counts as a second simulated body, while Ball and
  // Line are the wrong topology and the wrong kind of object.
  ASSERT_TRUE(mel("polySphere -n Ball; curve -d 1 -p 0 0 0 -p 1 0 0 -n Line;"
                  "polyCube -n Other; createNode qGeo -n qGeo2; connectAttr Other.worldMatrix[0] qGeo2.iNeutralMatrix;"
                  "createNode qTissue -n qTissue2; connectAttr qGeo2.oGeo qTissue2.iGeo;"
                  "deformer -type qTet -n qTet2 Other; connectAttr qTissue2.oGeo qTet2.iGeo;"
                  "connectAttr qTet2.oGeo qSolver1.iGeo[1]"));
  // Messages quote full DAG paths even though the arguments are short names. The counts follow
  // from the default shapes: a cube has 6 quads, hence 12 triangles, and a 20 by 20 sphere has 20
  // * 19 + 2 = 382 vertices and 2 * 20 + 18 * 40 = 760 triangles.
  const struct {
    const char* args;
    std::string message;
  } cases[] = {
      {"-a Tissue Ball",
       "Mesh topology mismatch. |Tissue|TissueShape has 12 triangles and 8 vertices, but |Ball|BallShape has 760 "
       "triangles and 382 vertices."},
      {"-a Tissue TissueShape", "cannot use |Tissue|TissueShape as target because it is already a simulated Soft Body"},
      {"-a Tissue TargetA Other",
       "cannot use |Other|OtherShape as target because it is already a simulated Soft Body"},
      {"-a Tissue Line", "|Line|LineShape is not a mesh. Selection must be meshes, starting with a Tissue mesh."},
      {"-a Tissue qTissue1",
       "Could not get Dag path to qTissue1. Selection must be meshes, starting with a Tissue mesh."},
      {"-a TargetA TargetB", "|TargetA|TargetAShape must be a tissue, but has no qTet node"},
      {"-r Tissue TargetA",
       "No qRestShape node found for |Tissue|TissueShape - selection should start with a Tissue that has a "
       "qRestShape node"},
      {"-rd TargetA", "|TargetA|TargetAShape must be a tissue, but has no qTet node"},
  };
  for (const auto& c : cases) {
    // The dump is taken anew for each case, so a difference is reported against the command that
    // caused it.
    const std::string before = dump();
    log->clear();
    EXPECT_FALSE(mel(std::string("qRestShape ") + c.args)) << c.args;
    EXPECT_TRUE(logged(c.message)) << c.args;
    EXPECT_EQ(dump(), before) << c.args;
  }

  ASSERT_TRUE(mel("qRestShape -a Tissue TargetA"));
  const std::string before = dump();
  // TargetB comes first and is acceptable, so the refusal of TargetA arrives when part of the work
  // is already done and has to be rolled back.
  EXPECT_FALSE(mel("qRestShape -a Tissue TargetB TargetA"));
  EXPECT_TRUE(logged("|TargetA|TargetAShape is already a target shape of qRestShape1"));
  EXPECT_EQ(dump(), before);  // TargetB was connected and undone
}

TEST_F(RestShapeCmd, RemovingAMeshThatFeedsNoTargetOfThisNodeOnlyWarns) {
  makeTissue();
  // TargetB does feed a target, but one on a node outside this tissue's train. The command must
  // look at the node it feeds, not just at whether the mesh is connected.
  ASSERT_TRUE(mel("qRestShape -a Tissue TargetA; createNode qRestShape -n elsewhere;"
                  "connectAttr TargetBShape.worldMesh[0] elsewhere.target[3]"));
  log->clear();
  ASSERT_TRUE(mel("qRestShape -r Tissue TargetB"));
  // Comparing the whole list also proves that there was exactly one warning.
  EXPECT_EQ(logAt(corelog::Verbosity_WARNING),
            (std::vector<std::string>{"Skipping TargetBShape.w[0] because it has no connection to qRestShape1"}));
  EXPECT_EQ(sourceOf("elsewhere.target[3]"), "TargetBShape.w[0]");
  EXPECT_EQ(indices("qRestShape1.target"), (std::vector<unsigned>{0}));
}

TEST_F(RestShapeCmd, PullBackRefusesOtherCountsKindsAndTopologiesBeforeCreatingAnything) {
  // No solver or tissue is built, because the pull-back works on three plain meshes.
  ASSERT_TRUE(mel("polyCube -n Neutral; polyCube -n Simulated; polySphere -n Ball; curve -d 1 -p 0 0 0 -p 1 0 0 -n Line"));
  // The cases cover both the plural and the singular wording of the count, a sphere with 760
  // triangles against a cube's 12, and a curve in the first and in the middle position.
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"Neutral Simulated",
       "Expected 3 arguments, 'neutral_mesh, simulated_mesh, sculpted_mesh', but found 2 objects selected."},
      {"Neutral", "Expected 3 arguments, 'neutral_mesh, simulated_mesh, sculpted_mesh', but found 1 object selected."},
      {"Neutral Simulated Ball", "Input meshes do not have the same number of triangles"},
      {"Line Simulated Neutral", "Selected DAG object |Line|LineShape is not a mesh"},
      {"Neutral Line Simulated", "Selected DAG object |Line|LineShape is not a mesh"},
  };
  const std::string before = dump();
  for (const auto& c : cases) {
    log->clear();
    EXPECT_FALSE(mel(std::string("qRestShape -pullBackGeo ") + c.args)) << c.args;
    // The whole error list is compared, so a refusal must stop at its first problem and log
    // nothing further.
    EXPECT_EQ(logAt(corelog::Verbosity_ERROR), (std::vector<std::string>{c.message})) << c.args;
    EXPECT_EQ(dump(), before) << c.args;
  }
}

TEST_F(RestShapeCmd, PullBackRotatesTheSculptedOffsetsIntoTheNeutralPose) {
  // The neutral cube is the simulated one turned 90 degrees about z and moved:
  // every local map is that rotation, x -> y, y -> -x.
  ASSERT_TRUE(mel("polyCube -n Neutral; setAttr Neutral.rotateZ 90; setAttr Neutral.translate 5 1 0;"
                  "polyCube -n Simulated; setAttr Simulated.translate 0 0 2; polyCube -n Sculpt;"
                  "setAttr Sculpt.translate 0 0 2"));
  // These are world-space points, so the 90 degree turn and the move to (5, 1, 0) are already in
  // them, and the corrective is expected in that same placement.
  const MPointArray neutral = points("Neutral");
  // Simulated and Sculpt coincide here, so every offset is zero and the amount of smoothing must
  // make no difference, whether left at its default, set to 0 or set to 7.
  for (const char* smoothing : {"", " -smoothing 0", " -smoothing 7"}) {
    SCOPED_TRACE(smoothing);
    // Unsculpted: exactly the neutral shape.
    ASSERT_TRUE(mel(std::string("qRestShape -pullBackGeo") + smoothing + " Neutral Simulated Sculpt"));
    EXPECT_EQ(MayaStandin::lastResult(), "Sculpt_rest_shape_corrective");
    const MPointArray same = points("Sculpt_rest_shape_corrective");
    ASSERT_EQ(same.length(), neutral.length());
    // Equality is exact, without a tolerance: a zero offset must not bring in any rounding.
    for (unsigned v = 0; v < same.length(); ++v) EXPECT_EQ(same[v], neutral[v]) << v;
    // Undo removes the corrective mesh, so that the next pass can create it under the same name
    // again.
    ASSERT_TRUE(mel("undo"));
  }

  MSelectionList l;
  l.add("SculptShape");
  MDagPath sculpt;
  l.getDagPath(0, sculpt);
  MFnMesh fn(sculpt);
  MPoint p;
  fn.getPoint(3, p);
  // getPoint and setPoint work in object space by default. Sculpt is only translated, so the same
  // offset also holds in world space.
  ASSERT_TRUE(fn.setPoint(3, p + MVector(0, 0.3, 0.1)));
  ASSERT_TRUE(mel("qRestShape -pullBackGeo -smoothing 2 Neutral Simulated Sculpt"));
  const MPointArray corrected = points("Sculpt_rest_shape_corrective");
  ASSERT_EQ(corrected.length(), neutral.length());
  for (unsigned v = 0; v < corrected.length(); ++v) {
    // Turning by 90 degrees about z sends (x, y, z) to (-y, x, z), so the sculpted (0, 0.3, 0.1)
    // becomes (-0.3, 0, 0.1). The other vertices must stay put even with smoothing 2: since every
    // local map is the same rotation, smoothing has nothing to even out and must not spread the
    // offset to neighbours.
    const MVector expected = v == 3 ? MVector(-0.3, 0, 0.1) : MVector(0, 0, 0);
    EXPECT_LT((corrected[v] - neutral[v] - expected).length(), 1e-12) << v;
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

// The splice the command uses to add the rest-shape node to a train.
class InsertDeformer : public SolverSession {
protected:
  // The path is not extended to a shape here, so callers have to pass the name of the shape
  // itself, not that of its transform.
  static MFnDagNode shape(const char* name) {
    MSelectionList l;
    l.add(name);
    MDagPath path;
    l.getDagPath(0, path);
    return MFnDagNode(path);
  }
  static std::string sourceOf(const std::string& name) {
    MPlugArray sources;
    plug(name).connectedTo(sources, true, false);
    return sources.length() == 1 ? sources[0].name().asChar() : "";
  }
};

// Both cases run on one scene and build on each other, so their order matters: the second finds
// qRestShape1 already in front of the solver and creates qRestShape2.
TEST_F(InsertDeformer, ADeformerTailIsReorderedAndABodyTailIsNot) {
  makeSolver();
  ASSERT_TRUE(mel("polyCube -n box; createNode qGeo -n qGeo1; createNode qTissue -n qTissue1;"
                  "connectAttr qGeo1.oGeo qTissue1.iGeo; deformer -type qTet -n qTet1 box;"
                  "connectAttr qTissue1.oGeo qTet1.iGeo; connectAttr qTet1.oGeo qSolver1.iGeo[0]"));
  // qTet1 deforms the box, so the new node is bound to the shape and then put in order relative to
  // it. qTissue1 is no deformer and has no place in the shape's deformation order, so only the
  // binding is queued. The solver's source is qRestShape1 in both cases, because the second splice
  // happens further upstream.
  const struct {
    const char* tail;
    std::vector<std::string> mel;
    const char* solverSource;
  } cases[] = {
      {"qTet1",
       {"deformer -e -g |box|boxShape qRestShape1", "reorderDeformers qTet1 qRestShape1 |box|boxShape",
        "reorderDeformers qRestShape1 qTet1 |box|boxShape"},
       "qRestShape1.oGo"},
      {"qTissue1", {"deformer -e -g |box|boxShape qRestShape2"}, "qRestShape1.oGo"},
  };
  for (const auto& c : cases) {
    MDGModifier modifier;
    MObjectArray created;
    MStatus s;
    const MObject made = insertDeformerAfterTail(node(c.tail), shape("boxShape"), qRestShape::kTypeId, modifier,
                                                 created, &s);
    ASSERT_TRUE(s) << c.tail;
    ASSERT_EQ(created.length(), 1u);
    EXPECT_TRUE(created[0] == made);
    // The MEL is read while it is still waiting in the modifier. The connections can only be
    // checked after doIt has run.
    EXPECT_EQ(MayaStandin::queuedMel(modifier), c.mel) << c.tail;
    ASSERT_TRUE(modifier.doIt());
    const std::string name = MFnDependencyNode(made).name().asChar();
    // The new node takes its input from the tail, and whatever the tail fed before now reads from
    // the new node.
    EXPECT_EQ(sourceOf(name + ".iGeo"), std::string(c.tail) + ".oGo");
    EXPECT_EQ(sourceOf("qSolver1.iGeo[0]"), c.solverSource) << c.tail;
  }
  // The tissue's former destination, qTet1, now hangs off the second node.
  EXPECT_EQ(sourceOf("qTet1.iGeo"), "qRestShape2.oGo");

  // A fresh modifier and list are used, so nothing from the loop can hide what the refused call
  // leaves behind.
  MDGModifier modifier;
  MObjectArray created;
  MStatus s;
  // An empty MFnDagNode gives the deformer no shape to bind to. The call reports that through a
  // null object and the status, and adds nothing to the created list.
  EXPECT_TRUE(insertDeformerAfterTail(node("qTet1"), MFnDagNode(), qRestShape::kTypeId, modifier, created, &s).isNull());
  EXPECT_EQ(s, MStatus::kInvalidParameter);
  EXPECT_EQ(created.length(), 0u);
}

}  // namespace
}  // namespace solver_test
