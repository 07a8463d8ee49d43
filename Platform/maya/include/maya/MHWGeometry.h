/*
 * Names the depth priorities that decide which overlapping item shows in front. They are non-const
 * statics, so assigning one changes it for the whole process.
 */
#pragma once
// Render items: the depth priorities of Viewport 2.0 drawing.

#include <maya/MTypes.h>

namespace MHWRender {

class MRenderItem {
public:
  static unsigned int sDormantFilledDepthPriority;
  static unsigned int sDormantWireDepthPriority;
  static unsigned int sHiliteWireDepthPriority;
  static unsigned int sActiveWireDepthPriority;
  static unsigned int sActiveLineDepthPriority;
  static unsigned int sDormantPointDepthPriority;
  static unsigned int sActivePointDepthPriority;
  static unsigned int sSelectionDepthPriority;
};

}  // namespace MHWRender
