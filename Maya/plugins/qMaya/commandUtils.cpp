#include "Maya/plugins/qMaya/commandUtils.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MObjectHandle.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MTypeId.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qDelaunayTetMesh.h"
#include "Maya/plugins/qMaya/qIsoMesh.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace {
const MTypeId kCacheTransformId(0x123B, 0xA1);
}

MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status) {
  if (!qMaya::hasObject(solver) || solver.typeId() != qSolver::kTypeId) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MPlugArray sources;
  MPlug(solver.object(), qSolver::ax_iCacheParams).connectedTo(sources, true, false);
  if (sources.length() == 0) {
    qMaya::setStatus(status, MStatus::kNotFound);
    return MObject::kNullObj;
  }
  const MObject node = sources[0].node();
  if (sources.length() > 1 || MFnDependencyNode(node).typeId() != kCacheTransformId) {
    qMaya::setStatus(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return node;
}

MStatus setCachedFrameRange(const MObject& solver, double first, double last) {
  MStatus s;
  const MFnDagNode fn(solver, &s);
  if (!s) return s;
  const MObject transform = cacheTransformOfSolver(fn, &s);
  if (!s) return s;
  const MFnDependencyNode cache(transform);
  for (const auto& [name, value] : {std::make_pair("startFrame", first), std::make_pair("endFrame", last)}) {
    MPlug plug = cache.findPlug(name, false, &s);
    if (!s) return s;
    plug.setLocked(false);
    s = plug.setDouble(value);
    plug.setLocked(true);
    if (!s) return s;
  }
  return MStatus::kSuccess;
}

// ---- the mesher nodes' wiring

namespace {
#define QCMDERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

MStatus failWith(const MStatus&, const char* message) {
  QCMDERR << message;
  return MStatus::kFailure;
}

/// Queues each (attribute, value) in order; the first failure logs its message.
struct PlugValue {
  const MObject* attribute;
  enum { kBool, kInt, kDouble } kind;
  double value;
  const char* message;
};
MStatus queuePlugValues(const MObject& node, MDGModifier& modifier, std::initializer_list<PlugValue> values) {
  for (const PlugValue& v : values) {
    const MPlug plug(node, *v.attribute);
    MStatus s;
    switch (v.kind) {
      case PlugValue::kBool: s = qMaya::newPlugValueBool(plug, v.value != 0.0, modifier); break;
      case PlugValue::kInt: s = qMaya::newPlugValueInt(plug, static_cast<int>(v.value), modifier); break;
      case PlugValue::kDouble: s = qMaya::newPlugValueDouble(plug, v.value, modifier); break;
    }
    if (!s) return failWith(s, v.message);
  }
  return MStatus::kSuccess;
}

struct MesherNode {
  const MTypeId& typeId;
  const MObject& iMesh;
  const MObject& oMesh;
  const char* suffix;
  const char* creatingMessage;
  const char* parametersMessage;
};

/// The wiring both mesher commands share; `setParameters` queues the node's
/// settings.
template <typename SetParameters>
MStatus createMesherNodes(const MesherNode& kind, const MDagPathArray& meshes, MDagModifier& modifier,
                          MObjectArray& created, SetParameters setParameters) {
  for (unsigned int i = 0; i < meshes.length(); ++i) {
    MStatus s;
    const MObject node = qMaya::createNodeByTypeId(kind.typeId, modifier, &s);
    if (!s) return failWith(s, kind.creatingMessage);
    created.append(node);
    if (!(s = setParameters(node))) return failWith(s, kind.parametersMessage);
    const MFnMesh mesh(meshes[i], &s);
    if (!s) return failWith(s, "getting worldMesh plug");
    const MPlug worldMesh = qMaya::findWorldMeshPlug(mesh, &s);
    if (!s) return failWith(s, "getting worldMesh plug");
    if (!(s = modifier.connect(worldMesh, MPlug(node, kind.iMesh))))
      return failWith(s, "connecting worldMesh to iMesh plug");
    const MObject copy = qMaya::copyMeshToNewTransform(mesh, kind.suffix, modifier, &s);
    if (!s) return failWith(s, "creating copy of mesh");
    if (!(s = qMaya::selectObject(copy, modifier))) {
      QCMDERR << "Error executing 'select' command on new mesh.";
      return s;
    }
    const MObject transform = MFnDagNode(copy).parent(0, &s);
    if (!s) return failWith(s, "finding parent transform of new mesh");
    created.append(transform);
    if (!(s = qMaya::connectAttributeToNamedPlug(node, kind.oMesh, copy, "inMesh", modifier)))
      return failWith(s, "connecting oMesh plug to inMesh");
  }
  return MStatus::kSuccess;
}
}  // namespace

MStatus setDelaunayTetMeshParameters(const MObject& node, MDGModifier& modifier, bool recompute,
                                     double refinementQuality, bool limitMaxTime, double maxTimeSeconds) {
  using V = PlugValue;
  return queuePlugValues(node, modifier,
                         {{&qDelaunayTetMesh::ab_recompute, V::kBool, recompute ? 1.0 : 0.0, "setting recompute plug"},
                          {&qDelaunayTetMesh::ad_refinementQuality, V::kDouble, refinementQuality,
                           "setting refinementQuality plug"},
                          {&qDelaunayTetMesh::ab_limitMaxTime, V::kBool, limitMaxTime ? 1.0 : 0.0,
                           "setting limitMaxTime plug"},
                          {&qDelaunayTetMesh::ad_maxTimeSeconds, V::kDouble, maxTimeSeconds,
                           "setting maxTimeSeconds plug"}});
}

MStatus createDelaunayTetMesh(const MDagPathArray& meshes, MDagModifier& modifier, MObjectArray& created,
                              double refinementQuality, bool limitMaxTime, double maxTimeSeconds) {
  const MesherNode kind{qDelaunayTetMesh::kTypeId, qDelaunayTetMesh::am_iMesh, qDelaunayTetMesh::am_oMesh,
                        "_tetMesh", "creating qDelaunayTetMesh node", "setting parameters of qDelaunayTetMesh node"};
  return createMesherNodes(kind, meshes, modifier, created, [&](const MObject& node) {
    return setDelaunayTetMeshParameters(node, modifier, false, refinementQuality, limitMaxTime, maxTimeSeconds);
  });
}

MStatus setIsoMeshParameters(const MObject& node, MDGModifier& modifier, bool recompute, double isosurfaceValue,
                             double triangleSize, int resolution, int precision, int inputGeometry,
                             bool produceManifoldMesh, bool limitMaxIterations, int maxIterations, bool limitMaxTime,
                             double maxTimeSeconds) {
  using V = PlugValue;
  return queuePlugValues(
      node, modifier,
      {{&qIsoMesh::ab_recompute, V::kBool, recompute ? 1.0 : 0.0, "setting recompute plug"},
       {&qIsoMesh::ad_isosurfaceValue, V::kDouble, isosurfaceValue, "setting isosurfaceValue plug"},
       {&qIsoMesh::ad_triangleSize, V::kDouble, triangleSize, "setting triangleSize plug"},
       {&qIsoMesh::ai_resolution, V::kInt, static_cast<double>(resolution), "setting resolution plug"},
       {&qIsoMesh::ae_precision, V::kInt, static_cast<double>(precision), "setting precision plug"},
       {&qIsoMesh::ae_inputGeometry, V::kInt, static_cast<double>(inputGeometry), "setting input geometry plug"},
       {&qIsoMesh::ab_produceManifoldMesh, V::kBool, produceManifoldMesh ? 1.0 : 0.0,
        "setting produceManifoldMesh plug"},
       {&qIsoMesh::ab_limitMaxIterations, V::kBool, limitMaxIterations ? 1.0 : 0.0,
        "setting limitMaxIterations plug"},
       {&qIsoMesh::ai_maxIterations, V::kInt, static_cast<double>(maxIterations), "setting maxIterations plug"},
       {&qIsoMesh::ab_limitMaxTime, V::kBool, limitMaxTime ? 1.0 : 0.0, "setting limitMaxTime plug"},
       {&qIsoMesh::ad_maxTimeSeconds, V::kDouble, maxTimeSeconds, "setting maxTimeSeconds plug"}});
}

MStatus createIsoMesh(const MDagPathArray& meshes, MDagModifier& modifier, MObjectArray& created,
                      double isosurfaceValue, double triangleSize, int resolution, int precision, int inputGeometry,
                      bool produceManifoldMesh, bool limitMaxIterations, int maxIterations, bool limitMaxTime,
                      double maxTimeSeconds) {
  const MesherNode kind{qIsoMesh::kTypeId, qIsoMesh::am_iMesh, qIsoMesh::am_oMesh, "_isoMesh",
                        "creating qIsoMesh node", "setting parameters on new qIsoMesh node"};
  return createMesherNodes(kind, meshes, modifier, created, [&](const MObject& node) {
    return setIsoMeshParameters(node, modifier, false, isosurfaceValue, triangleSize, resolution, precision,
                                inputGeometry, produceManifoldMesh, limitMaxIterations, maxIterations, limitMaxTime,
                                maxTimeSeconds);
  });
}

namespace {
/// In the scene under its own name: neither deleted nor still waiting on a
/// modifier that never ran.
bool isInScene(const MObject& node) {
  if (!MObjectHandle(node).isValid()) return false;
  MStatus s;
  const MString name =
      node.hasFn(MFn::kDagNode) ? MFnDagNode(node).fullPathName(&s) : MFnDependencyNode(node).name(&s);
  if (!s || name.length() == 0) return false;
  return qMaya::getNodeByName(name) == node;
}
}  // namespace

MStatus undoCreatedNodes(MDGModifier& modifier, MObjectArray& created) {
  if (!modifier.undoIt()) {
    QCMDERR << "could not undo graph actions";
    return MStatus::kFailure;
  }
  // Undoing the modifier took back the nodes it made; delete only what it left.
  MDGModifier deletions;
  for (unsigned int i = 0; i < created.length(); ++i) {
    if (!isInScene(created[i])) continue;
    if (!deletions.deleteNode(created[i])) {
      QCMDERR << "could delete node " << MFnDependencyNode(created[i]).name();
      return MStatus::kFailure;
    }
  }
  const MStatus s = deletions.doIt();
  created.clear();
  if (!s) {
    QCMDERR << "could delete nodes";
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

MString formatHelpText(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return MString(text.data());
}
