// The line-of-action state of a fibre, its 16-byte stream form, and the
// fibre's operations on it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/ErrorHandling.h"
#include "Tavrin/Fiber.h"

namespace Orvane {

namespace {

constexpr std::size_t kFiberStateBytes = 16;

// Bounds one term to [-0.5, 1.5]. A NaN takes the lower bound, so it cannot spread into the sum of
// the terms.
float clampTerm(float term) {
  if (std::isnan(term)) return -0.5f;
  return std::min(1.5f, std::max(-0.5f, term));
}

}  // namespace

// Writes the four floats lowest byte first by shifting their bits, so the bytes do not depend on
// the host's byte order: 1.0f, with bits 0x3F800000, becomes 00 00 80 3F.
void writeFiberState(const FiberState& state, std::ostream& out) {
  const float values[4] = {state.currentLength, state.lengthRate, state.lengthAcceleration, state.outputExcitation};
  unsigned char bytes[kFiberStateBytes];
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &values[i], sizeof bits);
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  out.write(reinterpret_cast<const char*>(bytes), kFiberStateBytes);
}

bool readFiberState(std::istream& in, FiberState& state) {
  unsigned char bytes[kFiberStateBytes];
  in.read(reinterpret_cast<char*>(bytes), kFiberStateBytes);
  // A short read returns before state is assigned, so the caller's values survive a failure.
  if (!in || in.gcount() != static_cast<std::streamsize>(kFiberStateBytes)) return false;
  float values[4];
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[4 * i + b]) << (8 * b);
    std::memcpy(&values[i], &bits, sizeof bits);
  }
  state = {values[0], values[1], values[2], values[3]};
  return true;
}

LineOfActionState::LineOfActionState(const LineOfActionOptions& options, float restLength)
    : options(options), restLength(restLength) {}

// Differences the new length against the state of the previous step, so the acceleration must be
// taken before lengthRate is replaced and the rate before currentLength is. dt must not be zero.
// From length 1 and rate 0, an input of 1.5 with dt = 0.5 gives rate 1 and acceleration 2. A
// static update still stores both, but keeps them out of the excitation.
void LineOfActionState::update(float dt, bool isStatic) {
  const float rate = (inputLength - currentLength) / dt;
  lengthAcceleration = (rate - lengthRate) / dt;
  lengthRate = rate;
  currentLength = inputLength;
  const float lengthRatio = inputLength / restLength;
  const float rateRatio = isStatic ? 0.0f : lengthRate / restLength;
  const float accelerationRatio = isStatic ? 0.0f : lengthAcceleration / restLength;
  outputExcitation = computeExcitation(lengthRatio, rateRatio, accelerationRatio);
}

float LineOfActionState::computeExcitation(float lengthRatio, float rateRatio, float accelerationRatio) const {
  // The constant slightly above 1 keeps the denominator off zero at a limit of exactly 1. Zero
  // strength makes the gain infinite, which the next line turns into no excitation.
  const float gain = -2.0f / ((1.000001f - gains.activeContractionLimit) * gains.activeStrength);
  if (!std::isfinite(gain)) return 0.0f;
  const float lengthTerm =
      clampTerm((lengthRatio - options.stretchBias - 1.0f) * (gain * options.posSensitivity * gains.positionGain));
  const float rateTerm = clampTerm(gain * options.velSensitivity * gains.velocityGain * rateRatio);
  const float accelerationTerm = clampTerm(gain * options.accSensitivity * gains.accelerationGain * accelerationRatio);
  const float sum = (rateTerm + lengthTerm + accelerationTerm) * options.maxExcitation;
  // Three clamped terms add up to between -1.5 and 4.5, hence the cap at maxExcitation; a negative
  // or NaN sum gives 0.
  return sum >= 0.0f ? std::min(options.maxExcitation, sum) : 0.0f;
}

// inputLength stays as it is, so the next update takes its rate from the rest length to that
// input.
void LineOfActionState::reset() {
  currentLength = restLength;
  lengthRate = 0.0f;
  lengthAcceleration = 0.0f;
  outputExcitation = 0.0f;
}

FiberState LineOfActionState::dynamicState() const {
  return {currentLength, lengthRate, lengthAcceleration, outputExcitation};
}

