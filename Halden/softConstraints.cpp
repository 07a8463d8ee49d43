// The soft constraint set: the per-step record lists, the lock-free build of
// the stiffness pattern and the evaluation of forces and stiffness.
#include "Halden/softConstraints.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/parallelLoops.h"
#include "Halden/sparseMatrix.h"

using Halden::SparseMatrix;

namespace {

/// Records per task of the stiffness evaluation: a record costs about a
/// microsecond.
constexpr int kRecordGrain = 64;

/// Calls f on every kind list, in gathering order.
template <typename Tuple, typename F>
void forEachKind(Tuple& kinds, F&& f) {
  // The comma fold runs f strictly left to right over the tuple, so the order of the types in
  // KindLists is the record order that Finalize produces.
  std::apply([&](auto&... lists) { (f(lists), ...); }, kinds);
}

/// Local displacements of a record: local DOF 3j + c is u[3 g_j + c].
void gather(const SoftConstraints::Constraint& record, const double* u, double* local) {
  // The caller provides room for 3k values. With vertices {7, 2, 9}, local[3..5] takes u[6..8],
  // the three DOFs of global vertex 2.
  const int* g = record.GetVertexIndices();
  for (int j = 0; j < record.GetNumVertices(); ++j) {
    for (int c = 0; c < 3; ++c) local[3 * j + c] = u[3 * g[j] + c];
  }
}

}  // namespace

SoftConstraints::SoftConstraints(int numObjects, const int* dofCounts, Orvane::Span<const double> referencePositions)
    : referencePositions(referencePositions.data()), dofs(numObjects, dofCounts, referencePositions.size()) {
  // Growing a list past its reserve moves its records, so the adders store no record addresses;
  // Finalize gathers them once the lists have stopped growing.
  forEachKind(kinds, [](auto& list) { list.reserve(1000); });
  constraints.reserve(1000);
}

// Defaulted here rather than in the header, where SparseMatrix is only declared: the unique_ptr to
// the pattern needs the complete type to delete it.
SoftConstraints::~SoftConstraints() = default;

// Shared path of the single adders. objects and vertices hold k entries each, and args are passed
// on to the Record constructor after the vertices, so their order must match its remaining
// parameters.
template <typename Record, typename... Args>
void SoftConstraints::addRecord(int k, const int* objects, const int* vertices, Args&&... args) {
  // Checked before anything changes, so a bad index adds nothing.
  for (int j = 0; j < k; ++j) dofs.VertexDof(objects[j], vertices[j]);
  // Appending may reallocate the list while constraints still holds the old addresses. Dropping
  // the flag makes the evaluations refuse to run until Finalize has gathered them again.
  finalized = false;
  std::get<KindList<Record>>(kinds).emplace_back(dofs.GetOffsets().data(), referencePositions, objects, vertices,
                                                 std::forward<Args>(args)...);
}

template <int k>
void SoftConstraints::addFixedWeightedPositionsAndVelocity(int object, const int* vertices, const double* weights,
                                                           const Eigen::Vector3d& target,
                                                           const Eigen::Vector3d& velocity, double stiffness) {
  addRecord<FixedWeightedPositionsAndVelocity<k>>(k, Orvane::OneObjectEntries<k>(object).objects, vertices, weights,
                                                  stiffness, target, velocity);
}

