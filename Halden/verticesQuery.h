#pragma once
// Sign predicates of the Delaunay mesher over its vertices (by index) and
// arbitrary points (by position): orientation against a triangle's plane,
// containment in a tetrahedron, in a tetrahedron's circumsphere, and in the
// sphere that has a triangle's circumcircle as a great circle. Three
// precisions share the interface: doubles (VerticesQuery), doubles checked
// against an error bound with an exact fallback (VerticesQueryFiltered), and
// exact rationals (VerticesQueryRational). Every predicate answers +1, 0 or -1;
// "inside" is -1.
//
// Positions must be finite (the mesher refuses others before they get here).
// A query is used by one thread at a time; the exact one caches as it goes.

#include <array>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "Halden/rational.h"

/// What computeInformation finds out about a point set.
struct PointSetInformation {
  int dimension = 0;  ///< 0 to 3: of the affine hull, up to the tolerance
  Eigen::Vector3d min = Eigen::Vector3d::Zero();
  Eigen::Vector3d max = Eigen::Vector3d::Zero();
  double maxRange = 0.0;             ///< the largest extent of the box
  std::array<int, 4> extreme{};      ///< vertices spanning the point set
  bool positiveOrientation = false;  ///< det[e1 - e0; e2 - e0; e3 - e0] > 0 (dimension 3)
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  std::array<Eigen::Vector3d, 3> direction{};  ///< orthonormal, as far as the dimension goes
};

/// The predicates in doubles. orientation and inSphere sort their vertex
/// indices first and correct the sign by the permutation's parity, so a face
/// is evaluated the same way whichever ball asks.
class VerticesQuery {
public:
  /// Copies `numVertices` positions.
  VerticesQuery(int numVertices, const Eigen::Vector3d* positions);
  /// 1 floating point, 2 exact, 3 filtered.
  virtual int getType() const { return 1; }
  virtual ~VerticesQuery();
  virtual void addVertex(const Eigen::Vector3d& position);

  /// Sign of ((pb - pa) x (pc - pa)) . (p - pa): +1 on the side the
  /// right-hand normal of (a, b, c) points to.
  virtual int orientation(const Eigen::Vector3d& p, int a, int b, int c);
  virtual int orientation(int p, int a, int b, int c);
  /// -1 strictly inside tetrahedron (a, b, c, d), 0 on its boundary, +1
  /// outside, from the orientations against (b, c, d), (a, c, d), (a, b, d)
  /// and (a, b, c) with early exits.
  virtual int inTetrahedron(const Eigen::Vector3d& p, int a, int b, int c, int d);
  virtual int inTetrahedron(int p, int a, int b, int c, int d);
  /// Sign of |p - M|^2 - R^2 with M, R the circumcentre and circumradius of
  /// triangle (a, b, c).
  virtual int inTriangleSphere(const Eigen::Vector3d& p, int a, int b, int c);
  virtual int inTriangleSphere(int p, int a, int b, int c);
  /// Sign of the 4 x 4 determinant with rows (pk - p, (pk + p) . (pk - p)):
  /// -1 strictly inside the circumsphere of a positively oriented (a, b, c, d).
  virtual int inSphere(const Eigen::Vector3d& p, int a, int b, int c, int d);
  virtual int inSphere(int p, int a, int b, int c, int d);

  /// Dimension, box and extreme vertices of the point set; `epsilon` is
  /// relative to the largest extent. Needs at least one vertex.
  void computeInformation(double epsilon, PointSetInformation& information) const;
  /// Where the segment d-f passes triangle (t0, t1, t2): the first edge k
  /// (opposite t_k; edges (t1, t2), (t2, t0), (t0, t1)) that it passes outside,
  /// 8 through the interior, or 4 + k through edge k.
  int classifySegmentThroughTriangle(const std::array<int, 3>& triangle, int d, int f);

  int numVertices() const { return static_cast<int>(vertices.size()); }
  const Eigen::Vector3d& position(int i) const { return vertices[static_cast<std::size_t>(i)]; }

protected:
  std::vector<Eigen::Vector3d> vertices;
};

/// The predicates in exact rational arithmetic. Vertex coordinates are
/// converted on first use; orientation planes are cached per face.
class VerticesQueryRational : public VerticesQuery {
public:
  VerticesQueryRational(int numVertices, const Eigen::Vector3d* positions);
  int getType() const override { return 2; }
  ~VerticesQueryRational() override;
  void addVertex(const Eigen::Vector3d& position) override;

  using VerticesQuery::inTriangleSphere;
  /// The sign of the plane value converted to a double: a value too small
  /// for a double gives 0.
  int orientation(const Eigen::Vector3d& p, int a, int b, int c) override;
  int orientation(int p, int a, int b, int c) override;
  int inTetrahedron(const Eigen::Vector3d& p, int a, int b, int c, int d) override;
  int inTetrahedron(int p, int a, int b, int c, int d) override;
  /// Evaluated with the indices sorted ascending.
  int inTriangleSphere(const Eigen::Vector3d& p, int a, int b, int c) override;
  int inSphere(const Eigen::Vector3d& p, int a, int b, int c, int d) override;
  int inSphere(int p, int a, int b, int c, int d) override;

  /// The exact coordinates of vertex i, converted on first use.
  const RationalVector3& rationalVertex(int i);
  int numCachedPlanes() const { return static_cast<int>(planeCache.size()); }

  /// The plane cache is emptied when it reaches this many faces, which bounds
  /// its memory (a plane is about 2 KB).
  static constexpr std::size_t kMaxCachedPlanes = 1u << 15;

private:
  struct Plane {
    RationalVector3 normal;
    Rational offset;
  };
  /// The exact orientation sign from the adaptive floating-point predicate
  /// when no coordinate is small enough for the value to underflow, else 2.
  int orientationFast(const Eigen::Vector3d& p, int a, int b, int c) const;
  int orientationExact(const RationalVector3& p, int a, int b, int c);
  int inSphereExact(const RationalVector3& p, int a, int b, int c, int d);

  // One slot per vertex, allocated on conversion, so an unconverted vertex
  // costs a pointer and not 1.5 KB.
  std::vector<std::unique_ptr<RationalVector3>> rationalVertices;
  std::vector<bool> converted;
  std::map<std::array<int, 3>, Plane> planeCache;
};

/// The predicates in doubles, kept when the value clears `epsilon` times a
/// bound of its magnitude, else decided by an owned exact query.
class VerticesQueryFiltered : public VerticesQuery {
public:
  VerticesQueryFiltered(int numVertices, const Eigen::Vector3d* positions, double epsilon);
  int getType() const override { return 3; }
  ~VerticesQueryFiltered() override;
  void addVertex(const Eigen::Vector3d& position) override;

  using VerticesQuery::inSphere;
  using VerticesQuery::inTriangleSphere;
  using VerticesQuery::orientation;
  int orientation(const Eigen::Vector3d& p, int a, int b, int c) override;
  int inTriangleSphere(const Eigen::Vector3d& p, int a, int b, int c) override;
  int inSphere(const Eigen::Vector3d& p, int a, int b, int c, int d) override;

  double getEpsilon() const { return epsilon; }
  VerticesQueryRational& exactQuery() { return *exact; }
  /// How many answers came from the exact fallback.
  long numExactAnswers() const { return exactAnswers; }

private:
  double epsilon;
  long exactAnswers = 0;
  std::unique_ptr<VerticesQueryRational> exact;
};
