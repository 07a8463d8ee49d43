// The proxy base classes: the defaults that a plug-in node, data type,
// command or draw override inherits.
#include <maya/MEvaluationNode.h>
#include <maya/MPlugArray.h>
#include <maya/MPxCommand.h>
#include <maya/MPxData.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MPxGeometryFilter.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPxNode.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>
#include <maya/MPxTransform.h>
#include <maya/MPxTransformationMatrix.h>
#include <maya/MUserData.h>

#include "Internal.h"

using namespace mstandin;

// ---- MPxNode
MPxNode::MPxNode() : fNode(nullptr) {}
MPxNode::~MPxNode() {}
void MPxNode::postConstructor() {}
// The base class's evaluation: the built-in one of the node's base type (a
// deformer's default evaluation, a DAG node's matrices), else unknown.
MStatus MPxNode::compute(const MPlug& plug, MDataBlock& block) {
  // fNode starts null in the constructor, so it is tested before the node's type is read. A proxy
  // with no node record yet, or a type without a built-in evaluation, falls through to the unknown
  // answer.
  if (fNode && fNode->type->builtinCompute) return fNode->type->builtinCompute(fNode, plug, block);
  return MS::kUnknownParameter;
}
// Drops the context and hands on to the plain getInternalValue, so a plug-in that overrides just
// the plain form is reached by a caller of either one. The setter below works the same way.
bool MPxNode::getInternalValueInContext(const MPlug& plug, MDataHandle& dataHandle, MDGContext&) {
  return getInternalValue(plug, dataHandle);
}
bool MPxNode::setInternalValueInContext(const MPlug& plug, const MDataHandle& dataHandle, MDGContext&) {
  return setInternalValue(plug, dataHandle);
}
// False means that the node has no internal storage of its own for the plug, so the handle is left
// as it came in.
bool MPxNode::getInternalValue(const MPlug&, MDataHandle&) { return false; }
bool MPxNode::setInternalValue(const MPlug&, const MDataHandle&) { return false; }
void MPxNode::copyInternalData(MPxNode*) {}
// The unknown status leaves the decision to the caller. The bool reference is not written, so a
// caller must not read an answer from it unless an override returned success.
MStatus MPxNode::legalConnection(const MPlug&, const MPlug&, bool, bool&) const { return MS::kUnknownParameter; }
MStatus MPxNode::connectionMade(const MPlug&, const MPlug&, bool) { return MS::kUnknownParameter; }
MStatus MPxNode::connectionBroken(const MPlug&, const MPlug&, bool) { return MS::kUnknownParameter; }
MStatus MPxNode::setDependentsDirty(const MPlug&, MPlugArray&) { return MS::kSuccess; }
MStatus MPxNode::preEvaluation(const MDGContext&, const MEvaluationNode&) { return MS::kSuccess; }
MPxNode::SchedulingType MPxNode::schedulingType() const { return kDefaultScheduleType; }
bool MPxNode::isPassiveOutput(const MPlug&) const { return false; }
// As with legalConnection, the bool result is left untouched together with the unknown status.
MStatus MPxNode::shouldSave(const MPlug&, bool&) { return MS::kUnknownParameter; }
MPlug MPxNode::passThroughToOne(const MPlug&) const { return MPlug(); }
bool MPxNode::isAbstractClass() const { return false; }
MPxNode::Type MPxNode::type() const { return kDependNode; }
// The identity queries read the node record on each call, so a rename shows at once. Without a
// record they give a default id and empty strings instead of failing.
MTypeId MPxNode::typeId() const { return fNode ? MTypeId(fNode->type->id) : MTypeId(); }
MString MPxNode::typeName() const { return fNode ? mstr(fNode->type->name) : MString(); }
MString MPxNode::name() const { return fNode ? mstr(fNode->name) : MString(); }
MObject MPxNode::thisMObject() const { return toMObject(fNode); }
MDataBlock MPxNode::forceCache(const MDGContext& context) { return blockIn(fNode, context); }
MStatus MPxNode::setExistWithoutInConnections(bool) { return MS::kSuccess; }
bool MPxNode::existWithoutInConnections(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return true;
}
MStatus MPxNode::setExistWithoutOutConnections(bool) { return MS::kSuccess; }
bool MPxNode::existWithoutOutConnections(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return true;
}
void MPxNode::setMPSafe(bool) {}

