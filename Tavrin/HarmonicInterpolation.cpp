/*
 * Carries values given at surface vertices to the vertices of a tet mesh by solving a system built
 * on a discrete Laplace operator. init assembles the operator and the constraints and sets up one
 * solver; interpolate then only forms a right-hand side and solves. HardVertex prescribes values
 * at the corners of tets that hold surface points, SoftSurface adds coupling rows with
 * multipliers, and SurfacePenalty adds the coupling to the operator itself. Scalar transfers share
 * the member buffer rhs_, first N entries for the vertices and the rest for the constraints, so
 * calls on one object must not overlap.
 */
#include "Tavrin/HarmonicInterpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/ApproximateBlockJacobi.h"
#include "Halden/CGSolver.h"
#include "Halden/PardisoSolver.h"
#include "Halden/sparseMatrixMapBuilder.h"
#include "Halden/tetLaplacian.h"
#include "Tavrin/SurfaceCoupling.h"

namespace Orvane {

namespace {

Halden::SparseMatrix laplaceOperator(const TetMesh& tets, LaplaceMethod method) {
  switch (method) {
    case LaplaceMethod::Harmonic:
      return tetLaplacian(tets, false);
    case LaplaceMethod::SquaredLaplacian:
      return tetLaplacian(tets, true);
    case LaplaceMethod::Biharmonic:
      return biharmonicMatrix(tets);
  }
  throwCheckFailure("false", formatCheckMessage("Unknown LaplaceMethod argument: {}", static_cast<int>(method)));
}

}  // namespace

HarmonicInterpolation::HarmonicInterpolation(const TriMeshView& surface, const TetMesh& tets)
    : HarmonicInterpolation(surface, tets, Options{}) {}

// Builds a temporary embedding of the surface points in the tets; init stores its own copy, so the
// temporary need not outlive the constructor.
HarmonicInterpolation::HarmonicInterpolation(const TriMeshView& surface, const TetMesh& tets, Options options)
    : HarmonicInterpolation(surface, TetMeshEmbedding(tets, surface.positions), tets, options) {}

HarmonicInterpolation::HarmonicInterpolation(const TriMeshView& surface, const TetMeshEmbedding& embedding,
                                             const TetMesh& tets)
    : HarmonicInterpolation(surface, embedding, tets, Options{}) {}

HarmonicInterpolation::HarmonicInterpolation(const TriMeshView& surface, const TetMeshEmbedding& embedding,
                                             const TetMesh& tets, Options options)
    : TriToTetInterpolation(surface, tets) {
  init(surface, embedding, tets, options);
}

HarmonicInterpolation::~HarmonicInterpolation() = default;

void HarmonicInterpolation::init(const TriMeshView& surface, const TetMeshEmbedding& embedding, const TetMesh& tets,
                                 Options options) {
  ProfileScope scope("HarmonicInterpolation::init");
  const auto mode = static_cast<int>(options.constraintMode);
  // Rejects a mode outside the enum before the branches below, whose last else would take it for
  // SurfacePenalty.
  ORVANE_CHECK(mode >= 0 && mode <= 2, "Unknown ConstraintMode argument: {}", mode);
  embedding_ = embedding;
  mode_ = options.constraintMode;
  useDirectSolver_ = options.useDirectSolver;

  laplacian_ = std::make_unique<Halden::SparseMatrix>(laplaceOperator(tets, options.laplaceMethod));
  const int N = laplacian_->GetNumRows();
  if (N != tets.getNumVertices()) abortCheckFailure("N == tets.getNumVertices()", "");

  if (mode_ == ConstraintMode::HardVertex) {
    // A negative barycentric weight marks a point outside its tet. Such a point constrains
    // nothing; any other point constrains all four corners of its tet.
    for (std::size_t p = 0; p < embedding_.size(); ++p) {
      // A NaN weight fails the test as a negative one does.
      if (!(embedding_.weights()[p].array() >= 0.0f).all()) continue;
      const Eigen::Vector4i& v = embedding_.indices()[p];
      constrainedVerts_.insert(constrainedVerts_.end(), v.data(), v.data() + 4);
    }
    // Ascending order without repeats is relied on later: position j is the constraint row, and
    // solveReducedSystem walks the list alongside the vertex numbers.
    std::sort(constrainedVerts_.begin(), constrainedVerts_.end());
    constrainedVerts_.erase(std::unique(constrainedVerts_.begin(), constrainedVerts_.end()), constrainedVerts_.end());
    const int m = narrow<int>(constrainedVerts_.size());
    SparseMatrixMapBuilder selection(m, N);
    for (int j = 0; j < m; ++j) selection.AddEntry(j, constrainedVerts_[static_cast<std::size_t>(j)], 1.0);
    constraintMatrix_ = std::make_unique<Halden::SparseMatrix>(selection);
  } else {
    SparseMatrixMapBuilder T(N, N), S(N, surface.numVertices());
    assembleSurfaceCoupling(tets, surface, T, S);
    if (mode_ == ConstraintMode::SoftSurface) {
      // Row i of T and row i of S form one equation, so both matrices have to lose the same rows
      // here.
      T.RemoveEmptyRows();
      S.RemoveEmptyRows();
      constraintMatrix_ = std::make_unique<Halden::SparseMatrix>(T);
      surfaceCoupling_ = std::make_unique<Halden::SparseMatrix>(S);
      // Constraint rows of the operator's magnitude keep the bordered system
      // well scaled.
      const double largest = constraintMatrix_->MaxAbsEntry();
      // Both sides take the same factor: with largest entries 8 in the operator and 2 in the
      // constraints, r is 4. A constraint matrix of zeros keeps r at 1 instead of dividing by
      // zero.
      const double r = largest == 0.0 ? 1.0 : laplacian_->MaxAbsEntry() / largest;
      constraintMatrix_->ScalarMultiply(r);
      surfaceCoupling_->ScalarMultiply(r);
      // Sized after the empty rows are gone, to have one row per remaining constraint.
      complianceMatrix_ =
          std::make_unique<Halden::SparseMatrix>(-options.compliance, constraintMatrix_->GetNumRows());
    } else {
      const Halden::SparseMatrix coupling(T);
      // The penalty system is (L + T / c) x = S u / c for compliance c, which must not be zero; c
      // = 0.01 weights the coupling by 100. constraintMatrix_ stays null, which leads to the
      // unconstrained solvers below.
      laplacian_ = std::make_unique<Halden::SparseMatrix>(1.0, *laplacian_, 1.0 / options.compliance, coupling);
      surfaceCoupling_ = std::make_unique<Halden::SparseMatrix>(S);
      surfaceCoupling_->ScalarMultiply(1.0 / options.compliance);
    }
  }

  // On success no bordered system is built; on false the Lagrange multiplier solver takes over
  // with the same constraints.
  if (mode_ == ConstraintMode::HardVertex && factorReducedSystem()) return;
  if (constraintMatrix_) {
    constrainedSolver_ = LagrangeMultiplierSolver::create(laplacian_.get(), constraintMatrix_.get(),
                                                          complianceMatrix_.get(), 0, nullptr, false);
    // A failed factorisation is logged by the solver; transfers then fail.
    constrainedSolver_->Factor();
  } else if (useDirectSolver_ != 0) {
    auto direct = std::make_unique<PardisoSolver>(laplacian_.get(), 2, 3, 0, 0);
    const int errorCode = direct->FactorMatrix(laplacian_.get());
    ORVANE_CHECK(errorCode == 0, "Matrix factorization failed with code {}", errorCode);
    solver_ = std::move(direct);
  } else {
    const Span<const double> positions(tets.getVertices(), 3 * static_cast<std::size_t>(N));
    solver_ = std::make_unique<PreconditionedCGSolver>(
        laplacian_.get(), std::make_unique<ApproximateBlockJacobi>(laplacian_.get(), positions, 0));
  }
}

void HarmonicInterpolation::interpolate(Span<double> tetData, Span<const double> surfaceData) {
  if (!areEqual(tetData.size(), numTetMeshVerts_)) {
    abortCheckFailure("vertData.size() == this->numTetMeshVerts_", "tetData size doesn't match the number of tet verts");
  }
  if (!areEqual(surfaceData.size(), numTriMeshVerts_)) {
    abortCheckFailure("surfaceData.size() == numTriMeshVerts_",
                      "surface data size doesn't match the number of surface vertices");
  }
  // A value that is not finite reaches every vertex through the solve, and
  // the solvers refuse such a right-hand side: every result is NaN instead.
  if (!std::all_of(surfaceData.begin(), surfaceData.end(), [](double v) { return std::isfinite(v); })) {
    std::fill(tetData.begin(), tetData.end(), std::numeric_limits<double>::quiet_NaN());
    return;
  }
  const auto N = static_cast<std::size_t>(laplacian_->GetNumRows());
  if (mode_ == ConstraintMode::SurfacePenalty) {
    rhs_.resize(N);
    surfaceCoupling_->MultiplyVector(surfaceData.data(), rhs_.data());
    // tetData doubles as the starting vector, so old contents are cleared before an iterative
    // solve.
    std::fill(tetData.begin(), tetData.end(), 0.0);
    const int code = solver_->SolveLinearSystem(tetData.data(), rhs_.data());
    ORVANE_CHECK(code == 0, "Solver failed. Error code {}", code);
    return;
  }
  const auto m = static_cast<std::size_t>(constraintMatrix_->GetNumRows());
  rhs_.resize(N + m);
  if (reducedSystem_) {
    solveReducedSystem(tetData, surfaceData);
    return;
  }
  if (mode_ == ConstraintMode::HardVertex) {
    // Uses the first N entries of rhs_ as scratch, which is why they are zeroed only afterwards.
    computeConstraintValues(surfaceData);
  } else {
    surfaceCoupling_->MultiplyVector(surfaceData.data(), rhs_.data() + N);
  }
  std::fill(rhs_.begin(), rhs_.begin() + static_cast<std::ptrdiff_t>(N), 0.0);
  std::vector<double> x(N + m, std::numeric_limits<double>::quiet_NaN());
  const int code = constrainedSolver_->SolveLinearSystem(x.data(), rhs_.data());
  ORVANE_CHECK(code == 0, "Solver error code {}", code);
  std::copy(x.begin(), x.begin() + numTetMeshVerts_, tetData.begin());
}

void HarmonicInterpolation::interpolate(Eigen::Ref<Eigen::Matrix3Xd> tetData,
                                        const Eigen::Ref<const Eigen::Matrix3Xd>& surfaceData) {
  if (mode_ != ConstraintMode::SurfacePenalty) {
    TriToTetInterpolation::interpolate(tetData, surfaceData);
    return;
  }
  ORVANE_CHECK(surfaceData.cols() == numTriMeshVerts_, "Incompatible surfaceVertData size: {}", surfaceData.cols());
  ORVANE_CHECK(tetData.cols() == numTetMeshVerts_, "Incompatible tetData size: {}", tetData.cols());
  // Row by row, so that a row that is not finite gives NaN alone.
  if (!surfaceData.allFinite()) {
    TriToTetInterpolation::interpolate(tetData, surfaceData);
    return;
  }
  // Column-major 3 x n is n rows of three: the layout of the solvers'
  // several right-hand sides.
  const Eigen::Matrix3Xd in = surfaceData;
  Eigen::Matrix3Xd rhs(3, laplacian_->GetNumRows());
  // A packed copy is passed, since the Ref may have gaps between its columns that a raw pointer
  // would not show.
  surfaceCoupling_->MultiplyVectors(3, in.data(), rhs.data());
  Eigen::Matrix3Xd x(3, numTetMeshVerts_);
  // Starts each row at the mean of its surface values, so a row of 1, 2 and 6 starts at 3
  // everywhere.
  x.colwise() = in.rowwise().mean();
  const int code = solver_->SolveLinearSystemMultipleRHS(3, x.data(), rhs.data());
  ORVANE_CHECK(code == 0, "Solver failed. Error code {}", code);
  tetData = x;
}

// Tries to eliminate the constrained vertices and factor the rest. False means nothing was stored
// and the caller has to use the bordered system.
bool HarmonicInterpolation::factorReducedSystem() {
  const int N = laplacian_->GetNumRows();
  if (constrainedVerts_.empty()) return false;
  // The operator is positive semidefinite and annihilates only what is
  // constant on a connected part, so once every free vertex is linked to a
  // constrained one the free block is positive definite: the same solution as
  // the bordered system, from a Cholesky factorization that runs beside
  // others (the bordered system's pivoting solver runs one at a time).
  std::vector<char> reached(static_cast<std::size_t>(N), 0);
  std::vector<int> front(constrainedVerts_);
  for (const int v : front) reached[static_cast<std::size_t>(v)] = 1;
  const auto& offsets = laplacian_->GetRowOffsets();
  const auto& columns = laplacian_->GetColumnIndices();
  // The list grows while it is walked, so it is indexed rather than iterated. On a chain 0-1-2
  // with vertex 0 constrained it becomes 0, 1, 2 and covers all vertices; a part without a
  // constrained vertex would leave it shorter than N.
  for (std::size_t i = 0; i < front.size(); ++i) {
    const auto row = static_cast<std::size_t>(front[i]);
    for (int e = offsets[row]; e < offsets[row + 1]; ++e) {
      const int neighbour = columns[static_cast<std::size_t>(e)];
      if (reached[static_cast<std::size_t>(neighbour)]) continue;
      reached[static_cast<std::size_t>(neighbour)] = 1;
      front.push_back(neighbour);
    }
  }
  if (front.size() != static_cast<std::size_t>(N)) return false;
  // With every vertex constrained there is no free block: solver_ stays null and
  // solveReducedSystem returns the constraint values alone.
  if (front.size() > constrainedVerts_.size()) {
    Halden::SparseMatrix reduced(*laplacian_);
    reduced.RemoveRowsAndColumns(narrow<int>(constrainedVerts_.size()), constrainedVerts_.data());
    std::unique_ptr<PardisoSolver> solver;
    try {
      solver = std::make_unique<PardisoSolver>(&reduced, 2, 3, 0, 0);
    } catch (int) {
      return false;
    }
    // Numerically singular after all (degenerate tets): the bordered system
    // decides, as it would have.
    if (solver->FactorMatrix(&reduced) != 0) return false;
    solver_ = std::move(solver);
  }
  reducedSystem_ = true;
  return true;
}

// Eliminates the known values by hand. On a chain 0-1-2 with unit weights and the ends held at 2
// and 4, row (-1, 2, -1) gives the product -6, the right-hand side 6 and the middle value 3.
void HarmonicInterpolation::solveReducedSystem(Span<double> tetData, Span<const double> surfaceData) {
  computeConstraintValues(surfaceData);
  const std::size_t N = static_cast<std::size_t>(laplacian_->GetNumRows()), m = constrainedVerts_.size();
  // x = values at the constrained vertices and 0 elsewhere; the free block
  // then solves K_ff x_f = -(K x)_f.
  std::vector<double> x(N, 0.0);
  for (std::size_t j = 0; j < m; ++j) x[static_cast<std::size_t>(constrainedVerts_[j])] = rhs_[N + j];
  if (solver_) {
    std::vector<double> product(N);
    laplacian_->MultiplyVector(x.data(), product.data());
    std::vector<double> rhs(N - m), free(N - m, 0.0);
    std::size_t f = 0, c = 0;
    // c steps through the sorted constrained list while v counts up, so the free vertices are
    // packed in ascending order, as the rows left in the reduced matrix are.
    for (std::size_t v = 0; v < N; ++v) {
      if (c < m && static_cast<std::size_t>(constrainedVerts_[c]) == v) {
        ++c;
        continue;
      }
      rhs[f++] = -product[v];
    }
    const int code = solver_->SolveLinearSystem(free.data(), rhs.data());
    ORVANE_CHECK(code == 0, "Solver error code {}", code);
    f = c = 0;
    for (std::size_t v = 0; v < N; ++v) {
      if (c < m && static_cast<std::size_t>(constrainedVerts_[c]) == v) {
        ++c;
        continue;
      }
      x[v] = free[f++];
    }
  }
  std::copy(x.begin(), x.begin() + numTetMeshVerts_, tetData.begin());
}

void HarmonicInterpolation::computeConstraintValues(Span<const double> surfaceVertData) {
  ORVANE_CHECK(surfaceVertData.size() == embedding_.size(), "Incompatible surfaceVertData size: {}",
               surfaceVertData.size());
  // N comes from the size of rhs_, so the caller must resize that to N + m first.
  const std::size_t N = rhs_.size() - constrainedVerts_.size();
  const Span<double> scratch(rhs_.data(), N);
  const Span<double> values(rhs_.data() + N, constrainedVerts_.size());
  const float minWeight = 1e-8f;
  // Every constrained vertex takes the mean of the values of the points in
  // its tets, weighted by its barycentric weight in each; no weight is below
  // minWeight, so no sum is zero.
  const auto accumulate = [&](auto valueOf) {
    std::fill(scratch.begin(), scratch.end(), 0.0);
    for (std::size_t p = 0; p < embedding_.size(); ++p) {
      const Eigen::Vector4f& w = embedding_.weights()[p];
      // The same test as in init, so each constrained vertex receives at least one point.
      if (!(w.array() >= 0.0f).all()) continue;
      const Eigen::Vector4i& v = embedding_.indices()[p];
      for (int k = 0; k < 4; ++k) {
        scratch[static_cast<std::size_t>(v[k])] += static_cast<double>(std::max(minWeight, w[k])) * valueOf(p);
      }
    }
  };
  accumulate([&](std::size_t p) { return surfaceVertData[p]; });
  // Copied out before the next pass, which clears scratch to sum the weights alone.
  for (std::size_t j = 0; j < values.size(); ++j) values[j] = scratch[static_cast<std::size_t>(constrainedVerts_[j])];
  accumulate([](std::size_t) { return 1.0; });
  for (std::size_t j = 0; j < values.size(); ++j) values[j] /= scratch[static_cast<std::size_t>(constrainedVerts_[j])];
}

}  // namespace Orvane
