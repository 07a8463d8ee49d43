/*
 * Keeps a set of indexed target surfaces, fits the tet mesh to each one, and blends the resulting
 * per-tet stretches by weight. The constructor prepares the rest data and one objective with one
 * solver, which all targets share, so fits run one at a time. Setting a shape, changing the
 * penalty or loading saved positions only marks targets as unsolved; the next blend fits those
 * with a non-zero weight and reuses the rest. Each fit stores the logarithm of a rotation-free
 * stretch per tet, which lets blend add targets linearly and return to a symmetric stretch with an
 * exponential.
 */
#include "Tavrin/RestShapeSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <boost/serialization/map.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "Core/ContentHash.h"
#include "Core/Logging.h"
#include "Halden/bestFitTransform.h"
#include "Halden/matrix3x3.h"
#include "Halden/tetMesh.h"
#include "Tavrin/TetMesh.h"
#include "persistence/Blob.h"
#include "persistence/EigenSerialization.h"
#include "persistence/Registration.h"

namespace Orvane {

namespace {

using StoredTargets = std::map<int, std::vector<Eigen::Vector3d>>;

/// The doubles' bits folded in order (+0 and -0 alike).
std::uint64_t hashPositions(const std::vector<Eigen::Vector3d>& positions) {
  std::uint64_t h = 0;
  for (const Eigen::Vector3d& p : positions) {
    for (int c = 0; c < 3; ++c) {
      const double v = p[c];
      std::uint64_t k = 0;
      if (v != 0.0) std::memcpy(&k, &v, sizeof k);
      foldIntoHash(h, k);
    }
  }
  return h;
}

// Runs over the entries of a, so b must have at least as many.
double squaredDistanceSum(const std::vector<Eigen::Vector3d>& a, const std::vector<Eigen::Vector3d>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]).squaredNorm();
  return sum;
}

TetMesh copyAsTetMesh(const VolumetricMesh& mesh) {
  if (const auto* tets = dynamic_cast<const TetMesh*>(&mesh)) return *tets;
  throw std::runtime_error("The rest-shape solver needs a tetrahedral mesh");
}

// Point i occupies entries 3i to 3i + 2, the layout that fitTarget reads back from the solver and
// setTargetShape from the alignment.
std::vector<double> flatten(const std::vector<Eigen::Vector3d>& points) {
  std::vector<double> out(3 * points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (int c = 0; c < 3; ++c) out[3 * i + static_cast<std::size_t>(c)] = points[i][c];
  }
  return out;
}

}  // namespace

// Six times the signed volume: the origin and the three unit points in x, y, z order give 1, and
// swapping two corners flips the sign.
double tetTripleProduct(const Eigen::Vector3d& x0, const Eigen::Vector3d& x1, const Eigen::Vector3d& x2,
                        const Eigen::Vector3d& x3) {
  return (x1 - x0).dot((x2 - x0).cross(x3 - x0));
}

double tetVolume(const Eigen::Vector3d& x0, const Eigen::Vector3d& x1, const Eigen::Vector3d& x2,
                 const Eigen::Vector3d& x3) {
  return std::abs(tetTripleProduct(x0, x1, x2, x3)) / 6.0;
}

// Pulls the magnitudes towards their mean just far enough that the largest is 100 times the
// smallest; signs and the sum of magnitudes are kept. For (3, 0, 0) the mean is 1 and a = 99 /
// 102, which gives about (2.94, 0.0294, 0.0294).
void limitStretchAnisotropy(double s[3]) {
  const double largest = std::max({std::abs(s[0]), std::abs(s[1]), std::abs(s[2])});
  const double smallest = std::min({std::abs(s[0]), std::abs(s[1]), std::abs(s[2])});
  // Three zeros also leave here. Past this test both the mean and largest - 100 smallest are
  // positive, so the division below is well defined and a lies between 0 and 1.
  if (!(largest > 100.0 * smallest)) return;
  const double mean = (std::abs(s[0]) + std::abs(s[1]) + std::abs(s[2])) / 3.0;
  const double a = 99.0 * mean / (largest - 100.0 * smallest + 99.0 * mean);
  for (int i = 0; i < 3; ++i) s[i] = std::copysign(a * std::abs(s[i]) + (1.0 - a) * mean, s[i]);
}

