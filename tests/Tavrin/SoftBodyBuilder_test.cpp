// Oracle: the change rule of every setter, the sub-tissue tree walked by
// hand, and the cached intermediates' bytes worked out by hand from the
// archive's coding, cut at every offset.
#include "Tavrin/SoftBodyBuilder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/FiberBuilder.h"
#include "fixtures/ArchiveBytes.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace Orvane {
namespace {

using test::hexBytes;
using test::parseHexVector;

// Several tests index into this mesh: SettersDirtyExactlyOnChange moves positions[3], so the
// surface must keep at least four vertices.
std::shared_ptr<TriMeshData> tetrahedronSurface() { return test::tetrahedron().shared(); }

// A new builder starts out dirty, so the flag is cleared here. After that, a true isDirty() comes
// from what the test itself did.
std::shared_ptr<SoftBodyBuilder> cleanBuilder(const std::string& name = "tissue") {
  auto builder = makeSoftBodyBuilder(name, tetrahedronSurface());
  builder->clearDirty();
  return builder;
}

/// Two tets on the corners of the unit tetrahedron and a fifth vertex; the
/// corners of each tet listed in the given orders.
TetMesh twoTets(const Eigen::Vector4i& first, const Eigen::Vector4i& second, double lift = 1.0) {
  // The fifth vertex sits at (0, 0, -lift), below the face of vertices 0, 1 and 2. With the
  // default lift, corners {0, 1, 2, 4} span edges (1,0,0), (0,1,0) and (0,0,-1), whose determinant
  // is -1, so that tet is inside out. Another lift changes the geometry but leaves the indices
  // alone.
  const double positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -lift};
  int tets[8];
  for (int k = 0; k < 4; ++k) {
    tets[k] = first[k];
    tets[4 + k] = second[k];
  }
  // One set of constants covers both tets, so the two materials that the orientation test later
  // finds must have been made by the builder while copying.
  return TetMesh(5, positions, 2, tets, test::kMeshE, test::kMeshNu, test::kMeshDensity);
}

// ---- Setters. ----

