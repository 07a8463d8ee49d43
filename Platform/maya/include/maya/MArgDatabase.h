/*
 * Extends the parser with results delivered as selection lists. It is built from a syntax and an
 * argument list, after which flags, command arguments and objects are read by typed overloads. It
 * adds no data members and relies on the state held by MArgParser.
 */
#pragma once
// An argument parser that also resolves the command's objects into a
// selection list (the active list when the syntax allows it as default).

#include <maya/MArgParser.h>
#include <maya/MSelectionList.h>
#include <maya/MTypes.h>

class MArgDatabase : public MArgParser {
public:
  MArgDatabase();
  MArgDatabase(const MSyntax& syntax, const MArgList& argList, MStatus* ReturnStatus = NULL);
  MArgDatabase(const MArgDatabase& other);
  virtual ~MArgDatabase();
  MArgDatabase& operator=(const MArgDatabase& other);
  // The base overloads are declared again because a function declared in a derived class hides all
  // base functions of that name. With only the MSelectionList form here, the others could not be
  // called directly on an MArgDatabase. The same holds for getCommandArgument and getObjects.
  MStatus getFlagArgument(const char* flag, unsigned int index, bool& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, int& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, unsigned int& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, double& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MString& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MTime& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MDistance& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MAngle& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MSelectionList& result) const;
  MStatus getCommandArgument(unsigned int index, bool& result) const;
  MStatus getCommandArgument(unsigned int index, int& result) const;
  MStatus getCommandArgument(unsigned int index, double& result) const;
  MStatus getCommandArgument(unsigned int index, MString& result) const;
  MStatus getCommandArgument(unsigned int index, MTime& result) const;
  MStatus getCommandArgument(unsigned int index, MSelectionList& result) const;
  MStatus getObjects(MSelectionList& result) const;
  MStatus getObjects(MStringArray& result) const;
};
