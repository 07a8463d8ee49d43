// Oracles: which attachments belong in the world, worked out by hand from the
// ends' enable flags, kinds and sub-tissue roots; where created attachments
// put their points, from the closest points of boxes and planes.
#include "Tavrin/AttachmentBuilder.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/Attachment.h"
#include "Tavrin/AttachmentSliding.h"
#include "Tavrin/Bone.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/Attachments.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

using Eigen::Vector3d;
using test::expectCheckFailure;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Paints every source vertex with weight 1 and flags every target vertex, sizing both regions from
// the ends' own meshes so that the length checks pass. The fixed name "a" is what the expected
// texts starting with "Attachment (a)" refer to.
AttachmentBuilder between(AttachmentBuilder::BodyRef source, AttachmentBuilder::BodyRef target,
                          AttachmentType type = AttachmentType::SLIDING) {
  return AttachmentBuilder("a", source, target, std::vector<float>(getDataMesh(source).positions.size(), 1.0f),
                           std::vector<std::uint8_t>(getDataMesh(target).positions.size(), 1), 1.0f, type);
}

TEST(AttachmentBuilder, RefusesNullEndsSourceFirst) {
  const auto b = std::make_shared<Bone>("b", test::tetrahedron().shared());
  const auto make = [](AttachmentBuilder::BodyRef source, AttachmentBuilder::BodyRef target) {
    // Constructing the temporary is the whole test, since the checks run in the constructor. The
    // regions are empty, which is also wrong for b's mesh, yet the null target is what gets
    // reported, so null ends are checked before region lengths.
    AttachmentBuilder("a", source, target, {}, {}, 1.0f, AttachmentType::FIXED);
  };
  // Both ends are null here, and the source is the one named. The casts give each null a body
  // type, so that BodyRef knows which kind of end it stands for.
  expectCheckFailure([&] { make(static_cast<Bone*>(nullptr), static_cast<SoftBodyBuilder*>(nullptr)); },
                     "Attachment source cannot be null");
  expectCheckFailure([&] { make(b.get(), static_cast<SoftBodyBuilder*>(nullptr)); },
                     "Attachment target cannot be null");
}

TEST(AttachmentBuilder, ValidAndActive) {
  const auto parent = makeSoftBodyBuilder("parent", test::tetrahedron().shared());
  const auto sub1 = makeSoftBodyBuilder("sub1", test::tetrahedron().shared());
  const auto sub2 = makeSoftBodyBuilder("sub2", test::tetrahedron().shared());
  const auto cloth = makeSoftBodyBuilder("cloth", test::tetrahedron().shared());
  // The material type alone makes this builder a cloth end; its mesh is the same tetrahedron that
  // the tissues use.
  cloth->getMaterialParameters().materialType = kMaterialCloth;
  const auto b = std::make_shared<Bone>("b", test::tetrahedron().shared());
  // Both sub-tissues now share one root, which the activity checks below depend on.
  ASSERT_TRUE(sub1->setParent(parent.get()));
  ASSERT_TRUE(sub2->setParent(parent.get()));

  // Valid and active are separate questions. This pair has enabled ends and a real type, so it is
  // valid, but both ends resolve to the same parent body and there is nothing to attach.
  const AttachmentBuilder subs = between(sub1.get(), sub2.get());
  EXPECT_EQ(subs.sourceType(), BodyType::TISSUE);
  EXPECT_TRUE(subs.isValid());
  EXPECT_FALSE(subs.isActive());  // one body
  // A sub-tissue attached to its own parent is likewise one body attached to itself.
  EXPECT_FALSE(between(sub1.get(), parent.get()).isActive());
  // A cloth or a bone end is a body of its own, whatever the roots.
  const AttachmentBuilder toCloth = between(sub1.get(), cloth.get());
  EXPECT_EQ(toCloth.targetType(), BodyType::CLOTH);
  EXPECT_TRUE(toCloth.isActive());
  const AttachmentBuilder toBone = between(sub1.get(), b.get(), AttachmentType::FIXED);
  EXPECT_EQ(toBone.targetType(), BodyType::BONE);
  EXPECT_TRUE(toBone.isActive());
  // The ends are the same as in toBone, so the type NONE is enough by itself to make an attachment
  // invalid.
  EXPECT_FALSE(between(sub1.get(), b.get(), AttachmentType::NONE).isValid());

  // The builders made above are not touched from here on; their answers follow the current state
  // of the ends. With the parent disabled, sub1 and sub2 no longer merge into one body, so the
  // same pair turns active.
  parent->setEnabled(false);
  EXPECT_TRUE(subs.isActive());
  // One disabled end is enough to invalidate the pair, here the target of subs and next the bone
  // of toBone.
  sub2->setEnabled(false);
  EXPECT_FALSE(subs.isValid());
  b->setEnabled(false);
  EXPECT_FALSE(toBone.isValid());

  // Either end may match, and a match means the very same object: sub2 has the same mesh and
  // parent as sub1 but is not an end of toBone.
  EXPECT_TRUE(toBone.referencesBone(b.get()));
  EXPECT_TRUE(toBone.referencesSoftBody(sub1.get()));
  EXPECT_FALSE(toBone.referencesSoftBody(sub2.get()));
  // Null names no end, not even one of the other kind.
  EXPECT_FALSE(toBone.referencesSoftBody(nullptr));
  // Neither end of subs is a bone, so a null bone must not be taken for the missing one.
  EXPECT_FALSE(subs.referencesBone(nullptr));
}

