/*
 * Works on a node as a whole: it creates one, names it, lists its attributes and hands out plugs
 * for reaching their values. Attributes are found by index, name or object, and findPlug() turns
 * an attribute into a plug on the attached node. Many results come back by value, so a failure
 * shows up through the optional status pointer.
 */
#pragma once
// Function set of dependency nodes: name, type, attributes and plugs.

#include <maya/MFnBase.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

// Used below only by reference or pointer, so callers must include the full headers themselves.
class MPlugArray;
class MStringArray;
class MPxNode;

class MFnDependencyNode : public MFnBase {
public:
  enum MAttrClass { kLocalDynamicAttr = 1, kNormalAttr = 2, kExtensionAttr = 3, kInvalidAttr = 4 };

  MFnDependencyNode();
  MFnDependencyNode(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnDependencyNode();
  MFn::Type type() const override;
  MObject create(const MTypeId& typeId, MStatus* ReturnStatus = NULL);
  MObject create(const MTypeId& typeId, const MString& name, MStatus* ReturnStatus = NULL);
  MObject create(const MString& type, MStatus* ReturnStatus = NULL);
  MObject create(const MString& type, const MString& name, MStatus* ReturnStatus = NULL);
  MTypeId typeId(MStatus* ReturnStatus = NULL) const;
  MString typeName(MStatus* ReturnStatus = NULL) const;
  MString name(MStatus* ReturnStatus = NULL) const;
  MString absoluteName(MStatus* ReturnStatus = NULL) const;
  // Returns the name the node really received, which can differ from the one asked for when that
  // name is taken.
  MString setName(const MString& name, bool createNamespace = false, MStatus* ReturnStatus = NULL);
  MString pluginName(MStatus* ReturnStatus = NULL) const;
  // Gives the plug-in's own instance behind the node; built-in nodes have none, so test for NULL.
  MPxNode* userNode(MStatus* ReturnStatus = NULL) const;
  unsigned int attributeCount(MStatus* ReturnStatus = NULL) const;
  MObject attribute(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MObject attribute(const MString& attributeName, MStatus* ReturnStatus = NULL) const;
  bool hasAttribute(const MString& attributeName, MStatus* ReturnStatus = NULL) const;
  MStatus addAttribute(const MObject& attribute);
  MStatus removeAttribute(const MObject& attribute);
  MFnDependencyNode::MAttrClass attributeClass(const MObject& attribute, MStatus* ReturnStatus = NULL) const;
  // A networked plug refers to the entry in the node's connection network, whereas a non-networked
  // one carries its own array indices.
  MPlug findPlug(const MObject& attribute, bool wantNetworkedPlug, MStatus* ReturnStatus = NULL) const;
  MPlug findPlug(const MString& attributeName, bool wantNetworkedPlug, MStatus* ReturnStatus = NULL) const;
  // Passing a status pointer as the second argument selects this form, because an exact pointer
  // match beats the conversion from pointer to bool.
  MPlug findPlug(const MObject& attribute, MStatus* ReturnStatus = NULL) const;
  MPlug findPlug(const MString& attributeName, MStatus* ReturnStatus = NULL) const;
  MStatus getConnections(MPlugArray& array) const;
  bool plugsAlias(MPlugArray& aliases, MStatus* ReturnStatus = NULL);
  bool getAliasList(MStringArray& strArray, MStatus* ReturnStatus = NULL);
  // Unlike the overload above that takes an MPlugArray and returns a bool, this one returns the
  // alias of a single plug as a string.
  MString plugsAlias(const MPlug& plug, MStatus* ReturnStatus = NULL);
  bool setAlias(const MString& alias, const MString& name, const MPlug& plug, bool add = true, MStatus* ReturnStatus = NULL);
  bool isFromReferencedFile(MStatus* ReturnStatus = NULL) const;
  bool isLocked(MStatus* ReturnStatus = NULL) const;
  MStatus setLocked(bool locked);
  bool isDefaultNode(MStatus* ReturnStatus = NULL) const;
  bool isShared(MStatus* ReturnStatus = NULL) const;
  bool canBeWritten(MStatus* ReturnStatus = NULL) const;

  // Static: it works from a type name and needs no attached node.
  static MString classification(const MString& nodeTypeName);
};
