#pragma once
// The red-green tetrahedral mesher: a body-centred cubic lattice of tets over a
// box, red (1-to-8) refinement near a closed triangle surface, green (1-to-2,
// 1-to-4) closure of the neighbours so that the mesh stays conforming, tagging
// of the tets that touch the surface or lie outside it, and export of the leaf
// tets. tetrahedralizeObject runs the whole pipeline on a surface.
//
// Edge e of a tet joins its vertices (0,1), (0,2), (0,3), (1,2), (1,3), (2,3)
// for e = 0 .. 5; split masks and tables use that numbering. A mesher is not
// thread-safe; only the candidate pruning runs in parallel inside it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <boost/container/pmr/map.hpp>
#include <boost/container/pmr/monotonic_buffer_resource.hpp>
#include <boost/container/small_vector.hpp>
#include <tbb/scalable_allocator.h>

#include "Core/Span.h"
#include "Core/TriMeshView.h"
#include "Halden/aabb.h"
#include "Halden/tetMesh.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

class TetMeshRedGreen {
public:
  /// Marks an absent tet or vertex index.
  static constexpr int kNone = -999;
  /// Bits of Tet::state: the slot is free; the tet is a green child; the
  /// split mask (bit e: edge e has a midpoint).
  static constexpr std::uint8_t kDead = 0x80;
  static constexpr std::uint8_t kGreen = 0x40;
  static constexpr std::uint8_t kSplitMask = 0x3F;

  /// Settings of one meshing run.
  struct Parameters {
    double tetSize = 1.0;  ///< cell edge of the level-0 lattice
    bool surfaceOnly = false;  ///< export only the leaf tets that touch the surface
    bool emptyCavities = false;  ///< without surfaceOnly: drop enclosed regions of winding number < 0.5
    float refinementPropagation = 0.0f;  ///< weight of the harmonic size field, clamped to [0, 1]
    std::int32_t maxResolution = 256;  ///< finest-level cells allowed along the longest extent
    float surfaceRefinement = 0.0f;  ///< p of the finest size tetSize x 0.5^p
  };

  /// Result of the resolution check: status 0 the size fits, 1 it does not
  /// (callers may store codes of their own).
  struct ResolutionCheck {
    std::int32_t status = 0;
    std::int32_t requiredResolution = 256;
    double suggestedTetSize = 1.0;
  };

  using CandidateList = std::vector<int, tbb::scalable_allocator<int>>;

  struct Tet {
    std::uint8_t state = kDead;
    std::int32_t parent = kNone;
    std::int32_t firstChild = kNone;  ///< first of 8 consecutive child slots
    std::int32_t vertices[4] = {kNone, kNone, kNone, kNone};
    std::uint8_t bordersOutsideCell = 0;  ///< level-0 tet on a face towards an outside cell; children inherit it
    CandidateList candidateTriangles;  ///< surface triangles that may meet the tet, ascending
    std::uint8_t candidatesPruned = 0;  ///< the list holds only triangles that truly meet the tet
    std::int32_t level = 0;
  };

  struct EdgeInfo {
    std::int32_t midpoint = kNone;
    /// Every live tet that has this edge, in order of registration.
    boost::container::small_vector<int, 6, tbb::scalable_allocator<int>> tets;
  };

  /// A set of tets: bit i for tet i.
  using TetSet = std::vector<bool>;

  /// The level-0 tets over the box [aabbLow, aabbHigh] with cell edge dx for
  /// `surface`, which the caller keeps alive and unchanged while the mesher
  /// lives. Throws std::runtime_error: "tet mesh grid spacing must be
  /// positive" (also for NaN and infinity), "aabb corners are not finite",
  /// "aabb is inverted", "Unexpected negative grid resolution" (a cell count
  /// beyond 32 bits), "too many grid cells when generating tet mesh" (2^31 - 1
  /// lattice cells, or more lattice points than an int counts).
  TetMeshRedGreen(const Eigen::Vector3d& aabbLow, const Eigen::Vector3d& aabbHigh, double dx,
                  TriMeshView surface);

