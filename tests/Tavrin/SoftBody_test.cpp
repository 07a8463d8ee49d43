// Oracles: a one-at-a-time loop for the range subtraction; edge lengths of a
// 3-4-5 triangle.
#include "Tavrin/SoftBody.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SoftBody, SubtractInPlaceRangeMatchesAPlainLoop) {
  for (std::size_t begin = 0; begin < 3; ++begin) {
    for (std::size_t end = begin; end < begin + 21; ++end) {
      std::vector<double> a(32), b(32);
      std::iota(a.begin(), a.end(), 1.0);
      std::iota(b.begin(), b.end(), 0.5);
      std::vector<double> expected = a;
      for (std::size_t i = begin; i < end; ++i) expected[i] -= b[i];
      Orvane::subtractInPlaceRange(a.data(), b.data(), begin, end);
      EXPECT_EQ(a, expected) << begin << " " << end;

      // Overlapping source one entry ahead of and behind the destination.
      for (int shift : {1, -1}) {
        std::vector<double> c(34), reference;
        std::iota(c.begin(), c.end(), 2.0);
        reference = c;
        double* dst = c.data() + 1;
        const double* src = dst + shift;
        for (std::size_t i = begin; i < end; ++i) reference[1 + i] -= reference[static_cast<std::size_t>(1 + shift) + i];
        Orvane::subtractInPlaceRange(dst, src, begin, end);
        EXPECT_EQ(c, reference) << begin << " " << end << " shift " << shift;
      }
    }
  }
}

TEST(SoftBody, TriangleSquaredEdgeLengthsAreOppositeTheCorners) {
  Eigen::Matrix3d corners;
  corners.col(0) = Eigen::Vector3d(0, 0, 1);
  corners.col(1) = Eigen::Vector3d(3, 0, 1);
  corners.col(2) = Eigen::Vector3d(0, 4, 1);
  EXPECT_EQ(Orvane::triangleSquaredEdgeLengths(corners), Eigen::Vector3d(25, 16, 9));
}

}  // namespace
