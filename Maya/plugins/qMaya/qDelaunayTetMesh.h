#pragma once
// Tet-meshes a closed triangle mesh with the Delaunay refinement mesher and
// outputs the tets as a Maya mesh, four triangles per tet. The last result is
// kept behind its complete inputs; with recompute off a node that has an
// output keeps it whatever changes upstream.

#include <maya/MDataBlock.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/CachedFunction.h"
#include "Maya/qMayaUtils/MPxNodeBase.h"

class qDelaunayTetMesh : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qDelaunayTetMesh; }
  static MStatus initialize();

  /// The defaults of the attributes, the command's flags and its help text.
  static constexpr double kDefaultQuality = 0.8;
  static constexpr bool kDefaultLimitMaxTime = true;
  static constexpr double kDefaultMaxTimeSeconds = 60.0;

  struct TetMeshingInputs {
    MPointArray points;  ///< world space
    MIntArray indices;   ///< three per triangle
    double refinementQuality = kDefaultQuality;  ///< in [0, 1]
    double maxTimeSeconds = kDefaultMaxTimeSeconds;  ///< the largest double when unlimited
    bool limitMaxTime = kDefaultLimitMaxTime;
    /// Exact: every homogeneous coordinate; a NaN makes the records differ.
    bool operator==(const TetMeshingInputs& other) const;
  };

  qDelaunayTetMesh();
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  /// Mesh data of the tets, or null for no mesh or a degenerate one.
  static MObject buildTetMesh(const TetMeshingInputs& inputs);

  static MObject ab_recompute;
  static MObject ad_refinementQuality;
  static MObject ab_limitMaxTime;
  static MObject ad_maxTimeSeconds;
  static MObject am_iMesh;
  static MObject am_oMesh;

private:
  TetMeshingInputs inputs;
  CachedFunction<MObject, TetMeshingInputs> tetBuilder;
};
