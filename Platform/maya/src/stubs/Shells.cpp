// Construction and destruction of the classes whose behaviour arrives with
// later parts of the stand-in (DAG and geometry, time, drawing). Their other
// members are the generated "not implemented" stubs until then.
#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MDrawData.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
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

// ---- DAG and geometry
MRampAttribute::MRampAttribute() {}
MRampAttribute::MRampAttribute(const MRampAttribute& other) = default;
// The status judges the plug as it was passed in: a null one is still stored, but reported as
// kInvalidParameter.
MRampAttribute::MRampAttribute(const MPlug& plug, MStatus* ReturnStatus) : fPlug(plug) {
  setStatus(ReturnStatus, plug.isNull() ? MS::kInvalidParameter : MS::kSuccess);
}
// The plug is built from the pair first, so the status tests the result: a pair that gives a null
// plug reports kInvalidParameter, and the object keeps that null plug.
MRampAttribute::MRampAttribute(const MObject& node, const MObject& attribute, MStatus* ReturnStatus)
    : fPlug(node, attribute) {
  setStatus(ReturnStatus, fPlug.isNull() ? MS::kInvalidParameter : MS::kSuccess);
}
MRampAttribute::~MRampAttribute() {}
MRampAttribute& MRampAttribute::operator=(const MRampAttribute& other) = default;

// ---- selection masks
MSelectionMask::MSelectionMask() : fBits(0) {}
// Each type is one bit, its enum value being the bit's index: value 3 gives 1 << 3 = 8. The value
// must stay below the width of unsigned long long, as a larger shift is undefined.
MSelectionMask::MSelectionMask(MSelectionMask::SelectionType selType) : fBits(1ull << selType) {}
MSelectionMask::MSelectionMask(const MSelectionMask& other) = default;
MSelectionMask::~MSelectionMask() {}
MSelectionMask& MSelectionMask::operator=(const MSelectionMask& other) = default;
// Drops the earlier bits, where addMask keeps them: setting value 1 and then adding value 3 gives
// 2 | 8 = 10, while setting value 3 second leaves 8.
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
// True when the masks share at least one bit: 10 and 8 share bit 3, 10 and 5 share none. An empty
// mask intersects nothing, not even itself.
bool MSelectionMask::intersects(const MSelectionMask& mask, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return fBits & mask.fBits;
}

// ---- drawing
namespace MHWRender {
// The defaults are distinct and rise by one from 0 to 7, so a changed value must not collide with
// a neighbour's.
unsigned int MRenderItem::sDormantFilledDepthPriority = 0;
unsigned int MRenderItem::sDormantWireDepthPriority = 1;
unsigned int MRenderItem::sHiliteWireDepthPriority = 2;
unsigned int MRenderItem::sActiveWireDepthPriority = 3;
unsigned int MRenderItem::sActiveLineDepthPriority = 4;
unsigned int MRenderItem::sDormantPointDepthPriority = 5;
unsigned int MRenderItem::sActivePointDepthPriority = 6;
unsigned int MRenderItem::sSelectionDepthPriority = 7;
}  // namespace MHWRender
