/*
 * Lets a plug-in's start-up be a sequence of calls that can be undone without a second, hand-kept
 * list. Each template instantiation pairs a registration with a lambda that reads the same statics
 * of the class, so both directions use the same name and id. Running the list from the back undoes
 * later steps before the ones they build on. When a step fails, the entries of earlier steps stay
 * in the list, and the caller decides whether to run them.
 */
#pragma once
// Registration templates: each step makes one Maya call and, on success,
// appends its inverse action to deregistrationList; on failure it logs its own
// line and returns Maya's status unchanged. A class supplies its values as
// statics: kTypeName and kTypeId (types), kCommandName (commands),
// kDrawClassification and kDrawRegistrantId (shapes and locators).

#include <functional>
#include <stdexcept>
#include <vector>

#include <maya/MDrawRegistry.h>
#include <maya/MEventMessage.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MMessage.h>
#include <maya/MPxNode.h>
#include <maya/MPxTransformationMatrix.h>
#include <maya/MString.h>

#include "Core/corelog.h"

/// The inverse actions of the registrations so far, run from the back by
/// uninitializePlugin.
extern std::vector<std::function<MStatus(MFnPlugin&)>> deregistrationList;

/// Appends an action that ignores the function set and runs `f`.
void addDeregistration(std::function<MStatus()> f);

namespace qMaya {
void logRegistrationError(const MString& text);
MString paintableCommand(bool remove, const MString& attrType, bool deformer, const MString& nodeType,
                         const MString& attribute);
MStatus removePaintable(const MString& attrType, bool deformer, const MString& nodeType, const MString& attribute);
}  // namespace qMaya

// Handed to Maya as the node's initialize function, so it has to be a plain function returning
// MStatus. An mstatus_exception is a runtime_error and therefore takes the first handler, which
// keeps its message in the log. A failed status that T::initialize returns normally passes through
// without a log line here; the registration that receives the failure logs it.
template <typename T>
MStatus initializeWrapper() {
  try {
    return T::initialize();
  } catch (const std::runtime_error& e) {
    corelog::log(corelog::Verbosity_ERROR, "qPluginMainUtils", __LINE__, "Failure initializing %s node: %s",
                 T::kTypeName.asChar(), e.what());
    return MStatus::kFailure;
  } catch (...) {
    // No exception may cross into Maya: other kinds fail the node the same way.
    corelog::log(corelog::Verbosity_ERROR, "qPluginMainUtils", __LINE__, "Failure initializing %s node: %s",
                 T::kTypeName.asChar(), "unexpected exception");
    return MStatus::kFailure;
  }
}

// The creator and the id come from T, and kData marks it as general plug-in data rather than one
// of the geometry kinds.
template <typename T>
MStatus registerPluginData(MFnPlugin& plugin) {
  const MStatus s = plugin.registerData(T::kTypeName, T::kTypeId, T::creator, MPxData::kData);
  if (!s) {
    qMaya::logRegistrationError("Error: register " + T::kTypeName);
    return s;
  }
  // The lambda captures nothing: T is fixed at compile time, and its statics are read when the
  // action runs, so they must still exist at unload.
  deregistrationList.push_back([](MFnPlugin& p) {
    const MStatus r = p.deregisterData(T::kTypeId);
    if (!r) qMaya::logRegistrationError("Error: deregister " + T::kTypeName);
    return r;
  });
  return MStatus::kSuccess;
}

// Shared by nodes, transforms, shapes and locators, since Maya removes all of these through
// deregisterNode with the type id alone.
template <typename T>
std::function<MStatus(MFnPlugin&)> nodeDeregistration() {
  return [](MFnPlugin& p) {
    const MStatus r = p.deregisterNode(T::kTypeId);
    if (!r) qMaya::logRegistrationError("Error: deregister " + T::kTypeName);
    return r;
  };
}

// The last argument is a null classification, so a node registered here is not tied to a draw
// override; registerPluginLocatorWithOverride is the variant that passes one.
template <typename T>
MStatus registerPluginNode(MFnPlugin& plugin, MPxNode::Type kind) {
  const MStatus s = plugin.registerNode(T::kTypeName, T::kTypeId, T::creator, initializeWrapper<T>, kind, nullptr);
  if (!s) {
    qMaya::logRegistrationError("Failure registering " + T::kTypeName);
    return s;
  }
  deregistrationList.push_back(nodeDeregistration<T>());
  return MStatus::kSuccess;
}

// Uses Maya's stock transformation matrix with its own id, so T customises the transform node but
// not the matrix behind it. No matrix type is registered here, and the node's deregistration is
// the only inverse needed.
template <typename T>
MStatus registerPluginTransform(MFnPlugin& plugin) {
  const MStatus s =
      plugin.registerTransform(T::kTypeName, T::kTypeId, T::creator, initializeWrapper<T>,
                               MPxTransformationMatrix::creator,
                               MPxTransformationMatrix::baseTransformationMatrixId, nullptr);
  if (!s) {
    qMaya::logRegistrationError("Error registering " + T::kTypeName);
    return s;
  }
  deregistrationList.push_back(nodeDeregistration<T>());
  return MStatus::kSuccess;
}

// Commands are identified by name instead of by a type id, so the name is also the key for the
// removal. T::newSyntax supplies the argument syntax at registration.
template <typename T>
MStatus registerPluginCommand(MFnPlugin& plugin) {
  const MStatus s = plugin.registerCommand(T::kCommandName, T::creator, T::newSyntax);
  if (!s) {
    qMaya::logRegistrationError("Error: register command " + T::kCommandName);
    return s;
  }
  deregistrationList.push_back([](MFnPlugin& p) {
    const MStatus r = p.deregisterCommand(T::kCommandName);
    if (!r) qMaya::logRegistrationError("Error: deregister command " + T::kCommandName);
    return r;
  });
  return MStatus::kSuccess;
}

