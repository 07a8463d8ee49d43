#pragma once
// The cache locator's drawing: a dark red point and a label with the first
// and last cached times of the connected solver's world.

#include <limits>

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MString.h>

#include "Maya/qMayaUtils/qDrawData.h"

class qCacheDrawData : public qDrawData {
public:
  /// Reads the range from the solver feeding the locator's iCache; no range
  /// when there is no such solver, world or cached frame.
  void prepare(const MDagPath& path, unsigned int displayStyle, int displayStatus) override;
  void draw(OrvaneDrawManager& manager, const MDagPath& path, unsigned int displayStyle,
            int displayStatus) const override;
  static MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath);

  /// "CACHE [ empty ]" or "CACHE [first to last]".
  MString label() const;

  /// Not a number: no range.
  double first = std::numeric_limits<double>::quiet_NaN();
  double last = std::numeric_limits<double>::quiet_NaN();
};
