#pragma once
// The 3-D Delaunay tetrahedralisation of a point set, built by incremental
// insertion. Its tetrahedra are "balls" (a tetrahedron with its circumsphere).
// The convex hull is closed by balls that share one virtual vertex at
// infinity (index -1), so every face has exactly two balls. Geometric
// decisions go through a VerticesQuery of the caller's precision.
//
// Ball vertex positions are 0..3; face k is the face opposite vertex k, with
// vertices (1,2,3), (0,3,2), (0,1,3), (0,2,1). For a positively oriented ball
// every face's right-hand normal points out of the ball. A face is keyed by its
// sorted vertex triple; orientation tests take it in rotated form (face-table
// order rotated so that the smallest index comes first).
//
// Besides building and inserting, the mesher can be edited (balls added and
// removed through a table of open faces, 2-3 and 3-2 flips, edge enforcement
// and splits) and closed against a boundary surface, after which insertions
// keep to the inside of that surface.
//
// A mesher is used by one thread at a time. Balls, sets and maps are ordered
// by ball id (creation order) and sorted keys, so results are deterministic.

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Halden/verticesQuery.h"

class ObjMesh;
class TetMesh;
class WindingNumberTree;

class DelaunayMesher {
public:
  struct Ball;
  /// A sorted vertex triple.
  using FaceKey = std::array<int, 3>;

  /// The members every ball record begins with, in this order; the predicates
  /// that take a record (inBall, inBallAt, ballVerticesVisible) accept copies.
  struct BallRecord {
    /// Canonical order: the smallest index first, then the other three in the
    /// cyclic order that keeps the creation order's orientation, smallest first.
    std::array<int, 4> v{{-1, -1, -1, -1}};
    DelaunayMesher* mesher = nullptr;
    /// Circumcentre of a finite ball; zero for a ball with the virtual vertex.
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    /// Neighbour k lies across face k; null while the face is open.
    std::array<Ball*, 4> neighbour{{nullptr, nullptr, nullptr, nullptr}};
    std::int64_t id = 0;

    bool isVirtual() const { return v[0] == -1; }
    /// Position (0..3) of `vertex` in v, -1 when absent.
    int position(int vertex) const {
      for (int i = 0; i < 4; ++i) {
        if (v[i] == vertex) return i;
      }
      return -1;
    }
    /// The sorted key of face k.
    FaceKey faceKey(int k) const;
    /// Face k in face-table order, rotated so that its smallest index is first.
    FaceKey rotatedFace(int k) const;
    /// The face whose sorted key is `key`, -1 when none.
    int findFace(const FaceKey& key) const;
  };

  /// What the mesher keeps beside a ball's record, placed ahead of it so that
  /// the mark shares a cache line with the vertices that an insertion reads
  /// next.
  struct BallScratch {
    std::int32_t slot = -1;  ///< index in the ball set's storage, -1 when not in `balls`
    /// Scratch mark of one growth or insertion: the epoch's base value when
    /// tested, base + 1 when in the region; marks of earlier epochs are smaller.
    std::uint32_t mark = 0;
  };

  /// A live or recently removed ball. Owned by the mesher. 96 bytes at a
  /// multiple of 32: a ball spans two cache lines, and its mark and vertices
  /// lie in one.
  struct alignas(32) Ball : BallScratch, BallRecord {};

  /// The dual of one face: a segment between two circumcentres, or a ray
  /// leaving the hull. Members that do not apply are zero.
  struct VoronoiEdge {
    int isSegment = 0;
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    Eigen::Vector3d end = Eigen::Vector3d::Zero();
    Eigen::Vector3d direction = Eigen::Vector3d::Zero();
  };

