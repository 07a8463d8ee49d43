/*
 * Holds four public floats and tells points from vectors by type: a point plus a vector is a
 * point, and a point minus a point is a vector.
 */
#pragma once
// A homogeneous float point.

#include <maya/MTypes.h>

class MPoint;
class MFloatVector;

class MFloatPoint {
public:
  MFloatPoint();
  // Two arguments give an ordinary point in the z = 0 plane, with w = 1.
  MFloatPoint(float xx, float yy, float zz = 0.0f, float ww = 1.0f);
  MFloatPoint(const MFloatPoint& other);
  MFloatPoint(const MPoint& other);
  MFloatPoint& operator=(const MFloatPoint& other);
  float operator[](unsigned int index) const;
  float& operator[](unsigned int index);
  MFloatPoint operator+(const MFloatVector& other) const;
  MFloatVector operator-(const MFloatPoint& other) const;
  bool operator==(const MFloatPoint& other) const;
  bool operator!=(const MFloatPoint& other) const;
  float distanceTo(const MFloatPoint& other) const;

  float x;
  float y;
  float z;
  float w;
};
