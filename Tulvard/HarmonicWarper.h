#pragma once
// Cage warps through a harmonic deformation of a tet mesh: a source cage (a
// closed triangle mesh), a tet mesh filling it and a target cage with the
// same vertices give a smooth deformation of the tet mesh that carries the
// source onto the target; points and whole transforms then move through it.
// The affine part of the cage motion is fitted first and reproduced exactly;
// only the remainder is extended harmonically into the tet mesh.
//
// Also the support pieces of the warp nodes: the red-green tet mesh of a
// cage (makeRedGreenTetMesh) with its caching generator, and the sub-mesh of
// the tets around a set of points (TetSubMesh).
//
// Nothing here knows the host application: spans of 3-vectors, triangle
// lists and engine meshes go in, positions, matrices and meshes come out.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Core/TriMeshView.h"
#include "Halden/tetMesh.h"
#include "Tavrin/HarmonicInterpolation.h"

namespace Orvane {

class TetMeshBVTree;

/// The record that selects the energy and the constraint of the warp's
/// harmonic extension.
using HarmonicInterpolationOptions = HarmonicInterpolation::Options;

/// How HarmonicWarper::warpTransform moves a transform's basis.
enum class WarpTransformMode : int {
  Linear = 0,            ///< by the blended deformation gradient
  RotationAndScale = 1,  ///< by its rotation and mean stretch
  Rotation = 2,          ///< by its rotation only
  UniformScale = 3,      ///< by its mean stretch only
  TranslationOnly = 4,   ///< the basis stays; only the origin moves
};

/// The deformation at a point: its warped position and the deformation
/// gradient of the tet that holds it (or is nearest to holding it). `valid`
/// is false, and the point and the identity are returned, when no tet takes
/// the point or that tet is degenerate at rest.
struct DeformationSample {
  Eigen::Vector3d position;
  Eigen::Matrix3d gradient;
  bool valid;
};

/// F = Ds Dm^-1 for rest corners x0..x3 and warped corners y0..y3, Dm (and
/// Ds) with the columns x0 - x3, x1 - x3, x2 - x3. Nothing for a tet whose
/// rest volume is no more than 1e-12 of its longest edge cubed (flat, or
/// a sliver whose inverse only amplifies rounding), or when F is not finite.
std::optional<Eigen::Matrix3d> tetDeformationGradient(const Eigen::Matrix<double, 3, 4>& rest,
                                                      const Eigen::Matrix<double, 3, 4>& warped);

/// The rotation between the rotations a and b at t in [0, 1] (quaternion
/// slerp along the shorter arc).
Eigen::Matrix3d slerpRotation(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b, double t);

/// The harmonic cage warp. Empty until initialize() succeeds; every query
/// needs a ready warper (std::runtime_error "Harmonic warper is not
/// initialized." otherwise). Queries are const and may run on many threads
/// at once; initialize() and updateTargetPoints() must not overlap them.
class HarmonicWarper {
public:
  using RowMajorMatrix3d = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

  HarmonicWarper();
  ~HarmonicWarper();
  HarmonicWarper(HarmonicWarper&&) noexcept;
  HarmonicWarper& operator=(HarmonicWarper&&) noexcept;

  /// Builds the warp of `tetMesh` (shared with the caller, who must not move
  /// its vertices while the warper uses it) for the source cage `cage`
  /// (copied) and the target points (one per cage vertex), with the options
  /// of the harmonic extension (copied). Releases everything first (bone
  /// rotations stay), so that a failure leaves the warper not ready. Throws
  /// std::runtime_error for unusable input: "Source cage has no triangles.",
  /// "Source cage has non-finite vertex positions.", "Source cage triangle
  /// <t> refers to vertex <v> outside its <n> vertices.", "Source cage has no
  /// triangle of non-zero area.", "Source cage is flat: its vertices lie in
  /// one plane.", "The harmonic warp has no tet mesh.", "The tet mesh of the
  /// harmonic warp has no tetrahedra.", "The tet mesh of the harmonic warp has
  /// non-finite vertex positions.", and those of updateTargetPoints; the
  /// harmonic extension's own errors pass through.
  void initialize(const TriMeshView& cage, Span<const Eigen::Vector3d> target, std::shared_ptr<TetMesh> tetMesh,
                  const HarmonicInterpolationOptions& options);

