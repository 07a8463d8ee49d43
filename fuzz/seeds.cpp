// Writes the seed inputs of the fuzz targets, each made by the engine's own
// writers or in the targets' formats (FuzzInput.h):
//   orvane_fuzz_seeds <folder>   writes <folder>/<target>/<seed> files.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BlobRecord.h"
#include "Core/Compression.h"
#include "FuzzInput.h"
#include "SlidingTarget.h"
#include "Tavrin/BuilderArchive.h"
#include "Tavrin/Contacts.h"
#include "Tavrin/RestShapeSolver.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/FiberBuilder.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/BuilderRig.h"
#include "fixtures/CollisionScenes.h"
#include "Halden/integratorState.h"
#include "Halden/octree.h"
#include "Tavrin/TetMesh.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/TriToTetInterpolation.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/Worlds.h"
#include "persistence/Blob.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;
using Orvane::fuzz::FuzzWriter;
namespace fs = std::filesystem;

// Folder creation is repeated for each seed because an existing folder is no error, so the
// generators can run in any order on a corpus folder that does not exist yet. An existing file of
// the same name is replaced, which lets the program be run again over its own output.
void save(const fs::path& folder, const std::string& target, const std::string& name,
          const std::vector<unsigned char>& bytes) {
  fs::create_directories(folder / target);
  // Binary mode keeps the stream from translating line ends, since the seeds are raw records in
  // which a byte 10 is data.
  std::ofstream out(folder / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies by length, not up to a terminator, so zero bytes inside a serialized record survive.
std::vector<unsigned char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

/// Vertex count - 1, triangle count, the positions and the corners.
void writeSurface(FuzzWriter& w, const Orvane::test::TriMesh& mesh) {
  // Stored as count - 1 because the reader adds the one back, as in 1 + input.below(24): four
  // vertices are written as 3. The mesh must therefore have at least one vertex. Every write here
  // has to follow the reader's order of reads, since nothing in the bytes marks where a field
  // starts.
  w.below(static_cast<int>(mesh.positions.size()) - 1);
  w.below(static_cast<int>(mesh.triangles.size()));
  for (const Vector3d& p : mesh.positions) w.point(p);
  for (const Vector3i& t : mesh.triangles) {
    for (int k = 0; k < 3; ++k) w.below(t[k]);
  }
}

void integratorState(const fs::path& folder) {
  // The size given here has to come first: velocities[1] below is set by index and needs the entry
  // to exist, while displacements is replaced whole by three values of its own.
  IntegratorState three(3);
  three.displacements = {0.5, -1.25, 3.0};
  three.velocities[1] = 2.0;
  for (const auto& [name, state] : {std::pair{"empty", IntegratorState()}, std::pair{"three", three}}) {
    std::ostringstream out;
    state.write(out);
    save(folder, "integrator_state", name, bytesOf(out.str()));
  }
}

void decompress(const fs::path& folder) {
  const std::string text = "tissue bone fibre cloth attachment tissue tissue bone";
  // Both pairs must have the same type for the braced list to deduce, hence std::string() and not
  // a bare empty literal.
  for (const auto& [name, content] : {std::pair{"empty", std::string()}, std::pair{"text", text}}) {
    std::vector<char> packed;
    Orvane::compressBytes(content.data(), content.size(), packed);
    FuzzWriter w;
    // The unpacked size goes in front as four bytes and the packed bytes follow without a length
    // of their own, running to the end of the seed. The cast fixes the width: writing size()
    // itself would take eight bytes on a 64-bit platform.
    w.write(static_cast<std::uint32_t>(content.size()));
    w.bytes.insert(w.bytes.end(), packed.begin(), packed.end());
    save(folder, "decompress", name, w.bytes);
  }
}

void base64(const fs::path& folder) {
  // The length is passed because the text holds a zero byte after its sixth character, where a
  // plain C string would stop. The count is 6 + 1 + 2 + 6 = 15 and must be changed along with the
  // literal.
  const std::string raw = std::string("orvane\0\xff\x80 scene", 15);
  std::vector<char> text;
  Orvane::base64Encode(raw.data(), raw.size(), text);
  save(folder, "base64", "text", {text.begin(), text.end()});
  // 15 bytes are a multiple of three and encode without padding, so the seed above has none; this
  // one ends in two padding signs.
  save(folder, "base64", "padded", bytesOf("Zm9vYg=="));
}

void triMesh(const fs::path& folder) {
  using Orvane::test::TriMesh;
  const std::pair<const char*, TriMesh> meshes[] = {{"tetrahedron", Orvane::test::tetrahedron()},
                                                    {"bow_tie", Orvane::test::bowTie()},
                                                    {"fin", Orvane::test::fin()},
                                                    {"torus", Orvane::test::torusGrid(6, 4)}};
  for (const auto& [name, mesh] : meshes) {
    FuzzWriter w;
    writeSurface(w, mesh);
    // The same four query points follow each mesh, whatever its shape.
    for (const Vector3d& q : {Vector3d(0.25, 0.25, 0.25), Vector3d(2, 0, 0), Vector3d(0, 0, 0), Vector3d(0.5, -1, 3)}) {
      w.point(q);
    }
    save(folder, "tri_mesh", name, w.bytes);
  }
}

void tetMesh(const fs::path& folder) {
  // One tet, and two sharing the face (1, 2, 3).
  const std::vector<Vector3d> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  // Runs in step with names below; the loop's bound of 2 has to grow with both. Each seed writes
  // all five positions, so in the first one vertex 4 belongs to no tet.
  const std::vector<std::vector<int>> tetSets[] = {{{0, 1, 2, 3}}, {{0, 1, 2, 3}, {1, 2, 3, 4}}};
  const char* names[] = {"one_tet", "two_tets"};
  for (int s = 0; s < 2; ++s) {
    FuzzWriter w;
    w.below(static_cast<int>(positions.size()) - 1);
    w.below(static_cast<int>(tetSets[s].size()));
    w.below(0);
    for (const Vector3d& p : positions) w.point(p);
    // Twelve values per tet, the last six zero: tet (0, 1, 2, 3) goes out as 2, 1, 0, 3, 3, 3 and
    // six zeros.
    for (const auto& tet : tetSets[s]) {
      // Tet (c, b, a, d) is stored as triangle (a, b, c) and a triangle led by d.
      for (int v : {tet[2], tet[1], tet[0], tet[3], tet[3], tet[3], 0, 0, 0, 0, 0, 0}) w.below(v);
    }
    for (const Vector3d& q : {Vector3d(0.2, 0.2, 0.2), Vector3d(0.6, 0.6, 0.6), Vector3d(0, 0, 0), Vector3d(3, 3, 3)}) {
      w.point(q);
    }
    w.below(0);
    save(folder, "tet_mesh", names[s], w.bytes);
  }
}

void octree(const fs::path& folder) {
  // The target reads 1 + below(40) vertices and below(48) faces, so a mesh used here has to stay
  // within 40 vertices and 47 faces to come back as it is.
  const std::pair<const char*, ObjMesh> meshes[] = {{"cube", Orvane::test::closedCube()},
                                                    {"tetrahedron", Orvane::test::closedTetrahedron()},
                                                    {"sphere", Orvane::test::closedSphere(4, 6)}};
  for (const auto& [name, mesh] : meshes) {
    // The kind selects the triangle record the target builds its tree from, so each mesh gives
    // three seeds that differ only in this first value.
    for (int kind = 0; kind < 3; ++kind) {
      FuzzWriter w;
      w.below(kind);
      w.below(2);   // triangles per cell
      w.below(6);   // depth
      w.below(static_cast<int>(mesh.vertexPositions.size()) - 1);
      w.below(mesh.getNumFaces());
      for (const Vector3d& p : mesh.vertexPositions) w.point(p);
      // Only the first group's faces are written, while the count above covers the whole mesh. The
      // two agree as long as each face is in group 0; otherwise the reader would take the query
      // points for faces.
      for (const auto& face : mesh.groups[0].faces) {
        w.below(face.getNumVertices());
        for (const auto& corner : face.vertices) w.below(corner.positionIndex);
      }
      // In the order buildAndQuery reads them: the segment's two ends, crossing from x = -2 to x =
      // 2, then the sphere's centre, with its radius following as a single coordinate.
      for (const Vector3d& p : {Vector3d(-2, 0.25, 0.5), Vector3d(2, 0.25, 0.5), Vector3d(0.5, 0.5, 0.5)}) w.point(p);
      w.coordinate(0.75);
      // The std::string is needed because a char pointer and a literal cannot be added; the names
      // come out as cube_0, cube_1 and so on.
      save(folder, "octree", std::string(name) + "_" + std::to_string(kind), w.bytes);
    }
  }
}

// A 2x3x4 field holding 0.5 at (1, 2, 3), as the field's writer stores it,
// and the same header with no records.
void distanceField(const fs::path& folder) {
  for (const int records : {1, 0}) {
    std::vector<unsigned char> bytes;
    // Appends the value's own bytes, so the argument's type decides the field's width. That is why
    // the callers spell out std::int32_t and 0.5f: a plain 0.5 would take eight bytes instead of
    // four.
    const auto put = [&](const auto value) {
      const auto* b = reinterpret_cast<const unsigned char*>(&value);
      bytes.insert(bytes.end(), b, b + sizeof(value));
    };
    // Only the first resolution is negative. The target's size guard takes absolute values, so it
    // counts (2 + 1) * (3 + 1) * (4 + 1) = 60 grid points, far below its limit of 2^20.
    for (const std::int32_t r : {-2, 3, 4}) put(r);
    // The box's lower corner, then its upper one. Divided by the resolutions 2, 3 and 4, the sides
    // 1, 1.5 and 2 give cells of 0.5 along each axis.
    for (const double c : {0.0, 0.0, 0.0, 1.0, 1.5, 2.0}) put(c);
    // The header ends here at 12 + 48 + 4 = 64 bytes; the one record adds three indices and a
    // float, making 80.
    put(static_cast<std::int32_t>(records));
    if (records == 1) {
      for (const std::int32_t i : {1, 2, 3}) put(i);
      put(0.5f);
    }
    save(folder, "distance_field", records == 1 ? "one_value" : "empty", bytes);
  }
}

void slidingState(const fs::path& folder) {
  Orvane::fuzz::SlidingOnSheet attachment;
  // A copy and not a reference, taken before the update below, so that it still holds the first
  // state when the seeds are written.
  const Orvane::GenericSlidingAttachment::DynamicState setUp = attachment.dynamicState();
  attachment.postIntegrationUpdate();
  for (const auto& [name, state] : {std::pair{"empty", Orvane::GenericSlidingAttachment::DynamicState()},
                                    std::pair{"set_up", setUp}, std::pair{"moved", attachment.dynamicState()}}) {
    std::ostringstream out;
    state.write(out);
    save(folder, "sliding_state", name, bytesOf(out.str()));
  }
}

void intermediatesCache(const fs::path& folder) {
  Orvane::SoftBodyBuilderIntermediatesCache cache;
  // Serialized before any fractions are set; after setVolumeFractions this cache would no longer
  // give the empty form.
  const std::vector<char> empty = cache.serialize();
  save(folder, "intermediates_cache", "empty", {empty.begin(), empty.end()});
  // Two hashes, then the fractions. 258 is 0x102 and so needs two bytes, while 255 fills one byte
  // with ones.
  cache.setVolumeFractions({258, 255, {1.0f, 0.5f, 0.0f, 0.25f}});
  const std::vector<char> fractions = cache.serialize();
  save(folder, "intermediates_cache", "fractions", {fractions.begin(), fractions.end()});
}

void blob(const fs::path& folder) {
  const std::pair<const char*, Orvane::fuzz::BlobRecord> records[] = {{"empty", Orvane::fuzz::BlobRecord()},
                                                                      {"filled", Orvane::fuzz::filledBlobRecord()}};
  for (const auto& [name, record] : records) {
    std::vector<char> bytes;
    Orvane::saveBlob(record, bytes);
    save(folder, "blob", name, {bytes.begin(), bytes.end()});
  }
}

void flatTetMesh(const fs::path& folder) {
  // One tet; two sharing the face (1, 2, 3); three sharing it.
  const std::vector<Vector3d> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {-1, -1, 2}};
  // The third tet lists the shared face backwards, as 3, 2, 1. The target sorts the corners of a
  // face before comparing, so all three tets meet on (1, 2, 3) and each has the other two as
  // neighbours.
  const std::pair<const char*, std::vector<Eigen::Vector4i>> meshes[] = {
      {"one_tet", {{0, 1, 2, 3}}},
      {"two_tets", {{0, 1, 2, 3}, {1, 2, 3, 4}}},
      {"three_on_a_face", {{0, 1, 2, 3}, {1, 2, 3, 4}, {3, 2, 1, 5}}}};
  for (const auto& [name, tets] : meshes) {
    FuzzWriter w;
    // The count itself, not count - 1: this target reads below(33) directly and accepts a mesh
    // without vertices.
    w.below(static_cast<int>(positions.size()));
    w.below(static_cast<int>(tets.size()));
    for (const Vector3d& p : positions) w.point(p);
    for (const Eigen::Vector4i& tet : tets) {
      // With six positions the reader takes below(9), where 0 to 5 are real vertices and 6, 7 and
      // 8 stand for corners out of range. These seeds use only the real ones.
      for (int k = 0; k < 4; ++k) w.below(tet[k]);
    }
    save(folder, "flat_tet_mesh", name, w.bytes);
  }
}

void contactSet(const fs::path& folder) {
  // The bodies are held here until the function returns, because the contact sets below are given
  // bare pointers to them.
  const auto tissue = Orvane::test::cubeTissue(1, 1.0, Vector3d::Zero(), 0);
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(2, 2), 1);
  const auto bone = Orvane::test::makeBone(Orvane::test::tetrahedron());
  const auto saved = [&](const std::string& name, unsigned char kind, const auto& set) {
    std::ostringstream out;
    set.write(out);
    // The kind byte leads the record, which does not itself tell which sort of set it came from: 0
    // and 1 are the two directions between tissue and bone, 2 is the pair of soft bodies.
    std::vector<unsigned char> bytes{kind};
    const std::string s = out.str();
    bytes.insert(bytes.end(), s.begin(), s.end());
    save(folder, "contact_set", name, bytes);
  };
  for (const unsigned char kind : {0, 1}) {
    // Saved twice, before and after the contacts are added, so one set gives both the empty seed
    // and the filled one.
    Orvane::ContactsTissueBones set(tissue.get(), bone.get(), kind == 0);
    saved(kind == 0 ? "tissue_in_bone_empty" : "bone_in_tissue_empty", kind, set);
    set.addContact(Eigen::Vector4i(0, 1, 2, 3), Eigen::Vector4d::Constant(0.25), Vector3d(0.5, 0.5, 0.5),
                   Vector3i(0, 1, 2), Vector3d(0.2, 0.3, 0.5), Vector3d(0.2, 0.3, 0), Vector3d::Zero(), 0,
                   Vector3d(0, 0, 1), 0.25f, 1e6f, true, false);
    // Unlike the first contact, this one names vertex 3 for all three triangle corners, puts the
    // whole weight on the first of them and swaps the two closing flags.
    set.addContact(Eigen::Vector4i(4, 5, 6, 7), Eigen::Vector4d(0.1, 0.2, 0.3, 0.4), Vector3d(0.1, 0.2, 0.3),
                   Vector3i(3, 3, 3), Vector3d(1, 0, 0), Vector3d(0, 0, 1), Vector3d::Zero(), 3, Vector3d(-1, 0, 0),
                   0.5f, 1e6f, false, true);
    saved(kind == 0 ? "tissue_in_bone" : "bone_in_tissue", kind, set);
  }
  Orvane::ContactsTissueTissue pair(tissue.get(), cloth.get());
  // The second side also has four slots. Its first three weights, 0.2, 0.3 and 0.5, already sum to
  // one, and the fourth is zero, so entry 9 carries no weight.
  pair.addContact(Eigen::Vector4i(0, 1, 2, 3), Eigen::Vector4d::Constant(0.25), Vector3d(0.5, 0.5, 0.5), 2,
                  Eigen::Vector4i(0, 1, 3, 9), Eigen::Vector4d(0.2, 0.3, 0.5, 0), Vector3d(0.4, 0.5, 0.6),
                  Vector3d(0, 0, -1), 0.125f, 1e6f, true, false);
  saved("cloth_in_tissue", 2, pair);
}

