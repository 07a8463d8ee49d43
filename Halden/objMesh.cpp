/*
 * Builds, edits and measures a polygon mesh: arrays of positions, normals, texture coordinates and
 * materials, and groups of faces whose corners index into them. Many methods call validateIndices
 * first, because their loops then use the indices unchecked. Edits that drop or move vertices
 * rewrite the corner indices to match. The bounding box and the pseudo-normals are stored results
 * that show the mesh as it was when their compute method last ran. Connectivity questions go
 * through an edge table or a union-find over the vertices, and large inputs are handled in
 * parallel in a way that keeps the serial result.
 */
#include "Halden/objMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/objMesh-disjointSet.h"
#include "Halden/parallelLoops.h"

using Eigen::Vector3d;

namespace {

// One NaN coordinate is enough. The normals tested with this come from unitOrNaN, so a NaN usually
// means a vector of length zero.
bool hasNaN(const Vector3d& v) { return std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]); }

/// True when `test` holds for a face of the list; lists of more than one
/// block of 4096 faces are scanned in parallel.
template <class Test>
bool anyFace(const std::vector<ObjMesh::Face>& faces, const Test& test) {
  constexpr std::size_t block = 4096;
  if (faces.size() <= block) return std::any_of(faces.begin(), faces.end(), test);
  // Blocks run at the same time, so `test` must not write shared state. `found` carries in what
  // the same task already knows and ends its loop at the first hit; blocks running elsewhere do
  // not see it.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, faces.size(), block), false,
      [&](const tbb::blocked_range<std::size_t>& range, bool found) {
        for (std::size_t i = range.begin(); i != range.end() && !found; ++i) found = test(faces[i]);
        return found;
      },
      [](bool a, bool b) { return a || b; });
}

// Puts the smaller index first so that both directions of an edge share one key: (5, 2) and (2, 5)
// both give (2, 5).
ObjMesh::EdgeKey edgeKey(int a, int b) { return a < b ? ObjMesh::EdgeKey(a, b) : ObjMesh::EdgeKey(b, a); }

/// n multiplied by 1 / |n|: NaN for a zero vector, where Eigen's normalized()
/// would quietly return zero.
Vector3d unitOrNaN(const Vector3d& n) { return n * (1.0 / n.norm()); }

/// (p1 - p0) x (p2 - p0) of the first three corners, as a unit vector (NaN when
/// undefined or when the face has fewer than three corners).
Vector3d firstCornersNormal(const ObjMesh& mesh, const ObjMesh::Face& face) {
  if (face.vertices.size() < 3) return Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
  // The indices are used unchecked, so the caller must have validated at least the first three
  // corners.
  const Vector3d& p0 = mesh.vertexPositions[face.vertices[0].positionIndex];
  const Vector3d& p1 = mesh.vertexPositions[face.vertices[1].positionIndex];
  const Vector3d& p2 = mesh.vertexPositions[face.vertices[2].positionIndex];
  return unitOrNaN((p1 - p0).cross(p2 - p0));
}

/// The vertex pseudo-normals of computeVertexPseudoNormals, computed in
/// parallel: each corner's angle-weighted normal, then each vertex's sum over
/// its corners in the order the faces and their corners are walked, as the
/// serial loop adds them. False, with `out` undefined, when a corner or a
/// vertex meets a case that the serial loop reports.
bool parallelVertexPseudoNormals(const ObjMesh& mesh, std::vector<Vector3d>& out) {
  std::vector<const ObjMesh::Face*> faces;
  // firstCorner[f] is the number of corners before face f, with the total at the end: faces of 3,
  // 4 and 3 corners give 0, 3, 7, 10. This numbers the corners of the whole mesh in walking order.
  std::vector<std::size_t> firstCorner{0};
  for (const ObjMesh::Group& group : mesh.groups) {
    for (const ObjMesh::Face& face : group.faces) {
      faces.push_back(&face);
      firstCorner.push_back(firstCorner.back() + face.vertices.size());
    }
  }
  const std::size_t numCorners = firstCorner.back();
  const std::size_t numVertices = mesh.vertexPositions.size();
  // One slot per corner, so the threads below can write their results without locking.
  std::vector<Vector3d> weighted(numCorners);
  bool regular = true;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.size(), 1024), [&](const tbb::blocked_range<std::size_t>& range) {
    // Each range collects its own flag and touches the shared one at most once, only to clear it.
    // Relaxed stores are enough, because the end of parallel_for comes before the read of
    // `regular`.
    bool ok = true;
    for (std::size_t f = range.begin(); f != range.end(); ++f) {
      const auto& corners = faces[f]->vertices;
      const std::size_t n = corners.size();
      for (std::size_t k = 0; k < n; ++k) {
        const Vector3d& c = mesh.vertexPositions[corners[k].positionIndex];
        // Edges to the next and the previous corner, wrapping around the face. Adding n before
        // subtracting 1 keeps the unsigned index from going below zero when k is 0.
        const Vector3d e1 = mesh.vertexPositions[corners[(k + 1) % n].positionIndex] - c;
        const Vector3d e2 = mesh.vertexPositions[corners[(k + n - 1) % n].positionIndex] - c;
        const double lenNext = e1.norm();
        const double lenPrev = e2.norm();
        // The interior angle at c. A zero-length edge makes this 0 / 0 and so NaN.
        const double angle = std::acos(e2.dot(e1) / lenNext / lenPrev);
        const Vector3d m = unitOrNaN(e1.cross(e2));
        // Folds both cases that the serial loop reports into one flag. A face with one or two
        // corners ends up here as well, since its cross product is zero.
        ok = ok && !hasNaN(m) && lenNext != 0.0 && lenPrev != 0.0 && !std::isnan(angle);
        weighted[firstCorner[f] + k] = angle * m;
      }
    }
    if (!ok) __atomic_store_n(&regular, false, __ATOMIC_RELAXED);
  });
  if (!regular) return false;

  // The corners of each vertex, listed by parallel threads and then sorted
  // into walking order.
  std::vector<std::size_t> start(numVertices + 1, 0);
  const tbb::blocked_range<std::size_t> allFaces(0, faces.size(), 1024);
  tbb::parallel_for(allFaces, [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t f = range.begin(); f != range.end(); ++f) {
      for (const ObjMesh::Vertex& corner : faces[f]->vertices) {
        // Counts go one slot up so that the running sum below turns them into offsets: counts 2,
        // 0, 3 become 0, 2, 2, 5, and vertex v owns the slots from start[v] up to start[v + 1].
        // The add is atomic because faces in different ranges share vertices.
        __atomic_fetch_add(&start[static_cast<std::size_t>(corner.positionIndex) + 1], std::size_t{1}, __ATOMIC_RELAXED);
      }
    }
  });
  for (std::size_t v = 0; v < numVertices; ++v) start[v + 1] += start[v];
  std::vector<std::size_t> cornersOf(numCorners);
  {
    // A separate copy moves forward as slots are filled; `start` must stay intact for the summing
    // below.
    std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
    tbb::parallel_for(allFaces, [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t f = range.begin(); f != range.end(); ++f) {
        std::size_t c = firstCorner[f];
        for (const ObjMesh::Vertex& corner : faces[f]->vertices) {
          // The atomic add hands each corner its own slot within its vertex's range. Which slot it
          // gets depends on thread timing, so the ranges are unsorted after this loop.
          cornersOf[__atomic_fetch_add(&cursor[static_cast<std::size_t>(corner.positionIndex)], std::size_t{1}, __ATOMIC_RELAXED)] = c++;
        }
      }
    });
  }
  out.assign(numVertices, Vector3d::Zero());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numVertices, 4096), [&](const tbb::blocked_range<std::size_t>& range) {
    bool ok = true;
    for (std::size_t v = range.begin(); v != range.end(); ++v) {
      // A vertex that no corner uses keeps the zero vector, as in the serial loop, and does not
      // count as irregular.
      if (start[v] == start[v + 1]) continue;
      // Floating-point sums depend on the order of addition, so without the sort the last digits
      // could change from run to run. The ranges of different vertices do not overlap, which lets
      // the threads sort in place.
      std::sort(cornersOf.begin() + static_cast<std::ptrdiff_t>(start[v]), cornersOf.begin() + static_cast<std::ptrdiff_t>(start[v + 1]));
      Vector3d sum = Vector3d::Zero();
      for (std::size_t n = start[v]; n < start[v + 1]; ++n) sum += weighted[cornersOf[n]];
      out[v] = unitOrNaN(sum);
      // Contributions that cancel to zero become NaN here and send the caller to the serial loop.
      ok = ok && !hasNaN(out[v]);
    }
    if (!ok) __atomic_store_n(&regular, false, __ATOMIC_RELAXED);
  });
  return regular;
}

