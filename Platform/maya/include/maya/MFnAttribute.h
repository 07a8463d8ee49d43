/*
 * Reads and changes the definition of an attribute rather than the value it holds on a node. Flag
 * queries return the flag itself and report failure through an optional trailing status pointer,
 * while setters return the status directly. The type-specific attribute function sets derive from
 * this class, so a newly created attribute can be given its flags through the same object that
 * created it.
 */
#pragma once
// Function set of attribute definitions: names and flags.

#include <maya/MFnBase.h>
#include <maya/MFnData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

class MFnAttribute : public MFnBase {
public:
  // Decides what happens to the destination when its connection is broken: the array element is
  // removed, the value goes back to its default, or it stays as it was.
  enum DisconnectBehavior { kDelete = 0, kReset = 1, kNothing = 2 };

  MFnAttribute();
  MFnAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnAttribute();
  MFn::Type type() const override;
  MString name(MStatus* ReturnStatus = NULL) const;
  MString shortName(MStatus* ReturnStatus = NULL) const;
  MString niceNameOverride(MStatus* ReturnStatus = NULL) const;
  MStatus setNiceNameOverride(const MString& localizedName);
  MObject parent(MStatus* ReturnStatus = NULL) const;
  bool isReadable(MStatus* ReturnStatus = NULL) const;
  bool isWritable(MStatus* ReturnStatus = NULL) const;
  bool isConnectable(MStatus* ReturnStatus = NULL) const;
  bool isStorable(MStatus* ReturnStatus = NULL) const;
  bool isCached(MStatus* ReturnStatus = NULL) const;
  bool isArray(MStatus* ReturnStatus = NULL) const;
  bool isKeyable(MStatus* ReturnStatus = NULL) const;
  bool isHidden(MStatus* ReturnStatus = NULL) const;
  // Counterpart of setChannelBox(), under a different name.
  bool isChannelBoxFlagSet(MStatus* ReturnStatus = NULL) const;
  bool isIndexMatters(MStatus* ReturnStatus = NULL) const;
  bool isUsedAsColor(MStatus* ReturnStatus = NULL) const;
  bool isDynamic(MStatus* ReturnStatus = NULL) const;
  bool internal(MStatus* ReturnStatus = NULL) const;
  bool usesArrayDataBuilder(MStatus* ReturnStatus = NULL) const;
  bool isAffectsAppearance(MStatus* ReturnStatus = NULL) const;
  bool isWorldSpace(MStatus* ReturnStatus = NULL) const;
  MFnAttribute::DisconnectBehavior disconnectBehavior(MStatus* ReturnStatus = NULL) const;
  MStatus setReadable(bool state);
  MStatus setWritable(bool state);
  MStatus setConnectable(bool state);
  MStatus setStorable(bool state);
  MStatus setCached(bool state);
  MStatus setArray(bool state);
  MStatus setKeyable(bool state);
  MStatus setHidden(bool state);
  MStatus setChannelBox(bool state);
  MStatus setIndexMatters(bool state);
  MStatus setUsedAsColor(bool state);
  MStatus setInternal(bool state);
  MStatus setUsesArrayDataBuilder(bool state);
  MStatus setAffectsAppearance(bool state);
  // Has no matching query in this class, and is a separate flag from the one that setWorldSpace()
  // and isWorldSpace() handle.
  MStatus setAffectsWorldSpace(bool state);
  MStatus setWorldSpace(bool state);
  MStatus setDisconnectBehavior(MFnAttribute::DisconnectBehavior behavior);
  // Tests a built-in kind of typed data; the overload below tests a plug-in data type by its id.
  bool accepts(MFnData::Type type, MStatus* ReturnStatus = NULL) const;
  bool accepts(const MTypeId& id, MStatus* ReturnStatus = NULL) const;
};
