/*
 * Keeps its points in a std::vector reached through a pointer, so one object can either hold its
 * own storage or look into somebody else's. Indexing and length() go straight to that vector,
 * while the editing calls report through MStatus.
 */
#pragma once
// A growable array of MPoint; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MPoint.h>

class MPointArray {
public:
  MPointArray();
  MPointArray(const MPointArray& other);
  MPointArray(unsigned int initialSize, const MPoint& initialValue);
  MPointArray(const MPoint* source, unsigned int count);
  ~MPointArray();
  MPointArray& operator=(const MPointArray& other);
  // The index is not checked: at or past length() the behaviour is undefined, as with std::vector.
  const MPoint& operator[](unsigned int index) const { return (*fImpl)[index]; }
  MPoint& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MPoint& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MPoint& element, unsigned int index);
  MStatus append(const MPoint& element);
  MStatus copy(const MPointArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  MStatus get(MPoint* destination) const;
  MStatus append(double x, double y, double z = 0.0, double w = 1.0);
  // The index comes first here but last in set(element, index).
  MStatus set(unsigned int index, double x, double y, double z = 0.0, double w = 1.0);

private:
  friend struct mstandin::Access;
  std::vector<MPoint>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
