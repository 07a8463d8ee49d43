/*
 * Holds a point as four doubles and declares the arithmetic that mixes it with vectors, matrices
 * and scalars. The operand types decide the result: a point minus a point gives an MVector, while
 * a point plus or minus a vector gives another point. MMatrix, MVector and MFloatPoint are merely
 * forward declared here, so code that uses those operators must include their headers too.
 */
#pragma once
// A homogeneous double point (w = 1 for Cartesian points). Matrices act on row
// vectors: p' = p * M.

#include <maya/MTypes.h>

class MMatrix;
class MVector;
class MFloatPoint;

class MPoint {
public:
  MPoint() : x(0), y(0), z(0), w(1) {}
  MPoint(double xx, double yy, double zz = 0.0, double ww = 1.0) : x(xx), y(yy), z(zz), w(ww) {}
  // Trivial copies: point arrays copy as plain memory.
  MPoint(const MPoint& other) = default;
  // Not explicit, so an MVector turns into an MPoint silently wherever a point is expected.
  MPoint(const MVector& vector);
  MPoint(const MFloatPoint& other);
  MPoint& operator=(const MPoint& other) = default;
  double operator[](unsigned int index) const;
  double& operator[](unsigned int index);
  double operator()(unsigned int index) const;
  MPoint operator+(const MVector& other) const;
  MPoint operator-(const MVector& other) const;
  MVector operator-(const MPoint& other) const;
  MPoint& operator+=(const MVector& other);
  MPoint& operator-=(const MVector& other);
  MPoint operator*(double scale) const;
  MPoint operator/(double scale) const;
  MPoint operator*(const MMatrix& matrix) const;
  MPoint& operator*=(const MMatrix& matrix);
  bool operator==(const MPoint& other) const;
  bool operator!=(const MPoint& other) const;
  MPoint& cartesianize();
  MPoint& rationalize();
  MPoint& homogenize();
  double distanceTo(const MPoint& other) const;
  bool isEquivalent(const MPoint& other, double tolerance = 1.0e-10) const;

  static const MPoint origin;

  double x;
  double y;
  double z;
  double w;
};

MPoint operator*(double scale, const MPoint& point);
