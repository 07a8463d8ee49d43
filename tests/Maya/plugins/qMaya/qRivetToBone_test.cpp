// The rivet deformer and its locator in a stand-in session: CVs bound to a
// cube follow it by the cube's own motion (blended by the envelope), the
// bind survives saving and reopening in both forms, stored blobs that do not
// hold together are refused without a partial bind, and the locator draws
// the anchor-to-CV lines where they are in world space.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MIntArray.h>
#include <maya/MFnIntArrayData.h>
#include <maya_standin/DrawLog.h>

#include "Maya/plugins/qMaya/qRivetToBone.h"
#include "Maya/plugins/qMaya/qRivetToBoneLocator.h"
#include "Maya/plugins/qMaya/qSerializedBinaryData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

using Points = std::vector<Eigen::Vector3d>;
using Lines = std::vector<std::string>;

// The cube built in makeRig() spans -0.5 to 0.5 on each axis, so all five points lie outside it.
// Tests name CVs by their index here, and the expected positions are these values plus the bone's
// move.
const Points kCVs = {{0, 1, 0}, {0.2, 0.9, 0.1}, {1.5, 0, 0}, {0, 0, -2}, {0.3, -1, 0.2}};

class RivetToBone : public SolverSession {
protected:
  /// A unit cube `bone`, a five-CV curve `crv` and the rivet `rv` on the
  /// curve reading the cube's world mesh.
  void makeRig() {
    std::string curve = "curve -d 1 -n crv";
    for (const Eigen::Vector3d& p : kCVs)
      curve += " -p " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " " + std::to_string(p.z());
    ASSERT_TRUE(mel("polyCube -n bone; " + curve));
    // Connecting the mesh does not bind anything: until bind() runs, the node has its inputs but
    // no riveter.
    ASSERT_TRUE(mel("deformer -type qRivetToBone -n rv crv; connectAttr boneShape.worldMesh[0] rv.rivetMesh"));
  }
  /// Binds the given CVs to the cube's world mesh, as the rivet command does.
  MStatus bind(const std::vector<int>& cvs) {
    Orvane::TriMeshData mesh;
    MObject data;
    EXPECT_TRUE(plug("boneShape.worldMesh[0]").getValue(data));
    EXPECT_TRUE(qMaya::extractTriMesh(MFnMesh(data), MSpace::kObject, mesh));
    Points points;
    // The points come from the rest table and not from the deformed curve, and points[i] belongs
    // to cvs[i]. Each index must lie in 0 to 4, as kCVs is read unchecked.
    for (int c : cvs) points.push_back(kCVs[static_cast<std::size_t>(c)]);
    return userNode<qRivetToBoneNode>("rv")->createBind(mesh.view(), points, cvs);
  }
  /// The curve's CVs after the deformer.
  static Points curvePoints() {
    // Reading the plug makes the graph evaluate, so tests also call this just to run the deformer
    // and drop the result.
    MObject data;
    EXPECT_TRUE(plug("crvShape.worldSpace[0]").getValue(data));
    MPointArray cvs;
    MFnNurbsCurve(data).getCVs(cvs, MSpace::kObject);
    return qMaya::toPositionVector(cvs);
  }
  // Gives an empty list when the plug cannot be computed or holds null data, so it can be called
  // on a node that is expected to fail.
  static Points segmentPoints(const std::string& name) {
    MObject data;
    if (!plug(name).getValue(data) || data.isNull()) return {};
    MPointArray points = MFnPointArrayData(data).array();
    return qMaya::toPositionVector(points);
  }
  // Dereferences the riveter, so the node must already hold a bind.
  static std::vector<char> storedBytes() {
    std::vector<char> out;
    qRivetToBone::saveBindData(*userNode<qRivetToBoneNode>("rv")->riveter(), out);
    return out;
  }
  static MObject blob(const std::vector<char>& bytes) {
    MFnPluginData fn;
    MObject data = fn.create(qSerializedBinaryData::kTypeId);
    static_cast<qSerializedBinaryData*>(fn.data())->bytes.assign(bytes.begin(), bytes.end());
    return data;
  }
  // The ASSERT leaves only this helper, not the calling test; it keeps the loop from indexing past
  // the shorter list.
  static void expectNear(const Points& a, const Points& b, double tolerance) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_LT((a[i] - b[i]).norm(), tolerance) << "point " << i;
  }
};

