/*
 * Defines a Maya locator node whose only attribute of its own, the message input iCache, serves as
 * a link that qCacheDrawData follows to reach a solver. The node keeps no drawing state: draw
 * hands each call to a temporary qCacheDrawData.
 */
#include "Maya/plugins/qMaya/qCache.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPoint.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qCacheDrawData.h"

const MString qCache::kTypeName("qCache");
const MTypeId qCache::kTypeId(0x123B, 0xA3);
const MString qCache::kDrawClassification("drawdb/geometry/qCache");
const MString qCache::kDrawRegistrantId("qCachePlugin");

MObject qCache::am_iCache;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

MStatus qCache::initialize() {
  MFnMessageAttribute m;
  MStatus s;
  am_iCache = m.create("iCache", "iCV", &s);
  if (!s) {
    QERR << "creating iCache - qCache";
    return s;
  }
  s = addAttribute(am_iCache);
  if (!s) {
    QERR << "initializing iCache - qCache";
    return s;
  }
  return MStatus::kSuccess;
}

void qCache::postConstructor() {
  MFnDependencyNode fn(thisMObject());
  // Takes the locator's inherited position and scale out of the channel box; a plug that cannot be
  // found is skipped.
  for (const char* name : {"localPositionX", "localPositionY", "localPositionZ", "localScaleX", "localScaleY",
                           "localScaleZ"}) {
    MStatus s;
    MPlug p = fn.findPlug(name, false, &s);
    if (s) p.setChannelBox(false);
  }
}

void qCache::draw(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style, M3dView::DisplayStatus status) {
  qCacheDrawData data;
  data.drawLegacy(view, path, style, status);
}

// Constant unit box, the same as the one qCacheDrawData::boundingBox returns, so keep the two
// equal.
MBoundingBox qCache::boundingBox() const { return MBoundingBox(MPoint(0.0, 0.0, 0.0), MPoint(1.0, 1.0, 1.0)); }
