#pragma once
// Drawable test nodes, registered once per process: drawTestShape (a shape
// whose legacy UI draws and selects through `TestDrawData`) and the draw data
// itself, which notes its calls and counts its live objects.

#include <string>
#include <vector>

#include <maya/MFnPlugin.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>

#include "Maya/qMayaUtils/qDrawData.h"

namespace mayautils_test {

class TestDrawData : public qDrawData {
public:
  static std::vector<std::string> calls;
  static int live;
  TestDrawData() { ++live; }
  ~TestDrawData() override { --live; }
  void prepare(const MDagPath& path, unsigned int style, int status) override {
    ++prepared;
    calls.push_back("prepare " + std::string(path.fullPathName().asChar()) + " " + std::to_string(style) + " " +
                    std::to_string(status));
  }
  void draw(OrvaneDrawManager& m, const MDagPath& path, unsigned int style, int status) const override {
    calls.push_back("draw " + std::string(path.fullPathName().asChar()) + " " + std::to_string(style) + " " +
                    std::to_string(status) + " prepared " + std::to_string(prepared));
    m.begin();
    m.line(MPoint(0, 0, 0), MPoint(1, 0, 0));
    m.end();
  }
  static MBoundingBox boundingBox(const MDagPath&, const MDagPath&) {
    return MBoundingBox(MPoint(0, 0, 0), MPoint(1, 1, 1));
  }
  int prepared = 0;
};
inline std::vector<std::string> TestDrawData::calls;
inline int TestDrawData::live = 0;

class DrawTestShape : public MPxSurfaceShape {
public:
  static void* creator() { return new DrawTestShape; }
  static MStatus initialize() { return MStatus::kSuccess; }
  MBoundingBox boundingBox() const override { return MBoundingBox(MPoint(0, 0, 0), MPoint(2, 4, 6)); }
};

/// The UI draws a temporary draw data through the legacy viewport, as the
/// solver's does; the last UI made is kept for selection tests.
class DrawTestShapeUI : public MPxSurfaceShapeUI {
public:
  static DrawTestShapeUI* last;
  static void* creator() { return last = new DrawTestShapeUI; }
  ~DrawTestShapeUI() override {
    if (last == this) last = nullptr;
  }
  void getDrawRequests(const MDrawInfo& info, bool, MDrawRequestQueue& queue) override {
    MDrawRequest request = info.getPrototype(*this);
    queue.add(request);
  }
  void draw(const MDrawRequest& request, M3dView& view) const override {
    TestDrawData data;
    data.drawLegacy(view, request.multiPath(), request.displayStyle(), request.displayStatus());
  }
};
inline DrawTestShapeUI* DrawTestShapeUI::last = nullptr;

inline bool registerDrawTestShape() {
  static const bool registered = [] {
    MObject none;
    MFnPlugin plugin(none);
    return static_cast<bool>(plugin.registerShape("drawTestShape", MTypeId(0x7D010), DrawTestShape::creator,
                                                  DrawTestShape::initialize, DrawTestShapeUI::creator));
  }();
  return registered;
}

}  // namespace mayautils_test
