/*
 * Serves as the common base for working with component objects, whatever kind of element they
 * hold.
 */
#pragma once
// Function set of components (vertices, edges, faces, CVs).

#include <maya/MFnBase.h>
#include <maya/MTypes.h>

class MFnComponent : public MFnBase {
public:
  MFnComponent();
  MFnComponent(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnComponent();
  MFn::Type type() const override;
  int elementCount(MStatus* ReturnStatus = NULL) const;
  MFn::Type componentType(MStatus* ReturnStatus = NULL) const;
  bool isEmpty(MStatus* ReturnStatus = NULL) const;
  // A complete component stands for all elements of its geometry, so code that walks explicit
  // indices should test this first.
  bool isComplete(MStatus* ReturnStatus = NULL) const;
  MStatus setComplete(bool complete);
  bool hasWeights(MStatus* ReturnStatus = NULL) const;
};
