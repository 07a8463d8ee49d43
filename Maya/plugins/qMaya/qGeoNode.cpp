/*
 * Turns a neutral mesh, its matrix and the solver's parameters into one body record, holding
 * either a soft-body builder or a bone, and publishes it on the output plug. computeGeo drives the
 * rest: it builds the cached record when there is none, refreshes its flags and matrices on each
 * evaluation, and at the start frame also re-reads the mesh and rewrites the body's positions. The
 * published record is a shallow copy, so downstream nodes share the cached body. A failure is
 * logged and ends the evaluation before the output is marked clean.
 */
#include "Maya/plugins/qMaya/qGeoNode.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <maya/MDataHandle.h>
#include <maya/MFnData.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MMatrix.h>

#include "Core/ErrorHandling.h"
#include "Core/TriMeshView.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qMeshCheckCmd.h"
#include "Maya/plugins/qMaya/qSolverParamsData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Bone.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qGeoNode::kTypeName("qGeo");
const MTypeId qGeoNode::kTypeId(0x123B, 0x94);

MObject qGeoNode::ax_oGeo;
MObject qGeoNode::ae_mode;
MObject qGeoNode::ax_iSolverParams;
MObject qGeoNode::am_iNeutralMesh;
MObject qGeoNode::ax_iNeutralMatrix;
MObject qGeoNode::ai_IDHi;
MObject qGeoNode::ai_IDLo;

// A macro rather than a function, so that the logged file and line are those of the place that
// reports the error.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

MStatus qGeoNode::initialize() {
  MFnTypedAttribute t;
  MFnEnumAttribute e;
  MFnNumericAttribute n;

  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  // The record consists of live pointers and its stream methods write nothing, so it has to be
  // recomputed after a scene is loaded.
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setConnectable(true);
  QSTATUS = t.setHidden(false);
  QSTATUS = addAttribute(ax_oGeo);

  // The default 0 is kGeoTissue, whereas a bare qGeoData starts as kGeoBone. The field values are
  // the GeoDataMode numbers that prepareGeoDataCache compares against, so the two must stay in
  // step.
  ae_mode = e.create("mode", "mDe", 0, &QSTATUS.status);
  QSTATUS = e.setKeyable(false);
  QSTATUS = e.setHidden(true);
  QSTATUS = e.addField("tissue", kGeoTissue);
  QSTATUS = e.addField("cloth", kGeoCloth);
  QSTATUS = e.addField("bone", kGeoBone);
  QSTATUS = addAttribute(ae_mode);

  ax_iSolverParams = t.create("iSolverParams", "isp", qSolverParamsData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_iSolverParams);

  am_iNeutralMesh = t.create("iNeutralMesh", "iNMh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_iNeutralMesh);

  ax_iNeutralMatrix = t.create("iNeutralMatrix", "iNMx", MFnData::kMatrix, MObject::kNullObj, &QSTATUS.status);
  // Disconnecting puts the plug back to its default instead of keeping the last matrix. That
  // default is created without matrix data, and computeGeo refuses null.
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iNeutralMatrix);

  // The two ints are the halves of one 64-bit id, joined in prepareGeoDataCache. They are not in
  // the affects list below, so setting them does not make oGeo dirty.
  for (MObject* id : {&ai_IDHi, &ai_IDLo}) {
    const bool hi = id == &ai_IDHi;
    *id = n.create(hi ? "IDHi" : "IDLo", hi ? "IDH" : "IDL", MFnNumericData::kInt, 0, &QSTATUS.status);
    QSTATUS = n.setConnectable(false);
    QSTATUS = n.setHidden(true);
    QSTATUS = n.setKeyable(false);
    QSTATUS = addAttribute(*id);
  }

  // Maya re-evaluates oGeo only when a plug declared here as affecting it changes, so a new input
  // that feeds the record must be added to this list.
  QSTATUS = qMaya::attributeAffectsAll({ae_mode, ax_iSolverParams, am_iNeutralMesh, ax_iNeutralMatrix}, {ax_oGeo});
  return MStatus::kSuccess;
}

