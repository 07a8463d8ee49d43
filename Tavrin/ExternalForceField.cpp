/*
 * Produces forces at the points of a body and can reduce each force to its part along a normal.
 * computeForces drives the sequence: it calls the virtual computeFieldForces, then projects if
 * isNormal says so. The weighted field overrides the inner step and asks its wrapped field for raw
 * forces, so its projection runs once, after the weights.
 */
#include "Tavrin/ExternalForceField.h"

#include <typeinfo>

#include "Core/ErrorHandling.h"

namespace Orvane {

ExternalForceField::~ExternalForceField() = default;

bool ExternalForceField::equals(const ExternalForceField& other) const { return isNormal() == other.isNormal(); }

void ExternalForceField::computeForces(Span<const Eigen::Vector3d> positions, Span<const Eigen::Vector3d> velocities,
                                       Span<const Eigen::Vector3d> normals, Span<const double> masses,
                                       std::vector<Eigen::Vector3d>& forces) {
  computeFieldForces(positions, velocities, masses, forces);
  if (!isNormal()) return;
  // The force count is known only after the field has run. With the flag off, the normals are not
  // looked at and may be empty.
  ORVANE_CHECK(normals.size() == forces.size(), "Expected one normal per force, got {} normals for {} forces",
               normals.size(), forces.size());
  for (std::size_t j = 0; j < normals.size(); ++j) {
    const Eigen::Vector3d& n = normals[j];
    Eigen::Vector3d& f = forces[j];
    const double along = n.x() * f.x() + n.y() * f.y() + n.z() * f.z();
    // For n = (0, 0, 1) and f = (3, 0, -2), along is -2 and f becomes (0, 0, -2). A normal of
    // length 2 would scale the result by 4.
    f = n * along;
  }
}

bool ExternalForceField::isNormal() const { return isNormal_; }

void ExternalForceField::setIsNormal(bool isNormal) { isNormal_ = isNormal; }

WeightedExternalForceField::WeightedExternalForceField(const std::vector<float>& vertexWeights,
                                                       std::shared_ptr<ExternalForceField> field)
    : vertexWeights_(vertexWeights), field_(std::move(field)) {
  // Tests the member, because the parameter has been moved from.
  ORVANE_CHECK(field_ != nullptr, "A weighted force field needs a field to weight");
}

WeightedExternalForceField::~WeightedExternalForceField() = default;

bool WeightedExternalForceField::equals(const ExternalForceField& other) const {
  // The exact types must match before the cast below; an object of a further derived class counts
  // as different from a plain weighted field.
  if (typeid(other) != typeid(*this)) return false;
  const auto& weighted = static_cast<const WeightedExternalForceField&>(other);
  if (isNormal() != weighted.isNormal()) return false;
  if ((field_ == nullptr) != (weighted.field_ == nullptr)) return false;
  if (field_ != nullptr && !field_->equals(*weighted.field_)) return false;
  return vertexWeights_ == weighted.vertexWeights_;
}

void WeightedExternalForceField::computeFieldForces(Span<const Eigen::Vector3d> positions,
                                                    Span<const Eigen::Vector3d> velocities, Span<const double> masses,
                                                    std::vector<Eigen::Vector3d>& forces) {
  field_->computeFieldForces(positions, velocities, masses, forces);
  ORVANE_CHECK(areEqual(forces.size(), vertexWeights_.size()), "Expected forces size to match vertex weights size");
  for (std::size_t i = 0; i < forces.size(); ++i) forces[i] *= static_cast<double>(vertexWeights_[i]);
}

bool WeightedExternalForceField::isNormal() const { return field_->isNormal(); }

void WeightedExternalForceField::setIsNormal(bool isNormal) { field_->setIsNormal(isNormal); }

std::shared_ptr<WeightedExternalForceField> makeWeightedExternalForceField(const std::vector<float>& vertexWeights,
                                                                           std::shared_ptr<ExternalForceField> field) {
  return std::make_shared<WeightedExternalForceField>(vertexWeights, std::move(field));
}

bool sameExternalForceField(const std::shared_ptr<ExternalForceField>& a, const std::shared_ptr<ExternalForceField>& b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  // The first object's class picks the comparison. Equal pointers take no shortcut, so a weighted
  // field with a NaN weight differs even from itself.
  return a->equals(*b);
}

}  // namespace Orvane
