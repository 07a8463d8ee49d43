// The DAG: names, paths, shapes below transforms, transform and world
// matrices, boxes, built-in node types and the DAG commands.
#include <cmath>
#include <map>
#include <sstream>

#include <maya/MBoundingBox.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnField.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MFnMatrixData.h>
#include <maya/MMatrix.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MVectorArray.h>

#include "MayaTest.h"

namespace {

using mayatest::SceneTest;

// Checks the DAG by running MEL text or API calls against a scene and comparing what comes back
// with values worked out by hand. The helpers here turn names, plugs and printed results into
// paths, matrices and numbers. The free functions below build the expected matrices from
// elementary rotations, scales and translations, so those expectations do not depend on the code
// under test. Undo is checked by comparing whole graph dumps taken before and after a step. Within
// a test the scene carries over from one command to the next, so the order of the scripts matters.
class Dag : public SceneTest {
protected:
  // A name that does not resolve to one DAG node records a non-fatal failure with that name, and
  // the caller goes on with a default path.
  static MDagPath path(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MDagPath p;
    EXPECT_TRUE(l.getDagPath(0, p)) << name;
    return p;
  }
  // Asking the plug for its data makes the graph evaluate, so a change made just before the call
  // shows in the matrix. Element 0 stands for the first instance.
  static MMatrix worldMatrix(const std::string& node) {
    MObject data = plug(node + ".worldMatrix[0]").asMObject();
    return MFnMatrixData(data).matrix();
  }
  // The numbers a script's result holds.
  static std::vector<double> numbers(const std::string& script) {
    // A failing script is reported together with the recorded errors, but parsing still runs on
    // whatever the result holds. Callers that index the vector therefore check its size first.
    EXPECT_TRUE(mel(script)) << script << ::testing::PrintToString(errors());
    std::istringstream in(result());
    std::vector<double> out;
    // Extraction stops at the first token that is not a number, so "1 0 0" gives three values and
    // an empty result gives an empty vector.
    for (double d; in >> d;) out.push_back(d);
    return out;
  }
  // Reads the values row by row: v[12], v[13] and v[14] land in row 3, the translation. With fewer
  // than 16 values the remaining cells keep those of the identity, which is what a new MMatrix
  // holds.
  static MMatrix matrixFrom(const std::vector<double>& v) {
    MMatrix m;
    for (std::size_t i = 0; i < 16 && i < v.size(); ++i) m[i / 4][i % 4] = v[i];
    return m;
  }
};

// Row-vector rotations, written out for the oracle.
MMatrix rx(double a) {
  // Points are rows multiplied from the left, so in a product such as A * B the factor A applies
  // first. With a = 90° the row (0, 1, 0) becomes (0, 0, 1): y turns to z.
  MMatrix m;
  m[1][1] = std::cos(a), m[1][2] = std::sin(a), m[2][1] = -std::sin(a), m[2][2] = std::cos(a);
  return m;
}
MMatrix ry(double a) {
  MMatrix m;
  // The signs are the other way round from rx and rz, because a positive turn about y carries z to
  // x: at 90° the row (0, 0, 1) becomes (1, 0, 0).
  m[0][0] = std::cos(a), m[0][2] = -std::sin(a), m[2][0] = std::sin(a), m[2][2] = std::cos(a);
  return m;
}
MMatrix rz(double a) {
  MMatrix m;
  m[0][0] = std::cos(a), m[0][1] = std::sin(a), m[1][0] = -std::sin(a), m[1][1] = std::cos(a);
  return m;
}
MMatrix scale(double x, double y, double z) {
  MMatrix m;
  m[0][0] = x, m[1][1] = y, m[2][2] = z;
  return m;
}
MMatrix translate(double x, double y, double z) {
  MMatrix m;
  // With row vectors the translation sits in the bottom row, not in the last column.
  m[3][0] = x, m[3][1] = y, m[3][2] = z;
  return m;
}
// Takes an angle in degrees and returns radians, the unit the rotation builders expect.
double degrees(double d) { return d * 3.14159265358979323846 / 180.0; }

TEST_F(Dag, GeneratedAndRequestedNames) {
  ASSERT_TRUE(mel("createNode transform -n arm; createNode transform -n arm"));
  // The result is that of the script's last command, so this is the second node's name. A taken
  // name without a number gets 1 appended; one that ends in a number, like qRivet1 below, has the
  // number counted up.
  EXPECT_EQ(result(), "arm1");
  ASSERT_TRUE(mel("createNode transform -n qRivet1; createNode transform -n qRivet1"));
  EXPECT_EQ(result(), "qRivet2");
  // A parentless shape gets a transform: transform1, or polySurface1 for a mesh.
  ASSERT_TRUE(mel("createNode locator"));
  EXPECT_EQ(result(), "locator1");
  EXPECT_EQ(path("locator1").fullPathName(), "|transform1|locator1");
  ASSERT_TRUE(mel("createNode mesh"));
  EXPECT_EQ(path(result()).fullPathName(), "|polySurface1|mesh1");
  // A transform and its former shape share a short name under different parents.
  ASSERT_TRUE(mel("polyCube -n box; rename boxShape box"));
  EXPECT_EQ(result(), "box");
  EXPECT_EQ(path("|box|box").fullPathName(), "|box|box");
  // The partial path is the shortest one that still names a single node. "box" alone matches two
  // nodes, so the shape needs its parent's name and the transform needs the leading bar.
  EXPECT_EQ(path("|box|box").partialPathName(), "box|box");
  EXPECT_EQ(path("|box").partialPathName(), "|box");
  EXPECT_FALSE(mel("select box"));  // two nodes answer to it
}

// Wildcards in names; many stars once took time exponential in their count.
TEST_F(Dag, WildcardNames) {
  ASSERT_TRUE(mel("createNode transform -n box; createNode transform -n ball; createNode transform -n bell"));
  // The status of add is ignored on purpose of the comparison: a pattern without a match leaves
  // the list empty, and the empty vector is what gets compared.
  const auto matches = [](const std::string& pattern) {
    MSelectionList l;
    l.add(pattern.c_str());
    MStringArray s;
    l.getSelectionStrings(s);
    std::vector<std::string> out;
    for (unsigned int i = 0; i < s.length(); ++i) out.push_back(s[i].asChar());
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(matches("b*x"), (Names{"box"}));
  // The question mark stands for exactly one character, so box, with three letters, cannot match.
  // The names come back in the order the nodes were created.
  EXPECT_EQ(matches("b?ll"), (Names{"ball", "bell"}));
  EXPECT_EQ(matches("b*l*"), (Names{"ball", "bell"}));
  EXPECT_EQ(matches("*ox**"), (Names{"box"}));
  // No name ends in n, so a matcher that backtracks would try every way of splitting a name among
  // the 37 stars before giving up.
  EXPECT_EQ(matches(std::string(37, '*') + "n"), (Names{}));
  // A run of stars means the same as one star, so this asks for at least one character and then a
  // final x. The length also tests a matcher that would recurse once per star.
  EXPECT_EQ(matches(std::string(2000, '*') + "?" + std::string(2000, '*') + "x"), (Names{"box"}));
}

TEST_F(Dag, ExtendToShape) {
  ASSERT_TRUE(mel("createNode transform -n empty; polyCube -n one; createNode transform -n two;"
                  "createNode mesh -p two; createNode mesh -p two"));
  MDagPath p = path("empty");
  EXPECT_FALSE(p.extendToShape());
  EXPECT_EQ(p.fullPathName(), "|empty");  // unchanged, no crash
  p = path("one");
  ASSERT_TRUE(p.extendToShape());
  EXPECT_EQ(p.fullPathName(), "|one|oneShape");
  // Two shapes below one transform leave no single answer, so the call fails here just as it does
  // with none.
  EXPECT_FALSE(path("two").extendToShape());
  // An intermediate shape (an orig shape) does not count.
  ASSERT_TRUE(mel("deformer -type fixtureDeformer one"));
  p = path("one");
  // The deformer has put an orig shape under the same transform. Counting it would make two shapes
  // and turn this into the failing case above.
  ASSERT_TRUE(p.extendToShape());
  EXPECT_EQ(p.partialPathName(), "oneShape");
}

TEST_F(Dag, TransformAndJointMatricesAgainstHandBuiltProducts) {
  ASSERT_TRUE(mel("createNode transform -n t; setAttr t.translate 1 2 3; setAttr t.rotate 10 20 30;"
                  "setAttr t.scale 2 3 4; setAttr t.rotateAxis 5 6 7"));
  // The factors apply from left to right: scale, rotateAxis, rotate, then translate. The pivots
  // are left at zero, so they add no factors. Swapping rotateAxis and rotate would give another
  // matrix, since both turn about several axes.
  const MMatrix expected = scale(2, 3, 4) * (rx(degrees(5)) * ry(degrees(6)) * rz(degrees(7))) *
                           (rx(degrees(10)) * ry(degrees(20)) * rz(degrees(30))) * translate(1, 2, 3);
  EXPECT_TRUE(worldMatrix("t").isEquivalent(expected, 1e-12));
  ASSERT_TRUE(mel("select -cl; joint -n j; setAttr j.translate 1 0 0; setAttr j.rotate 0 0 90; setAttr j.jointOrient 0 45 0"));
  // On a joint the orientation applies after rotate and before translate. The zero angles give
  // identity factors and are written out to show the full x, y, z order.
  const MMatrix joint = (rx(0) * ry(0) * rz(degrees(90))) * (rx(0) * ry(degrees(45)) * rz(0)) * translate(1, 0, 0);
  EXPECT_TRUE(worldMatrix("j").isEquivalent(joint, 1e-12));
  // worldMatrix[0] through three levels, following a change at the top.
  ASSERT_TRUE(mel("createNode transform -n a; createNode transform -n b -p a; createNode transform -n c -p b;"
                  "setAttr a.tx 1; setAttr b.ry 90; setAttr c.tz 2"));
  // The child's matrix comes first and the top parent's last. The origin of c goes to (0, 0, 2),
  // the turn of b takes it to (2, 0, 0), and a moves it to (3, 0, 0).
  EXPECT_TRUE(worldMatrix("c").isEquivalent(translate(0, 0, 2) * ry(degrees(90)) * translate(1, 0, 0), 1e-12));
  ASSERT_TRUE(mel("setAttr a.tx 5"));
  // Only the top transform changed, so the origin of c must now be at (7, 0, 0). A world matrix
  // cached at c without dirt passed down from a would still give 3.
  EXPECT_TRUE(worldMatrix("c").isEquivalent(translate(0, 0, 2) * ry(degrees(90)) * translate(5, 0, 0), 1e-12));
  // A tolerance of zero demands that the path and the plug give exactly the same numbers.
  EXPECT_TRUE(path("c").inclusiveMatrix().isEquivalent(worldMatrix("c"), 0));
  // The exclusive matrix leaves out the node's own transform, so for c it equals the world matrix
  // of its parent b.
  EXPECT_TRUE(path("c").exclusiveMatrix().isEquivalent(worldMatrix("b"), 0));
}

// Takes degrees and turns about x first, then y, then z, the rotation order used in these tests.
MMatrix rxyz(double x, double y, double z) { return rx(degrees(x)) * ry(degrees(y)) * rz(degrees(z)); }
// A matrix's rows scaled to unit length: its rotation when it has no shear.
MMatrix rotationPart(const MMatrix& m) {
  MMatrix r;
  for (int i = 0; i < 3; ++i) {
    // The length of a row is the scale along that axis, so a row (0, 2, 0) becomes (0, 1, 0). It
    // must not be zero, as the row is divided by it. Row 3 of the result stays that of the
    // identity, which drops the translation.
    const double n = std::sqrt(m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2]);
    for (int j = 0; j < 3; ++j) r[i][j] = m[i][j] / n;
  }
  return r;
}

// parent keeps a child's place in the world by default and with -a, its
// local transform with -r; to the world (-w) alike.
TEST_F(Dag, ParentKeepsTheWorldTransformUnlessRelative) {
  const char* setUp =
      "createNode transform -n g; setAttr g.translate 1 2 3; setAttr g.rotate 0 90 20; setAttr g.scale 2 2 2;"
      "createNode transform -n h; setAttr h.translate -3 0 1; setAttr h.rotate 15 0 0;"
      "createNode transform -n c; setAttr c.translate 4 0 0; setAttr c.rotate 10 -20 30; setAttr c.scale 1 2 3;"
      "setAttr c.rotateAxis 0 0 30; parent g h";
  // At the start c sits directly below the world, so this local matrix is also its world matrix.
  // The rotateAxis of 30 is its own factor before rotate.
  const MMatrix cLocal = scale(1, 2, 3) * rxyz(0, 0, 30) * rxyz(10, -20, 30) * translate(4, 0, 0);
  struct Case {
    const char* command;
    bool keepsWorld;
  } cases[] = {{"parent c g", true}, {"parent -a c g", true}, {"parent -absolute c g", true},
               {"parent -r c g", false}, {"parent -relative c g", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Each case starts from an empty scene; otherwise the names g, h and c would be taken and the
    // new nodes would be numbered.
    ASSERT_TRUE(mel("file -f -new"));
    ASSERT_TRUE(mel(setUp));
    const MMatrix before = worldMatrix("c");
    ASSERT_TRUE(before.isEquivalent(cLocal, 1e-12));
    // Taken just before the parent command, so one undo has to lead back to exactly this state.
    const std::string graph = MayaStandin::graphDump();
    ASSERT_TRUE(mel(c.command));
    EXPECT_EQ(path("c").fullPathName(), "|h|g|c");
    if (c.keepsWorld) {
      // Looser than the 1e-12 above because keeping the place means solving for new local values
      // against the parent's matrix, which adds rounding.
      EXPECT_TRUE(worldMatrix("c").isEquivalent(before, 1e-9));
      // The change of parent has to be absorbed by rotate. Folding the axis into rotate could give
      // the same world matrix and would pass the check above.
      EXPECT_EQ(numbers("getAttr c.rotateAxis"), (std::vector<double>{0, 0, 30}));  // the axis stays
    } else {
      EXPECT_EQ(get("c.translate"), "4 0 0");
      // With the local values untouched, the child now moves with its new parent: its world matrix
      // is the old local one times that of g.
      EXPECT_TRUE(worldMatrix("c").isEquivalent(cLocal * worldMatrix("g"), 1e-9));
    }
    ASSERT_TRUE(mel("undo"));
    EXPECT_EQ(MayaStandin::graphDump(), graph);
    // Puts c back under g, since the step to the world below needs a child that has a parent.
    ASSERT_TRUE(mel("redo"));
    // Back to the world.
    const MMatrix placed = worldMatrix("c");
    ASSERT_TRUE(mel(c.keepsWorld ? "parent -w c" : "parent -w -r c"));
    EXPECT_EQ(path("c").fullPathName(), "|c");
    // The absolute form keeps the place c had under g. The relative form drops the parents'
    // matrices and leaves the local matrix alone, which is cLocal again.
    EXPECT_TRUE(worldMatrix("c").isEquivalent(c.keepsWorld ? placed : cLocal, 1e-9));
  }
  // A mirrored parent: the child still keeps its place.
  ASSERT_TRUE(mel("file -f -new; createNode transform -n m; setAttr m.scale -1 1 1; setAttr m.ry 30;"
                  "createNode transform -n k; setAttr k.translate 1 2 3; setAttr k.rz 40; parent k m"));
  // The parent's negative scale gives it a negative determinant, so the local matrix of k needs
  // one too for the product to stay a plain rotation and translation.
  EXPECT_TRUE(worldMatrix("k").isEquivalent(rxyz(0, 0, 40) * translate(1, 2, 3), 1e-9));
  struct Refused {
    const char* command;
    const char* error;
  } refused[] = {
      {"parent -a -r k m", "line 1: parent: Give -absolute or -relative, not both"},
      {"parent -x k m", "line 1: Invalid flag '-x'"},
      {"parent k", "line 1: parent: Give the objects and then their new parent"},
      {"parent k nothing", "line 1: parent: No object matches name: nothing"},
      {"parent k time1", "line 1: parent: 'time1' is not a DAG node"},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(mel(r.command)) << r.command;
    // Compares the latest error alone, so messages from earlier rows do not disturb it. The text
    // must match exactly, including the line prefix.
    EXPECT_EQ(errors().back(), r.error) << r.command;
  }
}

// xform queries and sets translation, rotation and scale in object or world
// space, in UI units; pointPosition gives a vertex in world or object space.
TEST_F(Dag, XformAndPointPositionAgainstTheMatrices) {
  ASSERT_TRUE(mel("createNode transform -n g; setAttr g.translate 1 2 3; setAttr g.rotate 0 45 10; setAttr g.scale 2 2 2;"
                  "createNode transform -n c -p g; setAttr c.translate 1 0 0; setAttr c.rotate 30 0 0;"
                  "setAttr c.scale 1 2 3"));
  EXPECT_EQ(numbers("xform -q -t c"), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(numbers("xform -q -os -ro c"), (std::vector<double>{30, 0, 0}));
  EXPECT_EQ(numbers("xform -q -s c"), (std::vector<double>{1, 2, 3}));
  const MMatrix world = worldMatrix("c");
  const std::vector<double> wt = numbers("xform -q -ws -t c");
  ASSERT_EQ(wt.size(), 3u);
  // Wrapping the three values in matrices lets one tolerance cover them. It is wider than for the
  // sets further down because the values have been through printed text.
  EXPECT_TRUE(translate(wt[0], wt[1], wt[2]).isEquivalent(translate(world[3][0], world[3][1], world[3][2]), 1e-5));
  const std::vector<double> wr = numbers("xform -q -ws -ro c");
  ASSERT_EQ(wr.size(), 3u);
  // The rotations are compared as matrices, not as angles, since different angle triples can
  // describe the same rotation.
  EXPECT_TRUE(rxyz(wr[0], wr[1], wr[2]).isEquivalent(rotationPart(world), 1e-5));
  const std::vector<double> ws = numbers("xform -q -worldSpace -scale c");
  ASSERT_EQ(ws.size(), 3u);
  // The parent's uniform scale of 2 multiplies the child's 1, 2 and 3, giving 2, 4 and 6. Being
  // uniform, it adds no shear, so the row lengths are well defined as scales.
  EXPECT_NEAR(ws[0], 2, 1e-5);
  EXPECT_NEAR(ws[1], 4, 1e-5);
  EXPECT_NEAR(ws[2], 6, 1e-5);
  // The matrices, and getAttr of worldMatrix without an index reads element 0.
  EXPECT_TRUE(matrixFrom(numbers("xform -q -m c")).isEquivalent(matrixFrom(numbers("getAttr c.matrix")), 1e-5));
  EXPECT_TRUE(matrixFrom(numbers("xform -q -ws -m c")).isEquivalent(world, 1e-5));
  EXPECT_EQ(numbers("getAttr c.worldMatrix"), numbers("getAttr c.worldMatrix[0]"));
  EXPECT_EQ(numbers("getAttr g.parentMatrix"), numbers("getAttr g.parentMatrix[0]"));
  // Object-space sets write the attributes.
  ASSERT_TRUE(mel("xform -t 5 6 7 -ro 0 90 0 -s 1 1 2 c"));
  EXPECT_EQ(get("c.translate"), "5 6 7");
  EXPECT_EQ(get("c.rotate"), "0 90 0");
  EXPECT_EQ(get("c.scale"), "1 1 2");
  // World-space sets: the world part becomes what was given, the rest stays.
  ASSERT_TRUE(mel("xform -ws -t -4 0.5 9 c"));
  // Only the bottom row of the world matrix is compared here; the next check shows that the local
  // rotation was not touched.
  EXPECT_TRUE(translate(-4, 0.5, 9).isEquivalent(translate(worldMatrix("c")[3][0], worldMatrix("c")[3][1], worldMatrix("c")[3][2]), 1e-9));
  EXPECT_EQ(get("c.rotate"), "0 90 0");
  ASSERT_TRUE(mel("xform -ws -ro 10 20 30 c"));
  EXPECT_TRUE(rotationPart(worldMatrix("c")).isEquivalent(rxyz(10, 20, 30), 1e-9));
  // Setting the world rotation must leave the world position from the previous set in place.
  EXPECT_TRUE(translate(-4, 0.5, 9).isEquivalent(translate(worldMatrix("c")[3][0], worldMatrix("c")[3][1], worldMatrix("c")[3][2]), 1e-9));
  ASSERT_TRUE(mel("setAttr g.rotate 0 0 0; xform -ws -s 3 3 3 c"));
  // Rotation and translation are taken from the result itself, so what this pins down is the
  // scale: every row must have length 3. Under a parent scaled by 2 that means a local scale of
  // 1.5.
  EXPECT_TRUE(worldMatrix("c").isEquivalent(scale(3, 3, 3) * rotationPart(worldMatrix("c")) * translate(worldMatrix("c")[3][0], worldMatrix("c")[3][1], worldMatrix("c")[3][2]), 1e-9));
  // The active list stands in for the objects; undo restores the graph.
  const std::string before = MayaStandin::graphDump();
  ASSERT_TRUE(mel("select c; xform -ws -t 1 1 1"));
  EXPECT_TRUE(translate(1, 1, 1).isEquivalent(translate(worldMatrix("c")[3][0], worldMatrix("c")[3][1], worldMatrix("c")[3][2]), 1e-9));
  // Two undos are needed because select is a step of its own, before the xform.
  ASSERT_TRUE(mel("undo; undo"));
  EXPECT_EQ(MayaStandin::graphDump(), before);

  // pointPosition: world by default and with -w, object space with -l, in UI units.
  ASSERT_TRUE(mel("polyCube -n box; setAttr box.translate 10 0 0; setAttr box.scale 2 2 2;"
                  "curve -d 1 -p 0 0 0 -p 1 2 3 -n wire; setAttr wire.ty 5"));
  // The corner (0.5, -0.5, 0.5) is scaled by 2 to (1, -1, 1) and then moved by 10 along x.
  EXPECT_EQ(numbers("pointPosition box.vtx[1]"), (std::vector<double>{11, -1, 1}));
  EXPECT_EQ(numbers("pointPosition -w boxShape.vtx[1]"), (std::vector<double>{11, -1, 1}));
  EXPECT_EQ(numbers("pointPosition -l box.vtx[1]"), (std::vector<double>{0.5, -0.5, 0.5}));
  EXPECT_EQ(numbers("pointPosition -world wire.cv[1]"), (std::vector<double>{1, 7, 3}));
  ASSERT_TRUE(mel("currentUnit -l mm"));
  // The geometry has not changed; 0.5 cm is now reported as 5 mm.
  EXPECT_EQ(numbers("pointPosition -local box.vtx[1]"), (std::vector<double>{5, -5, 5}));
  EXPECT_EQ(numbers("xform -q -t box"), (std::vector<double>{100, 0, 0}));
  // The 20 is read in millimetres, the unit in force at that moment. Back in centimetres the
  // attribute reads 2.
  ASSERT_TRUE(mel("xform -t 20 0 0 box; currentUnit -l cm"));
  EXPECT_EQ(get("box.translate"), "2 0 0");

  struct Refused {
    const char* command;
    const char* error;
  } refused[] = {
      {"xform -q c", "line 1: xform: Query one of -translation, -rotation, -scale or -matrix"},
      {"xform -q -t -ro c", "line 1: xform: Query one of -translation, -rotation, -scale or -matrix"},
      {"xform -t 1 2 c", "line 1: Flag '-t' expects a number argument, not 'c'"},
      {"xform -ro 1 2", "line 1: Flag '-ro' needs an argument"},
      {"xform -ws -os -t 1 2 3 c", "line 1: xform: Give -worldSpace or -objectSpace, not both"},
      {"xform -m c", "line 1: xform: -matrix can only be queried here"},
      {"xform -k c", "line 1: Invalid flag '-k'"},
      {"xform -q -t nothing", "line 1: xform: No object matches name: nothing"},
      {"xform -q -t boxShape", "line 1: xform: 'boxShape' is not a transform"},
      {"select -cl; xform -q -t", "line 1: xform: Name a transform or select one"},
      {"pointPosition box.vtx[8]", "line 1: pointPosition: box.vtx[8] is past the last of 8 points"},
      {"pointPosition box.f[0]", "line 1: pointPosition: Name one vertex or control vertex, as in pCube1.vtx[0]: box.f[0]"},
      {"pointPosition \"box.vtx[-1]\"", "line 1: pointPosition: Name one vertex or control vertex, as in pCube1.vtx[0]: box.vtx[-1]"},
      {"pointPosition box", "line 1: pointPosition: Name one vertex or control vertex, as in pCube1.vtx[0]: box"},
      {"pointPosition wire.vtx[0]", "line 1: pointPosition: 'wire' has no mesh"},
      {"pointPosition -w -l box.vtx[0]", "line 1: pointPosition: Give -world or -local, not both"},
      {"pointPosition nothing.vtx[0]", "line 1: pointPosition: No object matches name: nothing"},
      {"pointPosition box.vtx[0] box.vtx[1]", "line 1: The command needs 1 to 1 objects; 2 given"},
      {"pointPosition -q box.vtx[0]", "line 1: Invalid flag '-q'"},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(mel(r.command)) << r.command;
    EXPECT_EQ(errors().back(), r.error) << r.command;
  }
}

// Every edge of a closed, consistently wound mesh is used once each way.
void expectClosedAndWound(const MObject& mesh, const std::string& shape) {
  MIntArray counts, connects;
  // A fatal assertion in a helper leaves the helper only, so the calling test still runs on after
  // a failure here.
  ASSERT_TRUE(MFnMesh(mesh).getVertices(counts, connects));
  std::map<std::pair<int, int>, int> uses;
  unsigned int at = 0;
  for (unsigned int f = 0; f < counts.length(); ++f) {
    // Counts directed edges, with the modulo closing the loop: a face 0 1 3 2 adds 0-1, 1-3, 3-2
    // and 2-0.
    for (int k = 0; k < counts[f]; ++k) ++uses[{connects[at + k], connects[at + (k + 1) % counts[f]]}];
    // The connects of all faces lie in one flat array, so the start moves on by this face's corner
    // count.
    at += counts[f];
  }
  for (const auto& [edge, n] : uses) {
    // A count of 2 means that two faces run along the edge in the same direction, so one of them
    // is wound the wrong way round.
    EXPECT_EQ(n, 1) << shape << " edge " << edge.first << "-" << edge.second;
    // A missing reverse edge means that no face lies on the other side, so the mesh has a hole
    // there.
    EXPECT_EQ(uses.count({edge.second, edge.first}), 1u) << shape << " edge " << edge.first << "-" << edge.second;
  }
}

// polyCube, polySphere and polyCylinder return the transform and the history
// node that makes the geometry, and select the new object.
TEST_F(Dag, PrimitivesComeWithHistoryAndAreSelected) {
  struct Case {
    const char* command;
    const char* result;
    const char* shape;
    // The counts are written as sums that show the layout. A sphere with 8 around and 6 high has 5
    // rings of 8 and 2 poles, 42 vertices, and 8 + 32 + 8 = 48 faces. The tube with 3 cap
    // divisions has 2 side rings of 5, and each cap adds 2 inner rings of 5 and a centre: 10 + 22
    // = 32 vertices.
    int vertices, faces;
  } cases[] = {
      {"polyCube -w 2 -h 4 -d 6 -n box", "box polyCube1", "boxShape", 8, 6},
      {"polySphere -r 2 -sx 8 -sy 6", "pSphere1 polySphere1", "pSphereShape1", 8 * 5 + 2, 8 + 8 * 4 + 8},
      {"polyCylinder -r 1 -h 2 -sx 6 -sy 2", "pCylinder1 polyCylinder1", "pCylinderShape1", 18, 14},
      {"polyCylinder -sx 5 -sz 3 -n tube", "tube polyCylinder2", "tubeShape", 10 + 2 * (2 * 5 + 1), 5 + 2 * (2 * 5 + 5)},
      {"polyCube -ch off -n plain", "plain", "plainShape", 8, 6},
      {"polySphere -ch 0 -sx 3 -sy 3", "pSphere2", "pSphereShape2", 3 * 2 + 2, 3 + 3 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(mel("select -cl; " + std::string(c.command)));
    EXPECT_EQ(result(), c.result);
    // The first word of the result is the transform. Without a history node there is no space,
    // find returns npos, and substr then takes the whole string.
    const std::string transform = std::string(c.result).substr(0, std::string(c.result).find(' '));
    ASSERT_TRUE(mel("ls -sl"));
    EXPECT_EQ(result(), transform);
    MFnMesh mesh(node(c.shape));
    EXPECT_EQ(mesh.numVertices(), c.vertices);
    EXPECT_EQ(mesh.numPolygons(), c.faces);
    expectClosedAndWound(node(c.shape), c.shape);
    const bool history = std::string(c.result).find(' ') != std::string::npos;
    ASSERT_TRUE(mel(std::string("listConnections -s true -d false ") + c.shape + ".inMesh"));
    // With history the shape's inMesh must be fed by the node named in the second word; without it
    // nothing may be connected, which gives an empty result.
    EXPECT_EQ(result(), history ? std::string(c.result).substr(transform.size() + 1) : std::string());
  }
  // The history node's inputs drive the shape; out-of-range counts are clamped.
  EXPECT_EQ(numbers("pointPosition -l box.vtx[7]"), (std::vector<double>{1, -2, -3}));
  ASSERT_TRUE(mel("setAttr polyCube1.width 8"));
  EXPECT_EQ(numbers("pointPosition -l box.vtx[7]"), (std::vector<double>{4, -2, -3}));
  EXPECT_EQ(get("polySphere1.subdivisionsAxis"), "8");
  ASSERT_TRUE(mel("setAttr polySphere1.subdivisionsAxis 2000000000; setAttr polySphere1.subdivisionsHeight -5"));
  // The axis count is held to 1000 and the height count raised to 3, which leaves 2 rings between
  // the poles: 2002 vertices. Attributes are clamped like this, while the same kind of value given
  // as a command flag is refused, as the table below shows.
  EXPECT_EQ(MFnMesh(node("pSphereShape1")).numVertices(), 1000 * 2 + 2);
  // The points of a sphere lie on it, a cylinder's within its radius and height.
  MPointArray points;
  ASSERT_TRUE(MFnMesh(node("pSphereShape1")).getPoints(points));
  for (unsigned int i = 0; i < points.length(); ++i) EXPECT_NEAR(MVector(points[i]).length(), 2.0, 1e-12);
  ASSERT_TRUE(MFnMesh(node("tubeShape")).getPoints(points));
  for (unsigned int i = 0; i < points.length(); ++i) {
    // The tube was made without radius and height flags, so its bounds of 1 come from the
    // defaults. Inner cap points lie nearer the axis, hence an upper bound and not an equality.
    EXPECT_LE(std::hypot(points[i].x, points[i].z), 1.0 + 1e-12);
    EXPECT_LE(std::abs(points[i].y), 1.0 + 1e-12);
  }
  // A deformer on a shape with history: an orig shape comes between them.
  ASSERT_TRUE(mel("deformer -type fixtureDeformer -n d box"));
  ASSERT_TRUE(mel("listConnections -s true -d false -p true boxShapeOrig.inMesh"));
  // The history must now feed the orig shape, so that later changes to the cube still pass through
  // the deformer to the visible shape.
  EXPECT_EQ(result(), "polyCube1.output");
  EXPECT_EQ(numbers("pointPosition -l box.vtx[7]"), (std::vector<double>{4, -2, -3}));

  struct Refused {
    const char* command;
    const char* error;
  } refused[] = {
      {"polyCylinder -sx 2", "line 1: polyCylinder: Subdivisions around the axis must lie in 3 … 1000"},
      {"polyCylinder -sy 0", "line 1: polyCylinder: Subdivisions along the height must lie in 1 … 1000"},
      {"polyCylinder -sz -1", "line 1: polyCylinder: Subdivisions of the caps must lie in 0 … 1000"},
      {"polyCylinder -sx 4.5", "line 1: Flag '-sx' expects a integer argument, not '4.5'"},
      {"polySphere -sy 1001", "line 1: polySphere: Subdivisions must lie in 3 … 1000"},
      {"polyCube -w abc", "line 1: Flag '-w' expects a number argument, not 'abc'"},
      {"polyCylinder -h", "line 1: Flag '-h' needs an argument"},
      {"polyCylinder -axis 0 1 0", "line 1: Invalid flag '-axis'"},
      {"polyCylinder stray", "line 1: The command needs 0 to 0 objects; 1 given"},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(mel(r.command)) << r.command;
    EXPECT_EQ(errors().back(), r.error) << r.command;
  }
}

TEST_F(Dag, Boxes) {
  ASSERT_TRUE(mel("polyCube -w 2 -h 4 -d 6 -n box; createNode transform -n group; parent box group; setAttr box.tx 10"));
  // The shape's box is in its own space, half the size to each side of the origin, and the
  // translation of 10 on its transform does not show in it.
  const MBoundingBox shape = MFnDagNode(node("boxShape")).boundingBox();
  EXPECT_EQ(shape.min(), MPoint(-1, -2, -3));
  EXPECT_EQ(shape.max(), MPoint(1, 2, 3));
  const MBoundingBox group = MFnDagNode(node("group")).boundingBox();  // the child moved by its matrix
  EXPECT_EQ(group.min(), MPoint(9, -2, -3));
  EXPECT_EQ(group.max(), MPoint(11, 2, 3));
}

TEST_F(Dag, ModifierCreatesAndReparentsWithUndo) {
  const std::string before = MayaStandin::graphDump();
  MDagModifier m;
  MObject top = m.createNode("mesh");
  MObject group = m.createNode("transform");
  ASSERT_TRUE(m.doIt());
  // For a shape without a parent, createNode hands back the new transform above it, which is why
  // this name is not that of the mesh.
  EXPECT_EQ(MFnDependencyNode(top).name(), "polySurface1");
  // Queued on the same modifier after its first doIt, so the modifier now holds the creations and
  // the move as one sequence.
  ASSERT_TRUE(m.reparentNode(top, group));
  ASSERT_TRUE(m.doIt());
  EXPECT_EQ(MFnDagNode(top).fullPathName(), "|transform1|polySurface1");
  const std::string after = MayaStandin::graphDump();
  ASSERT_TRUE(m.undoIt());
  // One undoIt has to take back both rounds, the move and then the creations, until nothing of
  // them is left in the graph.
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(m.doIt());
  EXPECT_EQ(MayaStandin::graphDump(), after);
}

TEST_F(Dag, DeleteTakesDescendantsAndUndoRestores) {
  ASSERT_TRUE(mel("polyCube -n box; createNode transform -n group; parent box group"));
  const std::string before = MayaStandin::graphDump();
  ASSERT_TRUE(mel("delete group"));
  EXPECT_FALSE(MayaStandin::executeMel("select boxShape"));
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(MayaStandin::graphDump(), before);
  EXPECT_EQ(path("boxShape").fullPathName(), "|group|box|boxShape");
}

TEST_F(Dag, BuiltInTypesAndCommands) {
  // time1 and initialShadingGroup come with every scene.
  EXPECT_FALSE(node("time1").isNull());
  EXPECT_FALSE(node("initialShadingGroup").isNull());
  ASSERT_TRUE(mel("polySphere -sx 8 -sy 6 -n ball; curve -d 1 -p 0 0 0 -p 1 0 0 -p 1 1 0; spaceLocator -p 1 2 3;"
                  "uniformField -m 2 -dx 0 -dy 0 -dz 1; gravityField; sets -e -forceElement initialShadingGroup ball"));
  EXPECT_EQ(get("locatorShape1.localPositionY"), "2");
  EXPECT_TRUE(node("curveShape1").hasFn(MFn::kNurbsCurve));
  EXPECT_TRUE(node("ballShape").hasFn(MFn::kMesh));
  MPlugArray members;
  // The flags ask for connections in which this plug is the destination, so the array receives the
  // source, the shape's instance plug.
  plug("initialShadingGroup.dagSetMembers").elementByLogicalIndex(0).connectedTo(members, true, false);
  ASSERT_EQ(members.length(), 1u);
  EXPECT_EQ(members[0].name(), "ballShape.iog[0]");
  // Fields: magnitude times direction per point, gravity also times mass.
  MPointArray at;
  at.append(MPoint(0, 0, 0));
  at.append(MPoint(5, 5, 5));
  MVectorArray velocity(2, MVector(0, 0, 0)), force;
  MDoubleArray mass;
  mass.append(1.0);
  mass.append(3.0);
  ASSERT_TRUE(MFnField(node("uniformField1")).getForceAtPoint(at, velocity, mass, force));
  // The magnitude 2 times the direction (0, 0, 1). The second point has mass 3, which must not
  // enter a uniform field's force.
  EXPECT_EQ(force[1], MVector(0, 0, 2));
  ASSERT_TRUE(MFnField(node("gravityField1")).getForceAtPoint(at, velocity, mass, force));
  EXPECT_EQ(force[0], MVector(0, -9.8, 0));
  // The same field gives three times the force at the second point, because its mass is 3 and the
  // first one's is 1.
  EXPECT_EQ(force[1], MVector(0, -9.8 * 3, 0));
  // Matrix nodes after loadPlugin matrixNodes.
  EXPECT_FALSE(mel("createNode multMatrix"));
  ASSERT_TRUE(mel("loadPlugin -qt matrixNodes; createNode transform -n m1; createNode transform -n m2;"
                  "setAttr m1.tx 1; setAttr m2.ty 2; createNode multMatrix -n mm; createNode decomposeMatrix -n dm;"
                  "connectAttr m1.worldMatrix[0] mm.matrixIn[0]; connectAttr m2.worldMatrix[0] mm.matrixIn[1];"
                  "connectAttr mm.matrixSum dm.inputMatrix"));
  // The matrices multiply in index order, and two pure translations simply add up: (1, 0, 0) and
  // (0, 2, 0) give (1, 2, 0).
  EXPECT_EQ(get("dm.outputTranslate"), "1 2 0");
  // referenceQuery answers 1 for nodes a hook marks.
  ASSERT_TRUE(mel("referenceQuery -isNodeReferenced ball"));
  EXPECT_EQ(result(), "0");
  ASSERT_TRUE(MayaStandin::markReferenced("ball"));
  ASSERT_TRUE(mel("referenceQuery -isNodeReferenced ball"));
  EXPECT_EQ(result(), "1");
}

TEST_F(Dag, CommandsUndoToTheSameGraph) {
  // The order of the table matters. The rename must come before the rows that use box, and the
  // relative parent row acts on a box that the row before it already put under locator1.
  const char* commands[] = {"polyCube", "polySphere -sx 4 -sy 4", "polyCylinder -sz 2", "polyCube -ch off", "curve -d 3 -p 0 0 0 -p 1 0 0 -p 2 1 0 -p 3 0 0",
                            "spaceLocator", "joint", "uniformField", "gravityField", "rename pCube1 box",
                            "parent box locator1", "parent -r box locator1", "parent -w box", "xform -ws -t 1 2 3 -ro 4 5 6 box",
                            "xform -s 1 2 3 box", "sets -n mySet box", "deformer -type fixtureDeformer box"};
  // Supplies pCube1 and locator1, which later rows name. The polyCube in the table therefore makes
  // a second cube.
  ASSERT_TRUE(mel("polyCube; spaceLocator"));
  for (const char* c : commands) {
    const std::string before = MayaStandin::graphDump();
    ASSERT_TRUE(mel(c)) << c;
    const std::string after = MayaStandin::graphDump();
    ASSERT_TRUE(mel("undo"));
    EXPECT_EQ(MayaStandin::graphDump(), before) << c;
    // Besides testing redo, this leaves the command applied, so the next row finds the nodes and
    // names it builds on.
    ASSERT_TRUE(mel("redo"));
    EXPECT_EQ(MayaStandin::graphDump(), after) << c;
  }
}

}  // namespace