// ---- MPxGeometryFilter, MPxDeformerNode
MPxGeometryFilter::MPxGeometryFilter() {}
MPxGeometryFilter::~MPxGeometryFilter() {}
MPxNode::Type MPxGeometryFilter::type() const { return kGeometryFilter; }
MStatus MPxGeometryFilter::deform(MDataBlock&, MItGeometry&, const MMatrix&, unsigned int) { return MS::kSuccess; }
// The signature returns a reference, so the null object has to outlive the call. One static serves
// all filters that do not override this; writing through the reference would change it for all of
// them.
MObject& MPxGeometryFilter::accessoryAttribute() const {
  static MObject none;
  return none;
}
// Fails, unlike deform above, whose default is a success that leaves the points as they are.
MStatus MPxGeometryFilter::accessoryNodeSetup(MDagModifier&) { return MS::kFailure; }
void MPxGeometryFilter::setModifiedCallback(MSelectionList&, bool) {}
// The weight index starts at the largest unsigned value rather than at 0, while no weights are
// held and their count is zero.
MPxDeformerNode::MPxDeformerNode() : fWeights(nullptr), fWeightCount(0), fWeightIndex(~0u) {}
MPxDeformerNode::~MPxDeformerNode() {}
MPxNode::Type MPxDeformerNode::type() const { return kDeformerNode; }

// ---- MPxTransform, MPxTransformationMatrix
MPxTransformationMatrix::MPxTransformationMatrix() {}
MPxTransformationMatrix::MPxTransformationMatrix(const MMatrix& matrix) : fMatrix(matrix) {}
MPxTransformationMatrix::~MPxTransformationMatrix() {}
MMatrix MPxTransformationMatrix::asMatrix() const { return fMatrix; }
MVector MPxTransformationMatrix::translation(MSpace::Space, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  // The matrix acts on row vectors, so the translation is the first three numbers of the last row:
  // a last row of 5, 0, 2, 1 gives (5, 0, 2). The space argument has no influence on the result.
  return MVector(fMatrix.matrix[3][0], fMatrix.matrix[3][1], fMatrix.matrix[3][2]);
}
MTypeId MPxTransformationMatrix::typeId() const { return baseTransformationMatrixId; }
MPxTransformationMatrix* MPxTransformationMatrix::creator() { return new MPxTransformationMatrix; }
const MTypeId MPxTransformationMatrix::baseTransformationMatrixId(0x5846524d);
MPxTransform::MPxTransform() : baseTransformationMatrix(nullptr) {}
// The transform owns its matrix object, made in postConstructor, and frees it here. An override of
// createTransformationMatrix must therefore return an object made with new that nothing else
// deletes.
MPxTransform::~MPxTransform() { delete baseTransformationMatrix; }
// The matrix object is made here and not in the constructor, because a virtual call from a base
// constructor would not reach a plug-in's createTransformationMatrix. The null test keeps a second
// call from leaking the first object.
void MPxTransform::postConstructor() {
  if (!baseTransformationMatrix) baseTransformationMatrix = createTransformationMatrix();
}
MPxNode::Type MPxTransform::type() const { return kTransformNode; }
MPxTransformationMatrix* MPxTransform::createTransformationMatrix() { return new MPxTransformationMatrix; }
// The built-in matrices, also when a plug-in transform's compute calls this.
MStatus MPxTransform::compute(const MPlug& plug, MDataBlock& block) {
  NodeRec* n = Access::fNode(*this);
  return n ? dagCompute(n, plug, block) : MStatus(MS::kInvalidParameter);
}
// Evaluates the node's "matrix" attribute in the given context and copies the result into the
// proxy's matrix object. It fails without a node record, on a deleted node, or when the pull gives
// no matrix data.
MStatus MPxTransform::updateMatrixAttrs(const MDGContext& context) {
  NodeRec* n = Access::fNode(*this);
  AttrDef* a = n ? n->attribute("matrix") : nullptr;
  if (!a || n->state == NodeState::Deleted) return MS::kFailure;
  // The scope puts the given context in force for the pull below, so it must stay alive until the
  // matrix has been copied out.
  ContextScope scope(context);
  if (!scope.status()) return scope.status();
  DataObj* d = dataOf(*pull(topKey(n, a)), MFnData::kMatrix);
  if (!d) return MS::kFailure;
  // Assigns through the base type: the object that the plug-in created stays in place with its own
  // class, and takes over the new matrix. Without an object the call still succeeds.
  if (baseTransformationMatrix) *baseTransformationMatrix = MPxTransformationMatrix(static_cast<MatrixData*>(d)->m);
  return MS::kSuccess;
}
// The object argument is not looked at; both overloads update this node.
MStatus MPxTransform::updateMatrixAttrs(const MObject&, const MDGContext& context) { return updateMatrixAttrs(context); }
// A reference must be returned even before postConstructor has made the matrix object. The static
// stand-by is shared by the transforms in that state, so it must not be written to.
MPxTransformationMatrix& MPxTransform::transformationMatrix() const {
  static MPxTransformationMatrix none;
  return baseTransformationMatrix ? *baseTransformationMatrix : none;
}