  /// Whether the finest size of `parameters` fits their resolution limit over
  /// the surface vertices (3 x n) in their principal-axes frame.
  static bool checkResolution(const PositionsRef& positions, const Parameters& parameters,
                              ResolutionCheck& result);
  /// The same for a known largest extent: passes writing {0, 256, 1.0}, or
  /// fails with status 1, the resolution needed and the tet size that puts
  /// exactly maxResolution finest cells along the extent.
  static bool checkResolutionExtent(double extent, const Parameters& parameters, ResolutionCheck& result);

  /// The tet mesh of a closed surface (positions in the surface's own
  /// coordinates; E 1e6, nu 0.45, density 1000). `targets`: per surface
  /// vertex, the squared edge length wanted near it, finite and at least
  /// (tetSize x 0.5^surfaceRefinement)^2 (a little rounding allowed). Null when
  /// the resolution check fails (status 1 in `result`) and, with an error line,
  /// for a surface without vertices, non-finite positions or targets that are
  /// not one per vertex or out of range; constructor errors propagate.
  /// @note requires a closed surface for the interior to be filled
  static std::shared_ptr<TetMesh> tetrahedralizeObject(const TriMeshView& surface, Span<const float> targets,
                                                       const Parameters& parameters, ResolutionCheck& result);
  /// p -> R p + t for each point, R and t the rotation and translation of the
  /// 4 x 4 frame.
  static std::vector<Eigen::Vector3d> transformPoints(const PositionsRef& points, const Eigen::Matrix4d& frame);

  // Tets, edges and vertices -------------------------------------------------

  int numTets() const { return static_cast<int>(tets_.size()); }
  int numBaseTets() const { return numBaseTets_; }
  int numVertices() const { return static_cast<int>(vertices_.size()); }
  const Tet& tet(int t) const { return tets_[static_cast<std::size_t>(t)]; }
  const std::vector<Eigen::Vector3d>& vertices() const { return vertices_; }
  const std::vector<int>& freeChildBlocks() const { return freeChildBlocks_; }

  bool isDead(int t) const { return (tet(t).state & kDead) != 0; }
  bool isGreen(int t) const { return (tet(t).state & kGreen) != 0; }
  bool hasChildren(int t) const { return tet(t).firstChild != kNone; }
  /// Some child slot is alive and not green.
  bool isRedRefined(int t) const;

  /// Appends a dead slot; returns its index.
  int newTet();
  /// Makes slot t a fresh tet (no children, no candidates, level 0 or its
  /// parent's + 1, the parent's bordersOutsideCell) and lists it on its edges.
  void setTet(int t, std::uint8_t state, const int vertices[4], int parent);
  /// The edge {u, v}, inserted without midpoint when absent.
  EdgeInfo& findOrAddEdge(int u, int v);
  /// The midpoint of edge {u, v}, or kNone.
  int edgeMidpoint(int u, int v) const;
  /// The midpoint of edge {u, v}, made (appended to the vertices) when absent.
  int splitEdge(int u, int v);
  /// The tets that share an edge with t, t excluded, ascending.
  std::vector<int> edgeNeighbours(int t) const;
  /// The four tets (f,e,d,b), (f,e,c,d), (f,e,a,c), (f,e,b,a) of a lattice face.
  void addFaceTets(int a, int b, int c, int d, int e, int f, bool bordersOutsideCell);
  /// The largest squared edge length of t.
  float longestEdgeSquared(int t) const;

  // Subdivision and closure --------------------------------------------------

  /// Red children: rows of indices into (c0, c1, c2, c3, m01, m02, m03, m12, m13, m23).
  static const int kRedChildren[8][4];
  /// The local vertex pair of each edge.
  static const int kEdgeVertices[6][2];
  /// The order in which a tet's vertices are taken before green subdivision
  /// of `pattern`; other masks throw "Unexpected edge subdivision case".
  static const int* greenPermutation(int pattern);
  static bool isGreenPattern(int mask);
  /// The edge that completes a face with two split edges, or -1.
  static int faceCompletionEdge(int mask);