// One bind is taken through envelopes 1, 0.5 and 0, then replaced by another. CVs 0, 2 and 4 are
// outside the first bind and have to stay at rest throughout.
TEST_F(RivetToBone, BoundCVsFollowTheBoneBlendedByTheEnvelope) {
  makeRig();
  ASSERT_TRUE(bind({1, 3}));
  expectNear(curvePoints(), kCVs, 1e-6);
  ASSERT_TRUE(mel("setAttr bone.translate 1 2 3"));
  const Eigen::Vector3d move(1, 2, 3);
  Points expected = kCVs;
  expected[1] += move;
  expected[3] += move;
  expectNear(curvePoints(), expected, 1e-6);
  // Each bound CV gives two points, the anchor on the mesh and then the CV itself, so two CVs make
  // four.
  const Points segs = segmentPoints("rv.segments");
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_NEAR(segs[0].y(), 2.5, 1e-6);  // the top face under CV 1, moved up by 2
  EXPECT_LT((segs[1] - expected[1]).norm(), 1e-6);

  ASSERT_TRUE(mel("setAttr rv.envelope 0.5"));
  // Half of the move (1, 2, 3) is (0.5, 1, 1.5), which takes CV 1 from (0.2, 0.9, 0.1) to (0.7,
  // 1.9, 1.6).
  expected[1] = kCVs[1] + 0.5 * move;
  expected[3] = kCVs[3] + 0.5 * move;
  expectNear(curvePoints(), expected, 1e-6);
  ASSERT_TRUE(mel("setAttr rv.envelope 0"));
  expectNear(curvePoints(), kCVs, 1e-6);

  // The indices come out in the order they were bound, matching the order of the segment pairs.
  MObject data;
  ASSERT_TRUE(plug("rv.cvIndices").getValue(data));
  const MIntArray indices = MFnIntArrayData(data).array();
  ASSERT_EQ(indices.length(), 2u);
  EXPECT_EQ(indices[0], 1);
  EXPECT_EQ(indices[1], 3);

  // A second bind of more CVs replaces the first and its segments.
  ASSERT_TRUE(mel("setAttr rv.envelope 1; setAttr bone.translate 0 0 0"));
  // The value is dropped; the pull evaluates the first bind with the bone back at rest before the
  // second one takes over.
  curvePoints();
  ASSERT_TRUE(bind({0, 1, 2, 4}));
  ASSERT_TRUE(mel("setAttr bone.translate 0 0 1"));
  // CV 3 belonged only to the first bind, so its staying at rest here shows that nothing of that
  // bind is left.
  expected = kCVs;
  for (int c : {0, 1, 2, 4}) expected[static_cast<std::size_t>(c)] += Eigen::Vector3d(0, 0, 1);
  expectNear(curvePoints(), expected, 1e-6);
  EXPECT_EQ(segmentPoints("rv.segments").size(), 8u);
}

TEST_F(RivetToBone, OnlyTheFirstInputGeometryIsRiveted) {
  makeRig();
  ASSERT_TRUE(mel("curve -d 1 -n other -p 0 1 0 -p 1 1 1; deformer -e -g other rv"));
  ASSERT_TRUE(bind({1}));
  MObject data;
  plug("otherShape2.worldSpace[0]").getValue(data);
  plug("otherShape.worldSpace[0]").getValue(data);
  // The count is exact: two plugs are pulled, yet the complaint about input 1 may appear only
  // once.
  EXPECT_EQ(count("rv has input 1 connected, but only index 0 is allowed"), 1);
}