qGeoNode::qGeoNode() = default;

// The node owns the cached record, but the body inside is reference-counted and lives on while a
// downstream record still holds it.
qGeoNode::~qGeoNode() { delete geoDataCache; }

// The node's MObject does not exist yet in the constructor, so the plug can only be reached from
// here. Failing to set it is logged and otherwise harmless to the compute.
void qGeoNode::postConstructor() {
  MPxNodeBase::postConstructor();
  MStatus s;
  MPlug interesting = MFnDependencyNode(thisMObject()).findPlug("isHistoricallyInteresting", true, &s);
  if (s) s = interesting.setValue(0);
  if (!s) QERR << "Error setting qGeo's isHistoricallyInteresting attr";
}

MString qGeoNode::nodeName() const { return name(); }

MString qGeoNode::plugName(const MObject& attribute) const {
  // The flags ask for the node name and the long attribute name, giving for example
  // "qGeo1.iNeutralMesh" in the log.
  return MPlug(thisMObject(), attribute).partialName(true, false, false, false, false, true);
}

MStatus qGeoNode::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug == ax_oGeo) return computeGeo(block);
  // Tells Maya that this class does not compute the plug, leaving it to the default handling.
  return MStatus::kUnknownParameter;
}

MStatus qGeoNode::readSolverParams(MDataBlock& block, qSolverParamsData*& params) {
  // Cleared first, so that no failing path leaves the caller with an old pointer. On success it
  // points at data held by the plug: use it during this evaluation and do not delete it.
  params = nullptr;
  MStatus s;
  MDataHandle handle = block.inputValue(ax_iSolverParams, &s);
  if (!s) {
    QERR << "Error reading attribute " << plugName(ax_iSolverParams);
    return s;
  }
  MPxData* data = handle.asPluginData();
  if (!data) {
    QERR << plugName(ax_iSolverParams) << " is null. It's probably not connected, but it must be.";
    return MStatus::kFailure;
  }
  // This comparison is what makes the static_cast below valid.
  if (data->typeId() != qSolverParamsData::kTypeId) {
    QERR << plugName(ax_iSolverParams) << " has the wrong datatype on it. It's probably connected to the wrong thing.";
    return MStatus::kFailure;
  }
  params = static_cast<qSolverParamsData*>(data);
  return MStatus::kSuccess;
}

MStatus qGeoNode::computeGeo(MDataBlock& block) {
  qSolverParamsData* params = nullptr;
  MStatus s = readSolverParams(block, params);
  if (!s || !params) return MStatus::kFailure;

  MDataHandle matrixHandle = block.inputValue(ax_iNeutralMatrix, &s);
  if (!s) {
    QERR << "Error retrieving attribute " << plugName(ax_iNeutralMatrix);
    return s;
  }
  // Tested on every evaluation, so a missing matrix is reported even on frames where the mesh is
  // not read.
  if (matrixHandle.data().isNull()) {
    QERR << plugName(ax_iNeutralMatrix) << " has null value. It's probably not connected, but it must be.";
    return MStatus::kFailure;
  }

  // A failed build leaves the cache null, so the next evaluation tries again.
  if (!geoDataCache) {
    if (!prepareGeoDataCache(block)) {
      QERR << "Failed to prepare GeoData cache in " << nodeName();
      return MStatus::kFailure;
    }
  }
  ORVANE_CHECK_FATAL(geoDataCache, "Precondition violated: geoDataCache is null in {}", nodeName().asChar());

  // Stays false away from the start frame; only the start-frame branch below can raise it.
  geoDataCache->changed = false;
  geoDataCache->enable = params->enable;
  geoDataCache->atStartFrame = params->atStartFrame;
  const Eigen::Affine3d inverseMatrix = qMaya::toAffine3d(params->inverseMatrix);
  const Eigen::Affine3d matrix = qMaya::toAffine3d(params->matrix);
  geoDataCache->inverseMatrix = inverseMatrix;
  geoDataCache->matrix = matrix;

  if (params->atStartFrame) {
    bool meshChanged = false;
    // This must run before updateBodyPositions: it refreshes inputMesh and hands the body
    // positions that lack the solver transform, which the next step then applies.
    if (!updateNeutralState(block, meshChanged)) {
      QERR << "Failed to update neutral state in " << nodeName();
      return MStatus::kFailure;
    }
    bool positionsChanged = false;
    if (!updateBodyPositions(inverseMatrix, matrix, positionsChanged)) {
      QERR << "Failed to update object positions after solver transformation in " << nodeName();
      return MStatus::kFailure;
    }
    if (geoDataCache->bone) geoDataCache->bone->resetToRest();
    // Either cause is enough. Moving only the solver leaves the mesh equal but shifts the
    // transformed positions, so positionsChanged alone raises the flag.
    geoDataCache->changed = meshChanged || positionsChanged;
  }

  s = writeOutput(block, *geoDataCache);
  if (!s) {
    QERR << "Failed writing output data from " << nodeName();
    return MStatus::kFailure;
  }
  block.setClean(ax_oGeo);
  return MStatus::kSuccess;
}

