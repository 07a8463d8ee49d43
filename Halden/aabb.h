#pragma once
// The axis-aligned box shared by the bounding-volume trees, the pair queries
// and the broad phase: six plain doubles (minimum x, y, z, then maximum x, y,
// z), so that arrays of boxes are contiguous.
//
// Points are three doubles; position arrays hold three doubles per vertex,
// vertex i at entries 3i .. 3i + 2. No function checks its input: indices are
// the caller's responsibility.

#include <set>
#include <vector>

#include <Eigen/Core>

struct AABB {
  /// A box with some min above its max is valid and holds nothing.
  Eigen::Vector3d min{0.0, 0.0, 0.0};
  Eigen::Vector3d max{1.0, 1.0, 1.0};

  /// The unit box (0, 0, 0)-(1, 1, 1): arrays sized before their first fit hold these.
  AABB() = default;
  AABB(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper) : min(lower), max(upper) {}

  /// (+DBL_MAX, ...)-(-DBL_MAX, ...): contains nothing, overlaps no finite box,
  /// and every accumulation starts from it.
  static AABB empty();

  /// The box of points 0 .. n-1; n <= 0 gives empty().
  static AABB fromPoints(int n, const double* points);
  /// The box of the k vertices indices[0 .. k-1] (repeats allowed); k <= 0
  /// gives empty(). numVertices is not consulted.
  static void fromIndexedPoints(AABB& out, int numVertices, const double* positions, int k,
                                const int* indices);
  /// The box of the vertices in the set; an empty set gives empty().
  static void fromIndexSet(AABB& out, int numVertices, const double* positions,
                           const std::set<int>& indices);
  /// Component-wise min of the mins and max of the maxes; no boxes gives empty().
  static void unionOf(AABB& out, const std::vector<const AABB*>& boxes);
  /// Grows the box to cover points 0 .. n-1 as well; n <= 0 leaves it unchanged.
  static void extend(AABB& box, int n, const double* points);

  /// Closed box; a NaN coordinate gives false.
  static bool contains(const AABB& box, const double* point) {
    for (int k = 0; k < 3; ++k) {
      if (!(box.min[k] <= point[k] && point[k] <= box.max[k])) return false;
    }
    return true;
  }
  /// Closed intervals on all three axes: boxes that only touch overlap. NaN gives false.
  static bool overlaps(const AABB& a, const AABB& b) {
    for (int k = 0; k < 3; ++k) {
      if (!(b.max[k] >= a.min[k] && a.max[k] >= b.min[k])) return false;
    }
    return true;
  }
  /// Sum over the axes of the squared gap from the point to the box; 0 inside,
  /// NaN for a NaN point.
  static double squaredDistance(const AABB& box, const double* point) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double above = point[k] - box.max[k], below = box.min[k] - point[k];
      // Written so that a NaN coordinate gives NaN rather than 0.
      double d = above > below ? above : below;
      if (d < 0.0) d = 0.0;
      sum += d * d;
    }
    return sum;
  }
};

static_assert(sizeof(AABB) == 6 * sizeof(double), "AABB must stay six packed doubles");