// Builders are also made from stored records: a region of the wrong length is
// an error to report, not a reason to end the host.
TEST(AttachmentBuilder, RegionLengthsAreRecoverableErrors) {
  const auto b = std::make_shared<Bone>("b", test::tetrahedron().shared());
  const auto t = makeSoftBodyBuilder("t", test::tetrahedron().shared());
  const AttachmentBuilder::BodyRef bone = b.get(), tissue = t.get();
  // The tetrahedron has four vertices, so a region needs four entries. Here only the source region
  // is short; in the next case only the target region is.
  expectCheckFailure([&] { AttachmentBuilder("a", tissue, bone, {1, 1, 1}, {1, 1, 1, 1}, 1.0f, AttachmentType::FIXED); },
                     "Error: source region map size doesn't match source mesh size");
  expectCheckFailure([&] { AttachmentBuilder("a", tissue, bone, {1, 1, 1, 1}, {1}, 1.0f, AttachmentType::FIXED); },
                     "Error: target region map size doesn't match target mesh size");
  // The setters apply the same length rule as the constructor but have messages of their own.
  AttachmentBuilder a = between(tissue, bone);
  expectCheckFailure([&] { a.setSourceRegion(std::vector<float>{2, 2}); },
                     "Error: new source attachment region map has wrong size");
  expectCheckFailure([&] { a.setTargetRegion(std::vector<std::uint8_t>{}); },
                     "Error: new target attachment region map has wrong size");
  // A refused setter leaves the old region in place: four weights of 1 and four flags.
  EXPECT_EQ(std::vector<float>(a.getSourceRegion().begin(), a.getSourceRegion().end()),
            std::vector<float>(4, 1.0f));
  EXPECT_EQ(a.getTargetRegion().size(), 4u);
  // A region of the right length replaces the old one, and the weight 3 comes back as given, not
  // cut down to 1.
  a.setSourceRegion(std::vector<float>{0, 3, 0, 0});
  EXPECT_EQ(a.getSourceRegion()[1], 3.0f);
}

