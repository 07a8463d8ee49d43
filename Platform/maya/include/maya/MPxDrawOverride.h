/*
 * Splits drawing into a gathering step and a drawing step. prepareForDraw reads what it needs from
 * the scene and returns it as MUserData; addUIDrawables and the draw callback then receive such
 * data as a const pointer and draw from it.
 */
#pragma once
// The base of Viewport 2.0 draw overrides of shapes and locators.

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MFrameContext.h>
#include <maya/MHWGeometryUtilities.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MTypes.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUserData.h>

namespace MHWRender {

class MPxDrawOverride {
public:
  // A plain function pointer, so the callback has no this: what it draws must come through context
  // and data.
  typedef void (*GeometryDrawOverrideCb)(const MHWRender::MDrawContext& context, const MUserData* data);

  MPxDrawOverride(const MObject& obj, MHWRender::MPxDrawOverride::GeometryDrawOverrideCb callback, bool isAlwaysDirty = true);
  virtual ~MPxDrawOverride();
  virtual MHWRender::DrawAPI supportedDrawAPIs() const;
  virtual bool isBounded(const MDagPath& objPath, const MDagPath& cameraPath) const;
  virtual MMatrix transform(const MDagPath& objPath, const MDagPath& cameraPath) const;
  virtual MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath) const;
  virtual bool hasUIDrawables() const;
  virtual bool disableInternalBoundingBoxDraw() const;
  // oldData is what the previous call returned, or null the first time, so an override can refill
  // it instead of allocating for each frame.
  virtual MUserData* prepareForDraw(const MDagPath& objPath, const MDagPath& cameraPath, const MHWRender::MFrameContext& frameContext, MUserData* oldData);
  virtual void addUIDrawables(const MDagPath& objPath, MHWRender::MUIDrawManager& drawManager, const MHWRender::MFrameContext& frameContext, const MUserData* data);

private:
  MPxDrawOverride(const MPxDrawOverride& other);
  MPxDrawOverride& operator=(const MPxDrawOverride& other);
  GeometryDrawOverrideCb fCallback;
};

}  // namespace MHWRender