  /// Recomputes the warped tet positions for a new target cage (one point
  /// per cage vertex, in cage order): the area-weighted affine fit T of the
  /// cage onto the target, the harmonic extension u of the residual
  /// T^-1(target) - rest, and warped_j = T(rest_j + u_j). A target whose fit
  /// is singular (a flattened cage) is fitted by a rotation and translation
  /// instead, leaving the rest to the harmonic extension. Throws "Source and
  /// target cage meshes must have same topology." for another point count and
  /// "Target cage has non-finite vertex positions."; the warped positions
  /// stay as they were on any failure. Parallel; the result does not depend
  /// on the thread count.
  void updateTargetPoints(Span<const Eigen::Vector3d> target);

  /// output[i] = the warped position of input[i] (the barycentric sum over
  /// its tet, found anew on every call; a point outside the mesh follows its
  /// nearest tet linearly), with double-precision weights. The spans may be
  /// the same storage. Spans of different sizes throw; so does a point that
  /// no tet can take (NaN), naming the lowest such point, after the others
  /// were written. Parallel; the result does not depend on the thread count.
  void warpPoints(Span<const Eigen::Vector3d> input, Span<Eigen::Vector3d> output) const;

  /// A new mesh equal to the tet mesh at the warped positions; null when the
  /// warper has no tet mesh.
  std::unique_ptr<TetMesh> warpedTetMesh() const;

  /// The warped position of `point` and the deformation gradient there.
  DeformationSample sampleDeformation(const Eigen::Vector3d& point) const;

  /// The 4 x 4 affine transform X (columns 0..2 the basis, column 3 the
  /// origin p) carried by the warp at p, blended with X by `weight` (0 keeps
  /// X, 1 is the full warp): basis M b_i with M from `mode`, origin
  /// (1 - weight) p + weight p_w. Bottom row (0, 0, 0, 1). X is returned as
  /// it was where the deformation cannot be sampled (see DeformationSample)
  /// or the result would not be finite. An unknown mode throws.
  Eigen::Matrix4d warpTransform(const Eigen::Matrix4d& transform, WarpTransformMode mode, double weight) const;

  /// warpTransform in UniformScale mode, its basis then turned by the stored
  /// rotation of the bone (slerped from the identity by `weight`); a bone
  /// without one is not turned.
  Eigen::Matrix4d warpBoneTransform(unsigned bone, const Eigen::Matrix4d& transform, double weight) const;

  /// Stores under `bone` the rotation of the area-weighted best rigid fit of
  /// the bone mesh's positions onto `current` (one point per mesh vertex),
  /// replacing any earlier one. Needs no initialized warp. Throws for another
  /// point count, triangle indices outside the mesh or non-finite points.
  void storeBoneRotation(unsigned bone, const TriMeshView& boneMesh, Span<const Eigen::Vector3d> current);
  bool hasBoneRotation(unsigned bone) const { return boneRotations_.count(bone) != 0; }
  /// The stored rotation of `bone`, or nothing.
  std::optional<RowMajorMatrix3d> boneRotation(unsigned bone) const;

  /// The last initialize() succeeded.
  bool ready() const { return ready_; }
  const std::shared_ptr<TetMesh>& tetMesh() const { return tetMesh_; }
  /// 3 x n, column j the warped position of tet vertex j.
  const Eigen::Matrix3Xd& warpedPositions() const { return warpedPositions_; }
  const HarmonicInterpolationOptions& options() const { return options_; }
  /// The copy of the source cage; null before the first initialize().
  const TriMeshData* cage() const { return cage_.get(); }

private:
  /// The column-major 3 x 4 affine map T of the source cage onto `target`.
  Eigen::Matrix<double, 3, 4> fitCageTransform(Span<const Eigen::Vector3d> target) const;
  void requireReady() const;

