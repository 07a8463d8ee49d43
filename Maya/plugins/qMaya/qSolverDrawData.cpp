#include "Maya/plugins/qMaya/qSolverDrawData.h"

#include <stdexcept>

#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MObjectArray.h>

#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/qMayaUtils/MayaUtils.h"

MSelectionList qSolverDrawData::selectedSoftBodyGeoNodes;
MSelectionList qSolverDrawData::selectedBoneGeoNodes;
MSelectionList qSolverDrawData::selectedAttachmentNodes;
MSelectionList qSolverDrawData::selectedTrainCars;

void qSolverDrawData::addGeoNodeToSelectionLists(const MObject& geo) {
  MStatus s;
  MFnDependencyNode fn(geo, &s);
  if (!s) return;
  const NodeTrain train = NodeTrain::fromGeoNode(fn, &s);
  if (!s) return;
  switch (geoNodeMode(train)) {
    case 0:
    case 2: selectedSoftBodyGeoNodes.add(geo); break;
    case 1: selectedBoneGeoNodes.add(geo); break;
    default: throw std::invalid_argument("Invalid GeoData mode.");
  }
}

void qSolverDrawData::updateSelectionLists() {
  MSelectionList active;
  if (!MGlobal::getActiveSelectionList(active)) return;
  selectedSoftBodyGeoNodes.clear();
  selectedBoneGeoNodes.clear();
  selectedAttachmentNodes.clear();
  selectedTrainCars.clear();
  for (unsigned i = 0; i < active.length(); ++i) {
    MObject object;
    if (!active.getDependNode(i, object) || object.isNull()) continue;
    MFnDependencyNode fn(object);
    if (isTrainCar(fn) && !isGeoNode(fn)) {
      selectedTrainCars.add(object);
      continue;
    }
    if (isAttachmentNode(fn)) {
      selectedAttachmentNodes.add(object);
      continue;
    }
    const bool solverShape = isSolverNode(fn);
    if (!solverShape && !isSolverTransformNode(fn) && object.hasFn(MFn::kDagNode)) {
      MFnDagNode dag(object);
      MStatus s;
      const MObject geo = geoNodeOfShape(dag, &s);
      if (s && !geo.isNull()) {
        addGeoNodeToSelectionLists(geo);
        continue;
      }
    }
    // A solver (through its transform) or any other node: every geometry
    // node it feeds.
    MObject root = object;
    if (solverShape) root = qMaya::getParent(MFnDagNode(object));
    if (root.isNull()) continue;
    MObjectArray downstream;
    if (!qMaya::getDownstreamNodes(MFnDependencyNode(root), downstream)) continue;
    const MObjectArray geos = qMaya::filterByTypeId(downstream, qGeoNode::kTypeId);
    for (unsigned g = 0; g < geos.length(); ++g) addGeoNodeToSelectionLists(geos[g]);
  }
}
