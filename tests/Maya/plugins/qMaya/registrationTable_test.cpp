// The plug-in's classes as registration sees them, read from this program's
// own copies of the plug-in's sources: the names, ids and draw keys of every
// row of the registration table, the attribute handles of every node class
// (null until the class registers, then naming its attributes in creation
// order), and what each creator makes.
//
// The loaded module keeps its own copies of these statics, so the suite
// registers this program's copies itself (under no plug-in) and removes
// them again through the same deregistration list the module uses.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MMatrix.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MPxGeometryFilter.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>
#include <maya/MPxTransform.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Maya/plugins/qMaya/qAttachment.h"
#include "Maya/plugins/qMaya/qAttachmentData.h"
#include "Maya/plugins/qMaya/qBone.h"
#include "Maya/plugins/qMaya/qBoneWarp.h"
#include "Maya/plugins/qMaya/qCache.h"
#include "Maya/plugins/qMaya/qCacheCmd.h"
#include "Maya/plugins/qMaya/qCacheDrawData.h"
#include "Maya/plugins/qMaya/qCacheParamsData.h"
#include "Maya/plugins/qMaya/qCacheTransformNode.h"
#include "Maya/plugins/qMaya/qCloth.h"
#include "Maya/plugins/qMaya/qCopyMeshCmd.h"
#include "Maya/plugins/qMaya/qDelaunayTetMesh.h"
#include "Maya/plugins/qMaya/qDelaunayTetMeshCmd.h"
#include "Maya/plugins/qMaya/qDrawOverride.h"
#include "Maya/plugins/qMaya/qEmbedder.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/plugins/qMaya/qFieldAdaptor.h"
#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/plugins/qMaya/qFindIntersectionsCmd.h"
#include "Maya/plugins/qMaya/qFindSelfIntersectCmd.h"
#include "Maya/plugins/qMaya/qFindVerticesByProximityCmd.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/plugins/qMaya/qHarmonicWarp.h"
#include "Maya/plugins/qMaya/qIsoMesh.h"
#include "Maya/plugins/qMaya/qIsoMeshCmd.h"
#include "Maya/plugins/qMaya/qLineOfAction.h"
#include "Maya/plugins/qMaya/qLineOfActionData.h"
#include "Maya/plugins/qMaya/qLineOfActionUtilCmd.h"
#include "Maya/plugins/qMaya/qMaterial.h"
#include "Maya/plugins/qMaya/qMeshCheckCmd.h"
#include "Maya/plugins/qMaya/qMuscleData.h"
#include "Maya/plugins/qMaya/qPaintAttachmentsByProximityCmd.h"
#include "Maya/plugins/qMaya/qPolyCombine.h"
#include "Maya/plugins/qMaya/qPolyCombineCmd.h"
#include "Maya/plugins/qMaya/qQueryCmd.h"
#include "Maya/plugins/qMaya/qRBFWarp.h"
#include "Maya/plugins/qMaya/qRestShape.h"
#include "Maya/plugins/qMaya/qRestShapeCmd.h"
#include "Maya/plugins/qMaya/qRivetToBone.h"
#include "Maya/plugins/qMaya/qRivetToBoneCmd.h"
#include "Maya/plugins/qMaya/qRivetToBoneLocator.h"
#include "Maya/plugins/qMaya/qSerializedBinaryData.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/plugins/qMaya/qSolverCmd.h"
#include "Maya/plugins/qMaya/qSolverDrawData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/plugins/qMaya/qSolverParamsData.h"
#include "Maya/plugins/qMaya/qSolverTransformNode.h"
#include "Maya/plugins/qMaya/qSolverUI.h"
#include "Maya/plugins/qMaya/qSubTissueData.h"
#include "Maya/plugins/qMaya/qTetNode.h"
#include "Maya/plugins/qMaya/qTissue.h"
#include "Maya/plugins/qMaya/qWarpCmd.h"
#include "Maya/plugins/qMaya/qWarpData.h"
#include "Maya/plugins/qMaya/qWarpDisplay.h"
#include "Maya/plugins/qMaya/qWarpDraw.h"
#include "Maya/qMayaUtils/DGCommand.h"
#include "Maya/qMayaUtils/qPluginMainUtils.h"

