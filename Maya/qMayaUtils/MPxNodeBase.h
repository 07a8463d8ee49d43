#pragma once
// Node bases whose Maya entry points run the node's own hooks inside one
// exception guard: no exception leaves an entry point; it is logged as
// "<subject> - <label> failed with: <what>" and Maya gets a failed status (or
// false from the internal-value entry points).

#include <exception>
#include <stdexcept>

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MItGeometry.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MPxNode.h>

#include "Maya/qMayaUtils/StatusChecker.h"

namespace qMaya {

void logGuardFailure(const char* subject, const char* label, const char* what);
void logGuardUnexpected(const char* subject, const char* label);

inline MStatus guardResult(const MStatus&, const mstatus_exception& e) { return e.status; }
inline bool guardResult(const bool&, const mstatus_exception& e) { return e.status == MStatus::kSuccess; }

/// Runs a hook; exceptions become a logged line and `fallback` (for a failed
/// status check: the check's status).
template <typename Hook, typename Result>
Result runGuarded(Hook&& hook, Result fallback, const char* subject, const char* label) {
  try {
    return hook();
  } catch (const mstatus_exception& e) {
    logGuardFailure(subject, label, e.what());
    return guardResult(fallback, e);
  } catch (const std::runtime_error& e) {
    logGuardFailure(subject, label, e.what());
    return fallback;
  } catch (...) {
    logGuardUnexpected(subject, label);
    return fallback;
  }
}

}  // namespace qMaya

/// Base of the plug-in's dependency nodes: supply computeImpl.
class MPxNodeBase : public MPxNode {
public:
  MStatus compute(const MPlug& plug, MDataBlock& block) override;
  bool getInternalValueInContext(const MPlug& plug, MDataHandle& handle, MDGContext& context) override;
  bool setInternalValueInContext(const MPlug& plug, const MDataHandle& handle, MDGContext& context) override;

  virtual MStatus computeImpl(const MPlug& plug, MDataBlock& block) = 0;
  virtual bool setInternalValueImpl(const MPlug& plug, const MDataHandle& handle);
  virtual bool getInternalValueImpl(const MPlug& plug, MDataHandle& handle);
};

/// Base of the plug-in's deformers: supply deformImpl and/or computeImpl.
class MPxDeformerNodeBase : public MPxDeformerNode {
public:
  MStatus compute(const MPlug& plug, MDataBlock& block) override;
  MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix& localToWorld, unsigned int multiIndex) override;

  /// Default: nothing, success.
  virtual MStatus deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& localToWorld, unsigned int multiIndex);
  /// Default: Maya's own deformer evaluation, which reaches deform.
  virtual MStatus computeImpl(const MPlug& plug, MDataBlock& block);
};