TEST(AttachmentBuilder, ValidationOrderAndMessages) {
  const auto b1 = std::make_shared<Bone>("b1", test::tetrahedron().shared());
  const auto b2 = std::make_shared<Bone>("b2", test::tetrahedron().shared());
  const auto t = makeSoftBodyBuilder("t", test::tetrahedron().shared());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    AttachmentBuilder::BodyRef source, target;
    std::vector<float> weights;
    std::vector<std::uint8_t> flags;
    const char* message;
  };
  // The rows follow the order of the checks: two bones, empty source map, empty target map, no
  // active triangle. The first row also has empty maps and still reports the bones. In the third
  // row the NaN weight counts as painted, because the error moves on to the target map.
  const Case cases[] = {
      {b1.get(), b2.get(), {0, 0, 0, 0}, {0, 0, 0, 0}, "Attachment (att) - cannot create an attachment between two bones."},
      {t.get(), b1.get(), {0, 0, 0, 0}, {1, 1, 1, 1}, "Attachment (att) - source map is all zeros."},
      {t.get(), b1.get(), {0, nan, 0, 0}, {0, 0, 0, 0}, "Attachment (att) - target map is all zeros."},
      // Vertices 1, 2, 3 flagged: triangle {1, 2, 3} is active.
      {t.get(), b1.get(), {0, 1, 0, 0}, {0, 1, 1, 1}, ""},
      // Every pair of flagged vertices, no triangle.
      {t.get(), b1.get(), {0, 1, 0, 0}, {1, 0, 0, 1}, "Attachment (att) - target map has no active triangles."},
  };
  for (const Case& c : cases) {
    // Construction accepts all of these ends and maps, even two bones; the rules are applied only
    // when validate() runs.
    AttachmentBuilder a("att", c.source, c.target, c.weights, c.flags, 1.0f, AttachmentType::FIXED);
    EXPECT_EQ(test::checkFailureText([&] { a.validate(); }), c.message);
  }
}

TEST(AttachmentBuilder, FactoryGuards) {
  const auto b = std::make_shared<Bone>("b", test::tetrahedron().shared());
  const auto t = makeSoftBodyBuilder("t", test::tetrahedron().shared());
  const auto c = makeSoftBodyBuilder("c", test::tetrahedron().shared());
  c->getMaterialParameters().materialType = kMaterialCloth;
  // Each specific factory guards its own preconditions. This sliding spec fails the type check of
  // a fixed factory, and further down it fails the end check of createSlidingTriBone, whose type
  // it does match.
  const AttachmentBuilder tissueToBone = between(t.get(), b.get(), AttachmentType::SLIDING);
  expectCheckFailure([&] { tissueToBone.createFixedBoneTet(); },
                     "createFixedBoneTet cannot create FIXED attachment from non-FIXED spec");
  expectCheckFailure([&] { between(t.get(), b.get(), AttachmentType::FIXED).createSlidingTetBone(); },
                     "createSlidingTetBone cannot create SLIDING attachment from non-SLIDING spec");
  expectCheckFailure([&] { tissueToBone.createSlidingTriBone(); }, "createSlidingTriBone must attach from CLOTH");
  expectCheckFailure([&] { between(t.get(), b.get(), AttachmentType::FIXED).createFixedTetTri(); },
                     "createFixedTetTri must attach to CLOTH");
  // Here the source is a cloth, as this factory wants, and the type is FIXED, so the tissue target
  // is the only thing wrong.
  expectCheckFailure([&] { between(c.get(), t.get(), AttachmentType::FIXED).createFixedTriBone(); },
                     "createFixedTriBone must attach to BONE");
  // No body was built for the ends.
  expectCheckFailure([&] { between(t.get(), b.get(), AttachmentType::FIXED).create(); },
                     "Attachment (a) - the source body has not been built.");
  // The ends have no built bodies here either, yet the error is about the type, so create() looks
  // at the type before it asks for the bodies.
  AttachmentBuilder none = between(t.get(), b.get(), AttachmentType::NONE);
  expectCheckFailure([&] { none.create(); }, "Attempt to create a 'none' attachment type");
  none.setSourceRegion(std::vector<float>(4, 0.0f));
  expectCheckFailure([&] { none.create(); }, "Attachment (a) - source map is all zeros.");  // validation first
  // The value 7 passes validation and is refused only when create() finds no factory for it.
  AttachmentBuilder odd = between(t.get(), b.get(), static_cast<AttachmentType>(7));
  expectCheckFailure([&] { odd.create(); }, "Unimplemented attachment type");
}