// Covers both ways a bind can stop fitting, too few curve vertices and a different mesh vertex
// count, and then that reconnecting the right mesh is enough to recover without a new bind.
TEST_F(RivetToBone, ABindThatNoLongerFitsItsInputsFailsEachEvaluationUntilTheyFitAgain) {
  makeRig();
  ASSERT_TRUE(bind({2, 4}));
  // A curve of two CVs fewer than bound; then a bone of another vertex count.
  ASSERT_TRUE(mel("curve -d 1 -n stub -p 0 0 0 -p 1 0 0 -p 2 0 0 -p 3 0 0; "
                  "connectAttr -f stubShape.worldSpace[0] rv.input[0].inputGeom"));
  // Only the evaluation matters here; it is what logs the error.
  segmentPoints("rv.segments");
  // Two CVs are bound, but the highest index is 4, so the curve needs five vertices. The stub
  // curve has four.
  EXPECT_TRUE(logged("rv input curve has 4 vertices, but the bind was constructed with at least 5"));

  // Starts over because the curve input now leads to the stub, and clears the log so that the
  // counts below begin at zero.
  MayaStandin::newScene();
  log->clear();
  makeRig();
  ASSERT_TRUE(bind({2, 4}));
  ASSERT_TRUE(mel("polySphere -n ball; connectAttr -f ballShape.worldMesh[0] rv.rivetMesh"));
  // Each envelope change, to 0.5 and then 0.75, makes the deformer evaluate again, so the error
  // must be logged once per pull, twice in all.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(mel("setAttr rv.envelope " + std::to_string(0.5 + 0.25 * i)));
    curvePoints();
  }
  // A default polySphere has 20 by 20 subdivisions: 19 rings of 20 vertices plus two poles make
  // 382. The cube has 8.
  const std::string wrongMesh = "rv input mesh has 382 vertices, but the bind was constructed with 8";
  EXPECT_EQ(count(wrongMesh), 2);
  ASSERT_TRUE(mel("connectAttr -f boneShape.worldMesh[0] rv.rivetMesh; setAttr bone.translate 0 1 0"));
  Points expected = kCVs;
  // The loop left the envelope at 0.75, so a bone move of 1 in y lifts the bound CVs by 0.75.
  expected[2] += Eigen::Vector3d(0, 0.75, 0);
  expected[4] += Eigen::Vector3d(0, 0.75, 0);
  expectNear(curvePoints(), expected, 1e-6);
  // Still two: the evaluation that fits again adds no error.
  EXPECT_EQ(count(wrongMesh), 2);
}

TEST_F(RivetToBone, TheBindSurvivesSavingAndReopeningInBothForms) {
  makeRig();
  ASSERT_TRUE(bind({0, 1, 3}));
  // The bone is moved after binding, so a reopened node that took the current pose as its rest
  // pose would give other points.
  ASSERT_TRUE(mel("setAttr bone.rotateZ 30; setAttr bone.translate 1 2 3"));
  const Points moved = curvePoints();
  const Points segments = segmentPoints("rv.segments");
  const std::vector<char> bytes = storedBytes();
  // Guards the reads of bytes 0 and 2 below.
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 127);
  EXPECT_EQ(bytes[2], 17);
  // The second round saves the scene that the first one reopened, so the bind passes through both
  // forms in turn.
  for (const char* suffix : {".oma", ".omb"}) {
    SCOPED_TRACE(suffix);
    const std::string path = ::testing::TempDir() + "rivet" + suffix;
    ASSERT_TRUE(MayaStandin::saveScene(path));
    ASSERT_TRUE(MayaStandin::openScene(path));
    // The node is looked up again because opening a scene replaces the old one. The check must
    // precede storedBytes(), which dereferences the riveter.
    ASSERT_NE(userNode<qRivetToBoneNode>("rv")->riveter(), nullptr);
    EXPECT_EQ(storedBytes(), bytes);
    // The tolerance is far tighter than the 1e-6 used elsewhere, since the same bind and the same
    // inputs should give the same numbers again.
    expectNear(segmentPoints("rv.segments"), segments, 1e-12);
    expectNear(curvePoints(), moved, 1e-12);
    std::remove(path.c_str());
  }
}

