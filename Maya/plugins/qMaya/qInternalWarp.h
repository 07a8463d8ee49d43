#pragma once
// The cage warps computed inside a tet mesh of the source cage: the mesh is
// built (or read back) and kept in the scene behind a hash of the cage and
// the meshing settings, so that a reopened scene does not mesh again; the
// harmonic warper then carries points from the source to the target cage.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Maya/plugins/qMaya/qWarp.h"
#include "Tulvard/HarmonicWarper.h"

class TetMesh;

class qInternalWarp : public qWarp {
public:
  ~qInternalWarp() override;

  MStatus setDrawData(MDataBlock& block) override;
  virtual MObject& tetMeshAttribute() const = 0;
  virtual MObject& maxResolutionAttribute() const = 0;
  virtual MObject& surfacePenaltyAttribute() const = 0;
  virtual MObject& showTetMeshAttribute() const = 0;
  virtual MObject& tetSizeAttribute() const = 0;
  virtual MObject& cacheHashAttribute() const = 0;

  /// Meshes the source cage, or reads the stored mesh back when the stored
  /// hash matches the cage and the settings.
  MStatus generateTetMesh(MDataBlock& block);
  MStatus initializeHarmonic(MDataBlock& block);
  MStatus solveHarmonicProblem(double surfacePenalty, const Points& sourcePositions,
                               const std::vector<Eigen::Vector3i>& sourceTriangles, const Points& targetPositions);
  /// The engine mesh of a stored tet mesh (four triangles per tet); null
  /// with kFailure and an error line for anything else.
  static std::shared_ptr<::TetMesh> tetMeshFromMayaMesh(const MObject& mesh, MStatus& status);
  std::shared_ptr<::TetMesh> readTetMeshFromArray(unsigned int index, MDataBlock& block, const MObject& attribute,
                                                  MStatus& status);
  MStatus writeTetMeshToArray(unsigned int index, MDataBlock& block, const MObject& attribute,
                              const ::TetMesh& mesh);
  static MStatus tetMeshToDataHandle(MDataHandle& handle, const ::TetMesh& mesh);

  // Read by tests.
  bool harmonicReady() const { return harmonicReady_; }
  const std::shared_ptr<::TetMesh>& currentTetMesh() const { return tetMesh; }
  int meshingRuns() const { return meshingRuns_; }
  static std::uint64_t meshingHash(std::uint64_t meshHash, double tetSize, int maxResolution);
  /// One 64-bit hash-combine step of v into h.
  static std::uint64_t combineHash(std::uint64_t h, std::uint64_t v);

protected:
  Orvane::WarpTetMeshGenerator generator;
  std::shared_ptr<::TetMesh> tetMesh;
  std::shared_ptr<::TetMesh> displayTetMesh;
  std::vector<Eigen::Vector3i> surfaceTriangles;
  Orvane::HarmonicWarper warper;
  bool harmonicReady_ = false;
  int meshingRuns_ = 0;
  /// The cage the generator reads from while it meshes.
  Orvane::TriMeshData generatorCage;
};
