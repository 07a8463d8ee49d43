/*
 * Ties a callback to an event chosen by its name.
 */
#pragma once
// Callbacks on named events ("SelectionChanged", ...).

#include <maya/MMessage.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MTypes.h>

class MEventMessage : public MMessage {
public:
  // getEventNames lists the names that can be passed here.
  static MCallbackId addEventCallback(const MString& eventName, MMessage::MBasicFunction func, void* clientData = NULL, MStatus* ReturnStatus = NULL);
  static MStatus getEventNames(MStringArray& eventNames);
};