  // Declared so that the tree, which reads the mesh's positions, goes first.
  std::shared_ptr<TetMesh> tetMesh_;
  std::unique_ptr<HarmonicInterpolation> interpolation_;
  std::unique_ptr<TriMeshData> cage_;
  Eigen::Matrix3Xd warpedPositions_;
  std::shared_ptr<TetMeshBVTree> bvTree_;
  HarmonicInterpolationOptions options_;
  std::map<unsigned, RowMajorMatrix3d> boneRotations_;
  /// Per cage vertex its area weight (a third of its triangles' area).
  std::vector<double> cageWeights_;
  bool ready_ = false;
};

/// The red-green tet mesh of a closed cage, positively oriented: cells of
/// edge `tetSize`, refined towards the surface to tetSize x 0.5^power and
/// graded by `propagation`. Null when the mesher makes none (the tet size
/// does not fit its resolution limit, no vertices, non-finite positions).
/// Triangle indices outside the cage throw "Cage triangle <t> refers to
/// vertex <v> outside its <n> vertices."; the mesher's errors pass through.
std::shared_ptr<TetMesh> makeRedGreenTetMesh(const TriMeshView& cage, double tetSize, double power,
                                             double propagation);

/// The red-green tet mesh of the internal warps, rebuilt only when a setting
/// changed since it was last built.
class WarpTetMeshGenerator {
public:
  /// The cage's arrays must stay alive and unchanged until the next update().
  void setCage(const TriMeshView& cage);
  /// Each marks the generator stale when the value differs (NaN always does).
  void setTetSize(double tetSize);
  void setRefinementPower(double power);
  void setPropagation(double propagation);
  /// Rebuilds the mesh when stale, then publishes it. A mesher error
  /// propagates with nothing published and the generator still stale.
  void update();

  /// The mesh of the last update(), may be null.
  const std::shared_ptr<TetMesh>& mesh() const { return mesh_; }
  bool stale() const { return stale_; }
  double tetSize() const { return tetSize_; }
  double refinementPower() const { return refinementPower_; }
  double propagation() const { return propagation_; }

private:
  void buildRedGreen();

  double tetSize_ = 1.0;
  double refinementPower_ = 0.0;
  double propagation_ = 0.0;
  TriMeshView cage_{0, nullptr, 0, nullptr};
  std::shared_ptr<TetMesh> mesh_;
  std::shared_ptr<TetMesh> cached_;
  bool stale_ = true;
};

/// The tets of a mesh around some points, with their vertices numbered
/// locally, for per-tet transforms that are averaged onto shared vertices.
struct TetSubMesh {
  /// Local vertex -> mesh vertex, ascending, no repeats.
  std::vector<int> vertices;
  /// The rest position of each local vertex.
  std::vector<Eigen::Vector3d> positions;
  /// One local tet per listed tet, repeats kept.
  std::vector<Eigen::Vector4i> tets;
  /// Local vertex -> number of local tets using it, for vertices of more
  /// than one tet.
  std::map<int, int> valence;

  /// The first `count` tets of `tetIndices`. A count outside 0 .. size or a
  /// tet outside the mesh throws; the record is unchanged then.
  void build(const VolumetricMesh& mesh, Span<const int> tetIndices, int count);
  /// build over the tet of each point (holding it or nearest to), found with
  /// `tree`, which must be over `mesh`.
  void buildAroundPoints(const VolumetricMesh& mesh, const TetMeshBVTree& tree, Span<const Eigen::Vector3d> points);
  /// perVertex[v] = the mean of the records of the tets using v (16 doubles
  /// each, one per local tet in, one per local vertex out).
  void averageTetMatrices(Span<const Eigen::Matrix4d> perTet, Span<Eigen::Matrix4d> perVertex) const;
  /// positions[v] = the mean over the tets using v of (that tet's affine
  /// transform) x (v's rest position); one transform per local tet, one
  /// output per local vertex.
  void applyTetTransforms(Span<const Eigen::Matrix4d> transforms, Span<Eigen::Vector3d> positionsOut) const;
};

}  // namespace Orvane
