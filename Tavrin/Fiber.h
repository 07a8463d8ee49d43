#pragma once
// Muscle fibres: the per-tet stretch energies along a fibre direction, the
// force model of one muscle on a tet mesh (contraction under an activation,
// muscle growth across the fibre), the force model of several muscles of one
// mesh evaluated in one pass, and the line-of-action state that turns the
// length history of a curve into an extra excitation.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include <Eigen/Core>

#include "Halden/elementBlockColoring.h"
#include "Halden/forceModel.h"
#include "Halden/tetMesh.h"
#include "Halden/tetStiffnessLayout.h"

namespace Orvane {

// ---- Per-tet fibre energies. ----

/// Gradient of one tet's energy by its four corner positions: column a is corner a.
using FiberForceBuffer = Eigen::Matrix<double, 3, 4>;
/// Hessian of one tet's energy: entry (3a + i, 3b + j) couples coordinate i of
/// corner a with coordinate j of corner b.
using FiberStiffnessBuffer = Eigen::Matrix<double, 12, 12, Eigen::RowMajor>;

/// E = ½ k (|F d| - target)² with k = strength × rest volume, the rest volume
/// being 1 / (6 |det B|) for B = Dm⁻¹ (Dm's columns X0 - X3, X1 - X3, X2 - X3).
/// Adds E's gradient and Hessian by the corner positions into the buffers
/// (never cleared here) and returns E. Returns 0 and adds nothing when
/// strength is 0 or |F d|² < 7.91103e-206. The Hessian is exact, not
/// projected: it is indefinite while the fibre is shorter than the target.
double fiberStretchTerm(double target, double strength, const Eigen::Vector3d& d, const Eigen::Matrix3d& B,
                        const Eigen::Matrix3d& F, FiberForceBuffer& forces, FiberStiffnessBuffer& stiffness);

/// The same for the stretch relative to a rest transform: λ = |F d| / |G d|
/// and k = strength × rest volume × |det G|. Returns 0 and adds nothing when
/// strength is 0, when λ is not below 1e15 (G d = 0, NaN), or when a
/// gradient or curvature coefficient is not below 1e100 in magnitude. With
/// G = I it is fiberStretchTerm.
double fiberStretchRatioTerm(double target, double strength, const Eigen::Vector3d& d, const Eigen::Matrix3d& B,
                             const Eigen::Matrix3d& F, const Eigen::Matrix3d& G, FiberForceBuffer& forces,
                             FiberStiffnessBuffer& stiffness);

// ---- Line of action. ----

/// The five options of a line of action, in their stored order.
struct LineOfActionOptions {
  float maxExcitation = 1.0f;
  float stretchBias = 0.0f;
  float posSensitivity = 1.0f;
  float velSensitivity = 0.0f;
  float accSensitivity = 0.0f;
};

/// The six gains a line of action takes from its tissue's materials
/// (activeStrength and activeContractionLimit are refreshed at every update).
struct LineOfActionGains {
  float positionGain = 1.0f;
  float velocityGain = 1.0f;
  float accelerationGain = 1.0f;
  float activeStrength = 1.0f;
  float activeContractionLimit = 0.0f;
  float meanStrengthPerTet = 1.0f;
};

/// The dynamic part of a line-of-action state: what a cached frame stores per
/// fibre, as 16 bytes (four little-endian float32 at offsets 0, 4, 8, 12).
struct FiberState {
  float currentLength = -1.0f;
  float lengthRate = 0.0f;
  float lengthAcceleration = 0.0f;
  float outputExcitation = 0.0f;
};

/// Writes the 16 bytes of the state as they are.
void writeFiberState(const FiberState& state, std::ostream& out);
/// Reads 16 bytes into the state. On a short or failed stream the state is
/// left as it was and false is returned.
bool readFiberState(std::istream& in, FiberState& state);

/// Excitation of a muscle from the length of its line of action (17 float32,
/// in this order). Lengths share the unit of the curve; the excitation lies
/// in [0, maxExcitation] for finite inputs.
struct LineOfActionState {
  LineOfActionGains gains;
  LineOfActionOptions options;
  float currentLength = -1.0f;       ///< at the last update
  float lengthRate = 0.0f;           ///< per unit time, at the last update
  float lengthAcceleration = 0.0f;   ///< per unit time squared, at the last update
  float outputExcitation = 0.0f;
  float restLength = 1.0f;
  float inputLength = 1.0f;          ///< the newest measured length

