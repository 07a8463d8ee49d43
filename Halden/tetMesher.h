#pragma once
// The quality tetrahedral mesher: turns a closed, 2-manifold triangle surface
// into a tetrahedral mesh of the volume it encloses. It builds the Delaunay
// tetrahedralisation of the surface vertices, makes it conform to the surface
// (edge enforcement, surface edge flips, re-meshing of the cavities around
// missing faces), removes the tetrahedra outside, and inserts Steiner points at
// circumcentres until every tetrahedron's radius-edge ratio is below a bound,
// then optionally until every smallest dihedral angle is above a bound, within
// a Steiner-point budget and a wall-clock budget.
//
// One mesher serves one compute call on the caller's thread.

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Halden/delaunayMesher.h"

class ObjMesh;
class TetMesh;
class WindingNumberTree;

class TetMesher {
public:
  /// A copy of a ball's record with its quality.
  struct TetQuality : DelaunayMesher::BallRecord {
    const DelaunayMesher::Ball* ball = nullptr;  ///< the live ball it was copied from
    double minDihedralAngle = 0.0;  ///< degrees; NaN for a ball with the virtual vertex
    double radiusEdgeRatio = 0.0;   ///< circumradius over shortest edge; NaN likewise
    /// Its circumcentre was refused for good (not visible, too close, not
    /// insertable): later steps skip it, as they would refuse it again.
    bool refused = false;
    /// Refused only because the centre was not strictly inside the sphere,
    /// which the dihedral phase does not ask.
    bool refusedInBall = false;
    /// Its ball was removed: the queue no longer holds it.
    bool removed = false;
  };

  /// The tetrahedra by quality: worst radius-edge ratio first, and (while
  /// enabled) smallest dihedral angle first; ties by ball id.
  class QualityQueue {
  public:
    struct ByRatio {
      bool operator()(const TetQuality* a, const TetQuality* b) const;
    };
    void add(const DelaunayMesher::Ball& ball);
    void remove(std::int64_t id);
    void clear();

    /// Every record, worst ratio first.
    std::vector<const TetQuality*> byRatio() const;

    bool dihedralEnabled = false;
    const DelaunayMesher* mesher = nullptr;
    /// A record below `ratioBound` (above `angleBound`) meets the bound and is
    /// only counted; the others, while not refused, are candidates in order.
    double ratioBound = -1.0;
    double angleBound = 180.0;
    /// The live record of each ball id (null when none), indexed by id: ball
    /// ids count up from 0 in each mesher.
    std::vector<TetQuality*> records;
    std::size_t liveRecords = 0;
    bool empty() const { return liveRecords == 0; }
    /// Every record made, live or removed, kept until clear: the heaps may
    /// still hold removed ones. A deque keeps their addresses.
    std::deque<TetQuality> storage;
    /// A candidate with its order key kept beside it, so that ordering
    /// does not visit the records.
    struct Candidate {
      double key;
      std::int64_t id;
      TetQuality* record;
    };
    /// Heap orders: true when a comes after b (worst ratio first, smallest
    /// angle first, ties by id).
    struct LaterRatio {
      bool operator()(const Candidate& a, const Candidate& b) const {
        return a.key != b.key ? a.key < b.key : a.id > b.id;
      }
    };
    struct LaterAngle {
      bool operator()(const Candidate& a, const Candidate& b) const {
        return a.key != b.key ? a.key > b.key : a.id > b.id;
      }
    };
    /// The first record a radius-edge (dihedral) step would try, null when
    /// none is left; records no longer candidates leave on the way.
    TetQuality* firstRatioCandidate();
    TetQuality* firstAngleCandidate();
    /// Binary heaps with the first in order on top. A record that stops being
    /// a candidate stays in them until it reaches the top.
    std::vector<Candidate> ratioCandidates;
    std::vector<Candidate> dihedralCandidates;
    std::size_t goodRatioCount = 0;
    std::size_t goodAngleCount = 0;
  };

  TetMesher();
  virtual ~TetMesher();
  TetMesher(const TetMesher&) = delete;
  TetMesher& operator=(const TetMesher&) = delete;

