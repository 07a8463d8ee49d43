// Oracles: an affine target cage is reproduced exactly by the warp's affine
// fit, so every tet vertex lands on A x + b and every transform mode has a
// closed form from the polar decomposition of A; an identical cage is the
// identity; the sub-mesh averages are checked against sums taken by hand.
#include "Tulvard/HarmonicWarper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "Halden/bestFitTransform.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::HarmonicInterpolationOptions;
using Orvane::HarmonicWarper;
using Orvane::LaplaceMethod;
using Orvane::Span;
using Orvane::TetSubMesh;
using Orvane::WarpTransformMode;
using Orvane::test::TriMesh;
using Points = std::vector<Eigen::Vector3d>;
using Mode = Orvane::HarmonicInterpolation::ConstraintMode;

// Three tests loop over this list: identical cage, zero weight and degenerate tet. A new mode has
// to be added here to be covered by them, and separately to the table of expected bases in the
// polar decomposition test.
constexpr WarpTransformMode kModes[] = {WarpTransformMode::Linear, WarpTransformMode::RotationAndScale,
                                        WarpTransformMode::Rotation, WarpTransformMode::UniformScale,
                                        WarpTransformMode::TranslationOnly};

/// What the warp nodes pass: the biharmonic energy held to the cage by a penalty.
HarmonicInterpolationOptions nodeOptions(double compliance = 1e-3) {
  HarmonicInterpolationOptions options;
  options.laplaceMethod = LaplaceMethod::Biharmonic;
  options.constraintMode = Mode::SurfacePenalty;
  // A smaller compliance holds the cage closer to its target. The non-affine test passes 1e-1,
  // 1e-3 and 1e-5 through this parameter and expects the error to fall each time.
  options.compliance = compliance;
  options.useDirectSolver = 0;
  return options;
}

/// The cube cage [-1, 1]^3 and its red-green tet mesh.
struct CubeScene {
  TriMesh cage = Orvane::test::boxMesh(Eigen::Vector3d::Constant(-1), Eigen::Vector3d::Constant(1));
  // The initialiser reads the cage, so the cage must stay declared above this member. The result
  // can be null when meshing fails, which is why the first test asserts on it before using it.
  std::shared_ptr<TetMesh> tets = Orvane::makeRedGreenTetMesh(cage.view(), 0.5, 0.0, 0.0);

  // Keeps the vertex order of the cage, so target vertex i belongs to cage vertex i. The warp
  // pairs the two lists by index and takes the triangles from the source cage alone.
  Points mapped(const Eigen::Matrix3d& A, const Eigen::Vector3d& b) const {
    Points out;
    for (const Eigen::Vector3d& p : cage.positions) out.push_back(A * p + b);
    return out;
  }
  // Gives each caller its own warper, while the tet mesh behind the shared pointer is the same for
  // all of them. Rest positions read from the scene are therefore valid for comparing with any
  // warper made here.
  HarmonicWarper warper(const Points& target, HarmonicInterpolationOptions options = nodeOptions()) const {
    HarmonicWarper w;
    w.initialize(cage.view(), target, tets, options);
    return w;
  }
};

// The scene is built on the first call and then shared by the tests, which saves meshing the cube
// again. It is const, so tests that need a damaged cage or target change a copy.
const CubeScene& cubeScene() {
  static const CubeScene scene;
  return scene;
}

/// The cube cage with one corner pulled out: no affine map explains it.
Points bentTarget(const CubeScene& scene) {
  Points target = scene.cage.positions;
  // The other seven corners stay put, and four of them that do not lie in one plane already force
  // an affine map to be the identity. Moving the eighth by about 0.71 therefore leaves a remainder
  // that the affine fit cannot absorb.
  target[7] += Eigen::Vector3d(0.4, 0.3, 0.5);
  return target;
}

// Three consecutive values make one point: point i takes u[3i] to u[3i + 2], so 50 points draw 150
// values. An extent above 1 can put points outside the cube cage, which some callers want. The
// salt tells the draws of different tests apart.
Points randomInteriorPoints(int n, double extent, std::uint64_t salt) {
  const std::vector<double> u = Orvane::test::randomValues(3 * static_cast<std::size_t>(n), extent, salt);
  Points points;
  for (int i = 0; i < n; ++i) points.emplace_back(u[3 * i], u[3 * i + 1], u[3 * i + 2]);
  return points;
}

/// A transform with a sheared, scaled basis at `origin`.
Eigen::Matrix4d someTransform(const Eigen::Vector3d& origin) {
  Eigen::Matrix4d X = Eigen::Matrix4d::Identity();
  // This basis has determinant 0.857 and is no rotation, so a mode that rebuilt an orthonormal
  // basis instead of multiplying the given one would be noticed. The bottom row stays 0, 0, 0, 1
  // from the identity.
  X.topLeftCorner<3, 3>() << 0.9, -0.2, 0.1, 0.3, 1.1, 0.0, -0.1, 0.2, 0.8;
  X.col(3).head<3>() = origin;
  return X;
}

