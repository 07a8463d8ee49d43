// The main command's fibre, line-of-action, material and field flags on
// hand-wired bodies: where the new deformers go in the train, their weights
// and end points, the solver elements they feed, the curves a line of action
// reads, the one adaptor per field, and the refusals.
#include <algorithm>
#include <string>
#include <vector>

#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include "RigEdits.h"

namespace solver_test {
namespace {

class Fibers : public RigEditSession {
protected:
  /// A mesh of two separate spindles along x, 6 vertices each: the tips
  /// (vertices 0, 1 and 6, 7) and a ring of four between them. Its
  /// transform is `name`, its shape name + "Shape".
  void twoSpindles(const std::string& name) {
    MPointArray points;
    MIntArray counts, connects;
    for (int shell = 0; shell < 2; ++shell) {
      const double y = 3.0 * shell;
      const int o = 6 * shell;
      for (const MPoint& p : {MPoint(-2, y, 0), MPoint(2, y, 0), MPoint(0, y + 0.5, 0), MPoint(0, y, 0.5),
                              MPoint(0, y - 0.5, 0), MPoint(0, y, -0.5)})
        points.append(p);
      for (int k = 0; k < 4; ++k) {
        const int a = o + 2 + k, b = o + 2 + (k + 1) % 4;
        for (int c : {o + 0, b, a, o + 1, a, b}) connects.append(c);
        counts.append(3);
        counts.append(3);
      }
    }
    MFnMesh fn;
    MStatus s;
    const MObject transform = fn.create(12, 16, points, counts, connects, MObject::kNullObj, &s);
    ASSERT_TRUE(s);
    const std::string made = MFnDependencyNode(transform).name().asChar();
    ASSERT_TRUE(mel("string $s[] = `listRelatives -s " + made + "`; rename $s[0] " + name + "Shape; rename " + made +
                    " " + name));
  }
  std::vector<double> endPoints(const std::string& fiber) {
    MObject data;
    EXPECT_TRUE(plug(fiber + ".endPoints").getValue(data));
    MFnDoubleArrayData fn(data);
    const MDoubleArray values = fn.array();
    return std::vector<double>(&values[0], &values[0] + values.length());
  }
  /// Keyable or in the channel box.
  bool shown(const std::string& name) { return plug(name).isKeyable() || plug(name).isChannelBox(); }
};

// A fresh tissue's first fibre goes behind its material, a second one right
// behind the first; each takes the next iMuscle element. The default end
// points are 0.5 but 0 and 1 at the two tips of each spindle.
TEST_F(Fibers, FibresFollowEachOtherAndMarkEachShellsTips) {
  twoSpindles("M");
  tissue("M");
  EXPECT_EQ(undoable("select -r M; orvane -fiber"), "qFiber1");
  EXPECT_EQ(sources("qFiber1.iGeo"), "qMaterialM.oGeo");
  EXPECT_EQ(sources("qSolver1Shape.iGeo[0]"), "qFiber1.oGeo");
  EXPECT_EQ(sources("qSolver1Shape.iMuscle[0]"), "qFiber1.oMuscle");
  EXPECT_EQ(weights("qFiber1", 0), std::vector<double>(12, 1.0));
  const std::vector<double> ends = endPoints("qFiber1");
  ASSERT_EQ(ends.size(), 12u);
  for (int shell = 0; shell < 2; ++shell) {
    const double a = ends[6 * shell], b = ends[6 * shell + 1];
    EXPECT_EQ(std::min(a, b), 0.0) << shell;
    EXPECT_EQ(std::max(a, b), 1.0) << shell;
    for (int v = 2; v < 6; ++v) EXPECT_EQ(ends[6 * shell + v], 0.5) << shell << " " << v;
  }

  EXPECT_EQ(undoable("select -r M.vtx[0:1]; orvane -f"), "qFiber2");
  EXPECT_EQ(sources("qFiber2.iGeo"), "qFiber1.oGeo");
  EXPECT_EQ(sources("qSolver1Shape.iGeo[0]"), "qFiber2.oGeo");
  EXPECT_EQ(sources("qSolver1Shape.iMuscle[1]"), "qFiber2.oMuscle");
  std::vector<double> painted(12, 0.0);
  painted[0] = painted[1] = 1.0;
  EXPECT_EQ(weights("qFiber2", 0), painted);
}

TEST_F(Fibers, FibresOfSeveralTissuesTakeConsecutiveMuscleElements) {
  ASSERT_TRUE(mel("polyCube -n A; polyCube -n B; polySphere -n cl -sx 4 -sy 3; polyCube -n P; polyCube -n D;"
                  "select -cl"));
  tissue("A");
  tissue("B");
  cloth("cl");
  bone("D");
  ASSERT_TRUE(mel("createNode testBody -n other; connectAttr other.oMuscle qSolver1Shape.iMuscle[0];"
                  "connectAttr other.oMuscle qSolver1Shape.iMuscle[2]"));
  EXPECT_EQ(undoable("select -r A cl B; orvane -f"), "qFiber1 qFiber2");
  EXPECT_EQ(sources("qSolver1Shape.iMuscle[3]"), "qFiber1.oMuscle");
  EXPECT_EQ(sources("qSolver1Shape.iMuscle[4]"), "qFiber2.oMuscle");
  EXPECT_EQ(sources("qFiber2.iGeo"), "qMaterialB.oGeo");
  EXPECT_TRUE(logged("shape (|cl|clShape) is not a tissue - skipping this mesh"));

  const std::string before = dump();
  refused("select -r cl; orvane -f", "shape (|cl|clShape) is not a tissue - skipping this mesh");
  refused("select -r D; orvane -f", "shape (|D|DShape) is not a tissue - skipping this mesh");
  refused("select -r P; orvane -f", "shape (|P|PShape) is not a tissue or cloth - skipping this mesh");
  EXPECT_EQ(dump(), before);
}

// A line of action reads the curves in selection order and drives the one
// fibre named by its tissue or by the node itself; a new one replaces the
// fibre's former line of action.
TEST_F(Fibers, ALineOfActionDrivesTheOneFibreFromTheCurves) {
  ASSERT_TRUE(mel("polyCube -n A; polyCube -n T; polyCube -n B; polyCube -n P; spaceLocator -n loc;"
                  "curve -d 1 -n ca -p 0 0 0 -p 1 0 0; curve -d 1 -n cb -p 0 1 0 -p 1 1 0; select -cl"));
  tissue("A");
  tissue("T");
  bone("B");
  ASSERT_TRUE(mel("select -r A; orvane -f"));
  EXPECT_EQ(undoable("select -r A cb ca; orvane -lineOfAction"), "qLineOfAction1");
  EXPECT_EQ(sources("qLineOfAction1.curves[0]"), "cbShape.worldSpace[0]");
  EXPECT_EQ(sources("qLineOfAction1.curves[1]"), "caShape.worldSpace[0]");
  EXPECT_EQ(sources("qFiber1.iLineOfActionData"), "qLineOfAction1.oLineOfActionData");
  EXPECT_EQ(undoable("select -r qFiber1 ca; orvane -loa"), "qLineOfAction2");
  EXPECT_EQ(sources("qFiber1.iLineOfActionData"), "qLineOfAction2.oLineOfActionData");

  const std::string before = dump();
  const struct {
    const char* select;
    const char* message;
  } cases[] = {
      {"A qFiber1 ca", "Found more than one qFiber specified node."},
      {"A", "No curves specified."},
      {"ca", "No tissue object or qFiber node specified."},
      {"B ca", "Specified mesh |B|BShape is not a tissue object."},
      {"P ca", "Specified mesh |P|PShape is not a tissue object."},
      {"T ca", "Specified mesh |T|TShape has no qFiber nodes on it"},
      {"loc ca", "Unexpected object selected: |loc|locShape"},
      {"qFiber1 qTetA ca", "Too many (2) DG nodes specified. Only 1 qFiber node may be given."},
  };
  for (const auto& c : cases) {
    refused(std::string("select -r ") + c.select + "; orvane -loa", c.message);
    EXPECT_EQ(dump(), before) << c.select;
  }
  ASSERT_TRUE(mel("select -r A; orvane -f"));
  refused("select -r A ca; orvane -loa", "Specified mesh |A|AShape has more than one qFiber node on it");
}

// A material goes behind the tissue's or cloth's last material, painted on
// the selected vertices, and shows only the attributes of its kind of body.
TEST_F(Fibers, MaterialsGoBehindTheLastMaterial) {
  ASSERT_TRUE(mel("polyCube -n A; polySphere -n K -sx 4 -sy 3; polyCube -n B; select -cl"));
  tissue("A");
  cloth("K");
  bone("B");
  ASSERT_TRUE(mel("select -r A; orvane -f"));
  EXPECT_EQ(undoable("select -r A.vtx[2:3]; orvane -material"), "qMaterial1");
  EXPECT_EQ(sources("qMaterial1.iGeo"), "qMaterialA.oGeo");
  EXPECT_EQ(sources("qFiber1.iGeo"), "qMaterial1.oGeo");
  EXPECT_EQ(weights("qMaterial1", 0), std::vector<double>({0, 0, 1, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(shown("qMaterial1.youngsModulus"));
  EXPECT_FALSE(shown("qMaterial1.tensileStiffness"));

  EXPECT_EQ(undoable("select -r K; orvane -m"), "qMaterial2");
  EXPECT_EQ(sources("qMaterial2.iGeo"), "qMaterialK.oGeo");
  EXPECT_EQ(sources("qSolver1Shape.iGeo[1]"), "qMaterial2.oGeo");
  EXPECT_TRUE(weights("qMaterial2", 0).empty());  // the deformer's defaults
  EXPECT_FALSE(shown("qMaterial2.youngsModulus"));
  EXPECT_TRUE(shown("qMaterial2.tensileStiffness"));

  const std::string before = dump();
  refused("select -r B; orvane -m", "shape (|B|BShape) is not a tissue or cloth - skipping this mesh");
  EXPECT_EQ(dump(), before);
}

// One adaptor per field feeds every selected tissue and cloth once; a bone
// is passed over; running it again adds nothing.
TEST_F(Fibers, FieldsReachTheBodiesThroughOneAdaptorEach) {
  ASSERT_TRUE(mel("polyCube -n A; polySphere -n K -sx 4 -sy 3; polyCube -n B; uniformField -n wind;"
                  "gravityField -n pull; select -cl"));
  tissue("A");
  cloth("K");
  bone("B");
  refused("select -r A; orvane -cf", "No Field node selected");
  EXPECT_EQ(undoable("select -r wind A B K; orvane -connectField"), "");
  EXPECT_TRUE(logged("No Tissue or Cloth node found for selected mesh: BShape"));
  EXPECT_EQ(result("ls -type qFieldAdaptor"), "qFieldAdaptor1");
  EXPECT_EQ(sources("qFieldAdaptor1.field"), "wind.message");
  EXPECT_EQ(sources("qTissueA.fields"), "qFieldAdaptor1.outField");
  EXPECT_EQ(sources("qClothK.fields"), "qFieldAdaptor1.outField");

  const std::string before = dump();
  log->clear();
  ASSERT_TRUE(mel("select -r wind A K; orvane -cf"));
  EXPECT_EQ(count("A selected field is already connected to a selected mesh via a qFieldAdaptor"), 2);
  EXPECT_EQ(dump(), before);

  // A second field gets its own adaptor beside the first.
  EXPECT_EQ(undoable("select -r pull wind A; orvane -cf"), "");
  EXPECT_EQ(result("ls -type qFieldAdaptor"), "qFieldAdaptor1 qFieldAdaptor2");
  EXPECT_EQ(sources("qFieldAdaptor2.field"), "pull.message");
  EXPECT_EQ(sources("qTissueA.fields"), "qFieldAdaptor1.outField qFieldAdaptor2.outField");
}

}  // namespace
}  // namespace solver_test
