#pragma once
// The base of plug-in data types. A data object passes by shared reference
// through connections; copy() runs only when asked for (and for undo snapshots).

#include <iosfwd>

#include <maya/MArgList.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

class MPxData {
public:
  enum Type { kData = 0, kGeometryData = 1, kLast = 2 };

  MPxData();
  virtual ~MPxData();
  virtual MStatus readASCII(const MArgList& argList, unsigned int& endOfTheLastParsedElement);
  virtual MStatus readBinary(std::istream& in, unsigned int length);
  virtual MStatus writeASCII(std::ostream& out);
  virtual MStatus writeBinary(std::ostream& out);
  virtual void copy(const MPxData& src) = 0;
  virtual MTypeId typeId() const = 0;
  virtual MString name() const = 0;

private:
  MPxData(const MPxData& other);
  MPxData& operator=(const MPxData& other);
};
