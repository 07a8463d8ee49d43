#pragma once
// Soft (penalty) constraints: springs that pull a weighted point of k vertices
// towards a target or onto a plane. The set collects them every time step,
// builds the pattern of their combined stiffness once, and evaluates their
// forces (serially) and their stiffness (in parallel, in an order fixed by
// the records) at given displacements.
//
// Unknowns are displacements u from the reference positions X, three per
// vertex; a record refers to global vertex g = offset[object] / 3 + v, whose
// DOFs are 3g .. 3g + 2. A record's "local" arrays run over its k vertices:
// local DOF 3j + c is coordinate c of its vertex j.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Core/IndexGroups.h"
#include "Core/Span.h"
#include "Halden/constraintDofs.h"

namespace Halden {
class SparseMatrix;
}

class SoftConstraints {
  /// Marks the blank records that a bulk adder overwrites.
  struct Blank {};

public:
  /// A record of any kind. The generic operations reach its arrays through
  /// two references into the record itself, so one routine serves every k.
  class Constraint {
  public:
    virtual ~Constraint() = default;
    /// localForces (3k) = −∂E/∂u at the local displacements (3k).
    virtual void ComputeForces(const double* localDisplacements, double* localForces) const = 0;
    /// localStiffness (3k x 3k, column by column) = ∂f/∂u; every entry is
    /// written. No kind reads the displacements: all are quadratic.
    virtual void ComputeStiffness(const double* localDisplacements, double* localStiffness,
                                  const double* displacements) const = 0;
    /// The velocity term (3k); zeros unless the kind carries a velocity.
    virtual void ComputeVelocityTerm(double* localTerm) const;

    /// forces[3 g_j + c] += localForces[3j + c].
    void AddForces(const double* localForces, double* forces) const;
    /// Adds the local stiffness into K's values through the block offsets;
    /// K must carry the set's stiffness pattern. Writes only the rows of the
    /// record's vertices.
    void AddStiffness(const double* localStiffness, Halden::SparseMatrix& K) const;

    int GetNumVertices() const { return numVertices; }
    /// Global vertex indices g_0 .. g_(k−1).
    const int* GetVertexIndices() const { return vertexIndices; }
    /// Entry a·k + b: position, from the start of each row of local vertex a,
    /// of the first column of local vertex b (set by the set's Finalize).
    const int* GetBlockOffsets() const { return blockOffsets; }

  protected:
    Constraint(int numVertices, int* vertexIndices, int* blockOffsets)
        : numVertices(numVertices), vertexIndices(vertexIndices), blockOffsets(blockOffsets) {}
    // The references are the record's own: copies keep theirs.
    Constraint(const Constraint&) = delete;
    Constraint& operator=(const Constraint&) { return *this; }

  private:
    friend class SoftConstraints;
    int numVertices;
    int* vertexIndices;
    int* blockOffsets;
  };

  /// The per-vertex arrays of a record of k vertices, inline.
  template <int k>
  class ConstraintN : public Constraint {
  public:
    ConstraintN(const ConstraintN& other);
    ConstraintN& operator=(const ConstraintN& other);
    double GetStiffness() const { return stiffness; }

  protected:
    /// g_j = offsets[objects[j]] / 3 + vertices[j].
    ConstraintN(const int* offsets, const int* objects, const int* vertices, double stiffness);
    explicit ConstraintN(Blank);
    /// Σ_j w_j X_j over the record's vertices.
    Eigen::Vector3d WeightedReference(const double* X, const double* weights) const;

    int blockOffsetArray[k * k] = {};
    double stiffness;
    int vertices[k];
  };

  /// ½ k_s |Σ_j w_j u_j − d|², d = target − Σ_j w_j X_j.
  template <int k>
  class FixedWeightedPosition : public ConstraintN<k> {
  public:
    FixedWeightedPosition(const int* offsets, const double* X, const int* objects, const int* vertices,
                          const double* weights, double stiffness, const Eigen::Vector3d& target);
    void ComputeForces(const double* localDisplacements, double* localForces) const override;
    void ComputeStiffness(const double* localDisplacements, double* localStiffness,
                          const double* displacements) const override;
    const Eigen::Vector3d& GetOffset() const { return offset; }

  protected:
    explicit FixedWeightedPosition(Blank);

    double weights[k];
    Eigen::Vector3d offset;
  };