// Grows the list by count slots, fills them in parallel and afterwards cuts off what must not
// stay. Every slot gets a constructed record even if its row fails, and the two kinds of failure
// are settled only after the loop, when no task is running.
template <int k>
void SoftConstraints::addFixedWeightedPositionsAndVelocity(int object, std::size_t count,
                                                           const PositionAndVelocityRows<k>& rows) {
  using Record = FixedWeightedPositionsAndVelocity<k>;
  // Adding nothing leaves the finalized flag alone, so an evaluation needs no new Finalize.
  if (count == 0) return;
  KindList<Record>& list = std::get<KindList<Record>>(kinds);
  // With 10 records present and count = 5, first is 10 and row i builds slot 10 + i, so the record
  // order follows i and not the threads.
  const std::size_t first = list.size();
  finalized = false;
  // Unconstructed slots; each row constructs its own, a bad one a blank.
  list.resize(first + count);
  // Must be taken after the resize, which may reallocate. The list does not change size again
  // until the parallel loop has ended, so the pointer stays valid throughout it.
  Record* slots = list.data() + first;
  const Orvane::OneObjectEntries<k> objects(object);
  const int* offsets = dofs.GetOffsets().data();
  std::mutex failureLock;
  // The value count stands for "no such row", which lets the comparisons below need no separate
  // flag.
  std::size_t firstBad = count, firstThrow = count;
  int badVertices[k] = {};
  std::exception_ptr thrown;
  // Each task constructs only the slots of its own rows. What the tasks share for writing is the
  // failure state, and that is touched under failureLock.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    // One argument block serves all rows of a range and starts out uninitialised. A callback
    // therefore has to fill every field, or it would use what an earlier row left behind.
    PositionAndVelocityArguments<k> a;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      bool valid = false;
      // Caught per row instead of escaping into parallel_for, which would cancel the remaining
      // tasks and leave slots unconstructed and the reported row up to the scheduling.
      try {
        rows(i, a);
        valid = true;
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureLock);
        // Keeps the exception of the lowest row. If rows 700 and 300 both throw, 300 wins
        // whichever thread gets here first.
        if (i < firstThrow) {
          firstThrow = i;
          thrown = std::current_exception();
        }
      }
      // Starts from valid, so a row that threw is not looked at: its arguments may be half filled.
      // HasVertex only answers yes or no; the check failure is raised after the loop.
      for (int j = 0; j < k && valid; ++j) valid = dofs.HasVertex(object, a.vertices[j]);
      if (valid) {
        ::new (static_cast<void*>(slots + i)) Record(offsets, referencePositions, objects.objects, a.vertices,
                                                     a.weights, a.stiffness, a.target, a.velocity);
        continue;
      }
      ::new (static_cast<void*>(slots + i)) Record(Blank{});
      const std::lock_guard<std::mutex> lock(failureLock);
      // A row that threw also arrives here, but it has already set thrown, so its vertices are not
      // copied. Once any row has thrown, the bad indices no longer matter.
      if (!thrown && i < firstBad) {
        firstBad = i;
        std::copy(a.vertices, a.vertices + k, badVertices);
      }
    }
  });
  // An exception outranks a bad index, even one in an earlier row: the list goes back to the size
  // it had before the call.
  if (thrown) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(first), list.end());
    std::rethrow_exception(thrown);
  }
  if (firstBad == count) return;
  // Rows before the bad one stay, as after single calls. With first = 10 and firstBad = 3 the list
  // keeps 13 records; the blank and all rows after it go, valid or not.
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(first + firstBad), list.end());
  // Raises the single adder's check failure for that row.
  for (int j = 0; j < k; ++j) dofs.VertexDof(object, badVertices[j]);
}

template <int k>
void SoftConstraints::addFixedWeightedTangentAndVelocity(int object, const int* vertices, const double* weights,
                                                         const Eigen::Vector3d& point,
                                                         const Eigen::Vector3d& velocity,
                                                         const Eigen::Vector3d& normal, double stiffness) {
  // The temporary that holds the object entries lives until the end of this full expression, so
  // its array is valid throughout the call.
  addRecord<FixedWeightedTangentAndVelocity<k>>(k, Orvane::OneObjectEntries<k>(object).objects, vertices, weights,
                                                stiffness, point, velocity, normal);
}

