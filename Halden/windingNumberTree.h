#pragma once
// The generalised winding number of a triangle mesh, evaluated over a tree of
// triangle clusters: a cluster far from the point (beyond twice its radius)
// counts as the dipole of its area-weighted normal, a near one triangle by
// triangle. Far from the surface the answer is within a small fraction of the
// exact sum, so the inside test |w| >= 0.5 of a closed surface comes out the
// same; it differs only at points on the surface itself.

#include <array>
#include <vector>

#include <Eigen/Core>

class ObjMesh;

class WindingNumberTree {
public:
  /// The fan triangles of every face of the mesh (read once; the tree keeps copies).
  explicit WindingNumberTree(const ObjMesh& mesh);
  /// The winding number at `point` (about 1 inside a closed outward surface, 0 outside).
  double operator()(const Eigen::Vector3d& point) const;

private:
  struct Node {
    Eigen::Vector3d center = Eigen::Vector3d::Zero();  ///< area-weighted centroid
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();  ///< sum of area-weighted normals
    double radius = 0.0;                              ///< farthest corner from the centre
    int first = 0, count = 0;                         ///< triangles of a leaf
    int child[2] = {-1, -1};
  };
  /// A triangle's area-weighted normal, area, area-weighted centroid and
  /// three times its centroid.
  struct Summary {
    Eigen::Vector3d normal;
    Eigen::Vector3d weightedCenter;
    double area = 0.0;
    std::array<double, 3> key;
  };
  /// Builds the node of the triangles order[first, first + count); returns its index.
  int build(int first, int count, const std::vector<Summary>& summaries, std::vector<int>& order);
  double evaluate(int node, const Eigen::Vector3d& point) const;

  std::vector<std::array<Eigen::Vector3d, 3>> triangles_;
  std::vector<Node> nodes_;
};
