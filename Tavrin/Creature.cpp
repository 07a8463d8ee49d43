/*
 * Advances a world of soft bodies, bones and attachments in time and records, restores, checks and
 * files its frames. finalizeSetup lays the simulated vertices of all bodies end to end in one
 * numbering, which the positions, forces, saved state and constraint matrices share, so it has to
 * run after the bodies are added and before the first step. A step keeps a copy of the state,
 * assembles forces and constraints into the model, lets the integrator solve, and passes the
 * result through savedState and positions back to the bodies. With collision detection the solve
 * is done twice, the second time with the contacts found after the first. Frames are taken from
 * that same saved state and go back into it, with bodies matched by unique id rather than by
 * order.
 */
#include "Tavrin/Creature.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <istream>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Tavrin/BlockFile.h"
#include "Tavrin/Tissue.h"

namespace Orvane {

namespace {

// body(i) for i in [0, n), one index per task, in a task group context of its own.
template <class F>
void parallelOverIndices(std::size_t n, const F& body) {
  // With a context of its own, an index that throws cancels only the rest of this loop; the
  // exception then reaches the caller.
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        // The grain of 1 is only a lower bound: the auto partitioner may hand over longer ranges,
        // hence the loop.
        for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
      },
      tbb::auto_partitioner(), context);
}

// Views the points as one run of x, y, z values, vertex v starting at 3 * v. An empty vector gives
// null, since it has no element 0 to point at.
double* flat(std::vector<Eigen::Vector3d>& points) { return points.empty() ? nullptr : points[0].data(); }

// Null stays null, so a stored term that was absent can still be told from one that was present
// when the terms are restored.
std::unique_ptr<Halden::SparseMatrix> copyOf(const Halden::SparseMatrix* matrix) {
  return matrix != nullptr ? std::make_unique<Halden::SparseMatrix>(*matrix, Halden::SparseMatrix::CopyDataTag{})
                           : nullptr;
}

// TR-BDF2 alternates between two schemes from call to call: with the flag clear it gives Newmark
// coefficients and sets the flag, with the flag set it gives BDF2 and clears it. Because the call
// itself moves the flag on, it must be made exactly once per step. The default branch serves plain
// Newmark, as step has already refused types out of range.
std::unique_ptr<IntegratorCoefficients> coefficientsOf(int type, bool& useBdf2Next) {
  switch (type) {
    case kBackwardEuler:
    case kQuasiStatic:
      return std::make_unique<ImplicitBackwardEulerCoefficients>();
    case kBDF2:
      return std::make_unique<BDF2Coefficients>();
    case kTRBDF2:
      if (useBdf2Next) {
        useBdf2Next = false;
        return std::make_unique<BDF2Coefficients>();
      }
      useBdf2Next = true;
      return std::make_unique<ImplicitNewmarkCoefficients>();
    default:
      return std::make_unique<ImplicitNewmarkCoefficients>();
  }
}

// The ids that occur more than once, ascending.
std::vector<std::uint64_t> repeatedIds(std::vector<std::uint64_t> ids) {
  // Sorting puts equal ids side by side. {7, 3, 7, 7} becomes 3, 7, 7, 7: the second 7 is noted,
  // the third is held back by the test on repeats.back(), and the result is {7}.
  std::sort(ids.begin(), ids.end());
  std::vector<std::uint64_t> repeats;
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] == ids[i - 1] && (repeats.empty() || repeats.back() != ids[i])) repeats.push_back(ids[i]);
  }
  return repeats;
}

// Numbers the five state arrays 0 to 4, so that checks and copies can loop over them; every other
// k falls to the last one. validateCache builds its return codes 3 to 7 on this order, so
// reordering changes what a code means.
const std::vector<double>& stateArray(const IntegratorState& state, int k) {
  switch (k) {
    case 0:
      return state.displacements;
    case 1:
      return state.velocities;
    case 2:
      return state.accelerations;
    case 3:
      return state.previousDisplacements;
    default:
      return state.previousVelocities;
  }
}

std::vector<double>& stateArray(IntegratorState& state, int k) {
  // The cast only takes off the const added for this call; the state itself came in as non-const.
  return const_cast<std::vector<double>&>(stateArray(static_cast<const IntegratorState&>(state), k));
}

// Stands for a missing time in the cache queries; callers have to test it with isnan, as it
// compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// saveCache builds names with this suffix and removeStalePartials recognises them by it, so both
// must go on using the same one.
constexpr const char* kPartialSuffix = ".partial";

/// fsync of the file or directory at `path`, opened with `flags`.
bool syncFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  // close comes first in the expression, so the descriptor is released even when the fsync failed.
  return ::close(fd) == 0 && synced;
}

/// Removes what killed saves of `target` left beside it: its name, a dot,
/// sixteen hex digits and the partial suffix. A save that was killed belongs
/// to an earlier process (one that fails removes its own partial), so the
/// folder is searched on a target's first save in this process only: in a
/// folder of many files the search costs more than writing the cache.
void removeStalePartials(const std::filesystem::path& target) {
  // Saves on several threads share the set of targets already searched, so the lock covers its
  // lookup and insertion.
  static std::mutex mutex;
  static std::set<std::string> cleared;
  std::error_code error;
  {
    // Made absolute and normalised, so that two spellings of one path, such as a/../b and b, count
    // as one target.
    const std::filesystem::path absolute = std::filesystem::absolute(target, error);
    const std::lock_guard<std::mutex> lock(mutex);
    // insert reports false in second for a path already there, which ends the call. If no absolute
    // path could be formed, nothing is remembered and the folder is searched each time.
    if (!error && !cleared.insert(absolute.lexically_normal().string()).second) return;
  }
  const std::string prefix = target.filename().string() + ".";
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The matches are collected first and removed afterwards, because it is unspecified whether a
  // directory iterator notices entries that change while it runs.
  std::vector<std::filesystem::path> stale;
  // An error while opening or reading the folder ends the search quietly; what was found up to
  // then is still removed.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t suffix = std::char_traits<char>::length(kPartialSuffix);
    // The length is compared first, which keeps the positions used below inside the name. For a
    // target c.bin the prefix has 6 characters and the suffix 8, so only names of 6 + 16 + 8 = 30
    // characters go further.
    if (name.size() != prefix.size() + 16 + suffix || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kPartialSuffix) != 0) {
      continue;
    }
    const auto digits = name.substr(prefix.size(), 16);
    // Only lower-case digits count, as that is how saveCache formats them.
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    stale.push_back(it->path());
  }
  // A file that cannot be removed is passed over, since the save itself has already succeeded by
  // this point.
  for (const auto& file : stale) std::filesystem::remove(file, error);
}

}  // namespace

// Sorts both id lists and pairs them by rank: first gives the world index of a frame body, second
// the frame index of a world body, -1 where there is no partner. For world ids {30, 10} and frame
// ids {10, 30}, first and second are both {1, 0}. The ids of a pair are not compared, so the
// result means something only when both lists hold the same ids without repeats, which applyFrame
// checks beforehand.
UniqueIdMatch matchByUniqueId(const std::vector<std::uint64_t>& worldIds, const std::vector<std::uint64_t>& frameIds) {
  const auto sortedPairs = [](const std::vector<std::uint64_t>& ids) {
    std::vector<std::pair<std::uint64_t, int>> pairs;
    pairs.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) pairs.emplace_back(ids[i], static_cast<int>(i));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  };
  const auto world = sortedPairs(worldIds);
  const auto frame = sortedPairs(frameIds);
  UniqueIdMatch match(std::vector<int>(worldIds.size(), -1), std::vector<int>(worldIds.size(), -1));
  const std::size_t n = std::min(world.size(), frame.size());
  for (std::size_t k = 0; k < n; ++k) {
    const auto frameIndex = static_cast<std::size_t>(frame[k].second);
    // first has the length of the world's list, so a longer frame list can hold indices that have
    // no slot in it.
    if (frameIndex < match.first.size()) match.first[frameIndex] = world[k].second;
    match.second[static_cast<std::size_t>(world[k].second)] = frame[k].second;
  }
  return match;
}

// ---------------------------------------------------------------------------
// Set-up and queries

Creature::Creature() : collider(std::make_unique<CreatureColliderImpl>()) {}

Creature::~Creature() = default;

