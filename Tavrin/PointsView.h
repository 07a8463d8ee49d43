#pragma once
// Views of 3 x n points (column i is point i) as the bodies, the wraps and the
// embeddings exchange them, and views of the point vectors the engine keeps.

#include <vector>

#include <Eigen/Core>

namespace Orvane {

/// Read-only 3 x n points; a matrix or a map binds without a copy.
using ConstPointsView = Eigen::Ref<const Eigen::Matrix3Xd>;
/// Writable 3 x n points.
using PointsView = Eigen::Ref<Eigen::Matrix3Xd>;

/// The vector's points as a 3 x n map over its own storage; valid until the
/// vector is reallocated.
inline Eigen::Map<const Eigen::Matrix3Xd> pointsView(const std::vector<Eigen::Vector3d>& points) {
  return Eigen::Map<const Eigen::Matrix3Xd>(points.empty() ? nullptr : points.data()->data(), 3,
                                            static_cast<Eigen::Index>(points.size()));
}
inline Eigen::Map<Eigen::Matrix3Xd> pointsView(std::vector<Eigen::Vector3d>& points) {
  return Eigen::Map<Eigen::Matrix3Xd>(points.empty() ? nullptr : points.data()->data(), 3,
                                      static_cast<Eigen::Index>(points.size()));
}

}  // namespace Orvane