// A macro and not a function, so that __FILE__ and __LINE__ name the place where the message is
// written.
#define OBJMESH_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

/// For every undirected edge, the (group, face) of each occurrence, in the
/// order the faces and their corners are walked.
using EdgeTable = std::map<ObjMesh::EdgeKey, std::vector<std::pair<int, int>>>;

// A triangle 2, 5, 3 enters itself under (2, 5), (3, 5) and (2, 3). The length of an entry is
// therefore the number of uses of that edge: 1 at a boundary, 2 inside a manifold surface, 3 or
// more at a non-manifold edge. Positions serve only as keys here and are not looked up.
EdgeTable buildEdgeTable(const ObjMesh& mesh) {
  EdgeTable table;
  for (int g = 0; g < mesh.getNumGroups(); ++g) {
    const ObjMesh::Group& group = mesh.groups[g];
    for (int f = 0; f < group.getNumFaces(); ++f) {
      const auto& corners = group.faces[f].vertices;
      const std::size_t n = corners.size();
      for (std::size_t k = 0; k < n; ++k) {
        table[edgeKey(corners[k].positionIndex, corners[(k + 1) % n].positionIndex)].emplace_back(g, f);
      }
    }
  }
  return table;
}

/// Allocates `count` elements from the C heap (at least one byte, so that an
/// empty array is still a pointer the caller can free).
template <typename T>
T* cAllocate(std::size_t count, bool zeroFilled) {
  // A request for zero bytes may return null, which the test below would take for a failed
  // allocation.
  const std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 1);
  void* memory = zeroFilled ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T*>(memory);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

ObjMesh::Vertex& ObjMesh::Face::getVertex(int i) {
  ORVANE_CHECK(i >= 0 && i < getNumVertices(), "ObjMesh::Face: corner {} of a face with {} corners", i,
               getNumVertices());
  return vertices[i];
}

const ObjMesh::Vertex& ObjMesh::Face::getVertex(int i) const {
  // The cast only lets both overloads share one range check; the non-const version changes
  // nothing. The const getFace and getGroup work the same way.
  return const_cast<Face*>(this)->getVertex(i);
}

// Turns the orientation of the face around, and with it the sign of a normal computed from its
// corners. Corners move whole, with their normal and texture indices; a stored face normal is not
// touched.
void ObjMesh::Face::reverseVertices() { std::reverse(vertices.begin(), vertices.end()); }

ObjMesh::Face& ObjMesh::Group::getFace(int i) {
  ORVANE_CHECK(i >= 0 && i < getNumFaces(), "ObjMesh::Group: face {} of a group with {} faces", i,
               getNumFaces());
  return faces[i];
}

const ObjMesh::Face& ObjMesh::Group::getFace(int i) const { return const_cast<Group*>(this)->getFace(i); }

void ObjMesh::Group::removeFace(int i) {
  ORVANE_CHECK(i >= 0 && i < getNumFaces(), "ObjMesh::Group::removeFace: face {} of a group with {} faces",
               i, getNumFaces());
  // Later faces move down by one, so face indices above i that a caller holds are out of date
  // afterwards.
  faces.erase(faces.begin() + i);
}

// ---------------------------------------------------------------------------
// Construction

ObjMesh::ObjMesh() = default;

ObjMesh::ObjMesh(int numVertices, const double* vertices, int numTriangles, const int* triangles) {
  // All input is checked before the mesh is filled, so the loops below read both arrays without
  // further tests.
  ORVANE_CHECK(numVertices >= 0, "ObjMesh: the vertex count {} is negative", numVertices);
  ORVANE_CHECK(numTriangles >= 0, "ObjMesh: the triangle count {} is negative", numTriangles);
  ORVANE_CHECK(numVertices == 0 || vertices != nullptr, "ObjMesh: {} vertices but no vertex array",
               numVertices);
  ORVANE_CHECK(numTriangles == 0 || triangles != nullptr, "ObjMesh: {} triangles but no index array",
               numTriangles);
  // Counts index entries and not triangles, so i / 3 recovers the triangle for the message: entry
  // 7 belongs to triangle 2.
  for (long long i = 0; i < 3LL * numTriangles; ++i) {
    ORVANE_CHECK(triangles[i] >= 0 && triangles[i] < numVertices,
                 "ObjMesh: triangle {} refers to vertex {}, but the mesh has {} vertices", i / 3,
                 triangles[i], numVertices);
  }

  vertexPositions.reserve(static_cast<std::size_t>(numVertices));
  for (int i = 0; i < numVertices; ++i) {
    vertexPositions.emplace_back(vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]);
  }
  // This becomes material 0, the one that the group created next refers to.
  addMaterial("default", Vector3d::Ones(), Vector3d::Ones(), Vector3d::Ones(), 0.0);
  groups.emplace_back("defaultGroup", 0);
  Group& group = groups.back();
  group.faces.reserve(static_cast<std::size_t>(numTriangles));
  for (int t = 0; t < numTriangles; ++t) {
    Face face;
    for (int k = 0; k < 3; ++k) face.addVertex(Vertex(triangles[3 * t + k]));
    group.faces.push_back(std::move(face));
  }
  computeBoundingBox();
}

std::unique_ptr<ObjMesh> ObjMesh::fromTriMeshView(const Orvane::TriMeshView& view) {
  // The constructor copies both arrays, so the mesh does not depend on the view's memory
  // afterwards.
  return std::make_unique<ObjMesh>(view.numVertices(), view.positions.data(), view.numTriangles(),
                                   view.triangles.data());
}

ObjMesh::ObjMesh(const ObjMesh& other)
    : materials(other.materials),
      vertexPositions(other.vertexPositions),
      textureCoordinates(other.textureCoordinates),
      normals(other.normals) {
  // The copy does not take over alpha: each material starts again at 1. Vertex and edge
  // pseudo-normals are not copied either and have to be computed anew.
  for (Material& material : materials) material.alpha = 1.0;
  groups.reserve(other.groups.size());
  for (const Group& source : other.groups) {
    groups.emplace_back(source.name, source.materialIndex);
    // Corners only: a stored face normal is not carried over. Large groups
    // copy their corners in parallel blocks.
    std::vector<Face>& faces = groups.back().faces;
    // Sized before the blocks run, so that the threads assign to faces that already exist and the
    // list does not move under them.
    faces.resize(source.faces.size());
    Halden::forEachValueBlock(faces.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t f = begin; f != end; ++f) faces[f].vertices = source.faces[f].vertices;
    });
  }
  computeBoundingBox();
}

ObjMesh::~ObjMesh() = default;

// ---------------------------------------------------------------------------
// Accessors, materials, groups

const Vector3d& ObjMesh::getPosition(int i) const {
  ORVANE_CHECK(i >= 0 && i < getNumVertices(), "ObjMesh::getPosition: vertex {} of {}", i,
               getNumVertices());
  return vertexPositions[i];
}

const ObjMesh::Group& ObjMesh::getGroup(int i) const { return const_cast<ObjMesh*>(this)->getGroup(i); }

ObjMesh::Group& ObjMesh::getGroup(int i) {
  ORVANE_CHECK(i >= 0 && i < getNumGroups(), "ObjMesh::getGroup: group {} of {}", i, getNumGroups());
  return groups[i];
}

const Vector3d& ObjMesh::getVertexPseudoNormal(int i) const {
  // Tested against the pseudo-normals and not the vertices, because the two counts can differ, for
  // instance before computeVertexPseudoNormals has run.
  ORVANE_CHECK(i >= 0 && i < static_cast<int>(vertexPseudoNormals.size()),
               "ObjMesh::getVertexPseudoNormal: vertex {} of {} pseudo-normals", i,
               vertexPseudoNormals.size());
  return vertexPseudoNormals[i];
}

