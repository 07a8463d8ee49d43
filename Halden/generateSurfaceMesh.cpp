#include "Halden/generateSurfaceMesh.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "Halden/meshIncidence.h"
#include "Halden/tetMesh.h"

namespace {

// Faces of each element kind in corner numbers and output order: by the
// right-hand rule their normals point out of the element.
constexpr int kTetFaces[4][3] = {{1, 2, 3}, {2, 0, 3}, {3, 0, 1}, {1, 0, 2}};
constexpr int kInvertedTetFaces[4][3] = {{3, 2, 1}, {3, 0, 2}, {1, 0, 3}, {2, 0, 1}};
constexpr int kVoxelFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                   {3, 7, 6, 2}, {1, 2, 6, 5}, {0, 4, 7, 3}};

// Sorts the first `count` (at most 4) corners ascending.
void sortCorners(std::array<int, 4>& corners, int count) {
  for (int i = 1; i < count; ++i) {
    const int value = corners[static_cast<std::size_t>(i)];
    int j = i;
    for (; j > 0 && corners[static_cast<std::size_t>(j - 1)] > value; --j) {
      corners[static_cast<std::size_t>(j)] = corners[static_cast<std::size_t>(j - 1)];
    }
    corners[static_cast<std::size_t>(j)] = value;
  }
}

// A candidate face: its corners in output order and sorted. Faces are the
// same when their sorted corners are.
struct SurfaceFaceKey {
  int count = 0;
  std::array<int, 4> corners{};
  std::array<int, 4> sorted{};

  bool operator<(const SurfaceFaceKey& other) const { return sorted < other.sorted; }
  bool sameFace(const SurfaceFaceKey& other) const { return sorted == other.sorted; }
};

class ElementFaces {
public:
  explicit ElementFaces(const VolumetricMesh& mesh)
      : mesh(mesh), tets(mesh.getElementType() == VolumetricMesh::ElementType::TET) {}

  int perElement() const { return tets ? 4 : 6; }
  int cornersPerFace() const { return tets ? 3 : 4; }
  bool isTet() const { return tets; }

  /// Face k of element e. Unused corners stay -1, so that keys of any kind compare.
  SurfaceFaceKey face(int e, int k) const {
    SurfaceFaceKey key;
    key.corners.fill(-1);
    const int* c = mesh.getVertexIndices(e);
    if (tets) {
      const bool inverted = TetMesh::orientationDeterminant(mesh.getVertex(c[0]), mesh.getVertex(c[1]),
                                                            mesh.getVertex(c[2]), mesh.getVertex(c[3])) < 0.0;
      const int(&local)[3] = inverted ? kInvertedTetFaces[k] : kTetFaces[k];
      key.count = 3;
      for (int j = 0; j < 3; ++j) key.corners[static_cast<std::size_t>(j)] = c[local[j]];
    } else {
      key.count = 4;
      for (int j = 0; j < 4; ++j) key.corners[static_cast<std::size_t>(j)] = c[kVoxelFaces[k][j]];
    }
    key.sorted = key.corners;
    sortCorners(key.sorted, key.count);
    return key;
  }

  /// The sorted corners of face k of element e, without its orientation.
  std::array<int, 4> sortedCorners(int e, int k) const {
    std::array<int, 4> sorted;
    sorted.fill(-1);
    const int* c = mesh.getVertexIndices(e);
    // Both tet orders list the same corner sets in the same order.
    if (tets) {
      for (int j = 0; j < 3; ++j) sorted[static_cast<std::size_t>(j)] = c[kTetFaces[k][j]];
    } else {
      for (int j = 0; j < 4; ++j) sorted[static_cast<std::size_t>(j)] = c[kVoxelFaces[k][j]];
    }
    sortCorners(sorted, cornersPerFace());
    return sorted;
  }

private:
  const VolumetricMesh& mesh;
  bool tets;
};