  /// A state as the fibre build creates it.
  LineOfActionState(const LineOfActionOptions& options, float restLength);
  LineOfActionState() = default;

  /// One step of length dt: differences the length twice, then sets the
  /// excitation from the normalised length, rate and acceleration (rate and
  /// acceleration count as 0 for a static step, but are stored all the same).
  void update(float dt, bool isStatic);
  /// The excitation law, in single precision: with the gain
  /// D = -2 / ((1.000001 - activeContractionLimit) activeStrength) (0 when D is
  /// not finite), the length, rate and acceleration terms are each clamped to
  /// [-0.5, 1.5] (NaN to -0.5) and their sum times maxExcitation is clamped to
  /// [0, maxExcitation] (NaN to 0).
  float computeExcitation(float lengthRatio, float rateRatio, float accelerationRatio) const;
  /// currentLength = restLength, rate, acceleration and excitation 0.
  void reset();
  FiberState dynamicState() const;
  void setDynamicState(const FiberState& state);
};

// ---- Muscle force models. ----

/// One 3 x 3 rest transform per tet (row-major, a rest point X taken as G X).
using RestDeformations = std::vector<RowMajorMatrix3d>;

/// Precomputed data of a tet mesh that every fibre on it shares.
struct FiberMeshData {
  std::vector<Eigen::Matrix3d> inverseShapeMatrices;  ///< Dm⁻¹ per tet
  TetStiffnessLayout layout;                          ///< block positions per tet
  /// Blocks of consecutive tets, coloured so that no two blocks of a colour
  /// share a vertex: the scatter needs no lock and keeps the mesh order's
  /// locality within a block (colouring single tets sweeps the whole
  /// stiffness matrix per colour, about four times slower here).
  Halden::ElementBlockColoring tetColoring;
};

/// The force model of one muscle on a tet mesh. Per tet, with the fibre
/// direction d at rest, stretch λ = |F d| and rest volume V:
///   E = ½ k V (λ - contractionLimit)²,  k = strengthPerTet × A,
///   A = clamp(excitation + line-of-action excitation, 0, 1) × envelope × strength.
/// With rest deformations G the stretch is |F d| / |Gᵀ d| and V becomes
/// V |det G|. Forces and stiffness are E's exact gradient and Hessian by the
/// displacements; the reported energy is always 0.
///
/// u and the forces hold 3 doubles per mesh vertex (u the displacement from
/// the positions at construction); K has the pattern of
/// buildStiffnessMatrixTopology and every call overwrites forces and K.
/// Evaluation runs colour by colour in parallel; the result does not depend
/// on the thread count.
class Fiber : public ForceModel {
public:
  /// The mesh is not owned and must outlive the fibre. One direction (unit
  /// length: squared length within [0.999, 1.001]), one strength weight and
  /// one growth weight per tet. With `otherMuscle` on the very same mesh
  /// object its precomputed mesh data is shared instead of recomputed.
  /// Throws std::runtime_error on counts that do not match, directions with
  /// NaNs, infinities or another length, a helper muscle on another mesh, and
  /// tets of zero volume ("Shape matrices in muscle are not finite").
  Fiber(const TetMesh& mesh, std::vector<Eigen::Vector3f> directions, std::vector<float> fiberStrengthPerTet,
        std::vector<float> growthWeightPerTet, float strength, float contractionLimit,
        const Fiber* otherMuscle = nullptr);
  ~Fiber() override;

  /// Always 0.0: the per-tet energies are not summed.
  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  void computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) override;

