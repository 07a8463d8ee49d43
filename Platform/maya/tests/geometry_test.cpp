// Geometry, components and selection, and deformers: mesh and curve data,
// closest points, selection strings, binding, chains, reordering and the
// default deformer evaluation.
#include <thread>

#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDataBlock.h>
#include <maya/MFloatPoint.h>
#include <maya/MFnGeometryFilter.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MIntArray.h>
#include <maya/MItGeometry.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPointArray.h>
#include <maya/MPxDeformerNode.h>

#include "MayaTest.h"
#include "fixtures/Random.h"

namespace {

using mayatest::SceneTest;

class Geometry : public SceneTest {
protected:
  // A unit quad and a triangle: 5 vertices, polygons (0 1 2 3) and (1 4 2).
  static MObject quadAndTriangle(const MObject& parent, MStatus* status) {
    MPointArray pts;
    for (const MPoint& p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(1, 1, 0), MPoint(0, 1, 0), MPoint(2, 0, 0)}) pts.append(p);
    MIntArray counts, connects;
    for (int c : {4, 3}) counts.append(c);
    for (int v : {0, 1, 2, 3, 1, 4, 2}) connects.append(v);
    MFnMesh fn;
    return fn.create(5, 2, pts, counts, connects, parent, status);
  }
  static std::vector<int> ints(const MIntArray& a) {
    std::vector<int> out;
    for (unsigned int i = 0; i < a.length(); ++i) out.push_back(a[i]);
    return out;
  }
  static std::vector<std::string> selectionStrings(const MSelectionList& l) {
    MStringArray s;
    l.getSelectionStrings(s);
    std::vector<std::string> out;
    for (unsigned int i = 0; i < s.length(); ++i) out.push_back(s[i].asChar());
    return out;
  }
};

