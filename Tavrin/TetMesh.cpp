/*
 * Maps the coordinate array of a tet mesh as a matrix without owning it, and builds measures,
 * hashes, comparisons and new meshes on top of that view. The topology queries gather the four
 * faces of every tet in a temporary FaceRecords table, where equal sorted vertex triples meet in
 * one record. How many tets a record has then decides whether a face lies on the surface or links
 * neighbours. New meshes come from cloned materials, from flat arrays or from a voxel grid that is
 * sized and bounded before it is allocated. No state is kept between calls, but views depend on
 * the storage they were made from.
 */
#include "Tavrin/TetMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "Core/ContentHash.h"
#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/cubicMesh.h"
#include "Halden/objMeshOffsetVoxels.h"
#include "Halden/tetMesh.h"

namespace Orvane {

// Matrix3Xd is column-major, so x, y and z of vertex j are at offsets 3j to 3j + 2 of the raw
// array, which is what lets the map stand in for a copy.
Eigen::Map<Eigen::Matrix3Xd> tetMeshPositionsView(VolumetricMesh& mesh) {
  return Eigen::Map<Eigen::Matrix3Xd>(mesh.getVertices(), 3, mesh.getNumVertices());
}

Eigen::Map<const Eigen::Matrix3Xd> tetMeshPositionsView(const VolumetricMesh& mesh) {
  return Eigen::Map<const Eigen::Matrix3Xd>(mesh.getVertices(), 3, mesh.getNumVertices());
}

Eigen::Vector4d pointTetBarycentricWeights(const Eigen::Vector3d& point, const Eigen::Vector3d& c0,
                                           const Eigen::Vector3d& c1, const Eigen::Vector3d& c2,
                                           const Eigen::Vector3d& c3) {
  // M = [c0 - c3, c1 - c3, c2 - c3]; the rows of its inverse are the cross
  // products of pairs of columns (the cofactors) over the determinant.
  const Eigen::Vector3d a = c0 - c3, b = c1 - c3, c = c2 - c3;
  const Eigen::Vector3d bc = b.cross(c), ca = c.cross(a), ab = a.cross(b);
  // Six times the signed volume of the tet. Its sign follows the corner order, but it divides out
  // of the weights, so either orientation gives the same result.
  const double determinant = a.dot(bc);
  Eigen::Matrix3d inverse;
  inverse.row(0) = bc / determinant;
  inverse.row(1) = ca / determinant;
  inverse.row(2) = ab / determinant;
  // Solves a w0 + b w1 + c w2 = point - c3. With c3 at the origin, corners at 2 on each axis and
  // the point (0.5, 0.5, 0.5), the determinant is 8, bc is (4, 0, 0) and w0 is 4 / 8 × 0.5 = 0.25,
  // as are w1 and w2.
  const Eigen::Vector3d w = inverse * (point - c3);
  // The last weight is the remainder, 0.25 in that example, so the sum of 1 comes from the
  // construction and not from a fourth solve.
  return Eigen::Vector4d(w[0], w[1], w[2], 1.0 - (w[0] + w[1] + w[2]));
}


// Relies on consecutive Vector3d elements being three packed doubles each. An empty vector has no
// first element to ask for its data, hence the null pointer with zero columns. Anything that
// reallocates the vector leaves the view dangling.
Eigen::Map<Eigen::Matrix3Xd> pointsView(std::vector<Eigen::Vector3d>& points) {
  return Eigen::Map<Eigen::Matrix3Xd>(points.empty() ? nullptr : points.data()->data(), 3,
                                      static_cast<Eigen::Index>(points.size()));
}

Eigen::Map<const Eigen::Matrix3Xd> pointsView(const std::vector<Eigen::Vector3d>& points) {
  return Eigen::Map<const Eigen::Matrix3Xd>(points.empty() ? nullptr : points.data()->data(), 3,
                                            static_cast<Eigen::Index>(points.size()));
}

std::vector<Eigen::Vector3d> getTetMeshPositions(const VolumetricMesh& mesh) {
  std::vector<Eigen::Vector3d> positions(static_cast<std::size_t>(mesh.getNumVertices()));
  // A map cannot resize its target, so the vector already has its full length before this
  // assignment writes through the view.
  pointsView(positions) = tetMeshPositionsView(mesh);
  return positions;
}

// The column count is checked before the assignment because the destination is a fixed view of the
// mesh's own array and cannot grow or shrink to fit.
void setTetMeshPositions(VolumetricMesh& tetMesh, const PositionsRef& positions) {
  if (tetMesh.getNumVertices() != positions.cols()) {
    abortCheckFailure("tetMesh.getNumVertices() == positions.cols()",
                      "range mismatch between mesh vertices and positions array");
  }
  tetMeshPositionsView(tetMesh) = positions;
}

Eigen::Vector4i getTetVertices(const VolumetricMesh& mesh, int tet) {
  return Eigen::Map<const Eigen::Vector4i>(mesh.getVertexIndices(tet));
}

void computeTetVertexVolumes(const VolumetricMesh& tetMesh, const PositionsRef& tetPositions, Span<double> volumes) {
  if (!areEqual(volumes.size(), tetMesh.getNumVertices())) {
    abortCheckFailure("volumes.size() == tetMesh.getNumVertices()",
                      "vertex-volume vector size doesn't match number of tet vertices");
  }
  if (tetPositions.cols() != tetMesh.getNumVertices()) {
    abortCheckFailure("tetPositions.cols() == tetMesh.getNumVertices()",
                      "vertex-position vector size doesn't match number of tet vertices");
  }
  // The loop below only accumulates, so whatever the caller left in the array has to be cleared
  // first. This also gives vertices without tets their zero.
  std::fill(volumes.begin(), volumes.end(), 0.0);
  for (int t = 0; t < tetMesh.getNumElements(); ++t) {
    const int* v = tetMesh.getVertexIndices(t);
    const double quarter = TetMesh::getSignedTetVolume(tetPositions.col(v[0]), tetPositions.col(v[1]),
                                                       tetPositions.col(v[2]), tetPositions.col(v[3])) *
                           0.25;
    // A vertex shared by tets of signed volume 1 and 2 ends with 0.25 + 0.5 = 0.75. The stored
    // corners index the array directly, so they must lie within the mesh's vertex range.
    for (int k = 0; k < 4; ++k) volumes[static_cast<std::size_t>(v[k])] += quarter;
  }
}

double tetMaxSquaredEdgeLength(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                               const Eigen::Vector3d& p3) {
  const double edges[6] = {(p1 - p0).squaredNorm(), (p2 - p0).squaredNorm(), (p3 - p0).squaredNorm(),
                           (p2 - p1).squaredNorm(), (p3 - p1).squaredNorm(), (p3 - p2).squaredNorm()};
  double largest = 0.0;
  // Squared lengths keep their order, so no square root is taken. A NaN length compares false in
  // std::max and leaves the running maximum as it was.
  for (const double e : edges) largest = std::max(largest, e);
  return largest;
}

Eigen::Matrix4d principalAxesFrame(const PositionsRef& points) {
  const Eigen::Vector3d centroid = points.rowwise().sum() / static_cast<double>(points.cols());
  // The sum is not divided by the number of points: that would scale the eigenvalues but leave the
  // axes and their order unchanged.
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (Eigen::Index i = 0; i < points.cols(); ++i) {
    const Eigen::Vector3d x = points.col(i) - centroid;
    scatter += x * x.transpose();
  }
  // The solver returns eigenvalues in increasing order with matching eigenvector columns, which is
  // where the least-spread-first order of the axes comes from.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
  Eigen::Matrix3d axes = solver.eigenvectors();
  // Eigenvectors are determined only up to sign, so the three columns may form a reflection.
  // Flipping one of them makes the determinant positive, as the quaternion conversion below needs
  // a rotation.
  if (axes.determinant() < 0.0) axes.col(0) = -axes.col(0);
  // Through a unit quaternion: removes the rounding that keeps R from being
  // a rotation.
  Eigen::Quaterniond q(Eigen::Matrix3d(axes.transpose()));
  if (q.norm() > 0.0) q.normalize();
  const Eigen::Matrix3d rotation = q.toRotationMatrix();
  Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
  frame.topLeftCorner<3, 3>() = rotation;
  // Applying the rotation to the centroid and negating it makes the whole map send the centroid to
  // the origin.
  frame.topRightCorner<3, 1>() = -rotation * centroid;
  return frame;
}

namespace {

std::uint64_t hashCoordinates(const VolumetricMesh& mesh) {
  std::uint64_t h = 0;
  foldCoordinatesIntoHash(h, mesh.getVertices(), 3 * static_cast<std::size_t>(mesh.getNumVertices()));
  return h;
}

}  // namespace

std::uint64_t hashTetMesh(const VolumetricMesh& mesh) {
  std::uint64_t h = hashCoordinates(mesh);
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const int* v = mesh.getVertexIndices(t);
    // XOR does not depend on order, so corners (1, 2, 3, 4) and (4, 3, 2, 1) fold in the same key.
    // The folding itself runs tet by tet, in index order.
    foldIntoHash(h, indexHashKey(v[0]) ^ indexHashKey(v[1]) ^ indexHashKey(v[2]) ^ indexHashKey(v[3]));
  }
  return h;
}

