#include "Tavrin/BuilderArchive.h"

#include <algorithm>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/ArchiveBytes.h"
#include "fixtures/BuilderRig.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using namespace Orvane;
using test::hexBytes;
using test::parseHexVector;

using test::Rig;

std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

/// The string's stored bytes: length, then the characters.
std::string storedString(const std::string& s) {
  return hexBytes(std::string{1, static_cast<char>(s.size())}) + " " + hexBytes(s);
}

TEST(BuilderArchive, EmptyCreatureBuilderBytes) {
  const CreatureBuilder empty("c");
  const std::vector<char> bytes = saveCreatureBuilder(empty);
  EXPECT_EQ(hexBytes(bytes),
            "7F 01 11 00 01 01 00 00 01 01 63 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "04 00 80 BB 44 04 CD CC CC 3E 04 00 00 80 3F 04 00 00 80 3F 04 C3 F5 1C 41 "
            "08 00 00 00 20 11 11 A1 3F 08 55 55 55 55 55 55 A5 3F");
  const auto loaded = loadCreatureBuilder(bytes);
  EXPECT_EQ(loaded->getName(), "c");
  EXPECT_TRUE(loaded->isDirty());
  EXPECT_EQ(loaded->getCreature(), nullptr);
  EXPECT_EQ(loaded->getSimulationParameters().gravityMagnitude, 9.81f);
}

// A count far beyond the bytes left is refused before anything is allocated.
TEST(BuilderArchive, CountsAreBoundedByTheBytesLeft) {
  std::string hex = hexBytes(saveCreatureBuilder(CreatureBuilder("c")));
  const std::string firstMap = "01 01 63 00 00 00 00";
  const std::size_t at = hex.find(firstMap);
  ASSERT_NE(at, std::string::npos);
  hex.replace(at, firstMap.size(), "01 01 63 00 00 08 FF FF FF FF FF FF FF 7F 00");
  EXPECT_THROW(loadCreatureBuilder(parseHexVector(hex)), boost::archive::archive_exception);
}

// Loading gives the same description, shared objects shared once more, every
// record dirty and nothing built; saving it again gives the same bytes.
TEST(BuilderArchive, RoundTripGivesDirtyRecordsAndTheSameBytes) {
  Rig rig;
  const TetMesh tets = test::unitTetMesh();
  rig.inner->setTetMesh(&tets);
  const std::vector<char> bytes = saveCreatureBuilder(rig.creature);
  // The shared fibre builder is stored once, its name with it.
  const std::string hex = hexBytes(bytes);
  EXPECT_EQ(countOf(hex, storedString("biceps")), 1u);

  const auto loaded = loadCreatureBuilder(bytes);
  EXPECT_EQ(hexBytes(saveCreatureBuilder(*loaded)), hex);
  EXPECT_TRUE(loaded->isDirty());
  EXPECT_EQ(loaded->getCreature(), nullptr);

  const auto tissues = loaded->getSoftBodyBuilders();
  ASSERT_EQ(tissues.size(), 2u);
  EXPECT_EQ(tissues[0]->getName(), "outer");
  EXPECT_EQ(tissues[1]->getName(), "inner");
  EXPECT_EQ(tissues[1]->getParent(), tissues[0].get());
  EXPECT_EQ(tissues[0]->getTetMesh(), nullptr);
  ASSERT_NE(tissues[1]->getTetMesh(), nullptr);
  const FlatTetMesh stored(*tissues[1]->getTetMesh()), original(*rig.inner->getTetMesh());
  EXPECT_EQ(stored.positions, original.positions);
  EXPECT_EQ(stored.tets, original.tets);
  EXPECT_FALSE(tissues[1]->getSurfaceEmbedding());
  EXPECT_EQ(*tissues[1]->getSurfaceMesh(), *rig.inner->getSurfaceMesh());
  ASSERT_EQ(tissues[0]->getFibers().size(), 1u);
  EXPECT_EQ(tissues[0]->getFibers()[0], tissues[1]->getFibers()[0]);
  EXPECT_EQ(tissues[1]->getFibers()[0]->getDataMesh(), tissues[1]->getSurfaceMesh());
  EXPECT_EQ(tissues[0]->getFibers()[0]->getTailVertices(), std::vector<int>{5});
  for (const auto& t : tissues) {
    const auto* record = loaded->findTissueRecord(t.get());
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->dirty);
    EXPECT_EQ(record->built, nullptr);
    EXPECT_TRUE(t->isDirty());
  }
  const auto bones = loaded->getBones();
  ASSERT_EQ(bones.size(), 1u);
  EXPECT_EQ(bones[0]->getUniqueId(), 77u);
  const auto attachments = loaded->getAttachmentBuilders();
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(boost::get<SoftBodyBuilder*>(attachments[0]->getSource()), tissues[0].get());
  EXPECT_EQ(boost::get<Bone*>(attachments[0]->getTarget()), bones[0].get());
  EXPECT_EQ(boost::get<Bone*>(attachments[1]->getSource()), bones[0].get());
  EXPECT_EQ(attachments[1]->getStiffness(), 2.0f);
  EXPECT_TRUE(loaded->findAttachmentRecord(attachments[1].get())->dirty);
}

