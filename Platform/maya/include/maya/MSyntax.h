/*
 * Collects the grammar of a command before its arguments are parsed: flags with typed values,
 * positional arguments, and the objects it works on. A command fills one in once, and parsing then
 * follows it.
 */
#pragma once
// The flags and arguments a command accepts.

#include <maya/MString.h>
#include <maya/MTypes.h>

class MSyntax {
public:
  enum MArgType { kNoArg = 0, kBoolean = 1, kLong = 2, kDouble = 3, kString = 4, kUnsigned = 5, kDistance = 6, kAngle = 7, kTime = 8, kSelectionItem = 9, kLastArgType = 10 };
  enum MObjectFormat { kNone = 0, kStringObjects = 1, kSelectionList = 2, kLastObjectFormat = 3 };

  MSyntax();
  MSyntax(const MSyntax& other);
  ~MSyntax();
  MSyntax& operator=(const MSyntax& other);
  // Takes up to six values per use, with kNoArg filling the unused places: a translate flag would
  // pass kDouble three times. Maya expects short names of at most three letters and long names of
  // at least four.
  MStatus addFlag(const char* shortName, const char* longName, MSyntax::MArgType argType1 = MSyntax::kNoArg, MSyntax::MArgType argType2 = MSyntax::kNoArg, MSyntax::MArgType argType3 = MSyntax::kNoArg, MSyntax::MArgType argType4 = MSyntax::kNoArg, MSyntax::MArgType argType5 = MSyntax::kNoArg, MSyntax::MArgType argType6 = MSyntax::kNoArg);
  // Refers to a flag by name, so add the flag first.
  MStatus makeFlagMultiUse(const char* flagName);
  MStatus makeFlagQueryWithFullArgs(const char* flagName, bool queryArgsOptional);
  MStatus addArg(MSyntax::MArgType arg);
  MStatus setObjectType(MSyntax::MObjectFormat objectFormat, unsigned int minimumObjects = 0);
  MStatus setObjectType(MSyntax::MObjectFormat objectFormat, unsigned int minimumObjects, unsigned int maximumObjects);
  MStatus setMinObjects(unsigned int minimumObjectCount);
  unsigned int minObjects() const;
  MStatus setMaxObjects(unsigned int maximumObjectCount);
  unsigned int maxObjects() const;
  // When on, the active selection stands in for objects not given on the command line.
  void useSelectionAsDefault(bool useSelectionAsDefault);
  void enableQuery(bool supportsQuery = true);
  void enableEdit(bool supportsEdit = true);

private:
  friend struct mstandin::Access;
  void* fImpl;
};
