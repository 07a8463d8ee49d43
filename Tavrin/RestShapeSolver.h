#pragma once
// A tissue's rest-shape solver: fits the tet mesh to sculpted versions of the
// tissue's surface (targets) under an elastic regulariser, keeps per target
// and tet the log-stretch log(F^T F) of the fit, and blends the weighted
// log-stretches of all targets into one symmetric rest stretch per tet. The
// fitted positions of every target are stored in the tissue's cache frames.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Halden/meshFittingObjective.h"
#include "Halden/proximalSolver.h"
#include "Halden/volumetricMesh.h"
#include "Tavrin/Embedder.h"

namespace Orvane {

/// |(x1 - x0) . ((x2 - x0) x (x3 - x0))| / 6.
double tetVolume(const Eigen::Vector3d& x0, const Eigen::Vector3d& x1, const Eigen::Vector3d& x2,
                 const Eigen::Vector3d& x3);
/// The signed (x1 - x0) . ((x2 - x0) x (x3 - x0)).
double tetTripleProduct(const Eigen::Vector3d& x0, const Eigen::Vector3d& x1, const Eigen::Vector3d& x2,
                        const Eigen::Vector3d& x3);

/// Pulls principal stretches whose largest magnitude exceeds 100 times the
/// smallest towards their mean magnitude, keeping signs and order, so that the
/// ratio becomes 100.
void limitStretchAnisotropy(double stretches[3]);

struct RestShapeTarget {
  using Matrix = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
  /// Hash of the last shape given; 0 before any.
  std::uint64_t hash = 0;
  /// The sculpted surface rigidly aligned onto the rest surface, one per surface vertex.
  std::vector<Eigen::Vector3d> surfaceTarget;
  double weight = 0.0;
  /// Fitted tet-mesh positions; the start of the next fit.
  std::vector<Eigen::Vector3d> tetPositions;
  /// Per tet log(F^T F) of the fit.
  std::vector<Matrix> logStretch;
  /// tetPositions and logStretch belong to the current surfaceTarget and settings.
  bool solved = false;
  /// The last fit failed; not tried again until the shape or the settings
  /// change or positions are loaded. Contributes the identity meanwhile.
  bool fitFailed = false;
};

class RestShapeSolver {
public:
  using Matrix = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

  struct Settings {
    std::int32_t maxIterations = 20;
    double tolerance = 1e-8;
    double surfacePenalty = 1e8;
    double compressionResistance = 20000.0;
  };

  /// The tissue's tet mesh (not owned; its positions are the rest positions;
  /// it must outlive the solver), its surface at rest (copied) and the
  /// surface's embedding in the mesh. Throws std::runtime_error for a mesh
  /// without tets or of zero volume, or an embedding that does not match the
  /// surface and the mesh; the elastic model's error for a tet whose material
  /// is not an E, nu material.
  RestShapeSolver(const VolumetricMesh& mesh, const TriMeshView& restSurface, const TetMeshEmbedding& embedding);
  ~RestShapeSolver();
  RestShapeSolver(const RestShapeSolver&) = delete;
  RestShapeSolver& operator=(const RestShapeSolver&) = delete;

  /// The target of `index`, created at rest when absent.
  RestShapeTarget& target(int index);
  bool hasTarget(int index) const { return targets_.count(index) != 0; }
  /// Brings the target up to date unless it is solved. A fit that fails (the
  /// linear solver fails or the objective is not finite) is logged as a
  /// warning naming the target, which stays unsolved, keeps its earlier
  /// positions and contributes the identity; it is not tried again until its
  /// shape or the settings change.
  void fitTarget(RestShapeTarget& target);

  /// Changing the penalty makes every target unsolved.
  void setSurfacePenalty(double penalty);
  /// One position per rest-surface vertex (std::runtime_error otherwise).
  /// Unchanged shapes, and changes within 1e-8 of the rest surface's squared
  /// size, keep the target's fit.
  void setTargetShape(int index, const std::vector<Eigen::Vector3d>& positions);
  void setTargetWeight(int index, double weight) { target(index).weight = weight; }
  /// Destroys every target whose index is not in the set.
  void pruneTargets(const std::set<int>& indices);

  /// One symmetric rest stretch per tet: exp(L / 2) of the weighted sum L of
  /// the targets' log-stretches, with its principal stretches pulled
  /// together so that the largest is at most 100 times the smallest.
  std::vector<Matrix> blend();

  /// Empty without targets; else the fitted positions of every target as one
  /// portable archive stream.
  std::vector<char> saveTargets() const;
  /// True for empty bytes (nothing changes). False, changing nothing, when a
  /// stored target has another vertex count than the mesh. Archive errors
  /// propagate and change nothing. Loaded targets are refitted at the next
  /// blend, starting from the stored positions.
  bool loadTargets(const std::vector<char>& bytes);
  /// Whether `loadTargets` would take these bytes for a mesh of that many
  /// vertices, without changing anything: lets a frame restore check every
  /// body before it changes any.
  static bool targetsFit(const std::vector<char>& bytes, int numVertices);

  const Settings& settings() const { return settings_; }
  double meanYoungsModulus() const { return meanYoungsModulus_; }
  double surfaceScale() const { return surfaceScale_; }
  const std::vector<double>& vertexAreas() const { return vertexAreas_; }
  const std::map<int, std::unique_ptr<RestShapeTarget>>& targets() const { return targets_; }
  /// The Newton solver's result of the last fit made.
  const ProximalSolver::Result& lastFit() const { return lastFit_; }
  MeshFittingObjective& objective() { return *objective_; }
  ProximalSolver& proximalSolver() { return *proximalSolver_; }

private:
  int indexOf(const RestShapeTarget& target) const;

  Settings settings_;
  double surfaceScale_ = 0.0;
  double meanYoungsModulus_ = 0.0;
  std::map<int, std::unique_ptr<RestShapeTarget>> targets_;
  std::vector<double> vertexAreas_;
  const VolumetricMesh& mesh_;
  std::vector<Eigen::Vector3d> restSurface_;
  std::unique_ptr<MeshFittingObjective> objective_;
  std::unique_ptr<ProximalSolver> proximalSolver_;
  std::vector<Matrix> restEdgeInverses_;
  ProximalSolver::Result lastFit_;
};

/// Makes the archive entries of the stored targets (the map from target
/// index to fitted positions, and its element), for both portable archives.
void registerRestShapeTargetSerializers();

}  // namespace Orvane