// A builder without a surface stores its null mesh pointer as the first
// triangle-mesh pointer of the stream: preamble 00 01 01, class id -1.
TEST(BuilderArchive, NullMeshPointer) {
  CreatureBuilder creature("n");
  creature.setTissues({makeSoftBodyBuilder("bare", nullptr)});
  const std::string hex = hexBytes(saveCreatureBuilder(creature));
  EXPECT_NE(hex.find(storedString("bare") + " 00 01 01 02 FF FF"), std::string::npos) << hex;
  const auto loaded = loadCreatureBuilder(parseHexVector(hex));
  EXPECT_EQ(loaded->getSoftBodyBuilders().at(0)->getSurfaceMesh(), nullptr);
}

// The attachment from the bone stores alternative 1; a stored 2 is refused.
TEST(BuilderArchive, VariantIndexAboveOneIsUnsupported) {
  Rig rig;
  std::vector<char> bytes = saveCreatureBuilder(rig.creature);
  const std::string name = test::parseHex(storedString("fromBone"));
  const std::string all(bytes.begin(), bytes.end());
  std::size_t at = all.find(name);
  ASSERT_NE(at, std::string::npos);
  at += name.size();
  // Source variant: its preamble (first variant of the stream? then 01 01 00),
  // object id, then the alternative index.
  const std::string preamble = test::parseHex("01 01 00");
  if (all.compare(at, 3, preamble) == 0) at += 3;
  at += 1 + static_cast<std::size_t>(static_cast<unsigned char>(all[at]));
  ASSERT_EQ(hexBytes(std::string(all, at, 2)), "01 01");
  bytes[at + 1] = 2;
  try {
    loadCreatureBuilder(bytes);
    ADD_FAILURE() << "loaded";
  } catch (const boost::archive::archive_exception& e) {
    EXPECT_EQ(std::string(e.what()), "unsupported version");
  }
}

// A fibre builder whose stored mesh pointer is null is refused, not built.
TEST(BuilderArchive, RecordsTheConstructorsCannotTakeAreRefused) {
  Rig rig;
  const std::vector<char> bytes = saveCreatureBuilder(rig.creature);
  const std::string all(bytes.begin(), bytes.end());
  const std::string name = test::parseHex(storedString("biceps"));
  std::size_t at = all.find(name);
  ASSERT_NE(at, std::string::npos);
  at += name.size();
  // The mesh pointer: class id, then the reference to the stored mesh.
  std::size_t end = at + 1 + static_cast<std::size_t>(static_cast<unsigned char>(all[at]));
  end += 1 + static_cast<std::size_t>(static_cast<unsigned char>(all[end]));
  const std::string patched = all.substr(0, at) + test::parseHex("02 FF FF") + all.substr(end);
  try {
    loadCreatureBuilder(std::vector<char>(patched.begin(), patched.end()));
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "A stored fiber builder 'biceps' has no mesh");
  }
}

// Every cut of a full stream fails with an error; nothing crashes or leaks.
TEST(BuilderArchive, CutStreamsFailCleanly) {
  Rig rig;
  const std::vector<char> bytes = saveCreatureBuilder(rig.creature);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::vector<char> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_ANY_THROW(loadCreatureBuilder(part)) << cut;
  }
}

}  // namespace

