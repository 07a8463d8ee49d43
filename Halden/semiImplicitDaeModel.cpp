/*
 * Gathers the mass, damping and stiffness matrices and the forces of several objects into one
 * sparse system, laid out block by block along the diagonal, with optional extra stiffness per
 * object and for the whole system. Sparsity patterns and the index maps that place each block are
 * built lazily: setters mark them stale, and the accessors and assembly calls that need them
 * rebuild them first. Assembly then works per object, filling its stiffness, deriving damping from
 * it, and writing the results through the maps, before the system-wide extras are added.
 * Constraint blocks are stored and handed out separately.
 */
#include "Halden/semiImplicitDaeModel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/parallelLoops.h"

namespace Orvane {

using Halden::SparseMatrix;
using Halden::forEachIndex;

namespace {

// Index under which the additional damping is mapped into the system
// topologies, beside the objects (0..numObjects-1) and K_add (numObjects).
int additionalDampingId(int numObjects) { return numObjects + 1; }

std::unique_ptr<SparseMatrix> copyOf(const SparseMatrix& m) {
  return std::make_unique<SparseMatrix>(m, SparseMatrix::CopyDataTag{});
}

// True when every stored entry of `inner` is a stored entry of `outer`
// (rows with ascending columns, equal sizes).
bool patternHolds(const SparseMatrix& outer, const SparseMatrix& inner) {
  // Matrices of different sizes never hold one another, and equal row counts are what allows one
  // row index to serve both offset arrays below.
  if (outer.GetNumRows() != inner.GetNumRows() || outer.GetNumColumns() != inner.GetNumColumns()) return false;
  const auto& outerOffsets = outer.GetRowOffsets();
  const auto& outerColumns = outer.GetColumnIndices();
  const auto& innerOffsets = inner.GetRowOffsets();
  const auto& innerColumns = inner.GetColumnIndices();
  for (int r = 0; r < inner.GetNumRows(); ++r) {
    const std::size_t row = static_cast<std::size_t>(r);
    int p = outerOffsets[row];
    const int pEnd = outerOffsets[row + 1];
    // Merge walk over two ascending column lists: p only moves forward, so a row costs the sum of
    // both lengths. With outer columns 0, 2, 5 and inner 2, 5, p stops at 2, then at 5, and both
    // match; inner column 3 would stop p at 5 and fail.
    for (int k = innerOffsets[row]; k < innerOffsets[row + 1]; ++k) {
      const int column = innerColumns[static_cast<std::size_t>(k)];
      while (p < pEnd && outerColumns[static_cast<std::size_t>(p)] < column) ++p;
      if (p == pEnd || outerColumns[static_cast<std::size_t>(p)] != column) return false;
    }
  }
  return true;
}

// After the additional stiffness was replaced or dropped: whether topologies
// built over the object blocks alone hold it, so that a fresh build would give
// the same patterns (contacts come and go every step; only their index map is
// then made anew).
bool topologiesHold(const SparseMatrix* stiffnessTopology, const SparseMatrix* dampingTopology, bool widened,
                    const SparseMatrix* additional) {
  // A widened topology carries entries that only an earlier additional stiffness needed, so a
  // fresh build could be smaller; it is refused even if the new matrix would fit.
  if (stiffnessTopology == nullptr || dampingTopology == nullptr || widened) return false;
  // Both must hold the matrix, since the damping blocks lack the per-object additional stiffness
  // and their pattern can be the smaller one.
  return additional == nullptr ||
         (patternHolds(*stiffnessTopology, *additional) && patternHolds(*dampingTopology, *additional));
}

// Replaces `current` by a copy of `incoming` (null: none) unless both exist
// with one pattern, in which case only the values are copied. Returns true
// when the pattern changed (a matrix appeared, disappeared or was replaced).
bool replaceMatrix(std::unique_ptr<SparseMatrix>& current, const SparseMatrix* incoming) {
  if (!current && incoming == nullptr) return false;
  // With an equal pattern the existing matrix object stays and its positions do not move, so index
  // maps built for it remain valid and the caller has nothing to invalidate.
  if (current && incoming != nullptr && current->SameTopology(*incoming)) {
    current->AssignValues(*incoming);
    return false;
  }
  current = incoming != nullptr ? copyOf(*incoming) : nullptr;
  return true;
}

}  // namespace

DAEModel::~DAEModel() = default;

// Checks the inputs, lays the objects end to end in the system vector, and builds the per-object
// matrices and the first topologies. Throws std::runtime_error if an object's mass matrix,
// stiffness matrix and force model disagree in size.
SemiImplicitDAEModel::SemiImplicitDAEModel(int numObjects_, const int* objectDOFs_,
                                           const SparseMatrix* const* massMatrices, double alpha, double beta,
                                           ForceModel* const* forceModels_)
    : dampingMassCoefficient(alpha), dampingStiffnessCoefficient(beta), numObjects(numObjects_) {
  ORVANE_CHECK(numObjects >= 0, "A system cannot have {} objects", numObjects);
  ORVANE_CHECK(numObjects == 0 || (objectDOFs_ != nullptr && massMatrices != nullptr && forceModels_ != nullptr),
               "A system of {} objects needs their degree-of-freedom counts, mass matrices and force models",
               numObjects);
  const auto count = static_cast<std::size_t>(numObjects);
  objectDOFs.assign(objectDOFs_, objectDOFs_ + count);
  // Prefix sums with one extra entry: counts 6, 3, 9 give offsets 0, 6, 9, 18, so object d
  // occupies offsets[d] up to offsets[d + 1] and the last entry is the system size. The sum runs
  // in 64 bits before being narrowed to int.
  objectOffsets.assign(count + 1, 0);
  std::int64_t total = 0;
  for (std::size_t d = 0; d < count; ++d) {
    ORVANE_CHECK(objectDOFs[d] >= 0, "Object {} has {} degrees of freedom", d, objectDOFs[d]);
    ORVANE_CHECK(massMatrices[d] != nullptr && forceModels_[d] != nullptr,
                 "Object {} has no mass matrix or no force model", d);
    total += objectDOFs[d];
    objectOffsets[d + 1] = narrow<int>(total);
  }
  numDOFs = objectOffsets[count];
  // The mass matrices are kept as pointers, not copies, and every matrix assembly reads them
  // again, so the caller must keep them alive as long as the model.
  objectMassMatrices.assign(massMatrices, massMatrices + count);
  forceModels.assign(forceModels_, forceModels_ + count);
  externalForces.assign(static_cast<std::size_t>(numDOFs), 0.0);
  scratch.assign(static_cast<std::size_t>(numDOFs), 0.0);
  objectAdditionalReference.assign(static_cast<std::size_t>(numDOFs), 0.0);
  additionalReference.assign(static_cast<std::size_t>(numDOFs), 0.0);
  massMatrix = std::make_unique<SparseMatrix>(count, objectMassMatrices.data(), SparseMatrix::BlockDiagonalTag{});

  objectStiffnessMatrices.resize(count);
  objectDampingMatrices.resize(count);
  // A failing object only sets this flag and returns, so the other objects are still checked and
  // logged; the exception is raised once, after the loop.
  std::atomic<bool> anyFailed{false};
  forEachIndex(numObjects, [&](int d) {
    const std::size_t i = static_cast<std::size_t>(d);
    std::unique_ptr<SparseMatrix> K = forceModels[i]->createStiffnessMatrixTopology();
    const SparseMatrix& M = *objectMassMatrices[i];
    const int massRows = M.GetNumRows();
    // A missing stiffness topology counts as -1 rows, which lets the log messages below print a
    // value without dereferencing null.
    const int stiffnessRows = K ? K->GetNumRows() : -1;
    if (!K || stiffnessRows != massRows || M.GetNumColumns() != massRows || K->GetNumColumns() != stiffnessRows) {
      ORVANE_LOG(corelog::Verbosity_ERROR,
                 "Error: the provided mass matrix of object {} does not have correct size. Mass matrix: {} x {}. "
                 "Stiffness matrix: {} x {}.",
                 d, massRows, massRows, stiffnessRows, stiffnessRows);
      ORVANE_LOG(corelog::Verbosity_ERROR,
                 "Error: mass matrix and stiffness matrix of object {} don't have the same dimensions.", d);
      anyFailed = true;
      return;
    }
    // The force model reads and writes exactly its own count at the object's offset.
    if (stiffnessRows != objectDOFs[i] || forceModels[i]->numDOFs != objectDOFs[i]) {
      ORVANE_LOG(corelog::Verbosity_ERROR,
                 "Error: object {} has {} degrees of freedom, but its force model has {} and its stiffness matrix "
                 "{} rows.",
                 d, objectDOFs[i], forceModels[i]->numDOFs, stiffnessRows);
      anyFailed = true;
      return;
    }
    // The map of M under id 0 is made before the copy on the next line, because the damping matrix
    // also adds M under id 0 and gets no map of its own.
    K->BuildSubMatrixIndices(M, 0, 0, 0);
    objectDampingMatrices[i] = std::make_unique<SparseMatrix>(*K);
    objectStiffnessMatrices[i] = std::move(K);
  });
  if (anyFailed) throw std::runtime_error("Error in SemiImplicitDAEModel constructor.");

  objectAdditionalStiffness.resize(count);
  objectCombinedStiffness.resize(count);
  buildTopologies();
}

SemiImplicitDAEModel::~SemiImplicitDAEModel() = default;

// Brings the combined object matrices, both system topologies and their index maps up to date,
// doing only what the setters marked as stale. Calling it again without a change does nothing, so
// each user of the topologies calls it first.
void SemiImplicitDAEModel::buildTopologies() {
  // Kept topologies hold the present additional stiffness's pattern (see
  // topologiesHold); only its index map may be new.
  if (stiffnessTopology && dampingTopology && !additionalIndexed) {
    if (additionalStiffness) {
      stiffnessTopology->BuildSubMatrixIndices(*additionalStiffness, numObjects, 0, 0);
      dampingTopology->BuildSubMatrixIndices(*additionalStiffness, numObjects, 0, 0);
    }
    additionalIndexed = true;
    // Only the maps changed here, so patternRevision stays put: matrices created earlier keep a
    // fitting pattern and need just a new shareIndexMaps. The revisions are to be compared for
    // change, not counted, since one first build with additional damping raises topologyRevision
    // by three.
    ++topologyRevision;
  }
  forEachIndex(numObjects, [&](int d) {
    const std::size_t i = static_cast<std::size_t>(d);
    // Only objects whose additional stiffness changed its pattern have had this matrix reset; the
    // others keep theirs.
    if (objectCombinedStiffness[i]) return;
    const SparseMatrix& K = *objectStiffnessMatrices[i];
    if (!objectAdditionalStiffness[i]) {
      // Without an additional stiffness the combined matrix has exactly K's pattern, which
      // assembleObjectBlocks relies on when it copies values by K's own row offsets.
      objectCombinedStiffness[i] = copyOf(K);
      return;
    }
    // The sum is formed for its pattern, the union of both. Ids 0 and 1 name the two parts within
    // this object's matrix and are unrelated to the system-wide ids.
    auto combined = std::make_unique<SparseMatrix>(1.0, K, 1.0, *objectAdditionalStiffness[i]);
    combined->BuildSubMatrixIndices(K, 0, 0, 0);
    combined->BuildSubMatrixIndices(*objectAdditionalStiffness[i], 1, 0, 0);
    objectCombinedStiffness[i] = std::move(combined);
  });

  const auto count = static_cast<std::size_t>(numObjects);
  const int dampingId = additionalDampingId(numObjects);
  // Places the object blocks (and K_add) into a new system pattern and maps them.
  const auto buildSystemTopology = [&](const std::vector<std::unique_ptr<SparseMatrix>>& blocks,
                                       std::unique_ptr<SparseMatrix>& topology) {
    if (topology) return;
    std::vector<const SparseMatrix*> pointers(count);
    for (std::size_t d = 0; d < count; ++d) pointers[d] = blocks[d].get();
    auto system = std::make_unique<SparseMatrix>(count, pointers.data(), SparseMatrix::BlockDiagonalTag{});
    if (additionalStiffness) {
      const int blockEntries = system->GetNumEntries();
      system = std::make_unique<SparseMatrix>(1.0, *system, 1.0, *additionalStiffness);
      // The union has more entries than the blocks alone only if the additional stiffness reaches
      // outside them, for example by coupling two objects: 10 block entries and 12 in the union
      // mean widened. The flag covers both topologies and stays set until they are dropped.
      if (system->GetNumEntries() != blockEntries) topologiesWidened = true;
    }
    // The one extra index maps the system-wide additional stiffness; it does nothing when there is
    // none.
    forEachIndex(numObjects + 1, [&](int d) {
      if (d < numObjects) {
        system->BuildSubMatrixIndices(*blocks[static_cast<std::size_t>(d)], d, objectOffsets[static_cast<std::size_t>(d)],
                                      objectOffsets[static_cast<std::size_t>(d)]);
      } else if (additionalStiffness) {
        system->BuildSubMatrixIndices(*additionalStiffness, numObjects, 0, 0);
      }
    });
    topology = std::move(system);
    // A new pattern has no map for the additional damping yet, so the step at the end of
    // buildTopologies must run again.
    additionalDampingIndexed = false;
    ++topologyRevision;
    ++patternRevision;
  };
  {
    ProfileScope scope(corelog::Verbosity_PERF, "BuildTopologyOfK");
    buildSystemTopology(objectCombinedStiffness, stiffnessTopology);
  }
  {
    ProfileScope scope(corelog::Verbosity_PERF, "BuildTopologyOfD");
    // Uses the damping blocks, which have K_d's pattern without the per-object additional
    // stiffness, so D may have fewer entries than K.
    buildSystemTopology(objectDampingMatrices, dampingTopology);
  }
  additionalIndexed = true;
  // The damping lies within K_add's pattern (checked when set), so both
  // topologies hold it; it gets a map of its own rather than K_add's.
  if (additionalDamping && !additionalDampingIndexed) {
    // With three objects the blocks have ids 0 to 2, the additional stiffness 3 and this damping
    // 4. The stiffness topology needs the map too, because A is laid out like K and receives the
    // damping scaled by cD.
    stiffnessTopology->BuildSubMatrixIndices(*additionalDamping, dampingId, 0, 0);
    dampingTopology->BuildSubMatrixIndices(*additionalDamping, dampingId, 0, 0);
    additionalDampingIndexed = true;
    ++topologyRevision;
  }
}

// Forgets both patterns together with the flags describing them. The revisions do not move here
// but in the next buildTopologies, and the combined object matrices are left to the caller to
// reset.
void SemiImplicitDAEModel::dropTopologies() {
  stiffnessTopology.reset();
  dampingTopology.reset();
  additionalDampingIndexed = false;
  additionalIndexed = false;
  topologiesWidened = false;
}

// Writes block + factor * K_add,d into the object's combined matrix. The reset is needed because
// AddSubMatrix accumulates; without an additional stiffness a plain value copy is enough and
// factor plays no part.
void SemiImplicitDAEModel::refreshCombined(int d, double factor, const SparseMatrix& block) {
  const std::size_t i = static_cast<std::size_t>(d);
  SparseMatrix& combined = *objectCombinedStiffness[i];
  if (!objectAdditionalStiffness[i]) {
    combined.AssignValues(block);
    return;
  }
  combined.ResetToZero();
  combined.AddSubMatrix(1.0, block, 0);
  combined.AddSubMatrix(factor, *objectAdditionalStiffness[i], 1);
}

// Adds K_add,d * (u - reference) to the object's part of f. A stiffness of 100 with u at 0.3 and a
// reference of 0.1 adds 20. It accumulates, so it has to follow the force model's own write to f.
void SemiImplicitDAEModel::addObjectAdditionalForces(int d, const double* u, double* f) {
  const std::size_t i = static_cast<std::size_t>(d);
  if (!objectAdditionalStiffness[i]) return;
  const std::size_t offset = static_cast<std::size_t>(objectOffsets[i]);
  const std::size_t size = static_cast<std::size_t>(objectDOFs[i]);
  // Each object uses only its own range of the scratch vector.
  double* difference = scratch.data() + offset;
  for (std::size_t k = 0; k < size; ++k) difference[k] = u[offset + k] - objectAdditionalReference[offset + k];
  objectAdditionalStiffness[i]->MultiplyVectorAdd(difference, f + offset);
}

// The same spring-like term for the whole system. It overwrites all of scratch, so it may run only
// after the loop over the objects, which use their ranges of that vector, has finished.
void SemiImplicitDAEModel::addAdditionalForces(const double* u, double* f) {
  if (!additionalStiffness) return;
  for (std::size_t k = 0; k < scratch.size(); ++k) scratch[k] = u[k] - additionalReference[k];
  additionalStiffness->MultiplyVectorAdd(scratch.data(), f);
}

// Each object sees only its own slice of u and f, which keeps the loop bodies independent; the
// system-wide term can couple objects and therefore comes last.
void SemiImplicitDAEModel::computeInternalForces(const double* u, double* f) {
  forEachIndex(numObjects, [&](int d) {
    const std::size_t offset = static_cast<std::size_t>(objectOffsets[static_cast<std::size_t>(d)]);
    forceModels[static_cast<std::size_t>(d)]->computeInternalForces(u + offset, f + offset);
    addObjectAdditionalForces(d, u, f);
  });
  addAdditionalForces(u, f);
}

void SemiImplicitDAEModel::getExternalForces(double* out) const {
  std::copy(externalForces.begin(), externalForces.end(), out);
}

// The caller owns the returned matrix, as with the other create functions here.
void SemiImplicitDAEModel::createMassMatrix(SparseMatrix** out) { *out = copyOf(*massMatrix).release(); }

void SemiImplicitDAEModel::createDampingTopology(SparseMatrix** out) {
  buildTopologies();
  *out = new SparseMatrix(*dampingTopology);
}

void SemiImplicitDAEModel::createStiffnessTopology(SparseMatrix** out) {
  buildTopologies();
  *out = new SparseMatrix(*stiffnessTopology);
}

// Builds first, so a change made by a setter is already counted in the number returned. The
// setters themselves never raise it.
std::uint64_t SemiImplicitDAEModel::getTopologyRevision() {
  buildTopologies();
  return topologyRevision;
}

std::uint64_t SemiImplicitDAEModel::getPatternRevision() {
  buildTopologies();
  return patternRevision;
}

// Gives matrices created earlier the current index maps without recreating them. Their patterns
// must still be the current ones, which an unchanged getPatternRevision shows; either pointer may
// be null.
void SemiImplicitDAEModel::shareIndexMaps(SparseMatrix* D, SparseMatrix* K) {
  buildTopologies();
  if (D != nullptr) D->ShareSubMatrixIndices(*dampingTopology);
  if (K != nullptr) K->ShareSubMatrixIndices(*stiffnessTopology);
}

// K must have the stiffness topology's pattern and its current index maps, since the blocks are
// placed by id alone. Damping and mass play no part here.
void SemiImplicitDAEModel::computeStiffnessMatrix(const double* u, SparseMatrix* K) {
  buildTopologies();
  // Clears entries outside the object blocks as well, which the block assignments do not reach and
  // the additional stiffness is accumulated into.
  K->ResetToZero();
  forEachIndex(numObjects, [&](int d) {
    const std::size_t i = static_cast<std::size_t>(d);
    forceModels[i]->computeStiffnessMatrix(u + objectOffsets[i], objectStiffnessMatrices[i].get());
    refreshCombined(d, 1.0, *objectStiffnessMatrices[i]);
    K->AssignSubMatrix(*objectCombinedStiffness[i], d);
  });
  if (additionalStiffness) K->AddSubMatrix(1.0, *additionalStiffness, numObjects);
}

// Evaluates the requested parts in one pass; a null output is skipped. A is cM * M + cD * D + cK *
// K including the additional terms, and must be laid out like K, while D needs the damping
// topology.
void SemiImplicitDAEModel::computeForcesAndMatrices(const double* u, double cM, double cD, double cK, double* f,
                                                    double* fext, SparseMatrix* M, SparseMatrix* D,
                                                    SparseMatrix* K, SparseMatrix* A) {
  buildTopologies();
  if (M != nullptr) M->AssignValues(*massMatrix);
  for (SparseMatrix* target : {D, K, A}) {
    if (target != nullptr) target->ResetToZero();
  }
  if (fext != nullptr) getExternalForces(fext);
  // With no matrix that depends on the stiffness requested, the force models are asked for forces
  // only and no blocks are assembled.
  if (D == nullptr && K == nullptr && A == nullptr) {
    if (f != nullptr) computeInternalForces(u, f);
    return;
  }

  const double alpha = dampingMassCoefficient;
  const double beta = dampingStiffnessCoefficient;
  forEachIndex(numObjects, [&](int d) {
    const std::size_t i = static_cast<std::size_t>(d);
    const std::size_t offset = static_cast<std::size_t>(objectOffsets[i]);
    SparseMatrix& Kd = *objectStiffnessMatrices[i];
    if (f != nullptr) {
      // Refills Kd each time, which is required because assembleObjectBlocks leaves A's block in
      // it instead of the stiffness.
      forceModels[i]->computeForcesAndStiffnessMatrix(u + offset, f + offset, &Kd);
      addObjectAdditionalForces(d, u, f);
    } else {
      forceModels[i]->computeStiffnessMatrix(u + offset, &Kd);
    }
    assembleObjectBlocks(d, alpha, beta, cM, cD, cK, D, K, A);
  });

  // An additional damping exists only together with an additional stiffness, as the setter checks
  // and the clear function removes both, so testing the stiffness covers both. This stiffness is
  // not multiplied by beta: it adds nothing to D by itself.
  if (additionalStiffness) {
    const int dampingId = additionalDampingId(numObjects);
    if (additionalDamping && D != nullptr) D->AddSubMatrix(1.0, *additionalDamping, dampingId);
    if (K != nullptr) K->AddSubMatrix(1.0, *additionalStiffness, numObjects);
    if (A != nullptr) {
      A->AddSubMatrix(cK, *additionalStiffness, numObjects);
      if (additionalDamping) A->AddSubMatrix(cD, *additionalDamping, dampingId);
    }
    if (f != nullptr) addAdditionalForces(u, f);
  }
}

// Turns a freshly computed K_d into this object's blocks of D, K and A. For one entry with k = 10,
// m = 2, alpha = 0.1, beta = 0.01, cM = 100, cD = 10, cK = 1 and an additional stiffness of 5: D
// gets 0.1 + 0.2 = 0.3, K gets 15, and A gets 10 + 200 + 3 + 5 = 218.
void SemiImplicitDAEModel::assembleObjectBlocks(int d, double alpha, double beta, double cM, double cD, double cK,
                                                SparseMatrix* D, SparseMatrix* K, SparseMatrix* A) {
  const std::size_t i = static_cast<std::size_t>(d);
  SparseMatrix& Kd = *objectStiffnessMatrices[i];
  SparseMatrix& Dd = *objectDampingMatrices[i];
  SparseMatrix& combined = *objectCombinedStiffness[i];
  const SparseMatrix& Md = *objectMassMatrices[i];
  const SparseMatrix* extra = objectAdditionalStiffness[i].get();
  // The loops below index K_d's and D_d's values, and the combined ones when there is no
  // additional stiffness, with K_d's row offsets alone, so the patterns must be the same.
  ORVANE_CHECK(Dd.GetNumEntries() == Kd.GetNumEntries() &&
                   (extra != nullptr || combined.GetNumEntries() == Kd.GetNumEntries()),
               "Object {}'s damping and combined matrices do not have its stiffness pattern", d);
  const int* offsets = Kd.GetRowOffsets().data();
  double* k = Kd.GetValues().data();
  double* damping = Dd.GetValues().data();
  // The combined matrix's rows: K_d's, plus factor·K_add,d when the object has it.
  const auto combine = [&](double factor, int first, int end) {
    if (extra == nullptr) {
      std::copy(k + offsets[first], k + offsets[end], combined.GetValues().data() + offsets[first]);
      return;
    }
    const int* combinedOffsets = combined.GetRowOffsets().data();
    std::fill(combined.GetValues().data() + combinedOffsets[first], combined.GetValues().data() + combinedOffsets[end],
              0.0);
    combined.AddSubMatrixRows(1.0, Kd, 0, first, end);
    combined.AddSubMatrixRows(factor, *extra, 1, first, end);
  };
  // Row block by row block, each row taking the steps of whole-matrix passes
  // in their order (so the same values) while its arrays are in cache:
  // D_d = β K_d + α M_d, then K_d becomes this object's block of A
  // (c_K K_d + c_M M_d + c_D D_d); the next assembly refills it.
  constexpr int kRowsPerBlock = 64;
  // Tasks own disjoint rows of every matrix written, so they need no locking. The simple
  // partitioner keeps halving until a range has at most 64 rows: 200 rows become four blocks of
  // 50.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, Kd.GetNumRows(), kRowsPerBlock),
      [&](const tbb::blocked_range<int>& rows) {
        const int first = rows.begin(), end = rows.end();
        // D_d and the K block have to be taken before k is scaled below; after that the unscaled
        // stiffness of these rows is gone.
        for (int p = offsets[first]; p < offsets[end]; ++p) damping[p] = k[p] * beta;
        Dd.AddSubMatrixRows(alpha, Md, 0, first, end);
        if (D != nullptr) D->AssignSubMatrixRows(Dd, d, first, end);
        if (K != nullptr) {
          combine(1.0, first, end);
          K->AssignSubMatrixRows(combined, d, first, end);
        }
        for (int p = offsets[first]; p < offsets[end]; ++p) k[p] = k[p] * cK;
        Kd.AddSubMatrixRows(cM, Md, 0, first, end);
        // Uses the finished D_d, mass part included, so A's block also contains cD * alpha * M_d.
        for (int p = offsets[first]; p < offsets[end]; ++p) k[p] += cD * damping[p];
        if (A != nullptr) {
          combine(cK, first, end);
          A->AssignSubMatrixRows(combined, d, first, end);
        }
      },
      tbb::simple_partitioner());
}

