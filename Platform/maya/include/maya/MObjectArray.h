/*
 * Stores object handles in a std::vector reached through a pointer, either owned or viewing a data
 * object. As the handles are counted, an array that owns them holds on to its objects until they
 * are removed or it is destroyed.
 */
#pragma once
// A growable array of MObject; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MObject.h>

class MObjectArray {
public:
  MObjectArray();
  MObjectArray(const MObjectArray& other);
  MObjectArray(unsigned int initialSize, const MObject& initialValue);
  ~MObjectArray();
  MObjectArray& operator=(const MObjectArray& other);
  // No range check is made, and a reference obtained here can dangle once the array grows.
  const MObject& operator[](unsigned int index) const { return (*fImpl)[index]; }
  MObject& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MObject& element, unsigned int index);
  MStatus setLength(unsigned int length);
  // Later elements move down by one, so a loop that removes as it goes should run from the end.
  MStatus remove(unsigned int index);
  MStatus insert(const MObject& element, unsigned int index);
  MStatus append(const MObject& element);
  MStatus copy(const MObjectArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;

private:
  friend struct mstandin::Access;
  std::vector<MObject>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