namespace registration_test {
namespace {

using Step = MStatus (*)(MFnPlugin&);

// Copies the characters into a std::string, so the result stays valid after the MString is gone
// and the EXPECT macros compare and print text rather than pointers.
std::string str(const MString& s) { return s.asChar(); }

/// A row of the registration table with the statics its class supplies.
/// Commands have no id; only the shape and the locators have draw keys.
struct Row {
  // Position in the table, counted from 1. The first test requires it to go up by exactly one per
  // row, so inserting a row means renumbering those after it.
  int number;
  // The expected type name, or the command name for a command row. It is written out as a literal
  // so that the class's static is checked against something independent of it.
  std::string name;
  // The low part of the type id; the full id is 0x123B00 + n. Command rows leave it at 0.
  unsigned int n = 0;
  // The expected draw keys as literals. Both are empty strings in rows whose class is not drawn.
  std::string classification, registrant;
  // The statics are held by address, and which of them are null tells the kinds of row apart: a
  // command row sets commandName alone, the others set typeName and typeId, and a drawn class sets
  // both draw pointers as well.
  const MString* typeName = nullptr;
  const MTypeId* typeId = nullptr;
  // Non-null marks a command row; the first test branches on it before it touches typeId, which is
  // null there.
  const MString* commandName = nullptr;
  const MString* drawClassification = nullptr;
  const MString* drawRegistrant = nullptr;
  /// Registers this program's copy of the class (types only).
  Step step = nullptr;
};

// Row for a plug-in data type. registerPluginData<T> already has the signature of Step, so its
// address is stored without a wrapping lambda.
template <class T>
Row data(int number, const char* name, unsigned int n) {
  return {number, name, n, "", "", &T::kTypeName, &T::kTypeId, nullptr, nullptr, nullptr, &registerPluginData<T>};
}
// Row for a plain dependency node. The node kind is an extra argument that Step has no room for,
// so a lambda without captures, which converts to a function pointer, supplies it.
template <class T>
Row dependNode(int number, const char* name, unsigned int n) {
  return {number, name, n, "", "", &T::kTypeName, &T::kTypeId, nullptr, nullptr, nullptr,
          [](MFnPlugin& p) { return registerPluginNode<T>(p, MPxNode::kDependNode); }};
}
// Row for a deformer. It differs from dependNode only in the node kind, which must agree with the
// class's Maya base: the rows built here are the ones that expectNode later checks against
// MPxDeformerNode.
template <class T>
Row deformer(int number, const char* name, unsigned int n) {
  return {number, name, n, "", "", &T::kTypeName, &T::kTypeId, nullptr, nullptr, nullptr,
          [](MFnPlugin& p) { return registerPluginNode<T>(p, MPxNode::kDeformerNode); }};
}
// Row for a transform node. These have their own registration function, which needs no node kind,
// so its address serves as the step.
template <class T>
Row transform(int number, const char* name, unsigned int n) {
  return {number, name, n, "", "", &T::kTypeName, &T::kTypeId, nullptr, nullptr, nullptr,
          &registerPluginTransform<T>};
}
// Row for a command: no id, no type name and a null step. The suite therefore leaves commands
// unregistered, and they are tested by calling their creators directly.
template <class T>
Row command(int number, const char* name) {
  return {number, name, 0, "", "", nullptr, nullptr, &T::kCommandName, nullptr, nullptr, nullptr};
}
// Row for a drawn locator. Data is the draw data class that selects the qDrawOverride instance
// registered together with the node, so T and Data have to be paired as in the expectDrawOverride
// checks.
template <class T, class Data>
Row locator(int number, const char* name, unsigned int n, const char* classification, const char* registrant) {
  return {number,
          name,
          n,
          classification,
          registrant,
          &T::kTypeName,
          &T::kTypeId,
          nullptr,
          &T::kDrawClassification,
          &T::kDrawRegistrantId,
          [](MFnPlugin& p) { return registerPluginLocatorWithOverride<T, qDrawOverride<Data>>(p); }};
}

/// Rows 1 to 54 (the paintable rows and the callback carry no class
/// statics of their own).
const std::vector<Row>& table() {
  // Built on the first call and kept for the whole run. The rows hold addresses of class statics,
  // which are valid whether or not those statics have been constructed yet; their values are read
  // later, inside the tests.
  static const std::vector<Row> rows = {
      data<qSolverParamsData>(1, "qSolverParamsData", 0x93),
      data<qCacheParamsData>(2, "qCacheParamsData", 0xA2),
      data<qGeoData>(3, "qGeoData", 0x95),
      data<qSubTissueData>(4, "qSubTissueData", 0xA6),
      data<qAttachmentData>(5, "qAttachmentData", 0x98),
      data<qSolverOutputData>(6, "qSolverOutputData", 0x91),
      data<qMuscleData>(7, "qMuscleData", 0x9D),
      data<qSerializedBinaryData>(8, "qSerializedBinaryData", 0xD6),
      data<qLineOfActionData>(9, "qLineOfActionData", 0xA8),
      data<qFieldData>(10, "qFieldData", 0xA9),
      data<qWarpData>(11, "qWarpData", 0xC4),
      dependNode<qIsoMesh>(12, "qIsoMesh", 0xA0),
      dependNode<qDelaunayTetMesh>(13, "qDelaunayTetMesh", 0x9F),
      dependNode<qGeoNode>(14, "qGeo", 0x94),
      dependNode<qTissue>(15, "qTissue", 0x9E),
      dependNode<qBone>(16, "qBone", 0x9B),
      dependNode<qCloth>(17, "qCloth", 0xA4),
      dependNode<qLineOfAction>(18, "qLineOfAction", 0xA7),
      dependNode<qPolyCombine>(19, "qPolyCombine", 0xD2),
      dependNode<qFieldAdaptor>(20, "qFieldAdaptor", 0xAA),
      deformer<qTetNode>(21, "qTet", 0x96),
      deformer<qEmbedder>(22, "qEmbedder", 0x99),
      deformer<qAttachment>(23, "qAttachment", 0x97),
      deformer<qMaterial>(24, "qMaterial", 0x9A),
      deformer<qFiber>(25, "qFiber", 0x9C),
      deformer<qHarmonicWarp>(26, "qHarmonicWarp", 0xC0),
      deformer<qRBFWarp>(27, "qRBFWarp", 0xC1),
      deformer<qBoneWarpNode>(28, "qBoneWarp", 0xC2),
      deformer<qRivetToBoneNode>(29, "qRivetToBone", 0xAB),
      deformer<qRestShape>(30, "qRestShape", 0xAD),
      transform<qSolverTransformNode>(31, "qSolverTransform", 0x92),
      transform<qCacheTransformNode>(32, "qCacheTransform", 0xA1),
      command<qSolverCmd>(33, "orvane"),
      command<qCacheCmd>(34, "qCache"),
      command<qQueryCmd>(35, "qQuery"),
      command<qIsoMeshCmd>(36, "qIsoMesh"),
      command<qDelaunayTetMeshCmd>(37, "qDelaunayTetMesh"),
      command<qCopyMeshCmd>(38, "qCopyMesh"),
      command<qFindVerticesByProximityCmd>(39, "qFindVerticesByProximity"),
      command<qPaintAttachmentsByProximityCmd>(40, "qPaintAttachmentsByProximity"),
      command<qLineOfActionUtilCmd>(41, "qLineOfActionUtil"),
      command<qPolyCombineCmd>(42, "qPolyCombine"),
      command<qMeshCheckCmd>(43, "qMeshCheck"),
      command<qFindIntersectionsCmd>(44, "qFindIntersections"),
      command<qFindSelfIntersectCmd>(45, "qFindSelfIntersections"),
      command<qWarpCmd<qHarmonicWarp>>(46, "qHarmonicWarp"),
      command<qWarpCmd<qRBFWarp>>(47, "qRBFWarp"),
      command<qWarpCmd<qBoneWarpNode>>(48, "qBoneWarp"),
      command<qRivetToBoneCmd>(49, "qRivetToBone"),
      command<qRestShapeCmd>(50, "qRestShape"),
      {51, "qSolver", 0x90, "drawdb/geometry/qSolver", "qSolverNodePlugin", &qSolver::kTypeName, &qSolver::kTypeId,
       nullptr, &qSolver::kDrawClassification, &qSolver::kDrawRegistrantId,
       [](MFnPlugin& p) {
         // The shape is the one row that also needs a UI class, so it is spelled out as an
         // aggregate instead of going through a helper template.
         return registerPluginShapeWithOverride<qSolver, qSolverUI, qDrawOverride<qSolverDrawData>>(p);
       }},
      locator<qCache, qCacheDrawData>(52, "qCache", 0xA3, "drawdb/geometry/qCache", "qCachePlugin"),
      locator<qWarpDisplay, qWarpDrawData>(53, "qWarpDisplay", 0xC3, "drawdb/geometry/qWarpDisplay",
                                           "qWarpDisplayPlugin"),
      locator<qRivetToBoneLocator, qRivetToBoneDrawData>(54, "qRivetToBoneLocator", 0xAC,
                                                         "drawdb/geometry/qRivetToBone", "qRivetToBonePlugin"),
  };
  return rows;
}

// Walks the table once, comparing the class statics with the literals beside them and collecting
// ids and names in sets so that repeats show up. It reads statics only and needs nothing
// registered, hence TEST and not the ModuleClasses fixture.
TEST(RegistrationTable, EveryRowNamesItsClassStaticsWithAnIdInTheBlock0x123B) {
  std::set<unsigned int> ids;
  // Two sets, because a command may share its name with a node type: qIsoMesh is both row 12 and
  // row 36. A name has to be unique only among its own kind.
  std::set<std::string> typeNames, commandNames;
  int previous = 0;
  for (const Row& row : table()) {
    SCOPED_TRACE("row " + std::to_string(row.number) + " " + row.name);
    // Checks for gaps and repeats in the numbering; together with the final check that previous is
    // 54 it fixes the length of the table.
    EXPECT_EQ(row.number, previous + 1);
    previous = row.number;
    if (row.commandName) {
      EXPECT_EQ(str(*row.commandName), row.name);
      // insert reports false when the name is already in the set, so a duplicate command name
      // fails here at the second row that uses it.
      EXPECT_TRUE(commandNames.insert(row.name).second);
      // A command has no type id and no draw keys, so the checks below, which dereference typeName
      // and typeId, must not be reached.
      continue;
    }
    // An ASSERT, since the next lines dereference both pointers.
    ASSERT_TRUE(row.typeName && row.typeId);
    EXPECT_EQ(str(*row.typeName), row.name);
    // For qGeoData n is 0x95, so the id must be 0x123B95.
    EXPECT_EQ(row.typeId->id(), 0x123B00u + row.n);
    // Builds the same id from its two parts. The two-argument MTypeId constructor puts the prefix
    // above the low eight bits, so 0x123B and 0x95 again give 0x123B95.
    EXPECT_EQ(*row.typeId, MTypeId(0x123B, row.n));
    EXPECT_TRUE(ids.insert(row.typeId->id()).second);
    EXPECT_TRUE(typeNames.insert(row.name).second);
    if (row.drawClassification) {
      EXPECT_EQ(str(*row.drawClassification), row.classification);
      // Dereferenced without a check of its own: a row sets both draw pointers or neither, so a
      // non-null drawClassification implies a registrant.
      EXPECT_EQ(str(*row.drawRegistrant), row.registrant);
    } else {
      // Catches a row that states a classification but was built by a helper that passes no draw
      // statics; otherwise its literal would go unchecked.
      EXPECT_TRUE(row.classification.empty());
    }
  }
  EXPECT_EQ(previous, 54);
  // Rows 1 to 32 and 51 to 54 carry an id, which makes 32 + 4 = 36. A smaller number would mean
  // that two rows share one.
  EXPECT_EQ(ids.size(), 36u);
  // The commands are rows 33 to 50, which makes 18.
  EXPECT_EQ(commandNames.size(), 18u);
  // The draw keys are those of rows 51 to 54 only.
  EXPECT_EQ(std::count_if(table().begin(), table().end(), [](const Row& r) { return r.drawClassification; }), 4);
  // 0xA5 is the one unused id inside the plug-in's range.
  EXPECT_EQ(ids.count(0x123BA5u), 0u);
}

/// A node class's attribute handles in the order its initialize creates
/// them, each with the long name it must carry.
struct Handle {
  // Points at the class's static and does not copy it. The static is null until the class
  // registers, so the same list can be read before registration for the snapshot and afterwards
  // for the names.
  MObject* handle;
  // Kept as a literal because it does not follow from the handle's name: qSolver::ab_showVolumes
  // names the attribute showTetMeshes.
  const char* longName;
};
// One node class with its handles. The type name is used to create a node of the class, whose own
// attribute list is then compared with the handles.
struct NodeClass {
  const MString* typeName;
  std::vector<Handle> handles;
};

// Covers the 25 node types of the registration table, rows 12 to 32 and 51 to 54. The order of the
// classes is free, but the handles inside a class must stay in creation order, because the test
// compares them with the order in which a node lists its attributes. A new attribute needs an
// entry at its place here and a change to the total of 231.
const std::vector<NodeClass>& nodeClasses() {
  static const std::vector<NodeClass> classes = {
      {&qAttachment::kTypeName,
       {{&qAttachment::ae_attachmentMode, "attachmentMode"}, {&qAttachment::af_stiffness, "stiffness"},
        {&qAttachment::ae_stiffnessExp, "stiffnessExp"}, {&qAttachment::ab_isHard, "isHard"},
        {&qAttachment::ab_maintainOffset, "maintainOffset"}, {&qAttachment::ae_correspondence, "correspondence"},
        {&qAttachment::ab_show, "show"}, {&qAttachment::ax_iGeo1, "iGeo1"}, {&qAttachment::ax_iGeo2, "iGeo2"},
        {&qAttachment::ai_uniqueID, "uniqueID"}, {&qAttachment::ax_oAttachment, "oAttachment"}}},
      {&qBone::kTypeName,
       {{&qBone::ax_iGeo, "iGeo"}, {&qBone::ax_oGeo, "oGeo"}, {&qBone::ab_enable, "enable"},
        {&qBone::am_animatedMesh, "animatedMesh"}, {&qBone::ab_collisions, "collisions"},
        {&qBone::ab_collisionVolume, "collisionVolume"}, {&qBone::ab_hardContact, "hardContact"},
        {&qBone::ad_contactStiffness, "contactStiffness"}, {&qBone::ae_contactStiffnessExp, "contactStiffnessExp"},
        {&qBone::ab_contactSliding, "contactSliding"}}},
      {&qBoneWarpNode::kTypeName,
       {{&qBoneWarpNode::am_sourceMesh, "sourceMesh"}, {&qBoneWarpNode::am_targetMesh, "targetMesh"},
        {&qBoneWarpNode::ab_recompute, "recompute"}, {&qBoneWarpNode::ax_oDraw, "oDraw"},
        {&qBoneWarpNode::am_tetMesh, "tetMesh"}, {&qBoneWarpNode::ai_cacheHash, "cacheHash"},
        {&qBoneWarpNode::ad_tetSize, "tetSize"}, {&qBoneWarpNode::ai_maxResolution, "maxResolution"},
        {&qBoneWarpNode::ad_surfacePenalty, "surfacePenalty"}, {&qBoneWarpNode::ab_showTetMesh, "showTetMesh"},
        {&qBoneWarpNode::afa_landmarks, "landmarks"}, {&qBoneWarpNode::aca_landmarkList, "landmarkList"},
        {&qBoneWarpNode::ai_boneTetMeshResolution, "boneTetMeshResolution"},
        {&qBoneWarpNode::ai_maxIterations, "maxIterations"}, {&qBoneWarpNode::ab_showBoneTetMesh, "showBoneTetMesh"},
        {&qBoneWarpNode::ab_showLandmarks, "showLandmarks"}, {&qBoneWarpNode::amha_boneTetMeshes, "boneTetMeshes"},
        {&qBoneWarpNode::ai2a_boneCacheHashes, "boneCacheHashes"}}},
      {&qCache::kTypeName, {{&qCache::am_iCache, "iCache"}}},
      {&qCacheTransformNode::kTypeName,
       {{&qCacheTransformNode::ab_cache, "cache"}, {&qCacheTransformNode::ad_startFrame, "startFrame"},
        {&qCacheTransformNode::ad_endFrame, "endFrame"}, {&qCacheTransformNode::ax_oCacheParams, "oCacheParams"}}},
      {&qCloth::kTypeName,
       {{&qCloth::ab_enable, "enable"}, {&qCloth::ae_material, "material"}, {&qCloth::ae_bendRestAngle, "bendRestAngle"},
        {&qCloth::ad_restScaleEnvelope, "restScaleEnvelope"}, {&qCloth::ad_pressureEnvelope, "pressureEnvelope"},
        {&qCloth::ad_surfaceTensionEnvelope, "surfaceTensionEnvelope"},
        {&qCloth::ad_inertialDamping, "inertialDamping"}, {&qCloth::ab_collisions, "collisions"},
        {&qCloth::ab_selfCollisions, "selfCollisions"}, {&qCloth::am_collisionMesh, "collisionMesh"},
        {&qCloth::amsg_collisionShape, "collisionShape"}, {&qCloth::ab_hardContact, "hardContact"},
        {&qCloth::ad_contactStiffness, "contactStiffness"}, {&qCloth::ae_contactStiffnessExp, "contactStiffnessExp"},
        {&qCloth::ab_contactSliding, "contactSliding"}, {&qCloth::ax_iGeo, "iGeo"}, {&qCloth::ax_oGeo, "oGeo"},
        {&qCloth::ax_fields, "fields"}}},
      {&qDelaunayTetMesh::kTypeName,
       {{&qDelaunayTetMesh::ab_recompute, "recompute"}, {&qDelaunayTetMesh::ad_refinementQuality, "refinementQuality"},
        {&qDelaunayTetMesh::ab_limitMaxTime, "limitMaxTime"}, {&qDelaunayTetMesh::ad_maxTimeSeconds, "maxTimeSeconds"},
        {&qDelaunayTetMesh::am_iMesh, "iMesh"}, {&qDelaunayTetMesh::am_oMesh, "oMesh"}}},
      {&qEmbedder::kTypeName, {{&qEmbedder::ax_iSolved, "iSolved"}, {&qEmbedder::ax_iGeo, "iGeo"}}},
      {&qFiber::kTypeName,
       {{&qFiber::ad_strength, "strength"}, {&qFiber::ae_strengthExp, "strengthExp"},
        {&qFiber::ad_contractionLimit, "contractionLimit"}, {&qFiber::ad_excitation, "excitation"},
        {&qFiber::at_endPoints, "endPoints"}, {&qFiber::ab_enableMuscleGrowth, "enableMuscleGrowth"},
        {&qFiber::ad_muscleGrowthScale, "muscleGrowthScale"},
        {&qFiber::ab_useLoaForMuscleGrowth, "useLoaForMuscleGrowth"}, {&qFiber::ax_iGeo, "iGeo"},
        {&qFiber::ax_oMuscle, "oMuscle"}, {&qFiber::ax_oGeo, "oGeo"},
        {&qFiber::ax_iLineOfActionData, "iLineOfActionData"}}},
      {&qFieldAdaptor::kTypeName,
       {{&qFieldAdaptor::amsg_field, "field"}, {&qFieldAdaptor::ab_isNormal, "isNormal"},
        {&qFieldAdaptor::ax_outField, "outField"}}},
      {&qGeoNode::kTypeName,
       {{&qGeoNode::ax_oGeo, "oGeo"}, {&qGeoNode::ae_mode, "mode"}, {&qGeoNode::ax_iSolverParams, "iSolverParams"},
        {&qGeoNode::am_iNeutralMesh, "iNeutralMesh"}, {&qGeoNode::ax_iNeutralMatrix, "iNeutralMatrix"},
        {&qGeoNode::ai_IDHi, "IDHi"}, {&qGeoNode::ai_IDLo, "IDLo"}}},
      {&qHarmonicWarp::kTypeName,
       {{&qHarmonicWarp::am_sourceMesh, "sourceMesh"}, {&qHarmonicWarp::am_targetMesh, "targetMesh"},
        {&qHarmonicWarp::ab_recompute, "recompute"}, {&qHarmonicWarp::ax_oDraw, "oDraw"},
        {&qHarmonicWarp::axa_inputTransforms, "inputTransforms"},
        {&qHarmonicWarp::axa_outputTransforms, "outputTransforms"}, {&qHarmonicWarp::am_tetMesh, "tetMesh"},
        {&qHarmonicWarp::ai_cacheHash, "cacheHash"}, {&qHarmonicWarp::ad_tetSize, "tetSize"},
        {&qHarmonicWarp::ai_maxResolution, "maxResolution"}, {&qHarmonicWarp::ad_surfacePenalty, "surfacePenalty"},
        {&qHarmonicWarp::ab_showTetMesh, "showTetMesh"}}},
      {&qIsoMesh::kTypeName,
       {{&qIsoMesh::ab_recompute, "recompute"}, {&qIsoMesh::ad_isosurfaceValue, "isosurfaceValue"},
        {&qIsoMesh::ad_triangleSize, "triangleSize"}, {&qIsoMesh::ai_resolution, "resolution"},
        {&qIsoMesh::ae_precision, "precision"}, {&qIsoMesh::ae_inputGeometry, "inputGeometry"},
        {&qIsoMesh::ab_produceManifoldMesh, "produceManifoldMesh"},
        {&qIsoMesh::ab_limitMaxIterations, "limitMaxIterations"}, {&qIsoMesh::ai_maxIterations, "maxIterations"},
        {&qIsoMesh::ab_limitMaxTime, "limitMaxTime"}, {&qIsoMesh::ad_maxTimeSeconds, "maxTimeSeconds"},
        {&qIsoMesh::am_iMesh, "iMesh"}, {&qIsoMesh::am_oMesh, "oMesh"}}},
      {&qLineOfAction::kTypeName,
       {{&qLineOfAction::af_maxExcitation, "maxExcitation"}, {&qLineOfAction::af_stretchBias, "stretchBias"},
        {&qLineOfAction::af_posSensitivity, "posSensitivity"}, {&qLineOfAction::af_velSensitivity, "velSensitivity"},
        {&qLineOfAction::af_accSensitivity, "accSensitivity"}, {&qLineOfAction::ac_curves, "curves"},
        {&qLineOfAction::af_oLength, "oLength"}, {&qLineOfAction::ax_oLineOfActionData, "oLineOfActionData"}}},
      {&qMaterial::kTypeName,
       {{&qMaterial::ad_youngsModulus, "youngsModulus"}, {&qMaterial::ae_youngsModulusExp, "youngsModulusExp"},
        {&qMaterial::ad_poissonsRatio, "poissonsRatio"}, {&qMaterial::ad_volumeConservation, "volumeConservation"},
        {&qMaterial::ae_volumeConservationExp, "volumeConservationExp"}, {&qMaterial::ad_massDensity, "massDensity"},
        {&qMaterial::ad_tensileStiffness, "tensileStiffness"},
        {&qMaterial::ae_tensileStiffnessExp, "tensileStiffnessExp"},
        {&qMaterial::ad_shearStiffness, "shearStiffness"}, {&qMaterial::ae_shearStiffnessExp, "shearStiffnessExp"},
        {&qMaterial::ad_bendStiffness, "bendStiffness"}, {&qMaterial::ae_bendStiffnessExp, "bendStiffnessExp"},
        {&qMaterial::ad_clothMassDensity, "clothMassDensity"}, {&qMaterial::ad_restScale, "restScale"},
        {&qMaterial::ad_pressure, "pressure"}, {&qMaterial::ad_surfaceTension, "surfaceTension"},
        {&qMaterial::ax_iGeo, "iGeo"}, {&qMaterial::ax_oGeo, "oGeo"}}},
      {&qPolyCombine::kTypeName, {{&qPolyCombine::am_inputPoly, "inputPoly"}, {&qPolyCombine::am_output, "output"}}},
      {&qRBFWarp::kTypeName,
       {{&qRBFWarp::am_sourceMesh, "sourceMesh"}, {&qRBFWarp::am_targetMesh, "targetMesh"},
        {&qRBFWarp::ab_recompute, "recompute"}, {&qRBFWarp::ax_oDraw, "oDraw"},
        {&qRBFWarp::ai_maxKernelCenters, "maxKernelCenters"}, {&qRBFWarp::ab_showKernels, "showKernels"}}},
      {&qRestShape::kTypeName,
       {{&qRestShape::ax_iGeo, "iGeo"}, {&qRestShape::ax_oGeo, "oGeo"},
        {&qRestShape::af_surfacePenalty, "surfacePenalty"}, {&qRestShape::ae_surfacePenaltyExp, "surfacePenaltyExp"},
        {&qRestShape::ata_target, "target"}, {&qRestShape::ada_targetWeight, "targetWeight"}}},
      {&qRivetToBoneNode::kTypeName,
       {{&qRivetToBoneNode::ax_storage, "storage"}, {&qRivetToBoneNode::ax_cvIndices, "cvIndices"},
        {&qRivetToBoneNode::am_rivetMesh, "rivetMesh"}, {&qRivetToBoneNode::ax_segments, "segments"}}},
      {&qRivetToBoneLocator::kTypeName, {{&qRivetToBoneLocator::ax_segments, "segments"}}},
      {&qSolver::kTypeName,
       {{&qSolver::axa_iGeo, "iGeo"},
        {&qSolver::axa_iAttachment, "iAttachment"},
        {&qSolver::axa_iMuscle, "iMuscle"},
        {&qSolver::ab_collisionDetection, "collisionDetection"},
        {&qSolver::ad_collisionPointSpacing, "collisionPointSpacing"},
        {&qSolver::ae_integrator, "integrator"},
        {&qSolver::ai_maxNewtonIterations, "maxNewtonIterations"},
        {&qSolver::ai_substeps, "substeps"},
        {&qSolver::ad_framesPerSecond, "framesPerSecond"},
        {&qSolver::ad_stiffnessDamping, "stiffnessDamping"},
        {&qSolver::ad_massDamping, "massDamping"},
        {&qSolver::ac_gravity, "gravity"},
        {&qSolver::ad_gravityX, "gravityX"},
        {&qSolver::ad_gravityY, "gravityY"},
        {&qSolver::ad_gravityZ, "gravityZ"},
        {&qSolver::ax_iSolverParams, "iSolverParams"},
        {&qSolver::ax_iCacheParams, "iCacheParams"},
        {&qSolver::ab_showBones, "showBones"},
        {&qSolver::ab_showVolumes, "showTetMeshes"},
        {&qSolver::ae_showAttachments, "showAttachments"},
        {&qSolver::ae_showCollisions, "showCollisions"},
        {&qSolver::ae_showMaterials, "showMaterials"},
        {&qSolver::ab_showMuscleFibers, "showMuscleFibers"},
        {&qSolver::ab_showAxes, "showAxes"},
        {&qSolver::acr_attachmentColorRamp, "attachmentColorRamp"},
        {&qSolver::acr_collisionColorRamp, "collisionColorRamp"},
        {&qSolver::acr_materialColorRamp, "materialColorRamp"},
        {&qSolver::ax_oSolved, "oSolved"},
        {&qSolver::am_oCache, "oCache"},
        {&qSolver::ai_uniqueIntegerHi, "uniqueIntegerHi"},
        {&qSolver::ai_uniqueIntegerLo, "uniqueIntegerLo"}}},
      {&qSolverTransformNode::kTypeName,
       {{&qSolverTransformNode::ab_enable, "enable"}, {&qSolverTransformNode::at_iTime, "iTime"},
        {&qSolverTransformNode::ad_startFrame, "startFrame"},
        {&qSolverTransformNode::ax_oSolverParams, "oSolverParams"}}},
      {&qTetNode::kTypeName,
       {{&qTetNode::af_tetSize, "tetSize"}, {&qTetNode::af_surfaceRefinement, "surfaceRefinement"},
        {&qTetNode::af_refinementPropagation, "refinementPropagation"}, {&qTetNode::ae_fillInterior, "fillInterior"},
        {&qTetNode::ai_maxResolution, "maxResolution"}, {&qTetNode::ai_cacheHash, "cacheHash"},
        {&qTetNode::am_iTet, "iTet"}, {&qTetNode::ax_iGeo, "iGeo"}, {&qTetNode::am_oMesh, "oMesh"},
        {&qTetNode::ax_oGeo, "oGeo"}}},
      {&qTissue::kTypeName,
       {{&qTissue::ab_enable, "enable"},
        {&qTissue::ae_material, "material"},
        {&qTissue::ad_compressionResistance, "compressionResistance"},
        {&qTissue::ad_transverseAnisotropy, "transverseAnisotropy"},
        {&qTissue::ad_inertialDamping, "inertialDamping"},
        {&qTissue::ad_restScaleEnvelope, "restScaleEnvelope"},
        {&qTissue::ad_pressureEnvelope, "pressureEnvelope"},
        {&qTissue::ad_surfaceTensionEnvelope, "surfaceTensionEnvelope"},
        {&qTissue::ab_collisions, "collisions"},
        {&qTissue::ab_collisionVolume, "collisionVolume"},
        {&qTissue::ab_selfCollisions, "selfCollisions"},
        {&qTissue::am_collisionMesh, "collisionMesh"},
        {&qTissue::amsg_collisionShape, "collisionShape"},
        {&qTissue::ab_hardContact, "hardContact"},
        {&qTissue::ad_contactStiffness, "contactStiffness"},
        {&qTissue::ae_contactStiffnessExp, "contactStiffnessExp"},
        {&qTissue::ab_contactSliding, "contactSliding"},
        {&qTissue::ax_oChildTissue, "oChildTissue"},
        {&qTissue::ax_iParentTissue, "iParentTissue"},
        {&qTissue::ax_iGeo, "iGeo"},
        {&qTissue::ax_oGeo, "oGeo"},
        {&qTissue::ax_serializedCache, "serializedCache"},
        {&qTissue::ax_fields, "fields"}}},
      {&qWarpDisplay::kTypeName, {{&qWarpDisplay::ax_iDraw, "iDraw"}}},
  };
  return classes;
}

/// Whether each handle was null before this program registered anything;
/// taken once, on the first call.
const std::vector<bool>& nullBeforeRegistration() {
  // The initialiser runs once, so later calls return the values seen the first time, even though
  // the handles have been filled in since. The first call must therefore come before any
  // registration.
  static const std::vector<bool> snapshot = [] {
    std::vector<bool> v;
    // Flattens the nested lists into one vector. The reader has to walk the classes and handles in
    // this same order, with one index running across class boundaries.
    for (const NodeClass& c : nodeClasses())
      for (const Handle& h : c.handles) v.push_back(h.handle->isNull());
    return v;
  }();
  return snapshot;
}

/// This program's copies of the table's types, registered under no plug-in
/// for the suite and removed again afterwards.
class ModuleClasses : public ::testing::Test {
protected:
  // Runs once before the first test of the suite: it takes the snapshot, then registers the
  // table's types in row order, which puts the data types ahead of the nodes. The outcome goes
  // into a flag that SetUp asserts, so a failed registration fails the tests instead of passing
  // unnoticed.
  static void SetUpTestSuite() {
    // The return value is not needed; the call fixes the snapshot while the handles are still
    // untouched. Moved below the loop, it would record filled handles and the null check would
    // fail.
    nullBeforeRegistration();
    MayaStandin::setEcho(false);
    MObject none;
    MFnPlugin plugin(none);
    // Starts from an empty list, so that what TearDownTestSuite later runs is what the steps below
    // have added.
    deregistrationList.clear();
    // Rows without a step, the commands, are passed over. Because && short-circuits, no further
    // step is run after the first failure.
    for (const Row& row : table())
      if (row.step) registered = registered && bool(row.step(plugin));
  }
  // Undoes SetUpTestSuite. It also runs when registration stopped part way, and then has just the
  // entries that were added before the failure.
  static void TearDownTestSuite() {
    // Empties the scene first, so that no node of these classes is still alive when its type is
    // removed.
    MayaStandin::newScene();
    MObject none;
    MFnPlugin plugin(none);
    // Works from the back, so types go in the reverse of the order in which they were registered.
    // The entry is popped whether or not its call succeeded, which keeps the loop finite, and
    // EXPECT lets the remaining types be removed after a failure.
    while (!deregistrationList.empty()) {
      EXPECT_TRUE(deregistrationList.back()(plugin));
      deregistrationList.pop_back();
    }
  }
  void SetUp() override {
    // Fails when the loaded module still holds the same type ids.
    ASSERT_TRUE(registered) << "this program's copies of the plug-in's types did not register";
    // Gives the test an empty scene, so the fixed made_ names used by the helpers are free.
    MayaStandin::newScene();
  }
  // Drops the nodes the test made. Pointers obtained from createUser must not be used past this
  // point.
  void TearDown() override { MayaStandin::newScene(); }

