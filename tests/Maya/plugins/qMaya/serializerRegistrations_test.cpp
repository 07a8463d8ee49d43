// The archive entries of every stored type, as the plug-in makes them when
// its module is loaded: each type saves and loads through both portable
// archives, the pointer types through pointers, and no class name is
// registered or written.
#include <dlfcn.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/archive/detail/basic_serializer.hpp>
#include <boost/core/demangle.hpp>
#include <boost/serialization/extended_type_info.hpp>
#include <boost/serialization/extended_type_info_typeid.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/utility.hpp>
#include <gtest/gtest.h>

#include "Tavrin/BuilderSerializers.h"
#include "Tulvard/RiveterSerializers.h"
#include "fixtures/TriMeshFixtures.h"
#include "persistence/portable_iarchive.h"
#include "persistence/portable_oarchive.h"

namespace {

using namespace Orvane;
using Records = CreatureBuilder;
using BlendCache = std::map<int, std::vector<Eigen::Vector3d>>;

// ---- Field comparisons of saved and loaded values. ----

template <class T>
auto same(const T& a, const T& b) -> decltype(bool(a == b));
// More specialized than the generic overload, so pointers are compared by what they point to.
// After loading, the objects sit at new addresses and a plain == on the pointers would fail.
template <class T>
bool same(T* a, T* b);
// Taken in preference to shared_ptr's own ==, which compares addresses only.
template <class T>
bool same(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b);
template <class T>
bool same(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b);
template <class T>
bool same(const boost::optional<T>& a, const boost::optional<T>& b);
// The allocator is a template parameter, so vectors with an allocator other than the default come
// here too.
template <class T, class A>
bool same(const std::vector<T, A>& a, const std::vector<T, A>& b);
template <class A, class B>
bool same(const std::pair<A, B>& a, const std::pair<A, B>& b);
template <class Key, class Record>
bool same(const AdditionOrderedRecords<Key, Record>& a, const AdditionOrderedRecords<Key, Record>& b);
// Non-template overloads win over the generic template when both match exactly, so a type that has
// its own == can still be compared in another way here.
bool same(const TriMeshData& a, const TriMeshData& b);
bool same(const AttachmentBuilder::BodyRef& a, const AttachmentBuilder::BodyRef& b);

bool same(const TriWrappedPoint& a, const TriWrappedPoint& b) {
  return a.wrapWeights == b.wrapWeights && a.triVertices == b.triVertices && a.anchorWeights == b.anchorWeights &&
         a.triangle == b.triangle;
}
// The points go through the vector overload, which calls the TriWrappedPoint overload above for
// each element.
bool same(const TriMeshWrap& a, const TriMeshWrap& b) {
  return a.numTriVerts() == b.numTriVerts() && same(a.points(), b.points());
}
// The casts select the base overload for the inherited part. Without them the call would pick this
// same function again and never end.
bool same(const StabilizedTriMeshWrap& a, const StabilizedTriMeshWrap& b) {
  return same(static_cast<const TriMeshWrap&>(a), static_cast<const TriMeshWrap&>(b)) &&
         a.safeNormals() == b.safeNormals();
}
bool same(const qRivetToBone::Riveter& a, const qRivetToBone::Riveter& b) {
  return a.cvIndices == b.cvIndices && same(a.wrap, b.wrap);
}
bool same(const CachedVolumeFractions& a, const CachedVolumeFractions& b) {
  return a.tetMeshHash == b.tetMeshHash && a.surfaceHash == b.surfaceHash && a.volumeFractions == b.volumeFractions;
}
bool same(const SoftBodyBuilderIntermediatesCache& a, const SoftBodyBuilderIntermediatesCache& b) {
  return same(a.volumeFractions(), b.volumeFractions());
}
// The reserved fields are compared as well, so their values have to survive storage. A field added
// to the type must be added to both lists, at the same position, or a loss of it goes unnoticed
// here.
bool same(const SimulationParameters& a, const SimulationParameters& b) {
  return std::tie(a.reservedFloat1, a.reservedFloat2, a.reservedFloat3, a.reservedFloat4, a.gravityMagnitude,
                  a.reservedDouble1, a.reservedDouble2) ==
         std::tie(b.reservedFloat1, b.reservedFloat2, b.reservedFloat3, b.reservedFloat4, b.gravityMagnitude,
                  b.reservedDouble1, b.reservedDouble2);
}
bool same(const SoftBodyMaterialParameters& a, const SoftBodyMaterialParameters& b) {
  return std::tie(a.materialType, a.compressionResistanceEnabled, a.compressionResistance, a.transverseAnisotropy,
                  a.bendRestAngleFromMesh, a.restScaleEnvelope, a.pressureEnvelope, a.surfaceTensionEnvelope) ==
         std::tie(b.materialType, b.compressionResistanceEnabled, b.compressionResistance, b.transverseAnisotropy,
                  b.bendRestAngleFromMesh, b.restScaleEnvelope, b.pressureEnvelope, b.surfaceTensionEnvelope);
}
bool same(const CollisionParameters& a, const CollisionParameters& b) {
  return std::tie(a.collisions, a.contactStiffness, a.contactSliding, a.hardContact, a.collisionVolume,
                  a.selfCollisions, a.collisionPointSpacing) ==
         std::tie(b.collisions, b.contactStiffness, b.contactSliding, b.hardContact, b.collisionVolume,
                  b.selfCollisions, b.collisionPointSpacing);
}
// Positions are compared exactly, without a tolerance: a stored number is expected back unchanged,
// not just close.
bool same(const FlatTetMesh& a, const FlatTetMesh& b) { return a.positions == b.positions && a.tets == b.tets; }
bool same(const LineOfActionOptions& a, const LineOfActionOptions& b) {
  return std::tie(a.maxExcitation, a.stretchBias, a.posSensitivity, a.velSensitivity, a.accSensitivity) ==
         std::tie(b.maxExcitation, b.stretchBias, b.posSensitivity, b.velSensitivity, b.accSensitivity);
}
bool same(const LineOfActionSpec& a, const LineOfActionSpec& b) {
  return same(a.options, b.options) && a.length == b.length;
}
bool same(const AttachmentBuilder::DisplaySettings& a, const AttachmentBuilder::DisplaySettings& b) {
  return a.show == b.show;
}
bool same(const TetMeshEmbedding& a, const TetMeshEmbedding& b) {
  return a.numTetVerts() == b.numTetVerts() && a.weights() == b.weights() && a.indices() == b.indices() &&
         a.tetIndices() == b.tetIndices();
}
// The name is checked separately, so the result doesn't depend on whether the type's == looks at
// it. The rest uses ==, because same() on the whole meshes would call this function again.
bool same(const TriMeshData& a, const TriMeshData& b) { return a.name == b.name && a == b; }
// The rest mesh is compared by content, and the unique id must be the stored one, not one newly
// given to the loaded bone.
bool same(const Bone& a, const Bone& b) {
  return a.name() == b.name() && a.getUniqueId() == b.getUniqueId() && a.enabled() == b.enabled() &&
         same(a.getCollisionParameters(), b.getCollisionParameters()) &&
         same(a.restMesh(), b.restMesh());
}
// Head and tail vertices are compared in order, so the same vertices in another order count as a
// difference.
bool same(const FiberBuilder& a, const FiberBuilder& b) {
  return a.getName() == b.getName() && same(a.getDataMesh(), b.getDataMesh()) &&
         a.getHeadVertices() == b.getHeadVertices() && a.getTailVertices() == b.getTailVertices() &&
         a.getStrength() == b.getStrength() && a.getContractionLimit() == b.getContractionLimit() &&
         a.getDirections() == b.getDirections() && a.getFalloff() == b.getFalloff() &&
         same(a.getLineOfActionSpec(), b.getLineOfActionSpec());
}
bool same(const SoftBodyBuilder& a, const SoftBodyBuilder& b) {
  // Gathers one map for each material property, from 0 to kNumMaterialProperties - 1, so that a
  // single == on the outer vectors covers them all.
  const auto maps = [](const SoftBodyBuilder& s) {
    std::vector<std::vector<float>> out;
    for (int p = 0; p < kNumMaterialProperties; ++p)
      out.push_back(s.getMaterialMap(static_cast<MaterialProperty>(p)));
    return out;
  };
  // Converts the tet mesh to its flat form, whose positions and tets can be compared. A builder
  // without a tet mesh yields a default FlatTetMesh, so two builders that both lack one are equal.
  const auto flat = [](const SoftBodyBuilder& s) {
    return s.getTetMesh() ? FlatTetMesh(*s.getTetMesh()) : FlatTetMesh();
  };
  return a.getName() == b.getName() && a.isEnabled() == b.isEnabled() && a.getUniqueId() == b.getUniqueId() &&
         same(a.getSurfaceMesh(), b.getSurfaceMesh()) && same(a.getCollisionMesh(), b.getCollisionMesh()) &&
         same(a.getMaterialParameters(), b.getMaterialParameters()) &&
         same(a.getCollisionParameters(), b.getCollisionParameters()) &&
         a.getMaterialDefaults() == b.getMaterialDefaults() && a.getInertialDamping() == b.getInertialDamping() &&
         maps(a) == maps(b) && same(a.getFibers(), b.getFibers()) &&
         same(a.getSurfaceEmbedding(), b.getSurfaceEmbedding()) &&
         same(a.getIntermediatesCache(), b.getIntermediatesCache()) && same(flat(a), flat(b));
}
bool same(const AttachmentBuilder::BodyRef& a, const AttachmentBuilder::BodyRef& b) {
  // The held alternatives must agree first: boost::get by value throws when the variant holds the
  // other type. Index 0 is the soft body and index 1 the bone, so a soft body never equals a bone.
  if (a.which() != b.which()) return false;
  if (a.which() == 0) return same(boost::get<SoftBodyBuilder*>(a), boost::get<SoftBodyBuilder*>(b));
  // Goes to the pointer overload, so two ends are equal when the bodies have equal contents.
  // Whether an end is the right object is checked by expectEnds, not here.
  return same(boost::get<Bone*>(a), boost::get<Bone*>(b));
}
bool same(const AttachmentBuilder& a, const AttachmentBuilder& b) {
  // Copies a region into a vector, which has an element-wise ==. It also lets the source and
  // target regions, built from float and from byte values, share one lambda.
  const auto region = [](const auto& span) { return std::vector<double>(span.begin(), span.end()); };
  return a.getName() == b.getName() && same(a.getSource(), b.getSource()) && same(a.getTarget(), b.getTarget()) &&
         region(a.getSourceRegion()) == region(b.getSourceRegion()) &&
         region(a.getTargetRegion()) == region(b.getTargetRegion()) && a.getStiffness() == b.getStiffness() &&
         a.getType() == b.getType() && a.getIsHard() == b.getIsHard() && a.getUniqueId() == b.getUniqueId() &&
         a.getCorrespondenceStyle() == b.getCorrespondenceStyle() && a.getRemoveOffset() == b.getRemoveOffset() &&
         a.displaySettings().show == b.displaySettings().show;
}
// Looks at the builder alone; whatever else such a record holds is not compared.
template <class Builder, class Built>
bool same(const Records::BuilderRecord<Builder, Built>& a, const Records::BuilderRecord<Builder, Built>& b) {
  return same(a.builder, b.builder);
}
// Attachments and fibers are compared in order and by content, which in turn compares the full
// contents of each attachment's two ends.
bool same(const Records::SoftBodyRecord& a, const Records::SoftBodyRecord& b) {
  return same(a.builder, b.builder) && same(a.attachments, b.attachments) && same(a.fibers, b.fibers);
}
bool same(const Records::FiberRecord& a, const Records::FiberRecord& b) { return same(a.builder, b.builder); }
bool same(const Records::AttRecord& a, const Records::AttRecord& b) { return same(a.builder, b.builder); }
bool same(const Records::BoneRecord& a, const Records::BoneRecord& b) { return same(a.bone, b.bone); }
// The bodies, bones and attachments are compared through the general overloads declared at the
// top, whose definitions follow below.
bool same(const CreatureBuilder& a, const CreatureBuilder& b) {
  return a.getName() == b.getName() && same(a.getSimulationParameters(), b.getSimulationParameters()) &&
         same(a.getSoftBodyBuilders(), b.getSoftBodyBuilders()) && same(a.getBones(), b.getBones()) &&
         same(a.getAttachmentBuilders(), b.getAttachmentBuilders());
}

// The trailing return type removes this overload for types without a usable ==. The template
// definitions stand after the overloads for single types on purpose: those types belong to other
// namespaces, so argument-dependent lookup doesn't search this one, and a template body sees just
// the overloads declared above it. A new overload placed below would be missed.
template <class T>
auto same(const T& a, const T& b) -> decltype(bool(a == b)) {
  return a == b;
}
template <class T>
bool same(T* a, T* b) {
  // If either pointer is null, nothing is dereferenced and the result is true only when both are
  // null.
  return a && b ? same(*a, *b) : a == b;
}
template <class T>
bool same(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  return same(a.get(), b.get());
}
template <class T>
bool same(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
  // Passes the bare pointer on, since a unique_ptr can't be copied.
  return same(a.get(), b.get());
}
template <class T>
bool same(const boost::optional<T>& a, const boost::optional<T>& b) {
  // Two empty optionals are equal, and an empty one never equals a set one.
  return a && b ? same(*a, *b) : bool(a) == bool(b);
}
template <class T, class A>
bool same(const std::vector<T, A>& a, const std::vector<T, A>& b) {
  // The sizes must agree before the loop, which uses the indices of a to read b.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
// Also serves Ends, Twice, CachePointers and the map element, all of which are pairs. For two
// pointers to one object it compares the contents twice and says nothing about their sharing.
template <class A, class B>
bool same(const std::pair<A, B>& a, const std::pair<A, B>& b) {
  return same(a.first, b.first) && same(a.second, b.second);
}
template <class Key, class Record>
bool same(const AdditionOrderedRecords<Key, Record>& a, const AdditionOrderedRecords<Key, Record>& b) {
  // Equal sizes let j advance with i without passing the end of b.
  if (a.size() != b.size()) return false;
  auto j = b.begin();
  // Entries are matched by position, not looked up by key: the keys are addresses, which differ
  // after loading. The pointer overload compares the objects behind them, so the order of the
  // records must be kept too.
  for (auto i = a.begin(); i != a.end(); ++i, ++j)
    if (!same(i->first, j->first) || !same(i->second, j->second)) return false;
  return true;
}

// ---- Values: each with something other than its defaults. ----

/// A tissue and a bone that attachments refer to by plain pointers: stored
/// first in the same stream, they own what those pointers name once loaded.
using Ends = std::pair<std::shared_ptr<SoftBodyBuilder>, std::shared_ptr<Bone>>;
// A pair is stored first member first, which puts the owners ahead of the value. It is destroyed
// in reverse, so the value goes before the bodies that it may point to.
template <class T>
using WithEnds = std::pair<Ends, T>;
/// Two pointers to one object.
template <class P>
using Twice = std::pair<P, P>;
using CachePointers = std::pair<std::unique_ptr<SoftBodyBuilderIntermediatesCache>, SoftBodyBuilderIntermediatesCache*>;

// Carries a type as an argument, because functions can't be overloaded on their return type:
// make(Tag<Bone>()) and make(Tag<int>()) are different calls. As Tag belongs to this namespace,
// argument-dependent lookup also finds make overloads declared after the templates that call them,
// which doesn't hold for same().
template <class T>
struct Tag {};

// The names given to stored objects must not contain an entry of kClassWords, since the test
// searches the saved bytes for those. "armMesh" is fine, while a name with "TriMesh" or "Bone" in
// it would fail the test.
std::shared_ptr<TriMeshData> mesh(const char* name) {
  auto m = test::tetrahedron().shared();
  m->name = name;
  return m;
}

qRivetToBone::Riveter make(Tag<qRivetToBone::Riveter>) {
  // A box from -1 to 1 on each axis. The first point lies 0.5 beyond the z = 1 side and the second
  // 0.4 beyond the x = -1 side, so the two are bound to the surface from different directions.
  const auto box = test::boxMesh(Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1, 1, 1));
  return qRivetToBone::createRiveter(box.view(), {{0.2, 0.3, 1.5}, {-1.4, 0.1, 0.0}}, {4, 9}, "rivet");
}
StabilizedTriMeshWrap make(Tag<StabilizedTriMeshWrap>) { return make(Tag<qRivetToBone::Riveter>()).wrap; }
// Returning the derived wrap as its base copies only the base part, without the safe normals.
TriMeshWrap make(Tag<TriMeshWrap>) { return make(Tag<StabilizedTriMeshWrap>()); }
std::vector<TriWrappedPoint> make(Tag<std::vector<TriWrappedPoint>>) { return make(Tag<TriMeshWrap>()).points(); }
// Index 1 relies on the riveter being built from two points; with a single one this would read
// past the end.
TriWrappedPoint make(Tag<TriWrappedPoint>) { return make(Tag<std::vector<TriWrappedPoint>>())[1]; }
// Has a negative number, a zero and 70000, which is above 65535 and so doesn't fit in two bytes.
Eigen::Vector3i make(Tag<Eigen::Vector3i>) { return {-1, 0, 70000}; }
Eigen::Vector4i make(Tag<Eigen::Vector4i>) { return {3, -2, 1, 0}; }
// 1e-30f is far from 1 but still a normal float, so it tests the exponent as well as the digits.
Eigen::Vector3f make(Tag<Eigen::Vector3f>) { return {0.5f, -2.0f, 1e-30f}; }
Eigen::Vector4f make(Tag<Eigen::Vector4f>) { return {1.0f, 0.0f, -0.25f, 3e8f}; }
// 0.1 has no exact float form and -1e300 is beyond the range of float, so a double narrowed on its
// way through the archive would come back changed.
Eigen::Vector3d make(Tag<Eigen::Vector3d>) { return {0.1, -1e300, 2.0}; }
std::vector<int> make(Tag<std::vector<int>>) { return {0, -5, 1 << 20}; }
// -0.0f equals 0.0f under ==, so a sign lost on loading can't be noticed by same(); only the
// comparison of saved bytes could show it.
std::vector<float> make(Tag<std::vector<float>>) { return {0.25f, 1.0f, -0.0f}; }
// Begins with a zero byte, which must not be taken for the end of the data.
std::vector<char> make(Tag<std::vector<char>>) { return {0, 1, 'x'}; }
std::vector<Eigen::Vector3d> make(Tag<std::vector<Eigen::Vector3d>>) { return {{1, 2, 3}, {-0.5, 0, 4}}; }
std::vector<Eigen::Vector3i> make(Tag<std::vector<Eigen::Vector3i>>) { return {{0, 1, 2}, {2, 1, 3}}; }
std::vector<Eigen::Vector4i> make(Tag<std::vector<Eigen::Vector4i>>) { return {{0, 1, 2, 3}, {4, 5, 6, 7}}; }
std::vector<Eigen::Vector3f> make(Tag<std::vector<Eigen::Vector3f>>) { return {{0, 0, 1}, {0.5f, 0.5f, 0}}; }
std::vector<Eigen::Vector4f> make(Tag<std::vector<Eigen::Vector4f>>) { return {{0.25f, 0.25f, 0.5f, 0}}; }

// The second number has 48 bits set, so it would be cut if it were stored in 32.
CachedVolumeFractions make(Tag<CachedVolumeFractions>) { return {11, 0xFFFFFFFFFFFFull, {0.25f, 0.5f, 1.0f}}; }
boost::optional<CachedVolumeFractions> make(Tag<boost::optional<CachedVolumeFractions>>) {
  return make(Tag<CachedVolumeFractions>());
}
SoftBodyBuilderIntermediatesCache make(Tag<SoftBodyBuilderIntermediatesCache>) {
  SoftBodyBuilderIntermediatesCache cache;
  cache.setVolumeFractions(make(Tag<CachedVolumeFractions>()));
  return cache;
}
CachePointers make(Tag<CachePointers>) {
  auto cache = std::make_unique<SoftBodyBuilderIntermediatesCache>(make(Tag<SoftBodyBuilderIntermediatesCache>()));
  // The bare pointer is taken before the move, which leaves the local unique_ptr null. The pair
  // then holds an owner and an observer of one object, and only the owner frees it.
  auto* raw = cache.get();
  return {std::move(cache), raw};
}

SimulationParameters make(Tag<SimulationParameters>) {
  SimulationParameters p;
  // Two fields leave their defaults, one float and one double; the others are saved with the
  // values that they were constructed with.
  p.gravityMagnitude = 3.5f;
  p.reservedDouble2 = -1.0;
  return p;
}
SoftBodyMaterialParameters make(Tag<SoftBodyMaterialParameters>) {
  SoftBodyMaterialParameters p;
  p.materialType = 2;
  p.pressureEnvelope = 0.5f;
  return p;
}
CollisionParameters make(Tag<CollisionParameters>) {
  CollisionParameters p;
  p.collisions = false;
  p.contactStiffness = 12.0f;
  p.selfCollisions = true;
  return p;
}
AttachmentBuilder::DisplaySettings make(Tag<AttachmentBuilder::DisplaySettings>) { return {false}; }
LineOfActionSpec make(Tag<LineOfActionSpec>) {
  LineOfActionSpec line;
  line.options.stretchBias = 0.75f;
  line.length = 2.5;
  return line;
}
LineOfActionOptions make(Tag<LineOfActionOptions>) { return make(Tag<LineOfActionSpec>()).options; }
boost::optional<LineOfActionSpec> make(Tag<boost::optional<LineOfActionSpec>>) { return make(Tag<LineOfActionSpec>()); }
FlatTetMesh make(Tag<FlatTetMesh>) {
  FlatTetMesh flat;
  // One tetrahedron at the corner of the unit cube; its four indices name the four positions just
  // above.
  flat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  flat.tets = {{0, 1, 2, 3}};
  return flat;
}
TetMeshEmbedding make(Tag<TetMeshEmbedding>) {
  // Two embedded points in tet 0 of a mesh with 4 vertices: the first takes a quarter of each
  // corner, the second lies wholly on corner 0. The weights of each add up to 1.
  return TetMeshEmbedding({{0.25f, 0.25f, 0.25f, 0.25f}, {1.0f, 0.0f, 0.0f, 0.0f}}, {{0, 1, 2, 3}, {0, 1, 2, 3}},
                          {0, 0}, 4);
}
boost::optional<TetMeshEmbedding> make(Tag<boost::optional<TetMeshEmbedding>>) { return make(Tag<TetMeshEmbedding>()); }

std::shared_ptr<TriMeshData> make(Tag<std::shared_ptr<TriMeshData>>) { return mesh("skin"); }
// Disabled, and with a collision setting that is not the default, so a loaded bone left in its
// constructed state would not compare equal.
std::shared_ptr<Bone> make(Tag<std::shared_ptr<Bone>>) {
  auto bone = std::make_shared<Bone>("femur", mesh("femurMesh"));
  bone->setUniqueId(77);
  bone->setEnabled(false);
  bone->setCollisionParameters(make(Tag<CollisionParameters>()));
  return bone;
}
std::shared_ptr<FiberBuilder> make(Tag<std::shared_ptr<FiberBuilder>>) {
  auto fibre =
      std::make_shared<FiberBuilder>("biceps", mesh("bicepsMesh"), std::vector<int>{0, 1}, std::vector<int>{3});
  fibre->setStrength(0.5f);
  fibre->setLineOfActionSpec(make(Tag<LineOfActionSpec>()));
  return fibre;
}
std::vector<std::shared_ptr<FiberBuilder>> make(Tag<std::vector<std::shared_ptr<FiberBuilder>>>) {
  // Two separate objects with equal contents, unlike the Twice values, where both pointers name
  // one object.
  return {make(Tag<std::shared_ptr<FiberBuilder>>()), make(Tag<std::shared_ptr<FiberBuilder>>())};
}
std::shared_ptr<SoftBodyBuilder> make(Tag<std::shared_ptr<SoftBodyBuilder>>) {
  auto tissue = makeSoftBodyBuilder("arm", mesh("armMesh"));
  tissue->setUniqueId(41);
  tissue->setEnabled(false);
  tissue->setMaterialParameters(make(Tag<SoftBodyMaterialParameters>()));
  tissue->setCollisionParameters(make(Tag<CollisionParameters>()));
  tissue->setCollisionMesh(mesh("armCollision"));
  const auto tets = make(Tag<FlatTetMesh>()).makeTetMesh();
  tissue->setTetMesh(tets.get());
  tissue->setFibers({make(Tag<std::shared_ptr<FiberBuilder>>())});
  // The cache is filled after the setters have run, so nothing that they do to it can affect what
  // is stored.
  tissue->getIntermediatesCache().setVolumeFractions(make(Tag<CachedVolumeFractions>()));
  return tissue;
}
Ends make(Tag<Ends>) { return {make(Tag<std::shared_ptr<SoftBodyBuilder>>()), make(Tag<std::shared_ptr<Bone>>())}; }
// The attachment gets bare pointers to the two bodies, so the Ends passed in must stay alive as
// long as the attachment is used. The tissue is passed first and the bone second, so both
// alternatives of BodyRef occur in one attachment.
std::shared_ptr<AttachmentBuilder> makeAttachment(const Ends& ends, const char* name) {
  auto attachment = std::make_shared<AttachmentBuilder>(
      name, ends.first.get(), ends.second.get(), std::vector<float>{0.5f, 0.0f, 1.0f, 0.25f},
      std::vector<std::uint8_t>{1, 0, 1, 1}, 2.0f, AttachmentType::SLIDING);
  attachment->setIsHard(true);
  attachment->setUniqueId(9);
  attachment->setRemoveOffset(1);
  // Set through the reference that displaySettings() returns, and tested as a part of the
  // attachment as well as in a row of its own.
  attachment->displaySettings().show = false;
  return attachment;
}

CreatureBodyRecord make(Tag<CreatureBodyRecord>) {
  CreatureBodyRecord r;
  r.builder = make(Tag<std::shared_ptr<SoftBodyBuilder>>());
  return r;
}
Records::FiberRecord make(Tag<Records::FiberRecord>) {
  Records::FiberRecord r;
  r.builder = make(Tag<std::shared_ptr<FiberBuilder>>());
  return r;
}
std::vector<Records::FiberRecord> make(Tag<std::vector<Records::FiberRecord>>) {
  return {make(Tag<Records::FiberRecord>()), make(Tag<Records::FiberRecord>())};
}
Records::BoneRecord make(Tag<Records::BoneRecord>) { return {make(Tag<std::shared_ptr<Bone>>())}; }
AdditionOrderedRecords<Bone, Records::BoneRecord> make(Tag<AdditionOrderedRecords<Bone, Records::BoneRecord>>) {
  AdditionOrderedRecords<Bone, Records::BoneRecord> records;
  for (int i = 0; i < 2; ++i) {
    const Records::BoneRecord r = make(Tag<Records::BoneRecord>());
    // The key is the address of the record's own bone. The two bones have equal contents but
    // different addresses, so they make two entries.
    records[r.bone.get()] = r;
  }
  return records;
}
AdditionOrderedRecords<SoftBodyBuilder, Records::SoftBodyRecord> make(
    Tag<AdditionOrderedRecords<SoftBodyBuilder, Records::SoftBodyRecord>>) {
  AdditionOrderedRecords<SoftBodyBuilder, Records::SoftBodyRecord> records;
  Records::SoftBodyRecord r;
  // The attachments stay empty here because they need the ends. A soft-body record with an
  // attachment is covered by the overload that takes Ends.
  r.builder = make(Tag<std::shared_ptr<SoftBodyBuilder>>());
  r.fibers = make(Tag<std::vector<Records::FiberRecord>>());
  records[r.builder.get()] = r;
  return records;
}

// Values that refer to the ends.
std::shared_ptr<AttachmentBuilder> make(const Ends& ends, Tag<std::shared_ptr<AttachmentBuilder>>) {
  return makeAttachment(ends, "link");
}
std::vector<std::shared_ptr<AttachmentBuilder>> make(const Ends& ends,
                                                     Tag<std::vector<std::shared_ptr<AttachmentBuilder>>>) {
  return {makeAttachment(ends, "link"), makeAttachment(ends, "again")};
}
Twice<std::shared_ptr<AttachmentBuilder>> make(const Ends& ends, Tag<Twice<std::shared_ptr<AttachmentBuilder>>>) {
  // Made once and returned twice, so both pointers share one object; two calls would give equal
  // but separate attachments.
  const auto attachment = makeAttachment(ends, "link");
  return {attachment, attachment};
}
Records::AttRecord make(const Ends& ends, Tag<Records::AttRecord>) {
  Records::AttRecord r;
  r.builder = makeAttachment(ends, "link");
  return r;
}
AdditionOrderedRecords<AttachmentBuilder, Records::AttRecord> make(
    const Ends& ends, Tag<AdditionOrderedRecords<AttachmentBuilder, Records::AttRecord>>) {
  AdditionOrderedRecords<AttachmentBuilder, Records::AttRecord> records;
  // "link" is added before "again", so the order of addition differs from alphabetical order and a
  // change of order shows up when the entries are compared by position.
  for (const char* name : {"link", "again"}) {
    Records::AttRecord r;
    r.builder = makeAttachment(ends, name);
    records[r.builder.get()] = r;
  }
  return records;
}
Records::SoftBodyRecord make(const Ends& ends, Tag<Records::SoftBodyRecord>) {
  Records::SoftBodyRecord r;
  // The record shares ownership of the tissue that the ends hold. After loading, both must again
  // name one object, which expectEnds checks.
  r.builder = ends.first;
  r.attachments = {makeAttachment(ends, "erased")};
  r.fibers = make(Tag<std::vector<Records::FiberRecord>>());
  return r;
}
// Picks the bone, the second alternative of the variant; the tissue alternative is stored as the
// source of each attachment.
AttachmentBuilder::BodyRef make(const Ends& ends, Tag<AttachmentBuilder::BodyRef>) { return ends.second.get(); }
std::vector<SoftBodyBuilder*> make(const Ends& ends, Tag<std::vector<SoftBodyBuilder*>>) {
  // The same tissue twice, so the two loaded pointers must both lead to the one object that the
  // ends own.
  return {ends.first.get(), ends.first.get()};
}
template <class T>
WithEnds<T> make(Tag<WithEnds<T>>) {
  Ends ends = make(Tag<Ends>());
  // The value is built before the ends are moved. Moving a shared_ptr leaves its object where it
  // is, so the bare pointers inside the value stay valid in the returned pair.
  T value = make(ends, Tag<T>());
  return {std::move(ends), std::move(value)};
}

template <class T>
Twice<std::shared_ptr<T>> make(Tag<Twice<std::shared_ptr<T>>>) {
  const auto object = make(Tag<std::shared_ptr<T>>());
  return {object, object};
}
Twice<CreatureBuilder*> make(Tag<Twice<CreatureBuilder*>>) {
  // Owned by no smart pointer, since this row stores plain pointers; dispose() deletes it at the
  // end of the test.
  auto* creature = new CreatureBuilder("creature");
  const Ends ends = make(Tag<Ends>());
  creature->setTissues({ends.first});
  creature->setBones({ends.second});
  creature->setAttachments({makeAttachment(ends, "link")});
  return {creature, creature};
}

// Key 7 has an empty list, so an entry without elements must survive and not be dropped.
BlendCache make(Tag<BlendCache>) { return {{2, {{0, 0, 1}, {1, 2, 3}}}, {7, {}}}; }
BlendCache::value_type make(Tag<BlendCache::value_type>) { return {3, {{0.5, 0, -1}}}; }

// ---- Identity of what pointers name after loading. ----

template <class T>
void expectShared(const T&) {}
template <class T>
void expectShared(const Twice<T>& loaded) {
  // Dereferencing and taking the address gives a plain address for shared and bare pointers alike.
  // Neither pointer may be null here.
  EXPECT_EQ(&*loaded.first, &*loaded.second);
}
// The observer must name the object that the loaded unique_ptr owns, not a second copy of it.
void expectShared(const CachePointers& loaded) { EXPECT_EQ(loaded.first.get(), loaded.second); }

// The fallback for values with nothing to check. It accepts a type that does hold pointers to the
// ends without complaint, so such a type needs an overload of its own.
template <class T>
void expectEnds(const Ends&, const T&) {}
void expectEnds(const Ends& ends, const AttachmentBuilder::BodyRef& end) {
  // Compares addresses, where same() compares contents: a loaded end must be the very body that
  // the stream's first part brought in.
  EXPECT_TRUE(end.which() == 0 ? boost::get<SoftBodyBuilder*>(end) == ends.first.get()
                               : boost::get<Bone*>(end) == ends.second.get());
}
void expectEnds(const Ends& ends, const AttachmentBuilder& attachment) {
  expectEnds(ends, attachment.getSource());
  expectEnds(ends, attachment.getTarget());
}
void expectEnds(const Ends& ends, const std::shared_ptr<AttachmentBuilder>& attachment) {
  expectEnds(ends, *attachment);
}
void expectEnds(const Ends& ends, const Records::AttRecord& r) { expectEnds(ends, r.builder); }
void expectEnds(const Ends& ends, const std::vector<SoftBodyBuilder*>& tissues) {
  for (const SoftBodyBuilder* t : tissues) EXPECT_EQ(t, ends.first.get());
}
// Each item goes to the overload for its type. Those overloads have to be declared above this
// template, or the empty fallback is taken instead and the test checks nothing.
template <class T, class A>
void expectEnds(const Ends& ends, const std::vector<T, A>& items) {
  for (const T& item : items) expectEnds(ends, item);
}
void expectEnds(const Ends& ends, const Records::SoftBodyRecord& r) {
  // Equality of two shared_ptrs means the same address, so a record that loaded its own copy of
  // the tissue fails.
  EXPECT_EQ(r.builder, ends.first);
  expectEnds(ends, r.attachments);
}
void expectEnds(const Ends& ends, const AdditionOrderedRecords<AttachmentBuilder, Records::AttRecord>& records) {
  for (const auto& entry : records) {
    // The saved addresses mean nothing after loading; each key must be the new address of the
    // object that its record holds.
    EXPECT_EQ(entry.first, entry.second.builder.get());
    expectEnds(ends, entry.second);
  }
}
template <class P>
void expectEnds(const Ends& ends, const Twice<P>& pointers) {
  // First both pointers must agree, then one check of the ends is enough for the two.
  expectShared(pointers);
  expectEnds(ends, pointers.first);
}
template <class T>
void expectShared(const WithEnds<T>& loaded) {
  // The entry point for rows saved with their owners: the first member holds the bodies against
  // which the second is checked.
  expectEnds(loaded.first, loaded.second);
}

template <class T>
void dispose(T&) {}
// Both pointers name one creature, so it is deleted once. The values of the other rows are freed
// by their own destructors.
void dispose(Twice<CreatureBuilder*>& value) { delete value.first; }

// ---- The table. ----

/// A registered type and what is saved for it: the type itself, or an owner
/// of a value of it.
template <class T, class Saved = T>
struct Row {
  using Type = T;
  using Value = Saved;
};

// Rivet bindings, the soft-body builder's cache, the creature builder, the
// rest-shape blend cache. The types stored through pointers are saved as two
// pointers to one object; what attachments name by plain pointers is saved
// beside the ends' owners. The element of each of the creature's record maps
// (a described object's address and its record) exists only inside its map,
// so it is saved there: the rows of the three maps and of the fibre records.
using StoredTypes = ::testing::Types<
    Row<qRivetToBone::Riveter>, Row<TriWrappedPoint>, Row<Eigen::Vector3i>, Row<Eigen::Vector3f>,
    Row<Eigen::Vector4f>, Row<Eigen::Vector3d>, Row<std::vector<int>>, Row<std::vector<TriWrappedPoint>>,
    Row<std::vector<Eigen::Vector3d>>, Row<StabilizedTriMeshWrap>, Row<TriMeshWrap>,

