// Function sets of data objects.
#include <cstdio>

#include <maya/MFnComponentListData.h>
#include <maya/MFnData.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnNurbsCurveData.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnStringArrayData.h>
#include <maya/MFnStringData.h>
#include <maya/MFnVectorArrayData.h>
#include <maya/MPxData.h>

#include "Internal.h"

using namespace mstandin;

namespace {
// Implements the function sets that create, read and change data objects behind an MObject. Each
// create allocates the concrete data class, fills it and hands it to adopt, which attaches it to
// the function set and returns the handle. Later accessors fetch the object through dataAs, which
// checks what it is before casting, so a set attached to the wrong data reports a failure status
// and a default value. The array sets come from one macro and offer both a live view of the stored
// vector and copying. Mesh, curve and component-list sets have only construction and type() here.
template <typename T>
T* dataAs(const MFnBase& fn, MFnData::Type type) {
  Object* o = objectOf(fn.object());
  // A null object or one that is not data gives nullptr, which the callers turn into a failure
  // status. The kind must be known before the cast to DataObj on the next line.
  if (!o || o->kind != Object::Kind::Data) return nullptr;
  auto* d = static_cast<DataObj*>(o);
  // The tag is all that justifies the downcast. T and type must be passed as a matching pair, such
  // as NumericData with kNumeric, because the compiler cannot check that they belong together.
  return d->dataType == type ? static_cast<T*>(d) : nullptr;
}

// The function set and the returned handle refer to the same object, so a later set() through the
// function set is seen by whoever holds the handle.
MObject adopt(MFnBase& fn, DataObj* d, MStatus* status) {
  MObject o = toMObject(d);
  fn.setObject(o);
  setStatus(status, MS::kSuccess);
  return o;
}

// A view of a data object's vector: an array whose storage is the object's.
template <typename Array, typename T>
Array view(std::vector<T>& v) {
  Array a;
  // The storage made by the array's default constructor is freed first, since the next line
  // overwrites the only pointer to it.
  delete Access::fImpl(a);
  Access::fImpl(a) = &v;
  // The vector belongs to the data object, so the array must not count it as its own. The view
  // holds a plain pointer and is usable only as long as that object lives.
  Access::fOwned(a) = false;
  return a;
}
}  // namespace

MFnData::MFnData() {}
// Tests only that the object is data of some type; the exact type is tested by dataAs on each
// access. The object is stored even when the status reports a failure.
MFnData::MFnData(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  Object* o = objectOf(object);
  setStatus(ReturnStatus, o && o->kind == Object::Kind::Data ? MS::kSuccess : MS::kInvalidParameter);
}
MFnData::~MFnData() {}
MFn::Type MFnData::type() const { return MFn::kData; }

// ---- MFnNumericData
MFnNumericData::MFnNumericData() {}
MFnNumericData::MFnNumericData(const MObject& object, MStatus* ReturnStatus) : MFnData(object, ReturnStatus) {}
MFnNumericData::~MFnNumericData() {}
MFn::Type MFnNumericData::type() const { return MFn::kNumericData; }
// dataType is only recorded here. The getData and setData overloads do not consult it, so callers
// choose the overload that fits.
MObject MFnNumericData::create(MFnNumericData::Type dataType, MStatus* ReturnStatus) {
  auto* d = new NumericData;
  d->numeric = dataType;
  return adopt(*this, d, ReturnStatus);
}
// Data of another type gives kInvalid together with a failure status.
MFnNumericData::Type MFnNumericData::numericType(MStatus* ReturnStatus) {
  auto* d = dataAs<NumericData>(*this, MFnData::kNumeric);
  setStatus(ReturnStatus, d ? MS::kSuccess : MS::kInvalidParameter);
  return d ? d->numeric : kInvalid;
}
MStatus MFnNumericData::getData(int& value1, int& value2) {
  auto* d = dataAs<NumericData>(*this, MFnData::kNumeric);
  if (!d) return MS::kInvalidParameter;
  // The casts cut toward zero: a stored 2.9 reads as 2 and -2.9 as -2.
  value1 = static_cast<int>(d->values[0]);
  value2 = static_cast<int>(d->values[1]);
  return MS::kSuccess;
}
// On failure the three outputs are left as the caller had them.
MStatus MFnNumericData::getData(double& value1, double& value2, double& value3) {
  auto* d = dataAs<NumericData>(*this, MFnData::kNumeric);
  if (!d) return MS::kInvalidParameter;
  value1 = d->values[0];
  value2 = d->values[1];
  value3 = d->values[2];
  return MS::kSuccess;
}
// Writes the first two slots only; a third value set earlier stays in place.
MStatus MFnNumericData::setData(int value1, int value2) {
  auto* d = dataAs<NumericData>(*this, MFnData::kNumeric);
  if (!d) return MS::kInvalidParameter;
  d->values[0] = value1;
  d->values[1] = value2;
  return MS::kSuccess;
}
MStatus MFnNumericData::setData(double value1, double value2, double value3) {
  auto* d = dataAs<NumericData>(*this, MFnData::kNumeric);
  if (!d) return MS::kInvalidParameter;
  d->values[0] = value1;
  d->values[1] = value2;
  d->values[2] = value3;
  return MS::kSuccess;
}