void ObjMesh::addMaterial(const std::string& name, const Vector3d& ambient, const Vector3d& diffuse,
                          const Vector3d& specular, double shininess,
                          const std::string& textureFileName) {
  Material material;
  material.ambient = ambient;
  material.diffuse = diffuse;
  material.specular = specular;
  material.shininess = shininess;
  material.alpha = 1.0;
  material.name = name;
  material.textureFileName = textureFileName;
  materials.push_back(std::move(material));
}

void ObjMesh::ensureDefaultMaterial() {
  // Only the name decides: a material called "default" with other colours is left alone. A new one
  // goes to the end, so existing material indices stay valid.
  for (const Material& material : materials) {
    if (material.name == "default") return;
  }
  addMaterial("default", Vector3d::Constant(0.2), Vector3d::Constant(0.6), Vector3d::Zero(), 65.0);
}

void ObjMesh::setSingleMaterial(const Material& material) {
  materials.assign(1, material);
  // Only index 0 is left in the list, so any other material index would point past its end.
  for (Group& group : groups) group.materialIndex = 0;
}

void ObjMesh::addGroup(const std::string& name) { groups.emplace_back(name, 0); }

void ObjMesh::addGroupRecord(const Group& group) { groups.push_back(group); }

void ObjMesh::addFaceToGroup(const Face& face, int groupIndex) {
  ORVANE_CHECK(groupIndex >= 0 && groupIndex < getNumGroups(),
               "ObjMesh::addFaceToGroup: group {} of {}", groupIndex, getNumGroups());
  groups[groupIndex].faces.push_back(face);
}

void ObjMesh::removeGroup(int groupIndex) {
  if (groupIndex < 0 || groupIndex >= getNumGroups()) {
    // A bad number is logged and ignored here, while getGroup and addFaceToGroup fail a check on
    // it.
    ORVANE_LOG(corelog::Verbosity_WARNING, "Warning: cannot remove group {}. Invalid group number.",
               groupIndex);
    return;
  }
  // The last group fills the gap, so the order of the groups is not kept: removing group 1 of four
  // puts group 3 into slot 1.
  groups[groupIndex] = groups.back();
  groups.pop_back();
  computeBoundingBox();
}

void ObjMesh::clearGroups() {
  groups.clear();
  computeBoundingBox();
}

// ---------------------------------------------------------------------------
// Queries and conversions

int ObjMesh::getNumFaces() const {
  std::size_t count = 0;
  for (const Group& group : groups) count += group.faces.size();
  return Orvane::narrow<int>(count);
}

// A mesh without faces counts as triangular; a single face with another number of corners settles
// the answer.
bool ObjMesh::isTriangularMesh() const {
  for (const Group& group : groups) {
    if (anyFace(group.faces, [](const Face& face) { return face.vertices.size() != 3; })) return false;
  }
  return true;
}

// Cuts each polygon into a fan around its first corner: 0, 1, 2, 3, 4 becomes 0, 1, 2 in the old
// place, with 0, 2, 3 and 0, 3, 4 appended to the group. Indices of existing faces therefore stay
// the same. Faces with fewer than three corners are logged and kept.
void ObjMesh::triangulate() {
  for (Group& group : groups) {
    // The count is re-read every step: the appended triangles are visited too.
    for (std::size_t f = 0; f < group.faces.size(); ++f) {
      const std::size_t n = group.faces[f].vertices.size();
      if (n < 3) {
        ORVANE_LOG(corelog::Verbosity_WARNING, "Warning: encountered a face with fewer than 3 vertices.");
        continue;
      }
      if (n == 3) continue;
      // The corners are moved out first, because push_back below may relocate the face list and a
      // reference into it would dangle.
      const CornerList corners = std::move(group.faces[f].vertices);
      Face first;
      first.vertices = {corners[0], corners[1], corners[2]};
      // Replaces the whole record, so a normal stored with the polygon is dropped.
      group.faces[f] = std::move(first);
      for (std::size_t k = 3; k < n; ++k) {
        Face triangle;
        triangle.vertices = {corners[0], corners[k - 1], corners[k]};
        group.faces.push_back(std::move(triangle));
      }
    }
  }
}

// Each output pointer may be null, and only what is asked for is built. The arrays come from the C
// heap and pass to the caller, who releases them with free. Polygons are exported as fans without
// changing the mesh; unlike in triangulate(), the triangles of one polygon stay next to each
// other.
void ObjMesh::exportGeometry(int* numVertices, double** vertices, int* numTriangles, int** triangles,
                             int* numGroups, int** triangleGroups) const {
  // Runs before anything is allocated, so a bad index leaves no memory behind.
  if (triangles != nullptr) validateIndices();

  double* vertexArray = nullptr;
  if (vertices != nullptr) {
    vertexArray = cAllocate<double>(3 * vertexPositions.size(), false);
    for (std::size_t i = 0; i < vertexPositions.size(); ++i) {
      for (int k = 0; k < 3; ++k) vertexArray[3 * i + k] = vertexPositions[i][k];
    }
  }
  if (numVertices != nullptr) *numVertices = getNumVertices();
  if (vertices != nullptr) *vertices = vertexArray;
  if (numGroups != nullptr) *numGroups = getNumGroups();
  if (numTriangles == nullptr && triangles == nullptr && triangleGroups == nullptr) return;

  std::size_t count = 0;
  for (const Group& group : groups) {
    for (const Face& face : group.faces) {
      // A fan over n corners has n - 2 triangles, so a triangle counts 1 and a pentagon 3. The
      // filling loop below must skip the same faces, or it would not match the array sizes.
      if (face.vertices.size() >= 3) count += face.vertices.size() - 2;
    }
  }
  if (numTriangles != nullptr) *numTriangles = Orvane::narrow<int>(count);
  if (triangles == nullptr && triangleGroups == nullptr) return;

  int* triangleArray = nullptr;
  int* groupArray = nullptr;
  // *vertices has already been handed out at this point. If a later allocation fails, the arrays
  // made so far are freed and that pointer is cleared, so the caller is not left holding freed
  // memory.
  try {
    if (triangles != nullptr) triangleArray = cAllocate<int>(3 * count, false);
    if (triangleGroups != nullptr) groupArray = cAllocate<int>(count, true);
  } catch (...) {
    std::free(triangleArray);
    if (vertices != nullptr) {
      std::free(vertexArray);
      *vertices = nullptr;
    }
    throw;
  }

  std::size_t t = 0;
  for (int g = 0; g < getNumGroups(); ++g) {
    for (const Face& face : groups[g].faces) {
      const std::size_t n = face.vertices.size();
      if (n < 3) {
        ORVANE_LOG(corelog::Verbosity_WARNING, "Warning: encountered a face with fewer than 3 vertices.");
        continue;
      }
      // t runs on across faces and groups and ends at `count`. The two arrays are filled in step,
      // so entry t of the group array belongs to the indices from 3 * t on.
      for (std::size_t k = 2; k < n; ++k, ++t) {
        if (triangleArray != nullptr) {
          triangleArray[3 * t] = face.vertices[0].positionIndex;
          triangleArray[3 * t + 1] = face.vertices[k - 1].positionIndex;
          triangleArray[3 * t + 2] = face.vertices[k].positionIndex;
        }
        if (groupArray != nullptr) groupArray[t] = g;
      }
    }
  }
  if (triangles != nullptr) *triangles = triangleArray;
  if (triangleGroups != nullptr) *triangleGroups = groupArray;
}

// Each fan triangle adds its doubled area vector times its centroid, which is six times the signed
// volume of its tetrahedron with the origin. For (1,0,0), (0,1,0), (0,0,1) the cross product is
// (1,1,1), the dot product 1 and the share 1/6. The result is the enclosed volume only for a
// closed, consistently oriented surface, and it is positive when the faces run counter-clockwise
// seen from outside.
double ObjMesh::computeVolume() const {
  validateIndices();
  double sum = 0.0;
  for (const Group& group : groups) {
    for (const Face& face : group.faces) {
      const std::size_t n = face.vertices.size();
      if (n < 3) continue;
      const Vector3d& p0 = vertexPositions[face.vertices[0].positionIndex];
      for (std::size_t k = 2; k < n; ++k) {
        const Vector3d& pa = vertexPositions[face.vertices[k - 1].positionIndex];
        const Vector3d& pb = vertexPositions[face.vertices[k].positionIndex];
        sum += (pa - p0).cross(pb - p0).dot((p0 + pa + pb) * 0.3333333333333333);
      }
    }
  }
  return sum / 6.0;
}

