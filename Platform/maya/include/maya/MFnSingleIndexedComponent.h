/*
 * Builds an indexed component and reads its indices back. create() comes first and fixes the
 * component type, then indices are added singly or in bulk.
 */
#pragma once
// Components addressed by one index (vtx, e, f, cv).

#include <maya/MFnComponent.h>
#include <maya/MIntArray.h>
#include <maya/MTypes.h>

class MFnSingleIndexedComponent : public MFnComponent {
public:
  MFnSingleIndexedComponent();
  MFnSingleIndexedComponent(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnSingleIndexedComponent();
  MFn::Type type() const override;
  MObject create(MFn::Type componentType, MStatus* ReturnStatus = NULL);
  MStatus addElement(int element);
  MStatus addElements(MIntArray& elements);
  int element(int index, MStatus* ReturnStatus = NULL) const;
  MStatus getElements(MIntArray& elements) const;
  // Marks the component as covering the full range without listing it: setCompleteData(8) stands
  // for indices 0 to 7.
  MStatus setCompleteData(int numElements);
  MStatus getCompleteData(int& numElements) const;
};
