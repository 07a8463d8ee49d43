#pragma once
// Surface data carried into a tet mesh by a smoothness problem: the tet-mesh
// values minimise a Laplacian energy (harmonic, squared Laplacian or
// biharmonic) while matching the surface values, imposed as hard constraints
// at the vertices of the tets holding surface points, as compliant surface
// constraints, or as a surface penalty. The system is built and factored (or
// preconditioned) once at construction; a transfer forms a right-hand side
// and solves.

#include <cstdint>
#include <memory>
#include <vector>

#include "Halden/LagrangeMultiplierSolver.h"
#include "Halden/linearSolver.h"
#include "Halden/sparseMatrix.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/TriToTetInterpolation.h"

namespace Orvane {

/// The energy whose minimiser the transfer takes.
enum class LaplaceMethod : std::int16_t {
  Harmonic = 0,          ///< K, the linear finite-element Laplacian
  SquaredLaplacian = 1,  ///< KᵀK
  Biharmonic = 2,        ///< (K + B)ᵀ V⁻¹ (K + B), B the boundary-face term, V lumped volumes
};

class HarmonicInterpolation : public TriToTetInterpolation {
public:
  /// How the surface values are imposed.
  enum class ConstraintMode : std::int16_t {
    /// Every vertex of a tet that holds a surface point (all weights
    /// non-negative) takes the weighted mean of those points' values exactly.
    HardVertex = 0,
    /// T x = S d (the surface coupling, rows without entries dropped) in the
    /// least-squares sense with weight 1 / compliance.
    SoftSurface = 1,
    /// (L + T / compliance) x = S d / compliance.
    SurfacePenalty = 2,
  };

  struct Options {
    LaplaceMethod laplaceMethod = LaplaceMethod::Harmonic;
    ConstraintMode constraintMode = ConstraintMode::HardVertex;
    double compliance = 0.1;  ///< softness of the surface match in modes 1 and 2
    /// Nonzero: a direct solver in mode 2; else conjugate gradients with a
    /// block-Jacobi preconditioner.
    std::int16_t useDirectSolver = 0;
  };

  /// The surface's vertices are embedded in `tets` here (in parallel).
  HarmonicInterpolation(const TriMeshView& surface, const TetMesh& tets);
  HarmonicInterpolation(const TriMeshView& surface, const TetMesh& tets, Options options);
  /// With a ready embedding of the surface's vertices (copied).
  HarmonicInterpolation(const TriMeshView& surface, const TetMeshEmbedding& embedding, const TetMesh& tets);
  /// Builds the operator, the constraints and the solver; keeps no reference
  /// to the meshes or the embedding. Throws std::runtime_error "Unknown
  /// LaplaceMethod argument: <value>", "Unknown ConstraintMode argument:
  /// <value>", "Matrix factorization failed with code <code>" (mode 2, direct
  /// solver) or, in modes 1 and 2, "Cannot interpolate from tri-mesh to
  /// tet-mesh, because the triangles don't touch the tets".
  HarmonicInterpolation(const TriMeshView& surface, const TetMeshEmbedding& embedding, const TetMesh& tets,
                        Options options);
  ~HarmonicInterpolation() override;

  using TriToTetInterpolation::interpolate;
  /// A failed solve throws "Solver failed. Error code <code>" (mode 2) or
  /// "Solver error code <code>"; in mode 0 an embedding of another point
  /// count than the surface data throws "Incompatible surfaceVertData size:
  /// <size>". `tetData` may then hold partial results. Sizes other than the
  /// meshes' vertex counts are fatal.
  void interpolate(Span<double> tetData, Span<const double> surfaceData) override;
  /// In mode 2 one solve of three right-hand sides, started from the mean
  /// surface point; sizes other than the meshes' vertex counts throw
  /// "Incompatible surfaceVertData size: <columns>" or "Incompatible tetData
  /// size: <columns>" (cages come from users). Other modes: three scalar
  /// transfers.
  void interpolate(Eigen::Ref<Eigen::Matrix3Xd> tetData, const Eigen::Ref<const Eigen::Matrix3Xd>& surfaceData) override;

private:
  void init(const TriMeshView& surface, const TetMeshEmbedding& embedding, const TetMesh& tets, Options options);
  /// Mode 0: factors the operator's block of the unconstrained vertices when
  /// it is positive definite (every free vertex linked to a constrained one);
  /// false leaves the bordered system to be solved instead.
  bool factorReducedSystem();
  void solveReducedSystem(Span<double> tetData, Span<const double> surfaceData);
  /// Mode 0: the last m entries of rhs_ from the surface values, using its
  /// first N entries as scratch.
  void computeConstraintValues(Span<const double> surfaceVertData);

  std::vector<double> rhs_;
  std::vector<int> constrainedVerts_;
  TetMeshEmbedding embedding_;
  std::unique_ptr<Halden::SparseMatrix> laplacian_;
  std::unique_ptr<Halden::SparseMatrix> complianceMatrix_;
  std::unique_ptr<Halden::SparseMatrix> constraintMatrix_;
  /// Mode 0 with the constrained vertices eliminated: solver_ holds the
  /// factors of the free block (none when every vertex is constrained).
  bool reducedSystem_ = false;
  std::unique_ptr<Halden::SparseMatrix> surfaceCoupling_;
  LagrangeMultiplierSolver::UniquePtr constrainedSolver_{nullptr, &LagrangeMultiplierSolver::destroy};
  std::unique_ptr<LinearSolver> solver_;
  ConstraintMode mode_ = ConstraintMode::HardVertex;
  std::int16_t useDirectSolver_ = 0;
};

}  // namespace Orvane
