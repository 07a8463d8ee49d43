/*
 * Creates data objects of a plug-in's own type, chosen by id, and gives access to the MPxData
 * instance inside.
 */
#pragma once
// Data objects of plug-in data types.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MTypeId.h>
class MPxData;

class MFnPluginData : public MFnData {
public:
  MFnPluginData();
  MFnPluginData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnPluginData();
  MFn::Type type() const override;
  MObject create(const MTypeId& id, MStatus* ReturnStatus = NULL);
  // Gives write access; constData() is the form that works on a const function set.
  MPxData* data(MStatus* ReturnStatus = NULL);
  const MPxData* constData(MStatus* ReturnStatus = NULL) const;
  MTypeId typeId(MStatus* ReturnStatus = NULL) const;
};