  /// A set of balls iterated in id order. Insertion in increasing id is
  /// constant time; erasing leaves a hole that later compaction removes.
  class BallSet {
  public:
    explicit BallSet(bool tracksSlots = false) : tracksSlots_(tracksSlots) {}
    class const_iterator {
    public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Ball*;
      using difference_type = std::ptrdiff_t;
      using pointer = Ball* const*;
      using reference = Ball*;
      const_iterator(const std::vector<Ball*>* items, std::size_t i) : items_(items), i_(i) { skip(); }
      Ball* operator*() const { return (*items_)[i_]; }
      const_iterator& operator++() {
        ++i_;
        skip();
        return *this;
      }
      bool operator==(const const_iterator& o) const { return i_ == o.i_; }
      bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
      void skip() {
        while (i_ < items_->size() && (*items_)[i_] == nullptr) ++i_;
      }
      const std::vector<Ball*>* items_;
      std::size_t i_;
    };
    const_iterator begin() const { return const_iterator(&items_, head_); }
    const_iterator end() const { return const_iterator(&items_, items_.size()); }
    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    /// The ball with the smallest id; null when empty.
    Ball* first() const;
    bool contains(const Ball* ball) const;
    /// Whether the ball with this id is the live `ball`, without reading it.
    bool containsId(std::int64_t id, const Ball* ball) const;
    /// No effect when the ball is already in the set.
    void insert(Ball* ball);
    /// False when the ball was not in the set.
    bool erase(Ball* ball);
    void clear();
    std::vector<Ball*> toVector() const {
      std::vector<Ball*> out;
      out.reserve(live_);
      for (Ball* b : *this) out.push_back(b);
      return out;
    }

  private:
    std::ptrdiff_t find(const Ball* ball) const;
    void compact();
    std::vector<Ball*> items_;
    std::vector<std::int64_t> ids_;
    std::size_t live_ = 0;
    std::size_t head_ = 0;
    bool tracksSlots_;
  };

  DelaunayMesher();
  virtual ~DelaunayMesher();
  DelaunayMesher(const DelaunayMesher&) = delete;
  DelaunayMesher& operator=(const DelaunayMesher&) = delete;

  /// Replaces the contents by the Delaunay tetrahedralisation of the distinct
  /// points. `epsilon` >= 0 is the tolerance of the dimension test and of the
  /// filtered query; `precisionMode` 1 floating point, 2 exact, 3 filtered (any
  /// other value acts as 1). False for fewer than 4 points, a negative
  /// epsilon, a non-finite point, fewer than 4 distinct points or a point set
  /// of dimension below 3. The exact query can throw IntegerException or
  /// RationalException for coordinates of extreme range.
  bool build(const std::vector<Eigen::Vector3d>& points, double epsilon, int precisionMode);
  /// Appends a vertex at `position` (index: the previous vertex count) and
  /// inserts it. False for a duplicate or non-finite position, a position
  /// outside the boundary (once closed), before any build, or when the
  /// insertion fails.
  /// With a boundary, the cavity grows from `seed` (a live finite ball whose
  /// circumsphere holds the point) when given, else from a ball found by search.
  bool addPoint(const Eigen::Vector3d& position, const Ball* seed = nullptr);
  /// Inserts an existing vertex that no ball has yet. On failure nothing
  /// changes: the new balls are checked before any link is made.
  bool insertVertex(int vertex);

  /// -1 when vertex `a` conflicts with the ball (strictly inside its
  /// circumsphere, or for a ball with the virtual vertex strictly beyond its
  /// hull face), +1 when not; ties on a circumsphere are broken by the vertex
  /// indices, so a finite ball never answers 0.
  int inBall(const BallRecord& ball, int a);
  /// The same test for any position, without tie-breaking: 0 on the sphere.
  int inBallAt(const BallRecord& ball, const Eigen::Vector3d& position);
  /// True when no boundary triangle lies between the position and any of the
  /// ball's vertices (always without a boundary, never for a ball with the
  /// virtual vertex once there is one).
  bool ballVerticesVisible(const BallRecord& ball, const Eigen::Vector3d& position);

  // ------------------------------------------------------------------ editing
  // Balls are added and removed through the table of open faces, so that a
  // caller who refills a cavity gets every link back. Until the matching
  // additions, a removed ball's faces stay open.