  /// A block of 8 dead slots after `parent`.
  int allocateChildBlock(int parent);
  void removeChildren(int t);
  void unlinkTet(int t);
  void distributeCandidates(int first, int count);
  void redSubdivide(int t);
  /// The number of green children made (2 or 4).
  int greenSubdivide(int t);
  /// The closure after a change: each runs every step that follows from it
  /// before it returns.
  void updateTet(int t);
  void makeRed(int t);
  void propagateFrom(int t);

  // Tagging, flood fill and export -------------------------------------------

  bool triangleIntersectsTet(int triangle, int t) const;
  void pruneCandidates(int t);
  void pruneAllCandidates();
  void tagTetsTouchingSurface(TetSet& touching);
  void tagTetsOutsideSurface(bool emptyCavities, TetSet& outside);
  /// Marks every tet reachable from the marked ones through parents, children
  /// and shared edges without entering a blocked tet.
  void floodFill(const TetSet& blocked, TetSet& marked);
  /// Some face of t is shared with no tet other than its parent and children.
  bool hasOpenFace(int t) const;
  /// The live leaf tets that `filter` keeps (all without one), their vertices
  /// renumbered in order of first use.
  void exportLeafTets(std::vector<Eigen::Vector4i>& tets, std::vector<Eigen::Vector3d>& positions,
                      std::vector<int>* vertexMap = nullptr, std::vector<int>* tetMap = nullptr,
                      const std::function<bool(int)>& filter = {});
  void getOutsideSurfaceTrimmedLeafTetMesh(bool emptyCavities, std::vector<Eigen::Vector4i>& tets,
                                           std::vector<Eigen::Vector3d>& positions);

  // Surface refinement and size propagation ----------------------------------

  /// Red-refines the tets that meet the surface until their longest edge² is at
  /// most the smallest target at the corners of the triangles they meet, then
  /// closes the mesh green.
  void refineAroundSurface(Span<const float> targets);
  /// Grades the tets by a size field blending the harmonic extension of the
  /// surface lengths (weight `propagation`, clamped to [0, 1]; NaN is 0) with
  /// 1.5 times the local longest edges.
  void propagateSurfaceRefinement(Span<const float> targets, float propagation);
  float minTargetOverCandidates(int t, Span<const float> targets) const;
  void refineBySizeField(int t, std::vector<float>& sizes);

private:
  Tet& mutableTet(int t) { return tets_[static_cast<std::size_t>(t)]; }
  /// Edge neighbours of one tet; most tets have fewer than this inline room.
  using NeighbourList = boost::container::small_vector<int, 32>;
  /// visit(n) for every tet n that shares an edge with t, t excluded, once
  /// per shared edge and in no useful order.
  template <class Visit>
  void forEachEdgeNeighbour(int t, Visit&& visit) const;
  /// visit(n) for t's parent, its live children and its edge neighbours: the
  /// steps of a flood fill.
  template <class Visit>
  void forEachFloodStep(int t, Visit&& visit) const;
  void filterCandidates(int t);
  void floodFrom(std::vector<int>& stack, const TetSet& blocked, TetSet& marked);
  enum class ClosureStep : std::uint8_t { Update, Propagate };
  void runClosure(std::size_t base);
  void updateTetStep(int t);
  void makeRedStep(int t);
  void propagateStep(int t);
  /// Green children of t in place of its children, each then to be updated.
  void greenSubdivideStep(int t);

  Eigen::Vector3d aabb_low_;
  Eigen::Vector3d aabb_high_;
  TriMeshView surface_;
  std::vector<AABB> triangleBoxes_;
  std::vector<Tet> tets_;
  std::vector<int> freeChildBlocks_;
  /// The closure's pending steps (see runClosure).
  std::vector<std::pair<ClosureStep, int>> closureSteps_;
  int numBaseTets_ = 0;
  // Declared before the table so that it outlives the table's maps.
  boost::container::pmr::monotonic_buffer_resource edgeArena_;
  std::vector<boost::container::pmr::map<int, EdgeInfo>> edgeTable_;
  std::vector<Eigen::Vector3d> vertices_;
};

}  // namespace Orvane
