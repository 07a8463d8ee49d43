// Triangle octrees over polygon meshes of any shape: all three record kinds,
// every cell limit below 8 and every depth up to the limit, faces of 0 to 5
// corners and corners past the vertices. The build either fails cleanly or
// gives a tree whose size is bounded by its triangles times its depth (up to a
// generous factor), and whose queries return stored triangles.
//
// Input: record kind (below 3), triangles per cell (below 8), depth (up to
// octreeDepthLimit), vertex count - 1 (below 40), face count (below 48), the
// positions, each face's corner count (below 6) and corners (below n + 1, n
// being outside), then a segment and a sphere.

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "FuzzInput.h"
#include "Halden/objMesh.h"
#include "Halden/objMeshOctree.h"

namespace {

using Eigen::Vector3d;

template <class Triangle>
std::size_t storedRecords(const Octree<Triangle>& node) {
  std::size_t count = node.getTriangles().size();
  for (int c = 0; c < 8; ++c) {
    if (node.getChild(c) != nullptr) count += storedRecords(*node.getChild(c));
  }
  return count;
}

template <class Triangle>
void buildAndQuery(const ObjMesh& mesh, int perCell, int depth, std::size_t triangles,
                   Orvane::fuzz::FuzzInput& input) {
  const Vector3d s0 = input.point();
  const Vector3d s1 = input.point();
  const Sphere sphere(input.point(), input.coordinate());
  try {
    const ObjMeshOctree<Triangle> tree(mesh, perCell, depth, 0);
    const Octree<Triangle>& root = *tree.getOctree();
    // The build parts a set of records until a second split would copy all
    // of them whole, so a set cannot fill the cells it touches level after
    // level. That limits the tree by how many distinct sets a path passes
    // through, not by a fixed count a level: a dozen faces that overlap at a
    // shallow depth legitimately keep about a hundred records a face a
    // level. The bound only has to catch records multiplying down to the
    // maximum depth (two copies of a face across the box at depth 8 would
    // store about 2 * 4^8 of them), with room above what legitimate trees reach.
    ORVANE_FUZZ_CHECK(storedRecords(root) <= 1024 * triangles * static_cast<std::size_t>(depth + 1));
    std::vector<const Triangle*> found;
    if constexpr (std::is_same_v<Triangle, IndexedTriangle>) {
      std::vector<Vector3d> points;
      root.collectTrianglesAlongSegment(s0, s1, found, &points);
      ORVANE_FUZZ_CHECK(points.size() == found.size());
      for (const Triangle* t : found) {
        Vector3d point;
        ORVANE_FUZZ_CHECK(t->intersectSegment(s0, s1, point) == 1);
      }
    } else {
      root.collectTrianglesInSphere(sphere, found);
    }
    for (const Triangle* t : found) {
      ORVANE_FUZZ_CHECK(t->triangleIndex >= 0 && static_cast<std::size_t>(t->triangleIndex) < triangles);
    }
  } catch (const std::runtime_error&) {
    // A check failure: a face of fewer than three corners, a corner outside
    // the vertices, a vertex or box that is not finite.
  } catch (int code) {
    // A pseudo-normal that is missing or not a number.
    ORVANE_FUZZ_CHECK(code == 1 && (std::is_same_v<Triangle, PseudoNormalTriangle>));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::limitThreads();
  Orvane::fuzz::FuzzInput input(data, size);
  const int kind = input.below(3);
  const int perCell = input.below(8);
  const int depth = input.below(octreeDepthLimit + 1);
  const int n = 1 + input.below(40);
  const int faces = input.below(48);

  ObjMesh mesh;
  mesh.vertexPositions.resize(static_cast<std::size_t>(n));
  for (Vector3d& p : mesh.vertexPositions) p = input.point();
  mesh.addMaterial("default", Vector3d::Ones(), Vector3d::Ones(), Vector3d::Ones(), 0.0);
  mesh.addGroup("defaultGroup");
  std::size_t triangles = 0;
  for (int f = 0; f < faces; ++f) {
    ObjMesh::Face face;
    const int corners = input.below(6);
    for (int k = 0; k < corners; ++k) face.addVertex(ObjMesh::Vertex(input.below(n + 1)));
    mesh.addFaceToGroup(face, 0);
    triangles += static_cast<std::size_t>(std::max(corners - 2, 1));
  }
  mesh.computeBoundingBox();

  switch (kind) {
    case 0:
      buildAndQuery<IndexedTriangle>(mesh, perCell, depth, triangles, input);
      break;
    case 1:
      buildAndQuery<FramedTriangle>(mesh, perCell, depth, triangles, input);
      break;
    default:
      buildAndQuery<PseudoNormalTriangle>(mesh, perCell, depth, triangles, input);
      break;
  }
  return 0;
}