RestShapeSolver::RestShapeSolver(const VolumetricMesh& mesh, const TriMeshView& restSurface,
                                 const TetMeshEmbedding& embedding)
    : mesh_(mesh) {
  const int numTets = mesh_.getNumElements();
  const int numSurfaceVerts = restSurface.numVertices();
  if (numTets < 1 || mesh_.getNumElementVertices() != 4) {
    throw std::runtime_error("The rest-shape solver needs a mesh with tetrahedra");
  }
  if (embedding.size() != static_cast<std::size_t>(numSurfaceVerts) ||
      embedding.numTetVerts() != mesh_.getNumVertices()) {
    throw std::runtime_error(fmt::format(
        "The rest-shape solver's surface embedding has {} points in a mesh of {} vertices, not {} in {}",
        embedding.size(), embedding.numTetVerts(), numSurfaceVerts, mesh_.getNumVertices()));
  }
  // The objective takes its own mesh by move further down. Copying here also rejects a mesh of
  // another type before the per-tet work starts.
  TetMesh tetMesh = copyAsTetMesh(mesh_);

  // Per tet: inverse rest edge matrix, V E and V. Summed in tet order after
  // the parallel pass so that the means do not depend on the thread count.
  restEdgeInverses_.resize(static_cast<std::size_t>(numTets));
  std::vector<double> weighted(static_cast<std::size_t>(numTets)), volumes(static_cast<std::size_t>(numTets));
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const int* v = mesh_.getVertexIndices(t);
      const Eigen::Vector3d x0 = mesh_.getVertex(v[0]), x1 = mesh_.getVertex(v[1]), x2 = mesh_.getVertex(v[2]),
                            x3 = mesh_.getVertex(v[3]);
      // Edges run from corner 3. fitTarget must build its deformed edges in the same column order,
      // or their product with this inverse would not be the tet's deformation.
      Matrix D;
      D.col(0) = x0 - x3;
      D.col(1) = x1 - x3;
      D.col(2) = x2 - x3;
      const std::size_t k = static_cast<std::size_t>(t);
      restEdgeInverses_[k] = adjugateInverse3x3(D);
      const auto* material = dynamic_cast<const VolumetricMesh::ENuMaterial*>(
          mesh_.getMaterial(mesh_.getElementMaterial(t)));
      const double E = material ? material->getE() : std::nan("");
      volumes[k] = tetVolume(x0, x1, x2, x3);
      weighted[k] = volumes[k] * E;
    }
  });
  double sumVE = 0.0, sumV = 0.0;
  for (int t = 0; t < numTets; ++t) {
    sumVE += weighted[static_cast<std::size_t>(t)];
    sumV += volumes[static_cast<std::size_t>(t)];
  }
  // Written as a negated comparison so that a NaN volume is refused too; the sum is a divisor
  // twice below.
  if (!(sumV > 0.0)) throw std::runtime_error("The rest-shape solver needs a mesh of positive volume");
  meanYoungsModulus_ = sumVE / sumV;

  const std::vector<float> areas = restSurface.vertexAreas();
  vertexAreas_.assign(areas.begin(), areas.end());
  double areaSum = 0.0;
  for (const double a : vertexAreas_) areaSum += a;
  // A length that grows linearly with the model: areas summing to 6 around a volume of 1 give 6,
  // and the same shape at twice the size gives 24 / 2 = 12. blend divides the penalty weight by
  // it.
  surfaceScale_ = areaSum / std::cbrt(sumV);

  restSurface_.resize(static_cast<std::size_t>(numSurfaceVerts));
  for (int i = 0; i < numSurfaceVerts; ++i) restSurface_[static_cast<std::size_t>(i)] = restSurface.positions.col(i);

  // The solver is built on the objective, so the objective has to exist first. tetMesh is moved
  // from here and must not be used afterwards.
  objective_ = std::make_unique<MeshFittingObjective>(std::move(tetMesh), numSurfaceVerts, embedding.indices(),
                                                      embedding.weights(), areas);
  proximalSolver_ = std::make_unique<ProximalSolver>(*objective_);
}

RestShapeSolver::~RestShapeSolver() = default;

// Creates the target on first use, at rest: its surface is the rest surface and its tet positions
// are those of the mesh, which become the starting point of the first fit.
RestShapeTarget& RestShapeSolver::target(int index) {
  auto it = targets_.find(index);
  if (it == targets_.end()) {
    auto created = std::make_unique<RestShapeTarget>();
    created->surfaceTarget = restSurface_;
    created->tetPositions = getTetMeshPositions(mesh_);
    created->logStretch.assign(static_cast<std::size_t>(mesh_.getNumElements()), Matrix::Identity());
    it = targets_.emplace(index, std::move(created)).first;
  }
  return *it->second;
}

int RestShapeSolver::indexOf(const RestShapeTarget& target) const {
  for (const auto& [index, t] : targets_) {
    if (t.get() == &target) return index;
  }
  return -1;
}

