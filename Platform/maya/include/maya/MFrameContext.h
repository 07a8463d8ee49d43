/*
 * Gives drawing code the display style and the matrices of the current frame. MDrawContext adds no
 * queries of its own to those it inherits.
 */
#pragma once
// What a Viewport 2.0 draw knows about the frame being drawn.

#include <maya/MMatrix.h>
#include <maya/MTypes.h>

namespace MHWRender {

class MFrameContext {
public:
  // Values are bits that getDisplayStyle() combines, so test with & and not ==: shaded plus
  // textured is 1 + 8 = 9.
  enum DisplayStyle {
    kGouraudShaded = 1,
    kWireFrame = 2,
    kBoundingBox = 4,
    kTextured = 8,
    kDefaultMaterial = 16,
    kXrayJoint = 32,
    kXray = 64,
    kTwoSidedLighting = 128,
    kFlatShaded = 256,
    kShadeActiveOnly = 512
  };

  MFrameContext();
  virtual ~MFrameContext();
  unsigned int getDisplayStyle() const;
  MMatrix getMatrix(int mtype, MStatus* ReturnStatus = NULL) const;

private:
  unsigned int fStyle;
};

class MDrawContext : public MFrameContext {
public:
  MDrawContext();
  virtual ~MDrawContext();
};

}  // namespace MHWRender
