#pragma once
// The system that the implicit integrator advances: several objects, each
// with its own range of degrees of freedom, mass matrix M_d, force model and
// Rayleigh damping D_d = α·M_d + β·K_d, gathered into
//   M a + D v + f(q) + Σ Cᵀλ = f_ext
// with additional (linearised) stiffness terms and three blocks of linear
// constraints C·x + E·λ = b (block 0 on displacements, 1 on velocities, 2 on
// accelerations). System matrices are n x n with the object blocks on the
// diagonal:
//   M = blockdiag(M_d),  D = blockdiag(D_d) + D_add,
//   K = blockdiag(K_d + K_add,d) + K_add,  A = c_M·M + c_D·D + c_K·K.
// Patterns are built once and reused: every assembly writes values through
// index maps cached in the matrices (Halden::SparseMatrix::BuildSubMatrixIndices).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Halden/forceModel.h"
#include "Halden/sparseMatrix.h"

namespace Orvane {

/// What the integrator sees of its system. "create" operations store a new
/// matrix through the pointer-to-pointer argument; the caller owns it.
class DAEModel {
public:
  virtual ~DAEModel();
  virtual int getNumDOFs() const = 0;
  /// f = internal forces at the displacements u (n values each).
  virtual void computeInternalForces(const double* u, double* f) = 0;
  /// Copies the n external forces into out.
  virtual void getExternalForces(double* out) const = 0;
  virtual void createMassMatrix(Halden::SparseMatrix** out) = 0;
  virtual void createDampingTopology(Halden::SparseMatrix** out) = 0;
  virtual void createStiffnessTopology(Halden::SparseMatrix** out) = 0;
  /// A number that changes whenever the patterns or index maps of the
  /// damping and stiffness topologies are rebuilt: matrices created from them
  /// serve every assembly for as long as it stays the same.
  virtual std::uint64_t getTopologyRevision() = 0;
  /// A number that changes whenever the patterns alone are rebuilt. While it
  /// stays, matrices created from the topologies need only the newest index
  /// maps (shareIndexMaps) after the topology revision moved.
  virtual std::uint64_t getPatternRevision() { return getTopologyRevision(); }
  /// D and K (created from the damping and stiffness topologies of the
  /// current pattern revision) take the topologies' current index maps.
  virtual void shareIndexMaps(Halden::SparseMatrix* /*D*/, Halden::SparseMatrix* /*K*/) {}
  /// K (with the pattern of createStiffnessTopology) = the system stiffness at u.
  virtual void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) = 0;
  /// Any pointer may be null. f: internal forces at u; fext: external forces;
  /// M, D, K: the system matrices; A = cM·M + cD·D + cK·K (pattern of K).
  virtual void computeForcesAndMatrices(const double* u, double cM, double cD, double cK, double* f, double* fext,
                                        Halden::SparseMatrix* M, Halden::SparseMatrix* D, Halden::SparseMatrix* K,
                                        Halden::SparseMatrix* A) = 0;
  virtual int getNumConstraintRows(int block) const = 0;
  virtual void getConstraintRhs(int block, double* out) const = 0;
  /// A copy of the block's C, or a 0 x 0 matrix for an empty block.
  virtual void createConstraintMatrix(int block, Halden::SparseMatrix** out) = 0;
  /// When the block has rows: C's values into C, which has C's pattern.
  virtual void getConstraintMatrix(int block, Halden::SparseMatrix* C) = 0;
  /// A copy of the block's E, or a 0 x 0 matrix for an empty block.
  virtual void createConstraintCompliance(int block, Halden::SparseMatrix** out) = 0;
  /// When the block has rows: E's values into E, which has E's pattern.
  virtual void getConstraintCompliance(int block, Halden::SparseMatrix* E) = 0;

protected:
  DAEModel() = default;
};

