/*
 * Provides the matrix arithmetic for transforms. Because points are row vectors, products read
 * from left to right: in p * A * B, A is applied first, so a local matrix goes to the left of its
 * parent's.
 */
#pragma once
// A 4 x 4 double matrix acting on row vectors (p' = p * M): the translation is
// the last row.

#include <maya/MTypes.h>

class MMatrix {
public:
  MMatrix();
  MMatrix(const MMatrix& other);
  MMatrix& operator=(const MMatrix& other);
  double operator()(unsigned int row, unsigned int col) const;
  double& operator()(unsigned int row, unsigned int col);
  const double* operator[](unsigned int row) const;
  double* operator[](unsigned int row);
  MMatrix operator*(const MMatrix& right) const;
  MMatrix& operator*=(const MMatrix& right);
  MMatrix operator*(double scale) const;
  MMatrix operator+(const MMatrix& right) const;
  MMatrix operator-(const MMatrix& right) const;
  bool operator==(const MMatrix& other) const;
  bool operator!=(const MMatrix& other) const;
  MMatrix transpose() const;
  // Meaningful for a non-singular matrix; test isSingular() first if a scale may be zero.
  MMatrix inverse() const;
  MMatrix& setToIdentity();
  MMatrix& setToProduct(const MMatrix& left, const MMatrix& right);
  double det4x4() const;
  double det3x3() const;
  bool isEquivalent(const MMatrix& other, double tolerance = 1.0e-10) const;
  bool isSingular() const;

  static const MMatrix identity;

  // Indexed by row, then column: a translation of 5 along x is matrix[3][0] = 5.
  double matrix[4][4];
};

MMatrix operator*(double scale, const MMatrix& matrix);
