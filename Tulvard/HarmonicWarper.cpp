/*
 * Deforms space by following a cage from its rest shape to a target shape. initialize checks the
 * cage and tet mesh, builds the search tree and the harmonic solver, then hands over to
 * updateTargetPoints, which fills warpedPositions_. The queries share that array: they find the
 * rest tet of a point in the tree and combine the warped corners with the weights found there.
 * Transforms go through sampleDeformation, which adds the tet's gradient, and bones add a rotation
 * stored separately. The remaining code makes tet meshes from cages and averages per-tet
 * transforms on a locally numbered part of a mesh.
 */
#include "Tulvard/HarmonicWarper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/Logging.h"
#include "Halden/bestFitTransform.h"
#include "Halden/parallelLoops.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tavrin/TetMeshRedGreen.h"

namespace Orvane {

namespace {

// A rest tet whose volume is below this share of its longest edge cubed has
// an edge-matrix inverse that only amplifies rounding.
constexpr double kDegenerateTetVolume = 1e-12;
// A cage whose smallest principal second moment is below this share of its
// largest spans no volume (an extent ratio of 1e-6).
constexpr double kFlatCageMoment = 1e-12;
// A fitted linear part whose singular values differ by more than this factor
// has an inverse too inaccurate to bring the targets back to rest.
constexpr double kSingularFit = 1e-10;
// Vertices per task of the pass over the tet vertices.
constexpr Eigen::Index kVertexGrain = 2048;
// Points per task of warpPoints (a tree query each).
constexpr int kPointGrain = 256;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Run before indices are used to address vertex arrays, because later code does no bounds check of
// its own. A mesh without triangles passes, so callers that need some must test for that
// themselves.
void checkTriangleIndices(const TriMeshView& mesh, const char* what) {
  const int n = mesh.numVertices();
  for (int t = 0; t < mesh.numTriangles(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const int v = mesh.triangles(k, t);
      if (v < 0 || v >= n) fail(fmt::format("{} triangle {} refers to vertex {} outside its {} vertices.", what, t, v, n));
    }
  }
}

bool allFinite(Span<const Eigen::Vector3d> points) {
  return std::all_of(points.begin(), points.end(), [](const Eigen::Vector3d& p) { return p.allFinite(); });
}

// Views the points as a 3 x n matrix without copying, so the span's storage must outlive the
// result. An empty span is handled apart because its data pointer may be null and must not be
// dereferenced.
Eigen::Map<const Eigen::Matrix3Xd> matrixOf(Span<const Eigen::Vector3d> points) {
  return {points.empty() ? nullptr : points.data()->data(), 3, static_cast<Eigen::Index>(points.size())};
}

}  // namespace

std::optional<Eigen::Matrix3d> tetDeformationGradient(const Eigen::Matrix<double, 3, 4>& rest,
                                                      const Eigen::Matrix<double, 3, 4>& warped) {
  Eigen::Matrix3d Dm, Ds;
  for (int k = 0; k < 3; ++k) {
    Dm.col(k) = rest.col(k) - rest.col(3);
    Ds.col(k) = warped.col(k) - warped.col(3);
  }
  // The cube of the longest edge grows with size just as the determinant does, so the test judges
  // the shape of the tet and not its scale.
  const double longest =
      std::sqrt(tetMaxSquaredEdgeLength(rest.col(0), rest.col(1), rest.col(2), rest.col(3)));
  const double det = Dm.determinant();
  // The absolute value lets inverted tets through. The negated comparison also rejects a NaN
  // determinant, which a plain "less or equal" test would let pass.
  if (!(std::abs(det) > kDegenerateTetVolume * longest * longest * longest)) return std::nullopt;
  const Eigen::Matrix3d F = Ds * Dm.inverse();
  if (!F.allFinite()) return std::nullopt;
  return F;
}

Eigen::Matrix3d slerpRotation(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b, double t) {
  const Eigen::Quaterniond qa(a);
  Eigen::Quaterniond qb(b);
  // A quaternion and its negative are the same rotation, and the sign decides which way round the
  // blend goes. For 100 and -100 degrees about z the dot product is about -0.17; after the flip b
  // counts as 260 degrees, so t = 0.5 gives 180 degrees over an arc of 160, not 0 degrees over an
  // arc of 200.
  if (qa.dot(qb) < 0.0) qb.coeffs() = -qb.coeffs();
  return qa.slerp(t, qb).toRotationMatrix();
}

// ---------------------------------------------------------------------------
// HarmonicWarper

HarmonicWarper::HarmonicWarper() = default;
HarmonicWarper::~HarmonicWarper() = default;
HarmonicWarper::HarmonicWarper(HarmonicWarper&&) noexcept = default;
HarmonicWarper& HarmonicWarper::operator=(HarmonicWarper&&) noexcept = default;

void HarmonicWarper::requireReady() const {
  if (!ready_) fail("Harmonic warper is not initialized.");
}

void HarmonicWarper::initialize(const TriMeshView& cage, Span<const Eigen::Vector3d> target,
                                std::shared_ptr<TetMesh> tetMesh, const HarmonicInterpolationOptions& options) {
  ProfileScope scope(2, "HarmonicWarper::initialize");
  // Cleared before any check can throw, so a failed call cannot leave queries running on a
  // half-replaced state. The tree is released ahead of the mesh because it reads the mesh's
  // positions.
  ready_ = false;
  bvTree_.reset();
  tetMesh_.reset();
  interpolation_.reset();
  cage_.reset();
  cageWeights_.clear();

  if (!tetMesh) fail("The harmonic warp has no tet mesh.");
  if (tetMesh->getNumElements() == 0) fail("The tet mesh of the harmonic warp has no tetrahedra.");
  if (!tetMeshPositionsView(*tetMesh).allFinite())
    fail("The tet mesh of the harmonic warp has non-finite vertex positions.");
  if (cage.numTriangles() == 0) fail("Source cage has no triangles.");
  if (!cage.positions.allFinite()) fail("Source cage has non-finite vertex positions.");
  checkTriangleIndices(cage, "Source cage");

  // The affine fit weighs the vertices by area and inverts their second
  // moments: a cage without area, or one that spans no volume, has no fit.
  const std::vector<float> areas = cage.vertexAreas();
  // Widened to double for the sums here and because the affine fit takes double weights. These
  // stay unnormalized; only the centroid and the moments are divided by the total.
  std::vector<double> weights(areas.begin(), areas.end());
  double total = 0.0;
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (int i = 0; i < cage.numVertices(); ++i) {
    total += weights[static_cast<std::size_t>(i)];
    centroid += weights[static_cast<std::size_t>(i)] * cage.positions.col(i);
  }
  // Written as a negation so that a NaN total fails here too, before the division by it below.
  if (!(total > 0.0)) fail("Source cage has no triangle of non-zero area.");
  // The areas come as floats, so positions that are finite in double can still give an infinite
  // area.
  if (!std::isfinite(total)) fail("Source cage has vertex positions beyond the single-precision range.");
  centroid /= total;
  Eigen::Matrix3d moments = Eigen::Matrix3d::Zero();
  for (int i = 0; i < cage.numVertices(); ++i) {
    const Eigen::Vector3d d = cage.positions.col(i) - centroid;
    moments += weights[static_cast<std::size_t>(i)] * d * d.transpose();
  }
  // The eigenvalues come in ascending order, so [0] belongs to the thinnest direction and [2] to
  // the widest. They are squared extents: a cage 1e-7 as thick as it is wide has a ratio near
  // 1e-14 and is rejected. A cage shrunk to one point gives 0 > 0 and is rejected as well.
  const Eigen::Vector3d principal =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(moments / total, Eigen::EigenvaluesOnly).eigenvalues();
  if (!(principal[0] > kFlatCageMoment * principal[2])) fail("Source cage is flat: its vertices lie in one plane.");

  // Members are filled only from here on, after the input has passed its checks. The order
  // matters: the tree and the solver are built from the stored mesh, and the target update needs
  // the stored cage, its weights and the solver.
  tetMesh_ = std::move(tetMesh);
  options_ = options;
  // The solver below is given a view of this copy, so the caller's cage arrays need not outlive
  // the call.
  cage_ = std::make_unique<TriMeshData>(columnsToVector(cage.positions), columnsToVector(cage.triangles));
  cageWeights_ = std::move(weights);
  bvTree_ = makeTetMeshBVTree(*tetMesh_);
  interpolation_ = std::make_unique<HarmonicInterpolation>(cage_->view(), *tetMesh_, options_);
  // Runs while ready_ is still false, which is why updateTargetPoints tests interpolation_ instead
  // of calling requireReady. If it throws, ready_ is never set and the queries keep refusing.
  updateTargetPoints(target);
  ready_ = true;
}

// Reads one target point per cage vertex through raw pointers, so the caller must have checked the
// count first. The fit writes a row-major matrix; the assignment into T converts it to
// column-major.
Eigen::Matrix<double, 3, 4> HarmonicWarper::fitCageTransform(Span<const Eigen::Vector3d> target) const {
  const int n = static_cast<int>(cage_->positions.size());
  const double* rest = cage_->positions.data()->data();
  const double* goal = target.data()->data();
  RowMajorMatrix3d linear;
  Eigen::Vector3d translation;
  // The last argument chooses the kind of fit: false allows a general linear part, true in the
  // fallback below restricts it to a rotation.
  computeBestFitTransform(n, cageWeights_.data(), rest, goal, linear.data(), translation.data(), 0, nullptr, nullptr,
                          false);
  const Eigen::Vector3d sigma = Eigen::JacobiSVD<Eigen::Matrix3d>(linear).singularValues();
  // Singular values are sorted in descending order, so this compares the weakest stretch with the
  // strongest. A target collapsed to a single point gives 0 > 0 and takes the rigid fit, which can
  // be inverted.
  if (!(sigma.allFinite() && sigma[2] > kSingularFit * sigma[0])) {
    // A target squashed flat: its rigid part is still undone exactly, the
    // harmonic extension carries the rest.
    computeBestFitTransform(n, cageWeights_.data(), rest, goal, linear.data(), translation.data(), 0, nullptr,
                            nullptr, true);
  }
  Eigen::Matrix<double, 3, 4> T;
  T.leftCols<3>() = linear;
  T.col(3) = translation;
  return T;
}

void HarmonicWarper::updateTargetPoints(Span<const Eigen::Vector3d> target) {
  ProfileScope scope(2, "HarmonicWarper::updateTargetPoints");
  if (!interpolation_) fail("Harmonic warper is not initialized.");
  const auto m = static_cast<Eigen::Index>(cage_->positions.size());
  if (static_cast<Eigen::Index>(target.size()) != m) fail("Source and target cage meshes must have same topology.");
  if (!allFinite(target)) fail("Target cage has non-finite vertex positions.");

  const Eigen::Matrix<double, 3, 4> T = fitCageTransform(target);
  const Eigen::Matrix3d L = T.leftCols<3>();
  const Eigen::Vector3d t = T.col(3);
  // Inverts y = L x + t as x = L^-1 y - L^-1 t. L is invertible here because fitCageTransform
  // replaces a near-singular linear part by a rotation.
  const Eigen::Matrix3d inverseL = L.inverse();
  const Eigen::Vector3d inverseT = -(inverseL * t);

  // The part of the cage motion that the affine map does not explain.
  const auto targets = matrixOf(target);
  const auto restCage = pointsView(cage_->positions);
  Eigen::Matrix3Xd residual(3, m);
  // The residual is measured in rest space, where the solver works. In one dimension, with rest 1,
  // L = 2, t = 3 and target 5.5, the target pulls back to 1.25 and the residual is 0.25; the last
  // step then gives 2 * (1 + 0.25) + 3 = 5.5. A purely affine cage motion leaves residuals of
  // zero, up to rounding.
  for (Eigen::Index i = 0; i < m; ++i) residual.col(i) = inverseL * targets.col(i) + inverseT - restCage.col(i);

  const auto rest = tetMeshPositionsView(*tetMesh_);
  const Eigen::Index n = rest.cols();
  // Serves two purposes in turn: the solver writes the displacements into it, then the loop
  // overwrites them with final positions. Each column depends only on itself, so the tasks need no
  // locking.
  Eigen::Matrix3Xd warped(3, n);
  interpolation_->interpolate(warped, residual);
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, n, kVertexGrain),
                    [&](const tbb::blocked_range<Eigen::Index>& range) {
                      for (Eigen::Index j = range.begin(); j != range.end(); ++j)
                        warped.col(j) = L * (rest.col(j) + warped.col(j)) + t;
                    });
  if (!warped.allFinite()) fail("The harmonic warp gave non-finite tet positions.");
  // Nothing after the finite check can fail, so warpedPositions_ goes from one complete result to
  // the next.
  warpedPositions_.swap(warped);
}

