#pragma once
// The triangles of a polygon mesh sorted into an Octree, for fetching the
// triangles near a segment or a sphere without scanning the whole mesh.

#include <memory>
#include <vector>

#include "Halden/objMesh.h"
#include "Halden/octree.h"
#include "Halden/triangle.h"

/// Built over IndexedTriangle (segment queries), FramedTriangle (point
/// distances) or PseudoNormalTriangle (signed point distances) records.
template <class Triangle>
class ObjMeshOctree {
public:
  /// Builds the tree over a triangulated copy of `mesh` (the mesh itself is
  /// only read). Triangles are numbered over all groups in order from 0.
  ///
  /// IndexedTriangle and FramedTriangle: the root box is the box of the
  /// triangles expanded by 1.05. PseudoNormalTriangle: faces of zero area are
  /// removed first, the vertex and edge pseudo-normals computed, and the root
  /// box is the mesh's cubic box expanded by 1.05; a missing edge
  /// pseudo-normal or a NaN normal is logged and the integer 1 thrown.
  ///
  /// A face of fewer than three corners, a vertex that is not finite, a mesh
  /// whose expanded box is not finite (coordinates near the largest double),
  /// or a maximum depth above octreeDepthLimit raises a check failure.
  /// `reportLevel`: 0 silent, 1 summary and progress, 2 every over-full leaf.
  ObjMeshOctree(const ObjMesh& mesh, int maxNumTrianglesPerCell, int maxTreeDepth, int reportLevel = 0);
  ~ObjMeshOctree();
  ObjMeshOctree(const ObjMeshOctree&) = delete;
  ObjMeshOctree& operator=(const ObjMeshOctree&) = delete;

  /// The records a tree over `mesh` would hold, without the tree: the same
  /// triangulated copy, checks and messages, numbered from 0 in face order,
  /// in chunks of consecutive triangles.
  static std::vector<std::vector<Triangle>> buildTriangleRecords(const ObjMesh& mesh, int reportLevel = 0);

  const Octree<Triangle>* getOctree() const { return root_.get(); }
  int getMaxNumTrianglesPerCell() const { return maxNumTrianglesPerCell_; }
  int getMaxDepth() const { return maxTreeDepth_; }

private:
  /// Fills `triangles` from the triangulated copy of the mesh.
  static void buildRecords(ObjMesh& copy, std::vector<Triangle>& triangles);
  static void buildRecordChunks(ObjMesh& copy, std::vector<std::vector<Triangle>>& chunks);

  std::vector<Triangle> triangles_;  ///< holds the records during the build only
  std::unique_ptr<Octree<Triangle>> root_;
  int maxNumTrianglesPerCell_;
  int maxTreeDepth_;
};

extern template class ObjMeshOctree<IndexedTriangle>;
extern template class ObjMeshOctree<FramedTriangle>;
extern template class ObjMeshOctree<PseudoNormalTriangle>;
