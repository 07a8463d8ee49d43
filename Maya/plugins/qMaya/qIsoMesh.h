#pragma once
// Remeshes a triangle mesh as an isosurface of its distance field at a chosen
// distance and triangle size; the result is a Maya mesh. Like the Delaunay
// node it keeps its last result behind its complete settings, and with
// recompute off keeps an output it has. An isosurface value of +infinity asks
// for one from the mesh's size, written back into the attribute.

#include <maya/MDataBlock.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/CachedFunction.h"
#include "Maya/qMayaUtils/MPxNodeBase.h"

class qIsoMesh : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qIsoMesh; }
  static MStatus initialize();

  /// The command's defaults, also printed in its help text.
  static constexpr double kDefaultTriangleSize = 2.0;
  static constexpr int kDefaultResolution = 64;
  static constexpr int kDefaultPrecision = 0;
  static constexpr int kDefaultInputGeometry = 0;
  static constexpr bool kDefaultProduceManifoldMesh = true;
  static constexpr bool kDefaultLimitMaxIterations = true;
  static constexpr int kDefaultMaxIterations = 10000;
  static constexpr bool kDefaultLimitMaxTime = true;
  static constexpr double kDefaultMaxTimeSeconds = 60.0;

  struct Params {
    MPointArray points;  ///< world space
    MIntArray indices;   ///< three per triangle
    double isosurfaceValue = 0.1;  ///< +infinity: automatic
    double triangleSize = kDefaultTriangleSize;
    int resolution = kDefaultResolution;
    int precision = kDefaultPrecision;          ///< 0 Double, 1 Exact
    int inputGeometry = kDefaultInputGeometry;  ///< 0 PolygonSoup, 1 Manifold
    bool produceManifoldMesh = kDefaultProduceManifoldMesh;
    bool limitMaxTime = kDefaultLimitMaxTime;
    double maxTimeSeconds = kDefaultMaxTimeSeconds;
    bool limitMaxIterations = kDefaultLimitMaxIterations;
    int maxIterations = kDefaultMaxIterations;
    bool operator==(const Params& other) const;
  };

  qIsoMesh();
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  /// Mesh data of the isosurface, or null when there is no mesh or it failed.
  static MObject buildIsoMesh(const Params& settings);

  static MObject ab_recompute;
  static MObject ad_isosurfaceValue;
  static MObject ad_triangleSize;
  static MObject ai_resolution;
  static MObject ae_precision;
  static MObject ae_inputGeometry;
  static MObject ab_produceManifoldMesh;
  static MObject ab_limitMaxIterations;
  static MObject ai_maxIterations;
  static MObject ab_limitMaxTime;
  static MObject ad_maxTimeSeconds;
  static MObject am_iMesh;
  static MObject am_oMesh;

private:
  Params settings;
  CachedFunction<MObject, Params> isoBuilder;
};
