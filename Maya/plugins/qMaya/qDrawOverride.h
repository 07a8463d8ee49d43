#pragma once
// The Viewport 2.0 draw override of the solver shape and the locators. It
// draws nothing itself: it keeps one draw data object T (a qDrawData) per
// drawn path, which Maya offers back as the old data of the next
// prepareForDraw, refreshes it before each draw and hands Maya's draw manager
// to it.
//
// T: default-constructible, derived from qDrawData, with a static
// `MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath)`.

#include <memory>

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MFrameContext.h>
#include <maya/MObject.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUserData.h>

#include "Maya/qMayaUtils/qDrawData.h"

template <typename T>
class qDrawOverride : public MHWRender::MPxDrawOverride {
public:
  /// Maya owns and deletes the override.
  static MHWRender::MPxDrawOverride* creator(const MObject& obj) { return new qDrawOverride(obj); }

  MHWRender::DrawAPI supportedDrawAPIs() const override { return MHWRender::kAllDevices; }
  bool isBounded(const MDagPath&, const MDagPath&) const override { return true; }
  MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath) const override {
    return T::boundingBox(objPath, cameraPath);
  }
  bool hasUIDrawables() const override { return true; }

  /// Reuses the old data when it is a T, else makes a new T; prepares it.
  MUserData* prepareForDraw(const MDagPath& objPath, const MDagPath& cameraPath,
                            const MHWRender::MFrameContext& frameContext, MUserData* oldData) override {
    if (T* data = dynamic_cast<T*>(oldData)) {
      data->prepareForDraw(objPath, cameraPath, frameContext);
      return data;
    }
    std::unique_ptr<T> data(new T);  // deleted if preparing throws
    data->prepareForDraw(objPath, cameraPath, frameContext);
    return data.release();
  }

  /// Draws data that is a T; anything else draws nothing.
  void addUIDrawables(const MDagPath& objPath, MHWRender::MUIDrawManager& drawManager,
                      const MHWRender::MFrameContext& frameContext, const MUserData* data) override {
    if (const T* drawData = dynamic_cast<const T*>(data)) drawData->addUIDrawables(objPath, drawManager, frameContext);
  }

private:
  static void drawNothing(const MHWRender::MDrawContext&, const MUserData*) {}
  explicit qDrawOverride(const MObject& obj) : MHWRender::MPxDrawOverride(obj, drawNothing) {}
};