// Keeps one entry of previous positions per bone, which updateBoneVelocities and resetToRest index
// without a check. The entries are filled, and the bones handed to the collider, by finalizeSetup,
// which therefore belongs after this call.
void Creature::setBones(std::vector<std::shared_ptr<Bone>> newBones) {
  bones = std::move(newBones);
  previousBonePositions.resize(bones.size());
}

void Creature::addSoftBody(std::shared_ptr<SoftBody> body) { softBodies.push_back(std::move(body)); }

void Creature::addAttachment(std::shared_ptr<Attachment> attachment) { attachments.push_back(std::move(attachment)); }

int Creature::getNumSoftBodies() const { return narrow<int>(softBodies.size()); }

// Gravity acts along the y axis; a positive magnitude pulls towards negative y.
void Creature::setGravityMagnitude(float g) { gravity = Eigen::Vector3d(0.0, -static_cast<double>(g), 0.0); }

// Reaches only the bodies added so far; one added later keeps the spacing it came with.
void Creature::setCollisionPointSpacing(double spacing) {
  for (const auto& body : softBodies) {
    // The whole parameter set is read and written back, so the other collision settings of the
    // body stay as they are.
    CollisionParameters parameters = body->getCollisionParameters();
    parameters.collisionPointSpacing = spacing;
    body->setCollisionParameters(parameters);
  }
}

// Builds the shared numbering and everything sized by it. Running it again after the bodies change
// is allowed: the integrator and model are dropped, and the next step makes new ones. With no
// bodies it returns at once and leaves everything as it was.
void Creature::finalizeSetup() {
  if (softBodies.empty()) return;
  ProfileScope scope("Orvane::Creature::finalizeSetup");
  // Both were made for the old numbering. The integrator goes before the model it was created
  // with.
  integrator.reset();
  model.reset();
  // The contact set views the numbering arrays that are rebuilt here.
  contactConstraints.reset();
  const int n = getNumSoftBodies();
  bodyDofs.clear();
  int totalVerts = 0;
  for (const auto& body : softBodies) {
    bodyDofs.push_back(3 * body->numSimVerts());
    totalVerts += body->numSimVerts();
  }
  restPositions.clear();
  restPositions.reserve(static_cast<std::size_t>(totalVerts));
  for (int i = 0; i < n; ++i) {
    SoftBody& body = *softBodies[static_cast<std::size_t>(i)];
    // The index is the body's place in softBodies, the same one under which addNonContactForces
    // hands its surface terms to the model.
    body.setHaldenObjectIndex(i);
    const auto& rest = body.getRestPositions();
    restPositions.insert(restPositions.end(), rest.begin(), rest.end());
  }
  positions = restPositions;
  externalForces.assign(restPositions.size(), Eigen::Vector3d::Zero());
  savedState = IntegratorState(narrow<int>(3 * restPositions.size()));
  // A negative previous time step marks a state that has not been stepped: captureFrame stores a
  // fresh state in its place, and lazyCreateIntegrator puts the first dt there.
  savedState.previousTimestep = -1.0;
  collider->setBodies(softBodies, bones);
  // Needs savedState at its new size, as the velocities of the bodies are read out of it.
  updateSoftBodyPositions();
  // Makes the present pose the reference for the first step, so a bone that does not move until
  // then gets zero velocity.
  storePreviousBonePositions();
  {
    ProfileScope makeConstraints("finalizeSetup:makeConstraints");
    // The constraints are given pointers into bodyDofs and restPositions, so both vectors must
    // already have their final size here and must not reallocate while the constraints live.
    attachmentConstraints = std::make_unique<AttachmentConstraints>(n, bodyDofs.data(), flat(restPositions));
  }
  {
    ProfileScope computeGravity("finalizeSetup:computeGravity");
    // Lumps the mass matrix into one mass per vertex by summing its rows: the matrix is multiplied
    // by a vector that is 1 in each y component and 0 elsewhere. A y part of [2 1; 1 2] for two
    // vertices gives masses 3 and 3, which add up to the total of 6.
    std::vector<double> rowSums(3 * restPositions.size(), 0.0);
    std::size_t offset = 0;
    for (const auto& body : softBodies) {
      const auto dofs = static_cast<std::size_t>(3 * body->numSimVerts());
      std::vector<double> unitY(dofs, 0.0);
      for (std::size_t k = 1; k < dofs; k += 3) unitY[k] = 1.0;
      body->getMassMatrix()->MultiplyVector(unitY.data(), rowSums.data() + offset);
      offset += dofs;
    }
    vertexMasses.resize(restPositions.size());
    for (std::size_t v = 0; v < vertexMasses.size(); ++v) {
      // The sum of the y row serves all three axes, so the mass is taken to be the same in x, y
      // and z.
      vertexMasses[v] = Eigen::Vector3f::Constant(static_cast<float>(rowSums[3 * v + 1]));
    }
  }
  // One entry more than there are bodies, the last being the total. Bodies of 4 and 6 vertices
  // give {0, 4, 10}, so the second body's degrees of freedom start at 3 * 4 = 12.
  vertexOffsets.assign(1, 0);
  for (const auto& body : softBodies) vertexOffsets.push_back(vertexOffsets.back() + body->numSimVerts());
}

// Puts the integrator, bodies, bones, attachments and fibres back to rest and sets the clocks to
// zero. The integrator is kept, not made anew, and the recorded frames stay in the cache.
void Creature::resetToRest() {
  if (softBodies.empty()) return;
  {
    ProfileScope scope("finalizeSetup:resetToRest:integrator");
    if (integrator) integrator->resetToRest();
    positions = restPositions;
  }
  {
    ProfileScope scope("finalizeSetup:resetToRest:dynamicBodies");
    for (const auto& body : softBodies) body->resetToRest();
  }
  {
    ProfileScope scope("finalizeSetup:resetToRest:bones");
    for (std::size_t i = 0; i < bones.size(); ++i) {
      bones[i]->resetToRest();
      // The reference moves along with the bone; otherwise the next step would read the jump back
      // to rest as a velocity.
      previousBonePositions[i] = bones[i]->vertexPositions();
    }
  }
  {
    ProfileScope scope("finalizeSetup:resetToRest:attachments");
    for (const auto& attachment : attachments) attachment->resetToRest();
  }
  {
    ProfileScope scope("finalizeSetup:resetToRest:muscles");
    for (const auto& body : softBodies) {
      for (const auto& fiber : body->getFibers()) fiber->resetToRest();
    }
  }
  // The contacts were found in the deformed pose and would act on the first solve of the next
  // step.
  contacts.clear();
  stepCount = 0;
  time = 0.0;
  hostTime = 0.0;
}

// Compares addresses, not unique ids, so another body with the same id does not count.
bool Creature::hasSoftBody(const SoftBody* body) const {
  return std::any_of(softBodies.begin(), softBodies.end(), [&](const auto& b) { return b.get() == body; });
}

bool Creature::hasAttachment(const Attachment* attachment) const {
  return std::any_of(attachments.begin(), attachments.end(), [&](const auto& a) { return a.get() == attachment; });
}

// Before the first step there is no integrator, which counts as no failure.
bool Creature::hasNumericalFailure() const { return integrator && integrator->hasFailed(); }