void HarmonicWarper::warpPoints(Span<const Eigen::Vector3d> input, Span<Eigen::Vector3d> output) const {
  requireReady();
  if (input.size() != output.size())
    fail(fmt::format("Cannot warp {} points into {} output points.", input.size(), output.size()));
  if (input.empty()) return;
  // Located and summed in one pass with the query's double weights: single
  // weights would cost the warp its precision (about 1e-7 of the cage size).
  // Each point is its own task, so input and output may be the same storage.
  if (input.size() > static_cast<std::size_t>(INT_MAX))
    fail(fmt::format("Cannot warp {} points at once.", input.size()));
  // Gathers the lowest failing index across the tasks. The loop does not stop at a failure, so the
  // reported point does not depend on scheduling.
  Halden::LowestIndex unplaced;
  const int n = static_cast<int>(input.size());
  tbb::parallel_for(tbb::blocked_range<int>(0, n, kPointGrain), [&](const tbb::blocked_range<int>& range) {
    for (int i = range.begin(); i != range.end(); ++i) {
      const auto slot = static_cast<std::size_t>(i);
      const TetQueryResult found = bvTree_->findEnclosingTet(input[slot]);
      // The output slot is left unwritten for such a point.
      if (found.tetIndex < 0) {
        unplaced.Report(i);
        continue;
      }
      // The weights refer to the rest tet, and applying them to its warped corners gives the tet's
      // linear map. Once p is complete the input point is no longer needed, so writing the slot
      // may overwrite it.
      Eigen::Vector3d p = found.weights[0] * warpedPositions_.col(found.vertexIndices[0]);
      for (int k = 1; k < 4; ++k) p += found.weights[k] * warpedPositions_.col(found.vertexIndices[k]);
      output[slot] = p;
    }
  });
  if (unplaced.Any()) {
    // This slot was skipped above, so it still holds the original point even when both spans share
    // storage.
    const Eigen::Vector3d& p = input[static_cast<std::size_t>(unplaced.Get())];
    fail(fmt::format("Cannot warp point {} at ({}, {}, {}): no tet of the mesh's {} holds or nears it",
                     unplaced.Get(), p.x(), p.y(), p.z(), tetMesh_->getNumElements()));
  }
}

