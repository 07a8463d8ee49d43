// The narrow phase (one body pair, or one body with itself, into contact
// sets) and the detection of a whole world's contacts.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/SoftBody.h"

namespace Orvane {

namespace {

// Work is split into fixed blocks of source triangles and vertices. Each
// thread adds the contacts of the blocks it runs to a set of its own, and
// each block notes where its contacts lie there; the blocks' contacts are
// then appended in block order, so that a set lists its contacts as a serial
// run would, whatever the thread count. The blocks are small and each is a
// task of its own: few of them hold the points that are inside, those cost
// far more than the others, and they often lie side by side.
constexpr int kTrianglesPerBlock = 2;
constexpr int kVerticesPerBlock = 16;

// A thread's scratch lists, reused from point to point, and its contacts.
template <class Set>
struct Scratch {
  Scratch() {
    hits.reserve(32);
    candidates.reserve(32);
    samples.weights.reserve(32);
    samples.areas.reserve(32);
  }
  std::vector<TetQueryResult> hits;
  std::vector<VolumeContactCandidate> candidates;
  TriangleSamples samples;
  std::unique_ptr<Set> contacts;
};

int numBlocks(std::size_t count, int perBlock) {
  return narrow<int>((count + static_cast<std::size_t>(perBlock) - 1) / static_cast<std::size_t>(perBlock));
}

// The blocks of the colliding triangles, then those of the source vertices,
// in one parallel loop; step(scratch, index, set) adds the contacts of one
// entry to set(), the thread's set, made on first use. The blocks' contacts
// are then appended to `result` in order. An exception leaves `result` as
// it was.
template <class Set, class MakeSet, class TriangleStep, class VertexStep>
void runLoops(Set& result, const MakeSet& makeSet, const std::vector<int>& collidingTriangles,
              const TriangleStep& triangleStep, int numVertices, const VertexStep& vertexStep) {
  tbb::enumerable_thread_specific<Scratch<Set>> scratch;
  const int numTriangles = static_cast<int>(collidingTriangles.size());
  const int triangleBlocks = numBlocks(collidingTriangles.size(), kTrianglesPerBlock);
  const int vertexBlocks = numBlocks(static_cast<std::size_t>(std::max(numVertices, 0)), kVerticesPerBlock);
  // Where each block's contacts lie in a thread's set; no set for none.
  std::vector<ContactRange<Set>> blocks(static_cast<std::size_t>(triangleBlocks + vertexBlocks));
  tbb::parallel_for(
      tbb::blocked_range<int>(0, triangleBlocks + vertexBlocks, 1),
      [&](const tbb::blocked_range<int>& range) {
        Scratch<Set>& local = scratch.local();
        for (int b = range.begin(); b != range.end(); ++b) {
          const std::size_t begin = local.contacts ? local.contacts->size() : 0;
          const auto set = [&]() -> Set& {
            if (!local.contacts) local.contacts = makeSet();
            return *local.contacts;
          };
          if (b < triangleBlocks) {
            const int end = std::min(numTriangles, (b + 1) * kTrianglesPerBlock);
            for (int i = b * kTrianglesPerBlock; i < end; ++i) triangleStep(local, i, set);
          } else {
            const int v = b - triangleBlocks;
            const int end = std::min(numVertices, (v + 1) * kVerticesPerBlock);
            for (int i = v * kVerticesPerBlock; i < end; ++i) vertexStep(local, i, set);
          }
          if (local.contacts && local.contacts->size() > begin) {
            blocks[static_cast<std::size_t>(b)] = ContactRange<Set>{local.contacts.get(), begin, local.contacts->size()};
          }
        }
      },
      tbb::simple_partitioner());
  // Neighbouring blocks that one thread ran one after the other are copied as one range.
  std::vector<ContactRange<Set>> ranges;
  for (const ContactRange<Set>& block : blocks) {
    if (!block.set) continue;
    if (!ranges.empty() && ranges.back().set == block.set && ranges.back().end == block.begin) {
      ranges.back().end = block.end;
    } else {
      ranges.push_back(block);
    }
  }
  if (ranges.empty()) return;
  // An empty set of the loops' bodies: refused, with push_back's message,
  // when `result` is a set of other bodies.
  result.push_back(*makeSet());
  result.appendRanges(ranges);
}

std::string describe(const SoftBody& body) { return fmt::format("soft body '{}'", body.name()); }
std::string describe(const Bone& bone) { return fmt::format("bone '{}'", bone.name()); }

// Runs the loops of a source against a target, turning the failures that do
// not name the bodies into errors that do.
template <class F>
void namingBodies(const std::string& source, const std::string& target, const F& run) {
  try {
    run();
  } catch (const SampleCountError& e) {
    throwCheckFailure("m < 46341", fmt::format("{} against {}: {}", source, target, e.what()));
  } catch (int code) {
    throwCheckFailure("closestPoint", fmt::format("collision detection of {} against {}: the closest-point query "
                                                  "failed (error {}) on a point that is not finite or on a surface "
                                                  "without triangles",
                                                  source, target, code));
  }
}

// The second triangles of the pairs, one entry per pair, into `triangles`.
void secondsOf(const std::vector<std::pair<int, int>>& pairs, std::vector<int>& triangles) {
  triangles.resize(pairs.size());
  std::transform(pairs.begin(), pairs.end(), triangles.begin(), [](const auto& p) { return p.second; });
}

// The second triangles of the overlapping pairs, one entry per pair. The
// crossing triangles of a source whose triangles give no sample points at
// the spacing add no contacts: none is looked for then.
std::vector<int> sampledCrossingTrianglesOf(const TriMeshBVTree& tree, const TriMeshBVTree& other,
                                            double sourceEdgeSquared, double spacing) {
  std::vector<int> triangles;
  if (!samplesNoTriangle(sourceEdgeSquared, spacing)) secondsOf(crossingTrianglePairs(tree, other), triangles);
  return triangles;
}

void sortUnique(std::vector<int>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

Eigen::Vector3d unitNormal(const TriMeshView& view, int t) {
  Eigen::Vector3d n = view.triangleCrossProduct(t);
  const double squared = n.squaredNorm();
  if (squared > 0.0) n /= std::sqrt(squared);
  return n;
}

// The tree over the body's tets at its current positions. The body itself is
// never const; the collider only sees it so. The tree is refitted here only
// when stale, which the world rules out during detection by refitting first.
const TetMeshBVTree& currentTetTree(const SoftBody& body) { return const_cast<SoftBody&>(body).updateTetPositionTree(); }

Eigen::Vector4d widened(const Eigen::Vector4f& weights) { return weights.cast<double>(); }

}  // namespace

// ---------------------------------------------------------------------------
// Tissue points inside a bone.

void BoneColliderImpl::findCollisions(const TissueCollider& other, ContactsTissueBones& contacts) const {
  findCollisions(other, contacts, nullptr);
}

void BoneColliderImpl::findCollisions(const TissueCollider& other, ContactsTissueBones& contacts,
                                      const std::vector<int>* givenCrossing) const {
  const auto* tissue = dynamic_cast<const TissueColliderImpl*>(&other);
  ORVANE_CHECK(tissue != nullptr, "BoneColliderImpl can only collide with other TissueColliderImpl");
  ORVANE_CHECK(contacts.isTissueTheSource(),
               "BoneCollider::findCollisions uses the tissue as the source, but isTissueTheSource is false");
  ORVANE_CHECK(isCollisionVolume() && isEnabled() && tissue->isEnabled(),
               "findCollisions(tissue,bone) called with bodies that are either disabled or not a collision volume");
  const PairCollisionParameters pair(parameters_, tissue->collisionParameters());
  const SoftBody& body = tissue->tissue();
  const EmbeddedTriMesh& surface = body.getCollisionTriMesh();
  const TriMeshView restView = body.getCollisionTriMeshSecondView();
  const TriMeshView currentView = body.getCollisionTriMeshView();
  const TriMeshView boneView = tree_->view;
  const std::vector<int> found =
      givenCrossing ? std::vector<int>()
                    : sampledCrossingTrianglesOf(*tree_, tissue->tree(), tissue->longestRestEdgeSquared(), pair.spacing);
  const std::vector<int>& crossing = givenCrossing ? *givenCrossing : found;
  const AABB& box = bone_.boundingBox();
  const std::vector<float>& vertexAreas = tissue->vertexAreas();

  // The contact of a tissue point, when it lies inside.
  const auto test = [&](const auto& set, const Eigen::Vector3d& p, const auto& embed, float area) {
    const ClosestPointResult nearest = pointInBone(*this, p);
    if (!nearest.inside) return;
    const EnclosingTet embedding = embed();
    set().addContact(embedding.vertexIndices, embedding.weights, p, nearest.triangleVertices, nearest.weights,
                   nearest.point, bone_.velocityAtPoint(nearest.triangleVertices, nearest.weights),
                   nearest.triangleIndex, -unitNormal(boneView, nearest.triangleIndex), area, pair.stiffness,
                   pair.sliding, pair.hard);
  };
  const auto triangleStep = [&](auto& scratch, int entry, const auto& set) {
    const int k = crossing[static_cast<std::size_t>(entry)];
    sampleSurfaceTriangle(restView, surface.adjacency(), k, pair.spacing, scratch.samples);
    for (std::size_t s = 0; s < scratch.samples.weights.size(); ++s) {
      const Eigen::Vector3d& w = scratch.samples.weights[s];
      test(set, currentView.pointFromBarycentric(k, w), [&] {
        EnclosingTet embedding;
        body.surfaceTriangleQuery(embedding, k, w);
        return embedding;
      }, scratch.samples.areas[s]);
    }
  };
  const auto vertexStep = [&](auto&, int v, const auto& set) {
    const Eigen::Vector3d& p = surface.positions()[static_cast<std::size_t>(v)];
    if (!AABB::contains(box, p.data())) return;
    test(set, p, [&] {
      const auto i = static_cast<std::size_t>(v);
      EnclosingTet embedding;
      embedding.tetIndex = surface.embedding().tetIndices()[i];
      embedding.vertexIndices = surface.embedding().indices()[i];
      embedding.weights = widened(surface.embedding().weights()[i]);
      return embedding;
    }, vertexAreas[static_cast<std::size_t>(v)]);
  };
  namingBodies(describe(body), describe(bone_), [&] {
    checkSampleMemory(restView, crossing, pair.spacing);
    runLoops(
        contacts, [&] { return std::make_unique<ContactsTissueBones>(&body, &bone_, true); }, crossing, triangleStep,
        currentView.numVertices(), vertexStep);
  });
}

// ---------------------------------------------------------------------------
// Bone points inside a tissue.

void TissueColliderImpl::findCollisions(const BoneCollider& other, ContactsTissueBones& contacts) const {
  findCollisions(other, contacts, nullptr);
}

void TissueColliderImpl::findCollisions(const BoneCollider& other, ContactsTissueBones& contacts,
                                        const std::vector<int>* givenCrossing) const {
  const auto* boneCollider = dynamic_cast<const BoneColliderImpl*>(&other);
  ORVANE_CHECK(boneCollider != nullptr,
               "TissueColliderImpl can only work with instances of BoneColliderImpl, not generic BoneCollider");
  ORVANE_CHECK(contacts.tissue() == &tissue_, "TissueColliderImpl vs BoneColliderImpl, 'this' must be the tissue in the contacts");
  ORVANE_CHECK(contacts.bone() == &boneCollider->bone(),
               "TissueColliderImpl vs BoneColliderImpl, 'other' must be the bone in the contacts");
  ORVANE_CHECK(!contacts.isTissueTheSource(), "TissueColliderImpl vs BoneColliderImpl, bone must be the 'source'");
  ORVANE_CHECK(isEnabled() && boneCollider->isEnabled(), "findCollisions(bone,tissue) called with disabled object");
  ORVANE_CHECK(isCollisionVolume(), "findCollisions(bone,tissue) called with a tissue that is not a collision volume");
  const PairCollisionParameters pair(parameters_, boneCollider->collisionParameters());
  const Bone& bone = boneCollider->bone();
  const TriMeshView restView(bone.restPositions(), bone.triangles());
  const TriMeshView boneView = boneCollider->tree().view;
  const TriMeshView targetView = tissue_.getCollisionTriMeshView();
  const TetMeshBVTree& tetTree = currentTetTree(tissue_);
  const VolumetricMesh& tetMesh = tissue_.getTetMesh();
  const std::vector<int> found =
      givenCrossing ? std::vector<int>()
                    : sampledCrossingTrianglesOf(*tree_, boneCollider->tree(), boneCollider->longestRestEdgeSquared(),
                                                 pair.spacing);
  const std::vector<int>& crossing = givenCrossing ? *givenCrossing : found;
  const std::vector<float>& vertexAreas = boneCollider->vertexAreas();

  // The contacts of a bone point, one per candidate.
  const auto test = [&](auto& scratch, const auto& set, const BoneContactPoint& point, const ContactQuery& query,
                        float area) {
    collectContactCandidates(tetTree, tetMesh, targetView, point.position, query, scratch.hits, scratch.candidates);
    for (const VolumeContactCandidate& c : scratch.candidates) {
      set().addContact(c.embedding.vertexIndices, c.embedding.weights, c.point, point.vertices, point.weights,
                     point.position, Eigen::Vector3d::Zero(), c.triangle, c.normal, area, pair.stiffness,
                     pair.sliding, pair.hard);
    }
  };
  const auto triangleStep = [&](auto& scratch, int entry, const auto& set) {
    const int k = crossing[static_cast<std::size_t>(entry)];
    sampleSurfaceTriangle(restView, bone.adjacency(), k, pair.spacing, scratch.samples);
    const ContactQuery query{false, -1, -1, k};
    for (std::size_t s = 0; s < scratch.samples.weights.size(); ++s) {
      const Eigen::Vector3d& w = scratch.samples.weights[s];
      const BoneContactPoint point{boneView.triangles.col(k), w, boneView.pointFromBarycentric(k, w)};
      test(scratch, set, point, query, scratch.samples.areas[s]);
    }
  };
  const auto vertexStep = [&](auto& scratch, int v, const auto& set) {
    const BoneContactPoint point{Eigen::Vector3i::Constant(v), Eigen::Vector3d::UnitX(), boneView.positions.col(v)};
    test(scratch, set, point, ContactQuery{false, -1, v, -1}, vertexAreas[static_cast<std::size_t>(v)]);
  };
  namingBodies(describe(bone), describe(tissue_), [&] {
    checkSampleMemory(restView, crossing, pair.spacing);
    runLoops(
        contacts, [&] { return std::make_unique<ContactsTissueBones>(&tissue_, &bone, false); }, crossing,
        triangleStep, boneView.numVertices(), vertexStep);
  });
}

// ---------------------------------------------------------------------------
// Tissue points inside a tissue.

std::unique_ptr<ContactsTissueTissue> TissueColliderImpl::findCollisionsWithCollidingTriangles(
    const TissueColliderImpl* that, const std::vector<int>& collidingTriangles) const {
  ORVANE_CHECK(that != nullptr, "TissueColliderImpl can only work with other instances of TissueColliderImpl ");
  ORVANE_CHECK(isEnabled() && that->isEnabled() && isCollisionVolume(),
               "TissueCollider findCollisions called on tissue with disabled collisions");
  const SoftBody& source = that->tissue_;
  auto result = std::make_unique<ContactsTissueTissue>(&tissue_, &source);
  const PairCollisionParameters pair(parameters_, that->parameters_);
  const bool self = that == this;
  const EmbeddedTriMesh& surface = source.getCollisionTriMesh();
  const TriMeshView restView = source.getCollisionTriMeshSecondView();
  const TriMeshView sourceView = source.getCollisionTriMeshView();
  const TriMeshView targetView = tissue_.getCollisionTriMeshView();
  const TetMeshBVTree& tetTree = currentTetTree(tissue_);
  const VolumetricMesh& tetMesh = tissue_.getTetMesh();
  const std::vector<float>& vertexAreas = that->vertexAreas_;

  // The contacts of a source point, one per candidate.
  const auto addContacts = [&](const auto& scratch, ContactsTissueTissue& set, const Eigen::Vector3d& p,
                               const EnclosingTet& embedding, float area) {
    for (const VolumeContactCandidate& c : scratch.candidates) {
      set.addContact(c.embedding.vertexIndices, c.embedding.weights, c.point, c.triangle, embedding.vertexIndices,
                     embedding.weights, p, c.normal, area, pair.stiffness, pair.sliding, pair.hard);
    }
  };
  const auto triangleStep = [&](auto& scratch, int entry, const auto& set) {
    const int k = collidingTriangles[static_cast<std::size_t>(entry)];
    sampleSurfaceTriangle(restView, surface.adjacency(), k, pair.spacing, scratch.samples);
    for (std::size_t s = 0; s < scratch.samples.weights.size(); ++s) {
      const Eigen::Vector3d& w = scratch.samples.weights[s];
      const Eigen::Vector3d p = sourceView.pointFromBarycentric(k, w);
      // The point's own tet is needed only once some tet holds the point,
      // and away from self collision only once there is a contact.
      tetTree.findTetsContainingPoint(p, scratch.hits);
      if (scratch.hits.empty()) continue;
      EnclosingTet embedding;
      if (self) source.surfaceTriangleQuery(embedding, k, w);
      const ContactQuery query{self, self ? embedding.tetIndex : -1, -1, k};
      contactCandidatesOfHits(tetMesh, targetView, query, scratch.hits, scratch.candidates);
      if (scratch.candidates.empty()) continue;
      if (!self) source.surfaceTriangleQuery(embedding, k, w);
      addContacts(scratch, set(), p, embedding, scratch.samples.areas[s]);
    }
  };
  const auto vertexStep = [&](auto& scratch, int v, const auto& set) {
    const auto i = static_cast<std::size_t>(v);
    const Eigen::Vector3d& p = surface.positions()[i];
    const ContactQuery query{self, self ? surface.embedding().tetIndices()[i] : -1, v, -1};
    collectContactCandidates(tetTree, tetMesh, targetView, p, query, scratch.hits, scratch.candidates);
    if (scratch.candidates.empty()) return;
    EnclosingTet embedding;
    embedding.tetIndex = surface.embedding().tetIndices()[i];
    embedding.vertexIndices = surface.embedding().indices()[i];
    embedding.weights = widened(surface.embedding().weights()[i]);
    addContacts(scratch, set(), p, embedding, vertexAreas[i]);
  };
  namingBodies(describe(source), describe(tissue_), [&] {
    checkSampleMemory(restView, collidingTriangles, pair.spacing);
    runLoops(
        *result, [&] { return std::make_unique<ContactsTissueTissue>(&tissue_, &source); }, collidingTriangles,
        triangleStep, sourceView.numVertices(), vertexStep);
  });
  return result;
}

std::pair<std::unique_ptr<ContactsTissueTissue>, std::unique_ptr<ContactsTissueTissue>>
TissueColliderImpl::findCollisions(const TissueColliderImpl& c1, const TissueColliderImpl& c2) {
  ORVANE_CHECK(&c1.tissue_ != &c2.tissue_,
               "TissueColliderImpl findCollisions(a,b) called with a==b. Self-collision detection must use separate "
               "method.");
  std::pair<std::unique_ptr<ContactsTissueTissue>, std::unique_ptr<ContactsTissueTissue>> result;
  if (!(c1.isEnabled() && c2.isEnabled() && (c1.isCollisionVolume() || c2.isCollisionVolume()))) return result;
  // Each direction at its own pair's spacing (the smaller of the two, the
  // target's when one is NaN).
  const bool sampled =
      !samplesNoTriangle(c2.longestRestEdgeSquared_, PairCollisionParameters(c1.parameters_, c2.parameters_).spacing) ||
      !samplesNoTriangle(c1.longestRestEdgeSquared_, PairCollisionParameters(c2.parameters_, c1.parameters_).spacing);
  const std::vector<std::pair<int, int>> pairs =
      sampled ? crossingTrianglePairs(*c1.tree_, *c2.tree_) : std::vector<std::pair<int, int>>();
  std::vector<int> first(pairs.size()), second(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    first[i] = pairs[i].first;
    second[i] = pairs[i].second;
  }
  // The two directions side by side; when both fail, the first one's error
  // is the one raised, as when they ran one after the other.
  std::exception_ptr failures[2];
  const auto direction = [&](const TissueColliderImpl& target, const TissueColliderImpl& source,
                             std::vector<int>& triangles, std::unique_ptr<ContactsTissueTissue>& found,
                             std::exception_ptr& failure) {
    if (!target.isCollisionVolume()) return;
    try {
      sortUnique(triangles);
      found = target.findCollisionsWithCollidingTriangles(&source, triangles);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  tbb::parallel_invoke([&] { direction(c1, c2, second, result.first, failures[0]); },
                       [&] { direction(c2, c1, first, result.second, failures[1]); });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return result;
}

void TissueColliderImpl::findCollisions(const TissueCollider& other, ContactsTissueTissue& contacts) const {
  const auto& that = dynamic_cast<const TissueColliderImpl&>(other);
  const auto found = findCollisions(*this, that);
  if (found.first) contacts.push_back(*found.first);
}

std::unique_ptr<ContactsTissueTissue> TissueColliderImpl::findSelfCollisions() const {
  if (!detectsSelfCollisions()) return nullptr;
  const std::vector<std::pair<int, int>> pairs =
      samplesNoTriangle(longestRestEdgeSquared_, PairCollisionParameters(parameters_, parameters_).spacing)
          ? std::vector<std::pair<int, int>>()
          : crossingTrianglePairs(*tree_, *tree_);
  std::vector<int> triangles;
  triangles.reserve(2 * pairs.size());
  for (const auto& p : pairs) triangles.push_back(p.first);
  for (const auto& p : pairs) triangles.push_back(p.second);
  sortUnique(triangles);
  return findCollisionsWithCollidingTriangles(this, triangles);
}

// ---------------------------------------------------------------------------
// The world's detection.

void CreatureColliderImpl::findContacts(CreatureContacts& contacts) {
  contacts.clear();
  std::vector<std::pair<int, int>> tissuePairs, tissueBonePairs;
  {
    ProfileScope scope("collision detection: broad phase");
    // The broad phase's pair order follows its reduction: sorted, the sets
    // come out in the same order on every run.
    tissuePairs = softBodyBroadPhase_->collidingPairs();
    tissueBonePairs = softBodyBroadPhase_->collidingPairsWith(*boneBroadPhase_);
    std::sort(tissuePairs.begin(), tissuePairs.end());
    std::sort(tissueBonePairs.begin(), tissueBonePairs.end());
  }
  const std::size_t numBodies = softBodies_.size();
  using TissueSets = std::pair<std::unique_ptr<ContactsTissueTissue>, std::unique_ptr<ContactsTissueTissue>>;
  std::vector<TissueSets> pairSets(tissuePairs.size());
  std::vector<std::unique_ptr<ContactsTissueTissue>> selfSets(numBodies);
  std::vector<std::unique_ptr<ContactsTissueBones>> boneInTissue(tissueBonePairs.size());
  std::vector<std::unique_ptr<ContactsTissueBones>> tissueInBone(tissueBonePairs.size());

  // Each iteration fills its own slot; the slots are listed in a fixed order
  // at the end, also when a phase fails.
  const auto list = [&] {
    std::size_t p = 0;
    for (std::size_t body = 0; body < numBodies; ++body) {
      contacts.addTissueTissueContacts(std::move(selfSets[body]));
      for (; p < tissuePairs.size() && areEqual(tissuePairs[p].first, body); ++p) {
        contacts.addTissueTissueContacts(std::move(pairSets[p].first));
        contacts.addTissueTissueContacts(std::move(pairSets[p].second));
      }
    }
    for (std::size_t q = 0; q < tissueBonePairs.size(); ++q) {
      contacts.addTissueBoneContacts(std::move(boneInTissue[q]));
      contacts.addTissueBoneContacts(std::move(tissueInBone[q]));
    }
  };
  const auto phase = [](const char* name, std::size_t count, const auto& body) {
    ProfileScope scope(name);
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
        },
        tbb::auto_partitioner(), context);
  };
  try {
    // A moved body refits its trees on its collider's first use. That is
    // done here, one body per task, so that no two phases refit one body at
    // the same time.
    phase("collision detection: collider trees", numBodies,
          [&](std::size_t i) { softBodies_[i]->updateColliderIfDirty(); });
    std::vector<std::size_t> pairedBones;
    for (const auto& pair : tissueBonePairs) pairedBones.push_back(static_cast<std::size_t>(pair.second));
    std::sort(pairedBones.begin(), pairedBones.end());
    pairedBones.erase(std::unique(pairedBones.begin(), pairedBones.end()), pairedBones.end());
    phase("collision detection: bone collider trees", pairedBones.size(),
          [&](std::size_t i) { bones_[pairedBones[i]]->updateColliderTree(); });
    phase("collision detection: tissue-vs-tissue", tissuePairs.size(), [&](std::size_t p) {
      const auto [i, j] = tissuePairs[p];
      pairSets[p] = TissueColliderImpl::findCollisions(softBodies_[static_cast<std::size_t>(i)]->getCollider(),
                                                       softBodies_[static_cast<std::size_t>(j)]->getCollider());
    });
    // Only the bodies that look for self contacts: on many threads even an
    // empty item costs a worker's wake-up.
    std::vector<std::size_t> selfBodies;
    for (std::size_t s = 0; s < numBodies; ++s) {
      if (softBodies_[s]->getCollider().detectsSelfCollisions()) selfBodies.push_back(s);
    }
    phase("collision detection: tissue-vs-self", selfBodies.size(), [&](std::size_t i) {
      selfSets[selfBodies[i]] = softBodies_[selfBodies[i]]->getCollider().findSelfCollisions();
    });
    // Bone points in tissue volumes and tissue points in bone volumes, side
    // by side. Each item keeps its failure. When bone points fail, the
    // first such failure in pair order is raised and no tissue points are
    // listed, as when the bone points' phase ran first on its own.
    const std::size_t numPairs = tissueBonePairs.size();
    // Where both directions of a pair sample their crossing triangles, one
    // walk of the two trees lists both directions' pairs.
    std::vector<char> bothSampled(numPairs, 0);
    for (std::size_t q = 0; q < numPairs; ++q) {
      const TissueColliderImpl& tissue = softBodies_[static_cast<std::size_t>(tissueBonePairs[q].first)]->getCollider();
      const BoneColliderImpl& bone = bones_[static_cast<std::size_t>(tissueBonePairs[q].second)]->getCollider();
      const CollisionParameters t = tissue.collisionParameters(), b = bone.collisionParameters();
      bothSampled[q] = tissue.isEnabled() && bone.isEnabled() && tissue.isCollisionVolume() &&
                       bone.isCollisionVolume() &&
                       !samplesNoTriangle(tissue.longestRestEdgeSquared(), PairCollisionParameters(b, t).spacing) &&
                       !samplesNoTriangle(bone.longestRestEdgeSquared(), PairCollisionParameters(t, b).spacing);
    }
    std::vector<std::vector<int>> tissueCrossing(numPairs), boneCrossing(numPairs);
    if (std::find(bothSampled.begin(), bothSampled.end(), 1) != bothSampled.end()) {
      phase("collision detection: crossing triangles of tissues and bones", numPairs, [&](std::size_t q) {
        if (!bothSampled[q]) return;
        const TriMeshBVTree& tissueTree =
            softBodies_[static_cast<std::size_t>(tissueBonePairs[q].first)]->getCollider().tree();
        const TriMeshBVTree& boneTree = bones_[static_cast<std::size_t>(tissueBonePairs[q].second)]->getCollider().tree();
        const CrossingTrianglePairs pairs = crossingTrianglePairsBothWays(boneTree, tissueTree);
        secondsOf(pairs.forward, tissueCrossing[q]);
        secondsOf(pairs.backward, boneCrossing[q]);
      });
    }
    std::vector<std::exception_ptr> boneFailures(2 * numPairs);
    phase("collision detection: tissue-vs-bone, bone-vs-tissue", 2 * numPairs, [&](std::size_t i) {
      const bool tissueIsSource = i >= numPairs;
      const std::size_t q = tissueIsSource ? i - numPairs : i;
      const auto [t, b] = tissueBonePairs[q];
      SoftBody& body = *softBodies_[static_cast<std::size_t>(t)];
      Bone& bone = *bones_[static_cast<std::size_t>(b)];
      const TissueColliderImpl& tissueCollider = body.getCollider();
      const BoneColliderImpl& boneCollider = bone.getCollider();
      const bool volume = tissueIsSource ? boneCollider.isCollisionVolume() : tissueCollider.isCollisionVolume();
      if (!(tissueCollider.isEnabled() && boneCollider.isEnabled() && volume)) return;
      try {
        auto set = std::make_unique<ContactsTissueBones>(&body, &bone, tissueIsSource);
        if (tissueIsSource) {
          boneCollider.findCollisions(tissueCollider, *set, bothSampled[q] ? &tissueCrossing[q] : nullptr);
        } else {
          tissueCollider.findCollisions(boneCollider, *set, bothSampled[q] ? &boneCrossing[q] : nullptr);
        }
        (tissueIsSource ? tissueInBone : boneInTissue)[q] = std::move(set);
      } catch (...) {
        boneFailures[i] = std::current_exception();
      }
    });
    const auto failure = std::find_if(boneFailures.begin(), boneFailures.end(),
                                      [](const std::exception_ptr& e) { return e != nullptr; });
    if (failure != boneFailures.end()) {
      if (failure < boneFailures.begin() + static_cast<std::ptrdiff_t>(numPairs)) {
        for (auto& set : tissueInBone) set.reset();
      }
      std::rethrow_exception(*failure);
    }
  } catch (...) {
    list();
    throw;
  }
  list();
}

}  // namespace Orvane
