#pragma once
// The mesher nodes' test session: meshes made from MEL or from raw arrays,
// pulls of a node's oMesh, its computes in the compute log, and the tets of
// a tet-mesh copy read back from its four triangles per tet.

#include <cstdio>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <maya/MFnAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include "SolverRig.h"

namespace solver_test {

class MesherSession : public SolverSession {
protected:
  /// Mesh data of `points` (x y z each) and triangles (three indices each).
  static MObject meshData(const std::vector<double>& points, const std::vector<int>& triangles) {
    MPointArray p;
    for (std::size_t i = 0; i + 2 < points.size(); i += 3) p.append(MPoint(points[i], points[i + 1], points[i + 2]));
    MIntArray counts, connects;
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
      counts.append(3);
      for (std::size_t k = 0; k < 3; ++k) connects.append(triangles[i + k]);
    }
    MFnMeshData fn;
    MObject data = fn.create();
    MStatus s;
    MFnMesh().create(static_cast<int>(p.length()), static_cast<int>(counts.length()), p, counts, connects, data, &s);
    EXPECT_TRUE(s) << "mesh data";
    return data;
  }

  /// The computes of `node`.oMesh so far, and how many of them failed.
  static std::pair<int, int> oMeshComputes(const std::string& node) {
    const std::string shortName = MFnAttribute(plug(node + ".oMesh").attribute()).shortName().asChar();
    int all = 0, failed = 0;
    for (const auto& e : MayaStandin::computeLog())
      if (e.node == node && e.plug == shortName) {
        ++all;
        failed += e.status != 0;
      }
    return {all, failed};
  }

  /// Pulls `node`.oMesh; its mesh data, null when it holds none.
  static MObject pullMesh(const std::string& node) {
    MObject data;
    plug(node + ".oMesh").getValue(data);
    return data;
  }

  /// The shape of a transform (its first child).
  static MObject shapeOf(const std::string& transform) {
    MFnDagNode fn(node(transform));
    return fn.childCount() ? fn.child(0) : MObject();
  }

  static std::vector<MObject> selection() {
    MSelectionList list;
    MGlobal::getActiveSelectionList(list);
    std::vector<MObject> out(list.length());
    for (unsigned int i = 0; i < list.length(); ++i) list.getDependNode(i, out[i]);
    return out;
  }

  /// The log line that starts with `prefix`, "" when none.
  std::string lineStarting(const std::string& prefix) const {
    for (const auto& m : log->messages())
      if (m.message.compare(0, prefix.size(), prefix) == 0) return m.message;
    return "";
  }
};

/// The tets of mesh data made of four triangles per tet, (c, b, a) then
/// (d, c, a) first: each tet's corners a, b, c, d.
inline std::vector<Eigen::Vector4i> tetsOfMesh(const MObject& data, MPointArray& points) {
  MFnMesh mesh(data);
  mesh.getPoints(points);
  std::vector<Eigen::Vector4i> tets;
  for (int p = 0; p + 3 < mesh.numPolygons(); p += 4) {
    MIntArray first, second;
    mesh.getPolygonVertices(p, first);
    mesh.getPolygonVertices(p + 1, second);
    tets.emplace_back(first[2], first[1], first[0], second[0]);
  }
  return tets;
}

/// Six times the signed volume of a tet.
inline double sixVolume(const MPointArray& p, const Eigen::Vector4i& t) {
  return ((p[t[1]] - p[t[0]]) ^ (p[t[2]] - p[t[0]])) * (p[t[3]] - p[t[0]]);
}

}  // namespace solver_test