std::uint64_t hashTetMeshOrdered(const VolumetricMesh& mesh) {
  std::uint64_t h = hashCoordinates(mesh);
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const int* v = mesh.getVertexIndices(t);
    // Each corner is folded separately here, so swapping two corners changes the sequence that
    // enters the hash, unlike the single combined key of hashTetMesh.
    for (int k = 0; k < 4; ++k) foldIntoHash(h, indexHashKey(v[k]));
  }
  return h;
}

bool tetMeshesEqual(const VolumetricMesh& a, const VolumetricMesh& b) {
  if (a.getNumVertices() != b.getNumVertices()) return false;
  const std::size_t count = 3 * static_cast<std::size_t>(a.getNumVertices());
  for (std::size_t i = 0; i < count; ++i) {
    // Written as a negated equality so that a NaN coordinate on either side ends the comparison
    // with false.
    if (!(a.getVertices()[i] == b.getVertices()[i])) return false;
  }
  if (a.getNumElements() != b.getNumElements()) return false;
  for (int t = 0; t < a.getNumElements(); ++t) {
    const int* va = a.getVertexIndices(t);
    const int* vb = b.getVertexIndices(t);
    for (int k = 0; k < 4; ++k) {
      // Looks each corner of one tet up in the other. For four distinct corners this one direction
      // is enough, because four different matches use up all of the other tet's corners.
      if (std::find(vb, vb + 4, va[k]) == vb + 4) return false;
    }
  }
  return true;
}


