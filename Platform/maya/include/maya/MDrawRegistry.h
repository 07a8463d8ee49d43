/*
 * Ties a classification string to a function that makes a draw override for an object. The calls
 * are static, so no registry object is needed.
 */
#pragma once
// Links draw classifications to draw override creators.

#include <maya/MObject.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MString.h>
#include <maya/MTypes.h>

namespace MHWRender {

class MDrawRegistry {
public:
  typedef MHWRender::MPxDrawOverride* (*DrawOverrideCreator)(const MObject& obj);

  static MStatus registerDrawOverrideCreator(const MString& drawClassification, const MString& registrantId, MHWRender::MDrawRegistry::DrawOverrideCreator creator);
  // Pass the same classification and id as at registration.
  static MStatus deregisterDrawOverrideCreator(const MString& drawClassification, const MString& registrantId);
};

}  // namespace MHWRender