// T supplies the classification and the registrant id, O only the creator. The registry is global,
// so no function set is needed to register, and the inverse action ignores the one it is given.
template <typename T, typename O>
MStatus registerPluginDrawOverride() {
  const MStatus s = MHWRender::MDrawRegistry::registerDrawOverrideCreator(T::kDrawClassification,
                                                                          T::kDrawRegistrantId, O::creator);
  if (!s) {
    qMaya::logRegistrationError("Error: register draw override " + T::kTypeName);
    return s;
  }
  deregistrationList.push_back([](MFnPlugin&) {
    // The classification and registrant id together identify the entry, so both must equal those
    // used for the registration.
    const MStatus r =
        MHWRender::MDrawRegistry::deregisterDrawOverrideCreator(T::kDrawClassification, T::kDrawRegistrantId);
    if (!r) qMaya::logRegistrationError("Error: deregister draw override " + T::kTypeName);
    return r;
  });
  return MStatus::kSuccess;
}

/// A shape with its UI class; `classification` links it to a draw override.
template <typename T, typename UI>
MStatus registerPluginShape(MFnPlugin& plugin, const MString* classification = nullptr) {
  const MStatus s =
      plugin.registerShape(T::kTypeName, T::kTypeId, T::creator, initializeWrapper<T>, UI::creator, classification);
  if (!s) {
    qMaya::logRegistrationError("Error: register shape " + T::kTypeName);
    return s;
  }
  deregistrationList.push_back(nodeDeregistration<T>());
  return MStatus::kSuccess;
}

// Two steps and two list entries: the shape first, then its override, so that the unload removes
// the override first. If the second step fails, the shape stays registered and its inverse action
// stays in the list.
template <typename T, typename UI, typename O>
MStatus registerPluginShapeWithOverride(MFnPlugin& plugin) {
  // The same static serves as the node's classification here and as the override's key in the next
  // step; different strings would leave the shape without its override.
  const MStatus s = registerPluginShape<T, UI>(plugin, &T::kDrawClassification);
  if (!s) return s;
  return registerPluginDrawOverride<T, O>();
}

// A locator needs no UI class, so it goes through registerNode with the locator kind and not
// through registerPluginShape. The order and the partial failure are the same as for a shape with
// an override.
template <typename T, typename O>
MStatus registerPluginLocatorWithOverride(MFnPlugin& plugin) {
  const MStatus s = plugin.registerNode(T::kTypeName, T::kTypeId, T::creator, initializeWrapper<T>,
                                        MPxNode::kLocatorNode, &T::kDrawClassification);
  if (!s) {
    qMaya::logRegistrationError("Error: register " + T::kTypeName);
    return s;
  }
  deregistrationList.push_back(nodeDeregistration<T>());
  return registerPluginDrawOverride<T, O>();
}

// Marks an attribute as a deformer weight map for Maya's paint tool. Call it after the node type
// is registered: the list runs from the back, so the paintable entry is then removed before the
// type goes.
template <typename T>
MStatus makePluginAttributePaintable(const MString& attrType, const MString& attribute) {
  // The two false arguments keep the command out of the echo and out of the undo queue.
  const MStatus s = MGlobal::executeCommand(
      qMaya::paintableCommand(false, attrType, true, T::kTypeName, attribute), false, false);
  if (!s) {
    qMaya::logRegistrationError("Error: makePaintable " + T::kTypeName + "." + attribute);
    return s;
  }
  // Both strings are copied into the lambda, because the references passed in may be gone by the
  // time it runs.
  deregistrationList.push_back([attrType, attribute](MFnPlugin&) {
    return qMaya::removePaintable(attrType, true, T::kTypeName, attribute);
  });
  return s;
}

// Looks the name up from the attribute object, so a renamed attribute needs no change at the call.
// The handle must already be set, which for attributes made in T::initialize means after the
// node's registration.
template <typename T>
MStatus makePluginDeformerAttributePaintable(const MString& attrType, const MObject& handle) {
  MStatus s;
  const MString name = MFnAttribute(handle).name(&s);
  if (!s) {
    qMaya::logRegistrationError("Error: getting attribute name for paintable deformer attribute on " + T::kTypeName);
    return s;
  }
  return makePluginAttributePaintable<T>(attrType, name);
}

// Same lookup as the deformer variant, but the command is built without the deformer flag. The
// removal passes false as well, so that it names the entry in the same form.
template <typename T>
MStatus makePluginExtraAttributePaintable(const MString& attrType, const MObject& handle) {
  MStatus s;
  const MString name = MFnAttribute(handle).name(&s);
  if (!s) {
    qMaya::logRegistrationError("Error: getting attribute name for extra paint on " + T::kTypeName);
    return s;
  }
  s = MGlobal::executeCommand(qMaya::paintableCommand(false, attrType, false, T::kTypeName, name), false, false);
  if (!s) {
    qMaya::logRegistrationError("Error: makePaintable " + T::kTypeName + "." + name);
    return s;
  }
  const MString typeName = T::kTypeName;
  deregistrationList.push_back([attrType, name, typeName](MFnPlugin&) {
    return qMaya::removePaintable(attrType, false, typeName, name);
  });
  return s;
}

/// Adds an event callback; its removal becomes an inverse action.
MStatus registerPluginEventCallback(const MString& eventName, MMessage::MBasicFunction callback);