// Sets a well-formed blob of an empty riveter on a bound node: the set succeeds, the bind stays as
// it was and no error is logged.
TEST_F(RivetToBone, AStoredValueNeverReplacesABind) {
  makeRig();
  ASSERT_TRUE(bind({1}));
  const std::vector<char> before = storedBytes();
  std::vector<char> other;
  qRivetToBone::saveBindData(qRivetToBone::Riveter(), other);
  ASSERT_TRUE(plug("rv.storage").setValue(blob(other)));
  EXPECT_EQ(storedBytes(), before);
  EXPECT_TRUE(logAt(-3).empty());
}

// Without a bind (a node made by createNode, an empty value, or a refused
// blob) the node says so and binds nothing; every cut of a good blob is
// refused with a line naming the node.
TEST_F(RivetToBone, ANodeWithoutAGoodStoredBindBindsNothingAndSaysSo) {
  makeRig();
  ASSERT_TRUE(bind({1, 3}));
  // Taken before the scene is replaced; it serves as the valid blob that is cut, altered and
  // finally restored below.
  const std::vector<char> good = storedBytes();

  MayaStandin::newScene();
  makeRig();
  log->clear();
  // Two outputs, segments and cvIndices, are pulled, and each evaluation complains once, hence the
  // count of 2.
  segmentPoints("rv.segments");
  MObject data;
  plug("rv.cvIndices").getValue(data);
  EXPECT_EQ(count("rv has no stored bind data. This node can only be created by command."), 2);

  log->clear();
  // An empty blob has a message of its own and does not count as refused, so the cuts below start
  // at one byte.
  plug("rv.storage").setValue(blob({}));
  EXPECT_EQ(userNode<qRivetToBoneNode>("rv")->riveter(), nullptr);
  EXPECT_TRUE(logged("No bind data is present in rv"));

  // Runs through each proper prefix, up to one byte short of the whole. Every one must be refused,
  // because a bind once accepted would no longer be replaced by later values.
  for (std::size_t cut = 1; cut < good.size(); ++cut) {
    log->clear();
    plug("rv.storage").setValue(blob(std::vector<char>(good.begin(), good.begin() + cut)));
    ASSERT_EQ(userNode<qRivetToBoneNode>("rv")->riveter(), nullptr) << cut;
    const Lines errors = logAt(-3);
    ASSERT_EQ(errors.size(), 1u) << cut;
    EXPECT_EQ(errors[0].rfind("Bind data of rv refused - Stored bind data ", 0), 0u) << errors[0];
  }
  // A CV index of -1 in an otherwise good blob.
  qRivetToBone::Riveter negative;
  std::vector<char> bytes = good;
  // Loading, changing one index and saving again keeps the blob well formed, so only the index
  // value can cause the refusal. In the message, 0 is the position in the list and -1 the value
  // found there.
  qRivetToBone::loadBindData(good, negative);
  negative.cvIndices[0] = -1;
  qRivetToBone::saveBindData(negative, bytes);
  log->clear();
  plug("rv.storage").setValue(blob(bytes));
  EXPECT_EQ(userNode<qRivetToBoneNode>("rv")->riveter(), nullptr);
  EXPECT_TRUE(logged("Bind data of rv refused - Stored bind data is invalid: CV index 0 is -1"));
  // The earlier refusals leave the node unbound but usable: a good blob is still accepted and is
  // stored byte for byte.
  EXPECT_TRUE(plug("rv.storage").setValue(blob(good)));
  EXPECT_EQ(storedBytes(), good);
}

TEST_F(RivetToBone, ABindNeedsTrianglesAndPoints) {
  makeRig();
  const Orvane::TriMeshData empty;
  // First a point without triangles, then a mesh without points; neither may leave a riveter
  // behind.
  EXPECT_FALSE(userNode<qRivetToBoneNode>("rv")->createBind(empty.view(), {{0, 0, 0}}, {0}));
  EXPECT_FALSE(bind({}));
  EXPECT_EQ(userNode<qRivetToBoneNode>("rv")->riveter(), nullptr);
}

