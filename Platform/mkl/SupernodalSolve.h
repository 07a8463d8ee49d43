#pragma once
// Solves A x = b with a supernodal Cholesky factor L (L Lᵀ = A(perm, perm)),
// in parallel over independent subtrees of the supernodal elimination tree
// and over blocks of rows or columns inside large supernodes. Every sum is
// formed in an order fixed by the factor's structure alone: a supernode's
// update of its ancestors goes into a buffer of its own that its parent
// gathers in child order, so the solution does not depend on the thread
// count or the schedule.

#include <cstdint>
#include <vector>

namespace Orvane::mkl {

/// A supernodal LLᵀ factor in 0-based arrays. Supernode s holds the columns
/// firstColumns[s] .. firstColumns[s + 1] - 1 (nc of them) and the nr rows
/// rows[rowPointers[s] .. rowPointers[s + 1]), ascending, the first nc of
/// them its own columns; its values are an nr x nc column-major block at
/// values[valuePointers[s]] (the upper part of its diagonal block unused).
struct SupernodalLayout {
  int n = 0;
  int numSupernodes = 0;
  const int* firstColumns = nullptr;   ///< numSupernodes + 1
  const int* rowPointers = nullptr;    ///< numSupernodes + 1
  const int* valuePointers = nullptr;  ///< numSupernodes + 1
  const int* rows = nullptr;
  const int* perm = nullptr;  ///< n entries, perm[k] = row of A eliminated k-th; null: none
};

class SupernodalSolve {
public:
  /// Supernodes of at least this many entries (rows x columns) share their
  /// own rows or columns out over threads.
  static constexpr std::int64_t kParallelNodeEntries = 65536;

  /// Reads the structure (copied; the layout's arrays need not outlive this
  /// call) and prepares the tree, the gathers and the workspace. False, with
  /// nothing prepared, when the structure is not the one described above or a
  /// supernode's rows below its columns are not among its parent's rows.
  bool prepare(const SupernodalLayout& layout);
  bool ready() const { return ready_; }
  int order() const { return n_; }

  /// The factor's values (as many as the prepared structure holds) rounded to
  /// single precision into single, in parallel. False, with single left in an
  /// unspecified state, when an entry leaves the float range or a diagonal
  /// entry rounds to zero: such a copy is no factor to solve with.
  bool roundToSingle(const double* values, std::vector<float>& single) const;

  /// x = A⁻¹ b for one right-hand side (n values each; x may equal b) with
  /// the factor's values laid out as the prepared structure says. Allocates
  /// nothing; one solve at a time per object.
  void solve(const double* values, const double* b, double* x);
  /// The same with a single-precision copy of the values: the factor's
  /// entries are read as floats (half the memory traffic), every sum is still
  /// formed in double precision in the same order.
  void solve(const float* values, const double* b, double* x);

private:
  template <typename T>
  void run(const T* values, const double* b, double* x);
  template <typename T>
  void forwardSubtree(int s, int depth);
  template <typename T>
  void backwardSubtree(int s, int depth);
  template <typename T>
  void forwardNode(int s);
  template <typename T>
  void backwardNode(int s);

  bool ready_ = false;
  int n_ = 0;
  int numSupernodes_ = 0;
  std::vector<int> firstColumn_, rowPointer_, valuePointer_, rows_, perm_;
  std::vector<int> parent_, childPointer_, children_, roots_, firstDescendant_;
  std::vector<double> subtreeWork_;
  // Where each below-diagonal row of a supernode sits among its parent's rows.
  std::vector<int> gatherPointer_, gather_;
  // Per supernode nr values (at rowPointer_): its right-hand side and update
  // in the forward pass, its solution and the solution at its rows in the
  // backward pass.
  std::vector<double> front_;
  std::vector<double> z_;  // the solution in elimination order
  const void* values_ = nullptr;  // double or float, as the running solve says
  const double* b_ = nullptr;
};

}  // namespace Orvane::mkl
