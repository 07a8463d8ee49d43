/*
 * Checks the text and binary forms in which tet and voxel meshes are saved, by writing scratch
 * files and comparing the bytes read back with values worked out by hand. One shared mesh, built
 * by describedMesh, goes through both forms: its text is held against kDescribedText, and its
 * binary form is decoded in file order by BinaryReader. The last test forces failures with a
 * folder that does not exist and with /dev/full, so these tests need a Linux-like system. There
 * the return code, the logged message and the untouched byte count are what matter.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/cubicMesh.h"
#include "Halden/tetMesh.h"
#include "fixtures/LogCapture.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Material = VolumetricMesh::Material;
using Set = VolumetricMesh::Set;
using Region = VolumetricMesh::Region;

// A name may contain a slash: "no-such-folder/mesh.txt" becomes a file in the folder
// volumetricMeshFiles_no-such-folder, which nothing here creates.
std::string scratchPath(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / ("volumetricMeshFiles_" + name)).string();
}

std::string readFile(const std::string& path) {
  // Binary mode rules out newline translation, so comparisons really are of bytes. A file that
  // cannot be opened yields an empty string, not an error, so callers assert that the save
  // succeeded first.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// 5 vertices whose coordinates exercise the number format, 9 tets, an
/// isotropic and an orthotropic material, sets of 9, 0, 3 and 8 elements
/// besides set 0, and three regions.
TetMesh describedMesh() {
  // Together these pin 15 significant digits and the switch to exponents: 1/3 ends after fifteen
  // 3s, 1e-4 stays 0.0001 while 1e-5 becomes 1E-05, 1e15 becomes 1E+15, and negative zero keeps
  // its sign.
  const double positions[] = {0,    0,    0,   0.1, 1.0 / 3.0, -2.5e-7, 1e20, 123456789.125, -0.0,
                              1.5,  2,    1e-5, 1e-4, 1e15,    1e16};
  // Indices count from 0 here and in the binary form but from 1 in the text, so the last tet 2 3 4
  // 0 is written there as "9 3 4 5 1".
  const int tets[] = {0, 1, 2, 3, 1, 2, 3, 4, 0, 1, 2, 4, 0, 2, 3, 4, 0, 1, 3, 4,
                      4, 3, 2, 1, 3, 2, 1, 0, 4, 0, 1, 2, 2, 3, 4, 0};
  const double moduli[9] = {1e5, 2e5, 3e5, 0.1, 0.2, 0.3, 4e4, 5e4, 6e4};
  const double rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const VolumetricMesh::ENuMaterial soft("soft", 900, 1e4, 0.4);
  const VolumetricMesh::OrthotropicMaterial fibres("fibres", 1050, moduli, rotation);
  const Material* materials[] = {&soft, &fibres};
  // The set "nine" holds the same elements as set 0, yet it is written out while set 0 is not:
  // position in the list decides, not content.
  const Set all("allElements", 0, 9), nine("nine", 0, 9), empty("empty", 0, 0);
  // Given out of order, "three" must still be written ascending, as 1, 5, 9. "eight" fills exactly
  // one line of the text, which must not be followed by an extra blank element line.
  const Set three("three", std::vector<int>{8, 0, 4}), eight("eight", 0, 8);
  const Set* sets[] = {&all, &nine, &empty, &three, &eight};
  // A region takes the set index first and the material index second, so r1 gives set "three" the
  // material "soft".
  const Region r0(1, 1), r1(3, 0), r2(2, 0);
  const Region* regions[] = {&r0, &r1, &r2};
  return TetMesh(5, positions, 9, tets, 2, materials, 5, sets, 3, regions);
}

// Elements of a set are broken into lines of eight, each entry followed by a comma and a space,
// even the last one. The orthotropic line holds the density, nine moduli and nine rotation
// entries.
const char* const kDescribedText =
    "# Halden mesh file.\n"
    "# 5 vertices, 9 elements\n"
    "\n"
    "*VERTICES\n"
    "5 3 0 0\n"
    "1 0 0 0\n"
    "2 0.1 0.333333333333333 -2.5E-07\n"
    "3 1E+20 123456789.125 -0\n"
    "4 1.5 2 1E-05\n"
    "5 0.0001 1E+15 1E+16\n"
    "\n"
    "*ELEMENTS\n"
    "TET\n"
    "9 4 0\n"
    "1 1 2 3 4\n"
    "2 2 3 4 5\n"
    "3 1 2 3 5\n"
    "4 1 3 4 5\n"
    "5 1 2 4 5\n"
    "6 5 4 3 2\n"
    "7 4 3 2 1\n"
    "8 5 1 2 3\n"
    "9 3 4 5 1\n"
    "\n"
    "*MATERIAL soft\n"
    "ENU, 900, 10000, 0.4\n"
    "\n"
    "*MATERIAL fibres\n"
    "ORTHOTROPIC, 1050, 100000, 200000, 300000, 0.1, 0.2, 0.3, 40000, 50000, 60000, 0, 1, 0, -1, 0, 0, 0, 0, 1\n"
    "\n"
    "*SET nine\n"
    "1, 2, 3, 4, 5, 6, 7, 8, \n"
    "9, \n"
    "\n"
    "*SET empty\n"
    "\n"
    "*SET three\n"
    "1, 5, 9, \n"
    "\n"
    "*SET eight\n"
    "1, 2, 3, 4, 5, 6, 7, 8, \n"
    "\n"
    "*REGION\n"
    "nine, fibres\n"
    "\n"
    "*REGION\n"
    "three, soft\n"
    "\n"
    "*REGION\n"
    "empty, soft\n"
    "\n";

TEST(VolumetricMeshFiles, TextFileByteForByte) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<VolumetricMesh>()> mesh;
    std::string expected;
  };
  // Null arrays are accepted in the second case because both counts are zero. The default region
  // names allElements although no such set section is written. In the voxel case the vertices run
  // x fastest, but the element lists corners around each face, hence 1 2 4 3 and then 5 6 8 7.
  const std::vector<Case> cases{
      {"described", [] { return describedMesh().clone(); }, kDescribedText},
      {"default material, no vertices, no elements",
       [] { return std::make_unique<TetMesh>(0, nullptr, 0, nullptr, 1e6, 0.45, 1000); },
       "# Halden mesh file.\n# 0 vertices, 0 elements\n\n*VERTICES\n0 3 0 0\n\n*ELEMENTS\nTET\n0 4 0\n\n"
       "*MATERIAL defaultMaterial\nENU, 1000, 1000000, 0.45\n\n*REGION\nallElements, defaultMaterial\n\n"},
      {"one voxel",
       [] { return Orvane::test::voxelBlock(1, 1, 1, 0.5, Eigen::Vector3d(-1, 0, 2)).clone(); },
       "# Halden mesh file.\n# 8 vertices, 1 elements\n\n*VERTICES\n8 3 0 0\n"
       "1 -1 0 2\n2 -0.5 0 2\n3 -1 0.5 2\n4 -0.5 0.5 2\n5 -1 0 2.5\n6 -0.5 0 2.5\n7 -1 0.5 2.5\n8 -0.5 0.5 2.5\n"
       "\n*ELEMENTS\nCUBIC\n1 8 0\n1 1 2 4 3 5 6 8 7\n\n"
       "*MATERIAL defaultMaterial\nENU, 1000, 1000000, 0.45\n\n*REGION\nallElements, defaultMaterial\n\n"},
  };
  for (const Case& c : cases) {
    const std::string path = scratchPath("text.mesh");
    const std::unique_ptr<VolumetricMesh> mesh = c.mesh();
    ASSERT_EQ(mesh->saveText(path.c_str()), 0) << c.name;
    EXPECT_EQ(readFile(path), c.expected) << c.name;
    // Without this removal, a save() that wrote nothing could pass on the file left by saveText().
    std::remove(path.c_str());
    ASSERT_EQ(mesh->save(path.c_str()), 0) << c.name;
    EXPECT_EQ(readFile(path), c.expected) << c.name;
  }
}

/// Reads the binary form field by field, failing on a short read.
class BinaryReader {
public:
  explicit BinaryReader(std::string bytes) : bytes(std::move(bytes)) {}
  template <typename T>
  T read() {
    T value{};
    // On a short read the position stays where it was and a zero value is returned, so the test
    // goes on and reports the mismatch as well.
    if (at + sizeof(T) > bytes.size()) {
      ADD_FAILURE() << "file ends at byte " << bytes.size();
      return value;
    }
    // Fields are packed without padding, so a cast pointer could be misaligned. In the described
    // mesh the type of "fibres" starts at byte 338, which is not a multiple of 4.
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  // A count of 0 gives an empty vector and consumes nothing, which is what the set "empty" relies
  // on.
  template <typename T>
  std::vector<T> read(int count) {
    std::vector<T> out;
    for (int i = 0; i < count; ++i) out.push_back(read<T>());
    return out;
  }
  // Names are stored as a length and then that many characters, with no terminator to skip.
  std::string readName() {
    const int length = read<int>();
    std::string name = bytes.substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    return name;
  }
  // True only when the reads consumed exactly the whole file, so trailing bytes are noticed too.
  bool atEnd() const { return at == bytes.size(); }

private:
  std::string bytes;
  std::size_t at = 0;
};

TEST(VolumetricMeshFiles, BinaryLayoutAndCount) {
  const TetMesh mesh = describedMesh();
  const std::string path = scratchPath("binary.mesh");
  std::uint32_t written = 0;
  ASSERT_EQ(mesh.saveBinary(path.c_str(), &written), 0);
  const std::string bytes = readFile(path);
  EXPECT_EQ(written, bytes.size());

  BinaryReader in(bytes);
  EXPECT_EQ(in.read<double>(), 1.0);
  EXPECT_EQ(in.read<int>(), 1);
  EXPECT_EQ(in.read<int>(), 5);
  EXPECT_EQ(in.read<double>(15), std::vector<double>(mesh.getVertices(), mesh.getVertices() + 15));
  EXPECT_EQ(in.read<int>(), 9);
  EXPECT_EQ(in.read<int>(), 4);
  // Reading 36 indices from element 0's pointer relies on the mesh keeping all 9 tets of 4 corners
  // in one contiguous array.
  EXPECT_EQ(in.read<int>(36), std::vector<int>(mesh.getVertexIndices(0), mesh.getVertexIndices(0) + 36));
  EXPECT_EQ(in.read<int>(), 2);
  EXPECT_EQ(in.readName(), "soft");
  EXPECT_EQ(in.read<int>(), 1);
  EXPECT_EQ(in.read<double>(3), (std::vector<double>{900, 1e4, 0.4}));
  EXPECT_EQ(in.readName(), "fibres");
  EXPECT_EQ(in.read<int>(), 2);
  // One density, nine moduli and nine rotation entries make the 19 doubles, or 152 bytes in the
  // size sum below.
  EXPECT_EQ(in.read<double>(19), (std::vector<double>{1050, 1e5, 2e5, 3e5, 0.1, 0.2, 0.3, 4e4, 5e4, 6e4, 0, 1, 0, -1,
                                                      0, 0, 0, 0, 1}));
  EXPECT_EQ(in.read<int>(), 5);  // set 0 counts but is not written
  const std::vector<std::pair<std::string, std::vector<int>>> sets{
      {"nine", {0, 1, 2, 3, 4, 5, 6, 7, 8}}, {"empty", {}}, {"three", {0, 4, 8}}, {"eight", {0, 1, 2, 3, 4, 5, 6, 7}}};
  for (const auto& [name, elements] : sets) {
    EXPECT_EQ(in.readName(), name);
    const int count = in.read<int>();
    EXPECT_EQ(in.read<int>(count), elements) << name;
  }
  EXPECT_EQ(in.read<int>(), 3);
  // The Region constructor takes the pair the other way round: Region(3, 0) comes back as 0, 3.
  EXPECT_EQ(in.read<int>(6), (std::vector<int>{1, 1, 0, 3, 0, 2}));  // material first, then set
  EXPECT_TRUE(in.atEnd());

  // The byte count in full: header, type, vertices, elements, materials, sets, regions.
  const std::size_t expected = 8 + 4 + 4 + 24 * 5 + 4 + 4 + 4 * 36 + 4 + (4 + 4 + 4 + 24) + (4 + 6 + 4 + 152) + 4 +
                               (4 + 4 + 4 + 36) + (4 + 5 + 4) + (4 + 5 + 4 + 12) + (4 + 5 + 4 + 32) + 4 + 8 * 3;
  // The sum comes to 657 bytes and does not depend on BinaryReader.
  EXPECT_EQ(bytes.size(), expected);

  // Counting alone writes nothing, even to a stream that takes nothing.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::uint32_t counted = 0;
  EXPECT_EQ(mesh.saveBinary(full, &counted, true), 0);
  EXPECT_EQ(counted, bytes.size());
  // ftell includes bytes still waiting in the stdio buffer, so 0 shows that none were even queued.
  EXPECT_EQ(std::ftell(full), 0);
  std::fclose(full);

  // The stream form writes the same bytes and counts them too.
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::uint32_t streamed = 0;
  ASSERT_EQ(mesh.saveBinary(stream, &streamed, false), 0);
  EXPECT_EQ(streamed, bytes.size());
  std::rewind(stream);
  // Asking for one byte more than expected lets an overlong stream show up as a size difference.
  // The rewind before it is required between writing and reading the same stream.
  std::string again(bytes.size() + 1, '\0');
  again.resize(std::fread(again.data(), 1, again.size(), stream));
  EXPECT_EQ(again, bytes);
  std::fclose(stream);

  // Voxels: element type 2, 8 indices per element; counted without a pointer too.
  const CubicMesh voxels = Orvane::test::voxelBlock(2, 1, 1, 1.0, Eigen::Vector3d::Zero());
  ASSERT_EQ(voxels.saveBinary(path.c_str()), 0);
  BinaryReader voxelIn(readFile(path));
  voxelIn.read<double>();
  EXPECT_EQ(voxelIn.read<int>(), 2);
  // Neighbouring voxels share corners: a 2 x 1 x 1 block has 3 x 2 x 2 = 12 vertices, not 16, and
  // so 36 coordinates.
  EXPECT_EQ(voxelIn.read<int>(), 12);
  voxelIn.read<double>(36);
  EXPECT_EQ(voxelIn.read<int>(), 2);
  EXPECT_EQ(voxelIn.read<int>(), 8);
}

TEST(VolumetricMeshFiles, FailedOpensAndWritesAreReported) {
  // Oracle: /dev/full opens but takes no byte, so every write path fails
  // somewhere between the first write and the close.
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(3));
  const TetMesh small = Orvane::test::unitTetMesh();
  const std::string missing = scratchPath("no-such-folder/mesh.txt");
  struct Case {
    const char* name;
    std::function<int()> write;
    std::string path;
  };
  const std::vector<Case> cases{
      {"text, unopenable", [&] { return mesh.saveText(missing.c_str()); }, missing},
      {"save, unopenable", [&] { return mesh.save(missing.c_str()); }, missing},
      {"binary, unopenable", [&] { return mesh.saveBinary(missing.c_str()); }, missing},
      {"text, full device", [&] { return mesh.saveText("/dev/full"); }, "/dev/full"},
      {"small text, full device (fails only on close)", [&] { return small.saveText("/dev/full"); }, "/dev/full"},
      {"binary, full device", [&] { return mesh.saveBinary("/dev/full"); }, "/dev/full"},
      {"small binary, full device", [&] { return small.saveBinary("/dev/full"); }, "/dev/full"},
  };
  for (const Case& c : cases) {
    // A fresh capture per case, in place before the write, lets the test demand exactly one
    // message for each failure.
    Orvane::test::LogCapture log;
    EXPECT_EQ(c.write(), 1) << c.name;
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].verbosity, -3) << c.name;
    EXPECT_EQ(messages[0].message, "Error: could not write to " + c.path + ".") << c.name;
  }
  // A failed open must not create the folder on the way.
  EXPECT_FALSE(std::filesystem::exists(missing));

  // The stream form: a count is not stored when the write fails.
  for (const TetMesh* m : {&mesh, &small}) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // An arbitrary starting value that must survive the failed call. The result is checked before
    // fclose, so the failure has to surface inside saveBinary even for the small mesh, whose bytes
    // could otherwise sit in the stdio buffer.
    std::uint32_t written = 12345;
    EXPECT_EQ(m->saveBinary(full, &written, false), 1);
    EXPECT_EQ(written, 12345u);
    std::fclose(full);
  }
}

}  // namespace
