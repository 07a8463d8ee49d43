// A soft tissue hanging from a bone:
//   hanging_tissue <mesh folder> <output folder> [frames]
// reads nodes.txt ("x y z" per node), tets.txt ("a b c d", 0-based,
// positively oriented) and pinned.txt (node ids) from the mesh folder (blank
// lines and lines starting with '#' are skipped), describes a neo-Hookean
// tissue (E 1e5 Pa, ν 0.45, 1000 kg/m³) whose pinned surface vertices are
// held by a hard fixed attachment on a bone made of the surface triangles
// between them, builds the world from these descriptions, lets it
// fall under gravity from rest with backward Euler at 240 steps per second,
// and writes the tissue's surface as frame_NNNN.obj for each of the frames
// (24 per second; 24 by default) and the simulation cache as hanging.cache.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Halden/generateSurfaceMesh.h>
#include <Halden/tetMesh.h>
#include <Tavrin/AttachmentBuilder.h>
#include <Tavrin/Bone.h>
#include <Tavrin/Creature.h>
#include <Tavrin/CreatureBuilder.h>
#include <Tavrin/EmbeddedTriMesh.h>
#include <Tavrin/SoftBody.h>
#include <Tavrin/SoftBodyBuilder.h>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const fs::path& file, int line, const std::string& what) {
  throw std::runtime_error(file.string() + ":" + std::to_string(line) + ": " + what);
}

// Every data line of the file as exactly `count` values of type T, with the
// file line of each record.
template <class T>
std::vector<T> readRecords(const fs::path& file, int count, const char* layout, std::vector<int>& lines) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  std::vector<T> values;
  lines.clear();
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    std::istringstream fields(text);
    for (int k = 0; k < count; ++k) {
      T value;
      if (!(fields >> value)) fail(file, line, std::string("expected '") + layout + "'");
      if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) fail(file, line, "a coordinate is not finite");
      }
      values.push_back(value);
    }
    std::string rest;
    if (fields >> rest) fail(file, line, std::string("more than '") + layout + "'");
    lines.push_back(line);
  }
  return values;
}

struct Mesh {
  std::vector<double> nodes;  // 3 per node
  std::vector<int> tets;      // 4 per tet
  std::vector<int> pinned;
  std::vector<int> nodeLines, tetLines, pinnedLines;  // the file line of each record
};

Mesh readMesh(const fs::path& folder) {
  Mesh mesh;
  mesh.nodes = readRecords<double>(folder / "nodes.txt", 3, "x y z", mesh.nodeLines);
  const auto numNodes = static_cast<long long>(mesh.nodes.size() / 3);
  if (numNodes < 4) throw std::runtime_error((folder / "nodes.txt").string() + ": fewer than four nodes");
  const auto checkIndices = [&](const fs::path& file, const std::vector<int>& ids, const std::vector<int>& lines,
                                 std::size_t perLine) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] < 0 || ids[i] >= numNodes) {
        fail(file, lines[i / perLine],
             "node " + std::to_string(ids[i]) + " is not one of the " + std::to_string(numNodes) + " nodes");
      }
    }
  };
  const fs::path tetsFile = folder / "tets.txt";
  mesh.tets = readRecords<int>(tetsFile, 4, "a b c d", mesh.tetLines);
  if (mesh.tets.empty()) throw std::runtime_error(tetsFile.string() + ": no tets");
  checkIndices(tetsFile, mesh.tets, mesh.tetLines, 4);
  for (std::size_t t = 0; t < mesh.tets.size() / 4; ++t) {
    Eigen::Vector3d x[4];
    for (int k = 0; k < 4; ++k) x[k] = Eigen::Map<const Eigen::Vector3d>(&mesh.nodes[3 * mesh.tets[4 * t + k]]);
    const double volume = (x[1] - x[0]).cross(x[2] - x[0]).dot(x[3] - x[0]);
    if (!(volume > 0.0)) fail(tetsFile, mesh.tetLines[t], "the tet is not positively oriented");
  }
  const fs::path pinnedFile = folder / "pinned.txt";
  mesh.pinned = readRecords<int>(pinnedFile, 1, "node", mesh.pinnedLines);
  checkIndices(pinnedFile, mesh.pinned, mesh.pinnedLines, 1);
  return mesh;
}

// The tissue's description: its boundary faces over their own vertices as
// the surface, the tet mesh, and its material. `surfaceNodes` gets the tet
// node of each surface vertex.
std::shared_ptr<Orvane::SoftBodyBuilder> describeTissue(const Mesh& input, std::vector<int>& surfaceNodes) {
  const TetMesh mesh(static_cast<int>(input.nodes.size() / 3), input.nodes.data(),
                     static_cast<int>(input.tets.size() / 4), input.tets.data(), 1e5, 0.45, 1000.0);
  std::vector<Eigen::Vector3i> triangles = Orvane::getObjMeshTriangles(*generateSurfaceMesh(mesh, true));
  std::vector<int> surfaceIndex(static_cast<std::size_t>(mesh.getNumVertices()), -1);
  std::vector<Eigen::Vector3d> positions;
  surfaceNodes.clear();
  for (Eigen::Vector3i& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      int& index = surfaceIndex[static_cast<std::size_t>(t[k])];
      if (index < 0) {
        index = static_cast<int>(positions.size());
        positions.push_back(mesh.getVertex(t[k]));
        surfaceNodes.push_back(t[k]);
      }
      t[k] = index;
    }
  }
  auto tissue = Orvane::makeSoftBodyBuilder(
      "tissue", std::make_shared<Orvane::TriMeshData>(std::move(positions), std::move(triangles)));
  Orvane::MaterialValues defaults = Orvane::kDefaultMaterialValues;
  defaults[static_cast<std::size_t>(Orvane::MaterialProperty::youngsModulus)] = 1e5f;
  defaults[static_cast<std::size_t>(Orvane::MaterialProperty::poissonsRatio)] = 0.45f;
  defaults[static_cast<std::size_t>(Orvane::MaterialProperty::massDensity)] = 1000.0f;
  tissue->setMaterialDefaults(defaults);
  Orvane::SoftBodyMaterialParameters parameters;
  parameters.materialType = Orvane::kMaterialNeoHookean;
  tissue->setMaterialParameters(parameters);
  tissue->setTetMesh(&mesh);
  tissue->setUniqueId(1);
  return tissue;
}

