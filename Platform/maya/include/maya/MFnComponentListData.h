/*
 * Creates and edits a data object that holds a list of component objects, read back by index up to
 * length().
 */
#pragma once
// Data objects holding a list of components.

#include <maya/MFnData.h>
#include <maya/MTypes.h>


class MFnComponentListData : public MFnData {
public:
  MFnComponentListData();
  MFnComponentListData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnComponentListData();
  MFn::Type type() const override;
  MObject create(MStatus* ReturnStatus = NULL);
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  MObject operator[](unsigned int index) const;
  // Takes a non-const reference, so a temporary MObject cannot be passed.
  MStatus add(MObject& component);
  MStatus clear();
};
