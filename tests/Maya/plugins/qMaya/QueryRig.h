#pragma once
// A rig wired by hand as the rig commands wire one: solver qSolver1 (shape
// qSolver1Shape) with embedder qEmbedder1 and a cache; tissue A (geo, tissue,
// tet, two materials, a fibre with a line of action) with collision mesh C and
// embedded mesh R; sub-tissue B with one material; bone D; attachment A -> D.
// Car types whose classes are not part of this build are registered as
// fixtures of the same ids (a type the plug-in registers is refused and its
// own is used).

#include <string>
#include <vector>

#include <maya/MFnPlugin.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MObjectArray.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPxNode.h>
#include <maya/MPxTransform.h>
#include <maya/MPxTransformationMatrix.h>
#include <maya/MSelectionList.h>

#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qCacheParamsData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "SolverRig.h"

namespace solver_test {

/// A geo record in, the same record out.
class QueryPassCar : public MPxNode {
public:
  static MObject iGeo, oGeo;
  static void* creator() { return new QueryPassCar; }
  static MStatus initialize() {
    MFnTypedAttribute t;
    iGeo = t.create("iGeo", "ig", qGeoData::kTypeId);
    oGeo = t.create("oGeo", "og", qGeoData::kTypeId);
    t.setStorable(false);
    addAttribute(iGeo);
    addAttribute(oGeo);
    attributeAffects(iGeo, oGeo);
    return MStatus::kSuccess;
  }
};
inline MObject QueryPassCar::iGeo, QueryPassCar::oGeo;

class QueryCacheTransform : public MPxTransform {
public:
  static MObject oCacheParams;
  static void* creator() { return new QueryCacheTransform; }
  static MStatus initialize() {
    MFnTypedAttribute t;
    oCacheParams = t.create("oCacheParams", "ocp", qCacheParamsData::kTypeId);
    t.setStorable(false);
    return addAttribute(oCacheParams);
  }
};
inline MObject QueryCacheTransform::oCacheParams;

class QueryCache : public MPxLocatorNode {
public:
  static void* creator() { return new QueryCache; }
  static MStatus initialize() { return MStatus::kSuccess; }
};

inline void registerQueryFixtures() {
  static const bool done = [] {
    MObject none;
    MFnPlugin plugin(none);
    plugin.registerNode("qMaterial", materialNodeTypeId(), QueryPassCar::creator, QueryPassCar::initialize);
    plugin.registerNode("qRestShape", restShapeNodeTypeId(), QueryPassCar::creator, QueryPassCar::initialize);
    plugin.registerTransform("qCacheTransform", MTypeId(0x123B, 0xA1), QueryCacheTransform::creator,
                             QueryCacheTransform::initialize, MPxTransformationMatrix::creator,
                             MPxTransformationMatrix::baseTransformationMatrixId);
    plugin.registerNode("qCache", MTypeId(0x123B, 0xA3), QueryCache::creator, QueryCache::initialize,
                        MPxNode::kLocatorNode);
    return true;
  }();
  (void)done;
}

/// The solver pair as the main command names it, with its embedder.
inline const char* kQuerySolver =
    "createNode qSolverTransform -n qSolver1; createNode qSolver -n qSolver1Shape -p qSolver1;"
    "connectAttr time1.outTime qSolver1.iTime; connectAttr qSolver1.oSolverParams qSolver1Shape.iSolverParams;"
    "polyCube -n A; polyCube -n B; polyCube -n C; polyCube -n D; polyCube -n R;"
    "deformer -type qEmbedder -n qEmbedder1 AShape; deformer -e -g RShape qEmbedder1;"
    "connectAttr qSolver1Shape.oSolved qEmbedder1.iSolved;";

/// geo -> cars... -> qSolver1Shape.iGeo[index] for the mesh transform `mesh`.
inline std::string queryTrain(const std::string& mesh, int mode, const std::vector<std::string>& cars, int index) {
  std::string mel = "createNode qGeo -n qGeo" + mesh + "; setAttr qGeo" + mesh + ".mode " + std::to_string(mode) +
                    "; connectAttr " + mesh + ".worldMatrix[0] qGeo" + mesh + ".iNeutralMatrix;";
  std::string previous = "qGeo" + mesh;
  for (const std::string& car : cars) {
    const std::string type = car.substr(0, car.find(' '));
    const std::string name = car.substr(car.find(' ') + 1);
    mel += "createNode " + type + " -n " + name + "; connectAttr " + previous + ".oGeo " + name + ".iGeo;";
    previous = name;
  }
  if (index >= 0) mel += "connectAttr " + previous + ".oGeo qSolver1Shape.iGeo[" + std::to_string(index) + "];";
  return mel;
}

inline std::string queryRig() {
  return std::string(kQuerySolver) +
         queryTrain("A", 0,
                    {"qTissue qTissueA", "qTet qTetA", "qMaterial qMaterialA1", "qMaterial qMaterialA2",
                     "qFiber qFiberA"},
                    0) +
         "createNode qLineOfAction -n qLineOfActionA;"
         "connectAttr qLineOfActionA.oLineOfActionData qFiberA.iLineOfActionData;"
         "connectAttr CShape.message qTissueA.collisionShape;"
         "connectAttr qGeoA.oGeo qEmbedder1.iGeo[0]; connectAttr qGeoA.oGeo qEmbedder1.iGeo[1];" +
         queryTrain("B", 0, {"qTissue qTissueB", "qMaterial qMaterialB1"}, 1) +
         "connectAttr qTissueA.oChildTissue qTissueB.iParentTissue;" + queryTrain("D", 1, {"qBone qBoneD"}, 2) +
         "createNode qAttachment -n qAttachment1; connectAttr qGeoA.oGeo qAttachment1.iGeo1;"
         "connectAttr qGeoD.oGeo qAttachment1.iGeo2; connectAttr qAttachment1.oAttachment qSolver1Shape.iAttachment[0];"
         "createNode qCacheTransform -n qSolver1Cache -p qSolver1;"
         "createNode qCache -n qSolver1CacheShape -p qSolver1Cache;"
         "connectAttr qSolver1Cache.oCacheParams qSolver1Shape.iCacheParams; select -cl;";
}

inline std::vector<std::string> nodeNames(const MObjectArray& nodes) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < nodes.length(); ++i)
    out.push_back(nodes[i].isNull() ? "" : MFnDependencyNode(nodes[i]).name().asChar());
  return out;
}

}  // namespace solver_test