AABB Creature::getBoundingBox() const {
  // An empty world gets a box of zero size at the origin, not the inverted infinite box that the
  // merging starts from.
  if (softBodies.empty() && bones.empty()) return AABB(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Minimum at plus infinity and maximum at minus infinity: the first box merged in replaces both,
  // whatever its place.
  AABB box(Eigen::Vector3d::Constant(kInf), Eigen::Vector3d::Constant(-kInf));
  const auto extend = [&](const AABB& other) {
    box.min = box.min.cwiseMin(other.min);
    box.max = box.max.cwiseMax(other.max);
  };
  for (const auto& body : softBodies) extend(body->getBoundingBox());
  for (const auto& bone : bones) extend(bone->boundingBox());
  return box;
}

void Creature::updateAttachmentVisualization() {
  ProfileScope scope("Orvane::Creature::updateAttachmentVisualization");
  // Different attachments are updated at the same time, so updateVisualization must not write
  // anything that two of them share.
  parallelOverIndices(attachments.size(), [&](std::size_t i) { attachments[i]->updateVisualization(); });
}

void Creature::printStats(std::ostream& out) const {
  std::int64_t tissues = 0, cloth = 0, fibers = 0, triVerts = 0, tetVerts = 0, tets = 0, proxies = 0;
  for (const auto& body : softBodies) {
    if (body->isCloth()) {
      ++cloth;
    } else {
      ++tissues;
      // Tet vertices are summed for tissues only, while the tet count further down takes in cloth
      // as well.
      tetVerts += body->numTetVertices();
    }
    fibers += body->numFibers();
    triVerts += body->numTriVerts();
    tets += body->numTets();
  }
  for (const auto& attachment : attachments) proxies += attachment->numProxies();
  out << "Num Tissues:      " << tissues << "\nNum Cloth Nodes:  " << cloth << "\nNum Bones:        " << bones.size()
      << "\nNum Fiber Fields: " << fibers << "\nNum Attachments:  " << attachments.size()
      << "\nNum Proxy Points: " << proxies << "\nNum Tri Vertices: " << triVerts << "\nNum Tet Vertices: " << tetVerts
      << "\nNum Tets:         " << tets;
}

// Cuts the shared arrays into one slice per body, in the order of softBodies. positions and
// savedState.velocities must both cover all bodies already, as no size is checked here.
void Creature::updateSoftBodyPositions() {
  ProfileScope scope("Orvane::Creature::updateSoftBodyPositions");
  std::size_t v = 0;
  for (const auto& body : softBodies) {
    const auto m = static_cast<Eigen::Index>(body->numSimVerts());
    // The maps are views without a copy, with one column per vertex; v counts vertices, hence the
    // factor 3.
    const Eigen::Map<const Eigen::Matrix3Xd> x(flat(positions) + 3 * v, 3, m);
    const Eigen::Map<const Eigen::Matrix3Xd> velocity(savedState.velocities.data() + 3 * v, 3, m);
    body->setState(x, velocity);
    v += static_cast<std::size_t>(m);
  }
}

// Records the pose from which the next step measures bone motion. What the host moves a bone
// between two steps becomes its velocity in the later one.
void Creature::storePreviousBonePositions() {
  previousBonePositions.resize(bones.size());
  for (std::size_t i = 0; i < bones.size(); ++i) previousBonePositions[i] = bones[i]->vertexPositions();
}

// ---------------------------------------------------------------------------
// The time step

namespace {

/// The refusals of a step size, the same for a step and an integration.
void checkTimestep(double dt, bool staticSolver) {
  // Written as a negated comparison so that NaN is refused as well. Infinity passes this test and
  // is caught by the next one; a quasi-static step may use 0 but nothing negative.
  if (!staticSolver && !(dt > 0.0)) {
    throwCheckFailure("dt > 0", fmt::format("Dynamic step requires positive timestep, but timestep is {}", dt));
  }
  if (!std::isfinite(dt)) {
    throwCheckFailure("dt is finite", fmt::format("Step requires a finite timestep, but timestep is {}", dt));
  }
  if (dt < 0.0) {
    throwCheckFailure("dt >= 0",
                      fmt::format("Quasi-static step requires a timestep of at least 0, but timestep is {}", dt));
  }
}

}  // namespace

// Refuses bad arguments before anything changes, then keeps a copy of the world, runs stepFrom
// and, on any exception, puts the copy back and passes the exception on. The caller so sees either
// the whole step or none of it.
void Creature::step(double dt, double hostDelta, bool collisionDetection, int integratorType) {
  checkTimestep(dt, integratorType == kQuasiStatic);
  if (!std::isfinite(hostDelta)) {
    throwCheckFailure("hostDelta is finite",
                      fmt::format("Step requires a finite advance of the host time, but it is {}", hostDelta));
  }
  // Without coefficients the integrator would refuse the solve only after
  // the bones and bodies had been prepared.
  if (integratorType < kBackwardEuler || integratorType > kNewmark) {
    throwCheckFailure("integratorType in [0, 4]",
                      fmt::format("Unknown integrator type {}: the types are 0 to 4", integratorType));
  }
  lazyCreateIntegrator(dt);
  // lazyCreateIntegrator makes nothing in a world without soft bodies. Such a step returns without
  // moving the time or the step count.
  if (!integrator) return;
  // A step that fails part-way would leave a state that is not finite, or
  // half of one, to the next step and to the cache. The integrator's state
  // and the positions are kept apart from the saved state, which a reset to
  // rest leaves behind them.
  const CachedFrame before = captureFrame(true);
  const double hostTimeBefore = hostTime;
  const std::vector<Eigen::Vector3d> positionsBefore = positions;
  IntegratorState integratorBefore;
  integrator->getState(integratorBefore);
  try {
    stepFrom(dt, hostDelta, collisionDetection, integratorType);
  } catch (...) {
    // Puts back the counters, contacts, muscles and attachments. It also sets the integrator and
    // the positions from the saved state, so their own copies have to be written after it, not
    // before.
    applyFrame(before, hostTimeBefore);
    integrator->setState(integratorBefore);
    positions = positionsBefore;
    updateSoftBodyPositions();
    throw;
  }
}

void Creature::stepFrom(double dt, double hostDelta, bool collisionDetection, int integratorType) {
  // Changing to another scheme forgets a half-finished TR-BDF2 pair, which then begins again with
  // its Newmark half.
  if (integratorType != kTRBDF2) useBdf2Next = false;
  integrator->setCoefficients(coefficientsOf(integratorType, useBdf2Next));
  const bool staticSolver = integratorType == kQuasiStatic;
  updateBoneVelocities(dt, staticSolver);
  if (!staticSolver) {
    stepGeneric(dt, hostDelta, collisionDetection, false);
  } else {
    // Splits the N allowed Newton iterations into k load steps of one iteration and a final solve
    // with f. N = 20 gives f = min(5, 15) + 1 = 6 and k = 14; N = 1 gives f = 1 and k = 0, so only
    // the final solve runs. Above N = 60, f stays at 16.
    const int N = std::max(maxNewtonIterations, 1);
    const int f = std::min(N / 4, 15) + 1;
    const int k = N - f;
    // l is the share of dt for the ramp and m the share for the final solve, so that all k + 1
    // solves advance by the same dt / (k + 1). With k = 14, l is 14/15 and m is 1/15.
    const double l = static_cast<double>(k) / static_cast<double>(k + 1);
    const double m = 1.0 - l;
    // The ramp changes the load scale and the iteration limit; both come
    // back whatever happens.
    struct Restore {
      Creature& world;
      int iterations;
      ~Restore() {
        world.maxNewtonIterations = iterations;
        if (world.integrator) world.integrator->setLoadScale(1.0);
      }
    } restore{*this, maxNewtonIterations};
    if (k > 0) {
      maxNewtonIterations = 1;
      for (int j = 0; j < k; ++j) {
        // The scale rises with each ramp step: for k = 14 it runs 1/15, 1/14 and so on to 1/2, and
        // the final solve takes the full load.
        integrator->setLoadScale(1.0 / static_cast<double>(k + 1 - j));
        // Every ramp step goes through stepGeneric with its share of both clocks, so one
        // quasi-static step raises stepCount by k + 1.
        stepGeneric(dt * l / k, l * hostDelta / k, collisionDetection, true);
      }
      integrator->setLoadScale(1.0);
    }
    maxNewtonIterations = f;
    stepGeneric(dt * m, m * hostDelta, collisionDetection, true);
  }
  // Done only once all solves have succeeded. After a failed step the old reference stands, and a
  // repeated step sees the same bone motion.
  storePreviousBonePositions();
}

// Derives the velocities from the move since the last step: a vertex that went 0.02 along x in a
// dt of 0.01 gets 2 in x.
void Creature::updateBoneVelocities(double dt, bool staticSolver) {
  for (std::size_t i = 0; i < bones.size(); ++i) {
    Bone& bone = *bones[i];
    // A quasi-static solve knows no motion over time, and its dt may be 0, so the division below
    // must not be reached.
    if (staticSolver) {
      bone.zeroVelocities();
      continue;
    }
    const std::vector<Eigen::Vector3d>& previous = previousBonePositions[i];
    const std::vector<Eigen::Vector3d>& current = bone.vertexPositions();
    std::vector<Eigen::Vector3d> velocities(previous.size());
    for (std::size_t v = 0; v < previous.size() && v < current.size(); ++v) {
      velocities[v] = (current[v] - previous[v]) / dt;
    }
    bone.setVelocities(pointsView(velocities));
  }
}

void Creature::prepareSoftBodiesForStep(float dt, bool staticSolver) {
  for (const auto& body : softBodies) body->prepareForStep(dt, staticSolver);
}

// Left to the first step because the creation needs a time step. Later calls return at once until
// finalizeSetup drops the integrator.
void Creature::lazyCreateIntegrator(double dt) {
  if (softBodies.empty() || integrator) return;
  ProfileScope scope("Orvane::Creature::lazyCreateIntegrator");
  const int n = getNumSoftBodies();
  std::vector<const Halden::SparseMatrix*> masses;
  std::vector<ForceModel*> forceModels;
  double diagonal = 0.0;
  for (const auto& body : softBodies) {
    masses.push_back(body->getMassMatrix());
    forceModels.push_back(body->getForceModel());
    const AABB& box = body->getBoundingBox();
    // The largest body sets the length scale for the tolerance.
    diagonal = std::max(diagonal, (box.max - box.min).norm());
  }
  std::int64_t totalDofs = 0;
  for (const int dofs : bodyDofs) totalDofs += dofs;
  IntegratorOptions options;
  // The tolerance grows with the size of the scene and the number of unknowns: a diagonal of 2 and
  // 100 vertices give 2 * 1e-6 * 300 = 6e-4.
  options.absoluteTolerance = diagonal * 1e-6 * static_cast<double>(3 * (totalDofs / 3));
  options.relativeTolerance = 1e-4;
  // Only a starting value, as is the backward Euler type passed below: stepIntegrator sets the
  // iteration limit and stepFrom the coefficients before each solve.
  options.maxIterations = 1;
  IntegratorAndModel made = createIntegrator(n, bodyDofs.data(), dt, masses.data(), forceModels.data(), massDamping,
                                             stiffnessDamping, kBackwardEuler, options);
  model = std::move(made.model);
  integrator = std::move(made.integrator);
  // A positive value comes from a restored frame and is kept; the mark of an unstepped state, or
  // 0, gives way to the present dt.
  if (!(savedState.previousTimestep > 0.0)) savedState.previousTimestep = dt;
  // Starts from savedState, not from rest, so a frame restored before the first step is where the
  // simulation goes on.
  integrator->setState(savedState);
}

// One advance of the clocks. Without detection it is a single solve. With it, the first solve uses
// the contacts left from the step before, detection runs on the result, and a second solve repeats
// the step from the same start with the contacts now listed.
void Creature::stepGeneric(double dt, double hostDelta, bool collisionDetection, bool staticSolver) {
  checkTimestep(dt, staticSolver);
  ProfileScope scope("Orvane::Creature::stepGeneric");
  // The order matters: the solve writes savedState and positions, the bodies receive them, and the
  // attachments update last, against bodies that have already moved.
  const auto integrate = [&] {
    stepIntegrator(dt, staticSolver);
    updateSoftBodyPositions();
    for (const auto& attachment : attachments) attachment->postIntegrationUpdate();
  };
  if (!collisionDetection) {
    // Otherwise the timing line would repeat the figure of an earlier step that did detect.
    collisionTime = 0.0;
    prepareSoftBodiesForStep(static_cast<float>(dt), staticSolver);
    clearForceTerms();
    // Contacts left from a step with detection would be out of date once it is switched on again.
    contacts.clear();
    addNonContactForces();
    integrate();
    logStepTiming();
  } else {
    // Taken before the first solve, so the second can begin from exactly this state.
    IntegratorState s0;
    integrator->getState(s0);
    prepareSoftBodiesForStep(static_cast<float>(dt), staticSolver);
    // The bones may have moved since these contacts were found, so their targets and normals are
    // brought up to date before they act.
    contacts.updateBonePoints();
    // Noted before detection works on the list. If the first solve had contacts and none are left
    // afterwards, its result still carries their forces and has to be solved again.
    const bool hadContacts = !contacts.empty();
    clearForceTerms();
    addNonContactForces();
    // Stored before the contacts are added, so the second solve gets these terms back without
    // assembling them again and without the old contacts in them.
    storeForceTerms();
    addContactAttachments(contacts);
    integrate();
    const std::int64_t start = monotonicNanoseconds();
    doCollisionDetection(contacts);
    collisionTime = static_cast<double>(monotonicNanoseconds() - start) * 1e-9;
    // With no contacts before or after, the first solve already is the result.
    if (!contacts.empty() || hadContacts) {
      // The same step again: the first solve's factors may serve.
      integrator->restoreStepStart(s0);
      clearForceTerms();
      // Must come before the contacts are added, because addContactAttachments appends its rows to
      // those the model holds at that moment.
      restoreForceTerms();
      addContactAttachments(contacts);
      integrate();
      // The separation test in the next line reads these points, so they must be those of the
      // second solve. What remains feeds the first solve of the next step.
      contacts.updateContactPoints();
      contacts.removeSeparated();
    }
    logStepTiming();
  }
  stepCount += 1;
  time += dt;
  hostTime += hostDelta;
}

// Runs one solve and carries its result into savedState and positions. The bodies themselves are
// updated by the caller.
void Creature::stepIntegrator(double dt, bool staticSolver) {
  ProfileScope scope("Orvane::Creature::stepIntegrator");
  for (const Eigen::Vector3d& f : externalForces) {
    if (std::isnan(f[0]) || std::isnan(f[1]) || std::isnan(f[2])) {
      ORVANE_LOG(corelog::Verbosity_ERROR, "Error: external forces have NaNs.");
      integrator->setFailed(true);
      break;
    }
  }
  // Looks at the state read back last, before it is solved on. A failure flag skips the solve but
  // not the rest: the state is still read back and checked.
  if (checkFiniteState()) integrator->setFailed(true);
  if (!integrator->hasFailed()) {
    model->setExternalForces(flat(externalForces));
    integrator->setTimestep(dt);
    integrator->setStepVariant(staticSolver);
    // The damping values and the iteration limit are passed on before every solve, so a change
    // made between steps, or by the quasi-static ramp, takes effect.
    model->dampingMassCoefficient = massDamping;
    model->dampingStiffnessCoefficient = stiffnessDamping;
    integrator->setMaxIterations(maxNewtonIterations);
    integrator->doTimestep();
  }
  integrator->getState(savedState);
  // The exception goes up to step, which restores what was there before.
  if (checkFiniteState()) {
    integrator->setFailed(true);
    throwCheckFailure("state is finite", "Timestep produced NaN displacements or velocities.");
  }
  for (std::size_t v = 0; v < positions.size(); ++v) {
    // Displacements are measured from the rest pose, not from the last step, so nothing
    // accumulates here.
    positions[v] = restPositions[v] + Eigen::Map<const Eigen::Vector3d>(savedState.displacements.data() + 3 * v);
  }
  const double solveTime = integrator->getFactorizationTime() + integrator->getSolveTime();
  ORVANE_LOG(corelog::Verbosity_SHORT,
             "  Performed Newton solve. Iterations: {:>2}; bodies: {:>3}; contacts: {:>6}; body DOFs: {:>6}; "
             "solver DOFs: {:>6}; solver time: {:>6.4g}s",
             integrator->getNumIterations(), softBodies.size(), contacts.size(),
             integrator->getCurrent().displacements.size(), integrator->getNumSolverDOFs(), solveTime);
  // One entry per solve; logStepTiming adds them up, so a step with two solves reports their sum.
  solverTimes.push_back(solveTime);
  logProfileTime(corelog::Verbosity_PERF, "integrator.lagrangeSolverInit", integrator->getFactorizationTime());
  logProfileTime(corelog::Verbosity_PERF, "integrator.calculateInternalForces", integrator->getAssemblyTime());
  logProfileTime(corelog::Verbosity_PERF, "integrator.solveSystem", integrator->getSolveTime());
}

// Returns true when some body's state is bad, not when the state is finite. The names of all bad
// bodies are gathered first and logged in one line.
bool Creature::checkFiniteState() const {
  std::string bad;
  std::size_t v = 0;
  for (const auto& body : softBodies) {
    const auto first = 3 * v;
    const auto count = static_cast<std::size_t>(3 * body->numSimVerts());
    v += static_cast<std::size_t>(body->numSimVerts());
    // A body whose slice reaches past the end of the state arrays is passed over, not read.
    if (first + count > savedState.displacements.size() || first + count > savedState.velocities.size()) continue;
    bool isBad = false;
    double largest = 0.0;
    for (std::size_t k = first; k < first + count; ++k) {
      const double u = savedState.displacements[k];
      if (!std::isfinite(u) || !std::isfinite(savedState.velocities[k])) isBad = true;
      // With these arguments std::max drops a NaN in u, so NaN has to be caught by the flag above
      // and not by this maximum.
      largest = std::max(largest, std::abs(u));
    }
    // A finite displacement beyond 1e12 also counts as bad, which catches a diverging solve before
    // it overflows.
    if (isBad || largest > 1e12) bad += body->name() + " ";
  }
  if (bad.empty()) return false;
  ORVANE_LOG(corelog::Verbosity_ERROR, "The following objects have bad (infinite or NaN) position/velocity: {}", bad);
  return true;
}

void Creature::doCollisionDetection(CreatureContacts& lists) {
  ProfileScope scope("Orvane::Creature::doCollisionDetection");
  {
    ProfileScope trees("update collider trees");
    // Each body and each bone brings its own search structure up to date in parallel. Both loops
    // finish before the collider refreshes its boxes, and those before the search for contacts.
    parallelOverIndices(softBodies.size(), [&](std::size_t i) { softBodies[i]->updateColliderIfDirty(); });
    parallelOverIndices(bones.size(), [&](std::size_t i) { bones[i]->updateColliderTree(); });
    collider->updateBoundingBoxes();
  }
  ProfileScope find("find contacts");
  collider->findContacts(lists);
}

void Creature::logStepTiming() {
  double total = 0.0;
  for (const double t : solverTimes) total += t;
  // Cleared after each report, so that the next one does not count these solves again.
  solverTimes.clear();
  ORVANE_LOG(corelog::Verbosity_SHORT, "Collision detection time: {:.4g}s; total solver time: {:.4g}s",
             collisionTime, total);
}

// ---------------------------------------------------------------------------
// Force assembly

const double* Creature::currentDisplacements() const { return integrator->getCurrent().displacements.data(); }

// The secondary hard constraints are not touched here; addNonContactForces replaces or clears them
// itself.
void Creature::clearForceTerms() {
  model->clearAdditionalForcesAndStiffness();
  model->clearHardConstraints();
  std::fill(externalForces.begin(), externalForces.end(), Eigen::Vector3d::Zero());
}

// Assembles all terms except contacts, on top of a cleared model. Forces are added into
// externalForces, while matrices go to the model. Hard constraint rows of attachments and volumes
// are gathered first and set in a single call.
void Creature::addNonContactForces() {
  ProfileScope scope("Orvane::Creature::addNonContactForces");
  attachmentConstraints->clear();
  const int totalDofs = 3 * narrow<int>(positions.size());
  {
    ProfileScope damping("add inertial damping");
    std::vector<const Halden::SparseMatrix*> constraintBlocks, systemBlocks;
    std::vector<int> offsets;
    for (std::size_t i = 0; i < softBodies.size(); ++i) {
      const Halden::SparseMatrix* B = nullptr;
      const Halden::SparseMatrix* S = nullptr;
      softBodies[i]->getInertialDampingBasis(B, S);
      // A body without a damping basis adds no block; the offsets recorded below keep the other
      // blocks in their right columns.
      if (B == nullptr) continue;
      constraintBlocks.push_back(B);
      systemBlocks.push_back(S);
      offsets.push_back(3 * vertexOffsets[i]);
    }
    if (constraintBlocks.empty()) {
      // Without this the blocks of an earlier step would stay in force.
      model->clearSecondaryHardConstraints();
    } else {
      const Halden::SparseMatrix C2(constraintBlocks.size(), constraintBlocks.data(), offsets.data(), totalDofs);
      const Halden::SparseMatrix D2(systemBlocks.size(), systemBlocks.data(),
                                    Halden::SparseMatrix::BlockDiagonalTag{});
      // The damping rows all have a right-hand side of zero.
      inertialDampingRhs.assign(static_cast<std::size_t>(C2.GetNumRows()), 0.0);
      model->setSecondaryHardConstraints(&C2, &D2, inertialDampingRhs.data());
    }
  }
  {
    ProfileScope apply("apply() all attachments");
    for (const auto& attachment : attachments) attachment->apply(*attachmentConstraints);
  }
  {
    ProfileScope finalize("attachmentConstraints->FinalizeConstraints");
    // The matrices and right-hand side are asked for only after this call, when all attachments
    // have added their constraints.
    attachmentConstraints->FinalizeConstraints();
  }
  std::vector<const Halden::SparseMatrix*> hardMatrices, secondMatrices;
  std::vector<int> hardOffsets;
  std::vector<double> rhs;
  if (attachmentConstraints->hasHardConstraints()) {
    ProfileScope hard("setting hard constraints");
    const Halden::SparseMatrix* C = attachmentConstraints->getHardConstraintMatrix();
    hardMatrices.push_back(C);
    // The attachment matrix already spans all bodies, so it starts at column 0. Matrices, offsets,
    // second matrices and right-hand side are appended together and must stay in the same order.
    hardOffsets.push_back(0);
    secondMatrices.push_back(attachmentConstraints->getComplianceMatrix());
    const double* b = attachmentConstraints->getHardConstraintRhs();
    rhs.insert(rhs.end(), b, b + C->GetNumRows());
  }
  {
    ProfileScope incompressibility("add incompressibility constraints");
    for (std::size_t i = 0; i < softBodies.size(); ++i) {
      SoftBody& body = *softBodies[i];
      // A cloth has no volume to conserve, and asTissue is called only on the bodies that pass
      // this test.
      if (body.isCloth()) continue;
      Tissue& tissue = body.asTissue();
      if (tissue.getVolumeConservation().isInactive()) continue;
      const VolumeConstraintBlock block = tissue.computeVolumeConservation();
      hardMatrices.push_back(block.G);
      // This block covers one body only, so it is shifted to that body's first degree of freedom.
      hardOffsets.push_back(3 * vertexOffsets[i]);
      secondMatrices.push_back(block.C);
      rhs.insert(rhs.end(), block.rightHandSide, block.rightHandSide + block.numRows);
    }
  }
  // With no rows nothing is set, and the model stays as clearForceTerms left it.
  if (!rhs.empty()) {
    const Halden::SparseMatrix C0(hardMatrices.size(), hardMatrices.data(), hardOffsets.data(), totalDofs);
    const Halden::SparseMatrix D0(secondMatrices.size(), secondMatrices.data(),
                                  Halden::SparseMatrix::BlockDiagonalTag{});
    model->setHardConstraints(&C0, &D0, rhs.data());
  }
  if (attachmentConstraints->hasSoftConstraints()) {
    ProfileScope soft("setting soft constraints");
    std::vector<double> f(static_cast<std::size_t>(totalDofs), 0.0);
    std::unique_ptr<Halden::SparseMatrix> K = attachmentConstraints->getSoftStiffnessMatrix();
    {
      ProfileScope eval("eval force and stiffness");
      attachmentConstraints->getSoftForces(currentDisplacements(), f.data());
      attachmentConstraints->getSoftStiffness(currentDisplacements(), *K);
      // Contact stiffness gets the same change of sign in addContactAttachments, which lets the
      // two matrices be added there.
      K->ScalarMultiply(-1.0);
    }
    double* out = flat(externalForces);
    for (std::size_t k = 0; k < f.size(); ++k) out[k] += f[k];
    model->setAdditionalForcesAndStiffness(currentDisplacements(), K.get(), 0.0, nullptr);
  }
  {
    ProfileScope addGravity("add gravity");
    for (std::size_t v = 0; v < externalForces.size(); ++v) {
      // Mass times gravity for each axis: a mass of 0.5 under 9.81 adds -4.905 in y.
      externalForces[v] += vertexMasses[v].cast<double>().cwiseProduct(gravity);
    }
  }
  for (std::size_t i = 0; i < softBodies.size(); ++i) {
    SurfaceForces surface = softBodies[i]->computeSurfaceForces();
    const auto first = static_cast<std::size_t>(vertexOffsets[i]);
    // An empty vector means that the body has no surface forces. The call after this block is made
    // for every body all the same.
    if (!surface.forces.empty()) {
      double* out = flat(externalForces) + 3 * first;
      const auto count = static_cast<std::size_t>(3 * softBodies[i]->numSimVerts());
      for (std::size_t k = 0; k < count; ++k) out[k] += surface.forces[k];
    }
    model->setObjectAdditionalForcesAndStiffness(static_cast<int>(i), currentDisplacements() + 3 * first,
                                                 surface.stiffness);
  }
}

void Creature::storeForceTerms() {
  ProfileScope scope("Orvane::Creature::storeForceTerms");
  // Starts blank, so that a term missing in this step is not taken over from the one before.
  storedForceTerms = StoredForceTerms();
  storedForceTerms.softStiffness = copyOf(model->getAdditionalStiffness());
  storedForceTerms.softSecondMatrix = copyOf(model->getAdditionalDamping());
  storedForceTerms.externalForces.assign(flat(externalForces), flat(externalForces) + 3 * externalForces.size());
  const int rows = model->getNumConstraintRows(0);
  if (rows > 0) {
    Halden::SparseMatrix* C = nullptr;
    Halden::SparseMatrix* E = nullptr;
    // The raw pointer handed out here is owned by the stored terms from the next line on.
    model->createConstraintMatrix(0, &C);
    storedForceTerms.hardConstraints.reset(C);
    model->createConstraintCompliance(0, &E);
    storedForceTerms.hardSecondMatrix.reset(E);
    storedForceTerms.hardRhs.resize(static_cast<std::size_t>(rows));
    model->getConstraintRhs(0, storedForceTerms.hardRhs.data());
  }
}

// Puts back what storeForceTerms kept, on a model that clearForceTerms has just emptied; a term
// that was absent then is simply not set. The integrator has to be back at the start of the step
// already, so that the displacements passed along belong to the stored stiffness.
void Creature::restoreForceTerms() {
  ProfileScope scope("Orvane::Creature::restoreForceTerms");
  if (storedForceTerms.hardConstraints) {
    ProfileScope hard("setting hard constraints");
    model->setHardConstraints(storedForceTerms.hardConstraints.get(), storedForceTerms.hardSecondMatrix.get(),
                              storedForceTerms.hardRhs.data());
  }
  if (storedForceTerms.softStiffness) {
    ProfileScope soft("setting soft constraints");
    model->setAdditionalForcesAndStiffness(currentDisplacements(), storedForceTerms.softStiffness.get(), 1.0,
                                           storedForceTerms.softSecondMatrix.get());
  }
  if (storedForceTerms.externalForces.size() == 3 * externalForces.size()) {
    // Overwrites and does not add: the stored forces already hold the soft attachment, gravity and
    // surface terms.
    std::copy(storedForceTerms.externalForces.begin(), storedForceTerms.externalForces.end(), flat(externalForces));
  }
}

void Creature::addContactAttachments(const CreatureContacts& lists) {
  ProfileScope scope("Orvane::Creature::addContactAttachments");
  // Without contact sets the terms already in the model stand as they are.
  if (lists.empty()) return;
  // Made when contacts first occur and then reused, cleared before each solve. finalizeSetup drops
  // it because it points into the arrays that are rebuilt there.
  if (!contactConstraints) {
    contactConstraints =
        std::make_unique<AttachmentConstraints>(getNumSoftBodies(), bodyDofs.data(), flat(restPositions));
  }
  contactConstraints->clear();
  lists.addToConstraints(*contactConstraints);
  contactConstraints->FinalizeConstraints();
  if (contactConstraints->hasHardConstraints()) {
    ProfileScope hard("hard contacts");
    const Halden::SparseMatrix* B = contactConstraints->getHardConstraintMatrix();
    const Halden::SparseMatrix* Cc = contactConstraints->getComplianceMatrix();
    const double* b = contactConstraints->getHardConstraintRhs();
    const int rows = model->getNumConstraintRows(0);
    // setHardConstraints takes the full set of rows, so those already in the model are read back
    // and the contact rows put below them: 6 rows and 4 contact rows make 10, with the right-hand
    // sides in the same order.
    if (rows > 0) {
      Halden::SparseMatrix* E = nullptr;
      Halden::SparseMatrix* F = nullptr;
      model->createConstraintMatrix(0, &E);
      // Owned straight away, so the matrix is freed even if one of the calls below throws.
      const std::unique_ptr<Halden::SparseMatrix> ownedE(E);
      model->createConstraintCompliance(0, &F);
      const std::unique_ptr<Halden::SparseMatrix> ownedF(F);
      std::vector<double> rhs(static_cast<std::size_t>(rows));
      model->getConstraintRhs(0, rhs.data());
      rhs.insert(rhs.end(), b, b + B->GetNumRows());
      const Halden::SparseMatrix* stacked[2] = {E, B};
      const Halden::SparseMatrix* seconds[2] = {F, Cc};
      const Halden::SparseMatrix C(2, stacked, Halden::SparseMatrix::StackedTag{});
      // The second matrix is block diagonal: it holds no terms between the old rows and the
      // contact rows.
      const Halden::SparseMatrix D(2, seconds, Halden::SparseMatrix::BlockDiagonalTag{});
      model->setHardConstraints(&C, &D, rhs.data());
    } else {
      model->setHardConstraints(B, Cc, b);
    }
  }
  if (contactConstraints->hasSoftConstraints()) {
    std::vector<double> f(3 * positions.size(), 0.0);
    std::unique_ptr<Halden::SparseMatrix> K;
    {
      ProfileScope stiffness("get soft contact stiffness matrix");
      contactConstraints->getSoftForces(currentDisplacements(), f.data());
      K = contactConstraints->getSoftStiffnessMatrix();
      contactConstraints->getSoftStiffness(currentDisplacements(), *K);
      K->ScalarMultiply(-1.0);
    }
    ProfileScope add("add soft contact matrix to integrator");
    double* out = flat(externalForces);
    for (std::size_t k = 0; k < f.size(); ++k) out[k] += f[k];
    if (const Halden::SparseMatrix* A = model->getAdditionalStiffness()) {
      // The sum is formed in a matrix of its own while the model still holds A, and only then
      // replaces it.
      const Halden::SparseMatrix S(1.0, *A, 1.0, *K);
      model->setAdditionalForcesAndStiffness(currentDisplacements(), &S, 0.0, nullptr);
    } else {
      model->setAdditionalForcesAndStiffness(currentDisplacements(), K.get(), 0.0, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// Cached frames

int Creature::findSoftBody(std::uint64_t id) const {
  // The first match wins, so ids have to be unique among the bodies for this to name the right
  // one; -1 means none.
  for (std::size_t i = 0; i < softBodies.size(); ++i) {
    if (softBodies[i]->getUniqueId() == id) return static_cast<int>(i);
  }
  return -1;
}

int Creature::findBone(std::uint64_t id) const {
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (bones[i]->getUniqueId() == id) return static_cast<int>(i);
  }
  return -1;
}

void Creature::storeFrame(double t) {
  hostTime = t;
  // A frame already recorded at exactly this time is replaced.
  cache.frames[t] = captureFrame(false);
}

CachedFrame Creature::captureFrame(bool exactState) const {
  CachedFrame frame;
  frame.stepCount = stepCount;
  frame.time = time;
  frame.useBdf2Next = useBdf2Next;
  // A state that has not been stepped is recorded as a fresh one of full size, so the size check
  // on restoring passes. step asks for the exact state instead, as it must get back just what was
  // there.
  if (!exactState && (savedState.previousTimestep < 0.0 || savedState.displacements.empty())) {
    frame.integratorState = IntegratorState(narrow<int>(3 * positions.size()));
  } else {
    frame.integratorState = savedState;
  }
  for (const auto& body : softBodies) {
    // Ids and bytes are appended together, so entry i of both lists belongs to the same body.
    frame.softBodyIds.push_back(body->getUniqueId());
    frame.bodyBytes.push_back(body->getCacheBytes());
    const auto& fibers = body->getFibers();
    for (std::size_t j = 0; j < fibers.size(); ++j) {
      frame.muscles.push_back({body->getUniqueId(), static_cast<std::int32_t>(j), fibers[j]->getLineOfActionState()});
    }
  }
  // Recorded for information: restoring does not demand that these match the bones of the world.
  for (const auto& bone : bones) frame.boneIds.push_back(bone->getUniqueId());
  for (const auto& attachment : attachments) {
    // Only sliding attachments have state recorded here; the others are left out of the frame.
    if (const auto* sliding = dynamic_cast<const GenericSlidingAttachment*>(attachment.get())) {
      frame.slidingAttachments.push_back(
          {sliding->getUniqueId(), sliding->sourceId(), sliding->targetId(), sliding->dynamicState()});
    }
  }
  for (const ContactsTissueBones* set : contacts.getTissueBoneContacts()) {
    frame.tissueBoneContacts.push_back(
        {set->tissue()->getUniqueId(), set->bone()->getUniqueId(), set->isTissueTheSource(), set->arrays()});
  }
  for (const ContactsTissueTissue* set : contacts.getTissueTissueContacts()) {
    // The id of tissue2 comes first in the record, whereas the constructor of the set takes
    // tissue1 first.
    frame.tissueTissueContacts.push_back(
        {set->tissue2()->getUniqueId(), set->tissue1()->getUniqueId(), set->arrays()});
  }
  return frame;
}

bool Creature::restoreFrame(double t) {
  const auto found = cache.findNearest(t, cache.tolerance);
  if (!found) return false;
  // The host time becomes the time asked for, not that of the frame: a request for 1.001 answered
  // by the frame at 1.0 leaves 1.001.
  applyFrame((*found)->second, t);
  return true;
}

// Works in two phases. The first compares the frame with the world, throws on a mismatch, and
// builds the new contacts in a local list; the second writes the members. Keep new checks in the
// first phase, so that a refused frame leaves the world untouched. The bodies may stand in a
// different order in the frame, as they are found by id.
void Creature::applyFrame(const CachedFrame& frame, double t) {
  // Everything is checked before anything changes.
  std::vector<std::uint64_t> worldIds;
  for (const auto& body : softBodies) worldIds.push_back(body->getUniqueId());
  {
    std::vector<std::uint64_t> a = worldIds, b = frame.softBodyIds;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Both lists are sorted copies, so the order does not matter. In a sorted list repeats are
    // neighbours, and as both are equal it is enough to look for them in one.
    ORVANE_CHECK(a == b && std::adjacent_find(a.begin(), a.end()) == a.end() &&
                     frame.bodyBytes.size() == frame.softBodyIds.size(),
                 "Cache is invalid. The frame's soft bodies do not match the world's.");
  }
  for (int k = 0; k < 5; ++k) {
    const std::vector<double>& values = stateArray(frame.integratorState, k);
    ORVANE_CHECK(values.size() == 3 * positions.size(),
                 "Cache is invalid. The frame's state holds {} values for {} vertices.", values.size(),
                 positions.size());
    ORVANE_CHECK(std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }),
                 "Cache is invalid. The frame's state is not finite.");
  }
  for (std::size_t f = 0; f < frame.softBodyIds.size(); ++f) {
    // The index cannot be -1, because the id lists have just been found equal.
    const auto& body = softBodies[static_cast<std::size_t>(findSoftBody(frame.softBodyIds[f]))];
    ORVANE_CHECK(body->cacheBytesFit(frame.bodyBytes[f]),
                 "Cache is invalid. The stored bytes of soft body '{}' do not fit it.", body->name());
  }
  for (const CachedMuscle& muscle : frame.muscles) {
    const int body = findSoftBody(muscle.tissueId);
    ORVANE_CHECK(body >= 0, "Cache is invalid. Could not find tissue for cached muscle.");
    const auto fibers = softBodies[static_cast<std::size_t>(body)]->getFibers().size();
    // Negative values are tested first; cast to an unsigned type they would turn into huge
    // indices.
    if (muscle.fiberIndex < 0 || static_cast<std::size_t>(muscle.fiberIndex) >= fibers) {
      throw std::out_of_range(fmt::format("Cache is invalid. Cached muscle names fibre {} of a tissue with {}.",
                                          muscle.fiberIndex, fibers));
    }
  }
  std::vector<std::pair<GenericSlidingAttachment*, const CachedSlidingAttachment*>> sliding;
  for (const auto& attachment : attachments) {
    auto* a = dynamic_cast<GenericSlidingAttachment*>(attachment.get());
    if (a == nullptr) continue;
    // All three ids must agree. Every sliding attachment of the world needs its record, while
    // records without an attachment are ignored.
    const auto record = std::find_if(frame.slidingAttachments.begin(), frame.slidingAttachments.end(),
                                     [&](const CachedSlidingAttachment& r) {
                                       return r.uniqueId == a->getUniqueId() && r.sourceId == a->sourceId() &&
                                              r.targetId == a->targetId();
                                     });
    ORVANE_CHECK(record != frame.slidingAttachments.end(), "Cache is invalid. Could not find corresponding attachment.");
    const GenericSlidingAttachment::DynamicState& ds = record->ds;
    const auto n = static_cast<std::size_t>(a->numProxies());
    ORVANE_CHECK(ds.sourceProxiesWorld_.size() == n && ds.targetProxiesWorld_.size() == n &&
                     ds.constraintNormals_.size() == n && ds.targetTriangles_.size() == n &&
                     ds.localNormals_.size() == n && ds.targetWeights_.size() == n,
                 "Cached attachment is invalid. Wrong number of points.");
    const int numTriangles = a->targetMesh().numTriangles();
    // The indices are checked against the mesh as it is now, since the attachment will use them to
    // look up triangles.
    for (const std::int32_t triangle : ds.targetTriangles_) {
      ORVANE_CHECK(triangle >= 0 && triangle < numTriangles,
                   "Cached attachment is invalid. Target triangle {} lies outside a mesh of {}.", triangle,
                   numTriangles);
    }
    // The pointer refers into the frame, which stays unchanged until the state is applied further
    // down.
    sliding.emplace_back(a, &*record);
  }
  // New contact sets, their indices checked against the bodies by the sets' reader.
  CreatureContacts restored;
  for (const CachedTissueBoneContacts& record : frame.tissueBoneContacts) {
    const int body = findSoftBody(record.tissueId);
    const int bone = findBone(record.boneId);
    // Contacts with a body or bone that is no longer in the world are dropped and do not make the
    // frame invalid.
    if (body < 0 || bone < 0) continue;
    auto set = std::make_unique<ContactsTissueBones>(softBodies[static_cast<std::size_t>(body)].get(),
                                                     bones[static_cast<std::size_t>(bone)].get(),
                                                     record.isTissueTheSource);
    std::stringstream bytes;
    // The arrays make a round trip through a stream so that the set's own read checks their
    // lengths and indices, throwing on a bad one.
    writeContactArrays(bytes, record.contacts);
    set->read(bytes);
    restored.addTissueBoneContacts(std::move(set));
  }
  for (const CachedTissueTissueContacts& record : frame.tissueTissueContacts) {
    const int body1 = findSoftBody(record.tissue1Id);
    const int body2 = findSoftBody(record.tissue2Id);
    if (body1 < 0 || body2 < 0) continue;
    auto set = std::make_unique<ContactsTissueTissue>(softBodies[static_cast<std::size_t>(body1)].get(),
                                                      softBodies[static_cast<std::size_t>(body2)].get());
    std::stringstream bytes;
    writeContactArrays(bytes, record.contacts);
    set->read(bytes);
    restored.addTissueTissueContacts(std::move(set));
  }

  stepCount = frame.stepCount;
  time = frame.time;
  useBdf2Next = frame.useBdf2Next;
  // Copied by itself, as it is not one of the five arrays handled in the loop below.
  savedState.previousTimestep = frame.integratorState.previousTimestep;
  hostTime = t;
  const auto match = matchByUniqueId(worldIds, frame.softBodyIds);
  // Block starts of the frame's bodies in its own order.
  std::vector<std::size_t> frameStart(frame.softBodyIds.size() + 1, 0);
  // Adds up the block lengths in frame order. If the world holds A with 12 values and B with 18,
  // and the frame lists B before A, the starts are {0, 18, 30}.
  for (std::size_t f = 0; f < frame.softBodyIds.size(); ++f) {
    const auto w = static_cast<std::size_t>(match.first[f]);
    frameStart[f + 1] = frameStart[f] + static_cast<std::size_t>(bodyDofs[w]);
  }
  for (int k = 0; k < 5; ++k) {
    const std::vector<double>& from = stateArray(frame.integratorState, k);
    std::vector<double>& to = stateArray(savedState, k);
    to.resize(from.size());
    for (std::size_t w = 0; w < softBodies.size(); ++w) {
      const auto f = static_cast<std::size_t>(match.second[w]);
      // Moves each block from its place in the frame to its place in the world. In the example
      // above A is read from 18 to 30 and written at 0, B from 0 to 18 and written at 12.
      std::copy(from.begin() + static_cast<std::ptrdiff_t>(frameStart[f]),
                from.begin() + static_cast<std::ptrdiff_t>(frameStart[f + 1]),
                to.begin() + 3 * vertexOffsets[w]);
    }
  }
  for (std::size_t f = 0; f < frame.softBodyIds.size(); ++f) {
    softBodies[static_cast<std::size_t>(match.first[f])]->restoreCacheBytes(frame.bodyBytes[f]);
  }
  for (std::size_t v = 0; v < positions.size(); ++v) {
    positions[v] = restPositions[v] + Eigen::Map<const Eigen::Vector3d>(savedState.displacements.data() + 3 * v);
  }
  // If no integrator exists yet, the first step will create one from savedState.
  if (integrator) integrator->setState(savedState);
  for (const CachedMuscle& muscle : frame.muscles) {
    const auto& fibers = softBodies[static_cast<std::size_t>(findSoftBody(muscle.tissueId))]->getFibers();
    fibers[static_cast<std::size_t>(muscle.fiberIndex)]->setLineOfActionState(muscle.state);
  }
  for (const auto& [attachment, record] : sliding) attachment->restoreDynamicState(record->ds);
  contacts = std::move(restored);
  // Comes after velocities and positions are both in place. The attachment visualisation follows
  // once the bodies stand in the restored pose.
  updateSoftBodyPositions();
  updateAttachmentVisualization();
}

void Creature::clearCache(double t0, double t1, double tolerance) { cache.eraseFrames(t0, t1, tolerance); }

std::pair<double, double> Creature::getCacheTimeRange() const {
  // The frames are ordered by time, so the first and last keys are the range; with no frames both
  // ends are NaN.
  if (cache.frames.empty()) return {kNaN, kNaN};
  return {cache.frames.begin()->first, cache.frames.rbegin()->first};
}

std::pair<double, double> Creature::getCachedTimesAround(double t) const {
  std::pair<double, double> around(kNaN, kNaN);
  // lower_bound finds the first frame at or after t, so a frame exactly at t is the second of the
  // pair. With frames at 1, 2 and 3, t = 2 gives (1, 2), t = 2.5 gives (2, 3) and t = 4 gives (3,
  // NaN).
  const auto after = cache.frames.lower_bound(t);
  if (after != cache.frames.end()) around.second = after->first;
  if (after != cache.frames.begin()) around.first = std::prev(after)->first;
  return around;
}

// Returns 0 when the cache fits, 1 for a different number of soft bodies, 2 for missing or
// repeated ids, 3 to 7 for a state array of the wrong length and 8 for other sliding attachments.
// Id faults are only remembered until the end while the others return at once, so another code can
// take the place of 2.
int Creature::validateCache(const SimulationCache& other) const {
  std::vector<std::uint64_t> worldIds;
  for (const auto& body : softBodies) worldIds.push_back(body->getUniqueId());
  std::set<std::pair<std::uint64_t, std::uint64_t>> worldPairs;
  for (const auto& attachment : attachments) {
    if (const auto* a = dynamic_cast<const GenericSlidingAttachment*>(attachment.get())) {
      // Kept as a set, so neither the order of the attachments nor two between the same bodies
      // makes a difference.
      worldPairs.emplace(a->sourceId(), a->targetId());
    }
  }
  bool idsDiffer = false, missingReported = false;
  // Bodies sharing an id could not be told apart when a frame is restored.
  for (const std::uint64_t id : repeatedIds(worldIds)) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error: soft bodies of the world share the unique id {}.", id);
    idsDiffer = true;
  }
  for (const auto& [t, frame] : other.frames) {
    if (frame.softBodyIds.size() != softBodies.size()) return 1;
    for (const std::uint64_t id : repeatedIds(frame.softBodyIds)) {
      ORVANE_LOG(corelog::Verbosity_ERROR, "Error: the cached frame at {} lists the soft body id {} more than once.",
                 t, id);
      idsDiffer = true;
    }
    for (std::size_t b = 0; b < worldIds.size(); ++b) {
      // Looking in one direction is enough: the counts are equal and repeats are reported above,
      // so a foreign id in the frame means that one of the world's is missing.
      if (std::find(frame.softBodyIds.begin(), frame.softBodyIds.end(), worldIds[b]) == frame.softBodyIds.end()) {
        // One line says why; the other frames and bodies would only repeat it.
        if (!missingReported) {
          ORVANE_LOG(corelog::Verbosity_ERROR,
                     "Error: the cached frame at {} holds no state for soft body '{}' (unique id {}).", t,
                     softBodies[b]->name(), worldIds[b]);
          missingReported = true;
        }
        idsDiffer = true;
      }
    }
    for (int k = 0; k < 5; ++k) {
      // The code names the array: a wrong length of the velocities, k = 1, gives 4.
      if (stateArray(frame.integratorState, k).size() != stateArray(savedState, k).size()) return 3 + k;
    }
    std::set<std::pair<std::uint64_t, std::uint64_t>> framePairs;
    for (const CachedSlidingAttachment& record : frame.slidingAttachments) {
      framePairs.emplace(record.sourceId, record.targetId);
    }
    if (framePairs != worldPairs) {
      ORVANE_LOG(corelog::Verbosity_ERROR,
                 "Error: the cached frame at {} holds sliding attachments between other bodies than the world's.",
                 t);
      return 8;
    }
  }
  return idsDiffer ? 2 : 0;
}

// All or nothing: on a code other than 0 neither cache is changed. On success the frames are
// moved, which leaves the other cache without any.
int Creature::setCache(SimulationCache& other) {
  const int code = validateCache(other);
  if (code != 0) return code;
  cache.frames = std::move(other.frames);
  // A moved-from map is in an unspecified state, so it is emptied explicitly.
  other.frames.clear();
  cache.tolerance = other.tolerance;
  cache.version = other.version;
  return 0;
}

// Returns 100 if the file cannot be opened, 101 if reading it fails, otherwise the code of
// validateCache, with 0 for success.
int Creature::loadCache(const std::string& path, std::set<double>& times, double t0, double t1, double tolerance) {
  std::string name = path;
  std::replace(name.begin(), name.end(), '\\', '/');
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error: unable to open/access the cache filename: {}", name);
    return 100;
  }
  // Read into a cache of its own, so a broken or foreign file leaves the frames already held
  // untouched.
  SimulationCache loaded;
  int read = 0;
  {
    // The inner scope ends the stream and its buffer before the descriptor they read from is
    // closed.
    BlockFileReader buffer(fd);
    std::istream file(&buffer);
    read = loaded.read(file, times, t0, t1, tolerance);
  }
  ::close(fd);
  if (read != 0) return 101;
  const int code = validateCache(loaded);
  if (code != 0) return code;
  // The frames are merged only after every one of them has been validated against the world.
  cache.merge(std::move(loaded), t0, t1, tolerance);
  return 0;
}

