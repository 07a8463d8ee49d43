#pragma once
// Typed, clamped readers of data-block inputs and array elements.

#include <maya/MArrayDataHandle.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MObject.h>

namespace qMaya {

bool inputBool(MDataBlock& block, const MObject& attribute, MStatus* status = nullptr);
short inputShort(MDataBlock& block, const MObject& attribute, MStatus* status = nullptr);
float inputFloat(MDataBlock& block, const MObject& attribute, MStatus* status = nullptr);
double inputDouble(MDataBlock& block, const MObject& attribute, MStatus* status = nullptr);
/// min when v < min or v is NaN, max when v > max, else v.
double inputDoubleClamped(MDataBlock& block, const MObject& attribute, double min, double max,
                          MStatus* status = nullptr);
double inputDoubleAtLeast(MDataBlock& block, const MObject& attribute, double min, MStatus* status = nullptr);
float inputDoubleClampedAsFloat(MDataBlock& block, const MObject& attribute, float min, float max,
                                MStatus* status = nullptr);
float inputDoubleAtLeastAsFloat(MDataBlock& block, const MObject& attribute, float min, MStatus* status = nullptr);
float inputFloatClamped(MDataBlock& block, const MObject& attribute, float min, float max, MStatus* status = nullptr);
float inputFloatAtLeast(MDataBlock& block, const MObject& attribute, float min, MStatus* status = nullptr);
int inputIntAtLeast(MDataBlock& block, const MObject& attribute, int min, MStatus* status = nullptr);

/// Element `logicalIndex` of an input array; an empty handle and the failing
/// step's status (logged when `log`) otherwise.
MDataHandle inputArrayElement(MDataBlock& block, const MObject& attribute, unsigned int logicalIndex,
                              MStatus* status = nullptr, bool log = true);
/// The existing elements at their logical indices, gaps filled with `fill`.
MFloatArray denseFloatArray(MArrayDataHandle& array, float fill, MStatus* status = nullptr);
/// denseFloatArray lengthened with `fill` to at least `count`.
MFloatArray resizeFloatArray(MArrayDataHandle& array, unsigned int count, float fill, MStatus* status = nullptr);

}  // namespace qMaya
