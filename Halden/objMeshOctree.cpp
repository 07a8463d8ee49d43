/*
 * Turns a polygon mesh into triangle records and sorts them into an Octree. The constructor and
 * buildTriangleRecords both copy the mesh, triangulate the copy, validate its indices and pass it
 * to buildRecordChunks. That method makes PseudoNormalTriangle records in parallel chunks, with a
 * serial pass to fall back on, and the other record types in one serial chunk. The constructor
 * joins the chunks through buildRecords and moves them into the root cell, while
 * buildTriangleRecords returns the chunks as they are. The report level and over-full counters are
 * static members of Octree<Triangle>, so trees of one record type share them.
 */
#include "Halden/objMeshOctree.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <iterator>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <type_traits>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"

using Eigen::Vector3d;

namespace {

constexpr int progressVerbosity = 8;

#define OCTREE_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

// Also detects a failed normalisation: scaling a zero vector by 1 / 0 multiplies 0 by infinity,
// which gives NaN. A component that is merely infinite does not count.
bool hasNaN(const Vector3d& v) { return std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]); }

/// Triangulates the copy when it is not triangular, with the progress lines
/// when `talk` is set.
void makeTriangular(ObjMesh& copy, bool talk) {
  if (talk) OCTREE_STREAM(progressVerbosity) << "Checking if mesh is triangular... ";
  if (copy.isTriangularMesh()) {
    if (talk) OCTREE_STREAM(progressVerbosity) << "yes";
    return;
  }
  if (talk) OCTREE_STREAM(progressVerbosity) << "mesh was not triangular: triangulating... ";
  copy.triangulate();
  if (talk) OCTREE_STREAM(progressVerbosity) << "done";
}

/// The first three corners' vertex indices of a face that must be a triangle.
std::array<int, 3> triangleCorners(const ObjMesh::Face& face, int group, int faceIndex) {
  // Corners past the third are ignored without an error, so callers triangulate the mesh first.
  ORVANE_CHECK(face.getNumVertices() >= 3,
               "ObjMeshOctree: face {} of group {} has {} corners; every face needs at least 3",
               faceIndex, group, face.getNumVertices());
  return {face.vertices[0].positionIndex, face.vertices[1].positionIndex, face.vertices[2].positionIndex};
}