    Row<CachedVolumeFractions>, Row<boost::optional<CachedVolumeFractions>>, Row<std::vector<float>>,
    Row<SoftBodyBuilderIntermediatesCache>,

    Row<CreatureBodyRecord>, Row<Records::AttRecord, WithEnds<Records::AttRecord>>,
    Row<Records::BoneRecord>, Row<AttachmentBuilder::DisplaySettings>, Row<Records::FiberRecord>, Row<FlatTetMesh>,
    Row<LineOfActionOptions>, Row<LineOfActionSpec>, Row<SimulationParameters>,
    Row<Records::SoftBodyRecord, WithEnds<Records::SoftBodyRecord>>, Row<Eigen::Vector4i>,
    Row<std::vector<Records::FiberRecord>>,
    Row<AdditionOrderedRecords<AttachmentBuilder, Records::AttRecord>,
        WithEnds<AdditionOrderedRecords<AttachmentBuilder, Records::AttRecord>>>,
    Row<AdditionOrderedRecords<Bone, Records::BoneRecord>>,
    Row<AdditionOrderedRecords<SoftBodyBuilder, Records::SoftBodyRecord>>, Row<boost::optional<LineOfActionSpec>>,
    Row<boost::optional<TetMeshEmbedding>>,
    Row<std::shared_ptr<AttachmentBuilder>, WithEnds<std::shared_ptr<AttachmentBuilder>>>,
    Row<std::shared_ptr<Bone>>, Row<std::shared_ptr<FiberBuilder>>, Row<std::shared_ptr<SoftBodyBuilder>>,
    Row<std::shared_ptr<TriMeshData>>, Row<std::unique_ptr<SoftBodyBuilderIntermediatesCache>, CachePointers>,
    Row<AttachmentBuilder::BodyRef, WithEnds<AttachmentBuilder::BodyRef>>, Row<std::vector<char>>,
    Row<std::vector<SoftBodyBuilder*>, WithEnds<std::vector<SoftBodyBuilder*>>>, Row<std::vector<Eigen::Vector3i>>,
    Row<std::vector<Eigen::Vector4i>>, Row<std::vector<Eigen::Vector3f>>, Row<std::vector<Eigen::Vector4f>>,
    Row<std::vector<std::shared_ptr<AttachmentBuilder>>,
        WithEnds<std::vector<std::shared_ptr<AttachmentBuilder>>>>,
    Row<std::vector<std::shared_ptr<FiberBuilder>>>,
    Row<AttachmentBuilder, WithEnds<Twice<std::shared_ptr<AttachmentBuilder>>>>,
    Row<Bone, Twice<std::shared_ptr<Bone>>>, Row<CollisionParameters>, Row<CreatureBuilder, Twice<CreatureBuilder*>>,
    Row<FiberBuilder, Twice<std::shared_ptr<FiberBuilder>>>,
    Row<SoftBodyBuilder, Twice<std::shared_ptr<SoftBodyBuilder>>>, Row<SoftBodyMaterialParameters>,
    Row<TetMeshEmbedding>, Row<TriMeshData, Twice<std::shared_ptr<TriMeshData>>>,