std::unique_ptr<TetMesh> HarmonicWarper::warpedTetMesh() const {
  if (!tetMesh_ || !ready_) return nullptr;
  // The warped positions go into a second mesh because the warper's own must stay at rest:
  // sampling and the next target update read its positions. The result is also null when a mesh is
  // stored but the last initialize failed after storing it.
  auto mesh = std::make_unique<TetMesh>(*tetMesh_);
  setTetMeshPositions(*mesh, warpedPositions_);
  return mesh;
}

// The gradient is constant within a tet, so it can jump between neighbouring tets while the
// position stays continuous across their shared face. The fallback sample is prepared first and
// returned by both failure paths, so callers need to look at valid before trusting the gradient.
DeformationSample HarmonicWarper::sampleDeformation(const Eigen::Vector3d& point) const {
  requireReady();
  DeformationSample sample{point, Eigen::Matrix3d::Identity(), false};
  const TetQueryResult found = bvTree_->findEnclosingTet(point);
  if (found.tetIndex < 0) return sample;
  const auto rest = tetMeshPositionsView(*tetMesh_);
  Eigen::Matrix<double, 3, 4> restCorners, warpedCorners;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  for (int k = 0; k < 4; ++k) {
    restCorners.col(k) = rest.col(found.vertexIndices[k]);
    warpedCorners.col(k) = warpedPositions_.col(found.vertexIndices[k]);
    position += found.weights[k] * warpedCorners.col(k);
  }
  const std::optional<Eigen::Matrix3d> F = tetDeformationGradient(restCorners, warpedCorners);
  if (!F || !position.allFinite()) return sample;
  return {position, *F, true};
}

