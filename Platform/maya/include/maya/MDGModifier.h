/*
 * Collects edits through its member calls, applies them together in doIt and takes them back in
 * undoIt, so a command can keep one modifier as its undo record. Order matters: an edit that
 * relies on another, such as connecting a node created here, must be added after it.
 */
#pragma once
// An ordered list of graph edits. doIt runs the pending edits and stops at the
// first failure, which stays pending; undoIt reverts the executed ones in
// reverse order, so that a later doIt redoes them all.

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

class MDGModifier {
public:
  MDGModifier();
  virtual ~MDGModifier();
  // Returns the node at once, so that later edits in the same modifier can refer to it.
  MObject createNode(const MTypeId& typeId, MStatus* ReturnStatus = NULL);
  MObject createNode(const MString& type, MStatus* ReturnStatus = NULL);
  MStatus deleteNode(const MObject& node);
  MStatus renameNode(const MObject& node, const MString& newName);
  MStatus setNodeLockState(const MObject& node, bool newState);
  // The source comes before the destination in both forms; this one names each end by node and
  // attribute.
  MStatus connect(const MObject& sourceNode, const MObject& sourceAttr, const MObject& destNode, const MObject& destAttr);
  MStatus connect(const MPlug& source, const MPlug& dest);
  MStatus disconnect(const MObject& sourceNode, const MObject& sourceAttr, const MObject& destNode, const MObject& destAttr);
  MStatus disconnect(const MPlug& source, const MPlug& dest);
  MStatus addAttribute(const MObject& node, const MObject& attribute);
  MStatus removeAttribute(const MObject& node, const MObject& attribute);
  MStatus newPlugValue(const MPlug& plug, const MObject& plugValue);
  MStatus newPlugValueBool(const MPlug& plug, bool plugValue);
  MStatus newPlugValueChar(const MPlug& plug, char plugValue);
  MStatus newPlugValueDouble(const MPlug& plug, double plugValue);
  MStatus newPlugValueFloat(const MPlug& plug, float plugValue);
  MStatus newPlugValueInt(const MPlug& plug, int plugValue);
  MStatus newPlugValueShort(const MPlug& plug, short plugValue);
  MStatus newPlugValueString(const MPlug& plug, const MString& plugValue);
  MStatus newPlugValueMTime(const MPlug& plug, const MTime& plugValue);
  MStatus newPlugValueMDistance(const MPlug& plug, const MDistance& plugValue);
  MStatus newPlugValueMAngle(const MPlug& plug, const MAngle& plugValue);
  MStatus removeMultiInstance(const MPlug& plug, bool breakConnections);
  MStatus commandToExecute(const MString& command);
  MStatus pythonCommandToExecute(const MString& command);
  // With edits A, B and C where B fails, A stays executed while B and C stay pending. Another doIt
  // starts at B, and undoIt reverts only A.
  MStatus doIt();
  MStatus undoIt();

private:
  friend struct mstandin::Access;
  // Private copying keeps one list of edits from being run or reverted through two modifiers.
  MDGModifier(const MDGModifier& other);
  MDGModifier& operator=(const MDGModifier& other);

protected:
  // Protected, so that a derived modifier can reach the same edits as the base.
  void* fImpl;
};