    Row<BlendCache::value_type>, Row<BlendCache>>;

/// The row's type as a test name, without namespaces and default template
/// arguments ("vector_int_").
struct RowName {
  // Turns "std::vector<int, std::allocator<int> >" into "vector_int_" in three passes: leave out
  // the default arguments, remove the namespaces, then replace what may not stand in a test name.
  // The row's index is not used.
  template <class R>
  static std::string GetName(int) {
    const std::string full = boost::core::demangle(typeid(typename R::Type).name());
    std::string name;
    for (std::size_t i = 0; i < full.size(); ++i) {
      // The lengths 15 and 10 are those of "std::allocator<" and "std::less<"; they must change
      // along with the strings.
      if (full.compare(i, 2, ", ") == 0 && (full.compare(i + 2, 15, "std::allocator<") == 0 ||
                                            full.compare(i + 2, 10, "std::less<") == 0)) {
        // Counts angle brackets to find the end of the argument, so in
        // "std::allocator<std::vector<int> >" the inner '>' doesn't stop it. The loop leaves i on
        // the last '>', and the outer loop then steps past it.
        int depth = 0;
        for (i += 2; i < full.size(); ++i) {
          if (full[i] == '<') ++depth;
          if (full[i] == '>' && --depth == 0) break;
        }
        continue;
      }
      name += full[i];
    }
    // Each prefix includes its "::", so "Orvane::CreatureBuilder::FiberRecord" becomes
    // "FiberRecord", while the class CreatureBuilder itself keeps its name.
    for (const std::string prefix : {"Orvane::", "std::", "Eigen::", "boost::", "qRivetToBone::", "CreatureBuilder::"})
      for (std::size_t at; (at = name.find(prefix)) != std::string::npos;) name.erase(at, prefix.size());
    std::string out;
    for (const char c : name) {
      // The cast matters because isalnum is undefined for negative char values.
      if (std::isalnum(static_cast<unsigned char>(c))) {
        out += c;
      } else if (c != ' ' && (out.empty() || out.back() != '_')) {
        // A run of punctuation gives one underscore and spaces give none, so "<int >" becomes
        // "_int_".
        out += '_';
      }
    }
    return out;
  }
};

template <class T>
std::string save(const T& value) {
  // Each call uses a new archive, and with it a fresh record of the objects already written. That
  // makes the bytes of two saves comparable.
  std::stringbuf buffer;
  {
    // The inner scope destroys the archive before the buffer is read, so anything that it writes
    // on closing is included in the result.
    boost::archive::portable_oarchive archive(buffer);
    archive << value;
  }
  return buffer.str();
}

template <class T>
void load(const std::string& bytes, T& value) {
  std::stringbuf buffer(bytes);
  boost::archive::portable_iarchive archive(buffer);
  // An exception from a malformed or mismatched stream is not caught here and fails the calling
  // test.
  archive >> value;
}

/// What an export key or a stored class name would hold.
const std::vector<std::string> kClassWords = {
    "Orvane",     "qRivetToBone", "Eigen",    "boost",      "std",        "Riveter",   "Wrap",      "Cached",
    "Builder",    "Bone",         "TriMesh",  "TetMesh",    "LineOf",     "Parameters", "Settings", "Record",
    "Matrix",     "vector",       "map",      "pair",       "optional",   "variant",   "shared_ptr", "unique_ptr"};

// A new row needs a make() overload for its value, a same() overload unless == is enough, an
// expectShared() or expectEnds() overload if it holds pointers, and a dispose() overload if no
// smart pointer owns the object.
template <class R>
class SerializerRegistrations : public ::testing::Test {};
TYPED_TEST_SUITE(SerializerRegistrations, StoredTypes, RowName);

TYPED_TEST(SerializerRegistrations, SavesAndLoadsWithoutAClassName) {
  using Value = typename TypeParam::Value;
  Value saved = make(Tag<Value>());
  const std::string bytes = save(saved);
  // The first three bytes are the same for every stored type. A shorter result simply compares
  // unequal, and the assertion then stops the test before anything is loaded.
  ASSERT_EQ(bytes.substr(0, 3), "\x7F\x01\x11");

  // The braces value-initialize, so plain pointers start as null rather than with an indeterminate
  // value.
  Value loaded{};
  load(bytes, loaded);
  // Three checks that complement each other: same() compares contents, expectShared() tells one
  // shared object from two equal copies, and saving again catches a difference in stored data that
  // same() doesn't look at.
  EXPECT_TRUE(same(saved, loaded));
  expectShared(loaded);
  EXPECT_EQ(save(loaded), bytes);

  // The search is case-sensitive, so the lower-case names of the test objects don't match words
  // such as "Bone".
  for (const std::string& word : kClassWords) EXPECT_EQ(bytes.find(word), std::string::npos) << word;
  const auto& identity =
      boost::serialization::singleton<boost::serialization::extended_type_info_typeid<typename TypeParam::Type>>::
          get_const_instance();
  // A key is set when a class is exported under a name; null shows that the type was never given
  // one.
  EXPECT_EQ(identity.get_key(), nullptr);
  const std::string name = boost::core::demangle(typeid(typename TypeParam::Type).name());
  // Looks the name up among the registered keys, which would also find a key registered for it
  // through another identity record.
  EXPECT_EQ(boost::serialization::extended_type_info::find(name.c_str()), nullptr);
  // Comes last because the checks above still read both values.
  dispose(saved);
  dispose(loaded);
}

// The module itself makes the pointer entries when it is mapped, before
// initializePlugin runs: its own serializer maps (not this program's) hold
// them for both archives.
TEST(SerializerRegistrations, TheModuleMakesItsPointerEntriesWhenItIsMapped) {
  // RTLD_LOCAL keeps the module's symbols out of the lookups of other libraries, and RTLD_NOW
  // makes an unresolved symbol fail here rather than at a later call. The module's static
  // initializers run inside this call.
  void* module = dlopen(ORVANE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Find = const boost::archive::detail::basic_serializer* (*)(const boost::serialization::extended_type_info&);
  // The lookup function is a static member of the archive's serializer map, so an ordinary
  // function pointer can hold it. It is found by its mangled name, which includes the archive's
  // namespace and class: renaming either one makes dlsym return null, which the assertions below
  // report.
  const auto findOutput = reinterpret_cast<Find>(dlsym(
      module,
      "_ZN5boost7archive6detail22archive_serializer_mapINS0_17portable_oarchiveEE4findERKNS_13serialization18extended_"
      "type_infoE"));
  const auto findInput = reinterpret_cast<Find>(dlsym(
      module,
      "_ZN5boost7archive6detail22archive_serializer_mapINS0_17portable_iarchiveEE4findERKNS_13serialization18extended_"
      "type_infoE"));
  ASSERT_NE(findOutput, nullptr);
  ASSERT_NE(findInput, nullptr);
  // The pointer argument only carries a type and is never dereferenced, so the calls pass null.
  // For a const Bone*, removing the pointer and then the const leaves Bone as T.
  const auto expectEntries = [&](const auto* type, const char* name) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(type)>>;
    // This is the test program's own identity record. The map orders its entries by the C++ type
    // and not by the record's address, so it can be used to search the module's map.
    const auto& identity =
        boost::serialization::singleton<boost::serialization::extended_type_info_typeid<T>>::get_const_instance();
    const boost::archive::detail::basic_serializer* out = findOutput(identity);
    const boost::archive::detail::basic_serializer* in = findInput(identity);
    EXPECT_NE(out, nullptr) << name;
    EXPECT_NE(in, nullptr) << name;
    // The module's own entries, with its own identity records.
    if (out) {
      // This program has entries for the same types, made by the rows above. A different identity
      // address shows that the entry found belongs to the module and is not one of this program's.
      EXPECT_NE(&out->get_eti(), &identity) << name;
      EXPECT_EQ(out->get_eti().get_key(), nullptr) << name;
    }
  };
  // These seven are the types that the rows above save as two pointers to one object, whether
  // through shared_ptr, unique_ptr or plain pointers.
  expectEntries(static_cast<const AttachmentBuilder*>(nullptr), "AttachmentBuilder");
  expectEntries(static_cast<const Bone*>(nullptr), "Bone");
  expectEntries(static_cast<const CreatureBuilder*>(nullptr), "CreatureBuilder");
  expectEntries(static_cast<const FiberBuilder*>(nullptr), "FiberBuilder");
  expectEntries(static_cast<const SoftBodyBuilder*>(nullptr), "SoftBodyBuilder");
  expectEntries(static_cast<const SoftBodyBuilderIntermediatesCache*>(nullptr), "SoftBodyBuilderIntermediatesCache");
  expectEntries(static_cast<const TriMeshData*>(nullptr), "TriMeshData");
  // A type stored only by value has no pointer entry.
  const auto& byValue = boost::serialization::singleton<
      boost::serialization::extended_type_info_typeid<SimulationParameters>>::get_const_instance();
  // Boost adds a type to this map when its pointer serializer is constructed, not for the plain
  // value serializer. The null result also shows that the lookup doesn't succeed for just any
  // type.
  EXPECT_EQ(findOutput(byValue), nullptr);
  EXPECT_EQ(findInput(byValue), nullptr);
  // The serializers returned by the lookups live inside the module, so it is closed only after the
  // last one has been used.
  dlclose(module);
}

}  // namespace