// The signed solid angle of the triangle seen from the origin, so callers pass corners relative to
// their point. For the unit vectors along x, y and z both arguments of atan2 are 1, giving 2 *
// pi/4 = pi/2, an eighth of the sphere. Swapping two corners flips the sign.
double triangleSolidAngle(const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  const auto length = [](const Vector3d& v) { return std::sqrt(v[2] * v[2] + (v[0] * v[0] + v[1] * v[1])); };
  const double la = length(a), lb = length(b), lc = length(c);
  // Van Oosterom and Strackee; a corner at the point gives atan2(0, 0) = 0.
  const double numerator = a.dot(b.cross(c));
  // This can be negative for a triangle that fills much of the view. atan2 takes the sign into
  // account, while an arctangent of the quotient would lose it.
  const double denominator = la * lb * lc + a.dot(b) * lc + a.dot(c) * lb + b.dot(c) * la;
  return 2.0 * std::atan2(numerator, denominator);
}

// Adds the signed solid angles of the faces as seen from the point. A closed surface with outward
// faces gives 1 for a point inside and 0 for one outside; a surface with holes can give fractions.
double ObjMesh::computeWindingNumber(const Vector3d& point) const {
  validateIndices();
  double sum = 0.0;
  for (const Group& group : groups) {
    for (const Face& face : group.faces) {
      const std::size_t n = face.vertices.size();
      if (n < 3) continue;
      // A polygon counts whole, as the fan of triangulate(): for a triangle
      // that is the face itself.
      const Vector3d a = vertexPositions[face.vertices[0].positionIndex] - point;
      for (std::size_t k = 2; k < n; ++k) {
        const Vector3d b = vertexPositions[face.vertices[k - 1].positionIndex] - point;
        const Vector3d c = vertexPositions[face.vertices[k].positionIndex] - point;
        sum += triangleSolidAngle(a, b, c);
      }
    }
  }
  return sum / 12.566370614359172;
}

// Each face adds its own edges, so an edge shared by two faces counts twice and weighs double
// against a boundary edge.
double ObjMesh::computeAverageEdgeLength() const {
  validateIndices();
  double sum = 0.0;
  double count = 0.0;
  for (int g = 0; g < getNumGroups(); ++g) {
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      const auto& corners = groups[g].faces[f].vertices;
      const std::size_t n = corners.size();
      // This is only a warning, and the face still takes part below. With two corners its one edge
      // is counted in both directions.
      if (n < 3) {
        OBJMESH_STREAM(corelog::Verbosity_WARNING) << "Warning: encountered a face (group=" << g
                                                   << ",face=" << f << ") with fewer than 3 vertices.";
      }
      for (std::size_t k = 0; k < n; ++k) {
        sum += (vertexPositions[corners[(k + 1) % n].positionIndex] -
                vertexPositions[corners[k].positionIndex])
                   .norm();
        count += 1.0;
      }
    }
  }
  return sum / count;  // NaN without edges
}

namespace {

/// Lowers `low` to p's coordinates below it and raises `high` to those above
/// it. Strict comparisons: a NaN coordinate changes nothing, and of equal
/// values (0 and -0) the first one seen stays.
void widenBox(const Vector3d& pLow, const Vector3d& pHigh, Vector3d& low, Vector3d& high) {
  // For a single vertex both points are the same; when chunk results are merged they are the two
  // corners of a chunk's box.
  for (int axis = 0; axis < 3; ++axis) {
    if (pLow[axis] < low[axis]) low[axis] = pLow[axis];
    if (pHigh[axis] > high[axis]) high[axis] = pHigh[axis];
  }
}

}  // namespace

void ObjMesh::computeBoundingBox() {
  const double largest = std::numeric_limits<double>::max();
  // The box starts inside out, so that the first ordinary coordinate replaces both ends.
  minCorner = Vector3d::Constant(largest);
  maxCorner = Vector3d::Constant(-largest);
  // Large meshes take the box of each chunk in parallel; the chunks' boxes
  // are then met in order, so that the corners are those of one pass.
  constexpr std::size_t chunk = 16384;
  // Rounded up, so the last chunk may be partly filled: 70000 vertices make 5 chunks, the last
  // with 4464. Up to 65536 vertices, or 4 chunks, take the serial pass.
  const std::size_t numChunks = (vertexPositions.size() + chunk - 1) / chunk;
  if (numChunks <= 4) {
    for (const Vector3d& p : vertexPositions) widenBox(p, p, minCorner, maxCorner);
  } else {
    // Two slots per chunk, the low corner at 2c and the high corner at 2c + 1, so no two threads
    // write the same element.
    std::vector<Vector3d> chunkCorners(2 * numChunks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numChunks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t c = range.begin(); c != range.end(); ++c) {
        Vector3d low = Vector3d::Constant(largest);
        Vector3d high = Vector3d::Constant(-largest);
        const std::size_t end = std::min(vertexPositions.size(), (c + 1) * chunk);
        for (std::size_t v = c * chunk; v < end; ++v) widenBox(vertexPositions[v], vertexPositions[v], low, high);
        chunkCorners[2 * c] = low;
        chunkCorners[2 * c + 1] = high;
      }
    });
    for (std::size_t c = 0; c < numChunks; ++c) {
      widenBox(chunkCorners[2 * c], chunkCorners[2 * c + 1], minCorner, maxCorner);
    }
  }
  // Kept with the box because getBoundingBox and getCubicBoundingBox work from these values and do
  // not look at the vertices.
  center = (minCorner + maxCorner) * 0.5;
  halfExtents = (maxCorner - minCorner) * 0.5;
  diameter = (maxCorner - minCorner).norm();
}

void ObjMesh::getBoundingBox(double ratio, Vector3d& bmin, Vector3d& bmax) const {
  // Scales the stored box about its centre: with centre 1 and half extent 2 on an axis, ratio 1.5
  // gives -2 to 4. Vertices moved since the last computeBoundingBox are not taken into account.
  bmin = center - ratio * halfExtents;
  bmax = center + ratio * halfExtents;
}

void ObjMesh::getCubicBoundingBox(double ratio, Vector3d& bmin, Vector3d& bmax) const {
  // The longest half extent serves all three axes: half extents 1, 2, 3 with ratio 1 give a cube
  // of side 6.
  const double half = ratio * halfExtents.maxCoeff();
  bmin = center - Vector3d::Constant(half);
  bmax = center + Vector3d::Constant(half);
}

// ---------------------------------------------------------------------------
// Normals and pseudo-normals

Vector3d ObjMesh::computeFaceNormal(const Face& face) const {
  const int numVertices = getNumVertices();
  // Checks just the corners that firstCornersNormal reads. The face comes from the caller and need
  // not belong to this mesh, so validateIndices would not cover it.
  for (std::size_t k = 0; k < std::min<std::size_t>(3, face.vertices.size()); ++k) {
    const int p = face.vertices[k].positionIndex;
    ORVANE_CHECK(p >= 0 && p < numVertices,
                 "ObjMesh::computeFaceNormal: corner {} refers to position {}, but the mesh has {} positions",
                 k, p, numVertices);
  }
  const Vector3d normal = firstCornersNormal(*this, face);
  // A face without area or with too few corners has no normal; the x axis stands in, so that NaN
  // does not reach the caller.
  return hasNaN(normal) ? Vector3d(1.0, 0.0, 0.0) : normal;
}

void ObjMesh::assignFlatNormals() {
  // Has to come before the old normals are cleared: afterwards, corners that still carry an old
  // normal index would fail the check.
  validateIndices();
  normals.clear();
  for (int g = 0; g < getNumGroups(); ++g) {
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      Face& face = groups[g].faces[f];
      if (face.vertices.size() < 3) {
        OBJMESH_STREAM(corelog::Verbosity_WARNING) << "Warning: encountered a face (group=" << g
                                                   << ",face=" << f << ") with fewer than 3 vertices.";
      }
      // One normal per face, in walking order, shared by all its corners. A normal stored with the
      // face takes precedence over a computed one, and a short face gets an entry too.
      normals.push_back(face.hasFaceNormal ? face.faceNormal : computeFaceNormal(face));
      const int index = static_cast<int>(normals.size()) - 1;
      for (Vertex& corner : face.vertices) corner.normalIndex = index;
    }
  }
}