  // Makes a node of the given type and returns its object, found again by the name made_ plus the
  // type. The name is fixed, so a type should be created once per scene: Maya renames a second
  // node of the same name, and the lookup would then return the first one.
  static MObject create(const std::string& type) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. After a failure the object handed back may be null.
    EXPECT_TRUE(MayaStandin::executeMel("createNode " + type + " -n made_" + type)) << type;
    MSelectionList l;
    l.add(("made_" + type).c_str());
    MObject o;
    l.getDependNode(0, o);
    return o;
  }
  // Creates a node and returns the plug-in object behind it, or null if that object is not a T, so
  // callers assert the result. The scene owns the object: do not delete it or keep it beyond the
  // next newScene.
  template <class T>
  static T* createUser(const MString& type) {
    return dynamic_cast<T*>(MFnDependencyNode(create(str(type))).userNode());
  }

  // Static, because gtest calls SetUpTestSuite without a fixture object and makes a new object for
  // each test.
  static bool registered;
};
// Starts true because the setup loop combines the results with &&; starting from false, it would
// run no step at all.
bool ModuleClasses::registered = true;

// Goes through the classes one by one. It checks that a handle was null in the snapshot and now
// names the right attribute, then creates a node and compares the attribute order it reports with
// the order expected from the handle list.
TEST_F(ModuleClasses, HandlesAreNullUntilTheirClassRegistersThenNameItsAttributesInCreationOrder) {
  const std::vector<bool>& wasNull = nullBeforeRegistration();
  // Index into the flattened snapshot. It is declared outside both loops because it runs on from
  // one class to the next, and at the end it equals the number of handles visited.
  std::size_t k = 0;
  for (const NodeClass& c : nodeClasses()) {
    SCOPED_TRACE(str(*c.typeName));
    for (const Handle& h : c.handles) {
      EXPECT_TRUE(wasNull[k++]) << h.longName;
      // Stops the test on a null handle, since the name lookup below needs a real attribute.
      ASSERT_FALSE(h.handle->isNull()) << h.longName;
      MStatus s;
      // MFnAttribute::name gives the long name, so this also catches two handles that were swapped
      // when the attributes were created.
      EXPECT_EQ(str(MFnAttribute(*h.handle).name(&s)), h.longName);
      // Checked separately so that a failed call is reported as such and not merely as a name that
      // differs.
      EXPECT_TRUE(s) << h.longName;
    }
    // The node lists its attributes in the order they were added, a
    // compound's children right after it; a child created before its
    // compound (landmarks) therefore follows it there.
    std::vector<std::string> listed;
    const MObject node = create(str(*c.typeName));
    MFnDependencyNode fn(node);
    // The node also lists attributes inherited from its Maya base. Those match no handle and are
    // left out, so what remains is the class's own attributes in the order in which the node
    // reports them.
    for (unsigned int i = 0; i < fn.attributeCount(); ++i) {
      const MObject a = fn.attribute(i);
      for (const Handle& h : c.handles)
        if (a == *h.handle) listed.push_back(h.longName);
    }
    // The expected order, derived from the handle list by moving children behind their compound.
    // For the bone warp the handles run landmarks, landmarkList, while the node is expected to
    // list landmarkList, landmarks.
    std::vector<std::string> added;
    for (const Handle& h : c.handles) {
      if (!MFnAttribute(*h.handle).parent().isNull()) continue;  // listed with its compound
      added.push_back(h.longName);
      // Looks through the whole class again for handles whose parent is the one just added. For
      // qSolver's gravity this appends gravityX, gravityY and gravityZ, in handle order. One level
      // is handled; a child that is itself a compound would not have its own children added.
      for (const Handle& child : c.handles)
        if (MFnAttribute(*child.handle).parent() == *h.handle) added.push_back(child.longName);
    }
    EXPECT_EQ(listed, added);
    // Makes sure that no handle was lost on the way: one whose compound has no handle of its own
    // is skipped above and added by nobody, which leaves the count short.
    EXPECT_EQ(added.size(), c.handles.size());
  }
  // The sum of the handle counts of the 25 classes. It changes with each attribute added to or
  // taken from the list.
  EXPECT_EQ(k, 231u);
  // The two paintable rows name their attributes through these handles.
  EXPECT_EQ(str(MFnAttribute(qFiber::at_endPoints).name()), "endPoints");
  EXPECT_EQ(str(MFnAttribute(qBoneWarpNode::afa_landmarks).name()), "landmarks");
  // Pins the case where a child is created before its compound; the line after it pins the usual
  // one, where gravity comes first.
  EXPECT_EQ(MFnAttribute(qBoneWarpNode::afa_landmarks).parent(), qBoneWarpNode::aca_landmarkList);
  EXPECT_EQ(MFnAttribute(qSolver::ad_gravityX).parent(), qSolver::ac_gravity);
}

/// A node made by createNode is its class, reached through the Maya base
/// that Maya casts the creator's pointer to, and through the plug-in base.
template <class T, class MayaBase, class Via>
void expectNode() {
  // Fixes the chain from MayaBase through Via to T at compile time. A class counts as its own base
  // here, so a node that derives directly from its Maya base passes the same type for both.
  static_assert(std::is_base_of_v<MayaBase, Via> && std::is_base_of_v<Via, T>);
  SCOPED_TRACE(str(T::kTypeName));
  EXPECT_TRUE(MayaStandin::executeMel("createNode " + str(T::kTypeName) + " -n made_" + str(T::kTypeName)));
  MSelectionList l;
  // ASSERT returns from this helper alone, so the caller carries on with the next type.
  ASSERT_TRUE(l.add(("made_" + str(T::kTypeName)).c_str()));
  MObject o;
  ASSERT_TRUE(l.getDependNode(0, o));
  // The plug-in object behind the node; it belongs to the scene, so it is not freed here.
  MPxNode* user = MFnDependencyNode(o).userNode();
  ASSERT_NE(user, nullptr);
  // typeid on the dereferenced pointer gives the dynamic type, so it must be exactly T. A
  // dynamic_cast to T would accept a subclass as well.
  EXPECT_EQ(typeid(*user), typeid(T));
  EXPECT_NE(dynamic_cast<MayaBase*>(user), nullptr);
  EXPECT_NE(dynamic_cast<Via*>(user), nullptr);
  // Ties the node back to the table: the type found by its name must carry the id that the class
  // declares.
  EXPECT_EQ(MFnDependencyNode(o).typeId(), T::kTypeId);
}

/// A data object made for the type's id reports that id and name.
template <class T>
void expectData() {
  SCOPED_TRACE(str(T::kTypeName));
  MFnPluginData fn;
  MStatus s;
  // Made through the id alone, as Maya does when it needs an empty value of the type. The returned
  // object is kept in o because the data pointer read below belongs to it.
  const MObject o = fn.create(T::kTypeId, &s);
  ASSERT_TRUE(s);
  MPxData* d = fn.data();
  ASSERT_NE(d, nullptr);
  // Exact type again, so an id registered with another class's creator fails here even if the name
  // happens to match.
  EXPECT_EQ(typeid(*d), typeid(T));
  EXPECT_EQ(d->typeId(), T::kTypeId);
  EXPECT_EQ(str(d->name()), str(T::kTypeName));
}

/// Each call of a command's creator is a fresh object of the class, taken
/// back by Maya as its command base. The commands that change the scene
/// start undoable; the queries keep Maya's default.
template <class T, class Base>
void expectCommand(bool undoable) {
  // Base is the command base the class is expected to use: MPxCommand itself or one of the qMaya
  // helper bases. The second condition allows Base to be MPxCommand.
  static_assert(std::is_base_of_v<Base, T> && std::is_base_of_v<MPxCommand, Base>);
  SCOPED_TRACE(str(T::kCommandName));
  // Nothing here hands the object to Maya, so the test owns it and deletes it through MPxCommand.
  // No registration is needed, because creator is called directly.
  std::unique_ptr<MPxCommand> first(static_cast<MPxCommand*>(T::creator()));
  // Made while the first is still alive. Had the first been freed, the allocator could return the
  // same address and the comparison below would prove nothing.
  std::unique_ptr<MPxCommand> second(static_cast<MPxCommand*>(T::creator()));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(typeid(*first), typeid(T));
  EXPECT_NE(dynamic_cast<Base*>(first.get()), nullptr);
  // Read from a new object that has not run, so this is the starting value and not the result of
  // executing the command.
  EXPECT_EQ(first->isUndoable(), undoable);
}

/// The draw override made for a drawn node; its draw data are kept by Maya
/// between refreshes (not deleted after use).
template <class Data>
void expectDrawOverride(const MObject& node) {
  SCOPED_TRACE(typeid(Data).name());
  // Calls the override's creator directly with the node, apart from the one Maya makes for
  // drawing. The test owns this object and frees it at the end of the helper.
  std::unique_ptr<MHWRender::MPxDrawOverride> o(qDrawOverride<Data>::creator(node));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(typeid(*o), typeid(qDrawOverride<Data>));
  EXPECT_FALSE(Data().deleteAfterUse());
}

// Checks nodes, data objects and commands through the helpers above, then makes one node of each
// drawn type and refreshes the view. The helpers return on a failed ASSERT without ending the
// test, so one broken class does not hide the others.
TEST_F(ModuleClasses, EveryCreatorMakesItsClassOnItsMayaBase) {
  expectNode<qIsoMesh, MPxNode, MPxNodeBase>();
  expectNode<qDelaunayTetMesh, MPxNode, MPxNodeBase>();
  expectNode<qGeoNode, MPxNode, MPxNodeBase>();
  expectNode<qTissue, MPxNode, MPxNodeBase>();
  expectNode<qBone, MPxNode, MPxNodeBase>();
  expectNode<qCloth, MPxNode, MPxNodeBase>();
  expectNode<qLineOfAction, MPxNode, MPxNodeBase>();
  expectNode<qPolyCombine, MPxNode, MPxNodeBase>();
  expectNode<qFieldAdaptor, MPxNode, MPxNodeBase>();
  expectNode<qTetNode, MPxDeformerNode, MPxDeformerNodeBase>();
  expectNode<qEmbedder, MPxDeformerNode, MPxDeformerNodeBase>();
  expectNode<qAttachment, MPxDeformerNode, MPxDeformerNodeBase>();
  expectNode<qMaterial, MPxDeformerNode, MPxDeformerNodeBase>();
  expectNode<qFiber, MPxDeformerNode, MPxDeformerNodeBase>();
  // Reached through qInternalWarp, as is qBoneWarpNode below; qRBFWarp derives from qWarp without
  // that layer, so its expected base is qWarp.
  expectNode<qHarmonicWarp, MPxDeformerNode, qInternalWarp>();
  expectNode<qRBFWarp, MPxDeformerNode, qWarp>();
  expectNode<qBoneWarpNode, MPxDeformerNode, qInternalWarp>();
  expectNode<qRivetToBoneNode, MPxDeformerNode, MPxDeformerNodeBase>();
  expectNode<qRestShape, MPxDeformerNode, MPxDeformerNodeBase>();
  // The transforms, the shape and the locators are given no plug-in base in between, so the Maya
  // base is passed twice.
  expectNode<qSolverTransformNode, MPxTransform, MPxTransform>();
  expectNode<qCacheTransformNode, MPxTransform, MPxTransform>();
  expectNode<qSolver, MPxSurfaceShape, MPxSurfaceShape>();
  expectNode<qCache, MPxLocatorNode, MPxLocatorNode>();
  expectNode<qWarpDisplay, MPxLocatorNode, MPxLocatorNode>();
  expectNode<qRivetToBoneLocator, MPxLocatorNode, MPxLocatorNode>();
  // Keeps the warp hierarchy as the accessor checks rely on it: an internal warp can be passed
  // where a qWarp is expected, while the RBF warp cannot be passed as a qInternalWarp.
  static_assert(std::is_base_of_v<qWarp, qInternalWarp> && !std::is_base_of_v<qInternalWarp, qRBFWarp>);
  // The shape's UI class is not a node, so it has no type id to create it by; its creator is
  // called directly and the result is freed here.
  std::unique_ptr<MPxSurfaceShapeUI> ui(static_cast<MPxSurfaceShapeUI*>(qSolverUI::creator()));
  EXPECT_EQ(typeid(*ui), typeid(qSolverUI));

  // The data types of rows 1 to 11, in table order.
  expectData<qSolverParamsData>();
  expectData<qCacheParamsData>();
  expectData<qGeoData>();
  expectData<qSubTissueData>();
  expectData<qAttachmentData>();
  expectData<qSolverOutputData>();
  expectData<qMuscleData>();
  expectData<qSerializedBinaryData>();
  expectData<qLineOfActionData>();
  expectData<qFieldData>();
  expectData<qWarpData>();

  // The commands of rows 33 to 50, in table order. Being undoable does not follow from the base:
  // the iso mesh and tet mesh commands derive from MPxCommand directly and are still expected to
  // be undoable.
  expectCommand<qSolverCmd, qMaya::DagCommand>(true);
  expectCommand<qCacheCmd, MPxCommand>(false);
  expectCommand<qQueryCmd, MPxCommand>(false);
  expectCommand<qIsoMeshCmd, MPxCommand>(true);
  expectCommand<qDelaunayTetMeshCmd, MPxCommand>(true);
  expectCommand<qCopyMeshCmd, qMaya::DagCommand>(true);
  expectCommand<qFindVerticesByProximityCmd, MPxCommand>(false);
  expectCommand<qPaintAttachmentsByProximityCmd, qMaya::DGCommand>(true);
  expectCommand<qLineOfActionUtilCmd, qMaya::DGCommand>(true);
  expectCommand<qPolyCombineCmd, qMaya::DagCommand>(true);
  expectCommand<qMeshCheckCmd, qMaya::DGCommand>(true);
  expectCommand<qFindIntersectionsCmd, MPxCommand>(false);
  expectCommand<qFindSelfIntersectCmd, MPxCommand>(false);
  expectCommand<qWarpCmd<qHarmonicWarp>, qMaya::DagCommand>(true);
  expectCommand<qWarpCmd<qRBFWarp>, qMaya::DagCommand>(true);
  expectCommand<qWarpCmd<qBoneWarpNode>, qMaya::DagCommand>(true);
  expectCommand<qRivetToBoneCmd, qMaya::DagCommand>(true);
  expectCommand<qRestShapeCmd, qMaya::DagCommand>(true);

  // One refresh over a node of each drawn kind goes through the registered
  // overrides without an error.
  MayaStandin::newScene();
  // Drops what the checks above have logged, so that the search below sees just the messages from
  // creating and drawing these four nodes.
  MayaStandin::clearMessages();
  const MObject solver = create("qSolver"), cache = create("qCache"), display = create("qWarpDisplay"),
                locator = create("qRivetToBoneLocator");
  MayaStandin::refresh();
  // Leaves out the first letter so that both Error and error match.
  for (const std::string& m : MayaStandin::formattedMessages()) EXPECT_EQ(m.find("rror"), std::string::npos) << m;
  // Uses the nodes made above, which stay in the scene until TearDown, so their objects are still
  // valid here.
  expectDrawOverride<qSolverDrawData>(solver);
  expectDrawOverride<qCacheDrawData>(cache);
  expectDrawOverride<qWarpDrawData>(display);
  expectDrawOverride<qRivetToBoneDrawData>(locator);
}

// Reads the starting state from the plug-in objects themselves, through their accessors and
// members. No attribute is set and no output is requested first, so the values are those a new
// object holds.
TEST_F(ModuleClasses, NewObjectsHoldTheirStartingValues) {
  const auto* transform = createUser<qSolverTransformNode>(qSolverTransformNode::kTypeName);
  ASSERT_NE(transform, nullptr);
  const qSolverParamsData& params = transform->parameters();
  EXPECT_TRUE(params.enable);
  // False although time and startFrame are both 1.0 in a new node, so the flag must not be taken
  // as a comparison of those two.
  EXPECT_FALSE(params.atStartFrame);
  EXPECT_EQ(params.startFrame, 1.0);
  EXPECT_EQ(params.time, 1.0);
  EXPECT_EQ(params.matrix, MMatrix());
  EXPECT_EQ(params.inverseMatrix, MMatrix());
  // Makes the two checks above mean something: a default MMatrix is the identity, so both matrices
  // start as identity and not as zeros.
  EXPECT_EQ(MMatrix(), MMatrix::identity);

  const auto* cacheTransform = createUser<qCacheTransformNode>(qCacheTransformNode::kTypeName);
  ASSERT_NE(cacheTransform, nullptr);
  EXPECT_TRUE(cacheTransform->parameters().cachingEnabled);

  // Room for eight targets before the first rehash.
  const auto* restShape = createUser<qRestShape>(qRestShape::kTypeName);
  ASSERT_NE(restShape, nullptr);
  // With a load factor limit of 1.0 a table of 8 buckets takes 8 entries, since 8 / 8 does not
  // exceed it. The bucket count is compared with GE because the library may round a requested size
  // up.
  EXPECT_EQ(restShape->getLoadedTargets().max_load_factor(), 1.0f);
  EXPECT_GE(restShape->getLoadedTargets().bucket_count(), 8u);

  const auto* solver = createUser<qSolver>(qSolver::kTypeName);
  ASSERT_NE(solver, nullptr);
  EXPECT_FALSE(solver->cacheInputConnected || solver->cachingEnabled || solver->forceRefresh);
  // Minus infinity is smaller than any finite time, so no real time can be mistaken for a recorded
  // one.
  EXPECT_EQ(solver->lastInstabilityTime, -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(solver->getCreature() || solver->getCreatureBuilder());

  MFnPluginData blob;
  // Held in a variable so that the data object outlives the read of its bytes two lines further
  // on.
  const MObject blobObject = blob.create(qSerializedBinaryData::kTypeId);
  ASSERT_NE(blob.data(), nullptr);
  // A static_cast is enough because the object was created from this class's own type id;
  // expectData checks that this id yields exactly the class.
  EXPECT_TRUE(static_cast<const qSerializedBinaryData*>(blob.data())->bytes.empty());

  const qSolverDrawData drawData;
  // Compared with the class's own marker constant, not with a number, so the marker can change
  // without touching this test.
  EXPECT_EQ(drawData.output.startFrame, qSolverOutputData::kUnwritten);
  EXPECT_EQ(drawData.output.time, qSolverOutputData::kUnwritten);
  EXPECT_TRUE(drawData.bones.empty() && drawData.materials.empty() && drawData.tetMeshes.empty() &&
              drawData.fibers.empty() && drawData.attachments.empty());

  // The warps' accessors hand out the concrete class's own static handles
  // (Maya's envelope for all three); a new warp computes on its first
  // deformation.
  auto* harmonic = createUser<qHarmonicWarp>(qHarmonicWarp::kTypeName);
  auto* rbf = createUser<qRBFWarp>(qRBFWarp::kTypeName);
  auto* bone = createUser<qBoneWarpNode>(qBoneWarpNode::kTypeName);
  // All three are dereferenced below, so the test stops here if one was not created as its class.
  ASSERT_TRUE(harmonic && rbf && bone);
  using Handles = std::vector<const MObject*>;
  // One warp with two lists in matching order: the handles reached through the base class
  // accessors, and the addresses of the statics its concrete class declares.
  struct Accessors {
    const qWarp* warp;
    Handles reached, own;
  };
  // Takes the warp as a qWarp, so the calls see just the base interface. The accessors return
  // references, and their addresses are stored because the test asks which static is handed out,
  // not merely what it contains.
  const auto base = [](const qWarp& w) {
    return Handles{&w.envelopeAttribute(), &w.sourceMeshAttribute(), &w.targetMeshAttribute(),
                   &w.recomputeAttribute(), &w.drawDataAttribute()};
  };
  // Adds the six accessors of qInternalWarp behind the five common ones. The order has to match
  // the own lists below, which differs from the creation order in nodeClasses.
  const auto internal = [&base](const qInternalWarp& w) {
    Handles h = base(w);
    for (const MObject* a : {&w.tetMeshAttribute(), &w.maxResolutionAttribute(), &w.surfacePenaltyAttribute(),
                             &w.showTetMeshAttribute(), &w.tetSizeAttribute(), &w.cacheHashAttribute()})
      h.push_back(a);
    return h;
  };
  // The envelope attribute is declared by Maya's geometry filter base, so the three warps share
  // this one address.
  const MObject* envelope = &MPxGeometryFilter::envelope;
  for (const Accessors& a : {
           Accessors{harmonic, internal(*harmonic),
                     {envelope, &qHarmonicWarp::am_sourceMesh, &qHarmonicWarp::am_targetMesh,
                      &qHarmonicWarp::ab_recompute, &qHarmonicWarp::ax_oDraw, &qHarmonicWarp::am_tetMesh,
                      &qHarmonicWarp::ai_maxResolution, &qHarmonicWarp::ad_surfacePenalty,
                      &qHarmonicWarp::ab_showTetMesh, &qHarmonicWarp::ad_tetSize, &qHarmonicWarp::ai_cacheHash}},
           Accessors{rbf, base(*rbf),
                     {envelope, &qRBFWarp::am_sourceMesh, &qRBFWarp::am_targetMesh, &qRBFWarp::ab_recompute,
                      &qRBFWarp::ax_oDraw}},
           Accessors{bone, internal(*bone),
                     {envelope, &qBoneWarpNode::am_sourceMesh, &qBoneWarpNode::am_targetMesh,
                      &qBoneWarpNode::ab_recompute, &qBoneWarpNode::ax_oDraw, &qBoneWarpNode::am_tetMesh,
                      &qBoneWarpNode::ai_maxResolution, &qBoneWarpNode::ad_surfacePenalty,
                      &qBoneWarpNode::ab_showTetMesh, &qBoneWarpNode::ad_tetSize, &qBoneWarpNode::ai_cacheHash}},
       }) {
    SCOPED_TRACE(a.warp->warpDescription());
    // The loop indexes both lists by the length of own, so unequal lengths must stop the test
    // first. The lengths are 11 for the harmonic and bone warps and 5 for the RBF warp.
    ASSERT_EQ(a.reached.size(), a.own.size());
    for (std::size_t i = 0; i < a.own.size(); ++i) {
      // Holds because the suite has registered the classes; without it the next check could match
      // two addresses whose handles were never filled in.
      EXPECT_FALSE(a.own[i]->isNull()) << i;
      // Compares addresses. Each warp class has its own am_sourceMesh, so an accessor returning
      // another class's static fails here even though both attributes are called sourceMesh.
      EXPECT_EQ(a.reached[i], a.own[i]) << i;
    }
    // No deformation has run on these nodes, so the flag is still set and no warped points are
    // stored for any geometry index.
    EXPECT_TRUE(a.warp->initializationNeeded());
    EXPECT_TRUE(a.warp->warpedPointsMap().empty());
  }
  // Asked of the two internal warps; qRBFWarp does not derive from qInternalWarp and is covered by
  // the checks in the loop.
  EXPECT_FALSE(harmonic->harmonicReady() || bone->harmonicReady());
  EXPECT_EQ(harmonic->currentTetMesh(), nullptr);
}

}  // namespace
}  // namespace registration_test
