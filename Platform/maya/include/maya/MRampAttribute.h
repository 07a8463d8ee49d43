/*
 * Reads, edits and samples one ramp through the plug it holds. Entries travel as parallel arrays:
 * element k of indexes, positions, values and interps together describes one entry. Colour and
 * curve ramps share the class, so isColorRamp or isCurveRamp tells which overloads fit.
 */
#pragma once
// Colour and curve ramps: ramp[i]{ramp_Position, ramp_Color, ramp_Interp}.

#include <maya/MColor.h>
#include <maya/MColorArray.h>
#include <maya/MFloatArray.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MTypes.h>

class MRampAttribute {
public:
  enum MInterpolation { kNone = 0, kLinear = 1, kSmooth = 2, kSpline = 3 };

  MRampAttribute();
  MRampAttribute(const MRampAttribute& other);
  MRampAttribute(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MRampAttribute(const MObject& node, const MObject& attribute, MStatus* ReturnStatus = NULL);
  ~MRampAttribute();
  MRampAttribute& operator=(const MRampAttribute& other);
  unsigned int getNumEntries(MStatus* ReturnStatus = NULL);
  // indexes receives logical indices, which may have gaps once entries were deleted: entries 0 and
  // 3 come back as array elements 0 and 1.
  void getEntries(MIntArray& indexes, MFloatArray& positions, MColorArray& values, MIntArray& interps, MStatus* ReturnStatus = NULL);
  void getEntries(MIntArray& indexes, MFloatArray& positions, MFloatArray& values, MIntArray& interps, MStatus* ReturnStatus = NULL);
  // The arrays are non-const references, so temporaries cannot be passed.
  void addEntries(MFloatArray& positions, MColorArray& values, MIntArray& interps, MStatus* ReturnStatus = NULL);
  void addEntries(MFloatArray& positions, MFloatArray& values, MIntArray& interps, MStatus* ReturnStatus = NULL);
  // Takes colours alone; for a curve ramp use the MFloatArray form of addEntries.
  void setRamp(const MColorArray& colors, const MFloatArray& positions, const MIntArray& interps);
  void getColorAtPosition(float position, MColor& color, MStatus* ReturnStatus = NULL, const MDGContext& context = MDGContext::fsNormal);
  void getValueAtPosition(float position, float& value, MStatus* ReturnStatus = NULL, const MDGContext& context = MDGContext::fsNormal);
  bool isColorRamp(MStatus* ReturnStatus = NULL) const;
  bool isCurveRamp(MStatus* ReturnStatus = NULL) const;

  static MObject createColorRamp(const MString& attrLongName, const MString& attrShortName, MStatus* ReturnStatus = NULL);
  static MObject createCurveRamp(const MString& attrLongName, const MString& attrShortName, MStatus* ReturnStatus = NULL);

private:
  MPlug fPlug;
};