MStatus qGeoNode::prepareGeoDataCache(MDataBlock& block) {
  // The old record goes first and the new one is built in a unique_ptr, so an early return frees
  // the partial record and leaves the cache null.
  delete geoDataCache;
  geoDataCache = nullptr;
  auto record = std::make_unique<qGeoData>();

  qSolverParamsData* params = nullptr;
  MStatus s = readSolverParams(block, params);
  if (!s || !params) return MStatus::kFailure;
  record->matrix = qMaya::toAffine3d(params->matrix);
  record->inverseMatrix = qMaya::toAffine3d(params->inverseMatrix);
  record->enable = params->enable;

  record->inputMesh = std::make_shared<Orvane::TriMeshData>();
  record->inputMesh->name = "inputMesh";
  auto simulation = std::make_shared<Orvane::TriMeshData>();
  simulation->name = "simWorldMesh";

  // inputMesh receives the points before the solver transform, for later comparison and
  // re-transforming; simulation receives them after it and becomes the body's mesh.
  s = extractSimulationMesh(block, *record->inputMesh, simulation.get());
  if (!s) return s;
  s = checkMeshQuality(*simulation);
  if (!s) return s;

  MDataHandle modeHandle = block.inputValue(ae_mode, &s);
  if (!s) {
    QERR << "Error reading attribute " << plugName(ae_mode);
    return s;
  }

  // An exception from the constructors below, or the one thrown for an unknown mode, becomes a
  // failed status here.
  try {
    int ids[2] = {0, 0};
    const MObject* idAttributes[2] = {&ai_IDHi, &ai_IDLo};
    for (int i = 0; i < 2; ++i) {
      MDataHandle h = block.inputValue(*idAttributes[i], &s);
      if (!s) {
        QERR << "Error reading attribute " << plugName(*idAttributes[i]);
        return s;
      }
      ids[i] = h.asInt();
    }
    const auto id = static_cast<std::uint64_t>(qMaya::joinHiLo(ids[0], ids[1]));
    // Maya stores enum attributes as shorts, hence asShort before widening to int.
    const int mode = modeHandle.asShort();
    record->mode = mode;
    const std::string name = nodeName().asChar();
    // Tissue and cloth take the same path and differ here only in the mode stored in the record.
    if (mode == kGeoTissue || mode == kGeoCloth) {
      auto builder = std::make_shared<Orvane::SoftBodyBuilder>(name, simulation);
      // Clearing both pointers before setting one keeps the rule that a record built here holds a
      // builder or a bone, not both.
      record->releaseBody();
      record->softBodyBuilder = builder;
      builder->setUniqueId(id);
    } else if (mode == kGeoBone) {
      auto bone = std::make_shared<Orvane::Bone>(name, simulation);
      record->releaseBody();
      record->bone = bone;
      bone->setUniqueId(id);
    } else {
      throw std::runtime_error("Unrecognized GeoDataMode in " + name);
    }
    // Shares the mesh given to the Bone, so that updateBodyPositions can rewrite its positions in
    // place. It is null for soft bodies, whose mesh is reached through the builder.
    boneMesh = mode == kGeoBone ? simulation : nullptr;
    // Ownership passes to the node only after everything that can throw has run.
    geoDataCache = record.release();
    return MStatus::kSuccess;
  } catch (const std::exception& e) {
    QERR << "qGeoNode " << nodeName() << " failed due to exception: " << e.what();
    return MStatus::kFailure;
  }
}