void RestShapeSolver::fitTarget(RestShapeTarget& target) {
  // Either flag means logStretch is already usable, holding a fit or the zeros of a failure.
  // Without the second flag a failing target would run the solver again on every blend.
  if (target.solved || target.fitFailed) return;
  // The objective still holds the surface of whichever target was fitted last, so it is replaced
  // before each solve. The solver starts from this target's latest tet positions, which a failed
  // solve leaves unchanged.
  objective_->targetPositions_ = target.surfaceTarget;
  proximalSolver_->setVariables(flatten(target.tetPositions));
  const ProximalSolver::Result result = proximalSolver_->solve();
  lastFit_ = result;
  if (result.failed) {
    // Contributes the identity until its shape or the settings change.
    std::fill(target.logStretch.begin(), target.logStretch.end(), Matrix::Zero());
    target.fitFailed = true;
    ORVANE_LOG(corelog::Verbosity_WARNING,
               "Rest-shape target {} could not be fitted; it is left out of the blend", indexOf(target));
    return;
  }
  const std::vector<double>& x = proximalSolver_->variables();
  for (std::size_t v = 0; v < target.tetPositions.size(); ++v) {
    target.tetPositions[v] = Eigen::Vector3d(x[3 * v], x[3 * v + 1], x[3 * v + 2]);
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, mesh_.getNumElements()), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const int* v = mesh_.getVertexIndices(t);
      const auto y = [&](int k) -> const Eigen::Vector3d& { return target.tetPositions[static_cast<std::size_t>(v[k])]; };
      Matrix edges;
      edges.col(0) = y(0) - y(3);
      edges.col(1) = y(1) - y(3);
      edges.col(2) = y(2) - y(3);
      const Matrix F = edges * restEdgeInverses_[static_cast<std::size_t>(t)];
      const Matrix C = F.transpose() * F;
      logSymmetric3x3(target.logStretch[static_cast<std::size_t>(t)].data(), C.data());
    }
  });
  target.solved = true;
}

void RestShapeSolver::setSurfacePenalty(double penalty) {
  // Setting the value already in use must not discard finished fits, which are costly. A real
  // change alters the objective for every target, so all are marked for refitting, failed ones
  // included; their tet positions stay as starting points.
  Settings next = settings_;
  next.surfacePenalty = penalty;
  if (next.maxIterations == settings_.maxIterations && next.tolerance == settings_.tolerance &&
      next.surfacePenalty == settings_.surfacePenalty &&
      next.compressionResistance == settings_.compressionResistance) {
    return;
  }
  settings_ = next;
  for (auto& entry : targets_) {
    entry.second->solved = false;
    entry.second->fitFailed = false;
  }
}

void RestShapeSolver::setTargetShape(int index, const std::vector<Eigen::Vector3d>& positions) {
  if (positions.size() != restSurface_.size()) {
    throw std::runtime_error(fmt::format("A rest-shape target needs {} positions, not {}", restSurface_.size(),
                                         positions.size()));
  }
  RestShapeTarget& t = target(index);
  const std::uint64_t h = hashPositions(positions);
  // The hash covers the positions as passed in, before alignment, so sending the same shape again
  // costs no alignment and no refit.
  if (h == t.hash) return;
  t.hash = h;
  const std::vector<Eigen::Vector3d> old = t.surfaceTarget;

  const int n = static_cast<int>(restSurface_.size());
  const std::vector<double> source = flatten(positions), rest = flatten(restSurface_);
  std::vector<double> aligned(source.size());
  double R[9], translation[3];
  // Moves the new shape onto the rest surface by a best-fit transform weighted with the vertex
  // areas, so that the distances below compare shapes rather than placement.
  computeBestFitTransform(n, vertexAreas_.data(), source.data(), rest.data(), R, translation, 0, nullptr,
                          aligned.data(), true);
  for (std::size_t i = 0; i < t.surfaceTarget.size(); ++i) {
    t.surfaceTarget[i] = Eigen::Vector3d(aligned[3 * i], aligned[3 * i + 1], aligned[3 * i + 2]);
  }

  const double u = squaredDistanceSum(old, t.surfaceTarget);
  double restSize = 0.0;
  for (const Eigen::Vector3d& p : restSurface_) restSize += p.squaredNorm();
  // The threshold is relative to the sum of squared rest coordinates: with a sum of 100, a total
  // squared change of up to 1e-6 keeps the present fit, or the present failure.
  const double v = 1e-8 * restSize;
  if (v >= u) return;
  const double w = squaredDistanceSum(restSurface_, t.surfaceTarget);
  t.fitFailed = false;
  // With u = 4 and w = 1 the rest pose is the nearer start. A target just created, or created by
  // loadTargets, still has the rest surface as its old one, so u equals w and its tet positions
  // are kept as the start.
  if (u > w) {
    // Closer to the rest surface than to the previous target: start again at rest.
    t.tetPositions = getTetMeshPositions(mesh_);
    // The shape is the rest shape within the threshold, so the zero logarithm of an identity
    // stretch is stored without running the solver.
    if (w < v) {
      std::fill(t.logStretch.begin(), t.logStretch.end(), Matrix::Zero());
      t.solved = true;
    } else {
      t.solved = false;
    }
  } else {
    t.solved = false;
  }
}