// The single range check for block numbers, which are 0, 1 and 2; the hard constraints use 0 and
// the secondary hard constraints 2.
const SemiImplicitDAEModel::ConstraintBlock& SemiImplicitDAEModel::checkedBlock(int k) const {
  ORVANE_CHECK(k >= 0 && k < 3, "Constraint block {} does not exist", k);
  return constraintBlocks[static_cast<std::size_t>(k)];
}

// A block without C is an empty one and reports 0 rows.
int SemiImplicitDAEModel::getNumConstraintRows(int block) const {
  const ConstraintBlock& b = checkedBlock(block);
  return b.C ? b.C->GetNumRows() : 0;
}

// The output needs room for getNumConstraintRows(block) values; an empty block writes none.
void SemiImplicitDAEModel::getConstraintRhs(int block, double* out) const {
  const ConstraintBlock& b = checkedBlock(block);
  std::copy(b.b.begin(), b.b.end(), out);
}

void SemiImplicitDAEModel::createConstraintMatrix(int block, SparseMatrix** out) {
  const ConstraintBlock& b = checkedBlock(block);
  *out = b.C ? copyOf(*b.C).release() : new SparseMatrix();
}

// Copies values only, so C must already have the stored pattern, as a matrix from
// createConstraintMatrix does until the block is set again. An empty block leaves C untouched.
void SemiImplicitDAEModel::getConstraintMatrix(int block, SparseMatrix* C) {
  const ConstraintBlock& b = checkedBlock(block);
  if (b.C) C->AssignValues(*b.C);
}

