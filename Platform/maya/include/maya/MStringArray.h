/*
 * Keeps strings in a std::vector behind a pointer, with the same split as MPointArray between
 * unchecked inline access and editing calls that return MStatus. The vector may belong to the
 * array or to a data object.
 */
#pragma once
// A growable array of MString; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MString.h>

class MStringArray {
public:
  MStringArray();
  MStringArray(const MStringArray& other);
  MStringArray(unsigned int initialSize, const MString& initialValue);
  ~MStringArray();
  MStringArray& operator=(const MStringArray& other);
  // An index at or past length() is undefined behaviour, and a reference from here dies when the
  // vector reallocates.
  const MString& operator[](unsigned int index) const { return (*fImpl)[index]; }
  MString& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MString& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MString& element, unsigned int index);
  MStatus append(const MString& element);
  MStatus copy(const MStringArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;

private:
  friend struct mstandin::Access;
  std::vector<MString>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
