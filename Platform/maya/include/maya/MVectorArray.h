/*
 * Gives vectors the same owned-or-viewed std::vector storage as the other arrays here, with
 * unchecked inline indexing, edits that report an MStatus, and copying from and to raw MVector
 * buffers.
 */
#pragma once
// A growable array of MVector; elements are contiguous.

#include <vector>

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MVectorArray {
public:
  MVectorArray();
  MVectorArray(const MVectorArray& other);
  MVectorArray(unsigned int initialSize, const MVector& initialValue);
  MVectorArray(const MVector* source, unsigned int count);
  ~MVectorArray();
  MVectorArray& operator=(const MVectorArray& other);
  const MVector& operator[](unsigned int index) const { return (*fImpl)[index]; }
  // On a view, a write through this reference changes the data object's own element, not a private
  // copy.
  MVector& operator[](unsigned int index) { return (*fImpl)[index]; }
  unsigned int length() const { return static_cast<unsigned int>(fImpl->size()); }
  MStatus set(const MVector& element, unsigned int index);
  MStatus setLength(unsigned int length);
  MStatus remove(unsigned int index);
  MStatus insert(const MVector& element, unsigned int index);
  MStatus append(const MVector& element);
  MStatus copy(const MVectorArray& source);
  MStatus clear();
  void setSizeIncrement(unsigned int newIncrement);
  unsigned int sizeIncrement() const;
  MStatus get(MVector* destination) const;
  // Spares the caller building an MVector; append(1.0, 2.0) leaves z at its default and adds (1,
  // 2, 0).
  MStatus append(double x, double y, double z = 0.0);

private:
  friend struct mstandin::Access;
  // Has the same type as the vector inside VectorArrayData, so a view can point straight at it;
  // that vector then belongs to the data object and must outlive the view.
  std::vector<MVector>* fImpl;
  bool fOwned;  // false for arrays that view a data object's storage
};