void ObjMesh::assignPseudoNormals() {
  // The counts must agree because each corner's position index is reused as its normal index
  // below.
  ORVANE_CHECK(vertexPseudoNormals.size() == vertexPositions.size(),
               "ObjMesh::assignPseudoNormals: {} vertex pseudo-normals for {} vertices; compute the "
               "vertex pseudo-normals first",
               vertexPseudoNormals.size(), vertexPositions.size());
  validateIndices();
  normals = vertexPseudoNormals;
  for (Group& group : groups) {
    for (Face& face : group.faces) {
      for (Vertex& corner : face.vertices) corner.normalIndex = corner.positionIndex;
    }
  }
}

// Each corner adds its unit normal times its interior angle, and the sum per vertex is normalised.
// The weighting makes the result independent of how a flat area is cut: one corner of 90 degrees
// adds as much as two of 45 in the same plane.
void ObjMesh::computeVertexPseudoNormals() {
  validateIndices();
  // The serial walk below reports the faces and vertices that have no normal.
  if (parallelVertexPseudoNormals(*this, vertexPseudoNormals)) return;
  const std::size_t numVertices = vertexPositions.size();
  std::vector<int> degree(numVertices, 0);
  // Starts from zero again, because the parallel attempt leaves the array undefined when it gives
  // up.
  vertexPseudoNormals.assign(numVertices, Vector3d::Zero());

  for (int g = 0; g < getNumGroups(); ++g) {
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      const auto& corners = groups[g].faces[f].vertices;
      const std::size_t n = corners.size();
      for (std::size_t k = 0; k < n; ++k) {
        const int v = corners[k].positionIndex;
        const Vector3d& c = vertexPositions[v];
        const Vector3d e1 = vertexPositions[corners[(k + 1) % n].positionIndex] - c;
        const Vector3d e2 = vertexPositions[corners[(k + n - 1) % n].positionIndex] - c;
        const double lenNext = e1.norm();
        const double lenPrev = e2.norm();
        const double angle = std::acos(e2.dot(e1) / lenNext / lenPrev);
        const Vector3d m = unitOrNaN(e1.cross(e2));
        // Such a corner is logged and left out of both the sum and the degree; the walk goes on
        // with the next corner.
        if (hasNaN(m)) {
          OBJMESH_STREAM(corelog::Verbosity_ERROR)
              << "Error (when computing vertex pseudonormals): NaN encountered (face with zero "
                 "surface area).";
          OBJMESH_STREAM(corelog::Verbosity_ERROR) << "Group: " << g << " Face: " << f << " ";
          continue;
        }
        // The NaN test also catches a cosine that rounding has pushed beyond 1, where acos has no
        // value.
        if (lenNext == 0.0 || lenPrev == 0.0 || std::isnan(angle)) {
          OBJMESH_STREAM(corelog::Verbosity_WARNING)
              << "Warning (when computing vertex pseudonormals): encountered zero-length edge";
          OBJMESH_STREAM(corelog::Verbosity_WARNING) << "  lenNext: " << lenNext << " lenPrev: " << lenPrev
                                                     << " angle: " << angle;
          continue;
        }
        vertexPseudoNormals[v] += angle * m;
        ++degree[v];
      }
    }
  }

  for (std::size_t j = 0; j < numVertices; ++j) {
    // Either no face uses this vertex or each of its corners was skipped above. It gets the zero
    // vector without a message of its own.
    if (degree[j] == 0) {
      vertexPseudoNormals[j] = Vector3d::Zero();
      continue;
    }
    const Vector3d sum = vertexPseudoNormals[j];
    // Contributions can cancel, as with two copies of a triangle facing opposite ways. The zero
    // sum has no direction, so the vertex is reported and set to zero.
    const Vector3d unit = unitOrNaN(sum);
    if (!hasNaN(unit)) {
      vertexPseudoNormals[j] = unit;
      continue;
    }
    const int error = corelog::Verbosity_ERROR;
    OBJMESH_STREAM(error) << "Error (when computing vertex pseudonormals): NaN encountered.";
    OBJMESH_STREAM(error) << "Vertex: " << j << " pseudoNormal=" << unit[0] << " " << unit[1] << " "
                          << unit[2];
    OBJMESH_STREAM(error) << "  Pseudonormal before normalization=";
    corelog::log(error, __FILE__, __LINE__, "%G %G %G", sum[0], sum[1], sum[2]);
    OBJMESH_STREAM(error) << "  Vertex degree=" << degree[j];
    vertexPseudoNormals[j] = Vector3d::Zero();
  }
}

// Sums the normals of the faces at each edge and then normalises the sums. A polygon's normal
// comes from its first three corners. Unlike in the vertex version, one face without area ends the
// whole computation: the table is emptied and 1 is returned, against 0 on success.
int ObjMesh::computeEdgePseudoNormals() {
  validateIndices();
  edgePseudoNormals.clear();
  // A closed triangle mesh has three edges for every two faces, so 12 triangles have 18 edges.
  // This is only a size hint; the table can hold more.
  edgePseudoNormals.reserve(static_cast<std::size_t>(getNumFaces()) * 3 / 2 + 1);
  for (int g = 0; g < getNumGroups(); ++g) {
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      const Face& face = groups[g].faces[f];
      const Vector3d normal = firstCornersNormal(*this, face);
      if (hasNaN(normal)) {
        OBJMESH_STREAM(corelog::Verbosity_ERROR) << "Error: nan encountered (face with zero surface area).";
        OBJMESH_STREAM(corelog::Verbosity_ERROR) << "Group: " << g << " Face: " << f << " ";
        edgePseudoNormals.clear();
        return 1;
      }
      const std::size_t n = face.vertices.size();
      for (std::size_t k = 0; k < n; ++k) {
        const EdgeKey key =
            edgeKey(face.vertices[k].positionIndex, face.vertices[(k + 1) % n].positionIndex);
        // The first face at an edge creates the entry and later ones add to it. The entries are
        // plain sums until the loop after this one.
        const auto [entry, inserted] = edgePseudoNormals.try_emplace(key, normal);
        if (!inserted) entry->second += normal;
      }
    }
  }
  for (auto& entry : edgePseudoNormals) {
    const Vector3d unit = unitOrNaN(entry.second);
    // Two faces folded onto each other have opposite normals that cancel. Such an edge gets the x
    // axis, and the call still succeeds.
    if (hasNaN(unit)) {
      OBJMESH_STREAM(corelog::Verbosity_WARNING)
          << "Warning (while computing edge pseudonormals): NaN encountered (face with zero surface "
             "area).";
      entry.second = Vector3d(1.0, 0.0, 0.0);
    } else {
      entry.second = unit;
    }
  }
  return 0;
}

// The ends may come in either order. For an unknown edge this returns 1 and leaves `normal` as it
// was.
int ObjMesh::getEdgePseudoNormal(int a, int b, Vector3d& normal) const {
  const auto entry = edgePseudoNormals.find(edgeKey(a, b));
  if (entry == edgePseudoNormals.end()) return 1;
  normal = entry->second;
  return 0;
}

// ---------------------------------------------------------------------------
// Extraction, merging and renumbering