// ---- MPxSurfaceShape, MPxSurfaceShapeUI, MPxLocatorNode
MPxSurfaceShape::MPxSurfaceShape() {}
MPxSurfaceShape::~MPxSurfaceShape() {}
MPxNode::Type MPxSurfaceShape::type() const { return kSurfaceShape; }
// The shape's own outputs are the plug-in's; its DAG matrices are the built-in ones.
MStatus MPxSurfaceShape::compute(const MPlug& plug, MDataBlock& dataBlock) { return MPxNode::compute(plug, dataBlock); }
bool MPxSurfaceShape::isBounded() const { return false; }
// The box runs from -1 to 1 on each axis, two units a side, around the shape's origin. Since
// isBounded answers false by default, a plug-in that wants its extent used has to override both.
MBoundingBox MPxSurfaceShape::boundingBox() const { return MBoundingBox(MPoint(-1, -1, -1), MPoint(1, 1, 1)); }
// The shape itself is picked as a mesh would be, while the empty component mask below offers no
// components for picking.
MSelectionMask MPxSurfaceShape::getShapeSelectionMask() const { return MSelectionMask(MSelectionMask::kSelectMeshes); }
MSelectionMask MPxSurfaceShape::getComponentSelectionMask() const { return MSelectionMask(); }
MPxSurfaceShapeUI::MPxSurfaceShapeUI() : fShape(nullptr) {}
MPxSurfaceShapeUI::~MPxSurfaceShapeUI() {}
void MPxSurfaceShapeUI::getDrawRequests(const MDrawInfo&, bool, MDrawRequestQueue&) {}
void MPxSurfaceShapeUI::draw(const MDrawRequest&, M3dView&) const {}
bool MPxSurfaceShapeUI::select(MSelectInfo&, MSelectionList&, MPointArray&) const { return false; }
// Null until the host has tied the interface object to its shape, since the constructor clears the
// pointer.
MPxSurfaceShape* MPxSurfaceShapeUI::surfaceShape() const { return fShape; }
void* MPxSurfaceShapeUI::creator() { return new MPxSurfaceShapeUI; }
MPxLocatorNode::MPxLocatorNode() {}
MPxLocatorNode::~MPxLocatorNode() {}
MPxNode::Type MPxLocatorNode::type() const { return kLocatorNode; }
void MPxLocatorNode::draw(M3dView&, const MDagPath&, M3dView::DisplayStyle, M3dView::DisplayStatus) {}
bool MPxLocatorNode::isBounded() const { return false; }
MBoundingBox MPxLocatorNode::boundingBox() const { return MBoundingBox(MPoint(-1, -1, -1), MPoint(1, 1, 1)); }

// ---- MPxData
MPxData::MPxData() {}
MPxData::~MPxData() {}
// The four storage calls fail by default, so a data type that is to live in scene files must
// override them. The scene reader turns a failed read into a warning, and the plug keeps its
// default.
MStatus MPxData::readASCII(const MArgList&, unsigned int&) { return MS::kFailure; }
MStatus MPxData::readBinary(std::istream&, unsigned int) { return MS::kFailure; }
MStatus MPxData::writeASCII(std::ostream&) { return MS::kFailure; }
MStatus MPxData::writeBinary(std::ostream&) { return MS::kFailure; }

// ---- MUserData
MUserData::MUserData(bool deleteAfterUse) : fDeleteAfterUse(deleteAfterUse) {}
MUserData::~MUserData() {}
// The flag is just recorded here; this class does not delete itself. Whoever holds the data asks
// this to learn whether it has to free it.
bool MUserData::deleteAfterUse() const { return fDeleteAfterUse; }
void MUserData::setDeleteAfterUse(bool deleteAfterUse) { fDeleteAfterUse = deleteAfterUse; }

// ---- MPxDrawOverride
namespace MHWRender {
// Keeps the callback alone; the object and the last flag are not stored.
MPxDrawOverride::MPxDrawOverride(const MObject&, MPxDrawOverride::GeometryDrawOverrideCb callback, bool)
    : fCallback(callback) {}
MPxDrawOverride::~MPxDrawOverride() {}
DrawAPI MPxDrawOverride::supportedDrawAPIs() const { return kOpenGL; }
bool MPxDrawOverride::isBounded(const MDagPath&, const MDagPath&) const { return false; }
// The drawing is placed by the object's world matrix, so geometry given in object space follows
// the node. The camera path plays no part.
MMatrix MPxDrawOverride::transform(const MDagPath& objPath, const MDagPath&) const { return objPath.inclusiveMatrix(); }
MBoundingBox MPxDrawOverride::boundingBox(const MDagPath&, const MDagPath&) const { return MBoundingBox(); }
bool MPxDrawOverride::hasUIDrawables() const { return false; }
bool MPxDrawOverride::disableInternalBoundingBoxDraw() const { return false; }
// Hands back the data of the previous draw, so whatever object came in stays in use; on a first
// draw that is null. An override that allocates should reuse the old object when there is one.
MUserData* MPxDrawOverride::prepareForDraw(const MDagPath&, const MDagPath&, const MFrameContext&, MUserData* oldData) {
  return oldData;
}
void MPxDrawOverride::addUIDrawables(const MDagPath&, MUIDrawManager&, const MFrameContext&, const MUserData*) {}
}  // namespace MHWRender