Eigen::Matrix4d HarmonicWarper::warpTransform(const Eigen::Matrix4d& transform, WarpTransformMode mode,
                                              double weight) const {
  requireReady();
  const int modeValue = static_cast<int>(mode);
  // An enum can be cast from any integer, so the range is checked before the mode is used;
  // otherwise an unknown value would fall through the switch and quietly keep the basis.
  if (modeValue < 0 || modeValue > 4) fail(fmt::format("Unknown warp transform mode: {}", modeValue));
  const Eigen::Vector3d origin = transform.col(3).head<3>();
  const DeformationSample sample = sampleDeformation(origin);
  if (!sample.valid) return transform;

  const double a = weight;
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d M = I;
  // TranslationOnly enters neither branch and leaves M as the identity. Linear skips the polar
  // decomposition because it blends the whole gradient, shear included.
  if (mode == WarpTransformMode::Linear) {
    M = a * sample.gradient + (1.0 - a) * I;
  } else if (mode != WarpTransformMode::TranslationOnly) {
    const RowMajorMatrix3d F = sample.gradient;
    RowMajorMatrix3d R, S;
    polarDecomposition3x3(F.data(), R.data(), S.data());
    // The mean stretch is a third of the trace of the stretch factor: principal stretches of 1, 2
    // and 3 give s = 2.
    const double s = (S(0, 0) + S(1, 1) + S(2, 2)) / 3.0;
    const Eigen::Matrix3d rotation = R;
    switch (mode) {
      case WarpTransformMode::RotationAndScale:
        // Scale and rotation are blended apart, so the partial rotation does not shrink the basis
        // as a blend of matrices would. With s = 2 and a = 0.5 the scale is 2 * 0.5 + 1 - 0.5 =
        // 1.5 on half the rotation. At full weight the rotation is used directly, without the
        // detour through quaternions.
        M = a != 1.0 ? Eigen::Matrix3d((s * a + 1.0 - a) * slerpRotation(I, rotation, a)) : Eigen::Matrix3d(s * rotation);
        break;
      case WarpTransformMode::Rotation:
        M = a != 1.0 ? slerpRotation(I, rotation, a) : rotation;
        break;
      case WarpTransformMode::UniformScale:
        M = (s * a + 1.0 - a) * I;
        break;
      default:
        break;
    }
  }

  // Built from zero, so the bottom row does not depend on that of the input.
  Eigen::Matrix4d out = Eigen::Matrix4d::Zero();
  for (int i = 0; i < 3; ++i) out.col(i).head<3>() = M * transform.col(i).head<3>();
  out.col(3).head<3>() = (1.0 - a) * origin + a * sample.position;
  out(3, 3) = 1.0;
  return out.allFinite() ? out : transform;
}