  /// A one-object position spring that also carries a target velocity.
  template <int k>
  class FixedWeightedPositionsAndVelocity : public FixedWeightedPosition<k> {
  public:
    FixedWeightedPositionsAndVelocity(const int* offsets, const double* X, const int* objects, const int* vertices,
                                      const double* weights, double stiffness, const Eigen::Vector3d& target,
                                      const Eigen::Vector3d& velocity);
    /// k_s w_j v per local vertex.
    void ComputeVelocityTerm(double* localTerm) const override;

  private:
    friend class SoftConstraints;
    explicit FixedWeightedPositionsAndVelocity(Blank);

    Eigen::Vector3d velocity;
  };

  /// ½ k_s (n · Σ_j w_j u_j − e)², e = −s − n · Σ_j w_j X_j. The normal is
  /// used as given (not normalised).
  template <int k>
  class FixedWeightedTangent : public ConstraintN<k> {
  public:
    /// Plane through `point` (one object): s = −(n · point).
    FixedWeightedTangent(const int* offsets, const double* X, const int* objects, const int* vertices,
                         const double* weights, double stiffness, const Eigen::Vector3d& point,
                         const Eigen::Vector3d& normal);
    /// Plane offset s (two objects).
    FixedWeightedTangent(const int* offsets, const double* X, const int* objects, const int* vertices,
                         const double* weights, double stiffness, double s, const Eigen::Vector3d& normal);
    void ComputeForces(const double* localDisplacements, double* localForces) const override;
    void ComputeStiffness(const double* localDisplacements, double* localStiffness,
                          const double* displacements) const override;
    double GetOffset() const { return offset; }

  protected:
    double weights[k];
    Eigen::Vector3d normal;
    double offset;
  };

  /// A one-object tangent spring that also carries a velocity (its normal
  /// component is kept).
  template <int k>
  class FixedWeightedTangentAndVelocity : public FixedWeightedTangent<k> {
  public:
    FixedWeightedTangentAndVelocity(const int* offsets, const double* X, const int* objects, const int* vertices,
                                    const double* weights, double stiffness, const Eigen::Vector3d& point,
                                    const Eigen::Vector3d& velocity, const Eigen::Vector3d& normal);
    /// k_s w_j (v · n) n per local vertex.
    void ComputeVelocityTerm(double* localTerm) const override;

  private:
    double normalVelocity;
  };

  /// `dofCounts`: numObjects counts (multiples of 3). `referencePositions`:
  /// one value per global DOF; referenced, never copied, must outlive the set.
  SoftConstraints(int numObjects, const int* dofCounts, Orvane::Span<const double> referencePositions);
  ~SoftConstraints();
  SoftConstraints(const SoftConstraints&) = delete;
  SoftConstraints& operator=(const SoftConstraints&) = delete;

  // Adders: vertex indices are local to their object; an object or vertex
  // that does not exist raises a check failure and adds nothing. Two-object
  // records store object A's vertices first and object B's weights negated.

  /// k = 3 or 4.
  template <int k>
  void addFixedWeightedPositionsAndVelocity(int object, const int* vertices, const double* weights,
                                            const Eigen::Vector3d& target, const Eigen::Vector3d& velocity,
                                            double stiffness);
  /// The arguments of one addFixedWeightedPositionsAndVelocity<k> call.
  template <int k>
  struct PositionAndVelocityArguments {
    int vertices[k];
    double weights[k];
    Eigen::Vector3d target;
    Eigen::Vector3d velocity;
    double stiffness;
  };
  template <int k>
  using PositionAndVelocityRows = std::function<void(std::size_t, PositionAndVelocityArguments<k>&)>;
  /// The records of addFixedWeightedPositionsAndVelocity<k>(object, ...) with
  /// the arguments that rows(i, ·) fills, for i = 0 .. count − 1 in that
  /// order, built in parallel: the same records in the same order as count
  /// single calls. rows is called once per i, from several threads at once.
  /// A bad index raises the check failure of the first row that has one,
  /// after the rows before it were added; an exception from rows adds
  /// nothing.
  template <int k>
  void addFixedWeightedPositionsAndVelocity(int object, std::size_t count, const PositionAndVelocityRows<k>& rows);
  /// k = 3 or 4.
  template <int k>
  void addFixedWeightedTangentAndVelocity(int object, const int* vertices, const double* weights,
                                          const Eigen::Vector3d& point, const Eigen::Vector3d& velocity,
                                          const Eigen::Vector3d& normal, double stiffness);
  /// k = 6 (3 + 3 vertices): the difference of the weighted points meets `target`.
  template <int k>
  void addFixedWeightedPosition(int objectA, const int* verticesA, const double* weightsA, int objectB,
                                const int* verticesB, const double* weightsB, const Eigen::Vector3d& target,
                                double stiffness);
  /// k = 7 (3 + 4) or 8 (4 + 4): the weighted points coincide.
  template <int k>
  void addFixedWeightedPosition(int objectA, const int* verticesA, const double* weightsA, int objectB,
                                const int* verticesB, const double* weightsB, double stiffness);
  /// k = 6, 7 or 8: n · (difference of the weighted points) = −s.
  template <int k>
  void addFixedWeightedTangent(int objectA, const int* verticesA, const double* weightsA, int objectB,
                               const int* verticesB, const double* weightsB, const Eigen::Vector3d& normal, double s,
                               double stiffness);

