/*
 * Wraps a std::vector of unsigned int that the array either owns or borrows from a data object,
 * with inline element access, edits that return an MStatus, and bulk transfer from and to plain C
 * arrays.
 */
#pragma once
// A growable array of unsigned int; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MUintArray {
public:
  MUintArray();
  MUintArray(const MUintArray& other);
  MUintArray(unsigned int initialSize, unsigned int initialValue);
  // The pointer carries no length, so source must have at least count readable values.
  MUintArray(const unsigned int* source, unsigned int count);
  ~MUintArray();
  MUintArray& operator=(const MUintArray& other);
  const unsigned int& operator[](unsigned int index) const { return (*fImpl)[index]; }
  unsigned int& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(unsigned int element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(unsigned int element, unsigned int index);
  MStatus append(unsigned int element);
  MStatus copy(const MUintArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  // Needs room for length() values at destination, as the call is not told how large the buffer
  // is.
  MStatus get(unsigned int* destination) const;

private:
  friend struct mstandin::Access;
  std::vector<unsigned int>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
