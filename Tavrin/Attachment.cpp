/*
 * Ties points of a cloth or tissue to a bone, a tissue or another cloth. An attachment pairs
 * source and target points by index, evaluates them from embeddings or surface wraps, and checks
 * the array lengths on construction. The update calls refresh these points and the display points
 * from the bodies' current positions, while apply hands position constraints to
 * AttachmentConstraints. A bone enters a constraint as a moving target with a velocity; a cloth or
 * tissue target enters as a second set of weighted vertices. Bodies are held by address, so they
 * must outlive the attachment.
 */
#include "Tavrin/Attachment.h"

#include <cmath>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Tavrin/AttachmentConstraints.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Cloth.h"
#include "Tavrin/Tissue.h"

namespace Orvane {

namespace {

// The embedded points at the given node positions; an embedding of another
// node count is refused here, where evaluating it would end the process.
std::vector<Eigen::Vector3d> embeddedAt(const TetMeshEmbedding& embedding, const PositionsRef& nodes) {
  checkEmbeddingFits(embedding, static_cast<int>(nodes.cols()));
  return embedding.embeddedPositions(nodes);
}

void checkPointCounts(std::size_t a, std::size_t b) {
  ORVANE_CHECK(a == b, "Attachment sides have different point counts ({} and {}).", a, b);
}

// Runs body(i) for each i below n on TBB's threads in no fixed order, so a body may write only
// what belongs to its own i.
template <typename Body>
void forEachPoint(std::size_t n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
}

// The single-point wrap evaluations check nothing: a bone given a mesh of
// another vertex count since the wrap was made is refused here.
void checkBoneWrap(const StabilizedTriMeshWrap& wrap, const Bone& bone) {
  ORVANE_CHECK(areEqual(wrap.numTriVerts(), bone.vertexPositions().size()),
               "Attachment wrap refers to a mesh of {} vertices; the bone has {}.", wrap.numTriVerts(),
               bone.vertexPositions().size());
}

// Moves wrapped points onto the bone's current surface, with their
// velocities; each point updates only its own entries (its safe normal too),
// so points may be updated in parallel and in any order.
class BoneTargets {
public:
  // The comma expression for positions_ runs checkBoneWrap before the view is taken. Constructing
  // the object is therefore what checks the wrap, and update can rely on it.
  BoneTargets(StabilizedTriMeshWrap& wrap, const Bone& bone, std::vector<Eigen::Vector3d>& targets,
              std::vector<Eigen::Vector3d>& velocities)
      : wrap_(wrap),
        positions_((checkBoneWrap(wrap, bone), pointsView(bone.vertexPositions()))),
        vertexVelocities_(pointsView(bone.vertexVelocities())),
        targets_(targets),
        velocities_(velocities) {}