void LineOfActionState::setDynamicState(const FiberState& state) {
  currentLength = state.currentLength;
  lengthRate = state.lengthRate;
  lengthAcceleration = state.lengthAcceleration;
  outputExcitation = state.outputExcitation;
}

void Fiber::setLineOfAction(std::unique_ptr<LineOfActionState> state) { lineOfAction_ = std::move(state); }

// Averages material and strength over the tets by volume and weight. Two tets of volume 1 with
// weights 1 and 0.5 and E 10 and 40 give sumE = 30 over a weighted volume of 1.5, so positionGain
// is 20 and velocityGain 0.2.
LineOfActionGains Fiber::computeLineOfActionGains(const TetMesh& mesh, const std::vector<float>& weights) const {
  const int numTets = mesh.getNumElements();
  ORVANE_CHECK(areEqual(weights.size(), numTets), "line-of-action weights have size {} but there are {} tets",
               weights.size(), numTets);
  ORVANE_CHECK(areEqual(fiberStrengthPerTet_.size(), numTets),
               "muscle strength per tet has size {} but there are {} tets", fiberStrengthPerTet_.size(), numTets);
  // Single-precision sums, in tet order.
  float sumE = 0.0f, sumDensity = 0.0f, sumStrength = 0.0f, sumScaledStrength = 0.0f, weightedVolume = 0.0f;
  for (int t = 0; t < numTets; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    const float volume = static_cast<float>(mesh.elementVolume(t));
    const VolumetricMesh::ENuMaterial* material =
        VolumetricMesh::asENuMaterial(mesh.getMaterial(mesh.getElementMaterial(t)));
    ORVANE_CHECK(material != nullptr, "Muscles require ENu materials right now");
    const float g = volume * weights[i];
    sumE += static_cast<float>(material->getE()) * g;
    sumDensity += static_cast<float>(material->getDensity()) * g;
    sumStrength += volume * fiberStrengthPerTet_[i];
    sumScaledStrength += volume * fiberStrengthPerTet_[i] * strength;
    weightedVolume += g;
  }
  LineOfActionGains gains;
  // Without weighted volume there is nothing to divide by, and the gains stay as constructed.
  if (weightedVolume != 0.0f) {
    gains.positionGain = sumE / weightedVolume;
    gains.velocityGain = (sumE / weightedVolume) * 0.01f;
    gains.accelerationGain = sumDensity / weightedVolume;
    gains.activeStrength = sumScaledStrength / weightedVolume;
    gains.activeContractionLimit = static_cast<float>(contractionLimit);
    gains.meanStrengthPerTet = sumStrength / weightedVolume;
  }
  return gains;
}

void Fiber::updateFromMaterials(const TetMesh& mesh, const std::vector<float>& weights) {
  if (!lineOfAction_) return;
  lineOfAction_->gains = computeLineOfActionGains(mesh, weights);
}

void Fiber::setLineOfActionVector(const LineOfActionOptions& options) {
  if (lineOfAction_) lineOfAction_->options = options;
}

void Fiber::setLineOfActionScalar(float length) {
  if (lineOfAction_) lineOfAction_->inputLength = length;
}

// Strength and limit can change between steps without a new pass over the mesh: the mean kept by
// computeLineOfActionGains is scaled afresh, 0.5 at strength 30 giving 15, before update reads it.
// Changed materials or weights need updateFromMaterials instead.
void Fiber::updateLineOfAction(float dt, bool isStatic) {
  if (!lineOfAction_) return;
  LineOfActionGains& gains = lineOfAction_->gains;
  gains.activeStrength = gains.meanStrengthPerTet * strength;
  gains.activeContractionLimit = static_cast<float>(contractionLimit);
  lineOfAction_->update(dt, isStatic);
}

void Fiber::resetToRest() {
  if (lineOfAction_) lineOfAction_->reset();
}

FiberState Fiber::getLineOfActionState() const { return lineOfAction_ ? lineOfAction_->dynamicState() : FiberState{}; }

void Fiber::setLineOfActionState(const FiberState& state) {
  if (lineOfAction_) lineOfAction_->setDynamicState(state);
}

}  // namespace Orvane