// The largest absolute entry of the difference, for two matrices of equal size. Eigen does not
// define what maxCoeff returns when NaN is present, so finiteness is checked with allFinite and
// NaN results are compared with sameBits.
double maxDifference(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) { return (a - b).cwiseAbs().maxCoeff(); }

/// Equal bit for bit, NaN included.
bool sameBits(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  // NaN compares unequal to itself, so operator== would reject a transform with a NaN origin even
  // when it was handed back untouched. Comparing bytes accepts it, and also tells 0.0 from -0.0.
  return std::memcmp(a.data(), b.data(), sizeof(double) * 16) == 0;
}

TEST(HarmonicWarper, AffineTargetCagesAreReproducedAtEveryTetVertex) {
  const CubeScene& scene = cubeScene();
  ASSERT_TRUE(scene.tets);
  const auto rest = Orvane::tetMeshPositionsView(*scene.tets);
  struct Case {
    const char* name;
    Eigen::Matrix3d A;
    Eigen::Vector3d b;
  };
  Eigen::Matrix3d shear;
  shear << 1.3, 0.4, -0.2, 0.1, 0.7, 0.3, -0.5, 0.2, 1.9;
  // The mirrored case has determinant -1, so a fit limited to rotations and positive stretches
  // would miss it. The tiny case shrinks the cage to about a thousandth, where the bound of 1e-9
  // is still only about a millionth of its size.
  const Case cases[] = {
      {"identity", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()},
      {"rigid", Eigen::AngleAxisd(2.1, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix(),
       Eigen::Vector3d(3, -1, 7)},
      {"sheared and scaled", shear, Eigen::Vector3d(-0.3, 0.2, 0.1)},
      {"mirrored", Eigen::Vector3d(-1, 2, 0.5).asDiagonal(), Eigen::Vector3d(1, 1, 1)},
      {"tiny", 1e-3 * shear, Eigen::Vector3d(0, 0, -2)},
  };
  // One warper goes through all the targets in turn, so each update starts from the previous
  // case's result. Anything left over from the earlier target would show as a difference from the
  // closed form.
  HarmonicWarper reused;
  reused.initialize(scene.cage.view(), scene.cage.positions, scene.tets, nodeOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix3Xd expected = (c.A * rest).colwise() + c.b;
    const Points target = scene.mapped(c.A, c.b);
    const HarmonicWarper warper = scene.warper(target);
    ASSERT_TRUE(warper.ready());
    EXPECT_LE(maxDifference(warper.warpedPositions(), expected), 1e-9);
    // A new target alone gives the same as a new warp.
    reused.updateTargetPoints(target);
    EXPECT_LE(maxDifference(reused.warpedPositions(), expected), 1e-9);
    const std::unique_ptr<TetMesh> warped = warper.warpedTetMesh();
    ASSERT_TRUE(warped);
    // Exact equality: the mesh handed out must hold the same doubles as warpedPositions, so a
    // detour through float would fail here. The tet indices must also match, because warping moves
    // vertices and leaves the connectivity alone.
    EXPECT_EQ(Orvane::tetMeshPositionsView(*warped), warper.warpedPositions());
    EXPECT_EQ(Orvane::tetIndicesMap(*warped), Orvane::tetIndicesMap(*scene.tets));
    // Points keep double-precision weights, so they land as well as the tets.
    const Points points = randomInteriorPoints(50, 0.95, 3);
    Points out(points.size());
    warper.warpPoints(points, out);
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_LE((out[i] - (c.A * points[i] + c.b)).norm(), 1e-9) << i;
    // In place: the same bits.
    Points inPlace = points;
    // Input and output share their storage, so all three coordinates of a point must be read
    // before its slot is written, and no point may depend on the slot of another.
    warper.warpPoints(inPlace, inPlace);
    EXPECT_EQ(inPlace, out);
  }
}

TEST(HarmonicWarper, TransformModesFollowThePolarDecompositionOfAnAffineTarget) {
  const CubeScene& scene = cubeScene();
  Eigen::Matrix3d A;
  A << 1.2, 0.3, -0.1, -0.2, 0.9, 0.4, 0.1, -0.3, 1.4;
  const Eigen::Vector3d b(0.5, -0.25, 2.0);
  const HarmonicWarper warper = scene.warper(scene.mapped(A, b));
  // polarDecomposition3x3 gets bare pointers and is used here with row-major data, while Eigen
  // stores Matrix3d by columns. Passing A.data() directly would decompose the transpose and give
  // the inverse rotation.
  const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> Arow = A;
  Eigen::Matrix<double, 3, 3, Eigen::RowMajor> R, S;
  polarDecomposition3x3(Arow.data(), R.data(), S.data());
  // A has a positive determinant, so the trace of S is the sum of its three principal stretches
  // and s is their mean. For A = 2I, S is 2I and s is 6 / 3 = 2.
  const double s = S.trace() / 3;
  const Eigen::Matrix4d X = someTransform(Eigen::Vector3d(0.2, -0.4, 0.3));
  const Eigen::Matrix3d B = X.topLeftCorner<3, 3>();
  const struct {
    WarpTransformMode mode;
    Eigen::Matrix3d basis;
  } cases[] = {{WarpTransformMode::Linear, A * B},
               {WarpTransformMode::RotationAndScale, s * R * B},
               {WarpTransformMode::Rotation, R * B},
               {WarpTransformMode::UniformScale, s * B},
               {WarpTransformMode::TranslationOnly, B}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const Eigen::Matrix4d Y = warper.warpTransform(X, c.mode, 1.0);
    EXPECT_LE(maxDifference(Y.topLeftCorner<3, 3>(), c.basis), 1e-9);
    // The mode affects the basis only; the origin goes to A x + b in all five cases. Here x =
    // (0.2, -0.4, 0.3) lands on (0.59, -0.53, 2.56). The bottom row is compared exactly because
    // the result must stay an affine matrix.
    EXPECT_LE(maxDifference(Y.col(3).head<3>(), A * X.col(3).head<3>() + b), 1e-9);
    EXPECT_EQ(Y.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  }
  const Orvane::DeformationSample sample = warper.sampleDeformation(X.col(3).head<3>());
  EXPECT_TRUE(sample.valid);
  EXPECT_LE(maxDifference(sample.gradient, A), 1e-9);
  EXPECT_THROW(warper.warpTransform(X, static_cast<WarpTransformMode>(5), 1.0), std::runtime_error);
}

TEST(HarmonicWarper, AnIdenticalCageIsTheIdentityForPointsAndTransforms) {
  const CubeScene& scene = cubeScene();
  const HarmonicWarper warper = scene.warper(scene.cage.positions);
  EXPECT_LE(maxDifference(warper.warpedPositions(), Orvane::tetMeshPositionsView(*scene.tets)), 1e-12);
  const Points points = randomInteriorPoints(200, 1.2, 7);  // some outside the cage
  Points out(points.size());
  warper.warpPoints(points, out);
  // Points beyond the cage get no exception: they must come back to where they were, so clamping
  // them to the cage surface would fail here.
  for (std::size_t i = 0; i < points.size(); ++i)
    EXPECT_LE((out[i] - points[i]).norm(), 1e-11) << i;
  for (const Eigen::Vector3d& origin : randomInteriorPoints(10, 0.9, 8)) {
    const Eigen::Matrix4d X = someTransform(origin);
    // With an identical cage the rotation is the identity and the mean stretch is 1, so the modes
    // no longer differ and all must return X.
    for (const WarpTransformMode mode : kModes)
      EXPECT_LE(maxDifference(warper.warpTransform(X, mode, 1.0), X), 1e-12) << static_cast<int>(mode);
  }
}

TEST(HarmonicWarper, WeightZeroKeepsTheTransformAndTranslationOnlyKeepsTheBasis) {
  const CubeScene& scene = cubeScene();
  const HarmonicWarper warper = scene.warper(bentTarget(scene));
  for (const Eigen::Vector3d& origin : randomInteriorPoints(10, 0.9, 11)) {
    const Eigen::Matrix4d X = someTransform(origin);
    // Compared exactly: at weight 0 the transform has to come back without even the rounding that
    // a decomposition and recomposition of its basis would add.
    for (const WarpTransformMode mode : kModes) EXPECT_EQ(warper.warpTransform(X, mode, 0.0), X);
    const Eigen::Vector3d warped = warper.sampleDeformation(origin).position;
    for (const double a : {0.25, 1.0, 1.5}) {
      const Eigen::Matrix4d Y = warper.warpTransform(X, WarpTransformMode::TranslationOnly, a);
      EXPECT_EQ(Y.leftCols<3>(), X.leftCols<3>());
      // The weight is not clamped. At a = 1.5 the origin runs past the warped position: a
      // coordinate going from 0.2 to 0.3 gives -0.5 * 0.2 + 1.5 * 0.3 = 0.35. Since the comparison
      // is exact, rewriting the blend as origin + a * (warped - origin) could break it in the last
      // bit.
      EXPECT_EQ(Y.col(3).head<3>(), ((1 - a) * origin + a * warped).eval());
    }
    // Guards the checks above: if the bent corner did not move these points, the blend would give
    // the origin at any weight and prove nothing.
    EXPECT_GT((warped - origin).norm(), 1e-3);  // the bent corner moves the inside
  }
}

TEST(HarmonicWarper, ANonAffineTargetPullsTheCageVerticesOntoIt) {
  // The penalty holds the cage to its target more tightly as the compliance falls.
  const CubeScene& scene = cubeScene();
  const Points target = bentTarget(scene);
  // Starting at infinity lets the first compliance pass whatever its error; from then on each
  // error must be strictly below the last. After the loop the variable holds the error for 1e-5,
  // which the final bound compares with a pull of about 0.71.
  double previous = std::numeric_limits<double>::infinity();
  for (const double compliance : {1e-1, 1e-3, 1e-5}) {
    const HarmonicWarper warper = scene.warper(target, nodeOptions(compliance));
    Points out(target.size());
    warper.warpPoints(scene.cage.positions, out);
    double error = 0;
    for (std::size_t i = 0; i < out.size(); ++i) error = std::max(error, (out[i] - target[i]).norm());
    EXPECT_LT(error, previous) << compliance;
    previous = error;
  }
  EXPECT_LT(previous, 2e-3);
}

TEST(HarmonicWarper, ResultsDoNotDependOnTheThreadCount) {
  const CubeScene& scene = cubeScene();
  const Points target = bentTarget(scene);
  const Points points = randomInteriorPoints(5000, 1.1, 13);
  struct Result {
    Eigen::Matrix3Xd tets;
    Points points;
  };
  // The warper is built inside the lambda, so its setup and solve run under the chosen thread
  // count as well as the warping of the points. The output points are sized beforehand because
  // warpPoints fills the storage it is given.
  const auto run = [&] {
    const HarmonicWarper warper = scene.warper(target);
    Result result{warper.warpedPositions(), Points(points.size())};
    warper.warpPoints(points, result.points);
    return result;
  };
  const Result few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  // Thread scheduling can differ from run to run, so one agreeing run would say little. The
  // comparison is bit for bit, which a sum whose order depends on the threads would not pass.
  for (int repeat = 0; repeat < 3; ++repeat) {
    const Result many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
    EXPECT_EQ(many.tets, few.tets);
    EXPECT_EQ(many.points, few.points);
  }
}

TEST(HarmonicWarper, AFlatSourceCageFailsInitialisation) {
  const CubeScene& scene = cubeScene();
  HarmonicWarper warper = scene.warper(scene.cage.positions);
  ASSERT_TRUE(warper.ready());
  // Two triangles of a square, and a tilted square: flat however it lies.
  TriMesh square{{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}}};
  TriMesh tilted = square;
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  // A tilted plane has extent along all three axes, so looking for a zero side of the bounding box
  // would miss it. Rounding in the turn also leaves the corners only nearly coplanar, so the
  // flatness check needs a tolerance.
  for (Eigen::Vector3d& p : tilted.positions) p = turn * p + Eigen::Vector3d(0.1, 0.2, 0.3);
  for (const TriMesh* cage : {&square, &tilted}) {
    // The cage serves as its own target, so sizes match and flatness is the only reason to fail.
    // The warper was ready before the first attempt, hence the failure itself must clear that
    // state.
    Orvane::test::expectCheckFailure(
        [&] { warper.initialize(cage->view(), cage->positions, scene.tets, nodeOptions()); },
        "Source cage is flat: its vertices lie in one plane.");
    EXPECT_FALSE(warper.ready());
    Orvane::test::expectCheckFailure([&] { (void)warper.sampleDeformation(Eigen::Vector3d::Zero()); },
                                     "Harmonic warper is not initialized.");
    EXPECT_FALSE(warper.warpedTetMesh());
  }
  // A target squashed flat is fitted rigidly and stays finite.
  const HarmonicWarper squashed = scene.warper(scene.mapped(Eigen::Vector3d(1, 1, 0).asDiagonal(), Eigen::Vector3d::Zero()));
  EXPECT_TRUE(squashed.warpedPositions().allFinite());
  const auto z = squashed.warpedPositions().row(2);
  EXPECT_LT(z.maxCoeff() - z.minCoeff(), 1.0);  // the cube is pressed towards z = 0 (it was 2+ thick)
}

TEST(HarmonicWarper, BadInputGivesClearErrorsAndLeavesTheWarperNotReady) {
  const CubeScene& scene = cubeScene();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TriMesh nanCage = scene.cage;
  nanCage.positions[3].y() = nan;
  TriMesh noTriangles = scene.cage;
  noTriangles.triangles.clear();
  TriMesh badIndex = scene.cage;
  badIndex.triangles[5][1] = 8;
  // Three corners coincide and the fourth vertex belongs to no triangle. These vertices also lie
  // in one plane, so the expected message requires the area check to come before the flatness
  // check.
  TriMesh zeroArea{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}}, {{0, 1, 2}}};
  Points nanTarget = scene.cage.positions;
  nanTarget[0].x() = nan;
  Points shortTarget = scene.cage.positions;
  shortTarget.pop_back();
  struct Case {
    const TriMesh* cage;
    const Points* target;
    std::shared_ptr<TetMesh> tets;
    const char* message;
  };
  const Case cases[] = {
      {&nanCage, &scene.cage.positions, scene.tets, "Source cage has non-finite vertex positions."},
      {&noTriangles, &scene.cage.positions, scene.tets, "Source cage has no triangles."},
      {&badIndex, &scene.cage.positions, scene.tets, "Source cage triangle 5 refers to vertex 8 outside its 8 vertices."},
      {&zeroArea, &zeroArea.positions, scene.tets, "Source cage has no triangle of non-zero area."},
      {&scene.cage, &nanTarget, scene.tets, "Target cage has non-finite vertex positions."},
      {&scene.cage, &shortTarget, scene.tets, "Source and target cage meshes must have same topology."},
      {&scene.cage, &scene.cage.positions, nullptr, "The harmonic warp has no tet mesh."},
  };
  for (const Case& c : cases) {
    // A ready warper is made for each case, so finding it not ready afterwards shows that the
    // failed initialisation cleared it. Failed target updates behave differently: below, they
    // leave the earlier warp in place.
    HarmonicWarper warper = scene.warper(scene.cage.positions);
    Orvane::test::expectCheckFailure([&] { warper.initialize(c.cage->view(), *c.target, c.tets, nodeOptions()); },
                                     c.message);
    EXPECT_FALSE(warper.ready()) << c.message;
  }
  // A new target of the wrong size or with NaN keeps the last warp.
  HarmonicWarper warper = scene.warper(bentTarget(scene));
  const Eigen::Matrix3Xd before = warper.warpedPositions();
  Orvane::test::expectCheckFailure([&] { warper.updateTargetPoints(shortTarget); },
                                   "Source and target cage meshes must have same topology.");
  Orvane::test::expectCheckFailure([&] { warper.updateTargetPoints(nanTarget); },
                                   "Target cage has non-finite vertex positions.");
  EXPECT_EQ(warper.warpedPositions(), before);
  EXPECT_TRUE(warper.ready());
  Points out(2);
  Orvane::test::expectCheckFailure([&] { warper.warpPoints(shortTarget, out); },
                                   "Cannot warp 7 points into 2 output points.");
  const Points nanPoint{{nan, 0, 0}, {0, 0, 0}};
  EXPECT_THROW(warper.warpPoints(nanPoint, out), std::runtime_error);
  // Transforms and points treat NaN differently: warpPoints throws, while warpTransform hands back
  // its input unchanged for a NaN origin or a NaN weight.
  const Eigen::Matrix4d X = someTransform(Eigen::Vector3d(nan, 0, 0));
  EXPECT_TRUE(sameBits(warper.warpTransform(X, WarpTransformMode::Linear, 1.0), X));
  EXPECT_EQ(warper.warpTransform(someTransform(Eigen::Vector3d::Zero()), WarpTransformMode::Rotation, nan),
            someTransform(Eigen::Vector3d::Zero()));
}