  /// One ball around an edge: its apex, its exit face (rotated form; across it
  /// lies the next entry's ball), the ball, and the ball's id and vertices as
  /// they were when the ring was taken (the ball may be gone later).
  struct EdgeRingEntry {
    int apex;
    FaceKey exitFace;
    Ball* ball;
    std::int64_t id;
    std::array<int, 4> v;
  };
  using EdgeRing = std::vector<EdgeRingEntry>;
  using Edge = std::pair<int, int>;

  /// Creates a ball, links its faces through the open-face table and makes it
  /// the vertex ball of its finite vertices.
  Ball* addBall(int w0, int w1, int w2, int w3);
  Ball* addBall(const std::array<int, 4>& w) { return addBall(w[0], w[1], w[2], w[3]); }
  /// Removes and frees a live ball; its faces become open (or, when already
  /// open, leave the table). Vertex balls that pointed at it become null.
  void removeBall(Ball* ball);
  /// Gives every open face a ball with the virtual vertex and makes the open
  /// faces the boundary surface: from now on insertions stay inside it.
  /// Returns 0.
  int closeBoundary();
  /// The 2-3 flip of the face (rotated form) between balls A and B. Returns 8
  /// when flipped (and new ball number `pick` in *outBall when given), else
  /// the reason with nothing changed: 1 for exactly one virtual ball, the
  /// classification of the segment between the apexes (an edge 0-2 it passes
  /// outside, 4 + an edge other than `allowedEdge` it passes through), or the
  /// face of A that B's apex lies beyond.
  int flip23(const FaceKey& face, Ball* ballA, Ball* ballB, int pick, Ball** outBall, int allowedEdge);
  /// The 3-2 flip of the first three entries of the edge's ring: 8 when
  /// flipped, else the edge (0-2) of the apex triangle that blocks, or -1 when
  /// the ring touches the virtual vertex (no orientation is defined there).
  int flip32(const Edge& edge, const EdgeRing& ring);
  /// Walks from u toward v over the balls around u. The low byte is the kind:
  /// 0 leaves through the face opposite u (face index in bits 8-11), 2 crosses
  /// the edge between positions in bits 8-11 and 12-15, 4 passes a vertex of
  /// that face, 5 the edge u-v exists, 1 v inside a face, 3 v inside an edge,
  /// 6 v inside the ball; -1 no ball holds u, -2 the walk met the virtual
  /// vertex, -3 and -4 degenerate signs, -6 u equals v. The positions refer to
  /// the vertex ball of u, which the walk keeps current.
  int traceSegment(int u, int v);
  /// The balls around an edge in order; its size, 0 when the edge is absent.
  int collectEdgeRing(const Edge& edge, EdgeRing& ring);
  /// Makes the edge present by flips, removing blocking edges up to `depth`
  /// levels: 0 when present (it joins confirmedEdges), -2 when a blocking
  /// edge could not be removed or none was found, -3 after 100 attempts.
  int enforceEdge(const Edge& edge, int depth);
  /// Makes the edge disappear by flips: 0 when removed; -8 a confirmed edge,
  /// -9 no depth left, -1 the edge is absent or the last 3-2 flip failed, -4
  /// no flip possible.
  int removeEdge(const Edge& edge, int depth);
  /// Splits the edge that the segment u-v crosses by a Steiner vertex at the
  /// volume-weighted centroid of the balls between u and v: 100 when split,
  /// 200 (nothing changed) when the walk crosses no edge or the balls between
  /// touch the virtual vertex.
  int splitEdge(const Edge& edge);
  /// Gives back one use of every ring ball; a ball no longer live is logged.
  void releaseBallUses(const EdgeRing& ring);
  /// The mesher's own floating-point test of a tetrahedron against a
  /// triangle: true when a triangle corner lies strictly inside (1e-10), a
  /// tetrahedron edge crosses the triangle's interior or a triangle edge
  /// crosses a face's interior, all beyond 1e-10. Touching is no hit.
  static bool tetIntersectsTriangle(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                    const Eigen::Vector3d& p2, const Eigen::Vector3d& p3,
                                    const Eigen::Vector3d& t0, const Eigen::Vector3d& t1,
                                    const Eigen::Vector3d& t2);
  /// The use count of a ball in edge removal.
  int ballUseCount(std::int64_t id) const;

