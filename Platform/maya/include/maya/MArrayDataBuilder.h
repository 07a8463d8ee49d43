/*
 * Gathers array elements one at a time: each add call returns a handle through which the new
 * element's value is set.
 */
#pragma once
// Collects new elements of an array attribute's data; MArrayDataHandle::set
// merges them into the array.

#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MTypes.h>

class MDataBlock;
// Only declared, because MArrayDataHandle.h includes this header. A declaration may return an
// incomplete type by value, but callers need the full one.
class MArrayDataHandle;

class MArrayDataBuilder {
public:
  MArrayDataBuilder(const MObject& attribute, unsigned int numElements, MStatus* ReturnStatus = NULL);
  MArrayDataBuilder(MDataBlock* block, const MObject& attribute, unsigned int numElements, MStatus* ReturnStatus = NULL);
  MArrayDataBuilder(const MArrayDataBuilder& other);
  ~MArrayDataBuilder();
  MArrayDataBuilder& operator=(const MArrayDataBuilder& other);
  MDataHandle addLast(MStatus* ReturnStatus = NULL);
  // The caller chooses the logical index here, while addLast leaves it to the builder.
  MDataHandle addElement(unsigned int index, MStatus* ReturnStatus = NULL);
  MArrayDataHandle addLastArray(MStatus* ReturnStatus = NULL);
  MArrayDataHandle addElementArray(unsigned int index, MStatus* ReturnStatus = NULL);
  MStatus removeElement(unsigned int index);
  unsigned int elementCount(MStatus* ReturnStatus = NULL) const;
  MStatus growArray(unsigned int amount);
  MStatus setGrowSize(unsigned int size);

private:
  friend struct mstandin::Access;
  // Private, so outside code must name an attribute to get a builder.
  MArrayDataBuilder();
  void* fImpl;
};