void triangleList(const fs::path& folder) {
  // The last triangle holds a negative index and a very large one: the list is written without a
  // mesh, so its indices refer to no vertex count.
  const std::vector<Vector3i> lists[] = {{}, {{0, 1, 2}, {2, 1, 3}, {-1, 7, 1 << 30}}};
  const char* names[] = {"empty", "three"};
  for (int s = 0; s < 2; ++s) {
    std::ostringstream out;
    Orvane::writeTriangleList(out, lists[s]);
    save(folder, "triangle_list", names[s], bytesOf(out.str()));
  }
}

void redGreen(const fs::path& folder) {
  using Orvane::test::TriMesh;
  // A mesh for this target may have at most 24 vertices and 31 triangles, the most its reader can
  // take.
  const std::pair<const char*, TriMesh> meshes[] = {{"tetrahedron", Orvane::test::tetrahedron()},
                                                    {"torus", Orvane::test::torusGrid(4, 3, 1.0, 0.4)},
                                                    {"open", Orvane::test::openTriangle()}};
  for (const auto& [name, mesh] : meshes) {
    FuzzWriter w;
    writeSurface(w, mesh);
    // Tet size 0.5, one level of refinement, resolution up to 15, half
    // propagation; targets at the finest size.
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) w.write(0.0625f);
    // The settings follow in the order the target reads them: tet size, refinement, largest
    // resolution, propagation, flags. 15 is the highest value that below(16) can return.
    w.coordinate(0.5);
    w.below(1);
    w.below(15);
    w.write(0.5f);
    // Two letters are compared because tetrahedron also starts with t. Only the torus gets flag 2,
    // which the target reads as emptyCavities; bit 1, surfaceOnly, stays clear in all three. The
    // cast keeps the flags to the single byte the target reads.
    w.write(static_cast<std::uint8_t>(name[0] == 't' && name[1] == 'o' ? 2 : 0));
    save(folder, "red_green", name, w.bytes);
  }
}

