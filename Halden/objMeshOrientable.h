#pragma once
// Half-edge structure over a polygon mesh: pairs the half-edges of shared
// edges, finds the boundary and the connected components, and makes the face
// orientation consistent within each component by reversing faces of the
// caller's mesh in place.

#include <memory>
#include <vector>

#include "Halden/objMesh.h"

class ObjMeshOrientable {
public:
  struct HalfEdge {
    int index;        ///< own position in halfEdges()
    int startVertex;  ///< mesh vertex (position index)
    int endVertex;
    int startCorner;  ///< corner positions within the face, as made
    int endCorner;
    int group;
    int face;         ///< face index within the group
    int opposite;     ///< the paired half-edge, -1 on the boundary
    int next;         ///< the following half-edge of the same face
  };

  /// Keeps a pointer to `mesh` (not owned; it must outlive this object). With
  /// `generateHalfEdges` set, runs buildHalfEdges, stores its result in
  /// `numOrientationFlips` when given, and throws the integer 1 when it fails.
  explicit ObjMeshOrientable(ObjMesh* mesh, bool generateHalfEdges = true,
                             int* numOrientationFlips = nullptr, bool verbose = false);

  /// Builds the structure and orients the mesh's faces consistently. Returns
  /// the number of faces reversed, or -1 for a degenerate edge (a corner
  /// followed by the same vertex), an edge of three or more faces, or a
  /// non-orientable component. A mesh whose corners index outside its positions
  /// raises a check failure first. Messages are logged only with `verbose`.
  int buildHalfEdges(bool verbose);

  /// A copy of the mesh (ObjMesh copy constructor) in the consistent
  /// orientation. Raises a check failure when the structure was not built over
  /// the mesh as it now is.
  std::unique_ptr<ObjMesh> generateOrientedMesh() const;

  const ObjMesh* mesh() const { return mesh_; }
  const std::vector<HalfEdge>& halfEdges() const { return halfEdges_; }
  const std::vector<int>& boundaryHalfEdges() const { return boundaryHalfEdges_; }
  int numConnectedComponents() const { return numConnectedComponents_; }
  bool hasBoundary() const { return hasBoundary_; }
  /// Per mesh vertex one half-edge at it, -1 for a vertex no face uses.
  const std::vector<int>& vertexHalfEdge() const { return vertexHalfEdge_; }
  /// Per group, per face, one half-edge of the face, -1 for a face without corners.
  const std::vector<std::vector<int>>& faceHalfEdge() const { return faceHalfEdge_; }

private:
  /// The half-edge whose next is h.
  int previous(int h) const;
  void reverseFace(int h, bool verbose);

  ObjMesh* mesh_;
  std::vector<HalfEdge> halfEdges_;
  std::vector<int> boundaryHalfEdges_;
  int numConnectedComponents_ = 0;
  bool hasBoundary_ = false;
  std::vector<int> vertexHalfEdge_;
  std::vector<std::vector<int>> faceHalfEdge_;
};
