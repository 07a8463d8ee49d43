/*
 * Lets a plug-in announce its commands, nodes, shapes, transforms and data types when it loads,
 * and withdraw them when it unloads. Registration stores function pointers that are called later
 * to create instances, so the functions must stay available while the type is registered. Commands
 * are withdrawn by name, nodes and data by type id.
 */
#pragma once
// Function set of a plug-in: registration of its types, commands and data.
// Unless MNoVersionString is defined, including this header defines the
// exported MApiVersion; exactly one source of a plug-in includes it so.

#include <maya/MFnBase.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

class MPxTransformationMatrix;

// The void* result hides the created class from the compiler, so a creator paired with the wrong
// registration call still compiles.
typedef void* (*MCreatorFunction)();
typedef MStatus (*MInitializeFunction)();
typedef MSyntax (*MCreateSyntaxFunction)();
typedef MPxTransformationMatrix* (*MCreateXformMatrixFunction)();

class MFnPlugin : public MFnBase {
public:
  MFnPlugin();
  MFnPlugin(MObject& object, const char* vendor = "Unknown", const char* version = "Unknown", const char* requiredApiVersion = "Any", MStatus* ReturnStatus = NULL);
  virtual ~MFnPlugin();
  MFn::Type type() const override;
  MString vendor(MStatus* ReturnStatus = NULL) const;
  MString version(MStatus* ReturnStatus = NULL) const;
  MString apiVersion(MStatus* ReturnStatus = NULL) const;
  MString name(MStatus* ReturnStatus = NULL) const;
  MString loadPath(MStatus* ReturnStatus = NULL) const;
  MStatus setName(const MString& newName, bool allowRename = true);
  MStatus setVersion(const MString& newVersion);
  MStatus registerCommand(const MString& commandName, MCreatorFunction creatorFunction, MCreateSyntaxFunction createSyntaxFunction = NULL);
  MStatus deregisterCommand(const MString& commandName);
  MStatus registerNode(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction, MInitializeFunction initFunction, MPxNode::Type type = MPxNode::kDependNode, const MString* classification = NULL);
  // Both creators have the same function type, so swapping the shape and UI creators gives no
  // compile error.
  MStatus registerShape(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction, MInitializeFunction initFunction, MCreatorFunction uiCreatorFunction, const MString* classification = NULL);
  // Takes two ids: typeId for the node and xformId for its transformation matrix. deregisterNode()
  // expects the first.
  MStatus registerTransform(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction, MInitializeFunction initFunction, MCreateXformMatrixFunction xformCreatorFunction, const MTypeId& xformId, const MString* classification = NULL);
  MStatus deregisterNode(const MTypeId& typeId);
  MStatus registerData(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction, MPxData::Type type = MPxData::kData);
  MStatus deregisterData(const MTypeId& typeId);
};

#ifndef MNoVersionString
// A const array would normally be local to its source, but this form of extern "C" gives it
// external linkage. The visibility attribute keeps it exported even when the build hides symbols
// by default.
extern "C" __attribute__((visibility("default"))) const char MApiVersion[] = "201600";
#endif