  // Const although it writes, since only the referenced arrays and wrap change; one object can
  // thus be shared by all the parallel iterations.
  void update(std::size_t i) const {
    targets_[i] = wrap_.computePosition(static_cast<int>(i), positions_, vertexVelocities_, velocities_[i]);
  }

private:
  StabilizedTriMeshWrap& wrap_;
  AttachmentPoints positions_;
  AttachmentPoints vertexVelocities_;
  std::vector<Eigen::Vector3d>& targets_;
  std::vector<Eigen::Vector3d>& velocities_;
};

// A second evaluation at the same bone pose repeats the first bit for bit (a
// safe normal only ever takes the normal of that pose), so targets computed
// at the bone's current pose are kept.
void updateBoneTargets(StabilizedTriMeshWrap& wrap, const Bone& bone, std::vector<Eigen::Vector3d>& targets,
                       std::vector<Eigen::Vector3d>& velocities, std::optional<std::uint64_t>& pose) {
  // Built before the early return so that the wrap is checked against the bone even when the
  // targets are already current.
  const BoneTargets moved(wrap, bone, targets, velocities);
  // An empty pose never equals a version number, so targets with no recorded pose are always
  // computed.
  if (pose == bone.poseVersion()) return;
  forEachPoint(targets.size(), [&](std::size_t i) { moved.update(i); });
  // Recorded last: if an update throws, the old pose stays and the next call computes all the
  // targets again.
  pose = bone.poseVersion();
}

// One position constraint per point of a body on the bone targets, brought
// to the bone's pose now, since the last update may have run before the bone
// moved. A point's target is updated as its row is made; points that add no
// row are updated after.
template <int k, typename Embedding>
void applyBoneTargets(AttachmentConstraints& constraints, int body, const Embedding& embedding,
                      StabilizedTriMeshWrap& wrap, const Bone& bone, std::vector<Eigen::Vector3d>& targets,
                      std::vector<Eigen::Vector3d>& velocities, std::optional<std::uint64_t>& pose,
                      const AttachmentWithPerSpringStiffness& stiffness, bool hard) {
  // The wrap indexes its points by int.
  static_cast<void>(narrow<int>(targets.size()));
  // As in updateBoneTargets, this checks the wrap before any row is made, whether or not the
  // targets are current.
  const BoneTargets moved(wrap, bone, targets, velocities);
  // Read once, ahead of the rows, so that each point in this call makes the same choice between
  // updating and reusing its target.
  const bool current = pose == bone.poseVersion();
  const auto pointStiffness = [&](std::size_t i) { return stiffness.pointStiffness(i); };
  constraints.addPositionConstraints<k>(
      body, targets.size(), pointStiffness, hard, [&](std::size_t i, AttachmentConstraints::PositionArguments<k>& a) {
        // Must come before the target and velocity are read below, or the row would pull towards
        // the bone's previous pose.
        if (!current) moved.update(i);
        // Only the body's own k vertices go into the row: 3 corners for a cloth, 4 nodes for a
        // tissue. The bone has none.
        for (int j = 0; j < k; ++j) {
          a.indices[j] = embedding.indices()[i][j];
          a.weights[j] = static_cast<double>(embedding.weights()[i][j]);
        }
        a.target = targets[i];
        a.targetVelocity = velocities[i];
      });
  if (current) return;
  // Points of zero stiffness made no row, so the callback did not reach them. With stiffnesses {5,
  // 0, 2}, the rows updated points 0 and 2, and this pass updates point 1. The test has to match
  // the rule by which addPositionConstraints leaves points out.
  forEachPoint(targets.size(), [&](std::size_t i) {
    if (pointStiffness(i) == 0.0) moved.update(i);
  });
  // The pose stands for every target at once, so it may be recorded only after both passes.
  pose = bone.poseVersion();
}

}  // namespace

void checkEmbeddingFits(const TetMeshEmbedding& embedding, int numTetVerts) {
  ORVANE_CHECK(embedding.numTetVerts() == numTetVerts,
               "Attachment embedding refers to a tet mesh of {} vertices; the tissue has {}.", embedding.numTetVerts(),
               numTetVerts);
}

Attachment::~Attachment() = default;

AttachmentPoints Attachment::targetDisplayPoints() const { return noPoints(); }

AttachmentPoints Attachment::sourceDisplayPoints() const { return noPoints(); }

// An infinite stiffness is how a caller asks for a hard attachment. The flag is taken from it
// once, here, and the apply methods pass it on beside the per-point stiffness.
AttachmentWithPerSpringStiffness::AttachmentWithPerSpringStiffness(float stiffness, std::vector<float> localStiffness,
                                                                   std::vector<float> weights)
    : isHard_(std::isinf(stiffness)),
      stiffness_(stiffness),
      localStiffness_(std::move(localStiffness)),
      proxyWeights_(std::move(weights)) {}

GenericAttachment::GenericAttachment(std::vector<Eigen::Vector3d> sourcePoints,
                                     std::vector<Eigen::Vector3d> targetPoints, float stiffness,
                                     std::vector<float> localStiffness, std::vector<float> weights)
    : AttachmentWithPerSpringStiffness(stiffness, std::move(localStiffness), std::move(weights)),
      sourceProxiesWorld_(std::move(sourcePoints)),
      targetProxiesWorld_(std::move(targetPoints)) {
  // The checks read the members because the parameters have been moved from by now. Sources,
  // targets, local stiffnesses and weights share one index, so all four must have the same length.
  checkPointCounts(sourceProxiesWorld_.size(), targetProxiesWorld_.size());
  ORVANE_CHECK(
      localStiffness_.size() == sourceProxiesWorld_.size() && proxyWeights_.size() == sourceProxiesWorld_.size(),
      "Attachment has mismatched stiffness and location array lengths.");
}

// The velocities are sized from targetProxiesWorld_, which the base class has already filled; the
// targetPoints parameter is empty or unspecified by then. They start at zero, and of the
// attachments here only those to a bone write them later.
GenericFixedAttachment::GenericFixedAttachment(std::vector<Eigen::Vector3d> sourcePoints,
                                               std::vector<Eigen::Vector3d> targetPoints,
                                               std::vector<Eigen::Vector3d> targetDisplayPoints, float stiffness,
                                               std::vector<float> localStiffness, std::vector<float> weights)
    : GenericAttachment(std::move(sourcePoints), std::move(targetPoints), stiffness, std::move(localStiffness),
                        std::move(weights)),
      targetDisplayPoints_(std::move(targetDisplayPoints)),
      targetVelocities_(targetProxiesWorld_.size(), Eigen::Vector3d::Zero()) {}

// Both steps read the bodies as they are now, so the bodies must have taken their new positions
// before this is called.
void GenericFixedAttachment::postIntegrationUpdate() {
  updateProxies();
  updateDisplayPoints();
}

// Nothing is restored from stored rest points: the same refresh runs on the bodies' current
// positions. The bodies therefore have to be reset first, or the attachment keeps following the
// old pose.
void GenericFixedAttachment::resetToRest() {
  updateProxies();
  updateDisplayPoints();
}

void GenericFixedAttachment::updateVisualization() {
  updateProxies();
  updateDisplayPoints();
}

// --- cloth to bone ---

AttachmentFixedClothBone::AttachmentFixedClothBone(const Cloth& cloth, TriMeshEmbedding embedding, const Bone& bone,
                                                   StabilizedTriMeshWrap wrap, float stiffness,
                                                   std::vector<float> localStiffness, std::vector<float> weights)
    : GenericFixedAttachment(embedding.embeddedPositions(pointsView(cloth.getRestPositions())),
                             wrap.computePositions(pointsView(bone.restPositions())),
                             wrap.computeAnchorPositions(pointsView(bone.restPositions())), stiffness,
                             std::move(localStiffness), std::move(weights)),
      wrap_(std::move(wrap)),
      embedding_(std::move(embedding)),
      cloth_(&cloth),
      bone_(&bone) {}

// The cloth points are evaluated on every call, while the bone targets are skipped if the bone's
// pose version has not changed since they were last computed.
void AttachmentFixedClothBone::updateProxies() {
  embedding_.computeEmbeddedPositions(pointsView(sourceProxiesWorld_), cloth_->getTriMeshPositions());
  updateBoneTargets(wrap_, *bone_, targetProxiesWorld_, targetVelocities_, targetsPose_);
}

// Shows the anchors on the bone's surface, not the wrapped targets. The results go through a view
// into the existing vector, which keeps the size the constructor gave it.
void AttachmentFixedClothBone::updateDisplayPoints() {
  wrap_.computeAnchorPositions(pointsView(bone_->vertexPositions()), pointsView(targetDisplayPoints_), false);
}

// Constrains the 3 corners of each point's cloth triangle. As a side effect the targets,
// velocities and recorded pose are brought up to the bone's current pose, so a following
// updateProxies finds them current unless the bone moves in between.
void AttachmentFixedClothBone::apply(AttachmentConstraints& constraints) {
  applyBoneTargets<3>(constraints, cloth_->haldenObjectIndex(), embedding_, wrap_, *bone_, targetProxiesWorld_,
                      targetVelocities_, targetsPose_, *this, isHard_);
}

// --- tissue to bone ---

AttachmentFixedTetBone::AttachmentFixedTetBone(const Tissue& tissue, TetMeshEmbedding embedding, const Bone& bone,
                                               StabilizedTriMeshWrap wrap, float stiffness,
                                               std::vector<float> localStiffness, std::vector<float> weights)
    : GenericFixedAttachment(embeddedAt(embedding, tissue.getTetNodePositions()),
                             wrap.computePositions(pointsView(bone.restPositions())),
                             wrap.computeAnchorPositions(pointsView(bone.restPositions())), stiffness,
                             std::move(localStiffness), std::move(weights)),
      wrap_(std::move(wrap)),
      embedding_(std::move(embedding)),
      tissue_(&tissue),
      bone_(&bone) {}

// Evaluating an embedding against another node count would end the process. The constructor
// checked the count, so the tissue must keep its number of nodes for as long as the attachment is
// used.
void AttachmentFixedTetBone::updateProxies() {
  embedding_.computeEmbeddedPositions(pointsView(sourceProxiesWorld_), tissue_->getTetNodePositions());
  updateBoneTargets(wrap_, *bone_, targetProxiesWorld_, targetVelocities_, targetsPose_);
}

void AttachmentFixedTetBone::updateDisplayPoints() {
  wrap_.computeAnchorPositions(pointsView(bone_->vertexPositions()), pointsView(targetDisplayPoints_), false);
}

// Same scheme as for cloth, with the 4 nodes of the tetrahedron that holds each point in place of
// 3 triangle corners.
void AttachmentFixedTetBone::apply(AttachmentConstraints& constraints) {
  applyBoneTargets<4>(constraints, tissue_->haldenObjectIndex(), embedding_, wrap_, *bone_, targetProxiesWorld_,
                      targetVelocities_, targetsPose_, *this, isHard_);
}

// --- tissue to tissue ---

namespace {

// Display embeddings are optional; without one the list stays empty, and updateDisplayPoints skips
// it by testing the same optional.
std::vector<Eigen::Vector3d> displayAt(const std::optional<TetMeshEmbedding>& embedding, const Tissue& tissue) {
  return embedding ? embeddedAt(*embedding, tissue.getTetNodePositions()) : std::vector<Eigen::Vector3d>();
}

}  // namespace

// The base class is built first, while the embedding parameters are still whole.
// sourceDisplayPoints_ must likewise be declared before sourceDisplayEmbedding_ in the class:
// members are initialized in declaration order, and the points are computed from the parameter
// that the later member moves from.
AttachmentFixedTetTet::AttachmentFixedTetTet(const Tissue& source, TetMeshEmbedding sourceEmbedding,
                                             std::optional<TetMeshEmbedding> sourceDisplayEmbedding,
                                             const Tissue& target, TetMeshEmbedding targetEmbedding,
                                             std::optional<TetMeshEmbedding> targetDisplayEmbedding, float stiffness,
                                             std::vector<float> localStiffness, std::vector<float> weights)
    : GenericFixedAttachment(embeddedAt(sourceEmbedding, source.getTetNodePositions()),
                             embeddedAt(targetEmbedding, target.getTetNodePositions()),
                             displayAt(targetDisplayEmbedding, target), stiffness, std::move(localStiffness),
                             std::move(weights)),
      sourceDisplayPoints_(displayAt(sourceDisplayEmbedding, source)),
      source_(&source),
      sourceEmbedding_(std::move(sourceEmbedding)),
      sourceDisplayEmbedding_(std::move(sourceDisplayEmbedding)),
      target_(&target),
      targetEmbedding_(std::move(targetEmbedding)),
      targetDisplayEmbedding_(std::move(targetDisplayEmbedding)) {}

// Both sides can deform, so neither is cached. Target velocities are not touched, because the
// target's motion enters the constraints through its own nodes.
void AttachmentFixedTetTet::updateProxies() {
  sourceEmbedding_.computeEmbeddedPositions(pointsView(sourceProxiesWorld_), source_->getTetNodePositions());
  targetEmbedding_.computeEmbeddedPositions(pointsView(targetProxiesWorld_), target_->getTetNodePositions());
}

// The two display sets are independent: either side may have one without the other.
void AttachmentFixedTetTet::updateDisplayPoints() {
  if (targetDisplayEmbedding_) {
    targetDisplayEmbedding_->computeEmbeddedPositions(pointsView(targetDisplayPoints_), target_->getTetNodePositions());
  }
  if (sourceDisplayEmbedding_) {
    sourceDisplayEmbedding_->computeEmbeddedPositions(pointsView(sourceDisplayPoints_), source_->getTetNodePositions());
  }
}

// Rows are made from node indices and weights, not from the stored proxy points, so they do not
// depend on updateProxies having run since the tissues moved.
void AttachmentFixedTetTet::apply(AttachmentConstraints& constraints) {
  const int sourceBody = source_->haldenObjectIndex(), targetBody = target_->haldenObjectIndex();
  for (std::size_t i = 0; i < static_cast<std::size_t>(numProxies()); ++i) {
    // The converted weights are stored in named vectors because the constraint call takes raw
    // pointers to them, which must stay valid until it returns.
    const Eigen::Vector4d ws = sourceEmbedding_.weights()[i].cast<double>();
    const Eigen::Vector4d wt = targetEmbedding_.weights()[i].cast<double>();
    // The 8 vertices are the 4 nodes around the source point followed by the 4 around the target
    // point, so the row acts on both tissues.
    constraints.addPositionConstraint<8>(sourceBody, sourceEmbedding_.indices()[i].data(), ws.data(), targetBody,
                                         targetEmbedding_.indices()[i].data(), wt.data(), pointStiffness(i), isHard_);
  }
}

// --- cloth to tissue ---

AttachmentFixedTetTri::AttachmentFixedTetTri(const Cloth& cloth, TriMeshEmbedding clothEmbedding, const Tissue& tissue,
                                             TetMeshEmbedding tissueEmbedding, TetMeshEmbedding displayEmbedding,
                                             float stiffness, std::vector<float> localStiffness,
                                             std::vector<float> weights)
    : GenericFixedAttachment(clothEmbedding.embeddedPositions(cloth.getTriMeshPositions()),
                             embeddedAt(tissueEmbedding, tissue.getTetNodePositions()),
                             embeddedAt(displayEmbedding, tissue.getTetNodePositions()), stiffness,
                             std::move(localStiffness), std::move(weights)),
      cloth_(&cloth),
      tissue_(&tissue),
      clothEmbedding_(std::move(clothEmbedding)),
      tissueEmbedding_(std::move(tissueEmbedding)),
      displayEmbedding_(std::move(displayEmbedding)) {
  // The base class compared only sources with targets. The display points come from an embedding
  // of their own, so their count is checked here, once that list exists.
  checkPointCounts(sourceProxiesWorld_.size(), targetDisplayPoints_.size());
}

// The source side lies on the cloth's triangles and the target side inside the tissue's
// tetrahedra. Each side is evaluated at its own body's current positions.
void AttachmentFixedTetTri::updateProxies() {
  clothEmbedding_.computeEmbeddedPositions(pointsView(sourceProxiesWorld_), cloth_->getTriMeshPositions());
  tissueEmbedding_.computeEmbeddedPositions(pointsView(targetProxiesWorld_), tissue_->getTetNodePositions());
}

// Uses a separate embedding in the same tissue, so the points shown can differ from the targets
// that the constraints use.
void AttachmentFixedTetTri::updateDisplayPoints() {
  displayEmbedding_.computeEmbeddedPositions(pointsView(targetDisplayPoints_), tissue_->getTetNodePositions());
}

// Like the tissue-to-tissue case this reads indices and weights only, so the proxy points need not
// be current.
void AttachmentFixedTetTri::apply(AttachmentConstraints& constraints) {
  const int clothBody = cloth_->haldenObjectIndex(), tissueBody = tissue_->haldenObjectIndex();
  for (std::size_t i = 0; i < static_cast<std::size_t>(numProxies()); ++i) {
    const Eigen::Vector3d wc = clothEmbedding_.weights()[i].cast<double>();
    const Eigen::Vector4d wt = tissueEmbedding_.weights()[i].cast<double>();
    // The 7 vertices are the cloth triangle's 3 corners and then the tetrahedron's 4 nodes;
    // indices and weights have to be given in that same order.
    constraints.addPositionConstraint<7>(clothBody, clothEmbedding_.indices()[i].data(), wc.data(), tissueBody,
                                         tissueEmbedding_.indices()[i].data(), wt.data(), pointStiffness(i), isHard_);
  }
}

// --- cloth to cloth ---

AttachmentFixedTriTri::AttachmentFixedTriTri(const Cloth& first, TriMeshEmbedding embedding, const Cloth& second,
                                             StabilizedTriMeshWrap wrap, float stiffness,
                                             std::vector<float> localStiffness, std::vector<float> weights)
    : GenericFixedAttachment(embedding.embeddedPositions(pointsView(first.getRestPositions())),
                             wrap.computePositions(pointsView(second.getRestPositions())),
                             wrap.computeAnchorPositions(pointsView(second.getRestPositions())), stiffness,
                             std::move(localStiffness), std::move(weights)),
      first_(&first),
      second_(&second),
      embedding_(std::move(embedding)),
      wrap_(std::move(wrap)) {
  // The initializers placed the points from both cloths' rest positions; these calls replace them
  // with the current ones. During construction a call resolves to this class's own version, so the
  // wrap and embedding members must already be set, as they are in the body.
  updateProxies();
  updateDisplayPoints();
}

// The second cloth deforms like the first, so the wrapped targets are computed anew on each call,
// with no pose check as there is for a bone.
void AttachmentFixedTriTri::updateProxies() {
  embedding_.computeEmbeddedPositions(pointsView(sourceProxiesWorld_), first_->getTriMeshPositions());
  wrap_.computePositions(pointsView(targetProxiesWorld_), second_->getTriMeshPositions(), false);
}

// The display points are the anchors on the second cloth's surface, without the offset that apply
// adds.
void AttachmentFixedTriTri::updateDisplayPoints() {
  wrap_.computeAnchorPositions(second_->getTriMeshPositions(), pointsView(targetDisplayPoints_), false);
}

void AttachmentFixedTriTri::apply(AttachmentConstraints& constraints) {
  // The wrap is evaluated by int index. Narrowing the count before the loop refuses an oversized
  // attachment before any constraint has been added.
  const int n = narrow<int>(numProxies());
  const int firstBody = first_->haldenObjectIndex(), secondBody = second_->haldenObjectIndex();
  // One view serves all the points: adding constraints has to leave the second cloth's positions
  // alone, so that each offset is measured on the same surface.
  const auto surface = second_->getTriMeshPositions();
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const TriWrappedPoint& wrapped = wrap_.points()[k];
    const Eigen::Vector3d w1 = embedding_.weights()[k].cast<double>();
    const Eigen::Vector3d w2 = wrapped.anchorWeights.cast<double>();
    // The constraint sits on the anchor's triangle; the offset carries the
    // cloth point to the wrapped position off the surface.
    const Eigen::Vector3d offset = wrap_.computePosition(i, surface) - wrap_.anchorPosition(i, surface);
    // The 6 vertices are the first cloth's triangle and then the anchor's triangle on the second.
    // The anchor weights alone would draw the point onto the surface; the offset keeps the
    // distance the wrap holds.
    constraints.addPositionConstraint<6>(firstBody, embedding_.indices()[k].data(), w1.data(), secondBody,
                                         wrapped.triVertices.data(), w2.data(), offset, pointStiffness(k), isHard_);
  }
}

}  // namespace Orvane
