#pragma once
// An engine force field that samples a Maya field node: the body's points
// and velocities go to Maya's world space through S (simulation space to
// world), the forces come back through the linear part of S^-1. Shared by
// the node that made it, the builder and the built body; never stored.

#include <memory>

#include <Eigen/Geometry>
#include <maya/MObject.h>
#include <maya/MObjectHandle.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include "Tavrin/ExternalForceField.h"

namespace Orvane {
class SoftBody;
class SoftBodyBuilder;
}  // namespace Orvane
class qGeoData;

class MayaExternalForceField : public Orvane::ExternalForceField {
public:
  MayaExternalForceField(const MObjectHandle& field, const Eigen::Affine3d& S, const Eigen::Affine3d& Sinv);
  ~MayaExternalForceField() override;

  /// Same class, same normal flag and the same field node; the transforms
  /// take no part.
  bool equals(const Orvane::ExternalForceField& other) const override;
  /// One force per position, sampled at 1/24 s whatever the scene's rate; a
  /// deleted field node leaves the forces as the resize left them, one that
  /// is not a field also logs "Error getting MFnField from MObject".
  void computeFieldForces(Orvane::Span<const Eigen::Vector3d> positions,
                          Orvane::Span<const Eigen::Vector3d> velocities, Orvane::Span<const double> masses,
                          std::vector<Eigen::Vector3d>& forces) override;

  void setTransforms(const Eigen::Affine3d& S, const Eigen::Affine3d& Sinv) {
    toWorld = S;
    toSimulation = Sinv;
  }
  const MObjectHandle& field() const { return fieldNode; }
  const Eigen::Affine3d& worldTransform() const { return toWorld; }
  const Eigen::Affine3d& inverseTransform() const { return toSimulation; }

private:
  MObjectHandle fieldNode;
  Eigen::Affine3d toWorld;
  Eigen::Affine3d toSimulation;
};

/// Gives every Maya field of the body the current solver transform S and
/// its inverse; the body's other fields are left alone.
void updateForceFieldTransforms(Orvane::SoftBody& body, const Eigen::Affine3d& S, const Eigen::Affine3d& Sinv);

/// The Maya fields named by the connected `qFieldData` elements of a body
/// node's `fields` array become the builder's force fields at the record's S
/// and S^-1; a repeated field is warned about and skipped. `typeName` (qCloth
/// or qTissue) and `bodyWord` (Cloth or Tissue) name the messages.
MStatus setBodyExternalForceFields(const MObject& node, const MObject& fieldsAttribute, const char* typeName,
                                   const char* bodyWord, const qGeoData& record, Orvane::SoftBodyBuilder& builder);
