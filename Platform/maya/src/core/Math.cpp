// Small value types: type ids, vectors, points, colours, matrices, boxes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <maya/MBoundingBox.h>
#include <maya/MColor.h>
#include <maya/MFloatPoint.h>
#include <maya/MFloatVector.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MTypeId.h>
#include <maya/MVector.h>

#include "Internal.h"

// ---- MTypeId
MTypeId::MTypeId() : fId(0) {}
MTypeId::MTypeId(unsigned int id) : fId(id) {}
MTypeId::MTypeId(unsigned int prefix, unsigned int id) : fId(prefix << 8 | (id & 0xffu)) {}
MTypeId::MTypeId(const MTypeId& other) = default;
MTypeId& MTypeId::operator=(const MTypeId& other) = default;
bool MTypeId::operator==(const MTypeId& other) const { return fId == other.fId; }
bool MTypeId::operator!=(const MTypeId& other) const { return fId != other.fId; }
unsigned int MTypeId::id(MStatus* ReturnStatus) const {
  mstandin::setStatus(ReturnStatus, MS::kSuccess);
  return fId;
}

// ---- MVector
const MVector MVector::zero(0, 0, 0);
const MVector MVector::one(1, 1, 1);
const MVector MVector::xAxis(1, 0, 0);
const MVector MVector::yAxis(0, 1, 0);
const MVector MVector::zAxis(0, 0, 1);
MVector::MVector() : x(0), y(0), z(0) {}
MVector::MVector(double xx, double yy, double zz) : x(xx), y(yy), z(zz) {}
MVector::MVector(const MVector& other) = default;
MVector::MVector(const MPoint& point) : x(point.x), y(point.y), z(point.z) {}
MVector::MVector(const MFloatVector& other) : x(other.x), y(other.y), z(other.z) {}
MVector& MVector::operator=(const MVector& other) = default;
double MVector::operator[](unsigned int index) const { return index == 0 ? x : index == 1 ? y : z; }
double& MVector::operator[](unsigned int index) { return index == 0 ? x : index == 1 ? y : z; }
double MVector::operator()(unsigned int index) const { return (*this)[index]; }
MVector MVector::operator+(const MVector& o) const { return MVector(x + o.x, y + o.y, z + o.z); }
MVector MVector::operator-(const MVector& o) const { return MVector(x - o.x, y - o.y, z - o.z); }
MVector MVector::operator-() const { return MVector(-x, -y, -z); }
MVector& MVector::operator+=(const MVector& o) { return *this = *this + o; }
MVector& MVector::operator-=(const MVector& o) { return *this = *this - o; }
MVector MVector::operator*(double s) const { return MVector(x * s, y * s, z * s); }
MVector MVector::operator/(double s) const { return MVector(x / s, y / s, z / s); }
MVector& MVector::operator*=(double s) { return *this = *this * s; }
MVector& MVector::operator/=(double s) { return *this = *this / s; }
double MVector::operator*(const MVector& o) const { return x * o.x + y * o.y + z * o.z; }
MVector MVector::operator^(const MVector& o) const {
  return MVector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
}
MVector MVector::operator*(const MMatrix& m) const {
  return MVector(x * m.matrix[0][0] + y * m.matrix[1][0] + z * m.matrix[2][0],
                 x * m.matrix[0][1] + y * m.matrix[1][1] + z * m.matrix[2][1],
                 x * m.matrix[0][2] + y * m.matrix[1][2] + z * m.matrix[2][2]);
}
MVector& MVector::operator*=(const MMatrix& m) { return *this = *this * m; }
bool MVector::operator==(const MVector& o) const { return x == o.x && y == o.y && z == o.z; }
bool MVector::operator!=(const MVector& o) const { return !(*this == o); }
double MVector::length() const { return std::sqrt(x * x + y * y + z * z); }
MVector MVector::normal() const {
  const double l = length();
  return l > 0 ? *this / l : *this;
}
MStatus MVector::normalize() {
  *this = normal();
  return MS::kSuccess;
}
double MVector::angle(const MVector& o) const {
  const double l = length() * o.length();
  return l > 0 ? std::acos(std::clamp((*this * o) / l, -1.0, 1.0)) : 0.0;
}
bool MVector::isEquivalent(const MVector& o, double tolerance) const { return (*this - o).length() <= tolerance; }
bool MVector::isParallel(const MVector& o, double tolerance) const {
  return (normal() ^ o.normal()).length() <= tolerance;
}
MVector operator*(double scale, const MVector& vector) { return vector * scale; }

