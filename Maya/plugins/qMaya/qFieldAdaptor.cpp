/*
 * Publishes a reference to the Maya field wired into the message attribute, together with the
 * normal switch, as one plugin data record. Compute follows the connection to the source node,
 * checks that it is a field, and puts a handle to it on outField. No force is evaluated here; the
 * record just tells its reader which node to ask. Any failure returns its status before the plug
 * is marked clean.
 */
#include "Maya/plugins/qMaya/qFieldAdaptor.h"

#include <maya/MDataHandle.h>
#include <maya/MFnField.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MObjectHandle.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qFieldAdaptor::kTypeName("qFieldAdaptor");
// Stored in scene files as the node's identity, so it must stay the same for saved scenes to load.
const MTypeId qFieldAdaptor::kTypeId(0x123B, 0xAA);

MObject qFieldAdaptor::amsg_field;
MObject qFieldAdaptor::ab_isNormal;
MObject qFieldAdaptor::ax_outField;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QWARN corelog::StreamLogger(corelog::Verbosity_WARNING, __FILE__, __LINE__)

namespace {
/// Logs `message` when `s` failed; true when it did.
bool failed(const MStatus& s, const char* message) {
  // MStatus converts to true on success, so this is the path without a message.
  if (s) return false;
  QERR << message;
  return true;
}
}  // namespace

// Stops at the first attribute that fails and hands its status to the caller, so a later step
// never works on an attribute that wasn't created.
MStatus qFieldAdaptor::initialize() {
  MStatus s;
  MFnMessageAttribute m;
  // A message attribute carries no value, only a connection; computeImpl therefore looks at the
  // plug's source instead of reading the data block.
  amsg_field = m.create("field", "fie", &s);
  if (failed(s, "creating field - qFieldAdaptor")) return s;
  s = m.setStorable(false);
  if (failed(s, "calling setStorable on field - qFieldAdaptor")) return s;
  s = addAttribute(amsg_field);
  if (failed(s, "initializing field - qFieldAdaptor")) return s;

  MFnNumericAttribute n;
  ab_isNormal = n.create("isNormal", "nor", MFnNumericData::kBoolean, 0.0, &s);
  if (failed(s, "creating isNormal - qFieldAdaptor")) return s;
  s = n.setChannelBox(true);
  if (failed(s, "calling setChannelBox on isNormal - qFieldAdaptor")) return s;
  s = addAttribute(ab_isNormal);
  if (failed(s, "initializing isNormal - qFieldAdaptor")) return s;

  MFnTypedAttribute t;
  ax_outField = t.create("outField", "ofi", qFieldData::kTypeId, MObject::kNullObj, &s);
  if (failed(s, "creating output field - qFieldAdaptor")) return s;
  s = t.setStorable(false);
  if (failed(s, "calling setStorable on outField - qFieldAdaptor")) return s;
  s = addAttribute(ax_outField);
  if (failed(s, "initializing output field - qFieldAdaptor")) return s;

  // Comes last because both sides must already have been added to the node.
  QSTATUS = qMaya::attributeAffectsAll({amsg_field, ab_isNormal}, {ax_outField});
  return MStatus::kSuccess;
}

MStatus qFieldAdaptor::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != ax_outField) return MStatus::kUnknownParameter;
  const MPlug fieldPlug(thisMObject(), amsg_field);
  // An unconnected adaptor is an ordinary state while a scene is being set up, so this returns
  // without logging.
  if (!fieldPlug.isConnected()) return MStatus::kNotFound;
  const MString nodeName = name();

  MObject source;
  MStatus s = qMaya::getSourceNode(fieldPlug, source);
  if (failed(s, "qFieldAdaptor::compute -- error getting upstream object from field attribute")) return s;
  MFnField fn(source, &s);
  // A function set reports this status when the object is of an incompatible type, meaning that
  // something other than a field was plugged in. That gets a warning; other failures get an error
  // below. The function set serves as this type test alone and isn't used afterwards.
  if (s == MStatus::kInvalidParameter) {
    QWARN << "Connected an invalid node to the Fields attribute of qTissue. Must be a Maya Field";
    return s;
  }
  if (!s) {
    QERR << "Error '" << s.errorString() << "' in " << __FILE__ << ":" << __LINE__;
    return s;
  }
  // A handle, unlike a bare MObject, can later tell whether the node still exists, which matters
  // because the record can outlive this compute.
  const MObjectHandle handle(source);

  const bool isNormal = qMaya::inputBool(block, ab_isNormal, &s);
  if (!s) {
    QERR << "Error: reading isNormal - " << nodeName;
    return s;
  }
  MFnPluginData data;
  MObject object = data.create(qFieldData::kTypeId, &s);
  if (!s) {
    QERR << "Error: creating " << nodeName;
    return s;
  }
  auto* record = dynamic_cast<qFieldData*>(data.data(&s));
  if (!s || !record) {
    QERR << "Error: casting MFnPluginData qFieldData: - " << nodeName;
    // Two cases share this branch: a good status with a null cast becomes kFailure, and a bad
    // status is returned as it is.
    return s ? MStatus(MStatus::kFailure) : s;
  }
  record->isNormal = isNormal;
  record->field = handle;

  MDataHandle out = block.outputValue(ax_outField, &s);
  if (!s) {
    QERR << "Error: getting a handle on the ax_outField attribute - qFieldAdaptor - " << nodeName;
    return s;
  }
  // The record is filled in before it is stored, so readers of outField don't see it half written.
  s = out.set(object);
  if (!s) {
    QERR << "Error: setting output data - qFieldAdaptor - " << nodeName;
    return s;
  }
  s = block.setClean(ax_outField);
  if (!s) {
    QERR << "Error: setting output block clean - qFieldAdaptor - " << nodeName;
    return s;
  }
  return s;
}
