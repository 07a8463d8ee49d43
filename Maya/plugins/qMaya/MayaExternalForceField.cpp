/*
 * Lets a Maya field node act as a force field of the engine. setBodyExternalForceFields reads the
 * field records connected to a body node and hands the builder one MayaExternalForceField for each
 * distinct record. While simulating, computeFieldForces takes the points to world space, asks Maya
 * for the forces and brings them back. The transforms it uses are stored in each field object, so
 * updateForceFieldTransforms has to run when the solver's transform changes.
 */
#include "Maya/plugins/qMaya/MayaExternalForceField.h"

#include <algorithm>
#include <typeinfo>
#include <utility>
#include <vector>

#include <maya/MDoubleArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnField.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MVectorArray.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"

#define QLOGAT(level) corelog::StreamLogger(level, __FILE__, __LINE__)

MayaExternalForceField::MayaExternalForceField(const MObjectHandle& field, const Eigen::Affine3d& S,
                                               const Eigen::Affine3d& Sinv)
    : fieldNode(field), toWorld(S), toSimulation(Sinv) {}

MayaExternalForceField::~MayaExternalForceField() = default;

bool MayaExternalForceField::equals(const Orvane::ExternalForceField& other) const {
  // typeid compares the exact dynamic class, so a class derived from this one is unequal too, and
  // the cast below is valid.
  if (typeid(other) != typeid(MayaExternalForceField)) return false;
  const auto& maya = static_cast<const MayaExternalForceField&>(other);
  return maya.isNormal() == isNormal() && maya.fieldNode == fieldNode;
}

void MayaExternalForceField::computeFieldForces(Orvane::Span<const Eigen::Vector3d> positions,
                                                Orvane::Span<const Eigen::Vector3d> velocities,
                                                Orvane::Span<const double> masses,
                                                std::vector<Eigen::Vector3d>& forces) {
  const std::size_t n = positions.size();
  // Zero goes only into elements that resize adds. Entries already in the vector keep their values
  // if one of the returns below is taken.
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
  // Velocities and forces are directions and take just the linear part, while positions take the
  // translation as well.
  const Eigen::Matrix3d toWorldLinear = toWorld.linear();
  qMaya::Points worldPositions(n), worldVelocities(n);
  for (std::size_t i = 0; i < n; ++i) {
    worldPositions[i] = toWorld * positions[i];
    // A point with no velocity of its own counts as at rest.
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

// The field objects are updated in place. As equals ignores the transforms, a new S doesn't make a
// field compare as a different one.
void updateForceFieldTransforms(Orvane::SoftBody& body, const Eigen::Affine3d& S, const Eigen::Affine3d& Sinv) {
  for (const std::shared_ptr<Orvane::ExternalForceField>& field : body.getExternalForceFields())
    if (auto* maya = dynamic_cast<MayaExternalForceField*>(field.get())) maya->setTransforms(S, Sinv);
}

// A failed element count or value read returns before the builder is touched. An element holding
// some other data type is logged and skipped, and the rest still count.
MStatus setBodyExternalForceFields(const MObject& node, const MObject& fieldsAttribute, const char* typeName,
                                   const char* bodyWord, const qGeoData& record, Orvane::SoftBodyBuilder& builder) {
  MStatus s;
  const MPlug fields(node, fieldsAttribute);
  const unsigned int n = fields.numElements(&s);
  if (!s) {
    QLOGAT(corelog::Verbosity_ERROR) << typeName << "::setExternalForceFields -- checking num plugs in iFields";
    return s;
  }
  std::vector<std::shared_ptr<Orvane::ExternalForceField>> list;
  // The records taken, kept alive by their data objects.
  std::vector<MObject> takenObjects;
  std::vector<const qFieldData*> taken;
  for (unsigned int i = 0; i < n; ++i) {
    // Physical indices run without gaps over the existing elements, however sparse the logical
    // indices are.
    const MPlug element = fields.elementByPhysicalIndex(i, &s);
    if (!s || !element.isConnected()) continue;
    MObject value;
    s = element.getValue(value);
    if (!s) {
      QLOGAT(corelog::Verbosity_ERROR) << typeName << "::setExternalForceFields -- getting dataHandle from plug";
      return s;
    }
    MPxData* data = value.isNull() ? nullptr : MFnPluginData(value).data();
    // The static_cast below checks nothing itself, so the type id has to be tested first.
    if (!data || data->typeId() != qFieldData::kTypeId) {
      QLOGAT(corelog::Verbosity_ERROR) << typeName
                                       << "::setExternalForceFields -- error casting dataHandle to qFieldData";
      continue;
    }
    const auto& field = static_cast<const qFieldData&>(*data);
    // Records are compared by value through qFieldData's own equality, not by address. Connections
    // A, B, A give the list A, B and one warning.
    if (std::any_of(taken.begin(), taken.end(), [&](const qFieldData* t) { return *t == field; })) {
      QLOGAT(corelog::Verbosity_WARNING) << "The same field is connected to a " << typeName
                                         << " multiple times. Ignoring duplicate connections. " << bodyWord
                                         << " name: " << MFnDependencyNode(node).name();
      continue;
    }
    auto maya = std::make_shared<MayaExternalForceField>(field.field, record.matrix, record.inverseMatrix);
    maya->setIsNormal(field.isNormal);
    list.push_back(std::move(maya));
    taken.push_back(&field);
    takenObjects.push_back(value);
  }
  // This also runs with an empty list, so a node without connected fields gives the builder none.
  builder.setExternalForceFields(std::move(list));
  return MStatus::kSuccess;
}
