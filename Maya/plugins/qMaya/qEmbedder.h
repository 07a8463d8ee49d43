#pragma once
// The deformer that carries the simulation back onto the render meshes: each
// input geometry is embedded once in its tissue's rest tet mesh and then
// follows the solved tet nodes, blended with its input by the envelope and
// the painted weights.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <maya/MDataBlock.h>
#include <maya/MItGeometry.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/SoftBody.h"

class TetMesh;

class qEmbedder : public MPxDeformerNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qEmbedder; }
  static MStatus initialize();

  struct Entry {
    /// Tet weights in a tissue's rest tet mesh, or a wrap on a cloth's rest surface.
    Orvane::BodyEmbedding embedding;
    std::uint64_t hash = 0;
    /// The rest mesh and kind of the body `hash` was last checked against:
    /// while the body keeps that very mesh, nothing needs hashing again.
    std::weak_ptr<const ::TetMesh> checkedMesh;
    bool checkedCloth = false;
    /// A cloth's wrapped positions and the written points of the last frame,
    /// kept to reuse their memory.
    Eigen::Matrix3Xd positions;
    MPointArray points;
  };

  MStatus deformImpl(MDataBlock& block, MItGeometry& geometry, const MMatrix& localToWorld,
                     unsigned int geometryIndex) override;
  MStatus updateEntries(const MMatrix& localToWorld, MItGeometry& geometry, unsigned int geometryIndex,
                        const Orvane::SoftBody& body, const Eigen::Affine3d& toSimulation,
                        const Eigen::Affine3d& toWorld, const std::vector<float>& weights, bool allOne);
  Entry makeEmbedding(const MMatrix& localToWorld, MItGeometry& geometry, const Orvane::SoftBody& body,
                      const Eigen::Affine3d& toSimulation);
  static std::uint64_t entryHash(int count, const Orvane::SoftBody& body);

  /// Embeddings built so far (tests count them).
  int embeddingsBuilt() const { return built_; }

  static MObject ax_iSolved;
  static MObject ax_iGeo;

private:
  std::vector<Entry> entries;
  /// The last frame's weights times the envelope, kept to reuse their memory.
  std::vector<float> weights_;
  int built_ = 0;
};