TEST(SoftBodyBuilder, StartsEnabledDirtyAndAtItsDefaults) {
  auto surface = tetrahedronSurface();
  auto builder = makeSoftBodyBuilder("arm", surface);
  EXPECT_EQ(builder->getSurfaceMesh(), surface);
  EXPECT_TRUE(builder->isEnabled());
  EXPECT_TRUE(builder->isDirty());
  EXPECT_FALSE(builder->isCloth());
  // The floats are compared exactly. That works because the defaults are stored values, not
  // results of arithmetic.
  EXPECT_EQ(builder->getMaterialDefaults(),
            (MaterialValues{12000.0f, 0.4f, 1060.0f, 5.0f, 5.0f, 1e-5f, 0.1f, 0.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(builder->getCollisionParameters().collisionPointSpacing, 1e99);
  EXPECT_EQ(builder->getInertialDamping(), 0.0f);
  EXPECT_FALSE(builder->getIntermediatesCache().volumeFractions());
  EXPECT_EQ(builder->getSoftBody(), nullptr);
  EXPECT_EQ(builder->getEmbeddedTriMesh(), nullptr);
}

// Each row: a call on a clean builder and whether it dirties. The rows of one
// setter run on the same builder in order.
TEST(SoftBodyBuilder, SettersDirtyExactlyOnChange) {
  // Each row starts from the state the previous rows left. "Equal copy" stays clean only because
  // an earlier row set other, and the second row leaves the builder disabled for all later ones.
  // Moving a row can therefore change what it should expect.
  auto builder = cleanBuilder();
  // Three separate objects: other and equalCopy hold the same data, while changed differs in one
  // coordinate. A setter that compared pointers would report the equal copy as a change, which the
  // rows below rule out.
  const auto other = std::make_shared<TriMeshData>(*tetrahedronSurface());
  const auto equalCopy = std::make_shared<TriMeshData>(*other);
  const auto changed = std::make_shared<TriMeshData>(*other);
  changed->positions[3].z() = 2.0;
  // fieldA and fieldA2 are distinct objects built from the same arguments, so they test equality
  // by value. normalField differs from them only in its last argument and must count as unequal.
  const auto fieldA = std::make_shared<test::MassField>(Eigen::Vector3d(0, -1, 0));
  const auto fieldA2 = std::make_shared<test::MassField>(Eigen::Vector3d(0, -1, 0));
  const auto normalField = std::make_shared<test::MassField>(Eigen::Vector3d(0, -1, 0), true);
  const auto fibre = std::make_shared<FiberBuilder>("m", tetrahedronSurface(), std::vector<int>{0}, std::vector<int>{1});
  const auto fibre2 = std::make_shared<FiberBuilder>("n", tetrahedronSurface(), std::vector<int>{0}, std::vector<int>{1});
  // A fibre builder has a dirty flag of its own, which its soft body builder reports as well.
  // Handing over a result, even null, clears it. Without these two calls the row that only
  // reorders the fibres would still read as dirty.
  fibre->setBuiltFiber(nullptr);
  fibre2->setBuiltFiber(nullptr);
  const std::vector<float> map(4, 2.0f);
  SoftBodyMaterialParameters cloth;
  cloth.materialType = kMaterialCloth;
  CollisionParameters collisions;
  collisions.selfCollisions = true;

  using Field = std::shared_ptr<ExternalForceField>;
  // The lambdas capture by reference and do nothing until the loop calls them, so building the
  // table leaves the builder untouched.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"enable unchanged", [&] { builder->setEnabled(true); }},
      {"disable", [&] { builder->setEnabled(false); }},
      {"material parameters", [&] { builder->setMaterialParameters(cloth); }},
      {"material defaults", [&] { builder->setMaterialDefaults(MaterialValues{}); }},
      {"material maps", [&] { builder->setMaterialMaps({&map, nullptr, &map}); }},
      {"surface mesh", [&] { builder->setSurfaceMesh({{0, 0, 0}}, {}); }},
      {"collision parameters", [&] { builder->setCollisionParameters(collisions); }},
      {"unique id", [&] { builder->setUniqueId(77); }},
      {"name", [&] { builder->setName("leg"); }},
      {"collision mesh, both empty", [&] { builder->setCollisionMesh(nullptr); }},
      {"collision mesh set", [&] { builder->setCollisionMesh(other); }},
      {"collision mesh, same object", [&] { builder->setCollisionMesh(other); }},
      {"collision mesh, equal copy", [&] { builder->setCollisionMesh(equalCopy); }},
      {"collision mesh changed", [&] { builder->setCollisionMesh(changed); }},
      {"collision mesh removed", [&] { builder->setCollisionMesh(nullptr); }},
      {"fields, none to none", [&] { builder->setExternalForceFields({}); }},
      {"fields, one more", [&] { builder->setExternalForceFields({fieldA, nullptr}); }},
      {"fields, equal in place", [&] { builder->setExternalForceFields({fieldA2, nullptr}); }},
      {"fields, empty slot filled", [&] { builder->setExternalForceFields({fieldA2, fieldA}); }},
      {"fields, unequal field", [&] { builder->setExternalForceFields({normalField, fieldA}); }},
      {"fields, one less", [&] { builder->setExternalForceFields(std::vector<Field>{normalField}); }},
      {"clear no fibres", [&] { builder->clearFibers(); }},
      {"fibres set", [&] { builder->setFibers({fibre2, fibre}); }},
      {"fibres, other order", [&] { builder->setFibers({fibre, fibre2}); }},
      {"fibres, one less", [&] { builder->setFibers({fibre}); }},
      {"fibres cleared", [&] { builder->clearFibers(); }},
  };
  // A row whose name is missing here is expected to stay clean. The texts must match the table
  // exactly, so renaming a row means renaming it here too.
  const std::vector<std::string> dirtying = {"disable",
                                             "collision mesh set",
                                             "collision mesh changed",
                                             "collision mesh removed",
                                             "fields, one more",
                                             "fields, empty slot filled",
                                             "fields, unequal field",
                                             "fields, one less",
                                             "fibres set",
                                             "fibres, one less",
                                             "fibres cleared"};
  for (const auto& [name, change] : changes) {
    // Resetting before each call ties the flag to that row, since an earlier change would
    // otherwise keep it set.
    builder->clearDirty();
    change();
    // find compares each std::string with the row's C string by content, not by address.
    const bool expected = std::find(dirtying.begin(), dirtying.end(), name) != dirtying.end();
    EXPECT_EQ(builder->isDirty(), expected) << name;
  }
  // Setters that leave the flag alone must still store their values. These checks read back the
  // cloth type, the maps, the collision settings, the id and the name. The null pointer among the
  // maps has become an empty map for Poisson's ratio.
  EXPECT_TRUE(builder->isCloth());
  EXPECT_EQ(builder->getMaterialMap(MaterialProperty::massDensity), map);
  EXPECT_TRUE(builder->getMaterialMap(MaterialProperty::poissonsRatio).empty());
  EXPECT_TRUE(builder->getCollisionParameters().selfCollisions);
  EXPECT_EQ(builder->getUniqueId(), 77u);
  EXPECT_EQ(builder->getName(), "leg");
}

// The builder writes new vertices into the mesh object it was given, so everyone holding that
// pointer sees them. If it has no mesh yet, it creates one.
TEST(SoftBodyBuilder, SurfaceMeshIsReplacedInPlace) {
  auto surface = tetrahedronSurface();
  auto builder = makeSoftBodyBuilder("arm", surface);
  // Set beforehand to show that replacing the surface keeps the embedding, whereas replacing the
  // tet mesh, in the next test, drops it.
  builder->setSurfaceEmbedding(TetMeshEmbedding());
  builder->setSurfaceMesh({{1, 2, 3}}, {});
  EXPECT_EQ(builder->getSurfaceMesh(), surface);
  // Read through the caller's own pointer, which shows the data was overwritten and not swapped
  // for a new object.
  EXPECT_EQ(surface->positions, (std::vector<Eigen::Vector3d>{{1, 2, 3}}));
  EXPECT_TRUE(builder->getSurfaceEmbedding());

  auto bare = makeSoftBodyBuilder("arm", nullptr);
  bare->setSurfaceMesh({{1, 2, 3}}, {});
  ASSERT_NE(bare->getSurfaceMesh(), nullptr);
  EXPECT_EQ(bare->getSurfaceMesh()->positions.size(), 1u);
}

TEST(SoftBodyBuilder, TetMeshIsAnOrientedPerElementCopyUnlessEqual) {
  auto builder = cleanBuilder();
  // The second tet is inside out: its copy gets its last two corners swapped.
  const TetMesh mesh = twoTets({0, 1, 2, 3}, {0, 1, 2, 4});
  // A precondition of the test: were this tet already positive, the corner swap checked below
  // would never happen.
  ASSERT_LT(mesh.elementDeterminant(1), 0.0);
  builder->setTetMesh(&mesh);
  EXPECT_TRUE(builder->isDirty());
  const std::shared_ptr<TetMesh> held = builder->getTetMesh();
  ASSERT_NE(held, nullptr);
  // The copy has one material per element: two here, although the source mesh was built with a
  // single one.
  EXPECT_EQ(held->getNumMaterials(), 2);
  EXPECT_EQ(held->getNumElements(), 2);
  EXPECT_GT(held->elementDeterminant(0), 0.0);
  EXPECT_GT(held->elementDeterminant(1), 0.0);
  // Exchanging one pair of corners flips the sign of the determinant. The exact order is pinned as
  // well: 0, 1, 2, 4 becomes 0, 1, 4, 2.
  EXPECT_EQ(getTetVertices(*held, 1), Eigen::Vector4i(0, 1, 4, 2));

  // Equal: the same vertices and each tet's corners in any order.
  builder->setSurfaceEmbedding(TetMeshEmbedding());
  // Cleared after the embedding is set, so that the flag below speaks for setTetMesh alone.
  builder->clearDirty();
  const TetMesh permuted = twoTets({3, 2, 1, 0}, {4, 1, 2, 0});
  builder->setTetMesh(&permuted);
  EXPECT_FALSE(builder->isDirty());
  // The very same object is kept, not an equal rebuild, so pointers handed out earlier stay
  // current.
  EXPECT_EQ(builder->getTetMesh(), held);
  EXPECT_TRUE(builder->getSurfaceEmbedding());

  // Same indices, but the fifth vertex moves from z = -1 to z = -2. A change in position alone is
  // enough to replace the mesh.
  const TetMesh moved = twoTets({0, 1, 2, 3}, {0, 1, 2, 4}, 2.0);
  builder->setTetMesh(&moved);
  EXPECT_TRUE(builder->isDirty());
  // The test still owns held, so its address cannot be reused for the new mesh and the comparison
  // of pointers means something.
  EXPECT_NE(builder->getTetMesh(), held);
  EXPECT_FALSE(builder->getSurfaceEmbedding());

  builder->setSurfaceEmbedding(TetMeshEmbedding());
  builder->clearDirty();
  builder->setTetMesh(nullptr);
  EXPECT_TRUE(builder->isDirty());
  EXPECT_EQ(builder->getTetMesh(), nullptr);
  EXPECT_FALSE(builder->getSurfaceEmbedding());
  builder->clearDirty();
  // Clearing when there is no tet mesh is not a change, in line with the setters' rule.
  builder->clearTetMesh();
  EXPECT_FALSE(builder->isDirty());
}

// Fibres are indexed by position in cached frames, so their order must not
// depend on where the builders were allocated.
TEST(SoftBodyBuilder, FibresAreOrderedByNameThenAsGiven) {
  std::vector<std::shared_ptr<FiberBuilder>> fibres;
  for (int i = 0; i < 6; ++i) {
    fibres.push_back(std::make_shared<FiberBuilder>("", tetrahedronSurface(), std::vector<int>{0}, std::vector<int>{1}));
  }
  // Names in descending address order: the address order is the reverse.
  std::vector<std::shared_ptr<FiberBuilder>> byAddress = fibres;
  // greater on shared pointers orders by address, so byAddress[0] has the highest one.
  std::sort(byAddress.begin(), byAddress.end(), std::greater<>());
  // i / 2 gives 0, 0, 1, 1, 2, 2, hence the names m0, m0, m1, m1, m2, m2. Name order now runs
  // against address order, and a sort by pointer would give a different list.
  for (std::size_t i = 0; i < byAddress.size(); ++i) byAddress[i]->setName("m" + std::to_string(i / 2));
  // Pairs of equal names keep the order in which they are given.
  std::vector<std::shared_ptr<FiberBuilder>> given = {byAddress[5], byAddress[2], byAddress[0],
                                                      byAddress[4], byAddress[1], byAddress[3]};
  auto builder = cleanBuilder();
  builder->setFibers(given);
  // The given list reads m2, m1, m0, m2, m0, m1. Grouping by name gives entries 0, 1, then 2, 3,
  // then 5, 4. The last pair shows that ties follow the given order, since 5 was passed before 4.
  const std::vector<std::shared_ptr<FiberBuilder>> expected = {byAddress[0], byAddress[1], byAddress[2],
                                                               byAddress[3], byAddress[5], byAddress[4]};
  EXPECT_EQ(builder->getFibers(), expected);
  EXPECT_TRUE(builder->hasFibers());
}

// ---- The sub-tissue tree. ----

TEST(SoftBodyBuilder, SetParentRefusesItselfAndCycles) {
  auto a = cleanBuilder("a"), b = cleanBuilder("b"), c = cleanBuilder("c");
  EXPECT_FALSE(a->setParent(a.get()));
  ASSERT_TRUE(b->setParent(a.get()));
  ASSERT_TRUE(c->setParent(b.get()));
  // Linking b under a dirtied a, so the flag is reset before the refusals that must leave it
  // alone.
  a->clearDirty();
  // c is a grandchild of a, so the check has to climb the whole chain of ancestors and not stop at
  // the direct parent.
  EXPECT_FALSE(a->setParent(c.get()));
  EXPECT_FALSE(a->setParent(b.get()));
  EXPECT_EQ(a->getParent(), nullptr);
  EXPECT_EQ(c->getParent(), b.get());
  EXPECT_FALSE(a->isDirty());
  // No parent to none: nothing changes.
  EXPECT_TRUE(a->setParent(nullptr));
  EXPECT_FALSE(a->isDirty());
  EXPECT_EQ(c->findRoot(), a.get());
}

TEST(SoftBodyBuilder, MovingAChildDirtiesItAndItsNewParentOnly) {
  auto a = cleanBuilder("a"), b = cleanBuilder("b"), x = cleanBuilder("x"), y = cleanBuilder("y");
  ASSERT_TRUE(x->setParent(a.get()));
  ASSERT_TRUE(y->setParent(a.get()));
  // The two links above set flags of their own, which would hide what the move does.
  for (auto* builder : {a.get(), b.get(), x.get(), y.get()}) builder->clearDirty();
  ASSERT_TRUE(x->setParent(b.get()));
  EXPECT_EQ(a->getChildren(), std::vector<SoftBodyBuilder*>{y.get()});
  EXPECT_EQ(b->getChildren(), std::vector<SoftBodyBuilder*>{x.get()});
  // The old parent is not dirtied.
  EXPECT_FALSE(a->isDirty());
  EXPECT_TRUE(b->isDirty());
  EXPECT_TRUE(x->isDirty());
  EXPECT_FALSE(y->isDirty());
}

TEST(SoftBodyBuilder, DestroyingAParentOrphansItsChildrenAsDirty) {
  auto root = cleanBuilder("root"), child = cleanBuilder("child"), grandchild = cleanBuilder("grandchild");
  auto parent = cleanBuilder("parent");
  ASSERT_TRUE(parent->setParent(root.get()));
  ASSERT_TRUE(child->setParent(parent.get()));
  ASSERT_TRUE(grandchild->setParent(child.get()));
  // Clearing the root also clears everything below it, so a dirty child later on can only come
  // from the loss of its parent.
  root->clearDirty();
  // Tree links are raw pointers and own nothing, so this drops the last owner and runs the
  // destructor. The destructor must unlink in both directions, or root and child would keep
  // dangling pointers.
  parent.reset();
  EXPECT_TRUE(root->getChildren().empty());
  EXPECT_EQ(child->getParent(), nullptr);
  EXPECT_TRUE(child->isDirty());
  // Only direct children are cut loose. Deeper links stay as they were, so the child keeps its own
  // subtree.
  EXPECT_EQ(grandchild->getParent(), child.get());
}

TEST(SoftBodyBuilder, TreeQueries) {
  // root -> (a -> (c), b -> (d)); b disabled.
  auto root = cleanBuilder("root"), a = cleanBuilder("a"), b = cleanBuilder("b");
  auto c = cleanBuilder("c"), d = cleanBuilder("d");
  ASSERT_TRUE(a->setParent(root.get()));
  ASSERT_TRUE(b->setParent(root.get()));
  ASSERT_TRUE(c->setParent(a.get()));
  ASSERT_TRUE(d->setParent(b.get()));
  b->setEnabled(false);
  // Builders come level by level, disabled ones included. A depth-first walk would list c before
  // b.
  EXPECT_EQ(root->getSubtreeBuilders(),
            (std::vector<SoftBodyBuilder*>{root.get(), a.get(), b.get(), c.get(), d.get()}));
  EXPECT_EQ(d->findRoot(), root.get());
  // The climb goes on as long as the next parent is enabled. A builder that is itself disabled has
  // no enabled root, as b shows, and therefore no root body either.
  EXPECT_EQ(c->findEnabledRoot(), root.get());
  EXPECT_EQ(b->findEnabledRoot(), nullptr);
  EXPECT_EQ(d->findEnabledRoot(), d.get());  // a disabled parent cuts the chain
  EXPECT_EQ(b->getEnabledRootSoftBody(), nullptr);

  root->clearDirty();
  EXPECT_FALSE(root->isDirty());
  EXPECT_FALSE(c->isDirty());
  c->setEnabled(false);
  EXPECT_TRUE(root->isDirty());  // through a descendant
  root->clearDirty();
  EXPECT_FALSE(c->isDirty());

  auto fibre = std::make_shared<FiberBuilder>("m", tetrahedronSurface(), std::vector<int>{0}, std::vector<int>{1});
  d->setFibers({fibre});
  // This clears d's own flag but does not reach into fibre builders, so the root still reads as
  // dirty until the fibre receives its result.
  root->clearDirty();
  EXPECT_TRUE(root->isDirty());  // d's new fibre builder is dirty
  fibre->setBuiltFiber(nullptr);
  EXPECT_FALSE(root->isDirty());
}

TEST(SoftBodyBuilder, BuiltBodyAndSurfaces) {
  auto root = cleanBuilder("root"), sub = cleanBuilder("sub");
  ASSERT_TRUE(sub->setParent(root.get()));
  std::shared_ptr<Tissue> tissue = test::makeTissueBody(test::cubeTetMesh(1));
  root->setBuiltSoftBody(tissue);
  EXPECT_EQ(root->getSoftBody(), tissue);
  // The surface is the mesh inside the tissue body, compared by address, not a copy of it.
  EXPECT_EQ(root->getEmbeddedTriMesh().get(), &tissue->getTriMesh());
  EXPECT_EQ(root->getBuiltSurfaceMesh(), root->getEmbeddedTriMesh());
  EXPECT_EQ(sub->getEnabledRootSoftBody(), tissue);
  root->setEnabled(false);
  EXPECT_EQ(sub->getEnabledRootSoftBody(), nullptr);  // sub is its own root, never built

  // A sub-tissue's surface lives in its root's body, which alone keeps it.
  sub->setBuiltSurfaceMesh(std::shared_ptr<const EmbeddedTriMesh>(tissue, &tissue->getTriMesh()));
  EXPECT_NE(sub->getEmbeddedTriMesh(), nullptr);
  root->setBuiltSoftBody(nullptr);
  EXPECT_EQ(root->getEmbeddedTriMesh(), nullptr);
  // The root let go of the body just above, so this is the last strong owner. The sub-tissue's
  // surface must then read as null, not dangle.
  tissue.reset();
  EXPECT_EQ(sub->getEmbeddedTriMesh(), nullptr);
}

// ---- Cached intermediates. ----

const std::string kEmptyCache = "7F 01 11 01 01 00 00 00 01 01 00";
// These bytes belong to workedEntry, so changing either one means changing the other. The first
// ten bytes equal those of kEmptyCache.
const std::string kWorkedCache =
    "7F 01 11 01 01 00 00 00 01 01 01 54 00 00 02 02 01 01 FF 01 03 00 04 00 00 80 3F 04 00 00 00 3F 00";

// One hash needs two bytes and the other fits in one, since 255 is the largest single-byte value.
// The fractions include both ends of the valid range, 0 and 1.
CachedVolumeFractions workedEntry() { return {258, 255, {1.0f, 0.5f, 0.0f}}; }

// An empty optional compares as different, and the && stops before it is dereferenced. The floats
// compare by value, so an entry holding NaN would not even match itself.
bool sameEntry(const boost::optional<CachedVolumeFractions>& a, const CachedVolumeFractions& b) {
  return a && a->tetMeshHash == b.tetMeshHash && a->surfaceHash == b.surfaceHash &&
         a->volumeFractions == b.volumeFractions;
}

TEST(IntermediatesCache, WorkedBytesBothWays) {
  SoftBodyBuilderIntermediatesCache cache;
  EXPECT_EQ(hexBytes(cache.serialize()), kEmptyCache);
  cache.setVolumeFractions(workedEntry());
  const std::vector<char> blob = cache.serialize();
  EXPECT_EQ(blob.size(), 33u);
  EXPECT_EQ(hexBytes(blob), kWorkedCache);

  auto builder = makeSoftBodyBuilder("arm", tetrahedronSurface());
  ASSERT_TRUE(builder->loadIntermediatesCache(blob.data(), blob.size()));
  EXPECT_TRUE(sameEntry(builder->getIntermediatesCache().volumeFractions(), workedEntry()));
  // Loading and writing again must reproduce the blob byte for byte.
  EXPECT_EQ(builder->serializeIntermediatesCache(), blob);
  // The empty cache replaces an entry; bytes after the cache are ignored.
  std::vector<char> empty = parseHexVector(kEmptyCache + " 01 54 02");
  ASSERT_TRUE(builder->loadIntermediatesCache(empty.data(), empty.size()));
  EXPECT_FALSE(builder->getIntermediatesCache().volumeFractions());
  // A NaN fraction is stored as 7FFFFFFF.
  cache.setVolumeFractions({0, 0, {std::numeric_limits<float>::quiet_NaN()}});
  EXPECT_EQ(hexBytes(cache.serialize()), "7F 01 11 01 01 00 00 00 01 01 01 54 00 00 00 00 01 01 00 04 FF FF FF 7F");
}

// Every failure leaves an empty cache, never a partly filled one, and logs
// one warning naming the archive's error.
TEST(IntermediatesCache, FailedLoadsLeaveTheCacheEmpty) {
  const std::vector<char> worked = parseHexVector(kWorkedCache);
  struct Case {
    std::string name;
    std::vector<char> bytes;
    std::string error;
  };
  std::vector<Case> cases;
  // The full length is left out because it loads correctly. At cut 0 the vector is empty, so the
  // loader is called with size 0 and a data pointer that may be null.
  for (std::size_t cut = 0; cut < worked.size(); ++cut) {
    cases.push_back({"cut at " + std::to_string(cut), std::vector<char>(worked.begin(), worked.begin() + cut),
                     "input stream error"});
  }
  std::vector<char> badSignature = worked;
  badSignature[0] = '\x7E';
  cases.push_back({"signature", badSignature, "invalid signature"});
  // Differs from kEmptyCache in the third byte alone: 0x12 is 18, where the accepted value 0x11 is
  // 17.
  cases.push_back({"version 18", parseHexVector("7F 01 12 01 01 00 00 00 01 01 00"), "unsupported version"});
  // A count of 2^60 fractions with 12 bytes left: refused before anything grows.
  cases.push_back({"huge count",
                   parseHexVector("7F 01 11 01 01 00 00 00 01 01 01 54 00 00 02 02 01 01 FF 08 00 00 00 00 00 00 00 10 "
                                  "00 04 00 00 80 3F 04 00 00 00 3F 00"),
                   "input stream error"});
  // The hashes are 64-bit, so eight bytes is the widest stored integer that fits, and nine is
  // refused.
  cases.push_back({"wide hash", parseHexVector("7F 01 11 01 01 00 00 00 01 01 01 54 00 00 09"),
                   "requested integer size exceeds type size: 9"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto builder = makeSoftBodyBuilder("arm", tetrahedronSurface());
    // Filled first, so that an empty cache afterwards proves that the failed load cleared it.
    builder->getIntermediatesCache().setVolumeFractions(workedEntry());
    // Created after the builder and anew for each case, so the single message counted below
    // belongs to this load.
    test::LogCapture log;
    EXPECT_FALSE(builder->loadIntermediatesCache(c.bytes.data(), c.bytes.size()));
    EXPECT_FALSE(builder->getIntermediatesCache().volumeFractions());
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].verbosity, corelog::Verbosity_WARNING);
    EXPECT_EQ(messages[0].message,
              "Tissue cache deserialization failed with exception " + c.error + ". Cache will be recomputed.");
  }
}

TEST(IntermediatesCache, FractionsAreUsedOnlyForTheirMeshes) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint64_t tetMeshHash, surfaceHash;
    std::size_t numTets;
    std::vector<float> fractions;
    bool hit;
  };
  // The first two rows hit; every later one breaks one condition. -0.0f compares equal to zero and
  // is in range, while -0.1f and 1.5f are not. One bad fraction rejects the whole entry. With
  // three fractions, both 4 and 2 tets miss, so the count must match exactly.
  const Case cases[] = {
      {258, 255, 3, {1.0f, 0.5f, 0.0f}, true},  {258, 255, 3, {-0.0f, 1.0f, 0.02f}, true},
      {259, 255, 3, {1.0f, 0.5f, 0.0f}, false}, {258, 254, 3, {1.0f, 0.5f, 0.0f}, false},
      {258, 255, 4, {1.0f, 0.5f, 0.0f}, false}, {258, 255, 2, {1.0f, 0.5f, 0.0f}, false},
      {258, 255, 3, {1.0f, nan, 0.0f}, false},  {258, 255, 3, {1.0f, inf, 0.0f}, false},
      {258, 255, 3, {1.0f, -0.1f, 0.0f}, false}, {258, 255, 3, {1.0f, 1.5f, 0.0f}, false},
  };
  for (const Case& c : cases) {
    SoftBodyBuilderIntermediatesCache cache;
    // With nothing stored, even the right hashes and count find nothing.
    EXPECT_EQ(cache.findVolumeFractions(258, 255, 3), nullptr);
    cache.setVolumeFractions({258, 255, c.fractions});
    const std::vector<float>* found = cache.findVolumeFractions(c.tetMeshHash, c.surfaceHash, c.numTets);
    EXPECT_EQ(found != nullptr, c.hit) << c.tetMeshHash << " " << c.surfaceHash << " " << c.numTets << " "
                                       << ::testing::PrintToString(c.fractions);
    if (found) {
      // The result points into the cache and is not a copy, so a caller must not use it after the
      // cache is gone.
      EXPECT_EQ(found, &cache.volumeFractions()->volumeFractions);
    }
  }
}

}  // namespace
}  // namespace Orvane
