#pragma once
// The transfer of data given at the vertices of a surface triangle mesh into
// the vertices (and tets) of a tet mesh that the surface lies in: the
// interface of every such transfer, with the single-precision, three-component,
// per-tet and per-tet-direction forms built on one scalar double transfer.
// Also the binary stream form of a list of triangles.

#include <istream>
#include <ostream>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Core/TriMeshView.h"
#include "Halden/volumetricMesh.h"

namespace Orvane {

/// Surface data in, tet-mesh data out. Scalar data hold one value per vertex;
/// three-component data are 3 x n, one column per vertex. In every operation
/// the first argument is the output, caller-owned and of the right size (it
/// is never resized), and the second the input. Size mismatches are broken
/// invariants of the caller: they log and end the process.
///
/// One object serves one transfer at a time (implementations reuse buffers).
class TriToTetInterpolation {
public:
  /// Records the counts of both meshes and a copy of each tet's first four
  /// vertex indices; keeps no reference to either mesh.
  TriToTetInterpolation(const TriMeshView& surface, const VolumetricMesh& tets);
  virtual ~TriToTetInterpolation();
  TriToTetInterpolation(const TriToTetInterpolation&) = delete;
  TriToTetInterpolation& operator=(const TriToTetInterpolation&) = delete;

  /// The transfer every other operation is built on: numTetMeshVerts values
  /// from numTriMeshVerts values.
  virtual void interpolate(Span<double> tetData, Span<const double> surfaceData) = 0;
  /// Through the double transfer into a buffer of its own: the previous
  /// output values are never read, and are left as they were when it throws.
  virtual void interpolate(Span<float> tetData, Span<const float> surfaceData);
  /// Each coordinate row through the scalar transfer in turn.
  virtual void interpolate(Eigen::Ref<Eigen::Matrix3Xd> tetData, const Eigen::Ref<const Eigen::Matrix3Xd>& surfaceData);
  /// Through the three-component double transfer on double copies of both
  /// arguments (the output's current values included).
  virtual void interpolate(Eigen::Ref<Eigen::Matrix3Xf> tetData, const Eigen::Ref<const Eigen::Matrix3Xf>& surfaceData);

  /// One value per tet: the mean of its four corners' transferred values,
  /// 0.25 (v1 + v0 + v2 + v3) summed in that order. Parallel over tets.
  void interpolatePerTet(Span<double> tetData, Span<const double> surfaceData);
  void interpolatePerTet(Span<float> tetData, Span<const float> surfaceData);

  /// One unit vector per tet (3 x numTets): the per-tet means of the three
  /// coordinates, normalised; the zero vector where that is not finite (also
  /// for a zero mean).
  void interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xd> tetData,
                                   const Eigen::Ref<const Eigen::Matrix3Xd>& surfaceData);
  void interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xf> tetData,
                                   const Eigen::Ref<const Eigen::Matrix3Xf>& surfaceData);

  int numTets() const { return numTets_; }
  int numTetMeshVerts() const { return numTetMeshVerts_; }
  int numTriMeshTris() const { return numTriMeshTris_; }
  int numTriMeshVerts() const { return numTriMeshVerts_; }

protected:
  int numTets_;
  int numTetMeshVerts_;
  int numTriMeshTris_;
  int numTriMeshVerts_;
  std::vector<Eigen::Vector4i> tetVertexIndices_;
};

/// Writes the triangle count (unsigned 64-bit) and the three int32 indices of
/// each triangle, host byte order, no padding: 8 + 12 n bytes. The stream's
/// state is the caller's to check.
void writeTriangleList(std::ostream& out, const std::vector<Eigen::Vector3i>& triangles);
/// Empties `triangles`, reads a count and appends that many triangles; true
/// when all were read. A stream that ends or fails first (a cut stream, or a
/// count beyond the bytes it holds) gives false and is left failed, with
/// `triangles` holding the whole triangles read so far. Memory follows the
/// bytes actually read, never the count.
bool readTriangleList(std::istream& in, std::vector<Eigen::Vector3i>& triangles);

}  // namespace Orvane