// Walking the elements in order and toggling every face in a set of faces
// leaves a face present when an odd number of element faces have its
// corners, as inserted by the last of them. That is decided here per element
// face from the elements around its corners, so elements run in parallel.
std::vector<std::uint8_t> survivingFaces(const VolumetricMesh& mesh, const ElementFaces& faces) {
  const Orvane::IndexGroups incidence = Halden::buildVertexElementIncidence(mesh);
  const int numElements = mesh.getNumElements();
  std::vector<std::uint8_t> masks(static_cast<std::size_t>(numElements), 0);
  const int perElement = faces.perElement();
  tbb::parallel_for(tbb::blocked_range<int>(0, numElements, 256), [&](const tbb::blocked_range<int>& range) {
    std::vector<int> around, scratch, firstPair, secondPair;
    std::array<std::array<int, 4>, 6> own;
    for (int e = range.begin(); e != range.end(); ++e) {
      const int* c = mesh.getVertexIndices(e);
      for (int k = 0; k < perElement; ++k) own[static_cast<std::size_t>(k)] = faces.sortedCorners(e, k);
      if (faces.isTet()) {
        // Tet face k lies opposite corner k: the pairs (c0, c1) and (c2, c3)
        // each serve two faces.
        Halden::intersectSorted(incidence.group(c[0]), incidence.group(c[1]), firstPair);
        Halden::intersectSorted(incidence.group(c[2]), incidence.group(c[3]), secondPair);
      }
      std::uint8_t mask = 0;
      for (int k = 0; k < perElement; ++k) {
        const std::array<int, 4>& key = own[static_cast<std::size_t>(k)];
        // The elements that hold every corner of the face, each listed once.
        if (faces.isTet()) {
          static const int kThird[4] = {1, 0, 3, 2};
          Halden::intersectSorted(k < 2 ? secondPair : firstPair, incidence.group(c[kThird[k]]), around);
        } else {
          std::array<int, 4> distinct = key;
          const auto end = std::unique(distinct.begin(), distinct.end());
          const Orvane::IndexRange first = incidence.group(distinct[0]);
          around.assign(first.begin(), first.end());
          for (auto corner = distinct.begin() + 1; corner != end; ++corner) {
            Halden::intersectSorted(around, incidence.group(*corner), scratch);
            around.swap(scratch);
          }
        }
        around.erase(std::unique(around.begin(), around.end()), around.end());

        int occurrences = 0;
        int lastElement = -1, lastFace = -1;
        for (const int other : around) {
          for (int j = 0; j < perElement; ++j) {
            if ((other == e ? own[static_cast<std::size_t>(j)] : faces.sortedCorners(other, j)) == key) {
              ++occurrences;
              lastElement = other;
              lastFace = j;
            }
          }
        }
        if (occurrences % 2 == 1 && lastElement == e && lastFace == k) mask = static_cast<std::uint8_t>(mask | (1u << k));
      }
      masks[static_cast<std::size_t>(e)] = mask;
    }
  });
  return masks;
}

}  // namespace

std::unique_ptr<ObjMesh> generateSurfaceMesh(const VolumetricMesh& mesh, bool triangulate) {
  mesh.validateVertexIndices();
  const ElementFaces faces(mesh);
  const std::vector<std::uint8_t> masks = survivingFaces(mesh, faces);

  std::vector<SurfaceFaceKey> surface;
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    const std::uint8_t mask = masks[static_cast<std::size_t>(e)];
    for (int k = 0; mask != 0 && k < faces.perElement(); ++k) {
      if (mask & (1u << k)) surface.push_back(faces.face(e, k));
    }
  }
  // Surviving faces have distinct corner sets: the order is total.
  tbb::parallel_sort(surface.begin(), surface.end());

  auto out = std::make_unique<ObjMesh>();
  out->addGroup("Default");
  out->vertexPositions.reserve(static_cast<std::size_t>(mesh.getNumVertices()));
  for (int v = 0; v < mesh.getNumVertices(); ++v) out->vertexPositions.emplace_back(mesh.getVertex(v));
  const bool splitQuads = triangulate && mesh.getElementType() == VolumetricMesh::ElementType::CUBIC;
  std::vector<ObjMesh::Face>& polygons = out->groups[0].faces;
  polygons.reserve(surface.size() * (splitQuads ? 2 : 1));
  const auto addFace = [&](std::initializer_list<int> corners) {
    ObjMesh::Face face;
    for (const int c : corners) face.addVertex(ObjMesh::Vertex(c));
    polygons.push_back(std::move(face));
  };
  for (const SurfaceFaceKey& key : surface) {
    const auto& c = key.corners;
    if (splitQuads) {
      addFace({c[0], c[1], c[2]});
      addFace({c[2], c[3], c[0]});
    } else if (key.count == 4) {
      addFace({c[0], c[1], c[2], c[3]});
    } else {
      addFace({c[0], c[1], c[2]});
    }
  }

  if (mesh.getElementType() == VolumetricMesh::ElementType::CUBIC) {
    out->assignFlatNormals();
  } else {
    out->computeVertexPseudoNormals();
    out->assignPseudoNormals();
  }
  ObjMesh::Material material;
  material.name = "default";
  material.ambient = material.diffuse = material.specular = Eigen::Vector3d::Ones();
  material.shininess = 0.0;
  material.alpha = 1.0;
  out->setSingleMaterial(material);
  return out;
}
