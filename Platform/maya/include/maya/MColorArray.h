/*
 * Wraps a std::vector of colours held by pointer. Element access and length go straight through
 * fImpl, so it must point to a vector whenever they run, while the edits report an MStatus.
 */
#pragma once
// A growable array of MColor; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MColor.h>

class MColorArray {
public:
  MColorArray();
  MColorArray(const MColorArray& other);
  MColorArray(unsigned int initialSize, const MColor& initialValue);
  MColorArray(const MColor* source, unsigned int count);
  ~MColorArray();
  MColorArray& operator=(const MColorArray& other);
  // The index is not checked: it must be below length(), as with the vector itself.
  const MColor& operator[](unsigned int index) const { return (*fImpl)[index]; }
  // The reference goes stale once the vector reallocates, so don't keep it across calls that grow
  // the array.
  MColor& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MColor& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MColor& element, unsigned int index);
  MStatus append(const MColor& element);
  MStatus copy(const MColorArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  MStatus get(MColor* destination) const;

private:
  friend struct mstandin::Access;
  std::vector<MColor>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
