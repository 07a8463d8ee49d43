#include "Maya/plugins/qMaya/MayaExternalForceField.h"

#include <typeinfo>

#include <maya/MDoubleArray.h>
#include <maya/MFnField.h>
#include <maya/MPointArray.h>
#include <maya/MVectorArray.h>

#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Tavrin/SoftBody.h"

MayaExternalForceField::MayaExternalForceField(const MObjectHandle& field, const Eigen::Affine3d& S,
                                               const Eigen::Affine3d& Sinv)
    : fieldNode(field), toWorld(S), toSimulation(Sinv) {}

MayaExternalForceField::~MayaExternalForceField() = default;

bool MayaExternalForceField::equals(const Orvane::ExternalForceField& other) const {
  if (typeid(other) != typeid(MayaExternalForceField)) return false;
  const auto& maya = static_cast<const MayaExternalForceField&>(other);
  return maya.isNormal() == isNormal() && maya.fieldNode == fieldNode;
}

void MayaExternalForceField::computeFieldForces(Orvane::Span<const Eigen::Vector3d> positions,
                                                Orvane::Span<const Eigen::Vector3d> velocities,
                                                Orvane::Span<const double> masses,
                                                std::vector<Eigen::Vector3d>& forces) {
  const std::size_t n = positions.size();
  forces.resize(n, Eigen::Vector3d::Zero());
  // A field node deleted since (an undo record may still keep it) pushes nothing.
  if (!fieldNode.isValid()) return;
  const MObject node = fieldNode.object();
  if (node.isNull()) return;
  MStatus s;
  MFnField field(node, &s);
  if (!s) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Error getting MFnField from MObject");
    return;
  }
  const Eigen::Matrix3d toWorldLinear = toWorld.linear();
  qMaya::Points worldPositions(n), worldVelocities(n);
  for (std::size_t i = 0; i < n; ++i) {
    worldPositions[i] = toWorld * positions[i];
    worldVelocities[i] = i < velocities.size() ? Eigen::Vector3d(toWorldLinear * velocities[i]) : Eigen::Vector3d::Zero();
  }
  const std::vector<double> massValues(masses.begin(), masses.end());
  MVectorArray worldForces;
  field.getForceAtPoint(qMaya::toMPointArray(worldPositions), qMaya::toMVectorArray(worldVelocities), qMaya::toMDoubleArray(massValues), worldForces,
                        1.0 / 24.0);
  const qMaya::Points sampled = qMaya::fromMVectorArray(worldForces);
  const Eigen::Matrix3d toSimulationLinear = toSimulation.linear();
  // One force per point is what a field gives; fewer leave the rest as sized.
  for (std::size_t i = 0; i < n && i < sampled.size(); ++i) forces[i] = toSimulationLinear * sampled[i];
}

void updateForceFieldTransforms(Orvane::SoftBody& body, const Eigen::Affine3d& S, const Eigen::Affine3d& Sinv) {
  for (const std::shared_ptr<Orvane::ExternalForceField>& field : body.getExternalForceFields())
    if (auto* maya = dynamic_cast<MayaExternalForceField*>(field.get())) maya->setTransforms(S, Sinv);
}