template <int k>
void SoftConstraints::addFixedWeightedPosition(int objectA, const int* verticesA, const double* weightsA,
                                               int objectB, const int* verticesB, const double* weightsB,
                                               const Eigen::Vector3d& target, double stiffness) {
  // The two overloads are told apart by the target parameter alone; the assertion ties each to the
  // vertex counts it is meant for.
  static_assert(k == 6, "only the 3 + 3 position constraint takes a target");
  const Orvane::TwoObjectEntries<k> e(objectA, verticesA, weightsA, objectB, verticesB, weightsB);
  addRecord<FixedWeightedPosition<k>>(k, e.objects, e.vertices, e.weights, stiffness, target);
}

template <int k>
void SoftConstraints::addFixedWeightedPosition(int objectA, const int* verticesA, const double* weightsA,
                                               int objectB, const int* verticesB, const double* weightsB,
                                               double stiffness) {
  static_assert(k == 7 || k == 8, "the 3 + 4 and 4 + 4 position constraints take no target");
  const Orvane::TwoObjectEntries<k> e(objectA, verticesA, weightsA, objectB, verticesB, weightsB);
  // A zero target together with B's negated weights gives the rest offset d = −Σ w_j X_j, so the
  // energy vanishes exactly when the displaced weighted points meet.
  addRecord<FixedWeightedPosition<k>>(k, e.objects, e.vertices, e.weights, stiffness, Eigen::Vector3d::Zero());
}

template <int k>
void SoftConstraints::addFixedWeightedTangent(int objectA, const int* verticesA, const double* weightsA, int objectB,
                                              const int* verticesB, const double* weightsB,
                                              const Eigen::Vector3d& normal, double s, double stiffness) {
  const Orvane::TwoObjectEntries<k> e(objectA, verticesA, weightsA, objectB, verticesB, weightsB);
  // Passing s as a double ahead of the normal selects the plane offset constructor; a vector in
  // that place would select the one that takes a point.
  addRecord<FixedWeightedTangent<k>>(k, e.objects, e.vertices, e.weights, stiffness, s, normal);
}

// The template bodies exist only in this source file, so other sources can link only against the
// instantiations listed here. A new vertex count needs its entry here and its list in KindLists.
template void SoftConstraints::addFixedWeightedPositionsAndVelocity<3>(int, const int*, const double*,
                                                                       const Eigen::Vector3d&,
                                                                       const Eigen::Vector3d&, double);
template void SoftConstraints::addFixedWeightedPositionsAndVelocity<4>(int, const int*, const double*,
                                                                       const Eigen::Vector3d&,
                                                                       const Eigen::Vector3d&, double);
template void SoftConstraints::addFixedWeightedPositionsAndVelocity<3>(int, std::size_t,
                                                                       const PositionAndVelocityRows<3>&);
template void SoftConstraints::addFixedWeightedPositionsAndVelocity<4>(int, std::size_t,
                                                                       const PositionAndVelocityRows<4>&);
template void SoftConstraints::addFixedWeightedTangentAndVelocity<3>(int, const int*, const double*,
                                                                     const Eigen::Vector3d&, const Eigen::Vector3d&,
                                                                     const Eigen::Vector3d&, double);
template void SoftConstraints::addFixedWeightedTangentAndVelocity<4>(int, const int*, const double*,
                                                                     const Eigen::Vector3d&, const Eigen::Vector3d&,
                                                                     const Eigen::Vector3d&, double);
template void SoftConstraints::addFixedWeightedPosition<6>(int, const int*, const double*, int, const int*,
                                                           const double*, const Eigen::Vector3d&, double);
template void SoftConstraints::addFixedWeightedPosition<7>(int, const int*, const double*, int, const int*,
                                                           const double*, double);
template void SoftConstraints::addFixedWeightedPosition<8>(int, const int*, const double*, int, const int*,
                                                           const double*, double);
template void SoftConstraints::addFixedWeightedTangent<6>(int, const int*, const double*, int, const int*,
                                                          const double*, const Eigen::Vector3d&, double, double);