// The stored rotation multiplies from the left, turning the basis about the axes of the
// surrounding space, and the origin stays where the warp put it. The turn also applies when
// warpTransform had to return its input unchanged.
Eigen::Matrix4d HarmonicWarper::warpBoneTransform(unsigned bone, const Eigen::Matrix4d& transform,
                                                  double weight) const {
  Eigen::Matrix4d out = warpTransform(transform, WarpTransformMode::UniformScale, weight);
  const auto stored = boneRotations_.find(bone);
  if (stored == boneRotations_.end()) return out;
  const Eigen::Matrix3d rotation = stored->second;
  const Eigen::Matrix3d Q = weight == 1.0 ? rotation : slerpRotation(Eigen::Matrix3d::Identity(), rotation, weight);
  const Eigen::Matrix3d basis = Q * out.topLeftCorner<3, 3>();
  // A non-finite basis drops only the turn; the result of warpTransform is still returned.
  if (!basis.allFinite()) return out;
  out.topLeftCorner<3, 3>() = basis;
  return out;
}

void HarmonicWarper::storeBoneRotation(unsigned bone, const TriMeshView& boneMesh,
                                       Span<const Eigen::Vector3d> current) {
  const int n = boneMesh.numVertices();
  if (static_cast<std::size_t>(n) != current.size())
    fail(fmt::format("Bone mesh of {} vertices given {} current points.", n, current.size()));
  checkTriangleIndices(boneMesh, "Bone mesh");
  if (!boneMesh.positions.allFinite() || !allFinite(current)) fail("Bone mesh has non-finite vertex positions.");
  std::vector<double> weights(static_cast<std::size_t>(n), 0.0);
  for (int t = 0; t < boneMesh.numTriangles(); ++t) {
    // A third of the triangle's area for each corner: twice the area divided by 6. An area of 3
    // arrives as 6 and gives each corner a weight of 1.
    const double share = boneMesh.twiceTriangleArea(t) / 6.0;
    for (int k = 0; k < 3; ++k) weights[static_cast<std::size_t>(boneMesh.triangles(k, t))] += share;
  }
  double total = 0.0;
  for (const double w : weights) total += w;
  // An empty mesh also stops here with a total of 0, before the fit dereferences the point data.
  if (!(total > 0.0 && std::isfinite(total))) fail("Bone mesh has no triangle of non-zero area.");
  for (double& w : weights) w /= total;
  const Eigen::Matrix3Xd rest = boneMesh.positions;
  RowMajorMatrix3d rotation;
  Eigen::Vector3d translation;
  // The final true asks for a pure rotation. The translation is required by the call but not kept,
  // since only the bone's turn is stored.
  computeBestFitTransform(n, weights.data(), rest.data(), current.data()->data(), rotation.data(),
                          translation.data(), 0, nullptr, nullptr, true);
  boneRotations_[bone] = rotation;
}

