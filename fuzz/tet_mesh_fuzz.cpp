// Tet meshes from a host application's record (every tet as four
// consecutive triangles: the first gives a, b, c, the second's first corner
// the apex d), with corners that may lie outside the positions; then the
// tet-mesh tree and its point queries, the boundary faces and the colouring.
//
// Input: vertex count - 1 (below 32), tet count (below 24), triangles past
// the whole tets (below 4), the positions, the record's corners (below
// n + 2: n stands for n itself and n + 1 for -1), then query points.

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

#include "Core/TriMeshView.h"
#include "FuzzInput.h"
#include "Halden/tetMesh.h"
#include "Tavrin/SpatialStructures.h"

using Eigen::Vector3d;
using Eigen::Vector3i;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::limitThreads();
  Orvane::fuzz::FuzzInput input(data, size);
  const int n = 1 + input.below(32);
  const int tets = input.below(24);
  const int m = 4 * tets + input.below(4);
  std::vector<Vector3d> positions(static_cast<std::size_t>(n));
  for (Vector3d& p : positions) p = input.point();
  std::vector<Vector3i> record(static_cast<std::size_t>(m));
  for (Vector3i& t : record) {
    for (int k = 0; k < 3; ++k) {
      const int v = input.below(n + 2);
      t[k] = v == n + 1 ? -1 : v;
    }
  }

  // The record makes a mesh exactly when every tet has four corners within
  // the positions and an apex that repeats no corner of its base.
  bool sound = true;
  for (int i = 0; i < tets; ++i) {
    const Vector3i base = record[4 * i];
    const int d = record[4 * i + 1][0];
    for (int v : {base[0], base[1], base[2], d}) sound = sound && v >= 0 && v < n;
    sound = sound && d != base[0] && d != base[1] && d != base[2];
  }
  const Orvane::TriMeshView view(positions, record);
  const std::shared_ptr<TetMesh> mesh = Orvane::makeTetMesh(view);
  ORVANE_FUZZ_CHECK((mesh != nullptr) == sound);
  if (!mesh) return 0;
  ORVANE_FUZZ_CHECK(mesh->getNumElements() == tets && mesh->getNumVertices() == n);

  try {
    for (const Orvane::TetFace& face : Orvane::getBoundaryFaces(*mesh)) {
      ORVANE_FUZZ_CHECK(face.tet >= 0 && face.tet < tets && face.face >= 0 && face.face < 4);
    }
  } catch (const std::runtime_error&) {
    // A face of three or more tets.
  }

  // Colours: every tet once, no two tets of one colour sharing a vertex.
  const Orvane::IndexGroups colours = Orvane::colorMeshElements(*mesh);
  std::vector<int> seen(static_cast<std::size_t>(tets), 0);
  for (std::size_t c = 0; c + 1 < colours.offsets.size(); ++c) {
    std::set<int> used;
    for (const int tet : colours.group(static_cast<int>(c))) {
      ORVANE_FUZZ_CHECK(tet >= 0 && tet < tets);
      ++seen[static_cast<std::size_t>(tet)];
      std::set<int> corners;  // a tet may repeat a corner of its base
      for (int k = 0; k < 4; ++k) corners.insert(mesh->elementVertexIndex(tet, k));
      for (const int v : corners) ORVANE_FUZZ_CHECK(used.insert(v).second);
    }
  }
  ORVANE_FUZZ_CHECK(std::all_of(seen.begin(), seen.end(), [](int count) { return count == 1; }));

  // The tree and its queries. (Weights of the enclosing tet are not checked
  // here: what a flat tet gives is the enclosing-tet search's own concern.)
  const std::unique_ptr<Orvane::TetMeshBVTree> tree = Orvane::makeTetMeshBVTree(*mesh);
  // The enclosing tet may be none (-1) where only flat tets are near.
  std::vector<Orvane::TetQueryResult> found;
  for (int q = 0; q < 4; ++q) {
    const Vector3d point = input.point();
    const Orvane::TetQueryResult enclosing = tree->findEnclosingTet(point);
    ORVANE_FUZZ_CHECK(enclosing.tetIndex >= -1 && enclosing.tetIndex < tets);
    tree->findTetsContainingPoint(point, found);
    std::set<int> distinct;
    for (const Orvane::TetQueryResult& r : found) {
      ORVANE_FUZZ_CHECK(r.tetIndex >= 0 && r.tetIndex < tets && distinct.insert(r.tetIndex).second);
      ORVANE_FUZZ_CHECK((r.weights.array() > 0.0).all());
    }
    if (tets > 0) (void)tree->tetBarycentricWeights(point, input.below(tets));
  }
  const Orvane::TetMeshBVTree::PositionsView moved(positions[0].data(), 3, n);
  tree->refit(moved);
  (void)Orvane::computeDeformationGradients(*mesh, positions[0].data());
  return 0;
}