TEST_F(Geometry, MeshCreationWithEachParentKind) {
  MStatus s;
  // Into a data object: the data object comes back.
  MFnMeshData data;
  MObject owner = data.create();
  MObject made = quadAndTriangle(owner, &s);
  ASSERT_TRUE(s);
  EXPECT_TRUE(made == owner);
  EXPECT_EQ(MFnMesh(owner).numVertices(), 5);
  // Without a parent: a new polySurface transform comes back.
  MObject top = quadAndTriangle(MObject(), &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(MFnDependencyNode(top).name(), "polySurface1");
  // Under a transform: the new shape.
  ASSERT_TRUE(mel("createNode transform -n holder"));
  MObject shape = quadAndTriangle(node("holder"), &s);
  ASSERT_TRUE(s);
  EXPECT_TRUE(shape.hasFn(MFn::kMesh));
  EXPECT_EQ(MFnDagNode(shape).fullPathName().asChar(), std::string("|holder|") + MFnDependencyNode(shape).name().asChar());
  // A copy under another transform keeps the geometry.
  MFnMesh copy;
  MObject copied = copy.copy(shape, node("holder"), &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(MFnMesh(copied).numPolygons(), 2);
  // Under a transform a modifier has yet to add: the shape joins and leaves with it.
  const std::string before = MayaStandin::graphDump();
  MDagModifier m;
  MObject pending = m.createNode("transform");
  MObject waiting = quadAndTriangle(pending, &s);
  ASSERT_TRUE(s);
  EXPECT_TRUE(node(MFnDependencyNode(waiting).name().asChar()).isNull());
  ASSERT_TRUE(m.doIt());
  EXPECT_EQ(MFnDagNode(waiting).fullPathName(), "|transform1|" + MFnDependencyNode(waiting).name());
  EXPECT_EQ(MFnMesh(waiting).numVertices(), 5);
  ASSERT_TRUE(m.undoIt());
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(m.doIt());
  EXPECT_FALSE(node(MFnDependencyNode(waiting).name().asChar()).isNull());
}

// Each fault is named, the counts before the sum and the sum before the
// vertex range, and nothing is made.
TEST_F(Geometry, BadMeshCountsCreateNothing) {
  const std::string before = MayaStandin::graphDump();
  struct Case {
    std::vector<int> counts, connects;
    std::string error;
  } cases[] = {
      {{3}, {0, 1, 7}, "A polygon connect is out of the vertex range"},
      {{3}, {0, -1, 2}, "A polygon connect is out of the vertex range"},
      {{3}, {0, 1, 2, 0}, "The polygon counts do not sum to the number of polygon connects"},
      {{3, 3}, {0, 1, 2, 0, 1, 9}, "A polygon connect is out of the vertex range"},
      {{3, 2}, {0, 1, 2, 0, 1}, "A polygon needs at least three vertices"},
      {{-4, 7}, {0, 1, 9}, "A polygon needs at least three vertices"},
      {{4}, {0, 1, 9}, "The polygon counts do not sum to the number of polygon connects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    MayaStandin::clearMessages();
    MIntArray counts(c.counts.data(), static_cast<unsigned>(c.counts.size()));
    MIntArray connects(c.connects.data(), static_cast<unsigned>(c.connects.size()));
    MFnMesh fn;
    MStatus s;
    EXPECT_TRUE(fn.create(3, static_cast<int>(c.counts.size()), MPointArray(3, MPoint()), counts, connects, MObject(), &s)
                    .isNull());
    EXPECT_EQ(s.statusCode(), MS::kInvalidParameter);
    EXPECT_EQ(errors(), std::vector<std::string>{"MFnMesh::create: " + c.error});
  }
  EXPECT_EQ(MayaStandin::graphDump(), before);
}

TEST_F(Geometry, PointsWithoutFacesMakeAMesh) {
  MFnMeshData data;
  MObject owner = data.create();
  MFnMesh fn;
  MStatus s;
  fn.create(3, 0, MPointArray(3, MPoint(1, 2, 3)), MIntArray(), MIntArray(), owner, &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(fn.numVertices(), 3);
  EXPECT_EQ(fn.numPolygons(), 0);
}

TEST_F(Geometry, FanTriangulationAndWorldPoints) {
  MFnMeshData data;
  MObject owner = data.create();
  MStatus s;
  quadAndTriangle(owner, &s);
  MIntArray counts, vertices;
  ASSERT_TRUE(MFnMesh(owner).getTriangles(counts, vertices));
  EXPECT_EQ(ints(counts), (std::vector<int>{2, 1}));
  EXPECT_EQ(ints(vertices), (std::vector<int>{0, 1, 2, 0, 2, 3, 1, 4, 2}));
  // kWorld on a data object with a carried matrix and on the shape's path agree.
  ASSERT_TRUE(mel("createNode transform -n t; setAttr t.translate 1 2 3; setAttr t.rotate 0 90 0"));
  MObject shape = quadAndTriangle(node("t"), &s);
  MPointArray onPath, onData, transformed;
  MDagPath path;
  MDagPath::getAPathTo(shape, path);
  ASSERT_TRUE(MFnMesh(path).getPoints(onPath, MSpace::kWorld));
  MObject world = plug(MFnDagNode(shape).partialPathName().asChar() + std::string(".worldMesh[0]")).asMObject();
  ASSERT_TRUE(MFnMesh(world).getPoints(onData, MSpace::kWorld));
  ASSERT_EQ(onPath.length(), 5u);
  for (unsigned int i = 0; i < onPath.length(); ++i) EXPECT_TRUE(onPath[i].isEquivalent(onData[i], 1e-12)) << i;
  EXPECT_TRUE(onPath[1].isEquivalent(MPoint(1, 2, 2), 1e-12));  // (1, 0, 0) turned about y, then moved
  // asMeshTransformed bakes the matrix in.
  MFnMeshData carried;
  MObject withMatrix = carried.create();
  quadAndTriangle(withMatrix, &s);
  MMatrix m;
  m[3][0] = 10;
  carried.setMatrix(m);
  EXPECT_EQ(MFnMeshData(withMatrix).matrix(), m);
}

TEST_F(Geometry, IntersectorAgreesWithBruteForceFromEightThreads) {
  ASSERT_TRUE(mel("polySphere -sx 12 -sy 8 -n ball; setAttr ball.translate 3 0 0; setAttr ball.scale 2 2 2"));
  MDagPath path;
  MSelectionList l;
  l.add("ballShape");
  l.getDagPath(0, path);
  MObject mesh = path.node();
  MMeshIntersector intersector;
  ASSERT_TRUE(intersector.create(mesh, path.inclusiveMatrix()));
  auto rng = Orvane::test::seededEngine(31);
  std::uniform_real_distribution<double> x01(-2, 8), yz(-4, 4);
  std::vector<MPoint> queries;
  for (int i = 0; i < 64; ++i) queries.emplace_back(x01(rng), yz(rng), yz(rng));
  // Oracle: the closest of every triangle's closest point, by sampling each triangle finely.
  MPointArray world;
  MFnMesh(path).getPoints(world, MSpace::kWorld);
  MIntArray counts, tris;
  MFnMesh(path).getTriangles(counts, tris);
  std::vector<double> best(queries.size(), 1e300);
  for (std::size_t q = 0; q < queries.size(); ++q)
    for (unsigned int t = 0; t < tris.length(); t += 3)
      for (int a = 0; a <= 40; ++a)
        for (int b = 0; a + b <= 40; ++b) {
          const double u = a / 40.0, v = b / 40.0;
          const MPoint p = world[tris[t]] + u * (world[tris[t + 1]] - world[tris[t]]) + v * (world[tris[t + 2]] - world[tris[t]]);
          best[q] = std::min(best[q], p.distanceTo(queries[q]));
        }
  std::vector<std::vector<MPoint>> answers(8, std::vector<MPoint>(queries.size()));
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      for (std::size_t q = 0; q < queries.size(); ++q) {
        MPoint p = queries[q];
        MPointOnMesh on;
        if (intersector.getClosestPoint(p, on)) answers[k][q] = MPoint(on.getPoint()) * path.inclusiveMatrix();
      }
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const double d = answers[0][q].distanceTo(queries[q]);
    EXPECT_LE(d, best[q] + 1e-6) << q;
    EXPECT_GE(d, best[q] - 0.15) << q;  // the oracle samples the triangles
    for (int k = 1; k < 8; ++k) EXPECT_EQ(answers[k][q], answers[0][q]);
  }
  // Beyond maxDistance (world space) the query fails.
  MPoint far(100, 0, 0);
  MPointOnMesh on;
  EXPECT_FALSE(intersector.getClosestPoint(far, on, 1.0));
}

TEST_F(Geometry, CurveLengthIsExactForDegreeOne) {
  ASSERT_TRUE(mel("curve -d 1 -p 0 0 0 -p 3 4 0 -p 3 4 12 -n line"));
  MFnNurbsCurve c(node("lineShape"));
  EXPECT_EQ(c.length(), 17.0);
  EXPECT_EQ(c.numCVs(), 3);
  EXPECT_EQ(c.numKnots(), 3);
  ASSERT_TRUE(mel("curve -d 3 -p 0 0 0 -p 1 0 0 -p 2 0 0 -p 3 0 0 -n straight"));
  EXPECT_NEAR(MFnNurbsCurve(node("straightShape")).length(), 3.0, 1e-9);
  EXPECT_FALSE(mel("curve -d 2 -p 0 0 0 -p 1 0 0 -p 2 0 0"));
}

TEST_F(Geometry, ComponentsAndSelectionStrings) {
  ASSERT_TRUE(mel("polyCube -n box; polyCube -n small"));
  MSelectionList l;
  ASSERT_TRUE(l.add("box.vtx[0:5]"));
  MDagPath path;
  MObject component;
  ASSERT_TRUE(l.getDagPath(0, path, component));
  EXPECT_EQ(path.partialPathName(), "boxShape");
  MIntArray elements;
  MFnSingleIndexedComponent(component).getElements(elements);
  EXPECT_EQ(ints(elements), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Items of one path merge sorted and unique; one string per index.
  MSelectionList merged;
  ASSERT_TRUE(merged.add("box.vtx[4]"));
  ASSERT_TRUE(merged.add("box.vtx[1:2]"));
  ASSERT_TRUE(merged.add("box.vtx[2]"));
  EXPECT_EQ(merged.length(), 1u);
  EXPECT_EQ(selectionStrings(merged), (std::vector<std::string>{"box.vtx[1]", "box.vtx[2]", "box.vtx[4]"}));
  // Out of range and backwards ranges are refused with a reason.
  MSelectionList bad;
  MStatus s = bad.add("box.vtx[8]");
  EXPECT_EQ(s.statusCode(), MS::kInvalidParameter);
  EXPECT_EQ(s.errorString(), "Component index 8 is out of range in 'vtx[8]': 'boxShape' has 8");
  EXPECT_FALSE(bad.add("box.vtx[5:2]"));
  EXPECT_EQ(bad.length(), 0u);
  // select takes components; -r alone clears.
  ASSERT_TRUE(mel("select -r box.vtx[0:1] small"));
  MSelectionList active;
  MGlobal::getActiveSelectionList(active);
  EXPECT_EQ(selectionStrings(active), (std::vector<std::string>{"box.vtx[0]", "box.vtx[1]", "small"}));
  ASSERT_TRUE(mel("select -r"));
  MGlobal::getActiveSelectionList(active);
  EXPECT_EQ(active.length(), 0u);
}

class Deformers : public SceneTest {};

TEST_F(Deformers, BindingSpellsOutOrigChainAndSet) {
  ASSERT_TRUE(mel("polyCube -n box"));
  const std::string before = MayaStandin::graphDump();
  ASSERT_TRUE(mel("deformer -type fixtureDeformer -n first box"));
  ASSERT_TRUE(mel("deformer -type fixtureDeformer -n second box"));
  const std::string dump = MayaStandin::graphDump();
  for (const char* line : {"createNode mesh -n \"boxShapeOrig\" -p \"|box\";", "setAttr \"boxShapeOrig.io\" true;",
                           "connectAttr \"boxShapeOrig.w[0]\" \"first.ip[0].ig\";",
                           "connectAttr \"first.og[0]\" \"second.ip[0].ig\";", "connectAttr \"second.og[0]\" \"boxShape.i\";",
                           "connectAttr \"first.msg\" \"firstSet.ub[0]\";",
                           "connectAttr \"boxShape.iog[0].og[0]\" \"firstSet.dsm[0]\";",
                           "connectAttr \"boxShape.iog[0].og[1]\" \"secondSet.dsm[0]\";"})
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  MFnGeometryFilter second(node("second"));
  EXPECT_EQ(MFnDependencyNode(second.inputShapeAtIndex(0)).name(), "boxShapeOrig");
  EXPECT_EQ(MFnGeometryFilter(node("first")).indexForOutputShape(node("boxShape")), 0u);
  EXPECT_EQ(MFnDependencyNode(second.deformerSet()).name(), "secondSet");
  // Deleting the first deformer splices the chain; undo restores the graph.
  ASSERT_TRUE(mel("delete first"));
  EXPECT_TRUE(plug("second.input[0].inputGeom").source() == plug("boxShapeOrig.worldMesh[0]"));
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(MayaStandin::graphDump(), dump);
  // Unbinding splices too and drops the deformer's element and membership.
  ASSERT_TRUE(mel("deformer -e -rm -g box second"));
  EXPECT_TRUE(plug("boxShape.inMesh").source() == plug("first.outputGeom[0]"));
  EXPECT_EQ(plug("second.input").numElements(), 0u);
  ASSERT_TRUE(mel("undo; undo; undo"));
  EXPECT_EQ(MayaStandin::graphDump(), before);
}

// An undone binding leaves its input element behind; the redo binds at the
// same index, so connections queued for that index still match.
TEST_F(Deformers, ARedoneBindingTakesItsFormerIndex) {
  ASSERT_TRUE(mel("polyCube -n box; polyCube -n other; deformer -type fixtureDeformer -n d box"));
  ASSERT_TRUE(mel("deformer -e -g other d"));
  const std::string dump = MayaStandin::graphDump();
  EXPECT_EQ(MFnGeometryFilter(node("d")).indexForOutputShape(node("otherShape")), 1u);
  ASSERT_TRUE(mel("undo; redo"));
  EXPECT_EQ(MFnGeometryFilter(node("d")).indexForOutputShape(node("otherShape")), 1u);
  EXPECT_EQ(MayaStandin::graphDump(), dump);
}

TEST_F(Deformers, ATransformNamesItsShapesAttributesInMel) {
  ASSERT_TRUE(mel("polyCube -n box; polyCube -n other; connectAttr -f box.outMesh other.inMesh"));
  EXPECT_TRUE(plug("otherShape.inMesh").source() == plug("boxShape.outMesh"));
  // The transform's own attributes come first.
  ASSERT_TRUE(mel("getAttr box.translateX"));
  MayaStandin::clearMessages();
  EXPECT_FALSE(mel("getAttr box.noSuchAttribute"));
}

TEST_F(Deformers, ReorderPairsPutTheNewDeformerAfterTheTail) {
  ASSERT_TRUE(mel("polyCube -n box; deformer -type fixtureDeformer -n tail box; deformer -type fixtureDeformer -n later box;"
                  "deformer -type fixtureDeformer -n added box"));
  // The pair of calls that inserts a new deformer right after a tail.
  ASSERT_TRUE(mel("reorderDeformers tail added |box|boxShape; reorderDeformers added tail |box|boxShape"));
  EXPECT_TRUE(plug("added.input[0].inputGeom").source() == plug("tail.outputGeom[0]"));
  EXPECT_TRUE(plug("later.input[0].inputGeom").source() == plug("added.outputGeom[0]"));
  EXPECT_TRUE(plug("boxShape.inMesh").source() == plug("later.outputGeom[0]"));
  // One call moves its second deformer just before its first: a late binding
  // ahead of an earlier one.
  ASSERT_TRUE(mel("deformer -type fixtureDeformer -n attach box; reorderDeformers tail attach |box|boxShape"));
  EXPECT_TRUE(plug("attach.input[0].inputGeom").source() == plug("boxShapeOrig.worldMesh[0]"));
  EXPECT_TRUE(plug("tail.input[0].inputGeom").source() == plug("attach.outputGeom[0]"));
  EXPECT_TRUE(plug("boxShape.inMesh").source() == plug("later.outputGeom[0]"));
  // A node outside the chain is an error record.
  ASSERT_TRUE(mel("polyCube -n other; deformer -type fixtureDeformer -n elsewhere other"));
  MayaStandin::clearMessages();
  EXPECT_FALSE(mel("reorderDeformers tail elsewhere box"));
  EXPECT_EQ(errors(), (std::vector<std::string>{"line 1: reorderDeformers: Both deformers must deform 'boxShape'"}));
}

TEST_F(Deformers, DefaultEvaluationRunsDeform) {
  ASSERT_TRUE(mel("polyCube -n box; deformer -type fixtureDeformer -n d box; setAttr d.envelope 0;"
                  "setAttr d.weightList[0].weights[1] 2"));
  fixtureLog();
  MPointArray points;
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(points));
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"deform 0"}));  // also at envelope 0
  EXPECT_EQ(points[0], MPoint(-0.5, -0.5, 0.5));                     // weightValue of a missing element is 1
  EXPECT_EQ(points[1], MPoint(1, -1, 1));                            // weight 2
  // nodeState 1 (has no effect) skips deform and passes the input on.
  ASSERT_TRUE(mel("setAttr d.nodeState 1"));
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(points));
  EXPECT_TRUE(fixtureLog().empty());
  EXPECT_EQ(points[1], MPoint(0.5, -0.5, 0.5));
  // A node that computes by calling the base compute still reaches deform.
  ASSERT_TRUE(mel("setAttr d.nodeState 0; setAttr d.callBase true"));
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(points));
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"compute calls the base", "deform 0"}));
}