// Testing C is enough, because setConstraintBlock stores a compliance matrix whenever it stores a
// C.
void SemiImplicitDAEModel::createConstraintCompliance(int block, SparseMatrix** out) {
  const ConstraintBlock& b = checkedBlock(block);
  *out = b.C ? copyOf(*b.E).release() : new SparseMatrix();
}

void SemiImplicitDAEModel::getConstraintCompliance(int block, SparseMatrix* E) {
  const ConstraintBlock& b = checkedBlock(block);
  if (b.C) E->AssignValues(*b.E);
}

void SemiImplicitDAEModel::setExternalForces(const double* forces) {
  std::copy(forces, forces + numDOFs, externalForces.begin());
}

// Replaces block k by copies of the arguments. The new block is completed in a local first, so a
// failed check leaves the old one in place.
void SemiImplicitDAEModel::setConstraintBlock(int k, const SparseMatrix* C, const SparseMatrix* E, const double* b) {
  checkedBlock(k);
  ConstraintBlock incoming;
  // A null C or one without rows empties the block, and E and b are then ignored; the clear
  // functions rely on this.
  if (C != nullptr && C->GetNumRows() > 0) {
    const int rows = C->GetNumRows();
    ORVANE_CHECK(C->GetNumColumns() == numDOFs,
                 "Constraint matrix has {} columns, the system has {} degrees of freedom", C->GetNumColumns(),
                 numDOFs);
    ORVANE_CHECK(E == nullptr || (E->GetNumRows() == rows && E->GetNumColumns() == rows),
                 "Compliance matrix is {} x {}, the constraints have {} rows", E ? E->GetNumRows() : 0,
                 E ? E->GetNumColumns() : 0, rows);
    ORVANE_CHECK(b != nullptr, "Constraints of {} rows need a right-hand side", rows);
    incoming.C = copyOf(*C);
    // A missing E is replaced by a matrix built from the value 0.0 and the row count, so readers
    // never meet a C without its E.
    incoming.E = E != nullptr ? copyOf(*E) : std::make_unique<SparseMatrix>(0.0, rows);
    incoming.b.assign(b, b + rows);
  }
  constraintBlocks[static_cast<std::size_t>(k)] = std::move(incoming);
}

