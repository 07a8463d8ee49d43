/*
 * Exercises the scatter of point values onto the four vertices that carry each point, in
 * proportion to the point's weights. Small hand-made arrays go through scatterEmbeddedValues,
 * plain or normalised by its last argument, and the results are compared with sums worked out
 * beside them. The target array is both input and output, so each test also checks what it held
 * before.
 */
#include "Tavrin/EmbeddedScatter.h"

#include <gtest/gtest.h>

namespace {

using Points = std::vector<Eigen::Vector3d>;

TEST(EmbeddedScatter, WeightFloorAndAccumulation) {
  // One point with weights (1, 0, -0.5, 0) on vertices 3, 0, 1, 2; vertex 0
  // starts non-zero.
  Points accumulators(4, Eigen::Vector3d::Zero());
  accumulators[0] = Eigen::Vector3d(1, 1, 1);
  const Eigen::Vector3d value(2, -4, 8);
  const std::vector<Eigen::Vector4f> weights{{1.0f, 0.0f, -0.5f, 0.0f}};
  const std::vector<Eigen::Vector4i> indices{{3, 0, 1, 2}};
  Orvane::scatterEmbeddedValues(accumulators, Points{value}, weights, indices, false);
  // The floor is a float, so it is widened from 1e-8f and not written as the double 1e-8, which
  // differs. Weights 0 and -0.5 are both raised to it.
  const double floor = static_cast<double>(1e-8f);
  EXPECT_EQ(accumulators[3], value);
  EXPECT_EQ(accumulators[0], Eigen::Vector3d(1, 1, 1) + floor * value);
  EXPECT_EQ(accumulators[1], floor * value);
  EXPECT_EQ(accumulators[2], floor * value);
}

// Normalised: a vertex touched by one point ends with that point's value,
// one shared by two points with their weighted mean; untouched vertices keep
// what they had.
TEST(EmbeddedScatter, NormalisedGivesWeightedMeans) {
  Points accumulators(6, Eigen::Vector3d::Zero());
  accumulators[5] = Eigen::Vector3d(9, 9, 9);
  const Points values{{1, 2, 3}, {-3, 0, 5}};
  const std::vector<Eigen::Vector4f> weights{{0.25f, 0.25f, 0.25f, 0.25f}, {0.5f, 0.125f, 0.125f, 0.25f}};
  const std::vector<Eigen::Vector4i> indices{{0, 1, 2, 3}, {3, 4, 1, 2}};
  Orvane::scatterEmbeddedValues(accumulators, values, weights, indices, true);
  EXPECT_EQ(accumulators[0], values[0]);
  EXPECT_EQ(accumulators[4], values[1]);
  // Vertex 3 gets 0.25 from the first point and 0.5 from the second, so its x is (0.25 - 1.5) /
  // 0.75 = -1.67.
  EXPECT_LT((accumulators[3] - (0.25 * values[0] + 0.5 * values[1]) / 0.75).norm(), 1e-15);
  EXPECT_EQ(accumulators[5], Eigen::Vector3d(9, 9, 9));
}

TEST(EmbeddedScatter, BadIndicesAndShortArraysChangeNothing) {
  const Points start(4, Eigen::Vector3d(1, 2, 3));
  Points accumulators = start;
  const Points values{{1, 1, 1}, {2, 2, 2}};
  const std::vector<Eigen::Vector4f> weights(2, Eigen::Vector4f(0.25f, 0.25f, 0.25f, 0.25f));
  // The first point is good and only the second names vertex 4 of 4, so any write made before the
  // checks finish would show.
  const std::vector<Eigen::Vector4i> bad{{0, 1, 2, 3}, {0, 1, 2, 4}};
  EXPECT_THROW(Orvane::scatterEmbeddedValues(accumulators, values, weights, bad, false), std::runtime_error);
  const std::vector<Eigen::Vector4i> negative{{0, 1, 2, 3}, {0, -1, 2, 3}};
  EXPECT_THROW(Orvane::scatterEmbeddedValues(accumulators, values, weights, negative, true), std::runtime_error);
  const std::vector<Eigen::Vector4i> one{{0, 1, 2, 3}};
  EXPECT_THROW(Orvane::scatterEmbeddedValues(accumulators, values, weights, one, false), std::runtime_error);
  EXPECT_EQ(accumulators, start);
}

}  // namespace