  void setMuscleGrowthEnabled(bool enabled) { muscleGrowthEnabled_ = enabled; }
  void setMuscleGrowthScale(double scale) { muscleGrowthScale_ = scale; }
  void setUseLineOfActionForGrowth(bool use) { useLineOfActionForGrowth_ = use; }
  bool isMuscleGrowthEnabled() const { return muscleGrowthEnabled_; }
  /// One rest transform per tet, or empty for none (the plain stretch term).
  /// Another count raises a check failure and changes nothing.
  void setRestDeformations(const RestDeformations& deformations);
  const RestDeformations& getRestDeformations() const { return restDeformationPerTet_; }
  /// Resizes `out` to the tet count and writes each tet's growth matrix
  /// b (I - d dᵀ) + d dᵀ, b = muscleGrowthScale^(growth weight × envelope
  /// [× line-of-action excitation]) for a positive scale, else 1.
  void computeGrowthDeformations(RestDeformations& out) const;

  // Line of action; each does nothing when the fibre has none, except where said.
  /// Replaces the state (null removes it).
  void setLineOfAction(std::unique_ptr<LineOfActionState> state);
  const LineOfActionState* getLineOfAction() const { return lineOfAction_.get(); }
  /// The six gains from the mesh's E/nu materials, each tet weighted by its
  /// volume × weight (one weight per tet); (1, 1, 1, 1, 0, 1) when the
  /// weights sum to 0. Throws "Muscles require ENu materials right now" for
  /// another material, and a check failure for a weight count other than the
  /// mesh's tet count. Works with or without a state.
  LineOfActionGains computeLineOfActionGains(const TetMesh& mesh, const std::vector<float>& weights) const;
  /// Sets the state's gains from computeLineOfActionGains.
  void updateFromMaterials(const TetMesh& mesh, const std::vector<float>& weights);
  void setLineOfActionVector(const LineOfActionOptions& options);
  void setLineOfActionScalar(float length);
  /// Refreshes activeStrength and activeContractionLimit, then updates the state.
  void updateLineOfAction(float dt, bool isStatic);
  void resetToRest();
  /// (-1, 0, 0, 0) without a state.
  FiberState getLineOfActionState() const;
  void setLineOfActionState(const FiberState& state);

  const TetMesh& getTetMesh() const { return tetMesh_; }
  const std::vector<Eigen::Vector3f>& getDirections() const { return directions_; }
  const std::vector<float>& getFiberStrengthPerTet() const { return fiberStrengthPerTet_; }
  const std::shared_ptr<const FiberMeshData>& getMeshData() const { return meshData_; }
  /// The activation A of the next evaluation, in single precision.
  float activation() const;

  // Written by their owners between evaluations, read at each evaluation.
  float envelope = 1.0f;
  float excitation = 0.0f;
  float strength;
  double contractionLimit;

private:
  const TetMesh& tetMesh_;
  std::vector<Eigen::Vector3f> directions_;
  std::vector<float> fiberStrengthPerTet_;
  std::vector<float> growthWeightPerTet_;
  RestDeformations restDeformationPerTet_;
  std::unique_ptr<LineOfActionState> lineOfAction_;
  std::shared_ptr<const FiberMeshData> meshData_;
  bool muscleGrowthEnabled_ = false;
  bool useLineOfActionForGrowth_ = false;
  double muscleGrowthScale_ = 1.0;
};

/// The force model of two or more fibres on one tet mesh: one pass over the
/// tets evaluates every fibre's term and scatters their sum once. Equals the
/// sum of the fibres' own evaluations, except that each fibre's per-tet k is
/// rounded to single precision and the rest deformations are this model's.
/// With one fibre every call is that fibre's own. The fibres are not owned.
class MultiFiberForceModel : public ForceModel {
public:
  /// Throws "Cannot build fiber force model from zero fibers", and "Fibers in
  /// a given force model do not all have the same tet mesh." unless every
  /// fibre lives on the first one's mesh object.
  explicit MultiFiberForceModel(std::vector<Fiber*> fibers);
  ~MultiFiberForceModel() override;

  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  void computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) override;

  /// As Fiber::setRestDeformations, for every fibre of the model.
  void setRestDeformations(const RestDeformations& deformations);
  const std::vector<Fiber*>& getFibers() const { return fibers_; }

private:
  void evaluate(const double* u, double* f, Halden::SparseMatrix* K);

  std::vector<Fiber*> fibers_;
  RestDeformations restDeformationPerTet_;
};

}  // namespace Orvane
