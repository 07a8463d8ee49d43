// Tet meshes from their stored form (positions and four corners per tet,
// corners possibly outside the positions or repeated), then their topology:
// the tets that share a face and the vertices on faces of one tet, against
// a brute-force count over every face of every tet.
//
// Input: vertex count (below 33), tet count (below 24), the positions, the
// corners (below n + 3: n stands for n itself, n + 1 for -1 and n + 2 for
// the largest int).

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "FuzzInput.h"
#include "Tavrin/TetMesh.h"

namespace {

using Face = std::array<int, 3>;

/// The four faces of a tet as sorted corner triples.
std::array<Face, 4> facesOf(const Eigen::Vector4i& tet) {
  std::array<Face, 4> faces;
  for (int skip = 0; skip < 4; ++skip) {
    Face face;
    int k = 0;
    for (int c = 0; c < 4; ++c) {
      if (c != skip) face[static_cast<std::size_t>(k++)] = tet[c];
    }
    std::sort(face.begin(), face.end());
    faces[static_cast<std::size_t>(skip)] = face;
  }
  return faces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::FuzzInput input(data, size);
  Orvane::FlatTetMesh flat;
  const int n = input.below(33);
  const int numTets = input.below(24);
  flat.positions.resize(static_cast<std::size_t>(n));
  for (Eigen::Vector3d& p : flat.positions) p = input.point();
  bool inRange = true;
  flat.tets.resize(static_cast<std::size_t>(numTets));
  for (Eigen::Vector4i& tet : flat.tets) {
    for (int k = 0; k < 4; ++k) {
      const int v = input.below(n + 3);
      tet[k] = v == n + 1 ? -1 : v == n + 2 ? INT_MAX : v;
      inRange = inRange && tet[k] >= 0 && tet[k] < n;
    }
  }

  std::unique_ptr<TetMesh> mesh;
  try {
    mesh = flat.makeTetMesh();
  } catch (const std::runtime_error&) {
    ORVANE_FUZZ_CHECK(!inRange);
    return 0;
  }
  ORVANE_FUZZ_CHECK(inRange && mesh);

  // The stored form comes back as it was, bit for bit.
  const Orvane::FlatTetMesh back(*mesh);
  ORVANE_FUZZ_CHECK(back.tets == flat.tets && back.positions.size() == flat.positions.size());
  for (std::size_t v = 0; v < flat.positions.size(); ++v) {
    ORVANE_FUZZ_CHECK(std::memcmp(back.positions[v].data(), flat.positions[v].data(), 3 * sizeof(double)) == 0);
  }

  // Brute force: the tets of every face, one entry per face of a tet.
  std::map<Face, std::vector<int>> faceTets;
  for (int t = 0; t < numTets; ++t) {
    for (const Face& face : facesOf(flat.tets[static_cast<std::size_t>(t)])) faceTets[face].push_back(t);
  }
  std::vector<std::vector<int>> expected(static_cast<std::size_t>(numTets));
  std::vector<int> surface;
  for (const auto& [face, tets] : faceTets) {
    if (tets.size() == 1) surface.insert(surface.end(), face.begin(), face.end());
    for (std::size_t j = 0; j < tets.size(); ++j) {
      for (std::size_t k = 0; k < tets.size(); ++k) {
        if (j != k) expected[static_cast<std::size_t>(tets[j])].push_back(tets[k]);
      }
    }
  }
  std::sort(surface.begin(), surface.end());
  surface.erase(std::unique(surface.begin(), surface.end()), surface.end());
  ORVANE_FUZZ_CHECK(Orvane::getTetMeshSurfaceVertices(*mesh) == surface);

  const Orvane::TetNeighbors neighbors = Orvane::getTetNeighbors(*mesh);
  ORVANE_FUZZ_CHECK(neighbors.offsets.size() == static_cast<std::size_t>(numTets) + 1);
  ORVANE_FUZZ_CHECK(neighbors.offsets[0] == 0);
  ORVANE_FUZZ_CHECK(neighbors.offsets.back() == static_cast<int>(neighbors.neighbors.size()));
  for (int t = 0; t < numTets; ++t) {
    const auto i = static_cast<std::size_t>(t);
    ORVANE_FUZZ_CHECK(neighbors.offsets[i] <= neighbors.offsets[i + 1]);
    std::vector<int> found(neighbors.neighbors.begin() + neighbors.offsets[i],
                           neighbors.neighbors.begin() + neighbors.offsets[i + 1]);
    std::sort(found.begin(), found.end());
    std::sort(expected[i].begin(), expected[i].end());
    ORVANE_FUZZ_CHECK(found == expected[i]);
  }
  return 0;
}
