// Oracle: the stored defaults as the Part gives them, digit for digit.
#include "Tavrin/CreatureBuilder.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace {

TEST(SimulationParameters, Defaults) {
  const SimulationParameters p;
  EXPECT_EQ(p.reservedFloat1, 1500.0f);
  EXPECT_EQ(p.reservedFloat2, 0.4f);
  EXPECT_EQ(p.reservedFloat3, 1.0f);
  EXPECT_EQ(p.reservedFloat4, 1.0f);
  EXPECT_EQ(static_cast<double>(p.gravityMagnitude), 9.8100004196167);
  EXPECT_EQ(p.reservedDouble1, 0.03333333507180214);
  EXPECT_EQ(p.reservedDouble2, 0.041666666666666664);
}

}  // namespace
}  // namespace Orvane