/// Built bodies and their builders: tissue A fills [0, 2]^3, tissue B [0, 1]^3;
/// cloth C covers [0, 2]^2 at z = 2.5 and cloth D [0, 1]^2 at z = 4; the bone
/// covers [0, 2]^2 at z = 3.
class World {
public:
  // Both tissues and both cloths have two cells per side, so the spacing sets the extent: 2 * 1.0
  // = 2 for A and C, 2 * 0.5 = 1 for B and D. The smaller targets B and D leave some painted
  // points outside them, which is what makes the closest points differ from the painted ones.
  World() {
    tissueA = makeTissue("A", 1.0);
    tissueB = makeTissue("B", 0.5);
    clothC = makeCloth("C", 1.0, 2.5);
    clothD = makeCloth("D", 0.5, 4.0);
    // The bone reuses the cloth sheet layout with z replaced by 3, so bone vertex i lies straight
    // above vertex i of cloth C. The VERTEX_ID tests rely on this match.
    const test::ClothSheet sheet = test::makeClothSheet(2, 2, 1.0);
    std::vector<Vector3d> positions;
    for (int v = 0; v < sheet.numParticles; ++v) {
      positions.emplace_back(sheet.positions[3 * v], sheet.positions[3 * v + 1], 3.0);
    }
    bone = test::makeBone(positions, test::sheetTriangles(sheet));
  }

  // The tests pass raw pointers from these owners into AttachmentBuilder, so a World has to
  // outlive the builders made from it.
  std::shared_ptr<SoftBodyBuilder> tissueA, tissueB, clothC, clothD;
  std::shared_ptr<Bone> bone;

  static std::vector<Vector3d> positionsOf(const AttachmentBuilder::BodyRef& end) {
    return getDataMesh(end).positions;
  }

private:
  // Keeps a shared owner of each built body for the lifetime of the World, so the bodies stay
  // alive whatever the builders hold.
  std::vector<std::shared_ptr<SoftBody>> bodies_;

  std::shared_ptr<SoftBodyBuilder> makeTissue(const std::string& name, double h) {
    const std::shared_ptr<Tissue> body = test::makeTissueBody(test::cubeTetMesh(2, h));
    // The builder's mesh is copied from the body's own surface, so both number their vertices
    // alike and a weight painted on vertex i refers to surface vertex i of the body.
    std::vector<Vector3d> positions = body->getTriMesh().positions();
    std::vector<Eigen::Vector3i> triangles = body->getTriMesh().triangles();
    auto builder = makeSoftBodyBuilder(name, std::make_shared<TriMeshData>(std::move(positions), std::move(triangles)));
    // Without a built body on the builder, create() ends in the "has not been built" error that
    // FactoryGuards expects.
    builder->setBuiltSoftBody(body);
    bodies_.push_back(body);
    return builder;
  }
  std::shared_ptr<SoftBodyBuilder> makeCloth(const std::string& name, double h, double z) {
    test::ClothSheet sheet = test::makeClothSheet(2, 2, h);
    // Positions are flat x, y, z triples, so index 3 * v + 2 is the height. It has to be set
    // before the body is made, or the body and the builder's mesh would lie at different heights.
    for (int v = 0; v < sheet.numParticles; ++v) sheet.positions[3 * v + 2] = z;
    const std::shared_ptr<Cloth> body = test::makeClothBody(sheet);
    std::vector<Vector3d> positions;
    for (int v = 0; v < sheet.numParticles; ++v) positions.emplace_back(&sheet.positions[3 * v]);
    auto builder = makeSoftBodyBuilder(name, std::make_shared<TriMeshData>(std::move(positions),
                                                                           test::sheetTriangles(sheet)));
    // Without this the end would count as a tissue, and create() would choose a different factory.
    builder->getMaterialParameters().materialType = kMaterialCloth;
    builder->setBuiltSoftBody(body);
    bodies_.push_back(body);
    return builder;
  }
};

// Each column is one point.
std::vector<Vector3d> pointsOf(const AttachmentPoints& m) {
  std::vector<Vector3d> out;
  for (Eigen::Index i = 0; i < m.cols(); ++i) out.emplace_back(m.col(i));
  return out;
}