// ---------------------------------------------------------------------------
// Construction and topology

namespace {

/// The faces of a tet: every triple of its corners, each leaving out one.
constexpr int kFaceCorners[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

// Sorts the three corners in descending order with three compare-and-swap steps, so tets sharing a
// face get the same key whatever their corner order. For the tet (7, 2, 9, 4), face 0 starts as
// (2, 9, 4), becomes (9, 2, 4) and then (9, 4, 2).
FaceKey faceKey(const int* tet, int face) {
  FaceKey key{tet[kFaceCorners[face][0]], tet[kFaceCorners[face][1]], tet[kFaceCorners[face][2]]};
  if (key[0] < key[1]) std::swap(key[0], key[1]);
  if (key[1] < key[2]) std::swap(key[1], key[2]);
  if (key[0] < key[1]) std::swap(key[0], key[1]);
  return key;
}

/// The distinct faces of a tet mesh, each with the tets that have it in
/// ascending order, found through open-addressing hash tables. The faces
/// are first split by their largest vertex index into parts of about 4096
/// faces on average, each with a table that stays in the cache; so the faces
/// come part by part and, within a part, in order of first appearance (by
/// tet, then face). Tets near each other in a mesh mostly have vertices of
/// near numbers, so a part's faces also belong to tets near each other.
class FaceRecords {
public:
  // Works in two stages: a counting sort places every face in its part, then each part is hashed
  // on its own into one reused table. Equal keys have the same largest index and so always land in
  // the same part, which means no face is split between parts.
  explicit FaceRecords(const VolumetricMesh& mesh) {
    // Must come first, because the largest index of each key is used below to index the part
    // counts.
    mesh.validateVertexIndices();
    const auto numTets = static_cast<std::size_t>(mesh.getNumElements());
    const std::size_t numFaces = 4 * numTets;
    // Most faces of a mesh are shared by two tets.
    records.reserve(numFaces / 2 + numFaces / 16);
    const auto keyOf = [&mesh](std::size_t face) {
      return faceKey(mesh.getVertexIndices(static_cast<int>(face / 4)), static_cast<int>(face % 4));
    };
    // The shift grows while the coarser split would still give at least one part per 4096 faces.
    // With 20000 vertices and 400000 faces it stops at 7, since 20000 >> 8 = 78 and 78 × 4096 =
    // 319488 is too few. The bound of 30 ends the loop for a mesh without tets, where the
    // comparison always holds.
    int shift = 0;
    const auto numVertices = static_cast<std::size_t>(mesh.getNumVertices());
    while ((numVertices >> (shift + 1)) * 4096 >= numFaces && shift < 30) ++shift;
    const auto partOf = [shift](const FaceKey& key) { return static_cast<std::size_t>(key[0]) >> shift; };
    // One entry per part plus a final end. Counts are stored one place up, so the running sum
    // turns entry p into the start of part p.
    std::vector<std::size_t> starts((numVertices >> shift) + 2, 0);
    for (std::size_t face = 0; face < numFaces; ++face) ++starts[partOf(keyOf(face)) + 1];
    std::size_t largest = 0;
    for (std::size_t p = 1; p < starts.size(); ++p) {
      // The maximum has to be taken before the next line replaces the count with an offset.
      largest = std::max(largest, starts[p]);
      starts[p] += starts[p - 1];
    }

    // The faces themselves are moved into their parts, so that each part
    // is read in one sweep.
    struct Entry {
      FaceKey key;
      int tet;
      std::uint64_t hash;
    };
    std::vector<Entry> entries(numFaces);
    // A separate cursor per part, so that starts keeps the boundaries for the hashing loop. Faces
    // are placed in ascending order, which keeps the tets of a part ascending too.
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t face = 0; face < numFaces; ++face) {
      const FaceKey key = keyOf(face);
      entries[next[partOf(key)]++] = {key, static_cast<int>(face / 4), Orvane::FaceKeyHash()(key)};
    }

    // A power of two lets a mask replace the modulo, and room for twice the largest part keeps at
    // least half of the slots free. A largest part of 3000 faces gives 8192 slots and the mask
    // 8191.
    std::size_t capacity = 16;
    while (capacity < 2 * largest) capacity *= 2;
    slots.assign(capacity, Slot{{0, 0, 0}, -1});
    mask = capacity - 1;
    std::vector<std::size_t> used;
    for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
      for (std::size_t i = starts[p]; i < starts[p + 1]; ++i) {
        const std::size_t before = records.size();
        const std::size_t slot = add(entries[i].key, entries[i].hash, entries[i].tet);
        // A longer record list means that add took a free slot, so each occupied slot is noted
        // exactly once.
        if (records.size() > before) used.push_back(slot);
      }
      // Frees only the slots this part occupied, so the cost follows the number of its faces and
      // not the table size. The next part must start with an empty table.
      for (const std::size_t slot : used) slots[slot].record = -1;
      used.clear();
    }
    // Faces of three or more tets: their further tets grouped by face.
    std::stable_sort(extraTets.begin(), extraTets.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // One distinct face. The count covers all its tets and can exceed 2, while the array holds only
  // the first two; its second entry stays -1 as long as the count is 1.
  struct Record {
    FaceKey key;
    int count;
    int tets[2];
  };
  std::vector<Record> records;
  /// (record, tet) for every tet of a face beyond its first two, in tet order.
  std::vector<std::pair<int, int>> extraTets;

private:
  /// A slot of a table: a face and its record, -1 when free. The key is kept
  /// beside the record number so that a probe reads one cache line.
  struct Slot {
    FaceKey key;
    int record;
  };

  /// Enters one face of a tet; returns its slot.
  std::size_t add(const FaceKey& key, std::uint64_t hash, int tet) {
    // Linear probing from the masked hash. It ends because the table always has free slots, and
    // reaching one proves that the face has not been seen in this part.
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (slots[slot].record >= 0) {
      if (slots[slot].key == key) {
        Record& record = records[static_cast<std::size_t>(slots[slot].record)];
        if (record.count < 2) {
          record.tets[record.count] = tet;
        } else {
          extraTets.emplace_back(slots[slot].record, tet);
        }
        ++record.count;
        return slot;
      }
      // The mask wraps the probe from the last slot to the first: with 16 slots, slot 15 is
      // followed by 0.
      slot = (slot + 1) & mask;
    }
    // The record's index is taken before the record is appended, so it equals the position the
    // next line fills.
    slots[slot] = {key, Orvane::narrow<int>(records.size())};
    records.push_back({key, 1, {tet, -1}});
    return slot;
  }

  std::vector<Slot> slots;
  std::size_t mask = 0;
};

void checkTetElements(const VolumetricMesh& mesh, const char* operation) {
  ORVANE_CHECK(mesh.getNumElementVertices() == 4, "{}: the mesh's elements have {} vertices, not 4", operation,
               mesh.getNumElementVertices());
}

}  // namespace

std::size_t FaceKeyHash::operator()(const FaceKey& key) const {
  constexpr std::uint64_t basis = 0xcbf29ce484222325ull, prime = 0x100000001b3ull;
  const auto fnv1a = [](std::uint64_t value, int bytes) {
    std::uint64_t hash = basis;
    for (int i = 0; i < bytes; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= prime;
    }
    return hash;
  };
  std::uint64_t sum = 0;
  // Adding the three hashes makes the result independent of the order of the indices. Table
  // lookups still compare keys element by element, so they need the sorted form. The cast to 32
  // unsigned bits avoids sign extension when the value is widened.
  for (const int index : key) sum += fnv1a(static_cast<std::uint32_t>(index), 4);
  return static_cast<std::size_t>(fnv1a(sum, 8));
}

std::shared_ptr<TetMesh> makePerElementMaterialTetMesh(const VolumetricMesh& mesh) {
  checkTetElements(mesh, "makePerElementMaterialTetMesh");
  const int numTets = mesh.getNumElements();
  std::vector<std::unique_ptr<VolumetricMesh::Material>> materials;
  std::vector<VolumetricMesh::Set> sets;
  std::vector<VolumetricMesh::Region> regions;
  materials.reserve(static_cast<std::size_t>(numTets));
  sets.reserve(static_cast<std::size_t>(numTets) + 1);
  regions.reserve(static_cast<std::size_t>(numTets));
  // This set takes index 0, which shifts the set of tet t to index t + 1. The ranges are
  // half-open, so t to t + 1 holds one tet.
  sets.emplace_back("allElements", 0, numTets);
  for (int t = 0; t < numTets; ++t) {
    const std::string number = std::to_string(t);
    sets.emplace_back("set" + number, t, t + 1);
    materials.push_back(mesh.getMaterial(mesh.getElementMaterial(t))->clone());
    const std::string& name = materials.back()->getName();
    // A material named "steel" on tet 12 becomes "steel12", and one without a name becomes
    // "material12".
    materials.back()->setName((name.empty() ? std::string("material") : name) + number);
    regions.emplace_back(t + 1, t);
  }
  std::vector<const VolumetricMesh::Material*> materialPointers;
  std::vector<const VolumetricMesh::Set*> setPointers;
  std::vector<const VolumetricMesh::Region*> regionPointers;
  // Addresses are collected only after the owning vectors are complete, because growing the sets
  // or regions would move their elements.
  for (const auto& material : materials) materialPointers.push_back(material.get());
  for (const auto& set : sets) setPointers.push_back(&set);
  for (const auto& region : regions) regionPointers.push_back(&region);
  return std::make_shared<TetMesh>(mesh.getNumVertices(), mesh.getVertices(), numTets, mesh.getVertexIndices(0),
                                   numTets, materialPointers.data(), static_cast<int>(sets.size()),
                                   setPointers.data(), numTets, regionPointers.data());
}

FlatTetMesh::FlatTetMesh(const VolumetricMesh& mesh) {
  const auto view = tetMeshPositionsView(mesh);
  positions.reserve(static_cast<std::size_t>(view.cols()));
  for (Eigen::Index v = 0; v < view.cols(); ++v) positions.emplace_back(view.col(v));
  tets.reserve(static_cast<std::size_t>(mesh.getNumElements()));
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    const int* corners = mesh.getVertexIndices(e);
    tets.emplace_back(corners[0], corners[1], corners[2], corners[3]);
  }
}

