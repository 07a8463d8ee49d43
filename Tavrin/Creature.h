#pragma once
// The simulated world: soft bodies (tissues and cloth), kinematic bones, the
// attachments between them, the contacts of the last collision detection,
// the implicit integrator with its model, gravity, damping, the clocks and
// the simulation cache.
//
// Vertex numbering: the simulation vertices of all soft bodies in one
// sequence, body by body in the order of `softBodies`; body i starts at
// vertexOffsets[i] and its degrees of freedom at 3 vertexOffsets[i], x, y, z
// per vertex. restPositions, positions, externalForces, vertexMasses and the
// arrays of savedState use it.
//
// One thread uses a world at a time; the bodies, constraint sets and the
// integrator run their own parallel loops.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Halden/aabb.h"
#include "Halden/integratorSparse.h"
#include "Halden/integratorState.h"
#include "Halden/semiImplicitDaeModel.h"
#include "Halden/sparseMatrix.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/AttachmentConstraints.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/Contacts.h"
#include "Tavrin/SimulationCache.h"
#include "Tavrin/SoftBody.h"

namespace Orvane {

/// Integrator types of Creature::step.
enum IntegratorType : int {
  kBackwardEuler = 0,
  kBDF2 = 1,
  kTRBDF2 = 2,  ///< Newmark and BDF2 in turn, Newmark first
  kQuasiStatic = 3,
  kNewmark = 4,
};

/// The non-contact force terms of the first solve of a step, kept for the
/// solve that is redone after collision detection.
struct StoredForceTerms {
  std::unique_ptr<Halden::SparseMatrix> softStiffness;
  std::unique_ptr<Halden::SparseMatrix> softSecondMatrix;
  std::vector<double> externalForces;
  std::unique_ptr<Halden::SparseMatrix> hardConstraints;
  std::unique_ptr<Halden::SparseMatrix> hardSecondMatrix;
  std::vector<double> hardRhs;
};

/// frame-to-world and world-to-frame index maps of two id lists.
using UniqueIdMatch = std::pair<std::vector<int>, std::vector<int>>;

/// Pairs two lists that hold the same ids, each once (as validateCache
/// guarantees): both sorted by id, the k-th entries matched. Both maps have
/// the length of `worldIds`.
UniqueIdMatch matchByUniqueId(const std::vector<std::uint64_t>& worldIds, const std::vector<std::uint64_t>& frameIds);

class Creature {
public:
  /// An empty world: gravity (0, −9.81, 0), stiffness damping 0.01, no mass
  /// damping, one Newton iteration, an empty cache and a collider without bodies.
  Creature();
  ~Creature();
  Creature(const Creature&) = delete;
  Creature& operator=(const Creature&) = delete;

  // Set-up.
  /// Takes the list over; previousBonePositions gets one (empty) entry per bone.
  void setBones(std::vector<std::shared_ptr<Bone>> newBones);
  void addSoftBody(std::shared_ptr<SoftBody> body);
  void addAttachment(std::shared_ptr<Attachment> attachment);
  int getNumSoftBodies() const;
  void setGravity(const Eigen::Vector3d& g) { gravity = g; }
  /// Gravity (0, −g, 0); g is single precision.
  void setGravityMagnitude(float g);
  void setMassDamping(double value) { massDamping = value; }
  void setStiffnessDamping(double value) { stiffnessDamping = value; }
  /// Every soft body's collision point spacing; bones keep theirs.
  void setCollisionPointSpacing(double spacing);
  /// Object indices, numbering, rest and current positions, a zero state,
  /// the collider's bodies, the attachment constraint set and the lumped
  /// masses; the integrator is released. Nothing without soft bodies.
  void finalizeSetup();
  /// Integrator, bodies, bones, attachments and fibres back to rest; contacts
  /// dropped, clocks zero. Nothing without soft bodies.
  void resetToRest();

  // Queries.
  bool hasSoftBody(const SoftBody* body) const;
  bool hasAttachment(const Attachment* attachment) const;
  bool hasNumericalFailure() const;
  /// The union of the bodies' and bones' boxes; all zero for an empty world.
  AABB getBoundingBox() const;
  void updateAttachmentVisualization();
  /// The world's counts, nine labelled lines without a final line break.
  void printStats(std::ostream& out) const;
  /// Every body takes its part of positions and of savedState's velocities.
  void updateSoftBodyPositions();
  void storePreviousBonePositions();