void expectNear(const std::vector<Vector3d>& actual, const std::vector<Vector3d>& expected, const char* what) {
  // ASSERT leaves only this helper, not the calling test; that is enough to keep the loop from
  // indexing past the shorter list. A NaN coordinate fails the distance check too, since NaN is
  // not less than the tolerance.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_LT((actual[i] - expected[i]).norm(), 1e-6) << what << " " << i << ": " << actual[i].transpose() << " vs "
                                                      << expected[i].transpose();
  }
}

std::vector<Vector3d> mapped(const std::vector<Vector3d>& points, const std::function<Vector3d(Vector3d)>& f) {
  std::vector<Vector3d> out;
  for (const Vector3d& p : points) out.push_back(f(p));
  return out;
}

// Every factory makes its class; fixed ones put both sides of each point where
// the proxies must be (every vertex painted): onto a tissue target its closest
// point of the box unless inside, onto a cloth or bone target the closest
// point of its plane patch, the other side held at the same place.
TEST(AttachmentBuilder, FactoriesMakeTheirClassesAndPlaceTheirPoints) {
  World w;
  // Clamping each axis to [0, 1] gives the closest point of B's box and leaves inside points
  // alone: (2, 1, 0) becomes (1, 1, 0).
  const auto inB = [](Vector3d p) { return Vector3d(p.cwiseMax(0.0).cwiseMin(1.0)); };
  const auto onC = [](Vector3d p) { return Vector3d(std::clamp(p.x(), 0.0, 2.0), std::clamp(p.y(), 0.0, 2.0), 2.5); };
  // No clamping in x and y is needed, because the sources used with this map, A and C, cover the
  // same [0, 2] square as the bone.
  const auto onBone = [](Vector3d p) { return Vector3d(p.x(), p.y(), 3.0); };
  // Only the upper bound matters, as no painted coordinate is negative. The bone corner (2, 0, 3)
  // goes to (1, 0, 4).
  const auto onD = [](Vector3d p) { return Vector3d(std::min(p.x(), 1.0), std::min(p.y(), 1.0), 4.0); };
  const auto same = [](Vector3d p) { return p; };
  using Map = std::function<Vector3d(Vector3d)>;
  struct Case {
    AttachmentBuilder::BodyRef source, target;
    AttachmentType type;
    std::type_index made;
    // Where the attachment's first and second body hold each painted point;
    // the sliding classes place their second side themselves.
    Map sourceSide, targetSide;
  };
  SoftBodyBuilder *A = w.tissueA.get(), *B = w.tissueB.get(), *C = w.clothC.get(), *D = w.clothD.get();
  Bone* bone = w.bone.get();
  const AttachmentType F = AttachmentType::FIXED, S = AttachmentType::SLIDING;
  // The expected places depend on the pair, even with the offset removed. A onto cloth C puts both
  // sides at z = 2.5, A onto the bone moves only the target side to z = 3, and C onto B or D
  // leaves both sides at the painted vertex. One fixed class serves both directions of a pair,
  // such as tissue to bone and bone to tissue, while the sliding classes differ by direction.
  const Case cases[] = {
      {A, B, F, typeid(AttachmentFixedTetTet), inB, inB},
      {A, C, F, typeid(AttachmentFixedTetTri), onC, onC},
      {A, bone, F, typeid(AttachmentFixedTetBone), same, onBone},
      {C, B, F, typeid(AttachmentFixedTetTri), same, same},
      {C, D, F, typeid(AttachmentFixedTriTri), same, same},
      {C, bone, F, typeid(AttachmentFixedClothBone), same, onBone},
      {bone, B, F, typeid(AttachmentFixedTetBone), inB, inB},
      {bone, D, F, typeid(AttachmentFixedClothBone), onD, onD},
      {A, B, S, typeid(AttachmentSlidingTissueOnTissue), same, nullptr},
      {A, C, S, typeid(AttachmentSlidingTissueOnCloth), same, nullptr},
      {A, bone, S, typeid(AttachmentSlidingTissueOnBone), same, nullptr},
      {C, B, S, typeid(AttachmentSlidingClothOnTissue), same, nullptr},
      {C, D, S, typeid(AttachmentSlidingClothOnCloth), same, nullptr},
      {C, bone, S, typeid(AttachmentSlidingClothOnBone), same, nullptr},
      {bone, B, S, typeid(AttachmentSlidingBoneOnTissue), same, nullptr},
      {bone, D, S, typeid(AttachmentSlidingBoneOnCloth), same, nullptr},
  };
  for (const Case& c : cases) {
    AttachmentBuilder a = between(c.source, c.target, c.type);
    // The maps above hold for a removed offset; with 0 the bone side would stay at the painted
    // vertex, as the next test shows.
    a.setRemoveOffset(1);
    const std::shared_ptr<Attachment> made = a.create();
    ASSERT_TRUE(made);
    const Attachment& attachment = *made;
    // typeid on a reference to a polymorphic object yields its dynamic type, so this tells the
    // concrete classes apart behind the Attachment base.
    EXPECT_EQ(std::type_index(typeid(attachment)), c.made) << c.made.name();
    const std::vector<Vector3d> painted = World::positionsOf(c.source);
    // Every source vertex is painted and every target vertex flagged, so no point may be dropped.
    EXPECT_EQ(attachment.numProxies(), static_cast<std::int64_t>(painted.size())) << c.made.name();
    expectNear(pointsOf(attachment.sourceProxies()), mapped(painted, c.sourceSide), c.made.name());
    // An empty std::function tests false, which skips this check for the sliding rows.
    if (c.targetSide) expectNear(pointsOf(attachment.targetProxies()), mapped(painted, c.targetSide), c.made.name());
  }
}