/// The edge pseudo-normals of the triangles `faces` of a mesh, by corner:
/// 3 n + k holds that of triangle n's edge from corner k to corner k + 1, as
/// ObjMesh::computeEdgePseudoNormals makes them (the unit sum of the normals of
/// the faces on the edge, added in face order; (1, 0, 0) with its warning
/// where the sum vanishes), found by sorting the edges in parallel instead of
/// through its hash map. False when a triangle has no normal: the hash map's
/// pass reports it.
bool cornerEdgePseudoNormals(const ObjMesh& mesh, const std::vector<std::pair<int, int>>& faces,
                             std::vector<Vector3d>& out) {
  // One side of one triangle. Both directions of an edge give the same key, so sorting by key puts
  // all triangles on an edge next to each other: corners (7, 2) and (2, 7) both pack to 2 in the
  // high half and 7 in the low half. `corner` is 3 n + k, so corner / 3 gives back the triangle.
  struct Edge {
    std::uint64_t key;  ///< the smaller vertex index, then the larger
    std::uint64_t corner;
  };
  const std::size_t numFaces = faces.size();
  std::vector<Vector3d> faceNormals(numFaces);
  std::vector<Edge> edges(3 * numFaces);
  // Atomic because several threads may set it in the same pass.
  std::atomic<bool> flat{false};
  // Triangle n writes faceNormals[n] and edges[3 n] to edges[3 n + 2] and nothing else but the
  // flag, so the threads need no lock.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numFaces, 2048), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t n = range.begin(); n != range.end(); ++n) {
      const auto [g, f] = faces[n];
      const std::array<int, 3> v = triangleCorners(mesh.groups[g].faces[f], g, f);
      const Vector3d& p0 = mesh.vertexPositions[v[0]];
      const Vector3d cross = (mesh.vertexPositions[v[1]] - p0).cross(mesh.vertexPositions[v[2]] - p0);
      faceNormals[n] = cross * (1.0 / cross.norm());
      if (hasNaN(faceNormals[n])) flat = true;
      for (int k = 0; k < 3; ++k) {
        const auto a = static_cast<std::uint32_t>(std::min(v[k], v[(k + 1) % 3]));
        const auto b = static_cast<std::uint32_t>(std::max(v[k], v[(k + 1) % 3]));
        // The smaller index is widened to 64 bits before the shift; shifting a 32-bit value by 32
        // would be undefined.
        edges[3 * n + k] = {std::uint64_t{a} << 32 | b, 3 * n + k};
      }
    }
  });
  if (flat) return false;
  // Ties are broken by corner so that the normals of an edge are added in face order.
  // Floating-point sums depend on the order, so without the tie-break the result could change from
  // run to run.
  tbb::parallel_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    return x.key != y.key ? x.key < y.key : x.corner < y.corner;
  });
  out.resize(edges.size());
  std::atomic<int> vanished{0};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges.size(), 4096), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t e = range.begin(); e != range.end(); ++e) {
      // The thread that holds the first entry of a run handles the whole run, even past the end of
      // its own range. With keys A A B B and a range starting at index 1, index 1 is skipped
      // because index 0 has the same key, and index 2 handles both B entries.
      if (e > 0 && edges[e - 1].key == edges[e].key) continue;  // not the first of its edge
      std::size_t end = e + 1;
      Vector3d sum = faceNormals[edges[e].corner / 3];
      // Bounded by the whole array and not by range.end(), since a run may cross into the next
      // thread's range.
      for (; end < edges.size() && edges[end].key == edges[e].key; ++end) sum += faceNormals[edges[end].corner / 3];
      Vector3d unit = sum * (1.0 / sum.norm());
      // Normals that cancel out, as for two faces folded flat onto each other, sum to zero and so
      // become NaN here.
      if (hasNaN(unit)) {
        unit = Vector3d(1.0, 0.0, 0.0);
        ++vanished;
      }
      // A corner belongs to exactly one run, so no two threads write the same element of `out`.
      for (std::size_t m = e; m < end; ++m) out[edges[m].corner] = unit;
    }
  });
  // Logged after the parallel loop, one warning per vanished edge, so the worker threads do no
  // logging.
  for (int n = 0; n < vanished; ++n) {
    OCTREE_STREAM(corelog::Verbosity_WARNING)
        << "Warning (while computing edge pseudonormals): NaN encountered (face with zero surface area).";
  }
  return true;
}