// An empty cache file and the frames of a cube hanging from a bone, one
// stored before the first step, one after it with a contact set and stored
// rest-shape targets.
void cacheFile(const fs::path& folder) {
  Orvane::test::HangingCube scene = Orvane::test::makeHangingCube(1, 1.0, 1e4f);
  // Stored before the step, so the frame at time 0 holds the scene as it was built.
  scene.world->storeFrame(0.0);
  scene.world->step(1.0 / 24.0, 1.0 / 24.0, false, Orvane::kBackwardEuler);
  auto contacts = std::make_unique<Orvane::ContactsTissueBones>(scene.tissue.get(), scene.bone.get(), true);
  contacts->addContact(Eigen::Vector4i(0, 1, 2, 3), Eigen::Vector4d::Constant(0.25), Eigen::Vector3d::Zero(),
                       Eigen::Vector3i(0, 1, 2), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d::Zero(),
                       Eigen::Vector3d::Zero(), 0, Eigen::Vector3d(0, 1, 0), 1.0f, 1.0f, true, false);
  // Handed over between the two stores, so only the second frame can carry the contact. The world
  // owns the set from here on, and contacts is null.
  scene.world->contacts.addTissueBoneContacts(std::move(contacts));
  // The second frame also carries the tissue's stored rest-shape targets.
  scene.tissue->getOrCreateRestShapeBlender()->setTargetWeight(7, 0.5);
  scene.world->storeFrame(1.0 / 24.0);
  // Each number starts a window one second long. The frames lie at 0 and 1/24, so the window from
  // 5 to 6 holds neither and gives the empty file, while the one from 0 to 1 holds both.
  for (const auto& [name, window] : {std::pair{"empty", 5.0}, std::pair{"two_frames", 0.0}}) {
    std::ostringstream out;
    scene.world->cache.write(out, window, window + 1.0, 0.0);
    save(folder, "cache_file", name, bytesOf(out.str()));
  }
}

