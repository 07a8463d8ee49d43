/*
 * Holds plugs by value in a std::vector, for instance to receive the results of
 * MPlug::connectedTo() and destinations(). The full MPlug definition is needed because the inline
 * accessors index that vector.
 */
#pragma once
// A growable array of MPlug; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MPlug.h>

class MPlugArray {
public:
  MPlugArray();
  MPlugArray(const MPlugArray& other);
  MPlugArray(unsigned int initialSize, const MPlug& initialValue);
  ~MPlugArray();
  MPlugArray& operator=(const MPlugArray& other);
  // The index must be below length(), as it is not checked. Copy the plug if it is needed after an
  // append or insert, which may move the elements.
  const MPlug& operator[](unsigned int index) const { return (*fImpl)[index]; }
  MPlug& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MPlug& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MPlug& element, unsigned int index);
  MStatus append(const MPlug& element);
  MStatus copy(const MPlugArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;

private:
  friend struct mstandin::Access;
  std::vector<MPlug>* fImpl;
  // Tells whether fImpl belongs to this array; a viewed vector must not be deleted here.
  bool fOwned;  // false for arrays that view a data object's storage
};
