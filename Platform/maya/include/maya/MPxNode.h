/*
 * Forms the base that the deformer, locator, shape and transform classes build on. The static
 * calls describe a node type's attributes and carry no object; the virtual ones act on one node.
 * When a dirty output is requested, compute gets its plug and the node's data block, reads inputs
 * from the block and writes results back to it. The pairs given to attributeAffects decide which
 * outputs go dirty when an input changes.
 */
#pragma once
// The base of plug-in dependency nodes. A node's attributes are added by its
// type's initialize function; compute fills outputs from inputs.

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

class MPlugArray;
class MEvaluationNode;

class MPxNode {
public:
  // Values run from 0 to 25 without gaps, so kLast equals the number of types before it.
  enum Type {
    kDependNode = 0,
    kLocatorNode = 1,
    kDeformerNode = 2,
    kManipContainer = 3,
    kSurfaceShape = 4,
    kFieldNode = 5,
    kEmitterNode = 6,
    kSpringNode = 7,
    kIkSolverNode = 8,
    kHardwareShader = 9,
    kHwShaderNode = 10,
    kTransformNode = 11,
    kObjectSet = 12,
    kFluidEmitterNode = 13,
    kImagePlaneNode = 14,
    kParticleAttributeMapperNode = 15,
    kCameraSetNode = 16,
    kConstraintNode = 17,
    kManipulatorNode = 18,
    kMotionPathNode = 19,
    kClientDeviceNode = 20,
    kThreadedDeviceNode = 21,
    kAssembly = 22,
    kSkinCluster = 23,
    kGeometryFilter = 24,
    kBlendShape = 25,
    kLast = 26
  };
  enum SchedulingType { kParallel = 0, kSerial = 1, kGloballySerial = 2, kUntrusted = 3, kDefaultScheduleType = 4 };

  MPxNode();
  virtual ~MPxNode();
  // Setup that needs thisMObject() belongs here, since the node is not yet tied to its MObject
  // while constructors run.
  virtual void postConstructor();
  // Returning kUnknownParameter tells Maya that this class does not compute the plug.
  virtual MStatus compute(const MPlug& plug, MDataBlock& dataBlock);
  // Consulted for attributes marked internal. Returning true means the handle now holds the value;
  // false leaves Maya to use the data block.
  virtual bool getInternalValueInContext(const MPlug& plug, MDataHandle& dataHandle, MDGContext& context);
  virtual bool setInternalValueInContext(const MPlug& plug, const MDataHandle& dataHandle, MDGContext& context);
  virtual bool getInternalValue(const MPlug& plug, MDataHandle& dataHandle);
  virtual bool setInternalValue(const MPlug& plug, const MDataHandle& dataHandle);
  virtual void copyInternalData(MPxNode* source);
  // asSrc is true when plug is the source end. Returning kUnknownParameter leaves the decision to
  // Maya, whatever isLegal holds.
  virtual MStatus legalConnection(const MPlug& plug, const MPlug& otherPlug, bool asSrc, bool& isLegal) const;
  virtual MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc);
  virtual MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc);
  // Appends to plugArray further plugs that plug dirties, for dependencies attributeAffects cannot
  // express, such as dynamic attributes. It runs during dirty propagation, so it must not evaluate
  // values.
  virtual MStatus setDependentsDirty(const MPlug& plug, MPlugArray& plugArray);
  virtual MStatus preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode);
  virtual MPxNode::SchedulingType schedulingType() const;
  virtual bool isPassiveOutput(const MPlug& plug) const;
  virtual MStatus shouldSave(const MPlug& plug, bool& isSaving);
  virtual MPlug passThroughToOne(const MPlug& plug) const;
  virtual bool isAbstractClass() const;
  virtual MPxNode::Type type() const;
  MTypeId typeId() const;
  MString typeName() const;
  MString name() const;
  MObject thisMObject() const;
  MDataBlock forceCache(const MDGContext& context = MDGContext::fsNormal);
  MStatus setExistWithoutInConnections(bool flag);
  bool existWithoutInConnections(MStatus* ReturnStatus = NULL) const;
  MStatus setExistWithoutOutConnections(bool flag);
  bool existWithoutOutConnections(MStatus* ReturnStatus = NULL) const;
  void setMPSafe(bool flag);

  static MStatus addAttribute(const MObject& attribute);
  static MStatus inheritAttributesFrom(const MString& parentClassName);
  // Both attributes must already have been added with addAttribute, or the call fails.
  static MStatus attributeAffects(const MObject& whenChanges, const MObject& isAffected);

  static MObject message;
  static MObject isHistoricallyInteresting;
  static MObject caching;
  static MObject state;
  static MObject frozen;

private:
  friend struct mstandin::Access;
  MPxNode(const MPxNode& other);
  MPxNode& operator=(const MPxNode& other);
  mstandin::NodeRec* fNode;
};