std::unique_ptr<ObjMesh> ObjMesh::extractGroup(unsigned int groupIndex, int keepOnlyUsedNormals,
                                               int keepOnlyUsedTextureCoordinates) const {
  ORVANE_CHECK(groupIndex < groups.size(), "ObjMesh::extractGroup: group {} of {}", groupIndex,
               groups.size());
  validateIndices();
  const Group& group = groups[groupIndex];

  // New numbers in order of first use.
  std::vector<int> newPosition(vertexPositions.size(), -1);
  std::vector<int> newNormal(normals.size(), -1);
  std::vector<int> newTexture(textureCoordinates.size(), -1);
  std::vector<int> usedPositions;
  std::vector<int> usedNormals;
  std::vector<int> usedTextures;
  // Numbers an index at its first use and does nothing on later ones: indices 7, 4, 7, 9 get 0, 1,
  // 0, 2, and `used` becomes 7, 4, 9, the order in which the data is copied below.
  const auto number = [](int index, std::vector<int>& newIndex, std::vector<int>& used) {
    if (newIndex[index] < 0) {
      newIndex[index] = static_cast<int>(used.size());
      used.push_back(index);
    }
  };
  for (const Face& face : group.faces) {
    for (const Vertex& corner : face.vertices) {
      number(corner.positionIndex, newPosition, usedPositions);
      if (corner.normalIndex) number(*corner.normalIndex, newNormal, usedNormals);
      if (corner.textureCoordinateIndex) number(*corner.textureCoordinateIndex, newTexture, usedTextures);
    }
  }

  auto mesh = std::make_unique<ObjMesh>();
  for (int p : usedPositions) mesh->vertexPositions.push_back(vertexPositions[p]);
  // When the full list is copied, the corners keep their old indices. The same flag must therefore
  // decide here and in the loop that rewrites the corners.
  if (keepOnlyUsedNormals) {
    for (int n : usedNormals) mesh->normals.push_back(normals[n]);
  } else {
    mesh->normals = normals;
  }
  if (keepOnlyUsedTextureCoordinates) {
    for (int t : usedTextures) mesh->textureCoordinates.push_back(textureCoordinates[t]);
  } else {
    mesh->textureCoordinates = textureCoordinates;
  }
  // The materials are copied whole, used or not, so the group's material index still holds.
  mesh->materials = materials;
  mesh->groups.emplace_back(group.name, group.materialIndex);
  Group& target = mesh->groups.back();
  target.faces.reserve(group.faces.size());
  for (const Face& face : group.faces) {
    Face copy;  // no stored face normal
    // Taken by value, so the renumbering changes a copy and leaves the source face alone.
    for (Vertex corner : face.vertices) {
      corner.positionIndex = newPosition[corner.positionIndex];
      if (corner.normalIndex && keepOnlyUsedNormals) corner.normalIndex = newNormal[*corner.normalIndex];
      if (corner.textureCoordinateIndex && keepOnlyUsedTextureCoordinates) {
        corner.textureCoordinateIndex = newTexture[*corner.textureCoordinateIndex];
      }
      copy.addVertex(corner);
    }
    target.faces.push_back(std::move(copy));
  }
  mesh->computeBoundingBox();
  return mesh;
}

std::unique_ptr<ObjMesh> ObjMesh::extractFaces(const std::vector<std::pair<int, int>>& faces,
                                               bool removeIsolated) const {
  // The whole selection is checked before anything is copied. A pair listed twice is accepted and
  // gives the face twice.
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const auto [g, f] = faces[i];
    ORVANE_CHECK(g >= 0 && g < getNumGroups() && f >= 0 && f < groups[g].getNumFaces(),
                 "ObjMesh::extractFaces: entry {} names face {} of group {}, which the mesh does not have",
                 i, f, g);
  }
  // Checks the whole source mesh, so a bad corner fails the call even when its face is not
  // selected.
  if (removeIsolated) validateIndices();

  auto mesh = std::make_unique<ObjMesh>();
  mesh->materials = materials;
  mesh->vertexPositions = vertexPositions;
  mesh->textureCoordinates = textureCoordinates;
  mesh->normals = normals;
  // Groups are created even when none of their faces is selected, so a group number from `faces`
  // means the same group in the result.
  for (const Group& group : groups) mesh->groups.emplace_back(group.name, group.materialIndex);
  for (const auto& [g, f] : faces) mesh->groups[g].faces.push_back(groups[g].faces[f]);
  if (removeIsolated) mesh->removeIsolatedVertices();
  return mesh;
}

// Moves the faces of the listed groups into the one with the smallest index, which keeps its name
// and material. An empty list changes nothing.
void ObjMesh::mergeGroups(const std::vector<int>& groupIndices) {
  if (groupIndices.empty()) return;
  std::vector<int> sorted = groupIndices;
  std::sort(sorted.begin(), sorted.end());
  // Sorting has put duplicates side by side, so comparing neighbours finds them all before a group
  // is touched.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    ORVANE_CHECK(sorted[i] >= 0 && sorted[i] < getNumGroups(), "ObjMesh::mergeGroups: group {} of {}",
                 sorted[i], getNumGroups());
    ORVANE_CHECK(i == 0 || sorted[i] != sorted[i - 1], "ObjMesh::mergeGroups: group {} is listed twice",
                 sorted[i]);
  }
  const int target = sorted.front();
  // From the largest index down: only slots above the ones still to come change.
  for (std::size_t i = sorted.size() - 1; i >= 1; --i) {
    const int source = sorted[i];
    const std::vector<Face>& moved = groups[source].faces;
    std::vector<Face>& destination = groups[target].faces;
    destination.insert(destination.end(), moved.begin(), moved.end());
    // The last group takes the freed slot, so the remaining groups can change order: merging 1 and
    // 3 of five groups puts group 4 into slot 3.
    groups[source] = groups.back();
    groups.pop_back();
  }
}

void ObjMesh::appendMesh(ObjMesh& other) {
  if (&other == this) {
    // Appending a mesh to itself appends a copy of what it held before the call.
    ObjMesh copy;
    // Copied member by member, because the copy constructor would drop stored face normals and
    // reset alpha.
    copy.materials = materials;
    copy.groups = groups;
    copy.vertexPositions = vertexPositions;
    copy.textureCoordinates = textureCoordinates;
    copy.normals = normals;
    appendMesh(copy);
    return;
  }
  other.validateIndices();

  // The offsets are the sizes before the arrays grow: with 8 positions here, position 0 of `other`
  // becomes 8.
  const int positionOffset = getNumVertices();
  const int normalOffset = static_cast<int>(normals.size());
  const int textureOffset = static_cast<int>(textureCoordinates.size());
  const int materialOffset = getNumMaterials();

  vertexPositions.insert(vertexPositions.end(), other.vertexPositions.begin(), other.vertexPositions.end());
  normals.insert(normals.end(), other.normals.begin(), other.normals.end());
  textureCoordinates.insert(textureCoordinates.end(), other.textureCoordinates.begin(),
                            other.textureCoordinates.end());
  materials.insert(materials.end(), other.materials.begin(), other.materials.end());

  for (Group& source : other.groups) {
    groups.emplace_back(source.name, materialOffset + source.materialIndex);
    Group& target = groups.back();
    target.faces.reserve(source.faces.size());
    for (Face& face : source.faces) {
      for (Vertex& corner : face.vertices) {
        // The shift is made in the faces of `other` and the shifted face is then copied, so after
        // the call those faces carry the numbers of the combined mesh. Indices that are not set
        // stay unset.
        corner.positionIndex += positionOffset;
        if (corner.normalIndex) *corner.normalIndex += normalOffset;
        if (corner.textureCoordinateIndex) *corner.textureCoordinateIndex += textureOffset;
      }
      target.faces.push_back(face);
    }
  }
}

// Closes the gaps in place, keeps the order of the remaining vertices and returns how many were
// dropped. If 1 and 3 of five vertices are unused, the new indices are 0, -1, 1, -1, 2.
int ObjMesh::removeIsolatedVertices() {
  validateIndices();
  const std::size_t numVertices = vertexPositions.size();
  std::vector<int> uses(numVertices, 0);
  for (const Group& group : groups) {
    for (const Face& face : group.faces) {
      for (const Vertex& corner : face.vertices) ++uses[corner.positionIndex];
    }
  }
  std::vector<int> newIndex(numVertices, -1);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < numVertices; ++i) {
    if (uses[i] == 0) continue;
    newIndex[i] = static_cast<int>(kept);
    vertexPositions[kept] = vertexPositions[i];  // kept <= i: nothing is overwritten before it moves
    ++kept;
  }
  vertexPositions.resize(kept);
  for (Group& group : groups) {
    for (Face& face : group.faces) {
      // No corner can meet a -1 here, since a vertex named by a corner was counted as used above.
      for (Vertex& corner : face.vertices) corner.positionIndex = newIndex[corner.positionIndex];
    }
  }
  return static_cast<int>(numVertices - kept);
}