// ---- MPoint
const MPoint MPoint::origin(0, 0, 0, 1);
MPoint::MPoint(const MVector& v) : x(v.x), y(v.y), z(v.z), w(1) {}
MPoint::MPoint(const MFloatPoint& o) : x(o.x), y(o.y), z(o.z), w(o.w) {}
double MPoint::operator[](unsigned int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
double& MPoint::operator[](unsigned int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
double MPoint::operator()(unsigned int i) const { return (*this)[i]; }
MPoint MPoint::operator+(const MVector& o) const { return MPoint(x + o.x, y + o.y, z + o.z, w); }
MPoint MPoint::operator-(const MVector& o) const { return MPoint(x - o.x, y - o.y, z - o.z, w); }
MVector MPoint::operator-(const MPoint& o) const { return MVector(x - o.x, y - o.y, z - o.z); }
MPoint& MPoint::operator+=(const MVector& o) { return *this = *this + o; }
MPoint& MPoint::operator-=(const MVector& o) { return *this = *this - o; }
MPoint MPoint::operator*(double s) const { return MPoint(x * s, y * s, z * s, w); }
MPoint MPoint::operator/(double s) const { return MPoint(x / s, y / s, z / s, w); }
MPoint MPoint::operator*(const MMatrix& m) const {
  const double (*a)[4] = m.matrix;
  return MPoint(x * a[0][0] + y * a[1][0] + z * a[2][0] + w * a[3][0],
                x * a[0][1] + y * a[1][1] + z * a[2][1] + w * a[3][1],
                x * a[0][2] + y * a[1][2] + z * a[2][2] + w * a[3][2],
                x * a[0][3] + y * a[1][3] + z * a[2][3] + w * a[3][3]);
}
MPoint& MPoint::operator*=(const MMatrix& m) { return *this = *this * m; }
bool MPoint::operator==(const MPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
bool MPoint::operator!=(const MPoint& o) const { return !(*this == o); }
MPoint& MPoint::cartesianize() {
  if (w != 0 && w != 1) {
    x /= w;
    y /= w;
    z /= w;
    w = 1;
  }
  return *this;
}
MPoint& MPoint::rationalize() {
  if (w != 0) {
    x /= w;
    y /= w;
    z /= w;
  }
  return *this;
}
MPoint& MPoint::homogenize() {
  x *= w;
  y *= w;
  z *= w;
  return *this;
}
double MPoint::distanceTo(const MPoint& o) const { return (*this - o).length(); }
bool MPoint::isEquivalent(const MPoint& o, double tolerance) const { return distanceTo(o) <= tolerance; }
MPoint operator*(double scale, const MPoint& point) { return point * scale; }

// ---- MFloatVector, MFloatPoint
MFloatVector::MFloatVector() : x(0), y(0), z(0) {}
MFloatVector::MFloatVector(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}
MFloatVector::MFloatVector(const MFloatVector& other) = default;
MFloatVector::MFloatVector(const MVector& o)
    : x(static_cast<float>(o.x)), y(static_cast<float>(o.y)), z(static_cast<float>(o.z)) {}
MFloatVector& MFloatVector::operator=(const MFloatVector& other) = default;
float MFloatVector::operator[](unsigned int i) const { return i == 0 ? x : i == 1 ? y : z; }
float& MFloatVector::operator[](unsigned int i) { return i == 0 ? x : i == 1 ? y : z; }
MFloatVector MFloatVector::operator+(const MFloatVector& o) const { return MFloatVector(x + o.x, y + o.y, z + o.z); }
MFloatVector MFloatVector::operator-(const MFloatVector& o) const { return MFloatVector(x - o.x, y - o.y, z - o.z); }
MFloatVector MFloatVector::operator*(float s) const { return MFloatVector(x * s, y * s, z * s); }
float MFloatVector::operator*(const MFloatVector& o) const { return x * o.x + y * o.y + z * o.z; }
MFloatVector MFloatVector::operator^(const MFloatVector& o) const {
  return MFloatVector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
}
bool MFloatVector::operator==(const MFloatVector& o) const { return x == o.x && y == o.y && z == o.z; }
bool MFloatVector::operator!=(const MFloatVector& o) const { return !(*this == o); }
float MFloatVector::length() const { return std::sqrt(x * x + y * y + z * z); }
MFloatVector MFloatVector::normal() const {
  const float l = length();
  return l > 0 ? *this * (1.0f / l) : *this;
}
MStatus MFloatVector::normalize() {
  *this = normal();
  return MS::kSuccess;
}
MFloatPoint::MFloatPoint() : x(0), y(0), z(0), w(1) {}
MFloatPoint::MFloatPoint(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
MFloatPoint::MFloatPoint(const MFloatPoint& other) = default;
MFloatPoint::MFloatPoint(const MPoint& o)
    : x(static_cast<float>(o.x)), y(static_cast<float>(o.y)), z(static_cast<float>(o.z)), w(static_cast<float>(o.w)) {}
MFloatPoint& MFloatPoint::operator=(const MFloatPoint& other) = default;
float MFloatPoint::operator[](unsigned int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
float& MFloatPoint::operator[](unsigned int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
MFloatPoint MFloatPoint::operator+(const MFloatVector& o) const { return MFloatPoint(x + o.x, y + o.y, z + o.z, w); }
MFloatVector MFloatPoint::operator-(const MFloatPoint& o) const { return MFloatVector(x - o.x, y - o.y, z - o.z); }
bool MFloatPoint::operator==(const MFloatPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
bool MFloatPoint::operator!=(const MFloatPoint& o) const { return !(*this == o); }
float MFloatPoint::distanceTo(const MFloatPoint& o) const { return (*this - o).length(); }

// ---- MColor
MColor::MColor() : r(0), g(0), b(0), a(1) {}
MColor::MColor(float rr, float gg, float bb, float aa) : r(rr), g(gg), b(bb), a(aa) {}
MColor::MColor(const MColor& other) = default;
MColor& MColor::operator=(const MColor& other) = default;
float MColor::operator[](unsigned int i) const { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
float& MColor::operator[](unsigned int i) { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
MColor MColor::operator+(const MColor& o) const { return MColor(r + o.r, g + o.g, b + o.b, a + o.a); }
MColor MColor::operator-(const MColor& o) const { return MColor(r - o.r, g - o.g, b - o.b, a - o.a); }
MColor MColor::operator*(float s) const { return MColor(r * s, g * s, b * s, a * s); }
bool MColor::operator==(const MColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
bool MColor::operator!=(const MColor& o) const { return !(*this == o); }

// ---- MMatrix
namespace {
const double kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
}
const MMatrix MMatrix::identity;
MMatrix::MMatrix() { std::memcpy(matrix, kIdentity, sizeof matrix); }
MMatrix::MMatrix(const MMatrix& other) = default;
MMatrix& MMatrix::operator=(const MMatrix& other) = default;
double MMatrix::operator()(unsigned int row, unsigned int col) const { return matrix[row & 3][col & 3]; }
double& MMatrix::operator()(unsigned int row, unsigned int col) { return matrix[row & 3][col & 3]; }
const double* MMatrix::operator[](unsigned int row) const { return matrix[row & 3]; }
double* MMatrix::operator[](unsigned int row) { return matrix[row & 3]; }
MMatrix MMatrix::operator*(const MMatrix& right) const {
  MMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += matrix[i][k] * right.matrix[k][j];
      r.matrix[i][j] = s;
    }
  return r;
}
MMatrix& MMatrix::operator*=(const MMatrix& right) { return *this = *this * right; }
MMatrix MMatrix::operator*(double scale) const {
  MMatrix r(*this);
  for (auto& row : r.matrix)
    for (double& v : row) v *= scale;
  return r;
}
MMatrix MMatrix::operator+(const MMatrix& o) const {
  MMatrix r(*this);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.matrix[i][j] += o.matrix[i][j];
  return r;
}
MMatrix MMatrix::operator-(const MMatrix& o) const { return *this + o * -1.0; }
bool MMatrix::operator==(const MMatrix& o) const { return std::memcmp(matrix, o.matrix, sizeof matrix) == 0; }
bool MMatrix::operator!=(const MMatrix& o) const { return !(*this == o); }
MMatrix MMatrix::transpose() const {
  MMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.matrix[i][j] = matrix[j][i];
  return r;
}
MMatrix MMatrix::inverse() const {
  // Gauss-Jordan with partial pivoting; a singular matrix gives the identity.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = matrix[i][j];
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (a[p][c] == 0.0) return MMatrix();
    if (p != c)
      for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
    const double d = a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  MMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.matrix[i][j] = a[i][j + 4];
  return r;
}
MMatrix& MMatrix::setToIdentity() {
  std::memcpy(matrix, kIdentity, sizeof matrix);
  return *this;
}
MMatrix& MMatrix::setToProduct(const MMatrix& left, const MMatrix& right) { return *this = left * right; }
namespace {
double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}
}  // namespace
double MMatrix::det3x3() const {
  const auto& m = matrix;
  return det3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
}
double MMatrix::det4x4() const {
  double det = 0;
  for (int c = 0; c < 4; ++c) {
    double sub[9];
    int k = 0;
    for (int r = 1; r < 4; ++r)
      for (int j = 0; j < 4; ++j)
        if (j != c) sub[k++] = matrix[r][j];
    const double minor = det3(sub[0], sub[1], sub[2], sub[3], sub[4], sub[5], sub[6], sub[7], sub[8]);
    det += (c % 2 ? -1.0 : 1.0) * matrix[0][c] * minor;
  }
  return det;
}
bool MMatrix::isEquivalent(const MMatrix& o, double tolerance) const {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs(matrix[i][j] - o.matrix[i][j]) > tolerance) return false;
  return true;
}
bool MMatrix::isSingular() const { return det4x4() == 0.0; }
MMatrix operator*(double scale, const MMatrix& matrix) { return matrix * scale; }

// ---- MBoundingBox
MBoundingBox::MBoundingBox() : fEmpty(true) {}
MBoundingBox::MBoundingBox(const MPoint& c1, const MPoint& c2)
    : fMin(std::min(c1.x, c2.x), std::min(c1.y, c2.y), std::min(c1.z, c2.z)),
      fMax(std::max(c1.x, c2.x), std::max(c1.y, c2.y), std::max(c1.z, c2.z)),
      fEmpty(false) {}
MBoundingBox::MBoundingBox(const MBoundingBox& other) = default;
MBoundingBox& MBoundingBox::operator=(const MBoundingBox& other) = default;
void MBoundingBox::clear() {
  fEmpty = true;
  fMin = fMax = MPoint();
}
void MBoundingBox::expand(const MPoint& p) {
  if (fEmpty) {
    fMin = fMax = MPoint(p.x, p.y, p.z);
    fEmpty = false;
    return;
  }
  fMin = MPoint(std::min(fMin.x, p.x), std::min(fMin.y, p.y), std::min(fMin.z, p.z));
  fMax = MPoint(std::max(fMax.x, p.x), std::max(fMax.y, p.y), std::max(fMax.z, p.z));
}
void MBoundingBox::expand(const MBoundingBox& box) {
  if (box.fEmpty) return;
  expand(box.fMin);
  expand(box.fMax);
}
bool MBoundingBox::contains(const MPoint& p) const {
  return !fEmpty && p.x >= fMin.x && p.y >= fMin.y && p.z >= fMin.z && p.x <= fMax.x && p.y <= fMax.y &&
         p.z <= fMax.z;
}
bool MBoundingBox::intersects(const MBoundingBox& b, double t) const {
  if (fEmpty || b.fEmpty) return false;
  return fMin.x <= b.fMax.x + t && b.fMin.x <= fMax.x + t && fMin.y <= b.fMax.y + t && b.fMin.y <= fMax.y + t &&
         fMin.z <= b.fMax.z + t && b.fMin.z <= fMax.z + t;
}
void MBoundingBox::transformUsing(const MMatrix& m) {
  if (fEmpty) return;
  const MPoint lo = fMin, hi = fMax;
  fEmpty = true;
  for (int c = 0; c < 8; ++c)
    expand(MPoint(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z) * m);
}
double MBoundingBox::width() const { return fMax.x - fMin.x; }
double MBoundingBox::height() const { return fMax.y - fMin.y; }
double MBoundingBox::depth() const { return fMax.z - fMin.z; }
MPoint MBoundingBox::center() const {
  return MPoint((fMin.x + fMax.x) / 2, (fMin.y + fMax.y) / 2, (fMin.z + fMax.z) / 2);
}
MPoint MBoundingBox::min() const { return fMin; }
MPoint MBoundingBox::max() const { return fMax; }
