// Construction and destruction of the classes whose behaviour arrives with
// later parts of the stand-in (DAG and geometry, time, drawing). Their other
// members are the generated "not implemented" stubs until then.
#include <maya/M3dView.h>
#include <maya/MComputation.h>
#include <maya/MDGContext.h>
#include <maya/MDagPath.h>
#include <maya/MDrawData.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MEvaluationNode.h>
#include <maya/MFnComponent.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnField.h>
#include <maya/MFnGeometryFilter.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MFrameContext.h>
#include <maya/MHWGeometry.h>
#include <maya/MItDependencyGraph.h>
#include <maya/MItGeometry.h>
#include <maya/MItMeshVertex.h>
#include <maya/MMeshIntersector.h>
#include <maya/MRampAttribute.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionMask.h>
#include <maya/MUIDrawManager.h>

#include "Internal.h"

using namespace mstandin;

// ---- MDGContext: the normal context, or a time (evaluation at a time comes later)
MDGContext MDGContext::fsNormal;
MDGContext::MDGContext() : fTicks(0), fNormal(true) {}
MDGContext::MDGContext(const MTime& when) : fTicks(Access::fTicks(const_cast<MTime&>(when))), fNormal(false) {}
MDGContext::MDGContext(const MDGContext& other) = default;
MDGContext::~MDGContext() {}
MDGContext& MDGContext::operator=(const MDGContext& other) = default;
bool MDGContext::isNormal(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return fNormal;
}
bool MDGContext::isCurrent(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return fNormal;
}
MStatus MDGContext::getTime(MTime& outTime) const {
  if (fNormal) return MS::kFailure;
  outTime = MTime();
  Access::fTicks(outTime) = fTicks;
  return MS::kSuccess;
}
MDGContext MDGContext::current() { return fsNormal; }