void SemiImplicitDAEModel::setHardConstraints(const SparseMatrix* C, const SparseMatrix* E, const double* b) {
  setConstraintBlock(0, C, E, b);
}

void SemiImplicitDAEModel::setSecondaryHardConstraints(const SparseMatrix* C, const SparseMatrix* E,
                                                       const double* b) {
  setConstraintBlock(2, C, E, b);
}

void SemiImplicitDAEModel::clearHardConstraints() { setConstraintBlock(0, nullptr, nullptr, nullptr); }

void SemiImplicitDAEModel::clearSecondaryHardConstraints() { setConstraintBlock(2, nullptr, nullptr, nullptr); }

// Sets the system-wide term stiffness * (u - reference) and an optional damping. The factor s
// scales only the stored copy of the damping, not the stiffness. Both checks come before the first
// assignment, so a rejected call changes nothing.
void SemiImplicitDAEModel::setAdditionalForcesAndStiffness(const double* reference, const SparseMatrix* stiffness,
                                                           double s, const SparseMatrix* damping) {
  ORVANE_CHECK(stiffness == nullptr || (stiffness->GetNumRows() == numDOFs && stiffness->GetNumColumns() == numDOFs),
               "Additional stiffness matrix is {} x {}, the system has {} degrees of freedom",
               stiffness->GetNumRows(), stiffness->GetNumColumns(), numDOFs);
  // The damping is added where the stiffness pattern has room for it; a
  // damping without such a stiffness would have nowhere to go.
  ORVANE_CHECK(damping == nullptr || (stiffness != nullptr && patternHolds(*stiffness, *damping)),
               "Additional damping matrix ({} x {}) needs an additional stiffness matrix whose pattern holds it",
               damping->GetNumRows(), damping->GetNumColumns());

  if (reference != nullptr) {
    // The reference is copied; a null one means zero, so the force is then stiffness * u.
    additionalReference.assign(reference, reference + numDOFs);
  } else {
    additionalReference.assign(static_cast<std::size_t>(numDOFs), 0.0);
  }
  if (replaceMatrix(additionalStiffness, stiffness)) {
    // Reached only when the pattern changed. If the present topologies still fit, just the index
    // map is redone at the next build, and matrices made from them keep their pattern; otherwise
    // both are rebuilt.
    if (topologiesHold(stiffnessTopology.get(), dampingTopology.get(), topologiesWidened, additionalStiffness.get())) {
      additionalIndexed = false;
    } else {
      dropTopologies();
    }
  }
  // The damping is replaced on each call, even with an equal pattern, so its map is always made
  // anew. A null damping thus removes the previous one.
  additionalDamping.reset();
  additionalDampingIndexed = false;
  if (damping != nullptr) {
    additionalDamping = copyOf(*damping);
    additionalDamping->ScalarMultiply(s);
  }
}

