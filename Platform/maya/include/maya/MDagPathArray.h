/*
 * Holds DAG paths by value in a std::vector reached through a pointer. Reads are inlined onto that
 * vector, and edits go through calls that return an MStatus.
 */
#pragma once
// A growable array of MDagPath; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MDagPath.h>

class MDagPathArray {
public:
  MDagPathArray();
  MDagPathArray(const MDagPathArray& other);
  MDagPathArray(unsigned int initialSize, const MDagPath& initialValue);
  ~MDagPathArray();
  MDagPathArray& operator=(const MDagPathArray& other);
  const MDagPath& operator[](unsigned int index) const { return (*fImpl)[index]; }
  // Gives the stored path itself, so a push or pop on the result changes the array's element. The
  // index is not checked.
  MDagPath& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MDagPath& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MDagPath& element, unsigned int index);
  MStatus append(const MDagPath& element);
  MStatus copy(const MDagPathArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;

private:
  friend struct mstandin::Access;
  // A pointer rather than a plain member, so that the array can stand on a vector held elsewhere.
  std::vector<MDagPath>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