TEST(HarmonicWarper, ADegenerateEnclosingTetLeavesTheTransformAsItWas) {
  // A grid over [0, 2]^3 with a sliver glued onto a face of x = 2, a 1e-13
  // thick; a point inside the sliver has it as its enclosing tet.
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2, 1.0);
  const TetMesh base = Orvane::test::tetMeshOf(grid);
  int face[3] = {-1, -1, -1};
  // The corner array is overwritten for each boundary face, and the break keeps the first one
  // whose three corners all have x = 2. The sliver is built on that face, so it points out of the
  // grid and overlaps no other tet.
  for (const Orvane::TetFace& f : Orvane::getBoundaryFaces(base)) {
    bool onSide = true;
    for (int k = 0; k < 3; ++k) {
      const int v = base.getVertexIndices(f.tet)[Orvane::kTetFaceCorners[f.face][k]];
      face[k] = v;
      onSide = onSide && grid.positions[3 * static_cast<std::size_t>(v)] == 2.0;
    }
    if (onSide) break;
  }
  std::vector<double> positions = grid.positions;
  std::vector<int> tets = grid.tets;
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const int v : face) centroid += Eigen::Map<const Eigen::Vector3d>(&grid.positions[3 * static_cast<std::size_t>(v)]) / 3;
  // Near x = 2 neighbouring doubles are about 4.4e-16 apart, so 1e-13 is some 225 steps. The apex
  // is therefore distinct from the face, and a point at half that height can still be represented
  // between them.
  const Eigen::Vector3d apex = centroid + Eigen::Vector3d(1e-13, 0, 0);
  positions.insert(positions.end(), apex.data(), apex.data() + 3);
  // The apex was appended last, so its index equals the old vertex count. In the same way the new
  // tet's index equals the old tet count, which is what the enclosing tet lookup is compared with
  // below.
  tets.insert(tets.end(), {face[0], face[1], face[2], grid.numVertices});
  auto mesh = std::make_shared<TetMesh>(grid.numVertices + 1, positions.data(), grid.numTets() + 1, tets.data(),
                                        1e6, 0.45, 1000.0);
  mesh->orientElements();

  TriMesh cage = Orvane::test::boxMesh(Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Constant(1.75));
  Points target = cage.positions;
  target[7] += Eigen::Vector3d(0.2, 0.1, 0.3);
  HarmonicInterpolationOptions options = nodeOptions();
  options.laplaceMethod = LaplaceMethod::Harmonic;
  options.useDirectSolver = 1;
  HarmonicWarper warper;
  warper.initialize(cage.view(), target, mesh, options);
  const Eigen::Vector3d inside = centroid + Eigen::Vector3d(0.5e-13, 0, 0);
  // The rest depends on this: if the search returned the sound neighbour behind the face, the
  // sample would be valid and the degenerate path would go untested.
  ASSERT_EQ(Orvane::makeTetMeshBVTree(*mesh)->findEnclosingTet(inside).tetIndex, grid.numTets());
  EXPECT_FALSE(warper.sampleDeformation(inside).valid);
  const Eigen::Matrix4d X = someTransform(inside);
  // TranslationOnly is included although it needs no gradient: with an invalid sample the origin
  // stays where it was too.
  for (const WarpTransformMode mode : kModes) EXPECT_EQ(warper.warpTransform(X, mode, 1.0), X);
  // A sound tet beside it still warps.
  EXPECT_TRUE(warper.sampleDeformation(Eigen::Vector3d(1.9, 1.0, 1.0)).valid);

  // Flat and sliver corners give no gradient, never a NaN one.
  Eigen::Matrix<double, 3, 4> flat;
  // The values fill row by row, so the columns are the corners (0,0,0), (1,0,0), (0,1,0) and
  // (0.3,0.3,0), all at z = 0. The lines below raise only the last corner: a height of 1e-13 is
  // still refused, while 1e-6 is accepted. Dividing by so small a height magnifies rounding, hence
  // the looser bound of 1e-8.
  flat << 0, 1, 0, 0.3, 0, 0, 1, 0.3, 0, 0, 0, 0;
  EXPECT_FALSE(Orvane::tetDeformationGradient(flat, 2 * flat));
  flat(2, 3) = 1e-13;
  EXPECT_FALSE(Orvane::tetDeformationGradient(flat, 2 * flat));
  flat(2, 3) = 1e-6;
  EXPECT_LE(maxDifference(*Orvane::tetDeformationGradient(flat, 2 * flat), 2 * Eigen::Matrix3d::Identity()), 1e-8);
}

