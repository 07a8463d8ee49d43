/*
 * Holds arguments that are added with addArg and read back by position, with the type chosen by
 * the reader's name. Readers return the value itself, so failure is reported through the optional
 * status pointer.
 */
#pragma once
// The arguments of a command invocation, in order.

#include <maya/MAngle.h>
#include <maya/MDistance.h>
#include <maya/MDoubleArray.h>
#include <maya/MIntArray.h>
#include <maya/MPoint.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MTime.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MArgList {
public:
  MArgList();
  MArgList(const MArgList& other);
  ~MArgList();
  MArgList& operator=(const MArgList& other);
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  bool asBool(unsigned int index, MStatus* ReturnStatus = NULL) const;
  int asInt(unsigned int index, MStatus* ReturnStatus = NULL) const;
  double asDouble(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MString asString(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MDistance asDistance(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MAngle asAngle(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MTime asTime(unsigned int index, MStatus* ReturnStatus = NULL) const;
  // index is a non-const reference here and in the array readers below, so the call can move it
  // past the elements it takes. It must be a variable, not a literal.
  MVector asVector(unsigned int& index, unsigned int numElements = 3, MStatus* ReturnStatus = NULL) const;
  MPoint asPoint(unsigned int& index, unsigned int numElements = 3, MStatus* ReturnStatus = NULL) const;
  MIntArray asIntArray(unsigned int& index, MStatus* ReturnStatus = NULL) const;
  MDoubleArray asDoubleArray(unsigned int& index, MStatus* ReturnStatus = NULL) const;
  MStringArray asStringArray(unsigned int& index, MStatus* ReturnStatus = NULL) const;
  // The result is unsigned, so a missing flag is reported as kInvalidArgIndex and not as a
  // negative number.
  unsigned int flagIndex(const char* shortFlag, const char* longFlag = NULL) const;
  MStatus addArg(bool arg);
  MStatus addArg(int arg);
  MStatus addArg(double arg);
  // Pass an MString object: a plain string literal converts to bool first and would pick that
  // overload.
  MStatus addArg(const MString& arg);

  static const unsigned int kInvalidArgIndex;

private:
  friend struct mstandin::Access;
  void* fImpl;
};