  /// A new mesh of every vertex and every finite ball (id order, positively
  /// oriented), material E 1e6, nu 0.45, density 1000. The caller owns it.
  TetMesh* createTetMesh() const;
  /// False (and the first offending ball and vertex logged at detail level)
  /// when some vertex conflicts with some ball.
  bool checkDelaunay();
  /// Frees all balls, the query and the boundary; empties the vertices.
  void clear();

  const std::vector<Eigen::Vector3d>& getVertices() const { return vertices; }
  const BallSet& getBalls() const { return balls; }
  /// The balls the last insertion removed; valid until the next insertion.
  const BallSet& getRemovedBalls() const { return removedBalls; }
  /// The balls the last insertion created.
  const BallSet& getNewBalls() const { return newBalls; }
  const std::map<FaceKey, VoronoiEdge>& getRemovedFaceEdges() const { return removedFaceEdges; }
  const std::map<FaceKey, VoronoiEdge>& getNewFaceEdges() const { return newFaceEdges; }
  bool getTrackVoronoiEdges() const { return trackVoronoiEdges; }
  void setTrackVoronoiEdges(bool track) { trackVoronoiEdges = track; }
  double getEpsilon() const { return epsilon; }
  int getPrecisionMode() const { return precisionMode; }
  /// Null before a build.
  VerticesQuery* getQuery() const { return query.get(); }
  const std::vector<Ball*>& getVertexBalls() const { return vertexBalls; }
  const std::map<FaceKey, Ball*>& getOpenFaces() const { return openFaces; }
  const std::set<std::pair<int, int>>& getConfirmedEdges() const { return confirmedEdges; }
  /// Null until closeBoundary.
  const ObjMesh* getBoundaryMesh() const { return boundaryMesh.get(); }

  /// The dual of face k of `ball` (whose neighbour across it must be set).
  VoronoiEdge voronoiEdge(const Ball& ball, int k) const;

private:
  struct BoundaryFace {
    FaceKey face;  ///< rotated form, as the region ball has it
    Ball* outside;
    Ball* inside;
  };

  Ball* createBall(int w0, int w1, int w2, int w3);
  void freeBall(Ball* ball);
  void freeRemovedBalls();
  bool createInitialBalls(int i0, int i1, int i2, int i3);
  /// The order in which build inserts the vertices.
  std::vector<int> insertionOrder(const PointSetInformation& information) const;
  /// The conflict region of vertex a without a boundary, into `region`.
  void locateAndGrow(int a, std::vector<Ball*>& region);
  /// Grows a region from `seed` over neighbours: a ball joins when `test`
  /// gives a negative answer, goes to `side` on 0. Returns the region's mark.
  template <class Test>
  std::uint32_t growRegion(Ball* seed, Test test, std::vector<Ball*>& region, std::vector<Ball*>& side);
  /// The conflict region of vertex a inside the boundary, into `region`.
  void constrainedRegion(int a, std::vector<Ball*>& region);
  /// The ball the walk toward vertex a starts from.
  Ball* walkStart(int a) const;
  /// True when the segment from `from` to `to` (stopped 1e-10 of its length
  /// short of `to`) meets no boundary triangle.
  bool segmentClear(const Eigen::Vector3d& from, const Eigen::Vector3d& to) const;
  void rememberInserted(int vertex);
  bool addPointUnseeded(const Eigen::Vector3d& position);
  Ball* conflictSeed = nullptr;
  void logBall(int verbosity, const BallRecord& ball, const char* prefix) const;

