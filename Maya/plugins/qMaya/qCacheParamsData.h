/*
 * Declares a Maya plugin data type that carries one boolean between nodes, with the type id and
 * name that Maya asks of such data.
 */
#pragma once
// The caching switch a cache transform hands to its solver. Never stored.

#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class qCacheParamsData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qCacheParamsData; }

  MStatus readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) override;
  MStatus readBinary(std::istream& in, unsigned int length) override;
  MStatus writeASCII(std::ostream& out) override;
  MStatus writeBinary(std::ostream& out) override;
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  // On by default, so a newly created record means caching is enabled until copy changes it.
  bool cachingEnabled = true;
};
