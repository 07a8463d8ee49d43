/*
 * Keeps four-component float points in a std::vector reached through fImpl. Indexing and length
 * are inlined onto it, and the edits return an MStatus.
 */
#pragma once
// A growable array of MFloatPoint; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MFloatPoint.h>

class MFloatPointArray {
public:
  MFloatPointArray();
  MFloatPointArray(const MFloatPointArray& other);
  MFloatPointArray(unsigned int initialSize, const MFloatPoint& initialValue);
  // Reads count whole points from source, so a flat list of x, y, z floats does not fit.
  MFloatPointArray(const MFloatPoint* source, unsigned int count);
  ~MFloatPointArray();
  MFloatPointArray& operator=(const MFloatPointArray& other);
  const MFloatPoint& operator[](unsigned int index) const { return (*fImpl)[index]; }
  // Writing through the reference changes the stored point. It must not be used after the array
  // has grown or been cleared.
  MFloatPoint& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MFloatPoint& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MFloatPoint& element, unsigned int index);
  MStatus append(const MFloatPoint& element);
  MStatus copy(const MFloatPointArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  // Room is needed for length() points of four components each: 10 points take 40 floats.
  MStatus get(MFloatPoint* destination) const;

private:
  friend struct mstandin::Access;
  std::vector<MFloatPoint>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
