#pragma once
// A node or data type id: a 24-bit vendor prefix and an 8-bit id combined as
// prefix << 8 | id.

#include <maya/MTypes.h>

class MTypeId {
public:
  MTypeId();
  MTypeId(unsigned int id);
  MTypeId(unsigned int prefix, unsigned int id);
  MTypeId(const MTypeId& other);
  MTypeId& operator=(const MTypeId& other);
  bool operator==(const MTypeId& other) const;
  bool operator!=(const MTypeId& other) const;
  unsigned int id(MStatus* ReturnStatus = NULL) const;

private:
  unsigned int fId;
};
