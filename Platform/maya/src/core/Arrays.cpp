// The array classes: one std::vector each, owned unless the array views a
// data object's storage.
#include <maya/MColorArray.h>
#include <maya/MDagPathArray.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MIntArray.h>
#include <maya/MObjectArray.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>
#include <maya/MTimeArray.h>
#include <maya/MUintArray.h>
#include <maya/MVectorArray.h>

#include "Internal.h"

#define MSTANDIN_ARRAY(A, E, P)                                                        \
  A::A() : fImpl(new std::vector<E>), fOwned(true) {}                                  \
  A::A(const A& other) : fImpl(new std::vector<E>(*other.fImpl)), fOwned(true) {}      \
  A::A(unsigned int initialSize, P initialValue)                                       \
      : fImpl(new std::vector<E>(initialSize, initialValue)), fOwned(true) {}          \
  A::~A() {                                                                            \
    if (fOwned) delete fImpl;                                                          \
  }                                                                                    \
  A& A::operator=(const A& other) {                                                    \
    if (this != &other) *fImpl = *other.fImpl;                                         \
    return *this;                                                                      \
  }                                                                                    \
  MStatus A::set(P element, unsigned int index) {                                      \
    if (index >= fImpl->size()) return MS::kFailure;                                   \
    (*fImpl)[index] = element;                                                         \
    return MS::kSuccess;                                                               \
  }                                                                                    \
  MStatus A::setLength(unsigned int length) {                                          \
    fImpl->resize(length);                                                             \
    return MS::kSuccess;                                                               \
  }                                                                                    \
  MStatus A::remove(unsigned int index) {                                              \
    if (index >= fImpl->size()) return MS::kFailure;                                   \
    fImpl->erase(fImpl->begin() + index);                                              \
    return MS::kSuccess;                                                               \
  }                                                                                    \
  MStatus A::insert(P element, unsigned int index) {                                   \
    if (index > fImpl->size()) return MS::kFailure;                                    \
    fImpl->insert(fImpl->begin() + index, element);                                    \
    return MS::kSuccess;                                                               \
  }                                                                                    \
  MStatus A::append(P element) {                                                       \
    fImpl->push_back(element);                                                         \
    return MS::kSuccess;                                                               \
  }                                                                                    \
  MStatus A::copy(const A& source) {                                                   \
    *this = source;                                                                    \
    return MS::kSuccess;                                                               \
  }                                                                                    \
  MStatus A::clear() {                                                                 \
    fImpl->clear();                                                                    \
    return MS::kSuccess;                                                               \
  }                                                                                    \
  void A::setSizeIncrement(unsigned int) {}                                            \
  unsigned int A::sizeIncrement() const { return 1; }

#define MSTANDIN_ARRAY_RAW(A, E)                                                       \
  A::A(const E* source, unsigned int count)                                            \
      : fImpl(new std::vector<E>(source, source + (source ? count : 0))), fOwned(true) {} \
  MStatus A::get(E* destination) const {                                               \
    if (!destination) return MS::kInvalidParameter;                                    \
    std::copy(fImpl->begin(), fImpl->end(), destination);                              \
    return MS::kSuccess;                                                               \
  }

MSTANDIN_ARRAY(MIntArray, int, int)
MSTANDIN_ARRAY_RAW(MIntArray, int)
MSTANDIN_ARRAY(MUintArray, unsigned int, unsigned int)
MSTANDIN_ARRAY_RAW(MUintArray, unsigned int)
MSTANDIN_ARRAY(MDoubleArray, double, double)
MSTANDIN_ARRAY_RAW(MDoubleArray, double)
MSTANDIN_ARRAY(MFloatArray, float, float)
MSTANDIN_ARRAY_RAW(MFloatArray, float)
MSTANDIN_ARRAY(MStringArray, MString, const MString&)
MSTANDIN_ARRAY(MPointArray, MPoint, const MPoint&)
MSTANDIN_ARRAY_RAW(MPointArray, MPoint)
MSTANDIN_ARRAY(MVectorArray, MVector, const MVector&)
MSTANDIN_ARRAY_RAW(MVectorArray, MVector)
MSTANDIN_ARRAY(MColorArray, MColor, const MColor&)
MSTANDIN_ARRAY_RAW(MColorArray, MColor)
MSTANDIN_ARRAY(MFloatPointArray, MFloatPoint, const MFloatPoint&)
MSTANDIN_ARRAY_RAW(MFloatPointArray, MFloatPoint)
MSTANDIN_ARRAY(MFloatVectorArray, MFloatVector, const MFloatVector&)
MSTANDIN_ARRAY_RAW(MFloatVectorArray, MFloatVector)
MSTANDIN_ARRAY(MObjectArray, MObject, const MObject&)
MSTANDIN_ARRAY(MPlugArray, MPlug, const MPlug&)
MSTANDIN_ARRAY(MDagPathArray, MDagPath, const MDagPath&)
MSTANDIN_ARRAY(MTimeArray, MTime, const MTime&)

MStatus MPointArray::append(double x, double y, double z, double w) { return append(MPoint(x, y, z, w)); }
MStatus MPointArray::set(unsigned int index, double x, double y, double z, double w) {
  return set(MPoint(x, y, z, w), index);
}
MStatus MVectorArray::append(double x, double y, double z) { return append(MVector(x, y, z)); }