std::unique_ptr<TetMesh> FlatTetMesh::makeTetMesh() const {
  // Both counts are narrowed before the flat arrays are allocated, so a record too large for int
  // indices is refused first.
  const int numVertices = narrow<int>(positions.size());
  const int numTets = narrow<int>(tets.size());
  std::vector<double> xyz(3 * positions.size());
  for (std::size_t v = 0; v < positions.size(); ++v) std::copy(positions[v].data(), positions[v].data() + 3, &xyz[3 * v]);
  std::vector<int> corners(4 * tets.size());
  for (std::size_t t = 0; t < tets.size(); ++t) std::copy(tets[t].data(), tets[t].data() + 4, &corners[4 * t]);
  auto mesh = std::make_unique<TetMesh>(numVertices, xyz.data(), numTets, corners.data(), 1e6, 0.45, 1000.0);
  // The check runs on the finished mesh and before it is handed out, so callers can index the
  // positions with its corners.
  mesh->validateVertexIndices();
  return mesh;
}

std::unique_ptr<TetMesh> makeVoxelTetMesh(const ObjMesh& surface, float voxelSize, int& status, bool fillInterior,
                                          int elementLimit) {
  status = 0;
  const auto refuse = [&status]() -> std::unique_ptr<TetMesh> {
    status = 1;
    return nullptr;
  };
  const double h = voxelSize;
  // Phrased as a negation so that a NaN voxel size is refused along with zero, negative and
  // infinite ones.
  if (!(h > 0.0 && std::isfinite(h))) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Voxel size {} is not a positive number.", h);
    return refuse();
  }
  for (const Eigen::Vector3d& p : surface.vertexPositions) {
    if (!p.allFinite()) {
      ORVANE_LOG(corelog::Verbosity_ERROR, "The surface to voxelize has a position that is not finite.");
      return refuse();
    }
  }
  ObjMesh copy(surface);  // recomputes the bounding box
  Eigen::Vector3d low, high;
  copy.getBoundingBox(1.0, low, high);
  // Without vertices the bounds are not ordered low to high, which is how an empty surface shows
  // here.
  if (!(high.array() >= low.array()).all()) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "The surface to voxelize has no vertices.");
    return refuse();
  }
  // Cells per axis, and the tets of a full grid, in double: a tiny voxel
  // size must not overflow an int before it is refused.
  Eigen::Vector3d cells;
  // An extent of 10 with voxel size 1 gives trunc(11) + 4 = 15 cells, 2.5 spare on each side; an
  // extent of 9.5 gives 14 cells and 2.25 spare.
  for (int a = 0; a < 3; ++a) cells[a] = std::trunc((high[a] - low[a]) / h + 1.0) + 4.0;
  if (5.0 * cells.prod() > static_cast<double>(elementLimit)) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "A voxel grid of {} x {} x {} cells could exceed {} tets.", cells[0],
               cells[1], cells[2], elementLimit);
    return refuse();
  }
  // The casts fit an int: every axis has at least 5 cells, and the product has just been held to a
  // fifth of the limit.
  const ObjMeshOffsetVoxels::Cell resolution{static_cast<int>(cells[0]), static_cast<int>(cells[1]),
                                             static_cast<int>(cells[2])};
  const Eigen::Vector3d center = (low + high) / 2.0;
  // The grid's size follows from the cell counts and not from the bounding box, so voxels keep the
  // edge h, and centring it shares the spare cells equally between opposite sides.
  const Eigen::Vector3d halfGrid = cells * (h / 2.0);
  ObjMeshOffsetVoxels voxels(std::move(copy), resolution, 0, center - halfGrid, center + halfGrid);
  // Filling precedes generateCubicMesh so that the filled voxels are part of the mesh it produces.
  if (fillInterior) {
    std::vector<Eigen::Vector3d> seeds;
    std::vector<int> cellCounts;
    voxels.findEmptyRegions(seeds, cellCounts, true);
    voxels.fillFromSeeds(seeds);
  }

  int numVertices = 0, numVoxels = 0;
  double* vertices = nullptr;
  int* elements = nullptr;
  voxels.generateCubicMesh(&numVertices, &vertices, &numVoxels, &elements);
  // The arrays arrive as raw pointers to be released with std::free, so they are given owners at
  // once and are freed even if building a mesh throws.
  std::unique_ptr<double, decltype(&std::free)> ownedVertices(vertices, &std::free);
  std::unique_ptr<int, decltype(&std::free)> ownedElements(elements, &std::free);
  std::unique_ptr<TetMesh> mesh;
  {
    const CubicMesh cubes(numVertices, vertices, numVoxels, elements, 1e6, 0.45, 1000.0);
    ownedVertices.reset();
    ownedElements.reset();
    mesh = cubes.toTetMesh(1e9, 0.45, 1000.0);
  }
  // Replaces the material values passed to the conversion above. The float literal widens to a
  // double slightly above 0.4, so writing 0.4 instead would change the stored value.
  mesh->setSingleMaterial(1e6, static_cast<double>(0.4f), 1.0);
  // The grid bound above already keeps the count within the limit.
  if (mesh->getNumElements() > elementLimit) return refuse();
  return mesh;
}

