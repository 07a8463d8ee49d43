/*
 * Turns a painted description of an attachment (two body ends, a weight per source vertex, a flag
 * per target vertex, a stiffness and a type) into an Attachment object for the world. The
 * constructor and the region setters check both maps against the vertex counts of the ends' data
 * meshes. create validates again, picks a factory by type and by the kinds of the two ends, and
 * puts hardness and id on the result. A factory samples the source into points, relates them to
 * the target and moves the embeddings and arrays into the attachment. Soft bodies must be built
 * before create.
 */
#include "Tavrin/AttachmentBuilder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Core/ErrorHandling.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/AttachmentSliding.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Cloth.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/Tissue.h"

namespace Orvane {

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;

// Works on the pointer held by the variant without following it, so it can run before any visitor
// that dereferences an end.
struct IsNull : boost::static_visitor<bool> {
  template <class T>
  bool operator()(const T* end) const {
    return end == nullptr;
  }
};

// The kind of a soft-body end is asked from its builder at each call rather than stored. That
// overload dereferences the pointer, so it relies on the constructor having refused null ends.
struct TypeOf : boost::static_visitor<BodyType> {
  BodyType operator()(const SoftBodyBuilder* builder) const {
    return builder->isCloth() ? BodyType::CLOTH : BodyType::TISSUE;
  }
  BodyType operator()(const Bone*) const { return BodyType::BONE; }
};

// Dereferences either kind of end, so it too needs the constructor's null check to have passed.
struct IsEnabled : boost::static_visitor<bool> {
  bool operator()(const SoftBodyBuilder* builder) const { return builder->isEnabled(); }
  bool operator()(const Bone* bone) const { return bone->enabled(); }
};

// Returns a reference into the body's own mesh data, with no copy, so it is good only while that
// mesh exists. The null checks are repeated here because the constructor is not the only way in:
// getDataMesh takes any BodyRef.
struct DataMesh : boost::static_visitor<const TriMeshData&> {
  const TriMeshData& operator()(const SoftBodyBuilder* builder) const {
    ORVANE_CHECK(builder != nullptr, "An attachment end cannot be null");
    ORVANE_CHECK(builder->getSurfaceMesh() != nullptr, "Soft body {} has no surface mesh.", builder->getName());
    return *builder->getSurfaceMesh();
  }
  const TriMeshData& operator()(const Bone* bone) const {
    ORVANE_CHECK(bone != nullptr, "An attachment end cannot be null");
    return bone->restMesh();
  }
};

/// The end as a pointer of type T, or null when it holds the other kind.
template <class T>
T* endAs(const AttachmentBuilder::BodyRef& end) {
  // The pointer form of boost::get reports the wrong kind as null instead of throwing, which lets
  // callers use endAs both as a cast and as a test of the kind.
  T* const* p = boost::get<T*>(&end);
  return p ? *p : nullptr;
}

const char* typeName(BodyType type) {
  switch (type) {
    case BodyType::TISSUE:
      return "TISSUE";
    case BodyType::CLOTH:
      return "CLOTH";
    case BodyType::BONE:
      return "BONE";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer; the
  // name goes into error messages, so it must not be null.
  return "UNKNOWN";
}

/// The simulated body of a soft-body end: its enabled root's last build.
template <class Body>
Body& builtBody(const AttachmentBuilder::BodyRef& end, const std::string& name, const char* side) {
  // A bone end, a builder without a built body and a body of another class than Body all end up as
  // a null typed pointer, so the one check below covers the three cases with the same message.
  SoftBodyBuilder* builder = endAs<SoftBodyBuilder>(end);
  std::shared_ptr<SoftBody> body = builder ? builder->getEnabledRootSoftBody() : nullptr;
  auto* typed = dynamic_cast<Body*>(body.get());
  ORVANE_CHECK(typed != nullptr, "Attachment ({}) - the {} body has not been built.", name, side);
  // The local shared_ptr ends here, so the reference does not keep the body alive; another owner
  // has to.
  return *typed;
}

// Asks the end's own builder for its surface, whereas builtBody goes through the enabled root. A
// tissue that is simulated as part of another root therefore still gives its own surface, paired
// with the root's body.
const EmbeddedTriMesh& builtSurface(const AttachmentBuilder::BodyRef& end, const std::string& name,
                                    const char* side) {
  SoftBodyBuilder* builder = endAs<SoftBodyBuilder>(end);
  const std::shared_ptr<const EmbeddedTriMesh> surface = builder ? builder->getBuiltSurfaceMesh() : nullptr;
  ORVANE_CHECK(surface != nullptr, "Attachment ({}) - the {} body has not been built.", name, side);
  // The world holds the surface for as long as the attachment lives.
  return *surface;
}

// The span does not own the triangles; the mesh must outlive it.
Span<const Vector3i> trianglesOf(const TriMeshData& mesh) { return mesh.triangles; }

// Locates the points in the body's tets with the body's own search tree, so the result fits only
// positions of that same tet mesh.
TetMeshEmbedding embed(const std::vector<Vector3d>& points, const SoftBody& body) {
  return TetMeshEmbedding(body.getTetMesh(), body.getEmbeddingTetTree(), pointsView(points));
}

// Lists 0 to count - 1, so 3 gives 0, 1, 2 and 0 gives an empty list. It stands in for a painted
// selection where the whole surface may be used.
std::vector<int> everyTriangle(int count) {
  std::vector<int> all(static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t) all[static_cast<std::size_t>(t)] = t;
  return all;
}

}  // namespace

// Both painted maps are indexed by the vertices of this mesh, and activeTargetTriangleIDs numbers
// its triangles.
const TriMeshData& getDataMesh(const AttachmentBuilder::BodyRef& end) {
  return boost::apply_visitor(DataMesh(), end);
}

// The ends are kept as plain pointers, so the builder does not keep the bodies alive, while the
// two maps are taken over.
AttachmentBuilder::AttachmentBuilder(std::string name, BodyRef source, BodyRef target,
                                     std::vector<float> sourceRegion, std::vector<std::uint8_t> targetRegion,
                                     float stiffness, AttachmentType type)
    : name_(std::move(name)),
      source_(source),
      target_(target),
      sourceRegion_(std::move(sourceRegion)),
      targetRegion_(std::move(targetRegion)),
      stiffness_(stiffness),
      type_(type) {
  // Both null checks come before the size checks, since reading the data mesh follows the
  // pointers.
  ORVANE_CHECK(!boost::apply_visitor(IsNull(), source_), "Attachment source cannot be null");
  ORVANE_CHECK(!boost::apply_visitor(IsNull(), target_), "Attachment target cannot be null");
  // Builders are also made again from stored records: a bad length is refused, not fatal.
  ORVANE_CHECK(sourceRegion_.size() == getDataMesh(source_).positions.size(),
               "Error: source region map size doesn't match source mesh size");
  // One flag per target vertex, not per triangle; triangles are derived from the flags when they
  // are needed.
  ORVANE_CHECK(targetRegion_.size() == getDataMesh(target_).positions.size(),
               "Error: target region map size doesn't match target mesh size");
}

BodyType AttachmentBuilder::sourceType() const { return boost::apply_visitor(TypeOf(), source_); }

BodyType AttachmentBuilder::targetType() const { return boost::apply_visitor(TypeOf(), target_); }

// The size is checked before the map is touched, so a refused region leaves the old one in place.
// An attachment that was already created is not changed; the new weights count from the next
// create.
void AttachmentBuilder::setSourceRegion(Span<const float> region) {
  const std::size_t N = getDataMesh(source_).positions.size(), newN = region.size();
  ORVANE_CHECK(N == newN, "Error: new source attachment region map has wrong size");
  sourceRegion_.assign(region.begin(), region.end());
}

// Only the length is checked here. A map with no flags set is accepted and is refused later by
// validate, so a target may be cleared and repainted between two creates.
void AttachmentBuilder::setTargetRegion(Span<const std::uint8_t> region) {
  const std::size_t N = getDataMesh(target_).positions.size(), newN = region.size();
  ORVANE_CHECK(N == newN, "Error: new target attachment region map has wrong size");
  targetRegion_.assign(region.begin(), region.end());
}

// Looks only at the type and at whether both ends are enabled. It says nothing about the maps or
// about whether the bodies have been built, which validate and the factories check.
bool AttachmentBuilder::isValid() const {
  return type_ != AttachmentType::NONE && boost::apply_visitor(IsEnabled(), source_) &&
         boost::apply_visitor(IsEnabled(), target_);
}

bool AttachmentBuilder::isActive() const {
  if (!isValid()) return false;
  // Only a pair of tissues can be ruled out by the comparison below. Both ends are known to hold
  // soft-body builders past this line, so the endAs results can be dereferenced.
  if (sourceType() != BodyType::TISSUE || targetType() != BodyType::TISSUE) return true;
  // Tissues with the same enabled root are simulated as one body, and tying it to itself would do
  // nothing useful. If tissues A and B both resolve to root R the result is false; if B is its own
  // root it is true.
  return endAs<SoftBodyBuilder>(source_)->findEnabledRoot() != endAs<SoftBodyBuilder>(target_)->findEnabledRoot();
}

bool AttachmentBuilder::referencesBone(const Bone* bone) const {
  // The leading null test matters: endAs gives null for a soft-body end, so a null argument would
  // otherwise match any attachment that has one.
  return bone && (endAs<Bone>(source_) == bone || endAs<Bone>(target_) == bone);
}

bool AttachmentBuilder::referencesSoftBody(const SoftBodyBuilder* builder) const {
  // Compares the builder itself, not its enabled root, so asking with a root does not find
  // attachments made on the tissues merged under it. Null is turned away for the same reason as in
  // referencesBone.
  return builder && (endAs<SoftBodyBuilder>(source_) == builder || endAs<SoftBodyBuilder>(target_) == builder);
}

// Repeats the size checks of the constructor because the meshes belong to the bodies and can have
// changed since then. It only reads, so a refusal leaves the builder as it was.
void AttachmentBuilder::validate() const {
  ORVANE_CHECK(sourceType() != BodyType::BONE || targetType() != BodyType::BONE,
               "Attachment ({}) - cannot create an attachment between two bones.", name_);
  // Any weight other than exactly zero counts as painted. An empty map fails here too, since
  // any_of over nothing is false.
  ORVANE_CHECK(std::any_of(sourceRegion_.begin(), sourceRegion_.end(), [](float w) { return w != 0.0f; }),
               "Attachment ({}) - source map is all zeros.", name_);
  const TriMeshData& sourceMesh = getDataMesh(source_);
  ORVANE_CHECK(sourceRegion_.size() == sourceMesh.positions.size(),
               "Attachment ({}) - source map size does not match source mesh vertex count", name_);
  ORVANE_CHECK(std::any_of(targetRegion_.begin(), targetRegion_.end(), [](std::uint8_t f) { return f != 0; }),
               "Attachment ({}) - target map is all zeros.", name_);
  const TriMeshData& targetMesh = getDataMesh(target_);
  ORVANE_CHECK(targetRegion_.size() == targetMesh.positions.size(),
               "Attachment ({}) - target map size does not match target mesh vertex count", name_);
  // Flagged vertices alone are not enough, because the bone targets and the sliding factories work
  // on triangles. The size check stands before this call so that flags and triangles refer to the
  // same vertices.
  ORVANE_CHECK(!activeTriangleIDs(targetRegion_, trianglesOf(targetMesh)).empty(),
               "Attachment ({}) - target map has no active triangles.", name_);
}

// Validates first, since the factories assume usable maps and do not check them again. A call that
// throws leaves attachment_ as it was, because it is assigned only at the end.
std::shared_ptr<Attachment> AttachmentBuilder::create() {
  validate();
  const BodyType from = sourceType(), to = targetType();
  using Factory = std::shared_ptr<Attachment> (AttachmentBuilder::*)() const;
  // Rows: source kind; columns: target kind, in BodyType order (TISSUE, BONE, CLOTH).
  static constexpr Factory kFixed[3][3] = {
      {&AttachmentBuilder::createFixedTetTet, &AttachmentBuilder::createFixedTetBone,
       &AttachmentBuilder::createFixedTetTri},
      {&AttachmentBuilder::createFixedBoneTet, nullptr, &AttachmentBuilder::createFixedBoneTri},
      {&AttachmentBuilder::createFixedTriTet, &AttachmentBuilder::createFixedTriBone,
       &AttachmentBuilder::createFixedTriTri}};
  // Has the same layout as kFixed. Both tables are indexed by the numeric value of BodyType, so a
  // change to the order of that enum needs the same change in each of them.
  static constexpr Factory kSliding[3][3] = {
      {&AttachmentBuilder::createSlidingTetTet, &AttachmentBuilder::createSlidingTetBone,
       &AttachmentBuilder::createSlidingTetTri},
      {&AttachmentBuilder::createSlidingBoneTet, nullptr, &AttachmentBuilder::createSlidingBoneTri},
      {&AttachmentBuilder::createSlidingTriTet, &AttachmentBuilder::createSlidingTriBone,
       &AttachmentBuilder::createSlidingTriTri}};
  // A cloth source (2) and a bone target (1) give row 2, column 1: createFixedTriBone or
  // createSlidingTriBone. The null entry at row 1, column 1 is the bone to bone pair, which
  // validate has already refused.
  const auto row = static_cast<std::size_t>(from), column = static_cast<std::size_t>(to);
  Factory factory = nullptr;
  switch (type_) {
    case AttachmentType::NONE:
      throw std::runtime_error("Attempt to create a 'none' attachment type");
    case AttachmentType::FIXED:
      factory = kFixed[row][column];
      if (!factory) throw std::runtime_error("Attempt to create an unknown fixed attachment type");
      break;
    case AttachmentType::SLIDING:
      factory = kSliding[row][column];
      if (!factory) throw std::runtime_error("Attempt to create an unknown sliding attachment type");
      break;
    default:
      throw std::runtime_error("Unimplemented attachment type");
  }
  std::shared_ptr<Attachment> attachment;
  try {
    // The two handlers add the attachment's name to errors about positions that are not finite.
    // Other exceptions, such as the checks for a body that has not been built, pass through
    // unchanged.
    attachment = (this->*factory)();
  } catch (const NonFinitePointError& e) {
    throw std::runtime_error(fmt::format("Attachment ({}) - {}", name_, e.what()));
  } catch (int) {
    // What the spatial queries throw for a point or a mesh that is not finite.
    throw std::runtime_error(
        fmt::format("Attachment ({}) - a point cannot be placed on the target: a position is not finite", name_));
  }
  // Overwrites the hard flag that the attachment's constructor may have derived from the
  // stiffness. isinf accepts both signs, so a stiffness of minus infinity is hard even when
  // isHard_ is false.
  attachment->setIsHard(isHard_ || std::isinf(stiffness_));
  attachment->setUniqueId(uniqueId_);
  attachment_ = attachment;
  return attachment;
}

std::vector<int> AttachmentBuilder::activeTargetTriangleIDs() const {
  // The IDs number triangles of the data mesh. Where they are handed over together with a built
  // surface, the two must list their triangles in the same order.
  return activeTriangleIDs(targetRegion_, trianglesOf(getDataMesh(target_)));
}

// Finds a place on the target cloth for each source point and returns it both as a position and as
// an embedding in the cloth's triangles. The painted target map does not narrow the search: every
// triangle is offered to the wrap.
void AttachmentBuilder::createClothProxyPoints(const EmbeddingPoints& points, std::vector<Vector3d>& proxies,
                                               TriMeshEmbedding& embedding) const {
  ORVANE_CHECK(targetType() == BodyType::CLOTH, "Expected target to be a cloth");
  const Cloth& body = builtBody<Cloth>(target_, name_, "target");
  const TriMeshView rest = body.getTriMeshSecondView();
  const TriMeshWrap wrap = createProxyWrap(points, rest, everyTriangle(rest.numTriangles()), correspondenceStyle_,
                                           removeOffset_);
  // Keeps the anchors, which lie on the cloth's surface, and leaves behind any offset the wrap
  // holds. The positions are evaluated before the embedding is moved out, as it may not be used
  // afterwards.
  TriMeshEmbedding anchors = wrap.anchorEmbedding();
  proxies = anchors.embeddedPositions(rest.positions);
  embedding = std::move(anchors);
}

// The tissue counterpart of createClothProxyPoints: places the points against the built surface
// and embeds them in the tets of the simulated body.
void AttachmentBuilder::createTissueProxyPoints(const EmbeddingPoints& points, std::vector<Vector3d>& proxies,
                                                TetMeshEmbedding& embedding) const {
  ORVANE_CHECK(targetType() == BodyType::TISSUE, "Expected target to be a tissue");
  const Tissue& body = builtBody<Tissue>(target_, name_, "target");
  const EmbeddedTriMesh& surface = builtSurface(target_, name_, "target");
  // All triangles are marked active, so the painted target flags have no influence here. The list
  // is sized by the data mesh while the triangles come from the built surface, so both must have
  // the same count.
  const std::vector<bool> active(getDataMesh(target_).triangles.size(), true);
  createTargetProxyPoints(points.positions, body, TriMeshView(surface.positions(), surface.triangles()), active, true,
                          proxies, embedding);
}

// The factories dereference endAs without a test of their own and rely on these checks of both
// kinds. The factory's name leads each message.
void AttachmentBuilder::checkFactory(const char* factory, AttachmentType type, BodyType from, BodyType to) const {
  const bool fixed = type == AttachmentType::FIXED;
  ORVANE_CHECK(type_ == type, "{}{}", factory,
               fixed ? " cannot create FIXED attachment from non-FIXED spec"
                     : " cannot create SLIDING attachment from non-SLIDING spec");
  ORVANE_CHECK(sourceType() == from, "{} must attach from {}", factory, typeName(from));
  ORVANE_CHECK(targetType() == to, "{} must attach to {}", factory, typeName(to));
}

EmbeddingPoints AttachmentBuilder::sourcePoints(Span<const float> weights) const {
  // A bone needs no build, so its points are returned without the check that soft bodies get
  // below.
  if (Bone* bone = endAs<Bone>(source_)) return EmbeddingPoints(*bone, weights);
  EmbeddingPoints points(*endAs<SoftBodyBuilder>(source_), weights);
  ORVANE_CHECK(points.body != nullptr, "Attachment ({}) - the source body has not been built.", name_);
  return points;
}

// In VERTEX_ID style a source vertex is matched to the target by number, so one whose counterpart
// belongs to no triangle has nowhere to attach and is dropped. Other styles get the weights back
// untouched. The argument is a copy, so the stored map stays as painted.
std::vector<float> AttachmentBuilder::placeableSourceRegion(std::vector<float> weights) const {
  if (correspondenceStyle_ != static_cast<std::int32_t>(CorrespondenceStyle::VERTEX_ID)) return weights;
  return dropVerticesWithoutTargetTriangles(std::move(weights), getDataMesh(target_).view());
}

// Used by the fixed factories with a bone target, which search only the active triangles; masking
// first removes source weights that the target map rules out under the current style.
std::vector<float> AttachmentBuilder::maskedSourceRegion() const {
  return placeableSourceRegion(maskSourceWeights(sourceRegion_, targetRegion_, correspondenceStyle_));
}

// ---- Fixed factories. ----

std::shared_ptr<Attachment> AttachmentBuilder::createFixedBoneTet() const {
  // The source and target roles are swapped in the result: AttachmentFixedTetBone has the tissue
  // as its first side and the bone as its second, although the bone is the builder's source.
  checkFactory("createFixedBoneTet", AttachmentType::FIXED, BodyType::BONE, BodyType::TISSUE);
  const Bone& bone = *endAs<Bone>(source_);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  std::vector<Vector3d> x;
  TetMeshEmbedding e;
  createTissueProxyPoints(p, x, e);
  const TriMeshView b = bone.currentMeshView();
  // Anchored at the sampled bone points but reaching to x, the places found in the tissue. Any gap
  // between bone and tissue is kept as an offset instead of being pulled shut.
  StabilizedTriMeshWrap s(TriMeshWrap(b, p.triEmbedding, x), b);
  return std::make_shared<AttachmentFixedTetBone>(builtBody<Tissue>(target_, name_, "target"), std::move(e), bone,
                                                  std::move(s), stiffness_, std::move(p.stiffnesses),
                                                  std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createFixedBoneTri() const {
  checkFactory("createFixedBoneTri", AttachmentType::FIXED, BodyType::BONE, BodyType::CLOTH);
  const Bone& bone = *endAs<Bone>(source_);
  // createClothProxyPoints honours the correspondence style, so vertices that cannot be placed are
  // dropped first. The bone to tissue factory skips this, since createTissueProxyPoints does not
  // look at the style.
  EmbeddingPoints p = sourcePoints(placeableSourceRegion(sourceRegion_));
  std::vector<Vector3d> x;
  TriMeshEmbedding f;
  createClothProxyPoints(p, x, f);
  const TriMeshView b = bone.currentMeshView();
  // As in createFixedBoneTet, the wrap runs from the bone anchors to the cloth points in x, and
  // the cloth becomes the first side of the attachment.
  StabilizedTriMeshWrap s(TriMeshWrap(b, p.triEmbedding, x), b);
  return std::make_shared<AttachmentFixedClothBone>(builtBody<Cloth>(target_, name_, "target"), std::move(f), bone,
                                                    std::move(s), stiffness_, std::move(p.stiffnesses),
                                                    std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createFixedTetBone() const {
  checkFactory("createFixedTetBone", AttachmentType::FIXED, BodyType::TISSUE, BodyType::BONE);
  const Bone& bone = *endAs<Bone>(target_);
  // Here the bone is the target, so both maps count: the source weights are masked, and only
  // active target triangles are offered to the wrap.
  EmbeddingPoints p = sourcePoints(maskedSourceRegion());
  const TriMeshView rest = bone.restMesh().view();
  // Must be built before p is taken apart in the call below, because createProxyWrap reads the
  // points that are then moved from.
  StabilizedTriMeshWrap s(
      createProxyWrap(p, rest, activeTargetTriangleIDs(), correspondenceStyle_, removeOffset_), rest);
  return std::make_shared<AttachmentFixedTetBone>(builtBody<Tissue>(source_, name_, "source"),
                                                  std::move(p.tetEmbedding), bone, std::move(s), stiffness_,
                                                  std::move(p.stiffnesses), std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createFixedTriBone() const {
  checkFactory("createFixedTriBone", AttachmentType::FIXED, BodyType::CLOTH, BodyType::BONE);
  const Bone& bone = *endAs<Bone>(target_);
  EmbeddingPoints p = sourcePoints(maskedSourceRegion());
  const TriMeshView rest = bone.restMesh().view();
  // Follows the same steps as createFixedTetBone; only the source embedding differs, lying in the
  // cloth's triangles instead of in tets.
  StabilizedTriMeshWrap s(
      createProxyWrap(p, rest, activeTargetTriangleIDs(), correspondenceStyle_, removeOffset_), rest);
  return std::make_shared<AttachmentFixedClothBone>(builtBody<Cloth>(source_, name_, "source"),
                                                    std::move(p.triEmbedding), bone, std::move(s), stiffness_,
                                                    std::move(p.stiffnesses), std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createFixedTetTet() const {
  checkFactory("createFixedTetTet", AttachmentType::FIXED, BodyType::TISSUE, BodyType::TISSUE);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  std::vector<Vector3d> x;
  TetMeshEmbedding e;
  createTissueProxyPoints(p, x, e);
  const Tissue& source = builtBody<Tissue>(source_, name_, "source");
  const Tissue& target = builtBody<Tissue>(target_, name_, "target");
  // The shared places are evaluated at the target's rest nodes and then embedded in both tissues,
  // so the two sides of each constraint start from the same points. The painted source points
  // serve only as the source's display embedding, and the target side gets none.
  const std::vector<Vector3d> y = e.embeddedPositions(target.getTetNodeRestPositions());
  return std::make_shared<AttachmentFixedTetTet>(source, embed(y, source), std::move(p.tetEmbedding), target,
                                                 embed(y, target), std::nullopt, stiffness_,
                                                 std::move(p.stiffnesses), std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createFixedTetTri() const {
  checkFactory("createFixedTetTri", AttachmentType::FIXED, BodyType::TISSUE, BodyType::CLOTH);
  // The cloth becomes the first side of AttachmentFixedTetTri although it is the builder's target,
  // so sourceProxies of the result are the cloth's points. The tissue is embedded at x, the places
  // on the cloth, and its own painted points are kept for display only.
  EmbeddingPoints p = sourcePoints(placeableSourceRegion(sourceRegion_));
  std::vector<Vector3d> x;
  TriMeshEmbedding f;
  createClothProxyPoints(p, x, f);
  const Tissue& source = builtBody<Tissue>(source_, name_, "source");
  return std::make_shared<AttachmentFixedTetTri>(builtBody<Cloth>(target_, name_, "target"), std::move(f), source,
                                                 embed(x, source), std::move(p.tetEmbedding), stiffness_,
                                                 std::move(p.stiffnesses), std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createFixedTriTet() const {
  checkFactory("createFixedTriTet", AttachmentType::FIXED, BodyType::CLOTH, BodyType::TISSUE);
  // The tissue is embedded at the cloth points themselves, so a cloth that hovers over the surface
  // is held at that distance. The places found by createTissueProxyPoints go in as the display
  // embedding.
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  std::vector<Vector3d> x;
  TetMeshEmbedding e;
  createTissueProxyPoints(p, x, e);
  const Tissue& target = builtBody<Tissue>(target_, name_, "target");
  return std::make_shared<AttachmentFixedTetTri>(builtBody<Cloth>(source_, name_, "source"),
                                                 std::move(p.triEmbedding), target, embed(p.positions, target),
                                                 std::move(e), stiffness_, std::move(p.stiffnesses),
                                                 std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createFixedTriTri() const {
  checkFactory("createFixedTriTri", AttachmentType::FIXED, BodyType::CLOTH, BodyType::CLOTH);
  EmbeddingPoints p = sourcePoints(placeableSourceRegion(sourceRegion_));
  std::vector<Vector3d> x;
  TriMeshEmbedding f;
  createClothProxyPoints(p, x, f);
  const TriMeshView t = getDataMesh(target_).view();
  // Anchored on the second cloth at f and reaching back to the first cloth's sampled points, so
  // the distance between the cloths is preserved.
  StabilizedTriMeshWrap s(TriMeshWrap(t, f, p.positions), t);
  return std::make_shared<AttachmentFixedTriTri>(builtBody<Cloth>(source_, name_, "source"),
                                                 std::move(p.triEmbedding), builtBody<Cloth>(target_, name_, "target"),
                                                 std::move(s), stiffness_, std::move(p.stiffnesses),
                                                 std::move(p.weights));
}

// ---- Sliding factories: the source map as painted, the target's flagged triangles. ----

std::shared_ptr<Attachment> AttachmentBuilder::createSlidingBoneTet() const {
  // Sliding factories keep the builder's order of source and target, with no swap for a bone
  // source, and do not use the correspondence style. The tissue is handed over together with its
  // built surface, to which the active triangle IDs refer.
  checkFactory("createSlidingBoneTet", AttachmentType::SLIDING, BodyType::BONE, BodyType::TISSUE);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingBoneOnTissue>(
      *endAs<Bone>(source_), std::move(p.positions), std::move(p.triEmbedding),
      builtBody<Tissue>(target_, name_, "target"), builtSurface(target_, name_, "target"), activeTargetTriangleIDs(),
      stiffness_, std::move(p.stiffnesses), std::move(p.weights));
}

// Unlike a tissue, the cloth is passed without a separate surface.
std::shared_ptr<Attachment> AttachmentBuilder::createSlidingBoneTri() const {
  checkFactory("createSlidingBoneTri", AttachmentType::SLIDING, BodyType::BONE, BodyType::CLOTH);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingBoneOnCloth>(
      *endAs<Bone>(source_), std::move(p.positions), std::move(p.triEmbedding),
      builtBody<Cloth>(target_, name_, "target"), activeTargetTriangleIDs(), stiffness_, std::move(p.stiffnesses),
      std::move(p.weights));
}

// Needs only the source tissue to have been built; the bone is passed as it is, with the active
// triangles of its rest mesh.
std::shared_ptr<Attachment> AttachmentBuilder::createSlidingTetBone() const {
  checkFactory("createSlidingTetBone", AttachmentType::SLIDING, BodyType::TISSUE, BodyType::BONE);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingTissueOnBone>(
      builtBody<Tissue>(source_, name_, "source"), std::move(p.positions), std::move(p.tetEmbedding),
      *endAs<Bone>(target_), activeTargetTriangleIDs(), stiffness_, std::move(p.stiffnesses), std::move(p.weights));
}

// Both tissues must have been built, and the target's surface as well. Two tissues under one root
// are not refused here; isActive is what tells them apart.
std::shared_ptr<Attachment> AttachmentBuilder::createSlidingTetTet() const {
  checkFactory("createSlidingTetTet", AttachmentType::SLIDING, BodyType::TISSUE, BodyType::TISSUE);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingTissueOnTissue>(
      builtBody<Tissue>(source_, name_, "source"), std::move(p.positions), std::move(p.tetEmbedding),
      builtBody<Tissue>(target_, name_, "target"), builtSurface(target_, name_, "target"), activeTargetTriangleIDs(),
      stiffness_, std::move(p.stiffnesses), std::move(p.weights));
}

// The source points travel as positions and as a tet embedding, both moved out of p, so p must not
// be read after the call.
std::shared_ptr<Attachment> AttachmentBuilder::createSlidingTetTri() const {
  checkFactory("createSlidingTetTri", AttachmentType::SLIDING, BodyType::TISSUE, BodyType::CLOTH);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingTissueOnCloth>(
      builtBody<Tissue>(source_, name_, "source"), std::move(p.positions), std::move(p.tetEmbedding),
      builtBody<Cloth>(target_, name_, "target"), activeTargetTriangleIDs(), stiffness_, std::move(p.stiffnesses),
      std::move(p.weights));
}

// Uses the source map unmasked, in contrast to createFixedTriBone: painted cloth points are kept
// even where the target map would rule them out.
std::shared_ptr<Attachment> AttachmentBuilder::createSlidingTriBone() const {
  checkFactory("createSlidingTriBone", AttachmentType::SLIDING, BodyType::CLOTH, BodyType::BONE);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingClothOnBone>(
      builtBody<Cloth>(source_, name_, "source"), std::move(p.positions), std::move(p.triEmbedding),
      *endAs<Bone>(target_), activeTargetTriangleIDs(), stiffness_, std::move(p.stiffnesses), std::move(p.weights));
}

std::shared_ptr<Attachment> AttachmentBuilder::createSlidingTriTet() const {
  checkFactory("createSlidingTriTet", AttachmentType::SLIDING, BodyType::CLOTH, BodyType::TISSUE);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingClothOnTissue>(
      builtBody<Cloth>(source_, name_, "source"), std::move(p.positions), std::move(p.triEmbedding),
      builtBody<Tissue>(target_, name_, "target"), builtSurface(target_, name_, "target"), activeTargetTriangleIDs(),
      stiffness_, std::move(p.stiffnesses), std::move(p.weights));
}

// Both ends go through builtBody, and the side name passed to it tells in the error which of the
// two cloths has not been built.
std::shared_ptr<Attachment> AttachmentBuilder::createSlidingTriTri() const {
  checkFactory("createSlidingTriTri", AttachmentType::SLIDING, BodyType::CLOTH, BodyType::CLOTH);
  EmbeddingPoints p = sourcePoints(sourceRegion_);
  return std::make_shared<AttachmentSlidingClothOnCloth>(
      builtBody<Cloth>(source_, name_, "source"), std::move(p.positions), std::move(p.triEmbedding),
      builtBody<Cloth>(target_, name_, "target"), activeTargetTriangleIDs(), stiffness_, std::move(p.stiffnesses),
      std::move(p.weights));
}

}  // namespace Orvane