void ObjMesh::renumberVertices(const std::vector<int>& permutation) {
  const std::size_t numVertices = vertexPositions.size();
  if (permutation.size() != numVertices) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error: permutation size mismatch.");
    return;
  }
  std::vector<char> taken(numVertices, 0);
  for (int target : permutation) {
    // As many targets as vertices, all in range and none taken twice, fill each slot exactly once.
    // The test is finished before anything changes, so a rejected call leaves the mesh as it was.
    if (target < 0 || static_cast<std::size_t>(target) >= numVertices || taken[target]) {
      ORVANE_LOG(corelog::Verbosity_ERROR,
                 "Error: the vertex renumbering is not a permutation of the {} vertices.", numVertices);
      return;
    }
    taken[target] = 1;
  }
  validateIndices();

  std::vector<Vector3d> renumbered(numVertices);
  // permutation[i] is where old vertex i goes: with 2, 0, 1 the old vertex 0 ends up at 2. A
  // second array is needed, because writing in place would overwrite positions that have not moved
  // yet.
  for (std::size_t i = 0; i < numVertices; ++i) renumbered[permutation[i]] = vertexPositions[i];
  vertexPositions.swap(renumbered);
  for (Group& group : groups) {
    for (Face& face : group.faces) {
      if (face.vertices.size() < 3) {
        ORVANE_LOG(corelog::Verbosity_WARNING, "Warning: encountered a face with fewer than 3 vertices.");
        continue;
      }
      for (Vertex& corner : face.vertices) corner.positionIndex = permutation[corner.positionIndex];
    }
  }
}

// ---------------------------------------------------------------------------
// Clean-up and connected components

int ObjMesh::removeDanglingFaces() {
  // The table shows the faces before any removal. Faces are marked first and erased afterwards, so
  // the order of the marks does not matter; a face that becomes dangling only through this removal
  // stays until another call.
  const EdgeTable table = buildEdgeTable(*this);
  std::vector<std::vector<char>> marked(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) marked[g].assign(groups[g].faces.size(), 0);

  const auto edgeUses = [&table](const CornerList& corners, std::size_t k) {
    const std::size_t n = corners.size();
    // at() finds the edge because the table was built from these same faces, which do not change
    // until the marking is done.
    return table.at(edgeKey(corners[k].positionIndex, corners[(k + 1) % n].positionIndex)).size();
  };

  // Faces at a non-manifold edge that also have a boundary edge.
  for (const auto& [key, uses] : table) {
    // Take three triangles at one edge, two of them in a closed surface and the third a loose
    // flap. Only the flap has an edge that is used once, so only the flap is marked.
    if (uses.size() < 3) continue;
    for (const auto& [g, f] : uses) {
      const auto& corners = groups[g].faces[f].vertices;
      for (std::size_t k = 0; k < corners.size(); ++k) {
        if (edgeUses(corners, k) == 1) {
          marked[g][f] = 1;
          break;
        }
      }
    }
  }
  // Faces that share no edge with any face.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t f = 0; f < groups[g].faces.size(); ++f) {
      const auto& corners = groups[g].faces[f].vertices;
      // A face without corners has no edge to share and is marked as well.
      bool shared = false;
      for (std::size_t k = 0; k < corners.size() && !shared; ++k) shared = edgeUses(corners, k) >= 2;
      if (!shared) marked[g][f] = 1;
    }
  }

  int removed = 0;
  // Walks backwards, so that an erased face does not shift those still to be tested and `marked`
  // keeps matching. g-- > 0 compares before it decrements, which ends the unsigned loop after 0.
  for (std::size_t g = groups.size(); g-- > 0;) {
    for (std::size_t f = groups[g].faces.size(); f-- > 0;) {
      if (!marked[g][f]) continue;
      groups[g].faces.erase(groups[g].faces.begin() + static_cast<std::ptrdiff_t>(f));
      ++removed;
    }
  }
  return removed;
}

void ObjMesh::collapseEdge(int a, int b, int removeIsolated) {
  const int numVertices = getNumVertices();
  ORVANE_CHECK(a >= 0 && a < numVertices && b >= 0 && b < numVertices,
               "ObjMesh::collapseEdge: edge ({}, {}) in a mesh of {} vertices", a, b, numVertices);
  if (removeIsolated) validateIndices();
  // The smaller index survives and keeps its position; the vertex is not moved to the middle of
  // the edge.
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);

  for (Group& group : groups) {
    std::vector<std::size_t> doomed;
    for (std::size_t f = 0; f < group.faces.size(); ++f) {
      auto& corners = group.faces[f].vertices;
      for (Vertex& corner : corners) {
        if (corner.positionIndex == hi) corner.positionIndex = lo;
      }
      // At most one pair of equal neighbours is handled per face.
      const std::size_t n = corners.size();
      // In the quad 0, 5, 6, 7, collapsing (5, 6) gives 0, 5, 5, 7; the first 5 is erased and the
      // triangle 0, 5, 7 remains. A triangle would be left with two corners, so it is removed as a
      // whole.
      for (std::size_t j = 0; j < n; ++j) {
        if (corners[j].positionIndex != corners[(j + 1) % n].positionIndex) continue;
        if (n <= 3) {
          doomed.push_back(f);
        } else {
          corners.erase(corners.begin() + static_cast<std::ptrdiff_t>(j));
        }
        // The erase has shifted the corners and made n out of date, so the walk over this face
        // must end.
        break;
      }
    }
    // `doomed` is in ascending order; erasing from its end keeps the indices still to come
    // correct.
    for (auto f = doomed.rbegin(); f != doomed.rend(); ++f) {
      group.faces.erase(group.faces.begin() + static_cast<std::ptrdiff_t>(*f));
    }
  }
  // A caller that collapses several edges in a row passes 0, so that vertex indices hold between
  // the calls, and cleans up once at the end.
  if (removeIsolated) removeIsolatedVertices();
}

int ObjMesh::collapseNonManifoldEdges() {
  validateIndices();
  // The list is fixed before the first collapse, so an edge that becomes non-manifold only through
  // a collapse is not added.
  std::vector<EdgeKey> edges;
  for (const auto& [key, uses] : buildEdgeTable(*this)) {
    if (uses.size() >= 3) edges.push_back(key);  // the table is ordered: ascending keys
  }
  int collapses = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto [c, d] = edges[i];
    if (c == d) continue;
    // Keys hold the smaller index first, so d is the vertex that is replaced by c.
    collapseEdge(c, d, 0);
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      // Later edges must follow the rename: once (1, 4) is collapsed, (2, 4) becomes (2, 1) and is
      // put in order as (1, 2). An edge whose ends have merged gets equal ends and is skipped
      // above.
      if (edges[j].first == d) edges[j].first = c;
      if (edges[j].second == d) edges[j].second = c;
      edges[j] = edgeKey(edges[j].first, edges[j].second);
    }
    ++collapses;
  }
  removeIsolatedVertices();
  return collapses;
}

int ObjMesh::removeDegenerateFaces(int verbose) {
  validateIndices();
  // The faces are first scanned in parallel: most meshes have none to remove.
  const auto isDegenerate = [&](const Face& face) {
    const auto& corners = face.vertices;
    // The area test looks at the first three corners only; the pairs below find a repeated vertex
    // anywhere in a larger face.
    bool degenerate = hasNaN(firstCornersNormal(*this, face));  // also fewer than 3 corners
    for (std::size_t j = 0; j < corners.size() && !degenerate; ++j) {
      for (std::size_t k = j + 1; k < corners.size() && !degenerate; ++k) {
        degenerate = corners[j].positionIndex == corners[k].positionIndex;
      }
    }
    return degenerate;
  };
  // With verbose 1 this scan is left out, so the progress lines appear even if there is nothing to
  // remove.
  if (verbose != 1) {
    bool any = false;
    for (const Group& group : groups) any = any || anyFace(group.faces, isDegenerate);
    if (!any) return 0;
  }
  int removed = 0;
  for (int g = 0; g < getNumGroups(); ++g) {
    std::vector<Face>& faces = groups[g].faces;
    for (std::size_t i = 0; i < faces.size();) {
      if (verbose == 1 && i % 100 == 0) {
        ORVANE_LOG(corelog::Verbosity_ERROR, "Processing face {} in group {}...", i, g);
        // A null argument flushes all open output streams, so that progress shows at once.
        std::fflush(nullptr);
      }
      if (isDegenerate(faces[i])) {
        faces.erase(faces.begin() + static_cast<std::ptrdiff_t>(i));  // i now holds the next face
        ++removed;
      } else {
        ++i;
      }
    }
  }
  return removed;
}