/// The objects' system with Rayleigh damping, additional stiffness and
/// constraint blocks. Mass matrices and force models are borrowed and must
/// outlive the model. Not safe for concurrent calls; the per-object work of
/// each call runs in parallel, one task per object.
class SemiImplicitDAEModel : public DAEModel {
public:
  /// The arrays hold numObjects entries each and are copied (the pointers).
  /// An object whose mass matrix and stiffness pattern differ in size, or
  /// whose force model's degree-of-freedom count differs from objectDOFs,
  /// is reported at error level and the constructor throws
  /// std::runtime_error("Error in SemiImplicitDAEModel constructor.").
  SemiImplicitDAEModel(int numObjects, const int* objectDOFs, const Halden::SparseMatrix* const* massMatrices,
                       double dampingMassCoefficient, double dampingStiffnessCoefficient,
                       ForceModel* const* forceModels);
  ~SemiImplicitDAEModel() override;
  SemiImplicitDAEModel(const SemiImplicitDAEModel&) = delete;
  SemiImplicitDAEModel& operator=(const SemiImplicitDAEModel&) = delete;

  int getNumDOFs() const override { return numDOFs; }
  void computeInternalForces(const double* u, double* f) override;
  void getExternalForces(double* out) const override;
  void createMassMatrix(Halden::SparseMatrix** out) override;
  void createDampingTopology(Halden::SparseMatrix** out) override;
  void createStiffnessTopology(Halden::SparseMatrix** out) override;
  std::uint64_t getTopologyRevision() override;
  std::uint64_t getPatternRevision() override;
  void shareIndexMaps(Halden::SparseMatrix* D, Halden::SparseMatrix* K) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  void computeForcesAndMatrices(const double* u, double cM, double cD, double cK, double* f, double* fext,
                                Halden::SparseMatrix* M, Halden::SparseMatrix* D, Halden::SparseMatrix* K,
                                Halden::SparseMatrix* A) override;
  int getNumConstraintRows(int block) const override;
  void getConstraintRhs(int block, double* out) const override;
  void createConstraintMatrix(int block, Halden::SparseMatrix** out) override;
  void getConstraintMatrix(int block, Halden::SparseMatrix* C) override;
  void createConstraintCompliance(int block, Halden::SparseMatrix** out) override;
  void getConstraintCompliance(int block, Halden::SparseMatrix* E) override;

  /// Copies n external forces.
  void setExternalForces(const double* forces);
  /// Replaces block 0 (displacements) by C·q + E·λ = b. C is rows x n, E
  /// (rows x rows) defaults to zeros on the diagonal, b holds rows values.
  /// A null C or one without rows leaves the block empty.
  void setHardConstraints(const Halden::SparseMatrix* C, const Halden::SparseMatrix* E, const double* b);
  /// The same for block 2 (accelerations).
  void setSecondaryHardConstraints(const Halden::SparseMatrix* C, const Halden::SparseMatrix* E, const double* b);
  void clearHardConstraints();
  void clearSecondaryHardConstraints();
  /// The system-wide additional stiffness K_add (n x n, or null for none),
  /// acting as K_add·(q − reference) (reference null: zeros), and the
  /// additional damping s·D_add (null for none). D_add needs a K_add whose
  /// pattern holds every entry of D_add; otherwise a check failure leaves
  /// everything as it was. A new K_add pattern drops the topologies.
  void setAdditionalForcesAndStiffness(const double* reference, const Halden::SparseMatrix* stiffness, double s,
                                       const Halden::SparseMatrix* damping);
  /// The additional stiffness of object d (objectDOFs[d] square, or null) and
  /// its reference (objectDOFs[d] values, or null for zeros).
  void setObjectAdditionalForcesAndStiffness(int d, const double* reference, const Halden::SparseMatrix* stiffness);
  /// Drops K_add and D_add and zeroes their reference; object terms stay.
  void clearAdditionalForcesAndStiffness();

