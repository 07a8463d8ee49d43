/*
 * Static entry points to the running application, so no MGlobal object is needed. Commands go in
 * as MEL text and come back as a status, with the result in an output argument. Selection calls
 * read or change the one active selection that the whole application shares.
 */
#pragma once
// Scene-wide services: MEL execution, script sourcing, the display log, the
// active selection, the application state.

#include <maya/MDoubleArray.h>
#include <maya/MIntArray.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MTypes.h>

class MGlobal {
public:
  enum MMayaState { kInteractive = 0, kBatch = 1, kLibraryApp = 2, kBaseUIMode = 3 };
  // Tells how new items combine with the active selection; kXORWithList toggles, so an item
  // already selected is dropped.
  enum ListAdjustment { kReplaceList = 0, kXORWithList = 1, kAddToList = 2, kRemoveFromList = 3, kAddToHeadOfList = 4 };

  static MGlobal::MMayaState mayaState(MStatus* ReturnStatus = NULL);
  static MString mayaVersion();
  static int apiVersion();
  // displayEnabled echoes the command and undoEnabled puts it on the undo queue; both are off by
  // default.
  static MStatus executeCommand(const MString& command, bool displayEnabled = false, bool undoEnabled = false);
  // The type of the second argument chooses the overload and should match what the command
  // returns. A non-const int variable passed there binds as the result and is not taken as
  // displayEnabled.
  static MStatus executeCommand(const MString& command, int& result, bool displayEnabled = false, bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, double& result, bool displayEnabled = false, bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, MString& result, bool displayEnabled = false, bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, MIntArray& result, bool displayEnabled = false, bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, MDoubleArray& result, bool displayEnabled = false, bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, MStringArray& result, bool displayEnabled = false, bool undoEnabled = false);
  static MString executeCommandStringResult(const MString& command, bool displayEnabled = false, bool undoEnabled = false, MStatus* ReturnStatus = NULL);
  // Queues the command and returns before it has run, so the status says nothing about the
  // command's own outcome.
  static MStatus executeCommandOnIdle(const MString& command, bool displayEnabled = false);
  static MStatus sourceFile(const MString& fileName);
  static void displayInfo(const MString& theMessage);
  static void displayWarning(const MString& theWarning);
  static void displayError(const MString& theError);
  static MStatus getActiveSelectionList(MSelectionList& dest, bool orderedSelectionIfAvailable = false);
  static MStatus setActiveSelectionList(const MSelectionList& src, MGlobal::ListAdjustment listAdjustment = MGlobal::kReplaceList);
  // Adds to the selection by default, whereas setActiveSelectionList() replaces it.
  static MStatus selectByName(const MString& name, MGlobal::ListAdjustment listAdjustment = MGlobal::kAddToList);
  static MStatus getSelectionListByName(const MString& name, MSelectionList& list);
  static MStatus clearSelectionList();
  static bool isUndoing();
  static bool isRedoing();
};
