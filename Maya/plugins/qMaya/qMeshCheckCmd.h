#pragma once
// The mesh-check command "qMeshCheck": runs the check table on the world-space
// triangulation of meshes, shows one error line per failing mesh, returns the
// problem vertices (or the whole mesh for the volume check) and, with
// "-select", selects them. The body nodes' basic check sets live here too:
// each gives the failed-check text, a blank and the long flag per failing
// check, empty when the mesh passes.

#include <string>
#include <vector>

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Core/MeshChecks.h"
#include "Core/TriMeshView.h"
#include "Maya/qMayaUtils/DGCommand.h"

class qMeshCheckCmd : public qMaya::DGCommand {
public:
  static const MString kCommandName;
  static void* creator();
  static MSyntax newSyntax();
  static const std::string& helpText();

  MStatus doItImpl(const MArgList& args) override;

  /// The entries of the check table with these short flags, in the order given.
  static std::vector<const Orvane::MeshCheckEntry*> entries(const std::vector<std::string>& shortFlags);
  static std::string failedCheckNames(Orvane::TriMeshView mesh,
                                      const std::vector<const Orvane::MeshCheckEntry*>& checks);
  /// The entries whose flag is set, in table order; all twelve when none is.
  static std::vector<const Orvane::MeshCheckEntry*> checksFromArgs(const MArgDatabase& args);
  /// Adds the distinct vertices, ascending, as "<transform>.vtx[i]" items of
  /// the mesh below the transform.
  static MStatus addVertexComponents(const MDagPath& transform, std::vector<int> vertices, MSelectionList& list);
  /// "<transform> failed checks:" and a blank and the long flag of each failing check.
  static void reportFailures(const MString& transformPath, const std::vector<const Orvane::MeshCheckEntry*>& failed);

  /// -iso -vb -me -mv -oe
  static std::string geoNodeMeshFailures(Orvane::TriMeshView mesh);
  /// -vb
  static std::string boneNodeMeshFailures(Orvane::TriMeshView mesh);

  // The body check sets: false, with an error, when a required check fails
  // (the optional ones are then not run); a failing optional check only
  // warns. `name` names the mesh in the messages.
  static bool checkMesh(Orvane::TriMeshView mesh, const MString& name,
                        const std::vector<const Orvane::MeshCheckEntry*>& required,
                        const std::vector<const Orvane::MeshCheckEntry*>& optional);
  /// -iso -vb -me -mv -st -la -oe required; -b -sa -dd -vol optional.
  static bool checkTissueMesh(Orvane::TriMeshView mesh, const MString& name);
  /// -iso -vb -me -mv -st -la -oe required; -sa -dd optional.
  static bool checkBoneMesh(Orvane::TriMeshView mesh, const MString& name);
  /// As the bone set.
  static bool checkClothMesh(Orvane::TriMeshView mesh, const MString& name);
};