// ---- DAG and geometry
MDagPath::MDagPath() : fImpl(nullptr) {}
MDagPath::MDagPath(const MDagPath&) : fImpl(nullptr) {}
MDagPath::~MDagPath() {}
MDagPath& MDagPath::operator=(const MDagPath&) { return *this; }
MFnDagNode::MFnDagNode() : fPath(nullptr) {}
MFnDagNode::MFnDagNode(const MObject& object, MStatus* ReturnStatus) : fPath(nullptr) {
  fObject = object;
  setStatus(ReturnStatus, object.hasFn(MFn::kDagNode) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnDagNode::MFnDagNode(const MDagPath&, MStatus* ReturnStatus) : fPath(nullptr) {
  notImplemented("MFnDagNode::MFnDagNode(MDagPath)");
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MFnDagNode::~MFnDagNode() {}
MFn::Type MFnDagNode::type() const { return MFn::kDagNode; }
MFnMesh::MFnMesh() {}
MFnMesh::MFnMesh(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, object.hasFn(MFn::kMesh) || object.hasFn(MFn::kMeshData) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnMesh::MFnMesh(const MDagPath&, MStatus* ReturnStatus) { setStatus(ReturnStatus, MS::kNotImplemented); }
MFnMesh::~MFnMesh() {}
MFn::Type MFnMesh::type() const { return MFn::kMesh; }
MFnNurbsCurve::MFnNurbsCurve() {}
MFnNurbsCurve::MFnNurbsCurve(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, object.hasFn(MFn::kNurbsCurve) || object.hasFn(MFn::kNurbsCurveData) ? MS::kSuccess
                                                                                                : MS::kInvalidParameter);
}
MFnNurbsCurve::MFnNurbsCurve(const MDagPath&, MStatus* ReturnStatus) { setStatus(ReturnStatus, MS::kNotImplemented); }
MFnNurbsCurve::~MFnNurbsCurve() {}
MFn::Type MFnNurbsCurve::type() const { return MFn::kNurbsCurve; }
MFnGeometryFilter::MFnGeometryFilter() {}
MFnGeometryFilter::MFnGeometryFilter(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, object.hasFn(MFn::kGeometryFilt) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnGeometryFilter::~MFnGeometryFilter() {}
MFn::Type MFnGeometryFilter::type() const { return MFn::kGeometryFilt; }
MFnField::MFnField() {}
MFnField::MFnField(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, object.hasFn(MFn::kField) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnField::MFnField(const MDagPath&, MStatus* ReturnStatus) { setStatus(ReturnStatus, MS::kNotImplemented); }
MFnField::~MFnField() {}
MFn::Type MFnField::type() const { return MFn::kField; }
MFnComponent::MFnComponent() {}
MFnComponent::MFnComponent(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, object.hasFn(MFn::kComponent) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnComponent::~MFnComponent() {}
MFn::Type MFnComponent::type() const { return MFn::kComponent; }
MFnSingleIndexedComponent::MFnSingleIndexedComponent() {}
MFnSingleIndexedComponent::MFnSingleIndexedComponent(const MObject& object, MStatus* ReturnStatus)
    : MFnComponent(object, ReturnStatus) {}
MFnSingleIndexedComponent::~MFnSingleIndexedComponent() {}
MFn::Type MFnSingleIndexedComponent::type() const { return MFn::kSingleIndexedComponent; }
MItGeometry::MItGeometry(MDataHandle&, unsigned int, bool, MStatus* ReturnStatus) : fImpl(nullptr) {
  notImplemented("MItGeometry::MItGeometry");
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItGeometry::MItGeometry(MDataHandle&, bool, MStatus* ReturnStatus) : fImpl(nullptr) {
  notImplemented("MItGeometry::MItGeometry");
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItGeometry::MItGeometry(const MDagPath&, MStatus* ReturnStatus) : fImpl(nullptr) {
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItGeometry::MItGeometry(const MDagPath&, MObject&, MStatus* ReturnStatus) : fImpl(nullptr) {
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItGeometry::MItGeometry(MObject&, MStatus* ReturnStatus) : fImpl(nullptr) {
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItGeometry::~MItGeometry() {}
MItMeshVertex::MItMeshVertex(MObject&, MStatus* ReturnStatus) : fImpl(nullptr) {
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItMeshVertex::MItMeshVertex(const MDagPath&, MObject&, MStatus* ReturnStatus) : fImpl(nullptr) {
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItMeshVertex::~MItMeshVertex() {}
MItDependencyGraph::MItDependencyGraph(MObject&, MFn::Type, MItDependencyGraph::Direction, MItDependencyGraph::Traversal,
                                       MItDependencyGraph::Level, MStatus* ReturnStatus)
    : fImpl(nullptr) {
  notImplemented("MItDependencyGraph::MItDependencyGraph");
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItDependencyGraph::MItDependencyGraph(MPlug&, MFn::Type, MItDependencyGraph::Direction, MItDependencyGraph::Traversal,
                                       MItDependencyGraph::Level, MStatus* ReturnStatus)
    : fImpl(nullptr) {
  notImplemented("MItDependencyGraph::MItDependencyGraph");
  setStatus(ReturnStatus, MS::kNotImplemented);
}
MItDependencyGraph::~MItDependencyGraph() {}
MPointOnMesh::MPointOnMesh() : fFace(-1), fTriangle(-1), fU(0), fV(0) {}
MPointOnMesh::MPointOnMesh(const MPointOnMesh& other) = default;
MPointOnMesh& MPointOnMesh::operator=(const MPointOnMesh& other) = default;
const MFloatPoint& MPointOnMesh::getPoint() const { return fPoint; }
const MFloatVector& MPointOnMesh::getNormal() const { return fNormal; }
int MPointOnMesh::faceIndex() const { return fFace; }
int MPointOnMesh::triangleIndex() const { return fTriangle; }
void MPointOnMesh::getBarycentricCoords(float& u, float& v) const {
  u = fU;
  v = fV;
}
MMeshIntersector::MMeshIntersector() : fImpl(nullptr) {}
MMeshIntersector::~MMeshIntersector() {}
MRampAttribute::MRampAttribute() {}
MRampAttribute::MRampAttribute(const MRampAttribute& other) = default;
MRampAttribute::MRampAttribute(const MPlug& plug, MStatus* ReturnStatus) : fPlug(plug) {
  setStatus(ReturnStatus, plug.isNull() ? MS::kInvalidParameter : MS::kSuccess);
}
MRampAttribute::MRampAttribute(const MObject& node, const MObject& attribute, MStatus* ReturnStatus)
    : fPlug(node, attribute) {
  setStatus(ReturnStatus, fPlug.isNull() ? MS::kInvalidParameter : MS::kSuccess);
}
MRampAttribute::~MRampAttribute() {}
MRampAttribute& MRampAttribute::operator=(const MRampAttribute& other) = default;

// ---- selection masks
MSelectionMask::MSelectionMask() : fBits(0) {}
MSelectionMask::MSelectionMask(MSelectionMask::SelectionType selType) : fBits(1ull << selType) {}
MSelectionMask::MSelectionMask(const MSelectionMask& other) = default;
MSelectionMask::~MSelectionMask() {}
MSelectionMask& MSelectionMask::operator=(const MSelectionMask& other) = default;
MStatus MSelectionMask::setMask(MSelectionMask::SelectionType selType) {
  fBits = 1ull << selType;
  return MS::kSuccess;
}
MStatus MSelectionMask::addMask(MSelectionMask::SelectionType selType) {
  fBits |= 1ull << selType;
  return MS::kSuccess;
}
bool MSelectionMask::intersects(MSelectionMask::SelectionType selType, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return fBits & (1ull << selType);
}
bool MSelectionMask::intersects(const MSelectionMask& mask, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return fBits & mask.fBits;
}

// ---- evaluation-manager hand-over
MEvaluationNode::MEvaluationNode() : fImpl(nullptr) {}
MEvaluationNode::MEvaluationNode(const MEvaluationNode&) : fImpl(nullptr) {}
MEvaluationNode::~MEvaluationNode() {}
MEvaluationNode& MEvaluationNode::operator=(const MEvaluationNode&) { return *this; }
MEvaluationNodeIterator::MEvaluationNodeIterator() : fNode(nullptr), fIndex(0) {}
MEvaluationNodeIterator::MEvaluationNodeIterator(const MEvaluationNode& node, MStatus* ReturnStatus)
    : fNode(&node), fIndex(0) {
  setStatus(ReturnStatus, MS::kSuccess);
}
MEvaluationNodeIterator::MEvaluationNodeIterator(const MEvaluationNodeIterator& other) = default;
MEvaluationNodeIterator::~MEvaluationNodeIterator() {}
MEvaluationNodeIterator& MEvaluationNodeIterator::operator=(const MEvaluationNodeIterator& other) = default;

// ---- computations
MComputation::MComputation() : fImpl(nullptr) {}
MComputation::~MComputation() {}

// ---- drawing
namespace MHWRender {
MFrameContext::MFrameContext() : fStyle(kGouraudShaded) {}
MFrameContext::~MFrameContext() {}
unsigned int MFrameContext::getDisplayStyle() const { return fStyle; }
MDrawContext::MDrawContext() {}
MDrawContext::~MDrawContext() {}
MUIDrawManager::MUIDrawManager() : fImpl(nullptr) {}
MUIDrawManager::~MUIDrawManager() {}
unsigned int MRenderItem::sDormantFilledDepthPriority = 0;
unsigned int MRenderItem::sDormantWireDepthPriority = 1;
unsigned int MRenderItem::sHiliteWireDepthPriority = 2;
unsigned int MRenderItem::sActiveWireDepthPriority = 3;
unsigned int MRenderItem::sActiveLineDepthPriority = 4;
unsigned int MRenderItem::sDormantPointDepthPriority = 5;
unsigned int MRenderItem::sActivePointDepthPriority = 6;
unsigned int MRenderItem::sSelectionDepthPriority = 7;
}  // namespace MHWRender
M3dView::M3dView() : fId(0) {}
M3dView::M3dView(const M3dView& other) = default;
M3dView::~M3dView() {}
M3dView& M3dView::operator=(const M3dView& other) = default;
MDrawData::MDrawData() : fGeometry(nullptr) {}
MDrawData::MDrawData(const MDrawData& other) = default;
MDrawData::~MDrawData() {}
MDrawData& MDrawData::operator=(const MDrawData& other) = default;
void* MDrawData::geometry() { return fGeometry; }
MDrawRequest::MDrawRequest() : fImpl(nullptr) {}
MDrawRequest::MDrawRequest(const MDrawRequest&) : fImpl(nullptr) {}
MDrawRequest::~MDrawRequest() {}
MDrawRequest& MDrawRequest::operator=(const MDrawRequest&) { return *this; }
MDrawRequestQueue::MDrawRequestQueue() : fImpl(nullptr) {}
MDrawRequestQueue::MDrawRequestQueue(const MDrawRequestQueue&) : fImpl(nullptr) {}
MDrawRequestQueue::~MDrawRequestQueue() {}
MDrawRequestQueue& MDrawRequestQueue::operator=(const MDrawRequestQueue&) { return *this; }
MDrawInfo::MDrawInfo() : fImpl(nullptr) {}
MDrawInfo::MDrawInfo(const MDrawInfo&) : fImpl(nullptr) {}
MDrawInfo::~MDrawInfo() {}
MDrawInfo& MDrawInfo::operator=(const MDrawInfo&) { return *this; }
MSelectInfo::MSelectInfo() {}
MSelectInfo::MSelectInfo(const MSelectInfo& other) : MDrawInfo(other) {}
MSelectInfo::~MSelectInfo() {}
MSelectInfo& MSelectInfo::operator=(const MSelectInfo&) { return *this; }