// The stored description opens with the builder's pointer: its class id is
// 0, the builder's entry in the reader's class table, or -1 for none. Any other
// id is refused before the archive library looks it up.
TEST(BuilderArchive, ClassIdsOutsideTheTableAreRefused) {
  const std::vector<char> empty = saveCreatureBuilder(CreatureBuilder("empty"));
  ASSERT_GE(empty.size(), 4u);
  ASSERT_EQ(hexBytes(std::string(empty.begin(), empty.begin() + 4)), "7F 01 11 00");
  for (const char* id : {"02 fe ff", "02 00 80", "01 01", "01 05"}) {
    std::vector<char> bytes = {empty[0], empty[1], empty[2]};
    const std::string coded = test::parseHex(id);
    bytes.insert(bytes.end(), coded.begin(), coded.end());
    bytes.insert(bytes.end(), empty.begin() + 4, empty.end());
    try {
      loadCreatureBuilder(bytes);
      ADD_FAILURE() << id;
    } catch (const boost::archive::archive_exception& e) {
      EXPECT_EQ(std::string(e.what()), "input stream error") << id;
    }
  }
}

// A pointer that names an earlier object by its object id must name one of
// its own class: this stream (found by fuzzing) made a builder's pointer name
// another object, which then passed for a builder.
TEST(BuilderArchive, APointerToAnObjectOfAnotherClassIsRefused) {
  const std::string bytes = test::parseHex(
      "7f 00 00 00 01 01 01 01 00 00 01 03 01 01 01 01 00 00 01 03 01 01 01 01 00 00 01 03 01 00 00 01 00 00 01 03 "
      "01 00 00 00");
  try {
    loadCreatureBuilder(std::vector<char>(bytes.begin(), bytes.end()));
    ADD_FAILURE() << "loaded";
  } catch (const boost::archive::archive_exception& e) {
    EXPECT_EQ(std::string(e.what()), "input stream error");
  }
}

namespace {

// Every index a stored record carries is checked against its own mesh when
// the record loads: a description saved with a bad one is refused whole,
// naming the record, before any build could read outside the mesh.
TEST(BuilderArchive, IndicesOutsideTheirMeshesAreRefusedNamingTheRecord) {
  struct Case {
    const char* name;
    void (*damage)(Rig&);
    std::string message;
  };
  const Case cases[] = {
      {"surface triangle", [](Rig& r) { r.outer->getSurfaceMesh()->triangles[0][1] = -5; },
       "A stored surface of tissue 'outer' has a triangle index -5 outside its 4 vertices"},
      {"collision triangle",
       [](Rig& r) {
         auto mesh = test::tetrahedron().shared();
         mesh->triangles[2][0] = 4;
         r.outer->setCollisionMesh(mesh);
       },
       "A stored collision surface of tissue 'outer' has a triangle index 4 outside its 4 vertices"},
      {"muscle surface",
       [](Rig& r) {
         auto mesh = std::make_shared<TriMeshData>(*r.inner->getSurfaceMesh());
         mesh->triangles[11][2] = 8;
         auto fibre = std::make_shared<FiberBuilder>("biceps", mesh, std::vector<int>{0, 1}, std::vector<int>{5});
         r.outer->setFibers({fibre});
         r.inner->setFibers({fibre});
       },
       "A stored surface of muscle 'biceps' has a triangle index 8 outside its 8 vertices"},
      {"muscle head",
       [](Rig& r) {
         auto fibre = std::make_shared<FiberBuilder>("biceps", r.inner->getSurfaceMesh(), std::vector<int>{0, 8},
                                                     std::vector<int>{5});
         r.outer->setFibers({fibre});
         r.inner->setFibers({fibre});
       },
       "A stored head of muscle 'biceps' has a vertex index 8 outside its 8 vertices"},
      {"muscle tail",
       [](Rig& r) {
         auto fibre = std::make_shared<FiberBuilder>("biceps", r.inner->getSurfaceMesh(), std::vector<int>{0, 1},
                                                     std::vector<int>{-2});
         r.outer->setFibers({fibre});
         r.inner->setFibers({fibre});
       },
       "A stored tail of muscle 'biceps' has a vertex index -2 outside its 8 vertices"},
  };
  for (const Case& c : cases) {
    Rig rig;
    c.damage(rig);
    const std::vector<char> bytes = saveCreatureBuilder(rig.creature);
    try {
      loadCreatureBuilder(bytes);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }

  // A bone's rest mesh: its adjacency is made from the triangles on loading.
  auto mesh = test::tetrahedron().shared();
  CreatureBuilder creature("bones");
  creature.setBones({std::make_shared<Bone>("femur", mesh)});
  mesh->triangles[1][1] = 1000;
  try {
    loadCreatureBuilder(saveCreatureBuilder(creature));
    ADD_FAILURE() << "bone: loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "A stored rest mesh of bone 'femur' has a triangle index 1000 outside its 4 vertices");
  }
}

}  // namespace
