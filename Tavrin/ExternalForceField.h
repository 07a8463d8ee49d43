#pragma once
// Force fields that push soft bodies, and a field that scales another
// field's forces point by point.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"

namespace Orvane {

/// A force field evaluated at the points of a body (positions and velocities
/// in world units, one mass per point). Implemented by the weighted field
/// below and by the scene's field adaptors.
class ExternalForceField {
public:
  virtual ~ExternalForceField();

  /// Base: both fields report the same normal flag.
  virtual bool equals(const ExternalForceField& other) const;
  /// The field's forces, then, when isNormal(), each force f_j replaced by
  /// n_j (n_j · f_j) with the unit normal n_j. Throws a check failure unless
  /// there is one normal per force.
  virtual void computeForces(Span<const Eigen::Vector3d> positions, Span<const Eigen::Vector3d> velocities,
                             Span<const Eigen::Vector3d> normals, Span<const double> masses,
                             std::vector<Eigen::Vector3d>& forces);
  /// The raw forces, one per position (forces is resized).
  virtual void computeFieldForces(Span<const Eigen::Vector3d> positions, Span<const Eigen::Vector3d> velocities,
                                  Span<const double> masses, std::vector<Eigen::Vector3d>& forces) = 0;
  virtual bool isNormal() const;
  virtual void setIsNormal(bool isNormal);

protected:
  ExternalForceField() = default;
  ExternalForceField(const ExternalForceField&) = default;
  ExternalForceField& operator=(const ExternalForceField&) = default;

private:
  bool isNormal_ = false;
};

/// Another field's forces times one weight per point. The normal flag is the
/// wrapped field's (setting it here sets it there, for everyone who shares
/// that field), so the normal projection follows the weighting.
class WeightedExternalForceField : public ExternalForceField {
public:
  /// Throws a check failure when `field` is null.
  WeightedExternalForceField(const std::vector<float>& vertexWeights, std::shared_ptr<ExternalForceField> field);
  ~WeightedExternalForceField() override;

  /// Same class, same normal flag, equal wrapped fields and equal weights
  /// (a NaN weight equals nothing).
  bool equals(const ExternalForceField& other) const override;
  /// The wrapped field's forces, force i times weight i; a force count other
  /// than the weight count throws "Expected forces size to match vertex weights size".
  void computeFieldForces(Span<const Eigen::Vector3d> positions, Span<const Eigen::Vector3d> velocities,
                          Span<const double> masses, std::vector<Eigen::Vector3d>& forces) override;
  bool isNormal() const override;
  void setIsNormal(bool isNormal) override;

  const std::vector<float>& getVertexWeights() const { return vertexWeights_; }
  const std::shared_ptr<ExternalForceField>& getField() const { return field_; }

private:
  std::vector<float> vertexWeights_;
  std::shared_ptr<ExternalForceField> field_;
};

std::shared_ptr<WeightedExternalForceField> makeWeightedExternalForceField(const std::vector<float>& vertexWeights,
                                                                           std::shared_ptr<ExternalForceField> field);

/// Both empty, or both present and the first equals the second.
bool sameExternalForceField(const std::shared_ptr<ExternalForceField>& a, const std::shared_ptr<ExternalForceField>& b);

}  // namespace Orvane
