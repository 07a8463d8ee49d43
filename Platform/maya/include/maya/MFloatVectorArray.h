/*
 * Holds vectors in a heap std::vector reached through a pointer, so one class can own its storage
 * or view storage that belongs to a data object.
 */
#pragma once
// A growable array of MFloatVector; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MFloatVector.h>

class MFloatVectorArray {
public:
  MFloatVectorArray();
  MFloatVectorArray(const MFloatVectorArray& other);
  MFloatVectorArray(unsigned int initialSize, const MFloatVector& initialValue);
  MFloatVectorArray(const MFloatVector* source, unsigned int count);
  ~MFloatVectorArray();
  MFloatVectorArray& operator=(const MFloatVectorArray& other);
  // std::vector indexing has no range check, so index must be below length(); on an empty array no
  // index is valid.
  const MFloatVector& operator[](unsigned int index) const { return (*fImpl)[index]; }
  MFloatVector& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MFloatVector& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MFloatVector& element, unsigned int index);
  MStatus append(const MFloatVector& element);
  MStatus copy(const MFloatVectorArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  MStatus get(MFloatVector* destination) const;

private:
  friend struct mstandin::Access;
  // Indexing and length() dereference this directly, so it must point to a live vector whenever
  // they are called.
  std::vector<MFloatVector>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
