// The DAG: names, paths, shapes below transforms, transform and world
// matrices, boxes, built-in node types and the DAG commands.
#include <cmath>

#include <maya/MBoundingBox.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnField.h>
#include <maya/MFnMatrixData.h>
#include <maya/MMatrix.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MVectorArray.h>

#include "MayaTest.h"

namespace {

using mayatest::SceneTest;

class Dag : public SceneTest {
protected:
  static MDagPath path(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MDagPath p;
    EXPECT_TRUE(l.getDagPath(0, p)) << name;
    return p;
  }
  static MMatrix worldMatrix(const std::string& node) {
    MObject data = plug(node + ".worldMatrix[0]").asMObject();
    return MFnMatrixData(data).matrix();
  }
};

// Row-vector rotations, written out for the oracle.
MMatrix rx(double a) {
  MMatrix m;
  m[1][1] = std::cos(a), m[1][2] = std::sin(a), m[2][1] = -std::sin(a), m[2][2] = std::cos(a);
  return m;
}
MMatrix ry(double a) {
  MMatrix m;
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
  m[3][0] = x, m[3][1] = y, m[3][2] = z;
  return m;
}
double degrees(double d) { return d * 3.14159265358979323846 / 180.0; }

TEST_F(Dag, GeneratedAndRequestedNames) {
  ASSERT_TRUE(mel("createNode transform -n arm; createNode transform -n arm"));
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
  EXPECT_EQ(path("|box|box").partialPathName(), "box|box");
  EXPECT_EQ(path("|box").partialPathName(), "|box");
  EXPECT_FALSE(mel("select box"));  // two nodes answer to it
}

// Wildcards in names; many stars once took time exponential in their count.
TEST_F(Dag, WildcardNames) {
  ASSERT_TRUE(mel("createNode transform -n box; createNode transform -n ball; createNode transform -n bell"));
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
  EXPECT_EQ(matches("b?ll"), (Names{"ball", "bell"}));
  EXPECT_EQ(matches("b*l*"), (Names{"ball", "bell"}));
  EXPECT_EQ(matches("*ox**"), (Names{"box"}));
  EXPECT_EQ(matches(std::string(37, '*') + "n"), (Names{}));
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
  EXPECT_FALSE(path("two").extendToShape());
  // An intermediate shape (an orig shape) does not count.
  ASSERT_TRUE(mel("deformer -type fixtureDeformer one"));
  p = path("one");
  ASSERT_TRUE(p.extendToShape());
  EXPECT_EQ(p.partialPathName(), "oneShape");
}

TEST_F(Dag, TransformAndJointMatricesAgainstHandBuiltProducts) {
  ASSERT_TRUE(mel("createNode transform -n t; setAttr t.translate 1 2 3; setAttr t.rotate 10 20 30;"
                  "setAttr t.scale 2 3 4; setAttr t.rotateAxis 5 6 7"));
  const MMatrix expected = scale(2, 3, 4) * (rx(degrees(5)) * ry(degrees(6)) * rz(degrees(7))) *
                           (rx(degrees(10)) * ry(degrees(20)) * rz(degrees(30))) * translate(1, 2, 3);
  EXPECT_TRUE(worldMatrix("t").isEquivalent(expected, 1e-12));
  ASSERT_TRUE(mel("select -cl; joint -n j; setAttr j.translate 1 0 0; setAttr j.rotate 0 0 90; setAttr j.jointOrient 0 45 0"));
  const MMatrix joint = (rx(0) * ry(0) * rz(degrees(90))) * (rx(0) * ry(degrees(45)) * rz(0)) * translate(1, 0, 0);
  EXPECT_TRUE(worldMatrix("j").isEquivalent(joint, 1e-12));
  // worldMatrix[0] through three levels, following a change at the top.
  ASSERT_TRUE(mel("createNode transform -n a; createNode transform -n b -p a; createNode transform -n c -p b;"
                  "setAttr a.tx 1; setAttr b.ry 90; setAttr c.tz 2"));
  EXPECT_TRUE(worldMatrix("c").isEquivalent(translate(0, 0, 2) * ry(degrees(90)) * translate(1, 0, 0), 1e-12));
  ASSERT_TRUE(mel("setAttr a.tx 5"));
  EXPECT_TRUE(worldMatrix("c").isEquivalent(translate(0, 0, 2) * ry(degrees(90)) * translate(5, 0, 0), 1e-12));
  EXPECT_TRUE(path("c").inclusiveMatrix().isEquivalent(worldMatrix("c"), 0));
  EXPECT_TRUE(path("c").exclusiveMatrix().isEquivalent(worldMatrix("b"), 0));
}

TEST_F(Dag, Boxes) {
  ASSERT_TRUE(mel("polyCube -w 2 -h 4 -d 6 -n box; createNode transform -n group; parent box group; setAttr box.tx 10"));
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
  EXPECT_EQ(MFnDependencyNode(top).name(), "polySurface1");
  ASSERT_TRUE(m.reparentNode(top, group));
  ASSERT_TRUE(m.doIt());
  EXPECT_EQ(MFnDagNode(top).fullPathName(), "|transform1|polySurface1");
  const std::string after = MayaStandin::graphDump();
  ASSERT_TRUE(m.undoIt());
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
  EXPECT_EQ(force[1], MVector(0, 0, 2));
  ASSERT_TRUE(MFnField(node("gravityField1")).getForceAtPoint(at, velocity, mass, force));
  EXPECT_EQ(force[0], MVector(0, -9.8, 0));
  EXPECT_EQ(force[1], MVector(0, -9.8 * 3, 0));
  // Matrix nodes after loadPlugin matrixNodes.
  EXPECT_FALSE(mel("createNode multMatrix"));
  ASSERT_TRUE(mel("loadPlugin -qt matrixNodes; createNode transform -n m1; createNode transform -n m2;"
                  "setAttr m1.tx 1; setAttr m2.ty 2; createNode multMatrix -n mm; createNode decomposeMatrix -n dm;"
                  "connectAttr m1.worldMatrix[0] mm.matrixIn[0]; connectAttr m2.worldMatrix[0] mm.matrixIn[1];"
                  "connectAttr mm.matrixSum dm.inputMatrix"));
  EXPECT_EQ(get("dm.outputTranslate"), "1 2 0");
  // referenceQuery answers 1 for nodes a hook marks.
  ASSERT_TRUE(mel("referenceQuery -isNodeReferenced ball"));
  EXPECT_EQ(result(), "0");
  ASSERT_TRUE(MayaStandin::markReferenced("ball"));
  ASSERT_TRUE(mel("referenceQuery -isNodeReferenced ball"));
  EXPECT_EQ(result(), "1");
}

TEST_F(Dag, CommandsUndoToTheSameGraph) {
  const char* commands[] = {"polyCube", "polySphere -sx 4 -sy 4", "curve -d 3 -p 0 0 0 -p 1 0 0 -p 2 1 0 -p 3 0 0",
                            "spaceLocator", "joint", "uniformField", "gravityField", "rename pCube1 box",
                            "parent box locator1", "sets -n mySet box", "deformer -type fixtureDeformer box"};
  ASSERT_TRUE(mel("polyCube; spaceLocator"));
  for (const char* c : commands) {
    const std::string before = MayaStandin::graphDump();
    ASSERT_TRUE(mel(c)) << c;
    const std::string after = MayaStandin::graphDump();
    ASSERT_TRUE(mel("undo"));
    EXPECT_EQ(MayaStandin::graphDump(), before) << c;
    ASSERT_TRUE(mel("redo"));
    EXPECT_EQ(MayaStandin::graphDump(), after) << c;
  }
}

}  // namespace
