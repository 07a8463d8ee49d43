#pragma once
// The iso-mesh driver: a triangle mesh remeshed as an isosurface of its
// signed distance field, with well-shaped triangles of a chosen size.

#include <memory>
#include <string>

#include <Eigen/Core>
#include <fmt/format.h>

#include "Halden/objMesh.h"

namespace Orvane {

/// Remeshes `mesh` as its isosurface at distance `isovalue`. `resolution`
/// cells per axis over a cube `expansionRatio` times the mesh's largest half
/// extent about its centre (enlarged to hold the isovalue). Negative
/// `triangleSize` (factor of the radius bound, 3 % of the cube's half
/// diagonal), `bandWidth` and `sigma` take their defaults (2; 3 max(|isovalue|,
/// sigma); two grid spacings). `inputIsManifold` 1 asks for the narrow-band
/// signed field, anything else the polygon-soup one. `maxTimeSeconds`
/// (negative: none) covers the whole call. The two flags (may be null) say
/// whether a budget stopped the mesher.
/// @return a new mesh, or null after an error line for invalid settings or a
///         failed distance field.
std::unique_ptr<ObjMesh> generateIsoMesh(const ObjMesh& mesh, double isovalue, double triangleSize, int resolution,
                                         double bandWidth, double sigma, double angularBound, double expansionRatio,
                                         int numInitialSamples, int precisionMode, int inputIsManifold,
                                         bool produceManifoldMesh, int maxIterations, double maxTimeSeconds,
                                         int* iterationLimitReached, int* timeLimitReached);

/// The side of the mesh's cube for `expansionRatio`, over 30: a default
/// triangle size.
double isoMeshDefaultSize(const ObjMesh& mesh, double expansionRatio);

/// A point in the driver's log lines: "[x y z]", each coordinate in the
/// default stream format.
struct IsoMeshPoint {
  Eigen::Vector3d p;
};

}  // namespace Orvane

/// Accepts an empty specification or "s"; any other type is an "invalid type
/// specifier" format error.
template <>
struct fmt::formatter<Orvane::IsoMeshPoint> {
  constexpr auto parse(format_parse_context& context) -> decltype(context.begin()) {
    auto it = context.begin();
    if (it != context.end() && *it == 's') ++it;
    if (it != context.end() && *it != '}') throw format_error("invalid type specifier");
    return it;
  }
  template <typename FormatContext>
  auto format(const Orvane::IsoMeshPoint& point, FormatContext& context) const -> decltype(context.out()) {
    return fmt::format_to(context.out(), "{}", toText(point));
  }
  static std::string toText(const Orvane::IsoMeshPoint& point);
};
