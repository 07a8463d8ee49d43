#pragma once
// "qFindIntersections": the faces of the given meshes that cross other faces,
// of their own mesh, of another mesh or both, as selection strings. Changes
// nothing in the scene.

#include <utility>
#include <vector>

#include <Eigen/Core>
#include <maya/MArgList.h>
#include <maya/MDagPathArray.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

class qFindIntersectionsCmd : public MPxCommand {
public:
  /// All meshes read, as one triangle mesh in world space.
  struct CombinedMesh {
    std::vector<Eigen::Vector3d> positions;  ///< mesh after mesh
    std::vector<Eigen::Vector3i> triangles;  ///< indices into positions
    std::vector<int> faceOfTriangle;         ///< polygon of its own mesh
    std::vector<int> meshOfTriangle;         ///< index into paths
    MDagPathArray paths;                     ///< the meshes read, in order
  };
  using TrianglePairs = std::vector<std::pair<int, int>>;

  static const MString kCommandName;
  static const MString& helpText();
  static void* creator() { return new qFindIntersectionsCmd; }
  static MSyntax newSyntax();

  MStatus doIt(const MArgList& args) override;
  bool isUndoable() const override { return false; }

  /// Appends every mesh of the list in world space; items that are not
  /// meshes or cannot be read are skipped with a warning each.
  static void readMeshes(const MSelectionList& list, CombinedMesh& mesh);
  /// The pairs of triangles that share no vertex and meet, decided exactly.
  static TrianglePairs findIntersectingPairs(const CombinedMesh& mesh);
  /// One face component per mesh read (empty when none of its faces counts),
  /// each face once, in increasing order.
  static MStatus selectIntersectingFaces(const CombinedMesh& mesh, const TrianglePairs& pairs, bool excludeSelf,
                                         bool excludeOthers, MSelectionList& list);

private:
  MStatus run(const MArgList& args);
};
