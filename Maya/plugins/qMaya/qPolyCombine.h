#pragma once
// The node that joins its input meshes into one: the polygons of every input
// in input order, each input's vertex indices moved past the points before
// it, all points in world space. The output data object is kept and only its
// points rewritten while the combined topology stays the same.

#include <vector>

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

class qPolyCombine : public MPxNodeBase {
public:
  /// One mesh in Maya's polygon layout.
  struct MeshArrays {
    MIntArray counts;    ///< vertices per polygon
    MIntArray connects;  ///< vertex indices, polygon after polygon
    MPointArray points;
  };

  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qPolyCombine; }
  static MStatus initialize();

  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  /// One record per element of inputPoly, in element order; a null element
  /// gives an empty record and a warning naming its number.
  static void readInputMeshes(MDataBlock& block, std::vector<MeshArrays>& inputs, const MString& nodeName);
  /// Concatenates the inputs; each input's connects are raised in place by the
  /// number of points before it.
  static void combineMeshes(std::vector<MeshArrays>& inputs, MeshArrays& combined);
  /// Rewrites the points of the mesh in `output` when its topology equals the
  /// combined one, else stores a new mesh data object.
  static void writeOutputMesh(MDataHandle& output, const MeshArrays& combined);

  static MObject am_inputPoly;
  static MObject am_output;

  std::vector<MeshArrays> inputs;
  MeshArrays combined;
};

/// Equal lengths and equal elements.
bool intArraysEqual(const MIntArray& a, const MIntArray& b);