std::optional<HarmonicWarper::RowMajorMatrix3d> HarmonicWarper::boneRotation(unsigned bone) const {
  const auto stored = boneRotations_.find(bone);
  if (stored == boneRotations_.end()) return std::nullopt;
  return stored->second;
}

// ---------------------------------------------------------------------------
// Red-green tet meshes of cages

std::shared_ptr<TetMesh> makeRedGreenTetMesh(const TriMeshView& cage, double tetSize, double power,
                                             double propagation) {
  checkTriangleIndices(cage, "Cage");
  // Near the surface the mesher refines to the square of this size.
  const float halving = std::pow(0.5f, static_cast<float>(power));
  const double finest = tetSize * static_cast<double>(halving);
  const auto target = static_cast<float>(finest * finest);
  const std::vector<float> targets(static_cast<std::size_t>(cage.numVertices()), target);
  TetMeshRedGreen::Parameters parameters;
  parameters.tetSize = tetSize;
  parameters.surfaceOnly = false;
  parameters.emptyCavities = false;
  parameters.refinementPropagation = static_cast<float>(propagation);
  parameters.maxResolution = INT_MAX;
  parameters.surfaceRefinement = static_cast<float>(power);
  TetMeshRedGreen::ResolutionCheck report;
  std::shared_ptr<TetMesh> mesh = TetMeshRedGreen::tetrahedralizeObject(cage, targets, parameters, report);
  // A null mesh is a regular outcome here and is passed on to the caller.
  if (mesh) mesh->orientElements();
  return mesh;
}

void WarpTetMeshGenerator::setCage(const TriMeshView& cage) {
  cage_ = cage;
  // Set without comparing: the view only refers to the caller's arrays, and their contents may
  // have changed behind the same pointers.
  stale_ = true;
}

void WarpTetMeshGenerator::setTetSize(double tetSize) {
  if (tetSize != tetSize_) {
    tetSize_ = tetSize;
    stale_ = true;
  }
}

void WarpTetMeshGenerator::setRefinementPower(double power) {
  if (power != refinementPower_) {
    refinementPower_ = power;
    stale_ = true;
  }
}

void WarpTetMeshGenerator::setPropagation(double propagation) {
  if (propagation != propagation_) {
    propagation_ = propagation;
    stale_ = true;
  }
}

void WarpTetMeshGenerator::update() {
  if (stale_) {
    // Nothing of an older cage stays published when the rebuild fails.
    mesh_.reset();
    cached_.reset();
    buildRedGreen();
    // Reached also when the mesher returned null, so an unsuccessful mesh is not retried until
    // something is set anew. An exception skips this line, and the next update tries again.
    stale_ = false;
  }
  mesh_ = cached_;
}

void WarpTetMeshGenerator::buildRedGreen() {
  cached_ = makeRedGreenTetMesh(cage_, tetSize_, refinementPower_, propagation_);
}

// ---------------------------------------------------------------------------
// TetSubMesh