  // Members in the order of the data model.
  double epsilon = 0.0;
  int precisionMode = 1;
  std::vector<Eigen::Vector3d> vertices;
  struct PositionHash {
    std::size_t operator()(const Eigen::Vector3d& p) const;
  };
  /// Every position ever accepted, compared exactly (0.0 equals -0.0).
  std::unordered_set<Eigen::Vector3d, PositionHash> vertexSet;
  BallSet balls{true};
  BallSet removedBalls;
  BallSet newBalls;
  std::unique_ptr<VerticesQuery> query;
  std::map<FaceKey, Ball*> openFaces;
  std::vector<Ball*> vertexBalls;
  std::set<std::pair<int, int>> confirmedEdges;
  bool trackVoronoiEdges = false;
  std::map<FaceKey, VoronoiEdge> removedFaceEdges;
  std::map<FaceKey, VoronoiEdge> newFaceEdges;
  std::unique_ptr<ObjMesh> boundaryMesh;
  /// The boundary's triangle octree (at most 5 triangles a leaf, depth at
  /// most 10) in a flat layout for the segment queries.
  struct FlatOctree;
  std::unique_ptr<FlatOctree> boundaryOctree;
  /// The boundary's winding number, for the inside test of added points.
  std::unique_ptr<WindingNumberTree> boundaryWinding;
  std::int64_t nextBallId = 0;
  std::map<std::int64_t, int> ballUseCounts;

  // Point-location hints: nested grids over the cube of the built points,
  // 2^l cells a side at level l, each cell holding the last vertex inserted in
  // it. The walk starts at the vertex of the finest cell around the point
  // that has one. Where the walk starts changes only the walk, never the
  // conflict region it finds.
  struct LocateGrid {
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    double inverseSide = 0.0;  ///< 1 / side of the cube
    int levels = 0;
    std::vector<int> vertex;  ///< level l's cells start at (8^l - 1) / 7
    /// The cell of p at level l, clamped to the cube.
    std::size_t cellOf(const Eigen::Vector3d& p, int level) const;
    void remember(const Eigen::Vector3d& p, int v);
    /// A vertex inserted near p, -1 when none.
    int nearby(const Eigen::Vector3d& p) const;
  } locateGrid;
  int lastInserted = -1;
  /// Set by the editing operations, which can leave vertexBalls stale: the
  /// walk then starts from the first ball, as it always may.
  bool edited = false;
  /// The base of the current mark epoch (even; 0 before the first).
  std::uint32_t markBase = 0;
  /// Starts a mark epoch and returns its base; before the counter would wrap,
  /// every live ball's mark is cleared.
  std::uint32_t nextMarks();

  /// The faces through the inserted vertex, keyed by their edge opposite
  /// that vertex: boundary face `face` with the edge opposite its corner
  /// `corner`, and the second boundary face met on the same edge.
  struct Spoke {
    std::uint64_t edge;
    std::uint32_t stamp;
    int face;
    int corner;
    int other;
    int otherCorner;
  };
  struct SpokePair {
    int face;
    int corner;
    int other;
    int otherCorner;
  };
  std::vector<SpokePair> pairScratch;
  std::vector<Spoke> spokeScratch;
  std::uint32_t spokeStamp = 0;
  /// Buffers of one insertion, kept to spare their allocations.
  struct Scratch {
    std::vector<Ball*> region, work, side, created;
    std::vector<BoundaryFace> faces;
  } scratch;
  /// Whether the point being inserted sees a vertex, valid for the insertion
  /// whose stamp it carries.
  struct Visibility {
    std::uint32_t stamp;
    bool clear;
  };
  std::vector<Visibility> visibility;
  std::uint32_t visibilityStamp = 0;
  /// The vertices that ballVerticesVisible last found clear from a position:
  /// the insertion of that very position takes them instead of asking again.
  Eigen::Vector3d seenFrom = Eigen::Vector3d::Zero();
  std::array<int, 4> seenVertices{-1, -1, -1, -1};
  /// The work stack of segmentClear (flat node indices).
  mutable std::vector<int> segmentNodes;

  class BallPool;
  std::unique_ptr<BallPool> pool;

  friend struct DelaunayMesherInternals;  // white-box tests
};
