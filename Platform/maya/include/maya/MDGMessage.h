/*
 * Registers plain functions to be called when nodes enter or leave the graph, and hands back an id
 * for the registration.
 */
#pragma once
// Callbacks on graph events: nodes added and removed.

#include <maya/MMessage.h>
#include <maya/MString.h>
#include <maya/MTypes.h>

class MDGMessage : public MMessage {
public:
  // dependNode is the root of Maya's node types, so the default covers them all.
  static MCallbackId addNodeAddedCallback(MMessage::MNodeFunction func, const MString& nodeType = "dependNode", void* clientData = NULL, MStatus* ReturnStatus = NULL);
  static MCallbackId addNodeRemovedCallback(MMessage::MNodeFunction func, const MString& nodeType = "dependNode", void* clientData = NULL, MStatus* ReturnStatus = NULL);
};
