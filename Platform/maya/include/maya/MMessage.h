#pragma once
// The base of the callback message classes.

#include <maya/MObject.h>
#include <maya/MTypes.h>

class MMessage {
public:
  typedef void (*MBasicFunction)(void* clientData);
  typedef void (*MNodeFunction)(MObject& node, void* clientData);

  static MStatus removeCallback(MCallbackId id);
  static MCallbackId currentCallbackId(MStatus* ReturnStatus = NULL);
};
