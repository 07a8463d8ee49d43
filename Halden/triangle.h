#pragma once
// Triangle geometry shared by the triangle octree, the spatial queries and the
// distance fields: the closest point on a triangle with the code of its closest
// feature, three triangle records of growing precomputation, and the
// triangle-box overlap test.
//
// Closest-feature codes, in the triangle's own vertex numbering p0, p1, p2:
//   0, 1, 2  the vertices p0, p1, p2
//   3, 4, 5  the edges p0-p1, p1-p2, p2-p0
//   6        the interior of the face

#include <array>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "Core/corelog.h"

class BoundingBox;

struct ClosestPointOnTriangleResult {
  Eigen::Vector3d point;
  Eigen::Vector3d weights;  ///< barycentric weights of `point` for a, b, c
  int feature;              ///< closest-feature code, 0 to 6
};

/// The point of triangle (a, b, c) closest to p. A point on the border of two
/// feature regions goes to the vertex before the edge and to the earlier edge.
ClosestPointOnTriangleResult closestPointOnTriangle(const Eigen::Vector3d& p,
                                                    const Eigen::Vector3d& a,
                                                    const Eigen::Vector3d& b,
                                                    const Eigen::Vector3d& c);

/// A triangle's three positions, its running number in the mesh it came from
/// and its three mesh vertex indices.
struct IndexedTriangle {
  IndexedTriangle() = default;
  /// Triangle index and vertex indices start at 0.
  IndexedTriangle(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2);

  /// -1 when the triangle has no normal (all three components exactly 0), 2 when
  /// the segment s0-s1 lies in the triangle's plane, 1 when it meets the triangle
  /// in one point (written to `point`, which is meaningful only then), else 0.
  int intersectSegment(const Eigen::Vector3d& s0, const Eigen::Vector3d& s1,
                       Eigen::Vector3d& point) const;

  Eigen::Vector3d p0 = Eigen::Vector3d::Zero();
  Eigen::Vector3d p1 = Eigen::Vector3d::Zero();
  Eigen::Vector3d p2 = Eigen::Vector3d::Zero();
  int triangleIndex = 0;
  std::array<int, 3> vertexIndices{{0, 0, 0}};
};

/// An IndexedTriangle with a local frame in which point distances cost one
/// rotation and a few 2-D line evaluations: local vertex q0 (an end of the
/// longest edge) sits at the origin, q1 at (sidea, 0, 0) and q2 at (x2, y2, 0)
/// with y2 >= 0 and 0 <= x2 <= sidea.
struct FramedTriangle : IndexedTriangle {
  /// cx * x + cy * y + c in the local xy plane.
  struct Line {
    double cx = 0.0;
    double cy = 0.0;
    double c = 0.0;
    double operator()(double x, double y) const { return cx * x + cy * y + c; }
  };

  FramedTriangle() = default;
  /// Copies the points (indices 0) and sets up the frame.
  FramedTriangle(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2);

  /// Sets up the frame, sides, lines and feature permutation from p0, p1, p2.
  /// Inconsistencies are logged as warnings; a triangle with a zero-length
  /// longest edge or collinear vertices gets a frame of NaN values.
  void computeFrame();

  /// Squared distance from p to the triangle; `feature` receives the
  /// closest-feature code in the triangle's own vertex numbering.
  double squaredDistanceToPoint(const Eigen::Vector3d& p, int& feature) const;

  // Rows of the rotation: e1 along the longest edge q0-q1, e2 = n x e1, n the
  // unit normal. Local coordinates of p are R p + t.
  Eigen::Vector3d e1 = Eigen::Vector3d::Zero();
  Eigen::Vector3d e2 = Eigen::Vector3d::Zero();
  Eigen::Vector3d n = Eigen::Vector3d::Zero();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  double sidea = 0.0;  ///< |q1 - q0|, the longest edge
  double sideb = 0.0;  ///< |q2 - q1|
  double sidec = 0.0;  ///< |q0 - q2|
  double area = 0.0;
  /// Outward normal of q1-q2 through q1, outward normal of q2-q0 through q2,
  /// direction q1->q2 through q1 and through q2, direction q2->q0 through q2 and
  /// through q0.
  std::array<Line, 6> lines{};
  /// Own feature codes of the local vertices q0, q1, q2 and local edges q0-q1,
  /// q1-q2, q2-q0.
  std::array<int, 6> featurePermutation{{0, 1, 2, 3, 4, 5}};
};

/// A FramedTriangle with one pseudo-normal and one point per closest feature,
/// indexed by the closest-feature code. Users take the sign of a distance as
/// the sign of (p - featurePoints[f]) . pseudoNormals[f]; negative is inside.
struct PseudoNormalTriangle : FramedTriangle {
  PseudoNormalTriangle() = default;
  /// `normals` in closest-feature-code order: the vertex pseudo-normals of p0,
  /// p1, p2, the edge pseudo-normals of p0-p1, p1-p2, p2-p0, the face normal.
  PseudoNormalTriangle(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                       const Eigen::Vector3d& p2, const std::array<Eigen::Vector3d, 7>& normals);

  std::array<Eigen::Vector3d, 7> pseudoNormals{};
  /// The vertices, the edge midpoints and the centroid.
  std::array<Eigen::Vector3d, 7> featurePoints{};
};

/// True when the closed triangle and the closed box (centre, half sides)
/// overlap or touch. Decided without overflow for any finite input.
bool triangleBoxSeparatingAxisTest(const Eigen::Vector3d& center, const Eigen::Vector3d& halfSides,
                                   const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                   const Eigen::Vector3d& p2);

/// The separating-axis test of a triangle record (any of the three kinds)
/// against a box's centre and half sides.
bool triangleBoxOverlap(const IndexedTriangle& triangle, const BoundingBox& box);
/// The same test for a caller who knows that the test needs no scaling: every
/// coordinate of the box's centre and half sides and of the triangle finite,
/// at most 2^300 in magnitude, and at least one of them 2^-300 or more (or all
/// zero). Same answers, without checking that on every call.
bool triangleBoxOverlapUnscaled(const IndexedTriangle& triangle, const BoundingBox& box);

/// Appends "(a,b,c,d)" to a stream-style log message.
corelog::StreamLogger& writeIndexQuadruple(corelog::StreamLogger& message, int a, int b, int c,
                                           int d);
