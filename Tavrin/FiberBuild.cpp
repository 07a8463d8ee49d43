// The build of a muscle's fibre from its description.
#include <cmath>
#include <sstream>

#include "Core/ErrorHandling.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/FiberDirectionField.h"
#include "Tavrin/TriToTetInterpolation.h"

namespace Orvane {

namespace {

/// A direction as a row, the way Eigen prints a 1 x 3 matrix: six significant
/// digits, each entry padded to the widest.
std::string rowText(const Eigen::Vector3f& d) {
  std::ostringstream text;
  text << d.transpose();
  return text.str();
}

Eigen::Map<Eigen::Matrix3Xf> asColumns(std::vector<Eigen::Vector3f>& vectors) {
  return {vectors.empty() ? nullptr : vectors.data()->data(), 3, static_cast<Eigen::Index>(vectors.size())};
}

}  // namespace

void FiberBuilder::computeDirectionField(const TriMeshView& surface, Span<const int> headVertices,
                                         Span<const int> tailVertices,
                                         Eigen::Ref<Eigen::Matrix3Xf> directionField) const {
  computeFiberDirectionField(name_, surface, headVertices, tailVertices, directionField);
}

std::shared_ptr<Fiber> FiberBuilder::buildFiber(const TetMesh& tetMesh, TriToTetInterpolation& interpolation,
                                                Span<const float> occupancyTetWeights, const Fiber* otherMuscle) {
  ORVANE_CHECK(dataMesh_ != nullptr, "Muscle ({}) has no mesh specified", name_);
  const std::string problem = validateEndpoints();
  if (!problem.empty()) throwCheckFailure("problem.empty()", "Muscle (" + name_ + ") had problem with endpoints: \n" + problem);

  computeDirectionField(dataMesh_->view(), headVertices_, tailVertices_, asColumns(directions_));

  const int numTets = tetMesh.getNumElements();
  const int numVertices = narrow<int>(directions_.size());
  ORVANE_CHECK(narrow<int>(occupancyTetWeights.size()) == numTets,
               "Muscle fiber ({}) has tet weight map that doesn't match the number of tets.", name_);
  for (int i = 0; i < numVertices; ++i) {
    const Eigen::Vector3f& d = directions_[static_cast<std::size_t>(i)];
    ORVANE_CHECK(std::abs(d.squaredNorm() - 1.0f) < 0.01f,
                 "Muscle fiber ({}) has vertex ({}) with non-normalized direction [{}].", name_, i, rowText(d));
  }
  // The muscle's surface comes from the scene apart from the tissue's: a
  // mismatch is the user's, not an invariant the transfers may end on.
  ORVANE_CHECK(interpolation.numTriMeshVerts() == numVertices && interpolation.numTets() == numTets,
               "Muscle fiber ({}) has {} surface vertices and {} tets, but its tissue interpolates from {} "
               "surface vertices into {} tets.",
               name_, numVertices, numTets, interpolation.numTriMeshVerts(), interpolation.numTets());

  const auto tetCount = static_cast<std::size_t>(numTets);
  std::vector<Eigen::Vector3f> tetDirections(tetCount);
  interpolation.interpolateDirectionsPerTet(asColumns(tetDirections), getDirections());

  std::vector<float> tetFalloff(tetCount, 1.0f);
  // An all-ones falloff is not carried, so its per-tet values stay exactly 1.
  if (std::any_of(falloff_.begin(), falloff_.end(), [](float f) { return !(f == 1.0f); })) {
    interpolation.interpolatePerTet(tetFalloff, falloff_);
  }
  std::vector<float> growthWeights = tetFalloff;
  std::vector<float> strengthWeights(tetCount);
  for (std::size_t t = 0; t < tetCount; ++t) {
    const float occupancy = occupancyTetWeights[t];
    // Also an infinite or NaN falloff never grows a tet the muscle leaves empty.
    if (occupancy == 0.0f) growthWeights[t] = 0.0f;
    strengthWeights[t] = tetFalloff[t] * occupancy;
  }

  auto fiber = std::make_shared<Fiber>(tetMesh, std::move(tetDirections), std::move(strengthWeights),
                                       std::move(growthWeights), strength_, contractionLimit_, otherMuscle);
  if (lineOfActionSpec_) {
    fiber->setLineOfAction(std::make_unique<LineOfActionState>(lineOfActionSpec_->options, lineOfActionSpec_->length));
  }
  setBuiltFiber(fiber);
  return fiber;
}

}  // namespace Orvane
