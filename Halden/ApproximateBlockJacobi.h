#pragma once
// A block-Jacobi preconditioner for sparse symmetric positive definite
// matrices whose unknowns are points in space (one unknown per point): the
// points are cut into spatially compact blocks by recursive bisection along
// principal axes, each block keeps only its inner couplings and gets a cheap
// approximate solver, and an application solves all blocks in parallel.

#include <memory>
#include <vector>

#include "Core/Span.h"
#include "Halden/linearSolver.h"

namespace Orvane {

class ApproximateBlockJacobi : public LinearSolver {
public:
  /// Per-block solvers.
  enum Subsolve { IncompleteCholesky = 0, SymmetricGaussSeidel = 1 };

  /// A: n x n, read during construction only (later changes of its values are
  /// not seen). points: x, y, z of point i for row i; at least 3n values, only
  /// the first n points are read; they must be finite. subsolve: 0 incomplete
  /// Cholesky (natural ordering), 1 symmetric Gauss-Seidel; any other value
  /// raises the check failure "Unknown subsolve parameter".
  /// hardwareThreads: the machine's thread count that sizes the blocks; 0
  /// asks the standard library. Blocks, and every iterate built on them,
  /// therefore depend on the machine once n exceeds 10000 per thread.
  ApproximateBlockJacobi(const Halden::SparseMatrix* A, Span<const double> points, int subsolve,
                         int hardwareThreads = 0);
  ~ApproximateBlockJacobi() override;
  ApproximateBlockJacobi(const ApproximateBlockJacobi&) = delete;
  ApproximateBlockJacobi& operator=(const ApproximateBlockJacobi&) = delete;

  /// x (n, output only) = M⁻¹ rhs. Returns 0.
  int SolveLinearSystem(double* x, const double* rhs) override;
  /// X = M⁻¹ RHS for k >= 1 columns (n x k, row by row); the same result as
  /// k single applications. Returns 0.
  int SolveLinearSystemMultipleRHS(int k, double* x, const double* rhs) override;
  /// Not supported: raises the check failure "unsupported method called".
  int FactorMatrix(const Halden::SparseMatrix* matrix) override;

  /// The most unknowns a block may hold: max(10000, n / threads) with
  /// threads = max(1, hardwareThreads).
  static int blockSizeLimit(int n, int hardwareThreads);

  int GetNumRows() const;
  int GetSubsolve() const;
  int GetNumBlocks() const;
  /// The unknowns of a block, ascending, in creation order of the blocks
  /// (depth first, the half with the smaller projections first).
  const std::vector<int>& GetBlockDofs(int block) const;

  struct Block;
  struct PointRecord;

private:
  struct State;
  struct Builder;

  template <int Width>
  void solveBlock(Block& block, int k, double* x, const double* rhs) const;
  template <int Width>
  void apply(int k, double* x, const double* rhs);

  std::unique_ptr<State> state;
};

}  // namespace Orvane
