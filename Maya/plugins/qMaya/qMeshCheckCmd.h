#pragma once
// The mesh checks that the body nodes run on every new body: each set gives
// the failed-check text, a blank and the long flag per failing check, empty
// when the mesh passes.

#include <string>
#include <vector>

#include "Core/MeshChecks.h"
#include "Core/TriMeshView.h"

class qMeshCheckCmd {
public:
  /// The entries of the check table with these short flags, in the order given.
  static std::vector<const Orvane::MeshCheckEntry*> entries(const std::vector<std::string>& shortFlags);
  static std::string failedCheckNames(Orvane::TriMeshView mesh,
                                      const std::vector<const Orvane::MeshCheckEntry*>& checks);
  /// -iso -vb -me -mv -oe
  static std::string geoNodeMeshFailures(Orvane::TriMeshView mesh);
  /// -vb
  static std::string boneNodeMeshFailures(Orvane::TriMeshView mesh);
};
