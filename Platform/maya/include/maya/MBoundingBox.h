/*
 * Keeps a box as two corner points and an empty flag. Points and other boxes enlarge it through
 * expand, and the const queries read it without changing it.
 */
#pragma once
// An axis-aligned box; empty until a point is added.

#include <maya/MPoint.h>
#include <maya/MTypes.h>

class MMatrix;

class MBoundingBox {
public:
  MBoundingBox();
  MBoundingBox(const MPoint& corner1, const MPoint& corner2);
  MBoundingBox(const MBoundingBox& other);
  MBoundingBox& operator=(const MBoundingBox& other);
  void clear();
  void expand(const MPoint& point);
  void expand(const MBoundingBox& box);
  bool contains(const MPoint& point) const;
  bool intersects(const MBoundingBox& box, double tolerance = 0.0) const;
  void transformUsing(const MMatrix& matrix);
  double width() const;
  double height() const;
  double depth() const;
  MPoint center() const;
  MPoint min() const;
  MPoint max() const;

private:
  MPoint fMin;
  MPoint fMax;
  // Kept apart from the corners because equal corners also describe a valid box, one around a
  // single point.
  bool fEmpty;
};
