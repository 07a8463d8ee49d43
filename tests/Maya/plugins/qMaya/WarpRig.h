#pragma once
// Cage-warp scenes: meshes made from point lists (so that a cage can be
// bent out of any affine shape), world points of shapes, and a warp of
// either kind wired to its cages as the warp commands will wire it.

#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include "SolverRig.h"

namespace solver_test {

using Points = std::vector<Eigen::Vector3d>;

class WarpSession : public SolverSession {
protected:
  /// A transform `name` with the shape `name`Shape holding a copy of the
  /// mesh of `from`Shape, its object points mapped by `f`.
  void copyMesh(const std::string& from, const std::string& name,
                const std::function<Eigen::Vector3d(const Eigen::Vector3d&)>& f) {
    MObject data;
    ASSERT_TRUE(plug(from + "Shape.outMesh").getValue(data));
    MFnMesh source(data);
    MPointArray points;
    source.getPoints(points, MSpace::kObject);
    MIntArray counts, connects;
    source.getVertices(counts, connects);
    for (unsigned i = 0; i < points.length(); ++i) {
      const Eigen::Vector3d p = f(Eigen::Vector3d(points[i].x, points[i].y, points[i].z));
      points[i] = MPoint(p.x(), p.y(), p.z());
    }
    ASSERT_TRUE(mel("createNode transform -n " + name));
    MStatus s;
    MObject shape = MFnMesh().create(static_cast<int>(points.length()), static_cast<int>(counts.length()), points,
                                     counts, connects, node(name), &s);
    ASSERT_TRUE(s);
    MFnDagNode(shape).setName((name + "Shape").c_str());
  }

  /// The world points of a mesh shape, as a reader of worldMesh sees them.
  static Points worldPoints(const std::string& shape) {
    MObject data;
    EXPECT_TRUE(plug(shape + ".worldMesh[0]").getValue(data));
    MPointArray points;
    MFnMesh(data).getPoints(points, MSpace::kWorld);
    Points out;
    for (unsigned i = 0; i < points.length(); ++i) out.emplace_back(points[i].x, points[i].y, points[i].z);
    return out;
  }

  /// deformer -type `type` -n `warp` on `geometry`, cages src and tgt.
  void makeWarp(const std::string& type, const std::string& warp, const std::string& geometry) {
    ASSERT_TRUE(mel("deformer -type " + type + " -n " + warp + " " + geometry + ";" + "connectAttr srcShape.worldMesh[0] " +
                    warp + ".sourceMesh; connectAttr tgtShape.worldMesh[0] " + warp + ".targetMesh;"));
    if (type == "qHarmonicWarp") {
      ASSERT_TRUE(mel("setAttr " + warp + ".tetSize 0.25"));
    }
  }

  int skips(unsigned index) const {
    return count("Skipping qWarp computation on multiIndex: " + std::to_string(index) +
                 ". Calling deformEpilogue with useCachedPoints=true.");
  }

  static double maxDistance(const Points& a, const Points& b) {
    EXPECT_EQ(a.size(), b.size());
    double d = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, (a[i] - b[i]).norm());
    return d;
  }
};

}  // namespace solver_test