  /// Gathers every record into the constraint list and builds the stiffness
  /// pattern. Required again after any adder before an evaluation.
  void Finalize();
  /// F (total DOFs, overwritten) = the sum of the records' forces at u.
  /// Check failure when the set changed since the last Finalize.
  void GetForces(const double* u, double* F) const;
  /// Overwrites K's values with ∂F/∂u; K must be a copy of the stiffness
  /// pattern of the last Finalize (CopyStiffnessMatrix), else check failure.
  /// The records add colour after colour (GetRecordColors), those of one
  /// colour in parallel, so every value is the same sum in the same order on
  /// any thread count.
  void GetTangentStiffnessMatrix(const double* u, Halden::SparseMatrix& K) const;
  /// A new matrix with the stiffness pattern (3nv x 3nv); its values are unset.
  /// Check failure without a Finalize since the last Clear.
  std::unique_ptr<Halden::SparseMatrix> CopyStiffnessMatrix() const;
  /// Removes every record and the pattern; keeps storage for the next step.
  void Clear();

  /// True when the last Finalize gathered at least one record.
  bool HasConstraints() const { return !constraints.empty(); }
  /// The records in evaluation order, as of the last Finalize.
  const std::vector<Constraint*>& GetConstraints() const { return constraints; }
  /// The positions in GetConstraints grouped by colour, ascending in each
  /// group: each record takes the lowest colour that no earlier record
  /// sharing a vertex with it has, so no two records of a colour share one.
  const Orvane::IndexGroups& GetRecordColors() const { return recordColors; }
  int GetNumDofs() const { return dofs.GetNumDofs(); }

private:
  struct Entry {
    int record;
    int column;
    int a;
    int b;
  };
  struct RowTopology {
    std::vector<std::vector<int>> columns;
    std::vector<int> lengths;
    std::vector<const int*> pointers;
  };
  /// std::allocator, except that an element made without arguments (resize)
  /// is left unconstructed: the bulk adder constructs those records in place
  /// at once, in parallel. Records own nothing, so their storage is released
  /// or reused without running their empty destructors: Clear is O(1).
  template <typename T>
  struct DeferringAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = DeferringAllocator<U>;
    };
    DeferringAllocator() = default;
    template <typename U>
    DeferringAllocator(const DeferringAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    void destroy(U*) noexcept {}
  };
  template <typename Record>
  using KindList = std::vector<Record, DeferringAllocator<Record>>;
  // In the order Finalize gathers them.
  using KindLists = std::tuple<KindList<FixedWeightedPositionsAndVelocity<4>>,
                               KindList<FixedWeightedPositionsAndVelocity<3>>,
                               KindList<FixedWeightedTangentAndVelocity<4>>,
                               KindList<FixedWeightedTangentAndVelocity<3>>, KindList<FixedWeightedPosition<8>>,
                               KindList<FixedWeightedPosition<7>>, KindList<FixedWeightedPosition<6>>,
                               KindList<FixedWeightedTangent<8>>, KindList<FixedWeightedTangent<7>>,
                               KindList<FixedWeightedTangent<6>>>;

  template <typename Record, typename... Args>
  void addRecord(int k, const int* objects, const int* vertices, Args&&... args);
  void buildStiffnessTopology();
  void colorRecords();
  void checkEvaluable() const;
  int largestVertexCount() const;

  std::vector<std::vector<Entry>> vertexEntries;
  const double* referencePositions;
  Orvane::ConstraintDofs dofs;
  std::unique_ptr<Halden::SparseMatrix> stiffnessPattern;
  RowTopology rowTopology;
  KindLists kinds;
  std::vector<Constraint*> constraints;
  Orvane::IndexGroups recordColors;
  // Scratch of colorRecords: per vertex, the colours of the current round of
  // 64 that records seen so far have taken.
  std::vector<std::uint64_t> takenColors;
  // False after an adder until the next Finalize: the constraint list may
  // then point at records that have moved.
  bool finalized = false;
};
