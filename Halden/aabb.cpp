#include "Halden/aabb.h"

#include <algorithm>
#include <cfloat>

namespace {

// std::min/std::max keep the first argument when a comparison involves NaN;
// the box goes first so that a NaN point leaves a finite box as it was.
inline void include(AABB& box, const double* p) {
  for (int k = 0; k < 3; ++k) {
    box.min[k] = std::min(box.min[k], p[k]);
    box.max[k] = std::max(box.max[k], p[k]);
  }
}

}  // namespace

AABB AABB::empty() {
  return AABB(Eigen::Vector3d::Constant(DBL_MAX), Eigen::Vector3d::Constant(-DBL_MAX));
}

AABB AABB::fromPoints(int n, const double* points) {
  AABB box = empty();
  for (int i = 0; i < n; ++i) include(box, points + 3 * i);
  return box;
}

void AABB::fromIndexedPoints(AABB& out, int /*numVertices*/, const double* positions, int k,
                             const int* indices) {
  out = empty();
  for (int i = 0; i < k; ++i) include(out, positions + 3 * static_cast<std::ptrdiff_t>(indices[i]));
}

void AABB::fromIndexSet(AABB& out, int /*numVertices*/, const double* positions,
                        const std::set<int>& indices) {
  out = empty();
  for (const int v : indices) include(out, positions + 3 * static_cast<std::ptrdiff_t>(v));
}

void AABB::unionOf(AABB& out, const std::vector<const AABB*>& boxes) {
  AABB result = empty();
  for (const AABB* b : boxes) {
    for (int k = 0; k < 3; ++k) {
      result.min[k] = std::min(result.min[k], b->min[k]);
      result.max[k] = std::max(result.max[k], b->max[k]);
    }
  }
  out = result;
}

void AABB::extend(AABB& box, int n, const double* points) {
  for (int i = 0; i < n; ++i) include(box, points + 3 * i);
}