// ---- MFnPluginData
MFnPluginData::MFnPluginData() {}
MFnPluginData::MFnPluginData(const MObject& object, MStatus* ReturnStatus) : MFnData(object, ReturnStatus) {}
MFnPluginData::~MFnPluginData() {}
MFn::Type MFnPluginData::type() const { return MFn::kPluginData; }
MObject MFnPluginData::create(const MTypeId& id, MStatus* ReturnStatus) {
  // Only ids found among the registered data types can be created. For others the error names the
  // id in hex, a null MObject is returned and the function set keeps the object it had.
  DataTypeRec* t = findDataType(id.id());
  if (!t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%x", id.id());
    display(Message::kError, std::string("No plug-in data type has the id ") + buffer);
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  auto* d = new PluginData(t);
  // Keeps the new object owned while plug-in code runs, so the failure return below needs no
  // delete.
  Ref<DataObj> hold(d);
  try {
    // The creator is plug-in code that may throw. The exception stops here and is reported, and
    // user stays unset, so a throwing creator and one that returns null both end in the kFailure
    // branch below.
    d->user = static_cast<MPxData*>(t->creator());
  } catch (...) {
    display(Message::kError, "The creator of data type '" + t->name + "' threw");
  }
  if (!d->user) {
    setStatus(ReturnStatus, MS::kFailure);
    return MObject();
  }
  // Reached only with a user object in place, so a handle from create has an MPxData behind it.
  return adopt(*this, d, ReturnStatus);
}
// Hands out the object's own MPxData, not a copy, so changes made through the pointer are changes
// to the data itself.
MPxData* MFnPluginData::data(MStatus* ReturnStatus) {
  auto* d = dataAs<PluginData>(*this, MFnData::kPlugin);
  setStatus(ReturnStatus, d ? MS::kSuccess : MS::kFailure);
  return d ? d->user : nullptr;
}
const MPxData* MFnPluginData::constData(MStatus* ReturnStatus) const {
  auto* d = dataAs<PluginData>(*this, MFnData::kPlugin);
  setStatus(ReturnStatus, d ? MS::kSuccess : MS::kFailure);
  return d ? d->user : nullptr;
}
MTypeId MFnPluginData::typeId(MStatus* ReturnStatus) const {
  auto* d = dataAs<PluginData>(*this, MFnData::kPlugin);
  setStatus(ReturnStatus, d ? MS::kSuccess : MS::kFailure);
  // The type record is tested as well as the data. Without either, the result is a default
  // MTypeId.
  return d && d->type ? MTypeId(d->type->id) : MTypeId();
}

// ---- MFnMatrixData
MFnMatrixData::MFnMatrixData() {}
MFnMatrixData::MFnMatrixData(const MObject& object, MStatus* ReturnStatus) : MFnData(object, ReturnStatus) {}
MFnMatrixData::~MFnMatrixData() {}
MFn::Type MFnMatrixData::type() const { return MFn::kMatrixData; }
MObject MFnMatrixData::create(const MMatrix& matrix, MStatus* ReturnStatus) {
  auto* d = new MatrixData;
  d->m = matrix;
  return adopt(*this, d, ReturnStatus);
}
// A default MMatrix is the identity, so data made without an argument holds no transformation.
MObject MFnMatrixData::create(MStatus* ReturnStatus) { return create(MMatrix(), ReturnStatus); }
// Returns a reference into the data object: it shows later changes made by set and must not
// outlive the object. On failure it refers to the shared identity constant, so there is a valid
// matrix to bind to; only the status tells this from stored identity.
const MMatrix& MFnMatrixData::matrix(MStatus* ReturnStatus) const {
  auto* d = dataAs<MatrixData>(*this, MFnData::kMatrix);
  setStatus(ReturnStatus, d ? MS::kSuccess : MS::kInvalidParameter);
  return d ? d->m : MMatrix::identity;
}
// Overwrites the matrix in place, so existing handles to this data see the new value.
MStatus MFnMatrixData::set(const MMatrix& matrix) {
  auto* d = dataAs<MatrixData>(*this, MFnData::kMatrix);
  if (!d) return MS::kInvalidParameter;
  d->m = matrix;
  return MS::kSuccess;
}

// Defines a whole function set for one array type. create fills a new object element by element,
// so the caller's array stays separate. array() instead returns a view that shares the object's
// vector, so no elements are copied and the result depends on the object staying alive. On the
// wrong data type length() gives 0 and array() an empty array of its own, both with
// kInvalidParameter. DATA must be the class whose objects carry the tag DT, because dataAs casts
// on the strength of that tag.
#define MSTANDIN_ARRAY_DATA(FN, DATA, ARRAY, ELEM, DT, FNTYPE)                           \
  FN::FN() {}                                                                              \
  FN::FN(const MObject& object, MStatus* ReturnStatus) : MFnData(object, ReturnStatus) {} \
  FN::~FN() {}                                                                             \
  MFn::Type FN::type() const { return FNTYPE; }                                            \
  MObject FN::create(const ARRAY& array, MStatus* ReturnStatus) {                          \
    auto* d = new DATA;                                                                    \
    for (unsigned int i = 0; i < array.length(); ++i) d->v.push_back(array[i]);           \
    return adopt(*this, d, ReturnStatus);                                                  \
  }                                                                                        \
  MObject FN::create(MStatus* ReturnStatus) { return adopt(*this, new DATA, ReturnStatus); } \
  unsigned int FN::length(MStatus* ReturnStatus) const {                                   \
    auto* d = dataAs<DATA>(*this, DT);                                                     \
    setStatus(ReturnStatus, d ? MS::kSuccess : MS::kInvalidParameter);                     \
    return d ? static_cast<unsigned int>(d->v.size()) : 0u;                                \
  }                                                                                        \
  ARRAY FN::array(MStatus* ReturnStatus) {                                                 \
    auto* d = dataAs<DATA>(*this, DT);                                                     \
    setStatus(ReturnStatus, d ? MS::kSuccess : MS::kInvalidParameter);                     \
    return d ? view<ARRAY>(d->v) : ARRAY();                                                \
  }                                                                                        \
  MStatus FN::set(const ARRAY& array) {                                                    \
    auto* d = dataAs<DATA>(*this, DT);                                                     \
    if (!d) return MS::kInvalidParameter;                                                  \
    d->v.clear();                                                                          \
    for (unsigned int i = 0; i < array.length(); ++i) d->v.push_back(array[i]);           \
    return MS::kSuccess;                                                                   \
  }

// Each row pairs a data class with its tag by hand. A row with the wrong tag would still compile,
// so check both when adding a type. There are no semicolons because the macro expands to complete
// function definitions.
MSTANDIN_ARRAY_DATA(MFnDoubleArrayData, DoubleArrayData, MDoubleArray, double, MFnData::kDoubleArray, MFn::kDoubleArrayData)
MSTANDIN_ARRAY_DATA(MFnIntArrayData, IntArrayData, MIntArray, int, MFnData::kIntArray, MFn::kIntArrayData)
MSTANDIN_ARRAY_DATA(MFnPointArrayData, PointArrayData, MPointArray, MPoint, MFnData::kPointArray, MFn::kPointArrayData)
MSTANDIN_ARRAY_DATA(MFnVectorArrayData, VectorArrayData, MVectorArray, MVector, MFnData::kVectorArray, MFn::kVectorArrayData)
MSTANDIN_ARRAY_DATA(MFnStringArrayData, StringArrayData, MStringArray, MString, MFnData::kStringArray, MFn::kStringArrayData)

MStatus MFnDoubleArrayData::copyTo(MDoubleArray& destination) const {
  auto* d = dataAs<DoubleArrayData>(*this, MFnData::kDoubleArray);
  if (!d) return MS::kInvalidParameter;
  // Builds a separate array from the vector's pointer and length, so unlike the result of array()
  // it stays valid after the data object is gone.
  destination = MDoubleArray(d->v.data(), static_cast<unsigned int>(d->v.size()));
  return MS::kSuccess;
}
MStatus MFnIntArrayData::copyTo(MIntArray& destination) const {
  auto* d = dataAs<IntArrayData>(*this, MFnData::kIntArray);
  // Leaves destination untouched when the object is not int array data.
  if (!d) return MS::kInvalidParameter;
  destination = MIntArray(d->v.data(), static_cast<unsigned int>(d->v.size()));
  return MS::kSuccess;
}
MStatus MFnPointArrayData::copyTo(MPointArray& destination) const {
  auto* d = dataAs<PointArrayData>(*this, MFnData::kPointArray);
  if (!d) return MS::kInvalidParameter;
  // Replaces what destination held; nothing is appended to it.
  destination = MPointArray(d->v.data(), static_cast<unsigned int>(d->v.size()));
  return MS::kSuccess;
}
MStatus MFnVectorArrayData::copyTo(MVectorArray& destination) const {
  auto* d = dataAs<VectorArrayData>(*this, MFnData::kVectorArray);
  if (!d) return MS::kInvalidParameter;
  // The length is narrowed to unsigned int, the type in which these arrays count their elements.
  destination = MVectorArray(d->v.data(), static_cast<unsigned int>(d->v.size()));
  return MS::kSuccess;
}

// ---- MFnStringData
MFnStringData::MFnStringData() {}
MFnStringData::MFnStringData(const MObject& object, MStatus* ReturnStatus) : MFnData(object, ReturnStatus) {}
MFnStringData::~MFnStringData() {}
MFn::Type MFnStringData::type() const { return MFn::kStringData; }
// The text is stored before adopt attaches the object, so no handle to a half-filled object gets
// out.
MObject MFnStringData::create(const MString& text, MStatus* ReturnStatus) {
  auto* d = new StringData;
  d->text = text;
  return adopt(*this, d, ReturnStatus);
}
// Goes through the overload above, so both start from the same setup and differ only in the text.
MObject MFnStringData::create(MStatus* ReturnStatus) { return create(MString(), ReturnStatus); }
// Returns the text by value, so the result does not follow a later set. Data that holds an empty
// string and an object of the wrong type both give an empty result; the status tells them apart.
MString MFnStringData::string(MStatus* ReturnStatus) const {
  auto* d = dataAs<StringData>(*this, MFnData::kString);
  setStatus(ReturnStatus, d ? MS::kSuccess : MS::kInvalidParameter);
  return d ? d->text : MString();
}
// Changes the existing object instead of making a new one, so handles already given out see the
// new text.
MStatus MFnStringData::set(const MString& text) {
  auto* d = dataAs<StringData>(*this, MFnData::kString);
  if (!d) return MS::kInvalidParameter;
  d->text = text;
  return MS::kSuccess;
}

// ---- geometry and component-list data: their contents come with the geometry issue
MFnMeshData::MFnMeshData() {}
// Only the base class check runs: success means that the object is data, not that it is mesh data.
MFnMeshData::MFnMeshData(const MObject& object, MStatus* ReturnStatus) : MFnData(object, ReturnStatus) {}
MFnMeshData::~MFnMeshData() {}
MFn::Type MFnMeshData::type() const { return MFn::kMeshData; }
MFnNurbsCurveData::MFnNurbsCurveData() {}
// Shares the base class check as well, so type() names the kind of function set and not the type
// of the attached object.
MFnNurbsCurveData::MFnNurbsCurveData(const MObject& object, MStatus* ReturnStatus) : MFnData(object, ReturnStatus) {}
MFnNurbsCurveData::~MFnNurbsCurveData() {}
MFn::Type MFnNurbsCurveData::type() const { return MFn::kNurbsCurveData; }
MFnComponentListData::MFnComponentListData() {}
// Attaches the object through MFnData like the two sets above, and adds no state of its own.
MFnComponentListData::MFnComponentListData(const MObject& object, MStatus* ReturnStatus)
    : MFnData(object, ReturnStatus) {}
MFnComponentListData::~MFnComponentListData() {}
MFn::Type MFnComponentListData::type() const { return MFn::kComponentListData; }