void TetSubMesh::build(const VolumetricMesh& mesh, Span<const int> tetIndices, int count) {
  if (count < 0 || static_cast<std::size_t>(count) > tetIndices.size())
    fail(fmt::format("Cannot take {} tets of a list of {}.", count, tetIndices.size()));
  // Four corners are read per element below, which a smaller element would not have. With a count
  // of 0 nothing is read, so the kind of mesh does not matter.
  if (count > 0 && mesh.getNumElementVertices() != 4) fail("Cannot take tets of a mesh whose elements are not tets.");
  const int numTets = mesh.getNumElements();
  std::vector<int> listed;
  listed.reserve(4 * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int tet = tetIndices[static_cast<std::size_t>(i)];
    if (tet < 0 || tet >= numTets) fail(fmt::format("Tet {} is outside the mesh's {} tets.", tet, numTets));
    const int* corners = mesh.getVertexIndices(tet);
    listed.insert(listed.end(), corners, corners + 4);
  }
  std::vector<int> used = listed;
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());

  const auto rest = tetMeshPositionsView(mesh);
  std::vector<Eigen::Vector3d> local(used.size());
  for (std::size_t v = 0; v < used.size(); ++v) local[v] = rest.col(used[v]);
  std::vector<Eigen::Vector4i> localTets(static_cast<std::size_t>(count));
  std::vector<int> uses(used.size(), 0);
  for (std::size_t c = 0; c < listed.size(); ++c) {
    // The binary search relies on used being sorted, and it finds an exact match because used was
    // made from the same list.
    const auto v = static_cast<int>(std::lower_bound(used.begin(), used.end(), listed[c]) - used.begin());
    // The list holds four corners per tet in a row, so c / 4 is the tet and c % 4 the corner:
    // entry 6 is corner 2 of tet 1.
    localTets[c / 4][static_cast<int>(c % 4)] = v;
    ++uses[static_cast<std::size_t>(v)];
  }
  std::map<int, int> shared;
  for (std::size_t v = 0; v < uses.size(); ++v) {
    if (uses[v] > 1) shared.emplace(static_cast<int>(v), uses[v]);
  }
  // The members are replaced only once all parts are complete, so an exception above leaves the
  // former sub-mesh whole.
  vertices = std::move(used);
  positions = std::move(local);
  tets = std::move(localTets);
  valence = std::move(shared);
}

void TetSubMesh::buildAroundPoints(const VolumetricMesh& mesh, const TetMeshBVTree& tree,
                                   Span<const Eigen::Vector3d> points) {
  if (points.empty()) {
    build(mesh, {}, 0);
    return;
  }
  const TetMeshEmbedding embedding(mesh, tree, matrixOf(points));
  // Two points in the same tet list it twice, and the repeat is kept. That tet then has double
  // weight in the averages at its vertices.
  build(mesh, embedding.tetIndices(), static_cast<int>(points.size()));
}

void TetSubMesh::averageTetMatrices(Span<const Eigen::Matrix4d> perTet, Span<Eigen::Matrix4d> perVertex) const {
  if (perTet.size() != tets.size() || perVertex.size() != vertices.size())
    fail(fmt::format("Cannot average {} tet records onto {} vertices of a sub-mesh of {} tets and {} vertices.",
                     perTet.size(), perVertex.size(), tets.size(), vertices.size()));
  for (Eigen::Matrix4d& record : perVertex) record.setZero();
  for (std::size_t t = 0; t < tets.size(); ++t) {
    for (int k = 0; k < 4; ++k) perVertex[static_cast<std::size_t>(tets[t][k])] += perTet[t];
  }
  // Vertices missing from valence belong to exactly one local tet, so their sum is already the
  // mean.
  for (const auto& [v, count] : valence) perVertex[static_cast<std::size_t>(v)] /= static_cast<double>(count);
}

void TetSubMesh::applyTetTransforms(Span<const Eigen::Matrix4d> transforms, Span<Eigen::Vector3d> positionsOut) const {
  if (transforms.size() != tets.size() || positionsOut.size() != vertices.size())
    fail(fmt::format("Cannot apply {} tet transforms to {} positions of a sub-mesh of {} tets and {} vertices.",
                     transforms.size(), positionsOut.size(), tets.size(), vertices.size()));
  // The output is cleared before the sub-mesh's positions are read, so it must not be that same
  // array.
  for (Eigen::Vector3d& p : positionsOut) p.setZero();
  for (std::size_t t = 0; t < tets.size(); ++t) {
    const Eigen::Matrix4d& T = transforms[t];
    for (int k = 0; k < 4; ++k) {
      const auto v = static_cast<std::size_t>(tets[t][k]);
      // Each tet moves the vertex from its rest position, and the results are added up for the
      // mean. If two tets shift a shared vertex at x = 5 by 1 and by 3, the sum is 6 + 8 = 14 and
      // the division by its valence of 2 gives 7.
      positionsOut[v] += T.topLeftCorner<3, 3>() * positions[v] + T.col(3).head<3>();
    }
  }
  for (const auto& [v, count] : valence) positionsOut[static_cast<std::size_t>(v)] /= static_cast<double>(count);
}

}  // namespace Orvane
