/*
 * Keeps floats in a std::vector behind a pointer, with inlined reads and edits that return an
 * MStatus. Values are stored in single precision, so doubles are rounded on the way in.
 */
#pragma once
// A growable array of float; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MFloatArray {
public:
  MFloatArray();
  MFloatArray(const MFloatArray& other);
  MFloatArray(unsigned int initialSize, float initialValue);
  MFloatArray(const float* source, unsigned int count);
  ~MFloatArray();
  MFloatArray& operator=(const MFloatArray& other);
  // The index goes to the vector unchecked, so it must be below length(); an empty array has no
  // valid index.
  const float& operator[](unsigned int index) const { return (*fImpl)[index]; }
  float& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(float element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(float element, unsigned int index);
  MStatus append(float element);
  MStatus copy(const MFloatArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  // destination needs room for length() floats, as the call has no way to learn its size.
  MStatus get(float* destination) const;

private:
  friend struct mstandin::Access;
  std::vector<float>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