// Joins the corners of each face in a union-find, numbers the components as faces first reach
// them, and copies each face to an output group. Mode 2 looks at each group alone, so a vertex
// shared by two groups does not connect them. Mode 1 connects across groups but gives each pair of
// group and component its own output group. Any other mode makes one output group per component.
// One shared vertex is enough to connect two faces.
std::unique_ptr<ObjMesh> ObjMesh::splitIntoConnectedComponents(int mode, int verbose) const {
  validateIndices();
  const int numGroups = getNumGroups();
  const bool perGroup = mode == 2;
  // With one set per group, each group's set covers only the vertices it uses
  // (numbered in ascending order), so that many groups cost no more than one.
  std::vector<std::vector<int>> groupVertices(perGroup ? groups.size() : 0);
  std::vector<DisjointSet> sets;
  if (perGroup) {
    for (int g = 0; g < numGroups; ++g) {
      std::vector<int>& used = groupVertices[g];
      for (const Face& face : groups[g].faces) {
        for (const Vertex& corner : face.vertices) used.push_back(corner.positionIndex);
      }
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      sets.emplace_back(static_cast<int>(used.size()));
    }
  } else {
    sets.emplace_back(getNumVertices());
  }
  for (DisjointSet& set : sets) set.ResetSets();
  // Translates a mesh vertex into an element of the group's set: with used vertices 3, 8, 12,
  // vertex 8 is element 1. The list was made from the same corners, so lower_bound lands on the
  // vertex itself.
  const auto element = [&](int g, int vertex) {
    if (!perGroup) return vertex;
    const std::vector<int>& used = groupVertices[g];
    return static_cast<int>(std::lower_bound(used.begin(), used.end(), vertex) - used.begin());
  };

  const auto progress = [&](int g, int f) {
    if (verbose && f % 100 == 1) {
      ORVANE_LOG(corelog::Verbosity_DETAIL, "Processing group {} / {}, face {} / {}.", g, numGroups, f,
                 groups[g].getNumFaces());
    }
  };

  for (int g = 0; g < numGroups; ++g) {
    DisjointSet& set = sets[perGroup ? g : 0];
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      progress(g, f);
      const auto& corners = groups[g].faces[f].vertices;
      // Chaining neighbours joins all corners, so the closing edge is not needed: corners 4, 7, 9
      // unite 4 with 7 and 7 with 9.
      for (std::size_t j = 1; j < corners.size(); ++j) {
        set.UnionSet(element(g, corners[j - 1].positionIndex), element(g, corners[j].positionIndex));
      }
    }
  }

  // Component numbers in order of first appearance; -1 for a face without corners.
  int numComponents = 0;
  // Each group's set numbers its elements from 0, so equal roots in two sets mean different
  // components, hence one map per set. numComponents is shared, which keeps the numbers distinct
  // across the mesh.
  std::vector<std::unordered_map<int, int>> componentOfRoot(perGroup ? groups.size() : 1);
  std::vector<std::vector<int>> faceComponent(groups.size());
  for (int g = 0; g < numGroups; ++g) {
    DisjointSet& set = sets[perGroup ? g : 0];
    auto& numbers = componentOfRoot[perGroup ? g : 0];
    faceComponent[g].assign(groups[g].faces.size(), -1);
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      progress(g, f);
      const auto& corners = groups[g].faces[f].vertices;
      if (corners.empty()) continue;
      const int root = set.FindSet(element(g, corners[0].positionIndex));
      const auto [entry, isNew] = numbers.try_emplace(root, numComponents);
      if (isNew) ++numComponents;
      faceComponent[g][f] = entry->second;
    }
  }

  // Output group of every face.
  int numOutputGroups = numComponents;
  std::vector<std::vector<int>> outputGroup(faceComponent);
  if (mode == 1) {
    std::map<std::pair<int, int>, int> numbers;
    for (int g = 0; g < numGroups; ++g) {
      for (int& component : outputGroup[g]) {
        if (component < 0) continue;
        // The size is read before the insertion, so a new pair gets the next free number: (0, 0),
        // (0, 1), (1, 0) become 0, 1, 2. Component 0, present in groups 0 and 1, is split in this
        // way.
        component = numbers.try_emplace({g, component}, static_cast<int>(numbers.size())).first->second;
      }
    }
    numOutputGroups = static_cast<int>(numbers.size());
  }

  auto mesh = std::make_unique<ObjMesh>();
  // The arrays are copied whole so that the corner indices need no change; vertices that no output
  // face uses stay in the result.
  mesh->vertexPositions = vertexPositions;
  mesh->normals = normals;
  mesh->textureCoordinates = textureCoordinates;
  mesh->materials = materials;
  for (int k = 0; k < numOutputGroups; ++k) mesh->groups.emplace_back(fmt::format("group{:05d}", k), 0);
  for (int g = 0; g < numGroups; ++g) {
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      const int k = outputGroup[g][f];
      if (k < 0) continue;
      mesh->groups[k].faces.push_back(groups[g].faces[f]);
      // Each face overwrites the material of its output group, so when a component spans several
      // source groups the last face copied decides. In modes 1 and 2 an output group draws on a
      // single source group.
      mesh->groups[k].materialIndex = groups[g].materialIndex;
    }
  }
  mesh->computeBoundingBox();
  return mesh;
}

// ---------------------------------------------------------------------------

void ObjMesh::validateFace(const Face& face, int group, int faceIndex) const {
  const int numPositions = getNumVertices();
  const int numNormals = static_cast<int>(normals.size());
  const int numTextures = static_cast<int>(textureCoordinates.size());
  for (int k = 0; k < face.getNumVertices(); ++k) {
    const Vertex& corner = face.vertices[k];
    ORVANE_CHECK(corner.positionIndex >= 0 && corner.positionIndex < numPositions,
                 "ObjMesh: corner {} of face {} in group {} refers to position {}, but the mesh has {} "
                 "positions",
                 k, faceIndex, group, corner.positionIndex, numPositions);
    // An unset normal or texture index is allowed. value_or only gives the message a number to
    // print for such a corner.
    ORVANE_CHECK(!corner.normalIndex || (*corner.normalIndex >= 0 && *corner.normalIndex < numNormals),
                 "ObjMesh: corner {} of face {} in group {} refers to normal {}, but the mesh has {} normals",
                 k, faceIndex, group, corner.normalIndex.value_or(0), numNormals);
    ORVANE_CHECK(!corner.textureCoordinateIndex ||
                     (*corner.textureCoordinateIndex >= 0 && *corner.textureCoordinateIndex < numTextures),
                 "ObjMesh: corner {} of face {} in group {} refers to texture coordinate {}, but the mesh "
                 "has {} texture coordinates",
                 k, faceIndex, group, corner.textureCoordinateIndex.value_or(0), numTextures);
  }
}

void ObjMesh::validateIndices() const {
  // A group is first scanned for a bad corner, in parallel when large; only
  // a group that has one is walked in order, so that the failure names the
  // first.
  const int numPositions = getNumVertices();
  const int numNormals = static_cast<int>(normals.size());
  const int numTextures = static_cast<int>(textureCoordinates.size());
  // Tests that the index is set before reading it, so an unset one counts as valid.
  const auto outside = [](const std::optional<int>& index, int count) { return index && (*index < 0 || *index >= count); };
  // Has to reject just what validateFace rejects. If it let more through, a bad corner would go
  // unreported, since validateFace runs only for groups in which this finds one.
  const auto bad = [&](const Face& face) {
    for (const Vertex& corner : face.vertices) {
      if (corner.positionIndex < 0 || corner.positionIndex >= numPositions || outside(corner.normalIndex, numNormals) ||
          outside(corner.textureCoordinateIndex, numTextures)) {
        return true;
      }
    }
    return false;
  };
  for (int g = 0; g < getNumGroups(); ++g) {
    if (!anyFace(groups[g].faces, bad)) continue;
    for (int f = 0; f < groups[g].getNumFaces(); ++f) validateFace(groups[g].faces[f], g, f);
  }
}
