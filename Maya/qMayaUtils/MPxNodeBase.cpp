/*
 * Routes Maya's calls on plain nodes and on deformers to the overridable Impl hooks through
 * qMaya::runGuarded. Each override passes a lambda for the hook, a fallback result and the name
 * that a log line will carry. The two log functions are what the guard template calls from its
 * catch blocks, so code that includes the header needs just their declarations.
 */
#include "Maya/qMayaUtils/MPxNodeBase.h"

#include <maya/MString.h>

#include "Core/corelog.h"

namespace qMaya {

void logGuardFailure(const char* subject, const char* label, const char* what) {
  corelog::log(corelog::Verbosity_ERROR, "Maya/qMayaUtils/MPxNodeBase", __LINE__, "%s - %s failed with: %s", subject,
               label, what);
}

void logGuardUnexpected(const char* subject, const char* label) {
  corelog::log(corelog::Verbosity_ERROR, "Maya/qMayaUtils/MPxNodeBase", __LINE__,
               "%s - %s failed with unexpected exception", subject, label);
}

}  // namespace qMaya

MStatus MPxNodeBase::compute(const MPlug& plug, MDataBlock& block) {
  // The MString has to outlive the guarded call, because the guard receives a bare char pointer
  // into it.
  const MString subject = name();
  return qMaya::runGuarded([&] { return computeImpl(plug, block); }, MStatus(MStatus::kFailure), subject.asChar(),
                           "compute");
}

bool MPxNodeBase::getInternalValueInContext(const MPlug& plug, MDataHandle& handle, MDGContext&) {
  const MString subject = plug.name();
  return qMaya::runGuarded([&] { return getInternalValueImpl(plug, handle); }, false, subject.asChar(),
                           "get internal value");
}

bool MPxNodeBase::setInternalValueInContext(const MPlug& plug, const MDataHandle& handle, MDGContext&) {
  const MString subject = plug.name();
  return qMaya::runGuarded([&] { return setInternalValueImpl(plug, handle); }, false, subject.asChar(),
                           "set internal value");
}

// False tells Maya that the node did not handle the value itself, so it falls back to the data
// block as for an ordinary attribute.
bool MPxNodeBase::setInternalValueImpl(const MPlug&, const MDataHandle&) { return false; }
bool MPxNodeBase::getInternalValueImpl(const MPlug&, MDataHandle&) { return false; }

MStatus MPxDeformerNodeBase::compute(const MPlug& plug, MDataBlock& block) {
  const MString subject = name();
  return qMaya::runGuarded([&] { return computeImpl(plug, block); }, MStatus(MStatus::kFailure), subject.asChar(),
                           "compute");
}

MStatus MPxDeformerNodeBase::deform(MDataBlock& block, MItGeometry& iter, const MMatrix& localToWorld,
                                    unsigned int multiIndex) {
  const MString subject = name();
  return qMaya::runGuarded([&] { return deformImpl(block, iter, localToWorld, multiIndex); },
                           MStatus(MStatus::kFailure), subject.asChar(), "deform");
}

MStatus MPxDeformerNodeBase::deformImpl(MDataBlock&, MItGeometry&, const MMatrix&, unsigned int) {
  return MStatus::kSuccess;
}

// The qualified call bypasses virtual dispatch, so it does not come back into the guarded compute
// override above and recurse.
MStatus MPxDeformerNodeBase::computeImpl(const MPlug& plug, MDataBlock& block) { return MPxNode::compute(plug, block); }