MStatus qGeoNode::extractSimulationMesh(MDataBlock& block, Orvane::TriMeshData& world,
                                        Orvane::TriMeshData* simulation) {
  qSolverParamsData* params = nullptr;
  MStatus s = readSolverParams(block, params);
  if (!s) {
    QERR << "Error reading attribute " << plugName(ax_iSolverParams);
    return s;
  }
  if (!params) {
    QERR << plugName(ax_iSolverParams) << " is null. It's probably not connected, but it must be.";
    return MStatus::kFailure;
  }
  const Eigen::Affine3d toSimulation = qMaya::toAffine3d(params->inverseMatrix);

  MDataHandle matrixHandle = block.inputValue(ax_iNeutralMatrix, &s);
  if (!s) {
    QERR << "Error reading attribute " << plugName(ax_iNeutralMatrix);
    return s;
  }
  MObject matrixObject = matrixHandle.data();
  if (matrixObject.isNull()) {
    QERR << plugName(ax_iNeutralMatrix) << " is null. It's probably not connected, but it must be.";
    return MStatus::kFailure;
  }
  MDataHandle meshHandle = block.inputValue(am_iNeutralMesh, &s);
  if (!s) {
    QERR << "Error reading attribute " << plugName(am_iNeutralMesh);
    return s;
  }
  MObject meshObject = meshHandle.asMesh();
  if (meshObject.isNull()) {
    QERR << plugName(am_iNeutralMesh) << " is null. It must have a mesh on it.";
    return MStatus::kFailure;
  }

  MFnMesh mesh(meshObject);
  MFnMatrixData matrixData(matrixObject);
  MMatrix matrix;
  qMaya::Points points, transformed;
  qMaya::Triangles triangles;
  s = qMaya::extractTriMeshWithMatrixData(mesh, matrixData, toSimulation, matrix, points, transformed, triangles);
  if (!s) {
    QERR << "Error extracting Maya mesh " << plugName(am_iNeutralMesh) << " in simulation world-space.";
    return s;
  }
  // Together with the triangle test below, this lets callers count on at least one vertex and one
  // triangle after success.
  if (points.empty()) {
    QERR << plugName(am_iNeutralMesh) << " has no vertices.";
    return MStatus::kFailure;
  }
  if (triangles.empty()) {
    QERR << plugName(am_iNeutralMesh) << " has no faces.";
    return MStatus::kFailure;
  }
  if (simulation) {
    // Each mesh needs its own triangle list, and the original is moved into world below. Sharing
    // the indices means vertex i is the same vertex in both meshes.
    qMaya::Triangles copy = triangles;
    simulation->setMesh(std::move(transformed), std::move(copy));
  }
  world.setMesh(std::move(points), std::move(triangles));
  return MStatus::kSuccess;
}

MStatus qGeoNode::checkMeshQuality(const Orvane::TriMeshData& simulation) {
  // An empty string means that the mesh passed; otherwise the text goes into the log.
  const std::string failures = qMeshCheckCmd::geoNodeMeshFailures(simulation.view());
  if (failures.empty()) return MStatus::kSuccess;
  QERR << "qGeoNode " << nodeName() << " - mesh failed basic quality checks: " << failures;
  return MStatus::kFailure;
}

