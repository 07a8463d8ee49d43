/*
 * Reports how a DAG path is currently displayed, so that drawing code can choose its colour and
 * style.
 */
#pragma once
// Display status of paths for Viewport 2.0 drawing.

#include <maya/MDagPath.h>
#include <maya/MTypes.h>

namespace MHWRender {

// Plain consecutive codes, to be compared with == and not masked.
enum DisplayStatus {
  kActive = 0,
  kLive = 1,
  kDormant = 2,
  kInvisible = 3,
  kHilite = 4,
  kTemplate = 5,
  kActiveTemplate = 6,
  kActiveComponent = 7,
  kLead = 8,
  kIntermediateObject = 9,
  kActiveAffected = 10,
  kNoStatus = 11
};

// Bit flags: kAllDevices is 1 + 2 + 4 = 7.
enum DrawAPI { kNone = 0, kOpenGL = 1, kDirectX11 = 2, kOpenGLCoreProfile = 4, kAllDevices = 7 };

class MGeometryUtilities {
public:
  static MHWRender::DisplayStatus displayStatus(const MDagPath& path, MStatus* ReturnStatus = NULL);
};

}  // namespace MHWRender
