/*
 * Wraps a std::vector<int> behind a pointer, so an array can either own its elements or view those
 * of a data object. Element access and length() go straight to that vector.
 */
#pragma once
// A growable array of int; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MIntArray {
public:
  MIntArray();
  MIntArray(const MIntArray& other);
  MIntArray(unsigned int initialSize, int initialValue);
  MIntArray(const int* source, unsigned int count);
  ~MIntArray();
  MIntArray& operator=(const MIntArray& other);
  // Performs no range check: index must be below length().
  const int& operator[](unsigned int index) const { return (*fImpl)[index]; }
  int& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  // The element comes before the index. Both are integers, so swapped arguments still compile:
  // set(3, 7) writes 3 into slot 7.
  MStatus set(int element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(int element, unsigned int index);
  MStatus append(int element);
  MStatus copy(const MIntArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  // The destination must have room for length() ints.
  MStatus get(int* destination) const;

private:
  friend struct mstandin::Access;
  std::vector<int>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