/// The pseudo-normal records of a triangulated mesh copy, in chunks of
/// consecutive triangles (built in parallel, each chunk by one thread).
void buildPseudoNormalRecords(ObjMesh& copy, std::vector<std::vector<PseudoNormalTriangle>>& chunks) {
  // Zero-area faces have no pseudo-normals; they go first.
  const int removed = copy.removeDegenerateFaces(0);
  OCTREE_STREAM(progressVerbosity) << "Encountered and removed " << removed
                                   << " faces with zero surface area.";
  // Computed after the removal, so vertex indices and normals match the faces that are left. The
  // triangle numbers given below also count the remaining faces, not those of the input mesh.
  copy.computeVertexPseudoNormals();

  // A face that fails sends the whole list through the serial pass below,
  // which reports the first failure in face order.
  chunks.clear();
  {
    // A flat list of (group, face) pairs lets the parallel loops address a triangle by one number
    // n.
    std::vector<std::pair<int, int>> faces;
    faces.reserve(static_cast<std::size_t>(copy.getNumFaces()));
    for (int g = 0; g < copy.getNumGroups(); ++g) {
      for (int f = 0; f < copy.groups[g].getNumFaces(); ++f) {
        // Stopping early leaves the list shorter than getNumFaces(), so the size test below fails
        // and the serial pass raises the check failure for this face.
        if (copy.groups[g].faces[f].getNumVertices() < 3) break;
        faces.emplace_back(g, f);
      }
    }
    std::vector<Vector3d> edgeNormals;
    // The operands run in order: edge normals are computed only for a complete list of triangles,
    // and a triangle without a normal makes the last operand false.
    if (faces.size() == static_cast<std::size_t>(copy.getNumFaces()) && copy.isTriangularMesh() &&
        cornerEdgePseudoNormals(copy, faces, edgeNormals)) {
      constexpr std::size_t chunkSize = 2048;
      // Rounds up, so a partial chunk is kept: 5000 faces give 7047 / 2048 = 3 chunks, the last
      // with 904 triangles. With no faces there are no chunks.
      chunks.resize((faces.size() + chunkSize - 1) / chunkSize);
      std::atomic<bool> failed{false};
      tbb::parallel_for(std::size_t{0}, chunks.size(), [&](std::size_t c) {
        const std::size_t last = std::min(faces.size(), (c + 1) * chunkSize);
        std::vector<PseudoNormalTriangle>& records = chunks[c];
        records.reserve(last - c * chunkSize);
        // Once any thread has failed, the others stop early, as their records will be thrown away.
        // Relaxed order is enough because the flag guards no other data, and parallel_for finishes
        // before it is read for the decision below.
        for (std::size_t n = c * chunkSize; n < last && !failed.load(std::memory_order_relaxed); ++n) {
          const auto [g, f] = faces[n];
          const std::array<int, 3> v = triangleCorners(copy.groups[g].faces[f], g, f);
          // Slots 0 to 2 hold the vertex normals, 3 to 5 the edge normals from corner k to k + 1,
          // and 6 the face normal. The serial pass fills the same layout.
          std::array<Vector3d, 7> normals;
          for (int k = 0; k < 3; ++k) normals[k] = copy.vertexPseudoNormals[v[k]];
          for (int k = 0; k < 3; ++k) normals[3 + k] = edgeNormals[3 * n + k];
          const Vector3d& p0 = copy.vertexPositions[v[0]];
          const Vector3d& p1 = copy.vertexPositions[v[1]];
          const Vector3d& p2 = copy.vertexPositions[v[2]];
          const Vector3d cross = (p1 - p0).cross(p2 - p0);
          normals[6] = cross * (1.0 / cross.norm());
          for (int k = 0; k < 7; ++k) {
            if (hasNaN(normals[k])) failed = true;
          }
          if (failed.load(std::memory_order_relaxed)) break;
          records.emplace_back(p0, p1, p2, normals);
          // The position in `faces` equals the running count of the serial pass, so both ways
          // number the triangles alike.
          records.back().triangleIndex = static_cast<int>(n);
          records.back().vertexIndices = v;
        }
      });
      if (!failed) return;
    }
  }

  copy.computeEdgePseudoNormals();  // cannot fail: no zero-area face is left
  // Drops any partly filled chunks of the parallel attempt before starting over.
  chunks.assign(1, {});
  std::vector<PseudoNormalTriangle>& triangles = chunks[0];
  triangles.reserve(static_cast<std::size_t>(copy.getNumFaces()));
  const int error = corelog::Verbosity_ERROR;
  int running = 0;
  for (int g = 0; g < copy.getNumGroups(); ++g) {
    for (int f = 0; f < copy.groups[g].getNumFaces(); ++f) {
      const std::array<int, 3> v = triangleCorners(copy.groups[g].faces[f], g, f);
      const Vector3d& p0 = copy.vertexPositions[v[0]];
      const Vector3d& p1 = copy.vertexPositions[v[1]];
      const Vector3d& p2 = copy.vertexPositions[v[2]];
      std::array<Vector3d, 7> normals;
      for (int k = 0; k < 3; ++k) normals[k] = copy.vertexPseudoNormals[v[k]];
      for (int k = 0; k < 3; ++k) {
        const int a = v[k];
        const int b = v[(k + 1) % 3];
        // Any result other than 0 is taken as a missing edge normal.
        if (copy.getEdgePseudoNormal(a, b, normals[3 + k]) != 0) {
          OCTREE_STREAM(error) << "Error: encountered an edge without a pseudonormal. Degenerate face? "
                                  "Vertices: "
                               << a << " " << b;
          // An int, as the header promises, so a handler for std::exception does not catch it.
          throw 1;
        }
      }
      const Vector3d cross = (p1 - p0).cross(p2 - p0);
      normals[6] = cross * (1.0 / cross.norm());
      for (int k = 0; k < 7; ++k) {
        // The k logged as the feature is the slot in `normals`, so 4 means the edge from corner 1
        // to corner 2.
        if (!hasNaN(normals[k])) continue;
        OCTREE_STREAM(error) << "Error: nan encountered: " << normals[k][0] << " " << normals[k][1] << " "
                             << normals[k][2];
        OCTREE_STREAM(error) << "Group: " << g << " Triangle: " << f << " ";
        OCTREE_STREAM(error) << "  vtx0: " << v[0] << " vtx1: " << v[1] << " vtx2: " << v[2];
        OCTREE_STREAM(error) << "  " << p0;
        OCTREE_STREAM(error) << "  " << p1;
        OCTREE_STREAM(error) << "  " << p2;
        OCTREE_STREAM(error) << "Feature: " << k;
        throw 1;
      }
      PseudoNormalTriangle record(p0, p1, p2, normals);
      record.triangleIndex = running++;
      record.vertexIndices = v;
      triangles.push_back(std::move(record));
    }
  }
}

}  // namespace

