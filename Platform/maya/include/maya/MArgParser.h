/*
 * Turns an argument list into values that are looked up by flag name or position. The constructor
 * takes the syntax and the arguments together, and the query methods then read the result without
 * changing the object. Most values can be had in two ways: through a reference with a returned
 * status, or as the return value with an optional status.
 */
#pragma once
// Parses a command's arguments against its syntax: flags by short or long
// name, typed flag arguments, command arguments and objects.

#include <maya/MAngle.h>
#include <maya/MArgList.h>
#include <maya/MDistance.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MSyntax.h>
#include <maya/MTime.h>
#include <maya/MTypes.h>

class MArgParser {
public:
  MArgParser();
  // A constructor returns nothing, so ReturnStatus is how a caller learns that the arguments did
  // not fit the syntax.
  MArgParser(const MSyntax& syntax, const MArgList& argList, MStatus* ReturnStatus = NULL);
  MArgParser(const MArgParser& other);
  virtual ~MArgParser();
  MArgParser& operator=(const MArgParser& other);
  bool isFlagSet(const char* flag, MStatus* ReturnStatus = NULL) const;
  bool isEdit(MStatus* ReturnStatus = NULL) const;
  bool isQuery(MStatus* ReturnStatus = NULL) const;
  unsigned int numberOfFlagsUsed() const;
  unsigned int numberOfFlagUses(const char* flag) const;
  MStatus getFlagArgumentPosition(const char* flag, unsigned int index, unsigned int& position) const;
  // index picks one use of a repeated flag, not an argument within it: for `-k a -k b`, index 1
  // gives the list holding b.
  MStatus getFlagArgumentList(const char* flag, unsigned int index, MArgList& args) const;
  // Here index counts the arguments of the flag, and the type of result picks the overload. There
  // is no float form, and a float variable cannot bind to double&.
  MStatus getFlagArgument(const char* flag, unsigned int index, bool& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, int& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, unsigned int& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, double& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MString& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MTime& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MDistance& result) const;
  MStatus getFlagArgument(const char* flag, unsigned int index, MAngle& result) const;
  // The returned value alone cannot show failure, since false or 0 may be a real argument; pass
  // ReturnStatus to tell them apart.
  bool flagArgumentBool(const char* flag, unsigned int index, MStatus* ReturnStatus = NULL) const;
  int flagArgumentInt(const char* flag, unsigned int index, MStatus* ReturnStatus = NULL) const;
  double flagArgumentDouble(const char* flag, unsigned int index, MStatus* ReturnStatus = NULL) const;
  MString flagArgumentString(const char* flag, unsigned int index, MStatus* ReturnStatus = NULL) const;
  MStatus getCommandArgument(unsigned int index, bool& result) const;
  MStatus getCommandArgument(unsigned int index, int& result) const;
  MStatus getCommandArgument(unsigned int index, double& result) const;
  MStatus getCommandArgument(unsigned int index, MString& result) const;
  MStatus getCommandArgument(unsigned int index, MTime& result) const;
  bool commandArgumentBool(unsigned int index, MStatus* ReturnStatus = NULL) const;
  int commandArgumentInt(unsigned int index, MStatus* ReturnStatus = NULL) const;
  double commandArgumentDouble(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MString commandArgumentString(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MStatus getObjects(MStringArray& result) const;

protected:
  friend struct mstandin::Access;
  // Protected so that MArgDatabase, which has no state of its own, can reach it.
  void* fImpl;
};
