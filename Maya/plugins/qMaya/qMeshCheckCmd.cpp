#include "Maya/plugins/qMaya/qMeshCheckCmd.h"

#include <stdexcept>

std::vector<const Orvane::MeshCheckEntry*> qMeshCheckCmd::entries(const std::vector<std::string>& shortFlags) {
  std::vector<const Orvane::MeshCheckEntry*> out;
  for (const std::string& flag : shortFlags) {
    const Orvane::MeshCheckEntry* found = nullptr;
    for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable())
      if (flag == e.shortFlag) found = &e;
    if (!found) throw std::logic_error("no mesh check " + flag);
    out.push_back(found);
  }
  return out;
}

std::string qMeshCheckCmd::failedCheckNames(Orvane::TriMeshView mesh,
                                            const std::vector<const Orvane::MeshCheckEntry*>& checks) {
  std::string text;
  std::vector<int> vertices;
  for (const Orvane::MeshCheckEntry* e : checks) {
    bool failed = false;
    const size_t before = vertices.size();
    e->check(mesh, vertices, failed);
    if (failed || vertices.size() != before) text += std::string(" ") + e->longFlag;
  }
  return text;
}

std::string qMeshCheckCmd::geoNodeMeshFailures(Orvane::TriMeshView mesh) {
  static const auto checks = entries({"-iso", "-vb", "-me", "-mv", "-oe"});
  return failedCheckNames(mesh, checks);
}

std::string qMeshCheckCmd::boneNodeMeshFailures(Orvane::TriMeshView mesh) {
  static const auto checks = entries({"-vb"});
  return failedCheckNames(mesh, checks);
}