MStatus qGeoNode::updateNeutralState(MDataBlock& block, bool& changed) {
  changed = false;
  Orvane::TriMeshData fresh;
  MStatus s = extractSimulationMesh(block, fresh, nullptr);
  if (!s) return s;
  changed = fresh != *geoDataCache->inputMesh;
  if (!changed) return MStatus::kSuccess;
  // Copied rather than moved, because fresh is still needed for the body below. The mesh is edited
  // in place, so records that share inputMesh see the new data too.
  geoDataCache->inputMesh->positions = fresh.positions;
  geoDataCache->inputMesh->triangles = fresh.triangles;
  if (geoDataCache->softBodyBuilder) {
    geoDataCache->softBodyBuilder->setSurfaceMesh(std::move(fresh.positions), std::move(fresh.triangles));
  } else if (geoDataCache->bone) {
    geoDataCache->bone->setRestMesh(std::move(fresh.positions), std::move(fresh.triangles));
  }
  return MStatus::kSuccess;
}

MStatus qGeoNode::updateBodyPositions(const Eigen::Affine3d& toSimulation, const Eigen::Affine3d& toWorld,
                                      bool& changed) {
  changed = false;
  std::vector<Eigen::Vector3d>* body = nullptr;
  if (geoDataCache->softBodyBuilder) {
    // This points into the body's own mesh, so the loop below changes it for everyone who shares
    // the body.
    body = &geoDataCache->softBodyBuilder->getSurfaceMesh()->positions;
  } else if (geoDataCache->bone) {
    body = &boneMesh->positions;
  } else {
    QERR << "Both tissue and bone are null in node " << nodeName() << ".";
    return MStatus::kFailure;
  }
  const std::vector<Eigen::Vector3d>& input = geoDataCache->inputMesh->positions;
  // The smaller count keeps the loop inside both arrays. With 8 body vertices and 6 inputs, the
  // last 2 keep their positions.
  const size_t n = std::min(body->size(), input.size());
  for (size_t i = 0; i < n; ++i) {
    // It starts from the untransformed input each time, so repeated calls do not accumulate. With
    // an identity linear part and translation (0, -1, 0), input (2, 3, 4) gives (2, 2, 4); a
    // second call finds the same values and reports no change.
    const Eigen::Vector3d p = toSimulation.linear() * input[i] + toSimulation.translation();
    // A NaN coordinate never compares equal, so it counts as a change.
    if (!(p.x() == (*body)[i].x() && p.y() == (*body)[i].y() && p.z() == (*body)[i].z())) changed = true;
    (*body)[i] = p;
  }
  geoDataCache->inverseMatrix = toSimulation;
  geoDataCache->matrix = toWorld;
  return MStatus::kSuccess;
}

MStatus qGeoNode::writeOutput(MDataBlock& block, const qGeoData& record) {
  MStatus s;
  MFnPluginData fn;
  // A new data object is made for each evaluation, so the published record is separate from the
  // cache, although the body behind it is shared.
  MObject object = fn.create(qGeoData::kTypeId, &s);
  if (!s) {
    QERR << "Error creating MFnPluginData qGeoData in " << nodeName();
    return s;
  }
  auto* data = dynamic_cast<qGeoData*>(fn.data(&s));
  if (!s || !data) {
    QERR << "Error casting MFnPluginData qGeoData in " << nodeName();
    // If the status is good but the cast gave null, a failure is made up; otherwise the original
    // error is passed on.
    return s ? MStatus(MStatus::kFailure) : s;
  }
  data->copy(record);
  MDataHandle out = block.outputValue(ax_oGeo, &s);
  if (!s) {
    QERR << "Error getting the oGeo handle in " << nodeName();
    return s;
  }
  s = out.set(object);
  if (!s) {
    QERR << "Error setting the oGeo handle in " << nodeName();
    return s;
  }
  return MStatus::kSuccess;
}