TEST(HarmonicWarper, BoneRotationsAreStoredPerBoneAndTurnTheWarpedBasis) {
  const CubeScene& scene = cubeScene();
  HarmonicWarper warper = scene.warper(scene.cage.positions);
  const TriMesh bone = Orvane::test::sphereGrid(8, 5, 0.3);
  const Eigen::Matrix3d first = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d second = Eigen::AngleAxisd(-1.1, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
  const auto moved = [&](const Eigen::Matrix3d& R) {
    Points out;
    // The added offset must not matter: only the rotation between rest and current points is
    // stored, and the test expects it back without any trace of the translation.
    for (const Eigen::Vector3d& p : bone.positions) out.push_back(R * p + Eigen::Vector3d(0.1, -0.2, 0.05));
    return out;
  };
  EXPECT_FALSE(warper.hasBoneRotation(3));
  warper.storeBoneRotation(3, bone.view(), moved(first));
  // Storing under the same bone number again replaces the earlier rotation; the two are neither
  // combined nor averaged.
  warper.storeBoneRotation(3, bone.view(), moved(second));
  ASSERT_TRUE(warper.hasBoneRotation(3));
  EXPECT_FALSE(warper.hasBoneRotation(4));
  EXPECT_LE(maxDifference(*warper.boneRotation(3), second), 1e-12);
  const Eigen::Matrix4d X = someTransform(Eigen::Vector3d(0.1, 0.2, 0.3));
  const Eigen::Matrix4d Y = warper.warpBoneTransform(3, X, 1.0);
  EXPECT_LE(maxDifference(Y.topLeftCorner<3, 3>(), second * X.topLeftCorner<3, 3>()), 1e-12);
  EXPECT_LE(maxDifference(Y.col(3), X.col(3)), 1e-12);
  EXPECT_EQ(warper.warpBoneTransform(3, X, 0.0), X);
  const Eigen::Matrix4d half = warper.warpBoneTransform(3, X, 0.5);
  // Half the weight means half the angle about the same axis, -1.1 / 2 = -0.55. Averaging the
  // matrix entries with the identity would not give a rotation and would fail the comparison.
  const Eigen::Matrix3d halfway = Eigen::AngleAxisd(-0.55, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
  EXPECT_LE(maxDifference(half.topLeftCorner<3, 3>(), halfway * X.topLeftCorner<3, 3>()), 1e-12);
  // Re-initialising keeps them.
  warper.initialize(scene.cage.view(), scene.cage.positions, scene.tets, nodeOptions());
  EXPECT_TRUE(warper.hasBoneRotation(3));
  Points few(3);
  Orvane::test::expectCheckFailure([&] { warper.storeBoneRotation(5, bone.view(), few); },
                                   "Bone mesh of 34 vertices given 3 current points.");
  EXPECT_FALSE(warper.hasBoneRotation(5));
}

TEST(HarmonicWarper, AnUninitialisedWarperHasNoMeshAndRefusesQueries) {
  HarmonicWarper warper;
  EXPECT_FALSE(warper.ready());
  EXPECT_FALSE(warper.warpedTetMesh());
  EXPECT_EQ(warper.options().laplaceMethod, LaplaceMethod::Harmonic);
  EXPECT_EQ(warper.options().constraintMode, Mode::HardVertex);
  EXPECT_EQ(warper.options().compliance, 0.1);
  EXPECT_EQ(warper.options().useDirectSolver, 0);
  Points in(1), out(1);
  Orvane::test::expectCheckFailure([&] { warper.warpPoints(in, out); }, "Harmonic warper is not initialized.");
  Orvane::test::expectCheckFailure([&] { warper.updateTargetPoints(in); }, "Harmonic warper is not initialized.");
  Orvane::test::expectCheckFailure(
      [&] { (void)warper.warpTransform(Eigen::Matrix4d::Identity(), WarpTransformMode::Linear, 1.0); },
      "Harmonic warper is not initialized.");
}

// ---------------------------------------------------------------------------
// Red-green tet meshes

TEST(WarpTetMeshGenerator, RebuildsOnlyWhenASettingChanged) {
  const TriMesh cage = Orvane::test::boxMesh(Eigen::Vector3d::Constant(-1), Eigen::Vector3d::Constant(1));
  Orvane::WarpTetMeshGenerator generator;
  EXPECT_TRUE(generator.stale());
  EXPECT_EQ(generator.tetSize(), 1.0);
  generator.setCage(cage.view());
  generator.setTetSize(0.5);
  generator.update();
  EXPECT_FALSE(generator.stale());
  const std::shared_ptr<TetMesh> first = generator.mesh();
  ASSERT_TRUE(first);
  for (int e = 0; e < first->getNumElements(); ++e) ASSERT_GT(first->elementDeterminant(e), 0.0) << e;
  // Every cage vertex lies in the mesh.
  const auto tree = Orvane::makeTetMeshBVTree(*first);
  // Barycentric weights are all non-negative inside a tet, and a point outside has at least one
  // negative weight. The slack of 1e-12 allows for cage vertices lying on a tet's face or edge.
  for (const Eigen::Vector3d& p : cage.positions) EXPECT_GE(tree->findEnclosingTet(p).weights.minCoeff(), -1e-12);

  generator.setTetSize(0.5);
  // Neither this setting nor the propagation was set before, so staying up to date here also shows
  // that both start at 0.
  generator.setRefinementPower(0.0);
  generator.setPropagation(0.0);
  EXPECT_FALSE(generator.stale());
  generator.update();
  EXPECT_EQ(generator.mesh(), first);
  // Setting the cage counts as a change even when it is the same one. Each rebuilt mesh is
  // compared with the first, whose shared pointer is still held, so a new mesh cannot reuse its
  // address and look equal by chance.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { generator.setCage(cage.view()); }, [&] { generator.setRefinementPower(1.0); },
           [&] { generator.setPropagation(0.5); }, [&] { generator.setTetSize(0.4); }}) {
    change();
    EXPECT_TRUE(generator.stale());
    generator.update();
    EXPECT_NE(generator.mesh(), first);
    EXPECT_TRUE(generator.mesh());
  }
  generator.setPropagation(std::numeric_limits<double>::quiet_NaN());
  generator.update();
  // NaN never equals itself, so setting it a second time still counts as a change and the
  // generator turns stale again.
  generator.setPropagation(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(generator.stale());
}

TEST(WarpTetMeshGenerator, SurfaceRefinementMakesSmallerTetsAndBadCagesNone) {
  const TriMesh cage = Orvane::test::sphereGrid(16, 8, 1.0);
  const auto coarse = Orvane::makeRedGreenTetMesh(cage.view(), 0.5, 0.0, 0.0);
  const auto fine = Orvane::makeRedGreenTetMesh(cage.view(), 0.5, 2.0, 0.0);
  ASSERT_TRUE(coarse && fine);
  EXPECT_GT(fine->getNumElements(), coarse->getNumElements());
  // Declared after the two good meshes, so it takes in only the log lines of the failures that
  // follow. An empty or non-finite cage gives a null mesh, whereas a bad vertex index throws.
  const Orvane::test::LogCapture log;  // the mesher's error lines
  EXPECT_FALSE(Orvane::makeRedGreenTetMesh(TriMesh{}.view(), 0.5, 0.0, 0.0));
  TriMesh nanCage = cage;
  nanCage.positions[2].x() = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Orvane::makeRedGreenTetMesh(nanCage.view(), 0.5, 0.0, 0.0));
  TriMesh badIndex = cage;
  badIndex.triangles[4][2] = -1;
  Orvane::test::expectCheckFailure([&] { (void)Orvane::makeRedGreenTetMesh(badIndex.view(), 0.5, 0.0, 0.0); },
                                   "Cage triangle 4 refers to vertex -1 outside its 114 vertices.");
}