  /// Meshes the volume inside `surface`. `maxRadiusEdgeRatio`: the ratio bound
  /// (infinite: no refinement); `minDistanceFactor`: Steiner points keep this
  /// times the mean surface edge length from every vertex;
  /// `minDihedralAngleDegrees` > 0 runs the dihedral phase; `maxSteinerPoints`
  /// -1 for no limit; `maxTimeSeconds` < 0 for no limit; `timedOut` (may be
  /// null) is set to 1 when the time limit stopped the work. Returns a new mesh
  /// that the caller owns, or null for a degenerate, non-manifold or
  /// non-triangular surface, a non-finite position or two vertices at one
  /// position (each logged as an error).
  TetMesh* compute(const ObjMesh& surface, double maxRadiusEdgeRatio, double minDistanceFactor,
                   double minDihedralAngleDegrees, int maxSteinerPoints, double maxTimeSeconds, int* timedOut);

  int getSteinerCount() const { return steinerCount; }
  const DelaunayMesher& getMesher() const { return mesher; }
  /// Null before compute.
  const ObjMesh* getWorkingSurface() const { return surface.get(); }

  /// The quality of a finite ball (NaN values for one with the virtual vertex).
  static void computeQuality(const std::vector<Eigen::Vector3d>& vertices, TetQuality& record);

private:
  using Face = std::array<int, 3>;
  using Edge = std::pair<int, int>;

  bool placeInitialTetVertices();
  /// The number of missing faces, or -1 when the input check failed.
  int initializeTetrahedralization(bool checkInput);
  void enforceSurfaceEdges();
  int flipSurfaceEdges();
  void restoreMissingFaces();
  void collectMissingRegion(int face);
  bool retriangulateCavity(const std::vector<Face>& boundary, const std::set<Edge>& regionEdges,
                           const std::map<Edge, std::vector<int>>& edgeTriangles);
  bool meshCavitySide(const std::vector<Face>& side);
  int removeOutsideTets();
  /// Whether a finite ball lies outside the working surface.
  bool isOutside(const DelaunayMesher::Ball& ball, const std::map<Face, Face>& surfaceSet, bool outward,
                 const std::vector<Eigen::Vector3d>& x, const WindingNumberTree& winding) const;
  int refineRadiusEdgeStep(double bound, double minDistance);
  int refineDihedralStep(double bound, double minDistance);
  bool isTooCloseToVertex(const Eigen::Vector3d& p, double distance) const;
  TetMesh* buildOutputMesh() const;
  void addTetFaces(const std::array<int, 4>& tet);
  void removeTetFaces(const std::array<int, 4>& tet);
  void rebuildCounts();
  /// Tries the circumcentre of a record; true when it was inserted.
  bool tryInsert(TetQuality& record, double minDistance, bool needInBall);
  void updateQueueAfterInsertion();
  /// The faces of the working surface as vertex triples.
  std::vector<Face> surfaceFaces() const;
  /// Fills the face neighbours; false when an edge does not have exactly two faces.
  bool computeFaceNeighbours();

  // Members in the order of the data model.
  QualityQueue queue;
  DelaunayMesher mesher;
  std::unique_ptr<ObjMesh> surface;
  std::vector<Face> missingFaces;
  std::set<int> region;
  std::vector<std::vector<int>> faceNeighbours;
  std::vector<std::array<int, 4>> replacementTets;
  /// Looked up only, never walked in order: hashed.
  struct FaceHash {
    std::size_t operator()(const Face& f) const;
  };
  struct EdgeHash {
    std::size_t operator()(const Edge& e) const;
  };
  std::unordered_map<Face, int, FaceHash> faceCounts;
  std::unordered_map<Edge, int, EdgeHash> edgeCounts;
  int steinerCount = 0;
  int nestingDepth = 0;

  // Steiner-point spacing: a hash grid over the mesher's vertices.
  struct VertexGrid;
  std::unique_ptr<VertexGrid> vertexGrid;
};