  // The time step.
  /// One step of the solver node. dt must be finite and positive (not
  /// negative for the quasi-static type), hostDelta finite and the type 0 to
  /// 4; otherwise std::runtime_error before anything changes. A step that
  /// throws later puts the world back into its state before the step (the
  /// failure mark stays set), so no state that is not finite is kept.
  void step(double dt, double hostDelta, bool collisionDetection, int integratorType);
  /// One integration with its collision handling and contact re-solve.
  void stepGeneric(double dt, double hostDelta, bool collisionDetection, bool staticSolver);
  void lazyCreateIntegrator(double dt);
  /// Checks, solves and reads back; throws when the new state is not finite.
  void stepIntegrator(double dt, bool staticSolver);
  /// True (and an error line naming them) when some body's saved state is
  /// not finite or its displacements exceed 1e12.
  bool checkFiniteState() const;
  void updateBoneVelocities(double dt, bool staticSolver);
  void prepareSoftBodiesForStep(float dt, bool staticSolver);
  void doCollisionDetection(CreatureContacts& lists);
  void logStepTiming();

  // Force assembly.
  void clearForceTerms();
  void addNonContactForces();
  void storeForceTerms();
  void restoreForceTerms();
  void addContactAttachments(const CreatureContacts& lists);

  // Cached frames.
  /// Captures the world into the cache under host time t (hostTime = t).
  void storeFrame(double t);
  /// Restores the frame nearest to t within the cache's tolerance; false
  /// when there is none. A frame that does not fit the world throws
  /// std::runtime_error before anything changes.
  bool restoreFrame(double t);
  void clearCache(double t0, double t1, double tolerance);
  bool isCacheEmpty() const { return cache.frames.empty(); }
  /// (first, last) frame time; NaN, NaN when empty.
  std::pair<double, double> getCacheTimeRange() const;
  /// (last time before t, first time at or after t); NaN where none.
  std::pair<double, double> getCachedTimesAround(double t) const;
  /// True on failure (logged); an existing file is replaced only by a
  /// complete new one, on disk before the rename. Partial files that killed
  /// saves left beside it are removed.
  bool saveCache(const std::string& path, std::pair<double, double>& written, double t0, double t1,
                 double tolerance);
  /// 0, 100 (cannot open), 101 (version or damaged file) or a validation
  /// code; the cache is unchanged unless the result is 0.
  int loadCache(const std::string& path, std::set<double>& times, double t0, double t1, double tolerance);
  /// 0 when every frame fits the world, else the first failing code (1 to 8;
  /// 2 only when nothing else fails). Codes 2 and 8 log an error line that
  /// says why.
  int validateCache(const SimulationCache& other) const;
  /// Installs the frames of a cache that fits (taking them over); else
  /// returns the code and changes neither cache.
  int setCache(SimulationCache& other);

  CreatureContacts contacts;
  std::unique_ptr<CreatureColliderImpl> collider;
  std::vector<std::shared_ptr<SoftBody>> softBodies;
  std::vector<std::shared_ptr<Attachment>> attachments;
  std::vector<std::shared_ptr<Bone>> bones;
  std::vector<std::vector<Eigen::Vector3d>> previousBonePositions;
  std::unique_ptr<AttachmentConstraints> attachmentConstraints;
  std::unique_ptr<AttachmentConstraints> contactConstraints;
  std::vector<double> inertialDampingRhs;
  std::shared_ptr<SemiImplicitDAEModel> model;
  std::unique_ptr<IntegratorSparse> integrator;
  bool useBdf2Next = false;
  StoredForceTerms storedForceTerms;
  /// The lumped mass of each vertex, three times.
  std::vector<Eigen::Vector3f> vertexMasses;
  Eigen::Vector3d gravity{0.0, -9.81, 0.0};
  std::vector<int> vertexOffsets;
  double massDamping = 0.0;
  double stiffnessDamping = 0.01;
  int maxNewtonIterations = 1;
  double time = 0.0;
  double hostTime = 0.0;
  int stepCount = 0;
  std::vector<Eigen::Vector3d> restPositions;
  std::vector<int> bodyDofs;
  IntegratorState savedState;
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector3d> externalForces;
  SimulationCache cache;
  /// Seconds of the solves since the last timing line.
  std::vector<double> solverTimes;
  /// Seconds of the last collision detection; 0 after a step without.
  double collisionTime = 0.0;

private:
  /// The world's dynamic state as a frame: the saved state exactly as it is
  /// when `exactState`, else as the cache stores a world that never stepped.
  CachedFrame captureFrame(bool exactState) const;
  /// Puts a frame captured from this world or validated against it back,
  /// hostTime becoming t; throws before anything changes when it does not fit.
  void applyFrame(const CachedFrame& frame, double t);
  /// The step after its checks and the integrator's creation.
  void stepFrom(double dt, double hostDelta, bool collisionDetection, int integratorType);
  /// The integrator's current displacements (3 per vertex).
  const double* currentDisplacements() const;
  /// Index of the body with that unique id, or −1.
  int findSoftBody(std::uint64_t id) const;
  int findBone(std::uint64_t id) const;
};

}  // namespace Orvane