// ---------------------------------------------------------------------------
// Sub-meshes

TEST(TetSubMesh, BuildKeepsRepeatedTetsAndCountsThemInTheValences) {
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(2, 1.0));
  const std::vector<int> listed{7, 3, 7, 40};
  TetSubMesh sub;
  sub.build(mesh, listed, 3);  // the 40 is past the count
  ASSERT_EQ(sub.tets.size(), 3u);
  EXPECT_EQ(sub.tets[0], sub.tets[2]);
  std::vector<int> expectedVertices;
  for (const int t : {7, 3}) {
    for (int k = 0; k < 4; ++k) expectedVertices.push_back(mesh.getVertexIndices(t)[k]);
  }
  std::sort(expectedVertices.begin(), expectedVertices.end());
  expectedVertices.erase(std::unique(expectedVertices.begin(), expectedVertices.end()), expectedVertices.end());
  EXPECT_EQ(sub.vertices, expectedVertices);
  std::map<int, int> uses;
  for (std::size_t i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) {
      const int local = sub.tets[i][k];
      EXPECT_EQ(sub.vertices[static_cast<std::size_t>(local)], mesh.getVertexIndices(listed[i])[k]);
      EXPECT_EQ(sub.positions[static_cast<std::size_t>(local)],
                Orvane::tetMeshPositionsView(mesh).col(mesh.getVertexIndices(listed[i])[k]));
      ++uses[local];
    }
  }
  std::map<int, int> expectedValence;
  for (const auto& [v, n] : uses) {
    // Only vertices used more than once get an entry; a missing one stands for a single use. With
    // tets 7, 3, 7 listed, a vertex of tet 3 alone has no entry, one of tet 7 alone has 2 and one
    // in both has 3.
    if (n > 1) expectedValence[v] = n;
  }
  EXPECT_EQ(sub.valence, expectedValence);
  for (int k = 0; k < 4; ++k) EXPECT_GE(sub.valence.at(sub.tets[0][k]), 2);

  const TetSubMesh before = sub;
  Orvane::test::expectCheckFailure([&] { sub.build(mesh, listed, 5); }, "Cannot take 5 tets of a list of 4.");
  // Tet 1 is valid and comes before the bad index, so a build that wrote as it went would leave
  // the sub-mesh half changed. The checks after it require the old contents.
  const std::vector<int> outside{1, mesh.getNumElements()};
  Orvane::test::expectCheckFailure([&] { sub.build(mesh, outside, 2); }, "Tet 48 is outside the mesh's 48 tets.");
  EXPECT_EQ(sub.vertices, before.vertices);
  EXPECT_EQ(sub.tets, before.tets);
}

