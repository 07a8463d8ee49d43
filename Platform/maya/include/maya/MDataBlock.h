#pragma once
// The data of one node in one evaluation context, handed to compute.

#include <maya/MArrayDataHandle.h>
#include <maya/MDGContext.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MTypes.h>

class MPlug;

class MDataBlock {
public:
  MDataBlock(const MDataBlock& other);
  MDataBlock& operator=(const MDataBlock& other);
  ~MDataBlock() {
    if (fKept) releaseKept();
  }
  MDataHandle inputValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MDataHandle inputValue(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MDataHandle outputValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MDataHandle outputValue(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MArrayDataHandle inputArrayValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MArrayDataHandle inputArrayValue(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MArrayDataHandle outputArrayValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MArrayDataHandle outputArrayValue(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MStatus setClean(const MPlug& plug);
  MStatus setClean(const MObject& attribute);
  bool isClean(const MPlug& plug);
  bool isClean(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MDGContext context(MStatus* ReturnStatus = NULL);
  MStatus setContext(const MDGContext& context);

private:
  friend struct mstandin::Access;
  MDataBlock() : fNode(nullptr), fKept(nullptr) {}
  void releaseKept();
  mstandin::NodeRec* fNode;
  MDGContext fContext;
  mstandin::KeptSlots* fKept;  // a block for another time: what its reads there keep
};
