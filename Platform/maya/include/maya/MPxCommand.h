/*
 * Declares the hooks a command overrides and the static calls that hand its result back to the
 * caller. Arguments arrive through doIt alone; undoIt and redoIt take none, so doIt has to keep in
 * the object whatever they need. The result calls are static and therefore work on state outside
 * the command object.
 */
#pragma once
// The base of plug-in commands. One object per invocation: doIt, then, when
// undoable, undoIt and redoIt from the undo queue.

#include <maya/MArgList.h>
#include <maya/MDoubleArray.h>
#include <maya/MIntArray.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MSyntax.h>
#include <maya/MTypes.h>

class MPxCommand {
public:
  enum MResultType { kLong = 0, kDouble = 1, kString = 2, kNoArg = 3 };

  MPxCommand();
  virtual ~MPxCommand();
  virtual MStatus doIt(const MArgList& args);
  virtual MStatus undoIt();
  virtual MStatus redoIt();
  virtual bool isUndoable() const;
  virtual bool hasSyntax() const;
  MSyntax syntax() const;
  bool isHistoryOn() const;
  MString commandString() const;
  MStatus setHistoryOn(bool state);
  MStatus setCommandString(const MString& text);
  MStatus setUndoable(bool state);

  static void clearResult();
  static void setResult(unsigned int value);
  static void setResult(int value);
  static void setResult(double value);
  static void setResult(bool value);
  // A string literal picks this overload, not the bool one, because turning an array into a
  // pointer ranks above a conversion to bool.
  static void setResult(const char* value);
  static void setResult(const MString& value);
  static void setResult(const MIntArray& value);
  static void setResult(const MDoubleArray& value);
  static void setResult(const MStringArray& value);
  // Unlike setResult there is no unsigned overload, so an unsigned argument is ambiguous between
  // int, double and bool and needs a cast.
  static void appendToResult(int value);
  static void appendToResult(double value);
  static void appendToResult(bool value);
  static void appendToResult(const char* value);
  static void appendToResult(const MString& value);
  static void appendToResult(const MStringArray& value);
  static bool isCurrentResultArray();
  static MPxCommand::MResultType currentResultType();
  static int currentIntResult(MStatus* ReturnStatus = NULL);
  static double currentDoubleResult(MStatus* ReturnStatus = NULL);
  static MString currentStringResult(MStatus* ReturnStatus = NULL);
  static void displayInfo(const MString& theInfo, bool addDisplayName = false);
  static void displayWarning(const MString& theWarning, bool addDisplayName = false);
  static void displayError(const MString& theError, bool addDisplayName = false);

private:
  friend struct mstandin::Access;
  // Private copying also keeps derived commands from being copied, so undo state stays with one
  // object.
  MPxCommand(const MPxCommand& other);
  MPxCommand& operator=(const MPxCommand& other);
  void* fImpl;
};