// The empty description and one that uses every kind of record.
void creatureBuilder(const fs::path& folder) {
  const Orvane::CreatureBuilder empty("empty");
  const std::vector<char> bytes = Orvane::saveCreatureBuilder(empty);
  save(folder, "creature_builder", "empty", {bytes.begin(), bytes.end()});
  const Orvane::test::Rig rig;
  const std::vector<char> full = Orvane::saveCreatureBuilder(rig.creature);
  save(folder, "creature_builder", "rig", {full.begin(), full.end()});
}

// Descriptions that build and step: the rig of every record kind (whose
// tissues lack tet meshes), and a muscle in a cube held by a bone it rests on.
void creatureBuild(const fs::path& folder) {
  const Orvane::test::Rig rig;
  const std::vector<char> full = Orvane::saveCreatureBuilder(rig.creature);
  save(folder, "creature_build", "rig", {full.begin(), full.end()});

  Orvane::CreatureBuilder creature("held");
  auto cube = Orvane::makeSoftBodyBuilder("cube", Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}).shared());
  cube->setTetMesh(Orvane::test::cubeTetMesh(1).get());
  cube->setUniqueId(5);
  // The fiber is built on the cube's own surface mesh, so its two vertex lists, 0 and 1 and then 6
  // and 7, index the corners of that box.
  cube->setFibers({std::make_shared<Orvane::FiberBuilder>("biceps", cube->getSurfaceMesh(), std::vector<int>{0, 1},
                                                          std::vector<int>{6, 7})});
  // The slab's top is at y = 0.1 and the cube's bottom at y = 0, so the two overlap by 0.1 from
  // the start. In x and z the slab reaches one unit past the cube on each side.
  Orvane::test::TriMesh slab = Orvane::test::boxMesh({-1, -0.5, -1}, {2, 0.1, 2});
  auto bone = std::make_shared<Orvane::Bone>("floor", slab.shared());
  bone->setUniqueId(9);
  creature.setTissues({cube});
  creature.setBones({bone});
  // The attachment gets bare pointers to both bodies; the shared pointers held here and passed to
  // the creature keep them alive until it is saved.
  creature.setAttachments({Orvane::test::rigAttachment("toFloor", cube.get(), bone.get())});
  creature.dirtyTissue(*cube);
  const std::vector<char> held = Orvane::saveCreatureBuilder(creature);
  save(folder, "creature_build", "held", {held.begin(), held.end()});
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is accepted, and anything else ends with status 2 before a file is
  // written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder(argv[1]);
  // The generators share nothing but the folder, and each writes under its own target's name, so
  // their order is free. A new one has to be called here to produce its seeds.
  integratorState(folder);
  decompress(folder);
  base64(folder);
  triMesh(folder);
  tetMesh(folder);
  octree(folder);
  distanceField(folder);
  slidingState(folder);
  intermediatesCache(folder);
  blob(folder);
  flatTetMesh(folder);
  contactSet(folder);
  triangleList(folder);
  redGreen(folder);
  cacheFile(folder);
  creatureBuilder(folder);
  creatureBuild(folder);
  return 0;
}