// The bone: the tissue's boundary triangles whose corners are all pinned.
std::shared_ptr<Orvane::Bone> makeBone(const Mesh& input) {
  const std::set<int> pinned(input.pinned.begin(), input.pinned.end());
  std::vector<int> boneIndex(input.nodes.size() / 3, -1);
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector3i> triangles;
  TetMesh mesh(static_cast<int>(input.nodes.size() / 3), input.nodes.data(), static_cast<int>(input.tets.size() / 4),
               input.tets.data(), 1e5, 0.45, 1000.0);
  for (Eigen::Vector3i t : Orvane::getObjMeshTriangles(*generateSurfaceMesh(mesh, true))) {
    if (!pinned.count(t[0]) || !pinned.count(t[1]) || !pinned.count(t[2])) continue;
    for (int k = 0; k < 3; ++k) {
      int& index = boneIndex[static_cast<std::size_t>(t[k])];
      if (index < 0) {
        index = static_cast<int>(positions.size());
        positions.emplace_back(&input.nodes[3 * static_cast<std::size_t>(t[k])]);
      }
      t[k] = index;
    }
    triangles.push_back(t);
  }
  if (triangles.empty()) throw std::runtime_error("pinned.txt: the pinned nodes span no surface triangle");
  auto bone = std::make_shared<Orvane::Bone>(
      "bone", std::make_shared<Orvane::TriMeshData>(std::move(positions), std::move(triangles)));
  bone->setUniqueId(2);
  return bone;
}

void writeObj(const fs::path& file, const Orvane::EmbeddedTriMesh& surface) {
  std::ofstream out(file);
  out.precision(9);
  for (const Eigen::Vector3d& p : surface.positions()) out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  for (const Eigen::Vector3i& t : surface.triangles()) {
    out << "f " << t[0] + 1 << ' ' << t[1] + 1 << ' ' << t[2] + 1 << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <mesh folder> <output folder> [frames]\n", argv[0]);
    return 2;
  }
  try {
    const fs::path output(argv[2]);
    const int frames = argc == 4 ? std::stoi(argv[3]) : 24;
    if (frames < 1) throw std::runtime_error("the frame count must be positive");
    const Mesh input = readMesh(argv[1]);
    std::vector<int> surfaceNodes;
    std::shared_ptr<Orvane::SoftBodyBuilder> tissue = describeTissue(input, surfaceNodes);
    std::shared_ptr<Orvane::Bone> bone = makeBone(input);

    // A hard fixed attachment of the pinned surface vertices to the bone.
    const std::set<int> pinned(input.pinned.begin(), input.pinned.end());
    std::vector<float> pinnedWeights(surfaceNodes.size(), 0.0f);
    for (std::size_t v = 0; v < surfaceNodes.size(); ++v) pinnedWeights[v] = pinned.count(surfaceNodes[v]) ? 1.0f : 0.0f;
    auto attachment = std::make_shared<Orvane::AttachmentBuilder>(
        "pin", tissue.get(), bone.get(), pinnedWeights, std::vector<std::uint8_t>(bone->restMesh().positions.size(), 1),
        std::numeric_limits<float>::infinity(), Orvane::AttachmentType::FIXED);

    Orvane::CreatureBuilder creature("Creature");
    creature.setTissues({tissue});
    creature.setBones({bone});
    creature.setAttachments({attachment});
    const std::shared_ptr<Orvane::Creature> built = creature.build();
    Orvane::Creature& world = *built;
    world.setStiffnessDamping(0.0);
    const Orvane::SoftBody& body = *world.softBodies.at(0);

    fs::create_directories(output);
    constexpr int kStepsPerFrame = 10;
    constexpr double kDt = 1.0 / 240.0;
    world.storeFrame(0.0);
    writeObj(output / "frame_0000.obj", body.getTriMesh());
    for (int frame = 1; frame <= frames; ++frame) {
      for (int s = 0; s < kStepsPerFrame; ++s) world.step(kDt, kDt, false, Orvane::kBackwardEuler);
      world.storeFrame(frame / 24.0);
      char name[32];
      std::snprintf(name, sizeof name, "frame_%04d.obj", frame);
      writeObj(output / name, body.getTriMesh());
      double lowest = std::numeric_limits<double>::infinity();
      for (const Eigen::Vector3d& x : world.positions) lowest = std::min(lowest, x.y());
      std::printf("frame %4d  time %.4f s  lowest node y %.6f m\n", frame, world.time, lowest);
    }
    std::pair<double, double> written;
    const std::string cachePath = (output / "hanging.cache").string();
    if (world.saveCache(cachePath, written, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN())) {
      throw std::runtime_error("cannot write " + cachePath);
    }
    std::printf("wrote %d frames and %s\n", frames + 1, cachePath.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