template <class Triangle>
ObjMeshOctree<Triangle>::ObjMeshOctree(const ObjMesh& mesh, int maxNumTrianglesPerCell, int maxTreeDepth,
                                       int reportLevel)
    : root_(std::make_unique<Octree<Triangle>>(maxTreeDepth, 0)),  // checks the depth before any work
      maxNumTrianglesPerCell_(maxNumTrianglesPerCell),
      maxTreeDepth_(maxTreeDepth) {
  // Filled and used for PseudoNormalTriangle only; the other types let the tree find its own box.
  BoundingBox box;
  const bool pseudoNormals = std::is_same_v<Triangle, PseudoNormalTriangle>;
  {
    // The copy lives in this inner scope, so its memory is released before the tree is built.
    ObjMesh copy(mesh);
    makeTriangular(copy, pseudoNormals || reportLevel == 1);
    // Must come before buildRecords, which uses the faces' vertex indices to read positions.
    copy.validateIndices();
    buildRecords(copy, triangles_);
    if (pseudoNormals || reportLevel == 1) {
      OCTREE_STREAM(progressVerbosity) << "Total number of triangles is: " << triangles_.size();
    }
    if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
      Vector3d bmin;
      Vector3d bmax;
      copy.getCubicBoundingBox(1.0, bmin, bmax);
      OCTREE_STREAM(progressVerbosity) << "The model tight-fitting cube-shaped bounding box is: ";
      OCTREE_STREAM(progressVerbosity) << "xmin: " << bmin[0] << " xmax: " << bmax[0];
      OCTREE_STREAM(progressVerbosity) << "ymin: " << bmin[1] << " ymax: " << bmax[1];
      OCTREE_STREAM(progressVerbosity) << "zmin: " << bmin[2] << " zmax: " << bmax[2];
      // An infinite unused vertex would make every cell NaN and the tree empty.
      ORVANE_CHECK(bmin.allFinite() && bmax.allFinite(),
                   "ObjMeshOctree: the mesh's bounding box is not finite ({} to {})", bmin.transpose(),
                   bmax.transpose());
      box = BoundingBox(bmin, bmax);
      box.expand(1.05);
      OCTREE_STREAM(progressVerbosity) << "Starting the octree creation algorithm...";
    }
  }

  Octree<Triangle>::reportLevel = reportLevel;
  if (reportLevel == 1) {
    // The counters are static and may still hold the totals of an earlier tree, so they restart
    // from zero before the summary below.
    Octree<Triangle>::overfullCellCount = 0;
    Octree<Triangle>::maxTrianglesInOverfullCell = 0;
  }
  if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
    root_->build(std::move(triangles_), box, maxNumTrianglesPerCell);
  } else {
    if (reportLevel == 1) OCTREE_STREAM(progressVerbosity) << "Building the octree data structure... ";
    root_->build(std::move(triangles_), maxNumTrianglesPerCell);
  }
  // A moved-from vector is valid but its contents are unspecified; clearing makes it surely empty.
  triangles_.clear();
  if (reportLevel == 1) {
    ORVANE_LOG(corelog::Verbosity_DETAIL,
               "Total number of cells with more than {} triangles: {}. Max triangles in such cells: {}.",
               maxNumTrianglesPerCell, Octree<Triangle>::overfullCellCount.load(),
               Octree<Triangle>::maxTrianglesInOverfullCell.load());
  }
  if (pseudoNormals) OCTREE_STREAM(progressVerbosity) << "Octree creation completed successfully.";
}