TEST(TetSubMesh, AveragesAreTheMeansOverTheTetsOfEachVertex) {
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(2, 1.0));
  const auto tree = Orvane::makeTetMeshBVTree(mesh);
  // The first and third points are less than 0.02 apart, so they can fall in one tet. The sub-mesh
  // keeps one tet per point in the order of the points, without merging repeats.
  const Points points{{0.2, 0.3, 0.1}, {0.9, 0.8, 1.2}, {0.21, 0.31, 0.11}, {1.7, 0.2, 1.5}};
  TetSubMesh sub;
  sub.buildAroundPoints(mesh, *tree, points);
  ASSERT_EQ(sub.tets.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int tet = tree->findEnclosingTet(points[i]).tetIndex;
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(sub.vertices[static_cast<std::size_t>(sub.tets[i][k])], mesh.getVertexIndices(tet)[k]);
  }
  auto rng = Orvane::test::seededEngine(21);
  std::uniform_real_distribution<double> uniform(-1, 1);
  std::vector<Eigen::Matrix4d> transforms(sub.tets.size());
  for (Eigen::Matrix4d& T : transforms) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) T(r, c) = uniform(rng);
    }
    T.row(3) << 0, 0, 0, 1;
  }
  std::vector<Eigen::Matrix4d> averaged(sub.vertices.size());
  sub.averageTetMatrices(transforms, averaged);
  Points applied(sub.vertices.size());
  sub.applyTetTransforms(transforms, applied);
  for (std::size_t v = 0; v < sub.vertices.size(); ++v) {
    Eigen::Matrix4d sum = Eigen::Matrix4d::Zero();
    Eigen::Vector3d moved = Eigen::Vector3d::Zero();
    int count = 0;
    for (std::size_t t = 0; t < sub.tets.size(); ++t) {
      for (int k = 0; k < 4; ++k) {
        // The reference scans all corners of all tets and does not consult the valence map, so a
        // wrong valence cannot cancel out. Sub-mesh vertices come from listed tets, so the count
        // is at least 1 when it divides the sums.
        if (sub.tets[t][k] != static_cast<int>(v)) continue;
        sum += transforms[t];
        moved += (transforms[t] * sub.positions[v].homogeneous()).head<3>();
        ++count;
      }
    }
    EXPECT_LE(maxDifference(averaged[v], sum / count), 1e-15) << v;
    EXPECT_LE((applied[v] - moved / count).norm(), 1e-14) << v;
  }
  std::vector<Eigen::Matrix4d> wrong(1);
  EXPECT_THROW(sub.averageTetMatrices(wrong, averaged), std::runtime_error);
  // The span exposes just one slot of a larger array, so the size check must go by the span and
  // throw before anything is written past it.
  EXPECT_THROW(sub.applyTetTransforms(transforms, Span<Eigen::Vector3d>(applied.data(), 1)), std::runtime_error);
}

}  // namespace
