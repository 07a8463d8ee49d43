#pragma once
// The sliding attachment that the sliding-state target restores into, and
// that the seed writer takes its states from: three points over a wavy 4 x 4
// sheet whose triangles with x < 3 are painted.

#include <cmath>
#include <memory>
#include <vector>

#include "Tavrin/AttachmentSliding.h"

namespace Orvane::fuzz {

class SlidingOnSheet : public GenericSlidingAttachment {
public:
  struct Sheet {
    std::vector<Eigen::Vector3d> positions;
    std::vector<Eigen::Vector3i> triangles;
    std::vector<int> painted;
    Sheet() {
      for (int j = 0; j <= 4; ++j) {
        for (int i = 0; i <= 4; ++i) positions.emplace_back(i, j, 0.2 * std::sin(1.3 * i + 0.7 * j));
      }
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const int v = i + 5 * j;
          triangles.emplace_back(v, v + 1, v + 6);
          triangles.emplace_back(v, v + 6, v + 5);
          if (i < 3) {
            painted.push_back(static_cast<int>(triangles.size()) - 2);
            painted.push_back(static_cast<int>(triangles.size()) - 1);
          }
        }
      }
    }
  };

  static const Sheet& sheet() {
    static const Sheet s;
    return s;
  }
  static const TriMeshAdjacency& adjacency() {
    static const TriMeshAdjacency a(TriMeshView(sheet().positions, sheet().triangles));
    return a;
  }
  static std::vector<Eigen::Vector3d> startPoints() { return {{0.5, 0.5, 0.4}, {2.2, 1.4, -0.3}, {3.5, 3.9, 0.1}}; }

  SlidingOnSheet()
      : GenericSlidingAttachment("SlidingOnSheet", startPoints(), TriMeshView(sheet().positions, sheet().triangles),
                                 adjacency(), sheet().painted, 1.0f, std::vector<float>(3, 1.0f),
                                 std::vector<float>(3, 1.0f), 1, 2) {}

  /// The source points move on a little every time they are read.
  void updateSourceProxies() override {
    for (Eigen::Vector3d& p : ds.sourceProxiesWorld_) p += Eigen::Vector3d(0.3, -0.2, 0.05);
  }
  void addConstraints(AttachmentConstraints&) override {}
};

}  // namespace Orvane::fuzz