TEST(AttachmentBuilder, RemoveOffsetAndVertexIdOnBone) {
  World w;
  AttachmentBuilder a = between(w.clothC.get(), w.bone.get(), AttachmentType::FIXED);
  const std::vector<Vector3d> painted = World::positionsOf(w.clothC.get());
  a.setRemoveOffset(0);
  // With the offset kept, the bone side holds the points at the cloth's height of 2.5; the table
  // above expects 3 for the same pair once the offset is removed.
  expectNear(pointsOf(a.create()->targetProxies()), painted, "offset kept");
  // A cloth target keeps only the anchors: its proxies lie on it either way.
  AttachmentBuilder toCloth = between(w.tissueA.get(), w.clothC.get(), AttachmentType::FIXED);
  // A spans the same square as C, so the closest point only changes z.
  const std::vector<Vector3d> onC =
      mapped(World::positionsOf(w.tissueA.get()), [](Vector3d p) { return Vector3d(p.x(), p.y(), 2.5); });
  for (const int removeOffset : {0, 1}) {
    toCloth.setRemoveOffset(removeOffset);
    expectNear(pointsOf(toCloth.create()->sourceProxies()), onC, "cloth proxies");
  }

  // VERTEX_ID: vertex i lands on bone vertex i, and unflagged target vertices drop their points.
  std::vector<std::uint8_t> flags(9, 1);
  // Vertex 0 is the only one unflagged, so eight of the nine points must remain.
  flags[0] = 0;
  a.setTargetRegion(flags);
  a.setCorrespondenceStyle(static_cast<std::int32_t>(CorrespondenceStyle::VERTEX_ID));
  // Removing the offset brings the target side onto the bone vertices, so it can be compared with
  // the rest positions.
  a.setRemoveOffset(1);
  const std::shared_ptr<Attachment> made = a.create();
  // Dropping the first rest position matches the unflagged vertex, and the others must keep their
  // order.
  std::vector<Vector3d> expected = w.bone->restPositions();
  expected.erase(expected.begin());
  expectNear(pointsOf(made->targetProxies()), expected, "vertex id");
}

