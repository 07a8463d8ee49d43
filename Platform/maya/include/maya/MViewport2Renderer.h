#pragma once
// The Viewport 2.0 renderer: tells the viewport that a node's drawing changed.

#include <maya/MObject.h>
#include <maya/MTypes.h>

namespace MHWRender {

class MRenderer {
public:
  static MRenderer* theRenderer(bool initializeRenderer = true);
  static MStatus setGeometryDrawDirty(MObject obj, bool topologyChanged = true);
};

}  // namespace MHWRender