template void SoftConstraints::addFixedWeightedTangent<7>(int, const int*, const double*, int, const int*,
                                                          const double*, const Eigen::Vector3d&, double, double);
template void SoftConstraints::addFixedWeightedTangent<8>(int, const int*, const double*, int, const int*,
                                                          const double*, const Eigen::Vector3d&, double, double);

// Turns the kind lists into one indexed sequence, then derives pattern and colours from it. Both
// later steps identify a record by its position in constraints, so the list has to be complete
// first.
void SoftConstraints::Finalize() {
  std::size_t count = 0;
  forEachKind(kinds, [&](auto& list) { count += list.size(); });
  // Record positions are stored as int from here on, in the row entries and in the colour groups,
  // so the count is checked before anything narrows it.
  ORVANE_CHECK(count <= static_cast<std::size_t>(INT32_MAX), "{} soft constraints are more than a set can index",
               count);
  constraints.resize(count);
  Orvane::trimStorage(constraints, Orvane::kTrimLimit);
  std::size_t next = 0;
  forEachKind(kinds, [&](auto& list) {
    // These addresses point into the kind lists themselves and hold until an adder grows a list or
    // Clear empties it.
    for (auto& record : list) constraints[next++] = &record;
  });
  buildStiffnessTopology();
  colorRecords();
  // Set last: if a step above throws after an adder, the set stays marked as not evaluable.
  finalized = true;
}

// Greedy colouring with one 64-bit mask per vertex. Records {0,1,2}, {2,3,4}, {5,6,7} get colours
// 0, 1, 0: the second finds bit 0 taken at vertex 2, the third finds its vertices free.
void SoftConstraints::colorRecords() {
  const int numRecords = static_cast<int>(constraints.size());
  std::vector<int> colors(static_cast<std::size_t>(numRecords), -1);
  // Round r hands out the colours 64 r .. 64 r + 63, one bit each, to the
  // records the rounds before left without one, in record order.
  std::vector<int> pending(static_cast<std::size_t>(numRecords));
  std::iota(pending.begin(), pending.end(), 0);
  std::vector<int> left;
  int numColors = 0;
  // All zero between rounds: a round clears what it set.
  takenColors.assign(static_cast<std::size_t>(dofs.GetNumDofs() / 3), 0);
  for (int round = 0; !pending.empty(); ++round) {
    left.clear();
    for (const int i : pending) {
      const Constraint& record = *constraints[static_cast<std::size_t>(i)];
      std::uint64_t taken = 0;
      // The union over the record's vertices holds every colour of this round that an earlier
      // record sharing a vertex has taken.
      for (int j = 0; j < record.numVertices; ++j) taken |= takenColors[static_cast<std::size_t>(record.vertexIndices[j])];
      // All 64 colours of the round are taken, so the record waits for the next one. This test
      // must precede the bit search, since __builtin_ctzll is undefined for zero.
      if (taken == ~std::uint64_t{0}) {
        left.push_back(i);
        continue;
      }
      // Lowest free colour: for taken = 1011 in binary the lowest set bit of ~taken is bit 2,
      // which in round 1 means colour 66.
      const int bit = __builtin_ctzll(~taken);
      for (int j = 0; j < record.numVertices; ++j) {
        takenColors[static_cast<std::size_t>(record.vertexIndices[j])] |= std::uint64_t{1} << bit;
      }
      colors[static_cast<std::size_t>(i)] = 64 * round + bit;
      numColors = std::max(numColors, 64 * round + bit + 1);
    }
    // Clears through the pending records rather than the whole array, so a late round with few
    // records costs little even on a large mesh.
    for (const int i : pending) {
      const Constraint& record = *constraints[static_cast<std::size_t>(i)];
      for (int j = 0; j < record.numVertices; ++j) takenColors[static_cast<std::size_t>(record.vertexIndices[j])] = 0;
    }
    // The rounds come to an end because the first pending record meets only cleared masks and gets
    // bit 0, so each round leaves fewer records than it was given.
    pending.swap(left);
  }
  // Grouped by a counting sort, so each colour keeps record order.
  recordColors.offsets.assign(static_cast<std::size_t>(numColors) + 1, 0);
  // Counts go one place to the right so that the running sum turns them into group starts. Colours
  // {0, 1, 0} give {0, 2, 1} and then {0, 2, 3}.
  for (const int c : colors) ++recordColors.offsets[static_cast<std::size_t>(c) + 1];
  for (int c = 0; c < numColors; ++c) {
    recordColors.offsets[static_cast<std::size_t>(c) + 1] += recordColors.offsets[static_cast<std::size_t>(c)];
  }
  recordColors.indices.resize(static_cast<std::size_t>(numRecords));
  // Write position of each colour, starting at its group's begin. Without records offsets is just
  // {0} and this range is empty.
  std::vector<int> next(recordColors.offsets.begin(), recordColors.offsets.end() - 1);
  // Going through the records in ascending order keeps each group ascending: colours {0, 1, 0}
  // yield indices {0, 2, 1}.
  for (int i = 0; i < numRecords; ++i) {
    recordColors.indices[static_cast<std::size_t>(next[static_cast<std::size_t>(colors[static_cast<std::size_t>(i)])]++)] = i;
  }
}

