#pragma once
// The description of a whole creature. So far the parameters it hands to
// every new world; the registry of bodies, bones and attachments joins it.

namespace Orvane {

/// World parameters kept with a creature's description. Only the gravity
/// is used; the reserved values are stored with the description as they are.
struct SimulationParameters {
  float reservedFloat1 = 1500.0f;
  float reservedFloat2 = 0.4f;
  float reservedFloat3 = 1.0f;
  float reservedFloat4 = 1.0f;
  /// Every new world's gravity is (0, -gravityMagnitude, 0).
  float gravityMagnitude = 9.81f;
  /// 1/30 rounded to single precision, widened.
  double reservedDouble1 = static_cast<double>(1.0f / 30.0f);
  double reservedDouble2 = 1.0 / 24.0;
};

}  // namespace Orvane
