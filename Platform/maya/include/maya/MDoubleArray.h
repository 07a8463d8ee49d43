/*
 * Offers a std::vector of doubles through inlined reads and status-returning edits. The vector is
 * reached through fImpl, which may belong to a data object instead of this array.
 */
#pragma once
// A growable array of double; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MDoubleArray {
public:
  MDoubleArray();
  MDoubleArray(const MDoubleArray& other);
  MDoubleArray(unsigned int initialSize, double initialValue);
  // The count follows the pointer here, whereas the filling constructor takes the size first.
  // source must hold at least count values.
  MDoubleArray(const double* source, unsigned int count);
  ~MDoubleArray();
  MDoubleArray& operator=(const MDoubleArray& other);
  const double& operator[](unsigned int index) const { return (*fImpl)[index]; }
  double& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(double element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(double element, unsigned int index);
  MStatus append(double element);
  MStatus copy(const MDoubleArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  // The pointer carries no size, so the caller must provide room for length() doubles.
  MStatus get(double* destination) const;

private:
  friend struct mstandin::Access;
  std::vector<double>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
