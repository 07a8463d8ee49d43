/*
 * Represents a direction or offset as three public doubles, with arithmetic that returns new
 * vectors and compound forms that change the vector in place. The operand's type picks the meaning
 * of `*`: a double scales, a matrix transforms and another vector gives a dot product.
 */
#pragma once
// A double 3-vector. Matrices act on row vectors: v' = v * M (rotation part only).

#include <maya/MTypes.h>

class MMatrix;
class MPoint;
class MFloatVector;

class MVector {
public:
  MVector();
  MVector(double xx, double yy, double zz = 0.0);
  MVector(const MVector& other);
  MVector(const MPoint& point);
  MVector(const MFloatVector& other);
  MVector& operator=(const MVector& other);
  double operator[](unsigned int index) const;
  double& operator[](unsigned int index);
  double operator()(unsigned int index) const;
  MVector operator+(const MVector& other) const;
  MVector operator-(const MVector& other) const;
  MVector operator-() const;
  MVector& operator+=(const MVector& other);
  MVector& operator-=(const MVector& other);
  MVector operator*(double scale) const;
  MVector operator/(double scale) const;
  MVector& operator*=(double scale);
  MVector& operator/=(double scale);
  // Dot product, a plain number: (1, 2, 3) * (4, 5, 6) is 4 + 10 + 18 = 32.
  double operator*(const MVector& other) const;
  // Cross product, so operand order sets the sign: x ^ y is z, y ^ x is -z. C++ ranks ^ below +
  // and ==, so mixed expressions need parentheses.
  MVector operator^(const MVector& other) const;
  MVector operator*(const MMatrix& matrix) const;
  MVector& operator*=(const MMatrix& matrix);
  bool operator==(const MVector& other) const;
  bool operator!=(const MVector& other) const;
  double length() const;
  MVector normal() const;
  MStatus normalize();
  double angle(const MVector& other) const;
  bool isEquivalent(const MVector& other, double tolerance = 1.0e-10) const;
  bool isParallel(const MVector& other, double tolerance = 1.0e-10) const;

  static const MVector zero;
  static const MVector one;
  static const MVector xAxis;
  static const MVector yAxis;
  static const MVector zAxis;

  double x;
  double y;
  double z;
};

// A free function because a member operator cannot have a double as its left operand.
MVector operator*(double scale, const MVector& vector);