// Works on vertices first and scalars last: collects for each vertex row the (record, column)
// pairs that touch it, sorts them into distinct columns, writes each record's block offsets along
// the way, and finally expands the vertex pattern to 3x3 blocks.
void SoftConstraints::buildStiffnessTopology() {
  const int nv = dofs.GetNumDofs() / 3;
  const int numRecords = static_cast<int>(constraints.size());

  // A record of k vertices puts k entries into the row of each of them. Counting these exactly
  // lets the fill below append without reallocating.
  std::vector<std::size_t> counts(static_cast<std::size_t>(nv), 0);
  for (const Constraint* record : constraints) {
    for (int j = 0; j < record->numVertices; ++j) counts[static_cast<std::size_t>(record->vertexIndices[j])] += static_cast<std::size_t>(record->numVertices);
  }
  vertexEntries.resize(static_cast<std::size_t>(nv));
  Orvane::trimStorage(vertexEntries, Orvane::kTrimLimit);
  Halden::forEachIndex(nv, [&](int g) {
    auto& entries = vertexEntries[static_cast<std::size_t>(g)];
    entries.clear();
    entries.reserve(counts[static_cast<std::size_t>(g)]);
  });

  // Each slot owns a contiguous range of vertex rows and scans every record,
  // so the entry lists fill in record order without locks, however the rows
  // are cut. One slot per thread that may take part: every slot costs a scan.
  const std::size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  // hardware_concurrency may return 0 when the number is unknown; the outer max then still leaves
  // one slot to do the work.
  const int slots = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(allowed, std::thread::hardware_concurrency())));
  tbb::parallel_for(tbb::blocked_range<int>(0, slots, 1), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      // Neighbouring slots share their boundary, so every row has exactly one owner: 10 rows in 4
      // slots are cut at 0, 2, 5, 7, 10. The product is formed in 64 bits because t · nv can
      // exceed an int.
      const int begin = static_cast<int>(static_cast<std::int64_t>(t) * nv / slots);
      const int end = static_cast<int>(static_cast<std::int64_t>(t + 1) * nv / slots);
      for (int i = 0; i < numRecords; ++i) {
        const Constraint& record = *constraints[static_cast<std::size_t>(i)];
        for (int a = 0; a < record.numVertices; ++a) {
          const int g = record.vertexIndices[a];
          if (g < begin || g >= end) continue;
          auto& entries = vertexEntries[static_cast<std::size_t>(g)];
          // Stores the local pair (a, b) with the global column, so that the sorted entry can
          // still find its place in the record's block offsets.
          for (int b = 0; b < record.numVertices; ++b) entries.push_back({i, record.vertexIndices[b], a, b});
        }
      }
    }
  });

  auto& columnLists = rowTopology.columns;
  columnLists.resize(static_cast<std::size_t>(nv));
  Halden::forEachIndex(nv, [&](int g) {
    auto& columns = columnLists[static_cast<std::size_t>(g)];
    Orvane::trimStorage(columns, Orvane::kTrimLimit);
    columns.clear();
  });
  rowTopology.lengths.resize(static_cast<std::size_t>(nv));
  rowTopology.pointers.resize(static_cast<std::size_t>(nv));

  // Row g writes only its own column list and the block offsets a·k + b of
  // records whose vertex a is g: no two tasks write the same place.
  Halden::forEachIndex(nv, [&](int g) {
    const std::size_t row = static_cast<std::size_t>(g);
    auto& entries = vertexEntries[row];
    Orvane::trimStorage(entries, 0);
    // No record touches this vertex: its row is empty and is passed on with length 0 and no column
    // array.
    if (entries.empty()) {
      rowTopology.lengths[row] = 0;
      rowTopology.pointers[row] = nullptr;
      return;
    }
    // Entries of equal column may end up in any order. That is harmless, since they all receive
    // the same position.
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.column < y.column; });
    auto& columns = columnLists[row];
    columns.reserve(entries.size());
    // Chosen so that the first entry opens a column at position 0, as no column is −1. Sorted
    // columns 2, 2, 5, 9 give the list {2, 5, 9} and positions 0, 0, 3, 6, counted in scalars
    // because each vertex column becomes three.
    int position = -3;
    int previous = -1;
    for (const Entry& e : entries) {
      if (e.column != previous) {
        columns.push_back(e.column);
        position += 3;
      }
      Constraint& record = *constraints[static_cast<std::size_t>(e.record)];
      record.blockOffsets[e.a * record.numVertices + e.b] = position;
      previous = e.column;
    }
    // Taken after the last push_back, so the pointer is final. The column lists must stay
    // untouched until the matrix below has been built from them.
    rowTopology.lengths[row] = static_cast<int>(columns.size());
    rowTopology.pointers[row] = columns.data();
  });

  auto pattern = std::make_unique<SparseMatrix>(nv, nv, rowTopology.lengths.data(), rowTopology.pointers.data(),
                                                nullptr);
  // The values are never read; zero them so that the expansion copies no
  // indeterminate bytes.
  pattern->ResetToZero();
  // Vertex columns {2, 5} become scalar columns 6, 7, 8, 15, 16, 17 in each of the vertex's three
  // rows, so a block offset of 3 leads to column 15. The offsets above rely on this layout.
  pattern->Expand3x3Blocks();
  stiffnessPattern = std::move(pattern);
}

