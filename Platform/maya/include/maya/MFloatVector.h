/*
 * Declares a single-precision vector value type with public components, where the star operator
 * scales by a float but gives a float product when the other operand is a vector.
 */
#pragma once
// A float 3-vector.

#include <maya/MTypes.h>

class MVector;

class MFloatVector {
public:
  MFloatVector();
  MFloatVector(float xx, float yy, float zz = 0.0f);
  MFloatVector(const MFloatVector& other);
  // Not explicit, so an MVector converts silently to this type and its double components lose
  // precision.
  MFloatVector(const MVector& other);
  MFloatVector& operator=(const MFloatVector& other);
  float operator[](unsigned int index) const;
  float& operator[](unsigned int index);
  MFloatVector operator+(const MFloatVector& other) const;
  MFloatVector operator-(const MFloatVector& other) const;
  MFloatVector operator*(float scale) const;
  float operator*(const MFloatVector& other) const;
  MFloatVector operator^(const MFloatVector& other) const;
  bool operator==(const MFloatVector& other) const;
  bool operator!=(const MFloatVector& other) const;
  float length() const;
  MFloatVector normal() const;
  MStatus normalize();

  float x;
  float y;
  float z;
};