TEST_F(Deformers, WeightsAreReadAgainAtEachEvaluation) {
  // One weight far beyond the cube's points: read on its own, nothing allocated for the gap.
  ASSERT_TRUE(mel("polyCube -n box; deformer -type fixtureDeformer -n d box; setAttr d.weightList[0].weights[1] 3"));
  MPlug far = MFnDependencyNode(node("d")).findPlug("weightList").elementByLogicalIndex(0).child(0);
  ASSERT_TRUE(far.elementByLogicalIndex(2000000000).setValue(5.0));
  MPointArray points;
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(points));
  EXPECT_EQ(points[1], MPoint(1.5, -1.5, 1.5));
  // A connected weight evaluates through its source, at every change.
  ASSERT_TRUE(mel("createNode transform -n w; setAttr w.tx 4; connectAttr w.tx d.weightList[0].weights[1]"));
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(points));
  EXPECT_EQ(points[1], MPoint(2, -2, 2));
  ASSERT_TRUE(mel("setAttr w.tx 0.5"));
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(points));
  EXPECT_EQ(points[1], MPoint(0.25, -0.25, 0.25));
  EXPECT_EQ(points[2], MPoint(-0.5, 0.5, 0.5));
  // Outside deform each weight is read from its plug.
  auto* d = dynamic_cast<MPxDeformerNode*>(MFnDependencyNode(node("d")).userNode());
  ASSERT_NE(d, nullptr);
  MDataBlock block = d->forceCache();
  EXPECT_EQ(d->weightValue(block, 0, 1), 0.5f);
  EXPECT_EQ(d->weightValue(block, 0, 7), 1.0f);
  EXPECT_EQ(d->weightValue(block, 0, 2000000000), 5.0f);
  EXPECT_EQ(d->weightValue(block, 3, 1), 1.0f);
}

TEST_F(Deformers, BadBindingsAreErrorRecords) {
  ASSERT_TRUE(mel("createNode transform -n empty; polyCube -n box; curve -d 1 -p 0 0 0 -p 1 0 0 -n line"));
  MayaStandin::clearMessages();
  EXPECT_FALSE(mel("deformer -type fixtureDeformer empty"));
  EXPECT_EQ(errors(), (std::vector<std::string>{"line 1: deformer: No deformable geometry below 'empty'"}));
  // A curve into a mesh input is refused, even forced.
  EXPECT_FALSE(mel("connectAttr -f lineShape.worldSpace[0] boxShape.inMesh"));
  EXPECT_EQ(plug("boxShape.inMesh").source().name(), "polyCube1.out");
}

}  // namespace
