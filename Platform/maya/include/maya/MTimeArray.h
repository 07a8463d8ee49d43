/*
 * Keeps times in a std::vector held by pointer, which lets one class either own its storage or
 * view a data object's; indexing and length read that vector inline, while edits such as insert
 * and remove report through an MStatus.
 */
#pragma once
// A growable array of MTime; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MTime.h>

class MTimeArray {
public:
  MTimeArray();
  MTimeArray(const MTimeArray& other);
  MTimeArray(unsigned int initialSize, const MTime& initialValue);
  ~MTimeArray();
  MTimeArray& operator=(const MTimeArray& other);
  const MTime& operator[](unsigned int index) const { return (*fImpl)[index]; }
  // The index is unchecked and must be below length(); growing the array may move the elements,
  // which leaves an earlier reference dangling.
  MTime& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MTime& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MTime& element, unsigned int index);
  MStatus append(const MTime& element);
  MStatus copy(const MTimeArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;

private:
  friend struct mstandin::Access;
  std::vector<MTime>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