// A bone vertex of no triangle would have placed its point at the origin.
TEST(AttachmentBuilder, VertexIdSkipsTargetVerticesOfNoTriangle) {
  World w;
  std::vector<Eigen::Vector3i> triangles = test::sheetTriangles(test::makeClothSheet(2, 2));
  // Two by two cells with two triangles each make eight triangles; the first four use vertices 0
  // to 5 only.
  triangles.resize(4);  // the lower row of cells: vertices 6, 7 and 8 are in no triangle
  const auto bone = test::makeBone(w.bone->restPositions(), triangles);
  // All nine target flags stay set, so the last three points are lost for want of a triangle, not
  // because of the target region.
  AttachmentBuilder a = between(w.clothC.get(), bone.get(), AttachmentType::FIXED);
  a.setCorrespondenceStyle(static_cast<std::int32_t>(CorrespondenceStyle::VERTEX_ID));
  a.setRemoveOffset(1);
  // The capture has to be in place before create(), which is when the message is logged.
  test::LogCapture log;
  const std::shared_ptr<Attachment> made = a.create();
  const std::vector<Vector3d> expected(bone->restPositions().begin(), bone->restPositions().begin() + 6);
  expectNear(pointsOf(made->targetProxies()), expected, "placed");
  const std::vector<std::string> texts = log.texts();
  // The whole text has to match, count included, but it may stand anywhere among the captured
  // messages.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "3 painted attachment vertices match target vertices of no triangle and are left out of the "
                      "attachment."),
            texts.end());
}

TEST(AttachmentBuilder, HardFlagUniqueIdAndReplacement) {
  World w;
  AttachmentBuilder a = between(w.tissueA.get(), w.bone.get(), AttachmentType::SLIDING);
  struct Case {
    float stiffness;
    bool flag;
    bool hard;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An infinite stiffness of either sign makes the attachment hard, and so does the flag with a
  // finite stiffness. NaN is not infinite, so without the flag it stays soft.
  const Case cases[] = {{static_cast<float>(kInf), false, true},
                        {-static_cast<float>(kInf), false, true},
                        {5.0f, true, true},
                        {nan, false, false},
                        {5.0f, false, false}};
  std::uint64_t id = 10;
  for (const Case& c : cases) {
    a.setStiffness(c.stiffness);
    a.setIsHard(c.flag);
    // The id is raised before use, so the first attachment gets 11 and the one it replaces in a
    // later round carries id - 1.
    a.setUniqueId(++id);
    // Null in the first round. Later it holds a share in the attachment about to be replaced,
    // which allows that one to be inspected after create().
    const std::shared_ptr<Attachment> previous = a.getAttachment();
    const std::shared_ptr<Attachment> made = a.create();
    EXPECT_NE(made, previous);
    EXPECT_EQ(a.getAttachment(), made);
    EXPECT_EQ(made->isHard(), c.hard) << c.stiffness << " " << c.flag;
    EXPECT_EQ(made->getUniqueId(), id);
    if (previous) {
      EXPECT_EQ(previous->getUniqueId(), id - 1);  // still whole for its holder
    }
  }
}

// The spatial queries throw the integer -1 for a NaN point; create turns that
// into an error naming the attachment and keeps the attachment it had.
TEST(AttachmentBuilder, NonFinitePositionKeepsPreviousAttachment) {
  World w;
  // The all-zero source map is accepted here because only validation refuses it, and the region is
  // painted before the first create().
  AttachmentBuilder a("muscle", w.tissueA.get(), w.bone.get(),
                      std::vector<float>(World::positionsOf(w.tissueA.get()).size(), 0.0f),
                      std::vector<std::uint8_t>(9, 1), 1.0f, AttachmentType::FIXED);
  std::vector<float> region(a.getSourceRegion().begin(), a.getSourceRegion().end());
  // Only vertex 3 is painted, so it becomes the single point of the attachment. The error below
  // therefore says point 0: it counts painted points, not mesh vertices.
  region[3] = 1.0f;
  a.setSourceRegion(region);
  const std::shared_ptr<Attachment> first = a.create();
  // The mesh is changed behind the builder after one successful create(), so the next call has to
  // read the positions anew to meet the NaN.
  w.tissueA->getSurfaceMesh()->positions[3] = Vector3d(std::nan(""), 0, 0);
  expectCheckFailure([&] { a.create(); },
                     "Attachment (muscle) - point 0 at (nan, 0, 0) cannot be placed on the target: a position is not "
                     "finite");
  // The same pointer as before shows that the stored attachment is replaced only after the new one
  // has been made.
  EXPECT_EQ(a.getAttachment(), first);
}

}  // namespace
}  // namespace Orvane