void SoftConstraints::checkEvaluable() const {
  ORVANE_CHECK(finalized, "Soft constraints must be finalized after their last change before they are evaluated");
}

// Largest k among the gathered records, used to size one scratch buffer for all of them; 0 for an
// empty set.
int SoftConstraints::largestVertexCount() const {
  int largest = 0;
  for (const Constraint* record : constraints) largest = std::max(largest, record->numVertices);
  return largest;
}

// Runs serially in record order, so the rounding does not depend on the thread count. u and F must
// not overlap: F is zeroed before u is read.
void SoftConstraints::GetForces(const double* u, double* F) const {
  checkEvaluable();
  std::fill(F, F + dofs.GetNumDofs(), 0.0);
  // Sized for the largest record; a smaller one uses only the first 3k entries.
  const std::size_t width = 3 * static_cast<std::size_t>(largestVertexCount());
  std::vector<double> local(width);
  std::vector<double> forces(width);
  for (const Constraint* record : constraints) {
    gather(*record, u, local.data());
    record->ComputeForces(local.data(), forces.data());
    record->AddForces(forces.data(), F);
  }
}

void SoftConstraints::GetTangentStiffnessMatrix(const double* u, SparseMatrix& K) const {
  checkEvaluable();
  const SparseMatrix& pattern = *stiffnessPattern;
  // Equal row offsets keep every write through the block offsets inside its row.
  const bool samePattern =
      K.GetNumRows() == pattern.GetNumRows() && K.GetNumColumns() == pattern.GetNumColumns() &&
      std::memcmp(K.GetRowOffsets().data(), pattern.GetRowOffsets().data(),
                  K.GetRowOffsets().size() * sizeof(int)) == 0;
  ORVANE_CHECK(samePattern, "The {}x{} stiffness matrix does not have the pattern of the soft constraints ({}x{})",
               K.GetNumRows(), K.GetNumColumns(), pattern.GetNumRows(), pattern.GetNumColumns());
  // The records only add to K, so earlier values have to go first. Without records this zero
  // matrix is already the result.
  K.ResetToZero();
  const int numRecords = static_cast<int>(constraints.size());
  if (numRecords == 0) return;

  struct Workspace {
    std::vector<double> displacements;
    std::vector<double> stiffness;
  };
  const std::size_t kmax = static_cast<std::size_t>(largestVertexCount());
  // Each thread's workspace starts as a copy of this one, so the loops allocate nothing per
  // record. For k = 8 that is 24 displacements and 576 stiffness values.
  const Workspace exemplar{std::vector<double>(3 * kmax, 0.0), std::vector<double>(9 * kmax * kmax, 0.0)};
  tbb::enumerable_thread_specific<Workspace> workspaces(exemplar);
  // No two records of one colour share a vertex, hence a row of K: they add
  // without locks, and each value takes its terms colour after colour.
  for (int c = 0; c < recordColors.numGroups(); ++c) {
    const int* records = recordColors.groupBegin(c);
    // parallel_for returns only when the whole group is done. That wait separates the colours;
    // records of different colours may share rows and must not run at the same time.
    tbb::parallel_for(tbb::blocked_range<int>(0, recordColors.groupSize(c), kRecordGrain),
                      [&](const tbb::blocked_range<int>& range) {
                        Workspace& w = workspaces.local();
                        for (int r = range.begin(); r != range.end(); ++r) {
                          const Constraint& record = *constraints[static_cast<std::size_t>(records[r])];
                          gather(record, u, w.displacements.data());
                          // Writes every entry of the local matrix, so the previous record's
                          // values need no clearing, even if that record had another size.
                          record.ComputeStiffness(w.displacements.data(), w.stiffness.data(), u);
                          record.AddStiffness(w.stiffness.data(), K);
                        }
                      });
  }
}

// Asks for a pattern, not for a finalized set: after a further adder it still copies the pattern
// of the last Finalize.
std::unique_ptr<SparseMatrix> SoftConstraints::CopyStiffnessMatrix() const {
  ORVANE_CHECK(stiffnessPattern != nullptr, "Soft constraints have no stiffness pattern before Finalize");
  return std::make_unique<SparseMatrix>(*stiffnessPattern, SparseMatrix::CopyPatternTag{});
}

// The row entries, column lists and colour scratch stay as they are, since the next Finalize
// resets them. Even the emptied set needs a Finalize before it can be evaluated again.
void SoftConstraints::Clear() {
  stiffnessPattern.reset();
  recordColors.indices.clear();
  recordColors.offsets.clear();
  Orvane::trimStorage(constraints, Orvane::kTrimLimit);
  // The pointers go together with the records they refer to, so HasConstraints reports false from
  // here on.
  constraints.clear();
  forEachKind(kinds, [](auto& list) {
    Orvane::trimStorage(list, Orvane::kTrimLimit);
    list.clear();
  });
  finalized = false;
}