// Returns true on failure and false on success; the written range is set only on success.
bool Creature::saveCache(const std::string& path, std::pair<double, double>& written, double t0, double t1,
                         double tolerance) {
  // The frames go to a file of their own beside the target, which replaces
  // the target only once it is complete and on disk.
  std::random_device entropy;
  // The random part keeps two saves of one target from sharing a file, and its sixteen digits are
  // the pattern removeStalePartials looks for. The file lies in the target's folder because a
  // rename cannot cross file systems.
  const std::string partial = fmt::format("{}.{:08x}{:08x}{}", path, entropy(), entropy(), kPartialSuffix);
  std::pair<double, double> range;
  bool ok = false;
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    BlockFileWriter buffer(fd);
    std::ostream file(&buffer);
    range = cache.write(file, t0, t1, tolerance);
    // Both are needed: the stream reports errors up to now, and finish those that come with the
    // end of the output.
    ok = static_cast<bool>(file) && buffer.finish();
    // Without the sync a crash after the rename could leave the target empty.
    ok = ok && ::fsync(fd) == 0;
    // close stands first, so the descriptor is released after an earlier failure too, and an error
    // reported by close itself still fails the save.
    ok = ::close(fd) == 0 && ok;
  }
  std::error_code error;
  if (ok) {
    // The rename swaps the file in a single step, so a reader finds either the old cache or the
    // complete new one.
    std::filesystem::rename(partial, path, error);
    ok = !error;
  }
  if (!ok) {
    // If the file could not even be opened there is nothing to remove, and the error from that is
    // ignored.
    std::filesystem::remove(partial, error);
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error: failed to write the cache to {}", path);
    return true;
  }
  const std::filesystem::path target(path);
  // The rename is an entry in the folder, so the folder needs a sync as well to survive a crash.
  // Its result is not used, as the target is already complete.
  syncFile(target.has_parent_path() ? target.parent_path().string() : std::string("."), O_RDONLY | O_DIRECTORY);
  // Comes after the rename, when this save's own partial file no longer exists under that name and
  // cannot be caught by the search.
  removeStalePartials(target);
  written = range;
  return false;
}

}  // namespace Orvane