// Erased targets lose their fit, and references to them dangle; asking for the same index later
// starts again from rest. An empty set removes all targets.
void RestShapeSolver::pruneTargets(const std::set<int>& indices) {
  for (auto it = targets_.begin(); it != targets_.end();) {
    it = indices.count(it->first) ? std::next(it) : targets_.erase(it);
  }
}

std::vector<RestShapeSolver::Matrix> RestShapeSolver::blend() {
  // Must precede the fits below, which read this weight through the shared objective.
  // setSurfacePenalty only stores the penalty, so this is where it takes effect.
  objective_->weight_ = meanYoungsModulus_ * settings_.surfacePenalty / surfaceScale_;
  objective_->setCompressionResistance(1, settings_.compressionResistance);
  proximalSolver_->setOptions(settings_.maxIterations, settings_.tolerance);

  const std::size_t numTets = static_cast<std::size_t>(mesh_.getNumElements());
  // Fits one after another in index order; the sums per tet in the parallel
  // loop below, each in that same order.
  std::vector<const RestShapeTarget*> weighted;
  for (auto& entry : targets_) {
    RestShapeTarget& t = *entry.second;
    // A target without weight is not fitted, so it costs no solve until its weight changes.
    if (t.weight == 0.0) continue;
    fitTarget(t);
    weighted.push_back(&t);
  }

  std::vector<Matrix> U(numTets);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numTets), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      // With no weighted targets this stays zero, every s is exp(0) = 1, and U is the identity.
      // One target of uniform stretch 2 at weight 0.5 sums to 0.5 log 4 and yields exp(0.25 log
      // 4), about 1.414.
      Matrix L = Matrix::Zero();
      for (const RestShapeTarget* t : weighted) L += t->weight * t->logStretch[k];
      double lambda[3], vectors[9];
      symmetricEigenDecomposition3x3(L.data(), lambda, vectors);
      double s[3];
      for (int i = 0; i < 3; ++i) s[i] = std::exp(0.5 * lambda[i]);
      limitStretchAnisotropy(s);
      // Eigenvectors are consecutive triples: column i of V is triple i.
      const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::ColMajor>> V(vectors);
      U[k] = V * Eigen::Vector3d(s[0], s[1], s[2]).asDiagonal() * V.transpose();
    }
  });
  return U;
}

void registerRestShapeTargetSerializers() {
  persistence::registerSerializers<StoredTargets::value_type, StoredTargets>();
}

// Stores only the fitted tet positions, not surfaces, weights or logarithms. Without targets the
// result is empty, which targetsFit and loadTargets both accept.
std::vector<char> RestShapeSolver::saveTargets() const {
  std::vector<char> bytes;
  if (targets_.empty()) return bytes;
  StoredTargets stored;
  for (const auto& [index, t] : targets_) stored.emplace(index, t->tetPositions);
  bytes.reserve(1000);
  saveBlob(stored, bytes);
  return bytes;
}

// Tests a blob without changing any solver: unreadable data gives false here, whereas loadTargets
// lets the exception through.
bool RestShapeSolver::targetsFit(const std::vector<char>& bytes, int numVertices) {
  if (bytes.empty()) return true;
  StoredTargets stored;
  try {
    loadBlob(bytes, stored);
  } catch (const std::exception&) {
    return false;
  }
  return std::all_of(stored.begin(), stored.end(), [&](const auto& entry) {
    return entry.second.size() == static_cast<std::size_t>(numVertices);
  });
}

bool RestShapeSolver::loadTargets(const std::vector<char>& bytes) {
  if (bytes.empty()) return true;
  StoredTargets stored;
  loadBlob(bytes, stored);
  const std::size_t n = static_cast<std::size_t>(mesh_.getNumVertices());
  // All sizes are checked before the first target is touched, so a mismatch returns false with the
  // existing targets unchanged.
  for (const auto& entry : stored) {
    if (entry.second.size() != n) return false;
  }
  for (auto& [index, positions] : stored) {
    RestShapeTarget& t = target(index);
    t.tetPositions = std::move(positions);
    // The logarithms were not stored, so the target has to be fitted again, starting from the
    // loaded positions. Targets whose index is not in the blob keep their state.
    t.solved = false;
    t.fitFailed = false;
  }
  return true;
}

}  // namespace Orvane
