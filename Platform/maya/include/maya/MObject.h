#pragma once
// A counted handle to a node, an attribute, a data object, a component or a
// plug-in record.

#include <maya/MFn.h>
#include <maya/MTypes.h>

class MObject {
public:
  MObject();
  MObject(const MObject& other);
  MObject(MObject&& other) noexcept;
  ~MObject();
  MObject& operator=(const MObject& other);
  MObject& operator=(MObject&& other) noexcept;
  bool hasFn(MFn::Type fs) const;
  bool isNull() const;
  MFn::Type apiType() const;
  const char* apiTypeStr() const;
  bool operator==(const MObject& other) const;
  bool operator!=(const MObject& other) const;

  static MObject kNullObj;

private:
  friend struct mstandin::Access;
  friend class MDataBlock;  // their inline reads look at an attribute's head
  friend class MPlug;
  mstandin::ObjectHead* fObject;
};