  int getNumObjects() const { return numObjects; }
  const std::vector<int>& getObjectOffsets() const { return objectOffsets; }
  /// The cached system patterns (null until built or after a setter dropped them).
  const Halden::SparseMatrix* getStiffnessTopology() const { return stiffnessTopology.get(); }
  const Halden::SparseMatrix* getDampingTopology() const { return dampingTopology.get(); }
  /// K_add and s·D_add as set (null when absent).
  const Halden::SparseMatrix* getAdditionalStiffness() const { return additionalStiffness.get(); }
  const Halden::SparseMatrix* getAdditionalDamping() const { return additionalDamping.get(); }

  double dampingMassCoefficient;       ///< α
  double dampingStiffnessCoefficient;  ///< β

private:
  struct ConstraintBlock {
    std::unique_ptr<Halden::SparseMatrix> C;  ///< rows x n; null when the block is empty
    std::unique_ptr<Halden::SparseMatrix> E;  ///< rows x rows
    std::vector<double> b;                    ///< rows values
  };

  void buildTopologies();
  /// The combined matrix of object d from `block` (K_d's pattern) plus
  /// factor·K_add,d, or a copy of block's values without additional stiffness.
  void refreshCombined(int d, double factor, const Halden::SparseMatrix& block);
  /// From K_d as its force model left it: D_d, object d's blocks of D, K and
  /// A (each may be null), and K_d turned into its block of A.
  void assembleObjectBlocks(int d, double alpha, double beta, double cM, double cD, double cK, Halden::SparseMatrix* D,
                            Halden::SparseMatrix* K, Halden::SparseMatrix* A);
  void setConstraintBlock(int k, const Halden::SparseMatrix* C, const Halden::SparseMatrix* E, const double* b);
  const ConstraintBlock& checkedBlock(int k) const;
  void dropTopologies();
  /// f_d += K_add,d·(u_d − reference_d) when object d has additional stiffness.
  void addObjectAdditionalForces(int d, const double* u, double* f);
  /// f += K_add·(u − reference) when there is a system additional stiffness.
  void addAdditionalForces(const double* u, double* f);

  int numObjects;
  int numDOFs;
  std::vector<int> objectDOFs;
  std::vector<int> objectOffsets;
  std::vector<const Halden::SparseMatrix*> objectMassMatrices;
  std::vector<ForceModel*> forceModels;
  std::vector<std::unique_ptr<Halden::SparseMatrix>> objectStiffnessMatrices;
  std::vector<std::unique_ptr<Halden::SparseMatrix>> objectDampingMatrices;
  std::vector<std::unique_ptr<Halden::SparseMatrix>> objectAdditionalStiffness;
  std::vector<std::unique_ptr<Halden::SparseMatrix>> objectCombinedStiffness;
  std::unique_ptr<Halden::SparseMatrix> massMatrix;
  std::unique_ptr<Halden::SparseMatrix> dampingTopology;
  std::unique_ptr<Halden::SparseMatrix> stiffnessTopology;
  std::unique_ptr<Halden::SparseMatrix> additionalStiffness;
  std::unique_ptr<Halden::SparseMatrix> additionalDamping;
  /// Whether the topologies hold the index map of the present additional damping.
  bool additionalDampingIndexed = false;
  /// Whether the topologies hold the index map of the present additional
  /// stiffness (trivially so when there is none).
  bool additionalIndexed = false;
  /// Whether the topologies' patterns reach beyond the object blocks (they
  /// were built with an additional stiffness that the blocks do not hold).
  bool topologiesWidened = false;
  /// Counts the rebuilds of the topologies and of their index maps.
  std::uint64_t topologyRevision = 0;
  /// Counts the rebuilds of the topologies' patterns.
  std::uint64_t patternRevision = 0;
  std::vector<double> externalForces;
  std::vector<double> scratch;
  std::vector<double> objectAdditionalReference;
  std::vector<double> additionalReference;
  std::array<ConstraintBlock, 3> constraintBlocks;
};

}  // namespace Orvane