// Builds on the rivet fixture for its rig and bind(). The two helpers split one draw log: drawn()
// drops the bounds lines and bounds() returns the first of them, or an empty string.
class RivetLocator : public RivetToBone {
protected:
  static Lines drawn() {
    MayaStandin::refresh();
    Lines out;
    for (const std::string& line : MayaStandin::drawLog("loc"))
      if (line.rfind("bounds", 0) != 0) out.push_back(line);
    return out;
  }
  static std::string bounds() {
    MayaStandin::refresh();
    for (const std::string& line : MayaStandin::drawLog("loc"))
      if (line.rfind("bounds", 0) == 0) return line;
    return "";
  }
};

TEST_F(RivetLocator, DrawsTheSegmentsInWorldPlaceRedOrActive) {
  makeRig();
  ASSERT_TRUE(bind({0}));
  // The selection is cleared because a newly created node is left selected and would be drawn in
  // the active colour.
  ASSERT_TRUE(mel("createNode transform -n locT; createNode qRivetToBoneLocator -n loc -p locT;"
                  "connectAttr rv.segments loc.segments; select -cl"));
  const Lines dormant = drawn();
  ASSERT_EQ(dormant.size(), 6u);
  EXPECT_EQ(dormant[0], "beginDrawable");
  EXPECT_EQ(dormant[1], "setColor 1 0 0 1");
  EXPECT_EQ(dormant[3], "setLineStyle 3");
  // CV 0 at (0, 1, 0) is anchored straight below it on the cube's top face, at y 0.5.
  EXPECT_EQ(dormant[4], "mesh lines positions[2]: 0 0.5 0, 0 1 0 normals none colors none indices none texcoords none");
  EXPECT_EQ(bounds(), "bounds (0 0.5 0) (0 1 0)");

  ASSERT_TRUE(mel("setAttr locT.translate 1 0 2; select -r locT"));
  const Lines active = drawn();
  ASSERT_EQ(active.size(), 6u);
  EXPECT_EQ(active[1], "setColor 0.0588235 1 0.388235 1");
  EXPECT_NE(active[2], dormant[2]);
  // The points are in the locator's own space: moving locT by (1, 0, 2) subtracts that from each,
  // so (0, 0.5, 0) becomes (-1, 0.5, -2) and the line stays where it was in the world.
  EXPECT_EQ(active[4], "mesh lines positions[2]: -1 0.5 -2, -1 1 -2 normals none colors none indices none texcoords none");
  EXPECT_EQ(bounds(), "bounds (-1 0.5 -2) (-1 1 -2)");
  // The node's own box has to agree with the bounds reported for drawing.
  const MBoundingBox box = userNode<qRivetToBoneLocator>("loc")->boundingBox();
  EXPECT_EQ(box.min(), MPoint(-1, 0.5, -2));
  EXPECT_EQ(box.max(), MPoint(-1, 1, -2));

  MayaStandin::setLegacyDraw(true);
  const Lines legacy = drawn();
  // Switched back before any check, so later tests do not inherit the legacy mode. The locator is
  // still selected, hence no red line colour below.
  MayaStandin::setLegacyDraw(false);
  const auto has = [&](const std::string& line) { return std::count(legacy.begin(), legacy.end(), line); };
  EXPECT_EQ(has("glBegin GL_LINES"), 1);
  EXPECT_EQ(has("glColor4fv 1 0 0 1"), 0);
}

TEST_F(RivetLocator, AnUnconnectedLocatorDrawsNoLinesAndHasAnEmptyBox) {
  ASSERT_TRUE(mel("createNode transform -n locT; createNode qRivetToBoneLocator -n loc -p locT"));
  const Lines lines = drawn();
  // After "mesh lines ", which is 11 characters long, a mesh line must show an empty position
  // list; other lines must not contain one at all.
  for (const std::string& line : lines) EXPECT_EQ(line.find("positions[0]"), line.rfind("mesh", 0) == 0 ? 11u : std::string::npos) << line;
  EXPECT_TRUE(userNode<qRivetToBoneLocator>("loc")->boundingBox().width() == 0);
  EXPECT_TRUE(logAt(-3).empty());
}

}  // namespace
}  // namespace solver_test
