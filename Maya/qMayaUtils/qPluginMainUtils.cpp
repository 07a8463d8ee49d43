/*
 * Holds the shared list of inverse actions and the helpers that the registration templates call.
 * Code that needs no function set adds to the list through addDeregistration, as the event
 * callback does.
 */
#include "Maya/qMayaUtils/qPluginMainUtils.h"

#include <sstream>

std::vector<std::function<MStatus(MFnPlugin&)>> deregistrationList;

void addDeregistration(std::function<MStatus()> f) {
  deregistrationList.push_back([f](MFnPlugin&) { return f(); });
}

namespace qMaya {

// The logged line number is the one in this helper, the same for each caller, so the text itself
// has to identify the registration that failed.
void logRegistrationError(const MString& text) {
  corelog::StreamLogger(corelog::Verbosity_ERROR, "qPluginMainUtils", __LINE__) << text.asChar();
}

// Builds the MEL text for adding and for removing, so both name the attribute identically. With
// remove and deformer set, type "multiFloat", node "n" and attribute "w" it gives: makePaintable
// -rm -at "multiFloat" -sm "deformer" "n" "w".
MString paintableCommand(bool remove, const MString& attrType, bool deformer, const MString& nodeType,
                         const MString& attribute) {
  std::ostringstream out;
  out << "makePaintable" << (remove ? " -rm" : "") << " -at \"" << attrType.asChar() << "\"";
  if (deformer) out << " -sm \"deformer\"";
  out << " \"" << nodeType.asChar() << "\" \"" << attribute.asChar() << "\"";
  return MString(out.str().c_str());
}

MStatus removePaintable(const MString& attrType, bool deformer, const MString& nodeType, const MString& attribute) {
  const MStatus s = MGlobal::executeCommand(paintableCommand(true, attrType, deformer, nodeType, attribute), false, false);
  if (!s) logRegistrationError("Error: makePaintable remove " + nodeType + "." + attribute);
  return s;
}

}  // namespace qMaya

MStatus registerPluginEventCallback(const MString& eventName, MMessage::MBasicFunction callback) {
  MStatus s;
  const MCallbackId id = MEventMessage::addEventCallback(eventName, callback, nullptr, &s);
  if (!s) {
    qMaya::logRegistrationError("Failure registering callback " + eventName);
    return s;
  }
  // The id is captured by value because the action runs long after this function has returned.
  addDeregistration([id] { return MMessage::removeCallback(id); });
  return MStatus::kSuccess;
}