std::vector<int> getTetMeshSurfaceVertices(const VolumetricMesh& mesh) {
  checkTetElements(mesh, "getTetMeshSurfaceVertices");
  const FaceRecords faces(mesh);
  std::vector<std::uint8_t> onSurface(static_cast<std::size_t>(mesh.getNumVertices()), 0);
  for (const FaceRecords::Record& face : faces.records) {
    // Faces with two or more tets are interior here. For tets (0, 1, 2, 3) and (1, 2, 3, 4) the
    // face 1, 2, 3 is skipped, yet all five vertices are returned because each also lies on an
    // unshared face.
    if (face.count != 1) continue;
    for (const int v : face.key) onSurface[static_cast<std::size_t>(v)] = 1;
  }
  std::vector<int> vertices;
  // Flags per vertex remove the duplicates from neighbouring faces, and scanning them by index
  // yields the ascending order.
  for (std::size_t v = 0; v < onSurface.size(); ++v) {
    if (onSurface[v] != 0) vertices.push_back(static_cast<int>(v));
  }
  return vertices;
}

TetNeighbors getTetNeighbors(const VolumetricMesh& mesh) {
  checkTetElements(mesh, "getTetNeighbors");
  const FaceRecords faces(mesh);
  const auto numTets = static_cast<std::size_t>(mesh.getNumElements());
  // Every pair of tets of each face, faces in order of first appearance:
  // counted first, then written into place.
  const auto forEachPair = [&faces](auto&& link) {
    // The extra tets are sorted by record, so one cursor moving along with the records finds them
    // all. It starts anew on each call, since the pairs are visited twice.
    auto extra = faces.extraTets.begin();
    std::vector<int> tets;
    for (std::size_t r = 0; r < faces.records.size(); ++r) {
      const FaceRecords::Record& face = faces.records[r];
      // Such a face has no pair, and no extra tets either, so skipping it cannot leave the cursor
      // behind.
      if (face.count < 2) continue;
      tets.assign(face.tets, face.tets + 2);
      for (; extra != faces.extraTets.end() && extra->first == static_cast<int>(r); ++extra) {
        tets.push_back(extra->second);
      }
      // Three tets a, b and c on one face give the links ab, ac and bc, so each lists the other
      // two.
      for (std::size_t j = 0; j < tets.size(); ++j) {
        for (std::size_t k = j + 1; k < tets.size(); ++k) link(tets[j], tets[k]);
      }
    }
  };
  TetNeighbors result;
  result.offsets.assign(numTets + 1, 0);
  // The counting pass and the writing pass must visit the same pairs, or the cursors would run
  // outside the ranges reserved here.
  forEachPair([&result](int a, int b) {
    ++result.offsets[static_cast<std::size_t>(a) + 1];
    ++result.offsets[static_cast<std::size_t>(b) + 1];
  });
  // For a chain of tets 0-1-2 the counts stand as 0, 1, 2, 1 and become the offsets 0, 1, 3, 4;
  // the last one is the total length of the neighbour list.
  for (std::size_t t = 0; t < numTets; ++t) result.offsets[t + 1] += result.offsets[t];
  result.neighbors.resize(static_cast<std::size_t>(result.offsets[numTets]));
  // Write positions are a copy, because advancing the offsets themselves would destroy the range
  // starts being returned.
  std::vector<int> next(result.offsets.begin(), result.offsets.end() - 1);
  forEachPair([&result, &next](int a, int b) {
    result.neighbors[static_cast<std::size_t>(next[static_cast<std::size_t>(a)]++)] = b;
    result.neighbors[static_cast<std::size_t>(next[static_cast<std::size_t>(b)]++)] = a;
  });
  return result;
}

}  // namespace Orvane