// Sets the additional term of object d alone, sized by its own degrees of freedom and with a
// reference indexed from the object's start. An equal pattern only updates values.
void SemiImplicitDAEModel::setObjectAdditionalForcesAndStiffness(int d, const double* reference,
                                                                 const SparseMatrix* stiffness) {
  ORVANE_CHECK(d >= 0 && d < numObjects, "Object {} does not exist in a system of {} objects", d, numObjects);
  const std::size_t i = static_cast<std::size_t>(d);
  const int size = objectDOFs[i];
  ORVANE_CHECK(stiffness == nullptr || (stiffness->GetNumRows() == size && stiffness->GetNumColumns() == size),
               "Additional stiffness matrix of object {} is {} x {}, the object has {} degrees of freedom", d,
               stiffness->GetNumRows(), stiffness->GetNumColumns(), size);
  objectAdditionalReference.resize(static_cast<std::size_t>(numDOFs), 0.0);
  const auto first = objectAdditionalReference.begin() + objectOffsets[i];
  if (reference != nullptr) {
    std::copy(reference, reference + size, first);
  } else {
    std::fill(first, first + size, 0.0);
  }
  if (replaceMatrix(objectAdditionalStiffness[i], stiffness)) {
    // The object's own block changes shape here, so the system patterns built from the blocks
    // cannot be kept as they can for the system-wide stiffness. The other objects' combined
    // matrices survive.
    objectCombinedStiffness[i].reset();
    dropTopologies();
  }
}

// Removes the system-wide stiffness, damping and reference; the terms set per object stay.
void SemiImplicitDAEModel::clearAdditionalForcesAndStiffness() {
  additionalReference.assign(static_cast<std::size_t>(numDOFs), 0.0);
  if (additionalStiffness) {
    additionalStiffness.reset();
    // The stiffness is null by now, so the topologies are kept exactly when both exist and were
    // not widened by it.
    if (topologiesHold(stiffnessTopology.get(), dampingTopology.get(), topologiesWidened, additionalStiffness.get())) {
      // Although no matrix is left to map, this sends the next buildTopologies through its short
      // branch, which raises topologyRevision so that callers notice the change.
      additionalIndexed = false;
    } else {
      dropTopologies();
    }
  }
  additionalDamping.reset();
  additionalDampingIndexed = false;
}

}  // namespace Orvane