template <class Triangle>
ObjMeshOctree<Triangle>::~ObjMeshOctree() = default;

// Follows the constructor's path as far as the records, then returns the chunks without joining
// them. Reading the chunks in order gives the triangles in the order of their numbers.
template <class Triangle>
std::vector<std::vector<Triangle>> ObjMeshOctree<Triangle>::buildTriangleRecords(const ObjMesh& mesh,
                                                                                int reportLevel) {
  const bool pseudoNormals = std::is_same_v<Triangle, PseudoNormalTriangle>;
  std::vector<std::vector<Triangle>> chunks;
  ObjMesh copy(mesh);
  makeTriangular(copy, pseudoNormals || reportLevel == 1);
  copy.validateIndices();
  buildRecordChunks(copy, chunks);
  if (pseudoNormals || reportLevel == 1) {
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += chunk.size();
    OCTREE_STREAM(progressVerbosity) << "Total number of triangles is: " << total;
  }
  return chunks;
}

template <class Triangle>
void ObjMeshOctree<Triangle>::buildRecords(ObjMesh& mesh, std::vector<Triangle>& triangles) {
  std::vector<std::vector<Triangle>> chunks;
  buildRecordChunks(mesh, chunks);
  // A single chunk is taken over whole, without moving its records one by one. No chunks at all
  // falls through and leaves an empty list.
  if (chunks.size() == 1) {
    triangles = std::move(chunks[0]);
    return;
  }
  triangles.clear();
  std::size_t total = 0;
  for (const auto& chunk : chunks) total += chunk.size();
  triangles.reserve(total);
  for (auto& chunk : chunks) {
    std::move(chunk.begin(), chunk.end(), std::back_inserter(triangles));
    // Swapping with an empty vector frees the chunk's memory at once, where clear() would keep its
    // capacity. This limits how long records are held twice.
    std::vector<Triangle>().swap(chunk);
  }
}

template <class Triangle>
void ObjMeshOctree<Triangle>::buildRecordChunks(ObjMesh& mesh, std::vector<std::vector<Triangle>>& chunks) {
  if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
    buildPseudoNormalRecords(mesh, chunks);
    return;
  } else {
    // One chunk, so buildRecords can take it over directly.
    chunks.assign(1, {});
    std::vector<Triangle>& triangles = chunks[0];
    triangles.reserve(static_cast<std::size_t>(mesh.getNumFaces()));
    const std::vector<Vector3d>& positions = mesh.vertexPositions;
    int running = 0;
    for (int g = 0; g < mesh.getNumGroups(); ++g) {
      for (int f = 0; f < mesh.groups[g].getNumFaces(); ++f) {
        const std::array<int, 3> v = triangleCorners(mesh.groups[g].faces[f], g, f);
        const Vector3d& p0 = positions[v[0]];
        const Vector3d& p1 = positions[v[1]];
        const Vector3d& p2 = positions[v[2]];
        // A non-finite corner overlaps no cell and would silently drop out.
        ORVANE_CHECK(p0.allFinite() && p1.allFinite() && p2.allFinite(),
                     "ObjMeshOctree: triangle {} (face {} of group {}) has a vertex that is not finite",
                     running, f, g);
        Triangle record(p0, p1, p2);
        // Counts on across groups: with 10 faces in group 0, face 3 of group 1 gets number 13.
        record.triangleIndex = running++;
        record.vertexIndices = v;
        triangles.push_back(std::move(record));
      }
    }
  }
}

// The member templates are defined in this file, so a new record type needs a line here and a
// matching extern line in the header, or its users will not link.
template class ObjMeshOctree<IndexedTriangle>;
template class ObjMeshOctree<FramedTriangle>;
template class ObjMeshOctree<PseudoNormalTriangle>;
