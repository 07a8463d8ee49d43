/*
 * Fills a closed triangle surface with tets and refines them by inserting points. The first phase
 * builds a tetrahedralisation of the surface's vertices, recovers the surface's edges and faces in
 * it and removes what lies outside; face and edge counts follow the mesher's balls during this
 * phase. The second phase keeps the balls in a quality queue and inserts the centres of poor ones,
 * first for the radius-edge ratio and then for the dihedral angle. Missing surface patches are
 * restored by meshing both sides of a cavity with nested instances of the same class. Surface and
 * mesher share vertex numbers, so reordering has to happen before the mesher is built.
 */
#include "Halden/tetMesher.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <limits>
#include <unordered_map>

#include <Eigen/Geometry>

#include "Core/Logging.h"
#include "Halden/objMesh.h"
#include "Halden/objMeshOrientable.h"
#include "Halden/tetMesh.h"
#include "Halden/windingNumberTree.h"

using Eigen::Vector3d;

#define TETMESHER_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

namespace {

// Face k leaves out corner k, and its winding gives an outward normal when (p1 - p0) . ((p2 - p0)
// x (p3 - p0)) is positive. This is the opposite winding to kTetFaceCorners.
constexpr int kFace[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

std::array<int, 3> sorted3(int a, int b, int c) {
  std::array<int, 3> f{a, b, c};
  std::sort(f.begin(), f.end());
  return f;
}

std::pair<int, int> sorted2(int a, int b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

void flushOutput() {
  std::cout.flush();
  std::fflush(stdout);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// ---------------------------------------------------------------- quality

void TetMesher::computeQuality(const std::vector<Vector3d>& x, TetQuality& record) {
  if (record.isVirtual()) {
    record.minDihedralAngle = std::numeric_limits<double>::quiet_NaN();
    record.radiusEdgeRatio = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  std::array<Vector3d, 4> p{x[record.v[0]], x[record.v[1]], x[record.v[2]], x[record.v[3]]};
  // Orients the local copy so that the four normals below point outwards; the record's own vertex
  // order is untouched.
  if ((p[1] - p[0]).dot((p[2] - p[0]).cross(p[3] - p[0])) < 0.0) std::swap(p[2], p[3]);
  Vector3d normal[4];
  for (int k = 0; k < 4; ++k) {
    const Vector3d& a = p[kFace[k][0]];
    normal[k] = (p[kFace[k][1]] - a).cross(p[kFace[k][2]] - a).normalized();
  }
  double smallest = std::numeric_limits<double>::infinity();
  double shortest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      // The dihedral angle between two faces is acos(-n_i . n_j) for outward normals, which grows
      // with the dot product. The smallest product therefore gives the smallest angle, and one
      // acos serves six pairs.
      smallest = std::min(smallest, normal[i].dot(normal[j]));
      shortest = std::min(shortest, (p[i] - p[j]).squaredNorm());
    }
  }
  const double pi = std::acos(-1.0);
  // For the tet cut off a cube's corner the smallest dot product is about -0.577, which gives 54.7
  // degrees.
  record.minDihedralAngle = std::acos(-smallest) / pi * 180.0;
  // Both lengths are squared, so a single root is enough. A regular tet has a ratio of about
  // 0.612, and thin shapes reach much larger values.
  record.radiusEdgeRatio = std::sqrt((p[0] - record.center).squaredNorm() / shortest);
}

bool TetMesher::QualityQueue::ByRatio::operator()(const TetQuality* a, const TetQuality* b) const {
  // Worst ratio first, with ties broken by ascending id so that the order is reproducible. NaN
  // would break the ordering, which is why add replaces it beforehand.
  if (a->radiusEdgeRatio != b->radiusEdgeRatio) return a->radiusEdgeRatio > b->radiusEdgeRatio;
  return a->id < b->id;
}

void TetMesher::QualityQueue::add(const DelaunayMesher::Ball& ball) {
  if (ball.isVirtual()) return;  // no quality to order by
  remove(ball.id);               // a ball has one record
  storage.emplace_back();
  // The id table and both heaps keep this pointer, so the storage must not move its elements when
  // it grows. Removing a record leaves it in storage; clear is what frees it.
  TetQuality* r = &storage.back();
  static_cast<DelaunayMesher::BallRecord&>(*r) = ball;
  r->ball = &ball;
  computeQuality(mesher->getVertices(), *r);
  // A flat ball can give NaN, which no order admits: it counts as the worst.
  if (std::isnan(r->radiusEdgeRatio)) r->radiusEdgeRatio = std::numeric_limits<double>::infinity();
  if (std::isnan(r->minDihedralAngle)) r->minDihedralAngle = 0.0;
  const auto slot = static_cast<std::size_t>(ball.id);
  // Ids index the table directly. Growing to at least twice the size keeps the cost of rising ids
  // low.
  if (records.size() <= slot) records.resize(std::max(slot + 1, 2 * records.size()), nullptr);
  records[slot] = r;
  ++liveRecords;
  // Only the records that a step would try are kept in order; the others
  // are counted.
  if (ratioBound > r->radiusEdgeRatio) {
    // A ratio equal to the bound does not count as good. remove repeats this comparison to count
    // down again, so the bounds must not change while records are live.
    ++goodRatioCount;
  } else {
    ratioCandidates.push_back({r->radiusEdgeRatio, r->id, r});
    std::push_heap(ratioCandidates.begin(), ratioCandidates.end(), LaterRatio());
  }
  if (dihedralEnabled) {
    if (r->minDihedralAngle > angleBound) {
      ++goodAngleCount;
    } else {
      dihedralCandidates.push_back({r->minDihedralAngle, r->id, r});
      std::push_heap(dihedralCandidates.begin(), dihedralCandidates.end(), LaterAngle());
    }
  }
}

// Heap entries stay where they are and are dropped later, when they come to the top. Ids that are
// unknown or already removed are ignored, which lets add call this unconditionally.
void TetMesher::QualityQueue::remove(std::int64_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= records.size()) return;
  TetQuality*& slot = records[static_cast<std::size_t>(id)];
  TetQuality* r = slot;
  if (r == nullptr) return;
  if (ratioBound > r->radiusEdgeRatio) --goodRatioCount;
  if (dihedralEnabled && r->minDihedralAngle > angleBound) --goodAngleCount;
  r->removed = true;
  slot = nullptr;
  --liveRecords;
}

// Returns the head of the heap without popping it, or null when no candidate is left. Entries
// whose record is gone or refused are popped for good, since the refusal flags are not cleared
// again.
TetMesher::TetQuality* TetMesher::QualityQueue::firstRatioCandidate() {
  while (!ratioCandidates.empty()) {
    const Candidate& top = ratioCandidates.front();
    // A removed record is no longer the live one of its id: known without
    // reading the record.
    if (records[static_cast<std::size_t>(top.id)] == top.record) {
      TetQuality* r = top.record;
      // refusedInBall counts here but not in firstAngleCandidate, because the dihedral pass does
      // not make that test and may still use the record.
      if (!r->refused && !r->refusedInBall) return r;
    }
    std::pop_heap(ratioCandidates.begin(), ratioCandidates.end(), LaterRatio());
    ratioCandidates.pop_back();
  }
  return nullptr;
}

TetMesher::TetQuality* TetMesher::QualityQueue::firstAngleCandidate() {
  while (!dihedralCandidates.empty()) {
    const Candidate& top = dihedralCandidates.front();
    if (records[static_cast<std::size_t>(top.id)] == top.record && !top.record->refused) return top.record;
    std::pop_heap(dihedralCandidates.begin(), dihedralCandidates.end(), LaterAngle());
    dihedralCandidates.pop_back();
  }
  return nullptr;
}

void TetMesher::QualityQueue::clear() {
  ratioCandidates.clear();
  dihedralCandidates.clear();
  records.clear();
  liveRecords = 0;
  storage.clear();
  goodRatioCount = 0;
  goodAngleCount = 0;
}

// Collects the live records, refused ones included, since a tet that could not be improved still
// belongs to the mesh.
std::vector<const TetMesher::TetQuality*> TetMesher::QualityQueue::byRatio() const {
  std::vector<const TetQuality*> all;
  all.reserve(liveRecords);
  for (const TetQuality* r : records) {
    if (r != nullptr) all.push_back(r);
  }
  std::sort(all.begin(), all.end(), ByRatio());
  return all;
}

// ---------------------------------------------------------------- vertex spacing

/// A hash grid of the mesher's vertices with cells of the spacing distance:
/// a vertex closer than the distance lies in one of the 27 cells around.
struct TetMesher::VertexGrid {
  double cell = 0.0;
  // Vertices below this index are already in the grid. update only appends, so vertices must not
  // move or disappear while the grid is in use.
  std::size_t indexed = 0;
  std::unordered_map<std::uint64_t, std::vector<int>> cells;

  static std::uint64_t key(std::int64_t i, std::int64_t j, std::int64_t k) {
    // Keeps 21 bits per coordinate so that three fit into 64 bits; cell -1 becomes 2097151. Cells
    // 2^21 apart share a key, which costs extra distance tests but no wrong answer, because the
    // caller measures the real distance.
    const auto h = [](std::int64_t x) { return static_cast<std::uint64_t>(x) & 0x1FFFFF; };
    return (h(i) << 42) | (h(j) << 21) | h(k);
  }
  // floor, not truncation: -0.5 cells must fall into cell -1, while truncation would merge it with
  // cell 0.
  std::int64_t coordinate(double x) const { return static_cast<std::int64_t>(std::floor(x / cell)); }
  void update(const std::vector<Vector3d>& vertices) {
    for (; indexed < vertices.size(); ++indexed) {
      const Vector3d& p = vertices[indexed];
      cells[key(coordinate(p[0]), coordinate(p[1]), coordinate(p[2]))].push_back(static_cast<int>(indexed));
    }
  }
};

bool TetMesher::isTooCloseToVertex(const Vector3d& p, double distance) const {
  const auto& vertices = mesher.getVertices();
  if (vertices.empty()) return false;
  const double limit = distance * distance;
  // The grid answers only for the distance it was built with. The 1e15 limit keeps the cell
  // numbers well inside the 64-bit range when they are converted. In the remaining cases the plain
  // scan below gives the answer.
  const bool gridUsable = vertexGrid != nullptr && vertexGrid->cell == distance && distance > 0.0 &&
                          std::isfinite(distance) && p.allFinite() &&
                          (p.array().abs() / distance).maxCoeff() < 1e15;
  if (!gridUsable) {
    for (const Vector3d& v : vertices) {
      if ((v - p).squaredNorm() < limit) return true;
    }
    return false;
  }
  // Brings in the vertices added since the last query; without this, recent Steiner points would
  // be overlooked.
  vertexGrid->update(vertices);
  const std::int64_t ci = vertexGrid->coordinate(p[0]), cj = vertexGrid->coordinate(p[1]),
                     ck = vertexGrid->coordinate(p[2]);
  for (std::int64_t i = ci - 1; i <= ci + 1; ++i)
    for (std::int64_t j = cj - 1; j <= cj + 1; ++j)
      for (std::int64_t k = ck - 1; k <= ck + 1; ++k) {
        const auto it = vertexGrid->cells.find(VertexGrid::key(i, j, k));
        if (it == vertexGrid->cells.end()) continue;
        for (int v : it->second) {
          if ((vertices[v] - p).squaredNorm() < limit) return true;
        }
      }
  return false;
}

// ---------------------------------------------------------------- driver

TetMesher::TetMesher() = default;

TetMesher::~TetMesher() = default;

// Returns a mesh the caller must delete, or null when the input is refused. A negative time or a
// Steiner limit of -1 means no limit. Running out of time is not a failure: a mesh is still
// returned and timedOut, if given, is set to 1.
TetMesh* TetMesher::compute(const ObjMesh& input, double maxRadiusEdgeRatio, double minDistanceFactor,
                            double minDihedralAngleDegrees, int maxSteinerPoints, double maxTimeSeconds,
                            int* timedOut) {
  surface.reset();
  steinerCount = 0;
  nestingDepth = 0;
  if (timedOut != nullptr) *timedOut = 0;
  try {
    input.validateIndices();
  } catch (const std::exception& e) {
    TETMESHER_STREAM(corelog::Verbosity_ERROR) << "The input mesh is not valid: " << e.what();
    return nullptr;
  }
  surface = std::make_unique<ObjMesh>(input);
  surface->removeIsolatedVertices();
  std::vector<int> all(static_cast<std::size_t>(surface->getNumGroups()));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  // Later steps read groups[0] alone, so the whole surface has to be in one group.
  surface->mergeGroups(all);

  // Positions reach the predicates as they are: refuse what they cannot take.
  std::map<std::array<double, 3>, int> seen;
  for (int i = 0; i < surface->getNumVertices(); ++i) {
    const Vector3d& p = surface->vertexPositions[i];
    if (!p.allFinite()) {
      TETMESHER_STREAM(corelog::Verbosity_ERROR) << "The input mesh has a vertex that is not finite: " << i << " " << p;
      surface.reset();
      return nullptr;
    }
    // Two vertices at one position would leave the tetrahedralisation with
    // one vertex numbering and the surface with another.
    const auto inserted = seen.emplace(std::array<double, 3>{p[0] + 0.0, p[1] + 0.0, p[2] + 0.0}, i);
    if (!inserted.second) {
      TETMESHER_STREAM(corelog::Verbosity_ERROR) << "The input mesh has two vertices at the same position: "
                                                 << inserted.first->second << " and " << i << " at " << p;
      surface.reset();
      return nullptr;
    }
  }

  // This renumbers the surface, so it must come before the positions go to the mesher; from then
  // on both use the same vertex numbers.
  if (!placeInitialTetVertices()) {
    surface.reset();
    return nullptr;
  }
  auto clock = std::chrono::steady_clock::now();
  // Only a negative result stops here. A positive one is the number of surface faces that were
  // missing before the attempt to restore them.
  if (initializeTetrahedralization(true) < 0) return nullptr;
  const double initialization = seconds(clock);
  if (maxTimeSeconds >= 0.0 && initialization >= maxTimeSeconds) {
    if (timedOut != nullptr) *timedOut = 1;
    // Comes straight from the mesher, because buildOutputMesh reads the queue and the queue has
    // not been filled for this surface yet.
    return mesher.createTetMesh();
  }
  // Refinement gets the time that is left: a limit of 10 seconds with 4 spent on initialisation
  // leaves 6. The value -1 stands for no limit.
  const double budget = maxTimeSeconds >= 0.0 ? maxTimeSeconds - initialization : -1.0;

  TETMESHER_STREAM(corelog::Verbosity_DETAIL) << "Starting tet mesh refinement.";
  mesher.closeBoundary();
  // The mesher and the bounds must be set before the first add, which computes quality from the
  // mesher's vertices and uses the bounds to sort a record among the good ones or the candidates.
  queue.mesher = &mesher;
  queue.dihedralEnabled = minDihedralAngleDegrees > 0.0;
  queue.ratioBound = maxRadiusEdgeRatio;
  queue.angleBound = minDihedralAngleDegrees;
  for (const DelaunayMesher::Ball* b : mesher.getBalls()) {
    if (!b->isVirtual()) queue.add(*b);
  }

  // Scales with the surface: an average edge of 0.2 and a factor of 0.5 keep new points at least
  // 0.1 away from existing vertices.
  const double minDistance = minDistanceFactor * surface->computeAverageEdgeLength();
  vertexGrid = std::make_unique<VertexGrid>();
  // Must be exactly the distance passed to the refinement steps, since isTooCloseToVertex compares
  // the two with == and otherwise scans the whole vertex list.
  vertexGrid->cell = minDistance;
  steinerCount = 0;
  clock = std::chrono::steady_clock::now();
  const int limit = maxSteinerPoints == -1 ? INT_MAX : maxSteinerPoints;
  bool stopped = false;
  const auto afterStep = [&] {
    TETMESHER_STREAM(corelog::Verbosity_DETAIL) << "#";
    flushOutput();
    // Time is looked at after a successful step, so a single long step can run past the budget.
    if (budget >= 0.0 && seconds(clock) > budget) {
      if (timedOut != nullptr) *timedOut = 1;
      stopped = true;
    }
  };

  while (!stopped) {
    if (refineRadiusEdgeStep(maxRadiusEdgeRatio, minDistance) != 0 || steinerCount >= limit) break;
    afterStep();
  }
  TETMESHER_STREAM(corelog::Verbosity_DETAIL) << "";

  if (minDihedralAngleDegrees > 0.0) {
    TETMESHER_STREAM(corelog::Verbosity_DETAIL) << "Enforcing the minimum dihedral angle condition...";
    // The flag is cleared for the second pass, but the clock and the Steiner count carry on from
    // the first.
    stopped = false;
    while (!stopped) {
      if (refineDihedralStep(minDihedralAngleDegrees, minDistance) != 0 || steinerCount >= limit) break;
      afterStep();
    }
    TETMESHER_STREAM(corelog::Verbosity_DETAIL) << "";
  }

  TETMESHER_STREAM(corelog::Verbosity_DETAIL) << steinerCount << " steiner points inserted.";
  return buildOutputMesh();
}

// ---------------------------------------------------------------- refinement

void TetMesher::updateQueueAfterInsertion() {
  // Brings the queue in line with the last insertion: replaced balls go out, new ones come in, and
  // add leaves out the virtual ones.
  for (const DelaunayMesher::Ball* b : mesher.getRemovedBalls()) queue.remove(b->id);
  for (const DelaunayMesher::Ball* b : mesher.getNewBalls()) queue.add(*b);
}

bool TetMesher::tryInsert(TetQuality& record, double minDistance, bool needInBall) {
  const Vector3d candidate = record.center;
  if (!candidate.allFinite()) {  // a flat ball's centre: nowhere to insert
    record.refused = true;
    return false;
  }
  // Kept apart from the general refusal because only the ratio pass asks for this test. The
  // dihedral pass may still insert at the same centre.
  if (needInBall && mesher.inBallAt(record, candidate) != -1) {
    record.refusedInBall = true;
    return false;
  }
  // The order matters: addPoint changes the mesh, so the tests that merely look at it come first
  // and short-circuit. A point is added only when it is visible from the ball's vertices and far
  // enough from the others.
  if (!mesher.ballVerticesVisible(record, candidate) || isTooCloseToVertex(candidate, minDistance) ||
      !mesher.addPoint(candidate, record.ball)) {
    // Each refusal lasts: the boundary is fixed, vertices only come, and a
    // refused position stays known to the mesher.
    record.refused = true;
    return false;
  }
  updateQueueAfterInsertion();
  ++steinerCount;
  return true;
}

// Inserts at most one point and then returns 0, so that the caller can check time and count
// between points. The results 1 and 2 both end the pass in compute; here 2 also writes the success
// line to the log.
int TetMesher::refineRadiusEdgeStep(double bound, double minDistance) {
  // Walking the candidates gives what walking every record would: a refused
  // record would be refused again, and a record that meets the bound is
  // counted instead.
  // No bound asks for no refinement, flat tets included.
  const bool unbounded = bound == std::numeric_limits<double>::infinity();
  while (TetQuality* record = queue.firstRatioCandidate()) {
    // The queue holds records that miss its own ratio bound, and compute passes that same bound
    // here. The first test matters for an infinite bound, where flat tets with an infinite ratio
    // are still candidates.
    if (unbounded || bound > record->radiusEdgeRatio) break;
    if (tryInsert(*record, minDistance, true)) return 0;
  }
  // Every record left is refused or meets the bound. Good quality is claimed
  // only when none is refused, or the log would report a bound not met as met.
  if (queue.goodRatioCount > 0 && (unbounded || queue.goodRatioCount == queue.liveRecords)) {
    TETMESHER_STREAM(corelog::Verbosity_DETAIL) << "All tets are good quality after refining.";
    return 2;
  }
  return 1;
}

int TetMesher::refineDihedralStep(double bound, double minDistance) {
  if (queue.empty()) return 1;
  while (TetQuality* record = queue.firstAngleCandidate()) {
    // A tet whose angle equals the bound is still refined, which matches the comparison made when
    // the record was added.
    if (record->minDihedralAngle > bound) return 2;
    if (tryInsert(*record, minDistance, false)) return 0;
  }
  return queue.goodAngleCount > 0 ? 2 : 1;
}

TetMesh* TetMesher::buildOutputMesh() const {
  const double none[3] = {0.0, 0.0, 0.0};
  if (queue.empty()) return new TetMesh(0, none, 0, nullptr, 1000000.0, 0.45, 1000.0);
  std::vector<int> elements;
  elements.reserve(4 * queue.liveRecords);
  // The output lists the tets with the worst radius-edge ratio first.
  for (const TetQuality* r : queue.byRatio()) elements.insert(elements.end(), r->v.begin(), r->v.end());
  // A refused candidate whose insertion failed stays among the mesher's
  // vertices; in the output it would be a vertex of no tet, with no volume and
  // no mass. The surface's vertices keep their numbers; later ones close up.
  const auto& x = mesher.getVertices();
  const int kept = std::min(surface->getNumVertices(), static_cast<int>(x.size()));
  std::vector<char> used(x.size(), 0);
  for (const int v : elements) used[v] = 1;
  std::vector<int> number(x.size(), -1);
  int count = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // With 100 surface vertices and 103 in the mesher, of which 101 is unused, vertex 100 keeps
    // its number, 102 becomes 101 and the count is 102.
    if (static_cast<int>(i) < kept || used[i]) number[i] = count++;
  }
  std::vector<double> positions(3 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (number[i] < 0) continue;
    for (int j = 0; j < 3; ++j) positions[3 * static_cast<std::size_t>(number[i]) + j] = x[i][j];
  }
  // No -1 can come out of this lookup, because the vertices of the elements were marked as used
  // above.
  for (int& v : elements) v = number[v];
  return new TetMesh(count, positions.data(), static_cast<int>(elements.size() / 4), elements.data(), 1000000.0,
                     0.45, 1000.0);
}

// ---------------------------------------------------------------- initial tetrahedralisation

std::vector<TetMesher::Face> TetMesher::surfaceFaces() const {
  std::vector<Face> faces;
  if (surface == nullptr || surface->getNumGroups() == 0) return faces;
  for (const auto& f : surface->groups[0].faces) {
    Face t{-1, -1, -1};
    // Faces with more than three corners are cut to the first three and shorter ones keep -1, so
    // entry i still stands for groups[0].faces[i]. Callers rely on that match, and they fetch the
    // list anew after edge flips.
    for (int i = 0; i < 3 && i < f.getNumVertices(); ++i) t[i] = f.vertices[i].positionIndex;
    faces.push_back(t);
  }
  return faces;
}

// Chooses four vertices that span a volume and moves them to the front: vertex 0, the one farthest
// from it, one off their common line and one off their common plane. Fails when the points are too
// few, coincide or are found to lie on a line or in a plane.
bool TetMesher::placeInitialTetVertices() {
  const auto& x = surface->vertexPositions;
  const int n = static_cast<int>(x.size());
  if (n < 2) return false;
  int d = -1;
  // A squared length: vertices within 1e-5 of vertex 0 are not accepted as the far one.
  double farthest = 1e-10;
  for (int i = 1; i < n; ++i) {
    const double s = (x[i] - x[0]).squaredNorm();
    if (s > farthest) {
      farthest = s;
      d = i;
    }
  }
  if (d < 0) return false;
  const Vector3d u = (x[d] - x[0]).normalized();
  const double L = farthest;
  int o = -1;
  double best = -1.0;
  for (int i = 1; i < n; ++i) {
    // u has length 1, so the cross product's length is the distance from the line through vertices
    // 0 and d. Vertices within 1e-5 of that line are passed over.
    if (i == d || (x[i] - x[0]).cross(u).squaredNorm() <= 1e-10) continue;
    // Scoring by the smaller of the two distances avoids a vertex that sits close to either end.
    const double s = std::min((x[i] - x[0]).squaredNorm(), (x[i] - x[d]).squaredNorm());
    if (s > best) {
      best = s;
      o = i;
    }
  }
  if (o < 0) return false;
  const double C = (x[o] - x[0]).squaredNorm();
  if (n <= 3) return false;
  const Vector3d w = (x[o] - x[0]).normalized();
  int e = -1;
  best = -1.0;
  for (int i = 3; i < n; ++i) {
    if (u.dot(w.cross(x[i] - x[0])) == 0.0) continue;
    const double s = std::min({(x[i] - x[0]).squaredNorm(), C, L});
    if (s > best) {
      best = s;
      e = i;
    }
  }
  if (e < 0) return false;
  // Exchanging two of the vertices changes the sign of the triple product, so the first four
  // vertices end up with the same handedness for every input.
  if ((x[d] - x[0]).dot((x[o] - x[0]).cross(x[e] - x[0])) > 0.0) std::swap(o, e);
  // Vertex 0 stays; d, o and e move to positions 1, 2 and 3, each displaced
  // vertex taking the place its replacement left.
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = i;
  const int targets[3] = {d, o, e};
  for (int slot = 1; slot <= 3; ++slot) {
    // The place has to be searched for, because an earlier swap may have moved the target.
    const int at = static_cast<int>(std::find(order.begin(), order.end(), targets[slot - 1]) - order.begin());
    std::swap(order[slot], order[at]);
  }
  std::vector<int> permutation(static_cast<std::size_t>(n));
  // order lists old numbers by new place, and the surface needs the inverse. With six vertices and
  // targets 4, 2, 5 order becomes 0 4 2 5 1 3, so old vertex 4 gets number 1 and old vertex 1 gets
  // number 4.
  for (int i = 0; i < n; ++i) permutation[order[i]] = i;
  surface->renumberVertices(permutation);
  return true;
}

bool TetMesher::computeFaceNeighbours() {
  const auto faces = surfaceFaces();
  std::map<Edge, std::vector<int>> edgeFaces;
  for (int f = 0; f < static_cast<int>(faces.size()); ++f) {
    for (int k = 0; k < 3; ++k) edgeFaces[sorted2(faces[f][k], faces[f][(k + 1) % 3])].push_back(f);
  }
  faceNeighbours.assign(faces.size(), {});
  bool manifold = true;
  for (const auto& [edge, list] : edgeFaces) {
    // An open edge has one face and a branching one three or more. Such edges make the result
    // false and link no faces, while the remaining edges are still recorded.
    if (list.size() != 2) {
      manifold = false;
      continue;
    }
    faceNeighbours[list[0]].push_back(list[1]);
    faceNeighbours[list[1]].push_back(list[0]);
  }
  return manifold;
}

// Returns -1 for refused input, otherwise how many surface faces were absent after the edge steps.
// Nested meshers pass false, which skips the input check and also the restoring of missing faces;
// they merely count them.
int TetMesher::initializeTetrahedralization(bool checkInput) {
  if (checkInput) {
    if (!computeFaceNeighbours()) {
      TETMESHER_STREAM(corelog::Verbosity_ERROR) << "The input mesh must be a 2-manifold mesh";
      return -1;
    }
    const auto faces = surfaceFaces();
    for (std::size_t f = 0; f < faces.size(); ++f) {
      if (faceNeighbours[f].size() != 3 || surface->groups[0].faces[f].getNumVertices() != 3) {
        TETMESHER_STREAM(corelog::Verbosity_ERROR) << "The input mesh must be a triangular mesh";
        return -1;
      }
    }
  }

  mesher.build(surface->vertexPositions, 1e-9, 3);
  rebuildCounts();
  enforceSurfaceEdges();
  flipSurfaceEdges();
  missingFaces.clear();
  // The faces are read again because flips may have replaced some. The counts are still current:
  // flipSurfaceEdges rebuilt them after the edges were enforced, and its flips alter the surface,
  // not the tets.
  for (const Face& f : surfaceFaces()) {
    const Face key = sorted3(f[0], f[1], f[2]);
    if (faceCounts.count(key) == 0) missingFaces.push_back(key);
  }
  const int missing = static_cast<int>(missingFaces.size());
  if (missing > 0 && checkInput) restoreMissingFaces();
  // Must come last, because the face and edge counts are not updated for the balls it removes.
  removeOutsideTets();
  return missing;
}

std::size_t TetMesher::FaceHash::operator()(const Face& f) const {
  // The hash depends on the order of the vertices, so faces have to be sorted before they are used
  // as keys. The final shift mixes high bits into the low ones.
  std::uint64_t h = static_cast<std::uint32_t>(f[0]);
  h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(f[1]);
  h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(f[2]);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::size_t TetMesher::EdgeHash::operator()(const Edge& e) const {
  const std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.first)) << 32 |
                           static_cast<std::uint32_t>(e.second)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void TetMesher::addTetFaces(const std::array<int, 4>& tet) {
  for (int k = 0; k < 4; ++k) {
    const Face f = sorted3(tet[kFace[k][0]], tet[kFace[k][1]], tet[kFace[k][2]]);
    ++faceCounts[f];
    // Each edge of a tet lies on two of its faces, so one tet raises the count of each of its
    // edges by 2. removeTetFaces takes off the same 2, which keeps the counts balanced.
    ++edgeCounts[{f[0], f[1]}];
    ++edgeCounts[{f[1], f[2]}];
    ++edgeCounts[{f[0], f[2]}];
  }
}

void TetMesher::removeTetFaces(const std::array<int, 4>& tet) {
  const auto decrement = [](auto& counts, const auto& key) {
    const auto it = counts.find(key);
    // Entries are erased at zero because the callers ask whether a key is present and do not look
    // at its value.
    if (it != counts.end() && --it->second <= 0) counts.erase(it);
  };
  for (int k = 0; k < 4; ++k) {
    const Face f = sorted3(tet[kFace[k][0]], tet[kFace[k][1]], tet[kFace[k][2]]);
    decrement(faceCounts, f);
    decrement(edgeCounts, Edge{f[0], f[1]});
    decrement(edgeCounts, Edge{f[1], f[2]});
    decrement(edgeCounts, Edge{f[0], f[2]});
  }
}

void TetMesher::rebuildCounts() {
  faceCounts.clear();
  edgeCounts.clear();
  faceCounts.reserve(2 * mesher.getBalls().size() + 16);
  edgeCounts.reserve(mesher.getBalls().size() + 16);
  for (const DelaunayMesher::Ball* b : mesher.getBalls()) {
    if (!b->isVirtual()) addTetFaces(b->v);
  }
}

void TetMesher::enforceSurfaceEdges() {
  std::vector<Edge> edges;
  std::set<Edge> listed;
  for (const Face& f : surfaceFaces()) {
    for (int k = 0; k < 3; ++k) {
      const Edge e{f[k], f[(k + 1) % 3]};
      // An edge shared by two faces is listed once, in the direction in which it was first met.
      if (listed.insert(sorted2(e.first, e.second)).second) edges.push_back(e);
    }
  }
  // Effort rises from round to round, and only the edges that failed go on to the next one. The
  // last round calls splitEdge before its attempt. Edges that fail there too are left for the
  // flips and the restoring of faces.
  for (int effort : {2, 3, 4, 10000}) {
    if (edges.empty()) break;
    std::vector<Edge> left;
    for (const Edge& e : edges) {
      if (effort < 1000) {
        if (mesher.enforceEdge(e, effort) == 0) continue;
        flushOutput();
        // A second attempt starting from the edge's other end.
        if (mesher.enforceEdge({e.second, e.first}, effort) == 0) continue;
      } else {
        mesher.splitEdge(e);
        if (mesher.enforceEdge(e, effort) == 0) continue;
      }
      left.push_back(e);
    }
    edges = std::move(left);
  }
}

// Where a surface edge is absent from the tets but the other diagonal of its two triangles is
// present, the surface is changed to use that diagonal. Returns the number of absent edges that
// could not be replaced this way.
int TetMesher::flipSurfaceEdges() {
  rebuildCounts();
  if (surface->getNumGroups() == 0) return 0;
  auto& faces = surface->groups[0].faces;
  std::vector<Edge> missing;
  std::set<Edge> listed;
  for (const Face& f : surfaceFaces()) {
    for (int k = 0; k < 3; ++k) {
      const Edge e = sorted2(f[k], f[(k + 1) % 3]);
      if (edgeCounts.count(e) == 0 && listed.insert(e).second) missing.push_back(e);
    }
  }
  const auto findDirected = [&](int from, int to, int& third) {
    for (int i = 0; i < static_cast<int>(faces.size()); ++i) {
      const auto& c = faces[i].vertices;
      if (c.size() < 3) continue;
      for (int k = 0; k < 3; ++k) {
        // The search is by direction: in a consistently wound surface the two triangles of an edge
        // run through it in opposite directions, so (a, b) and (b, a) find one each.
        if (c[k].positionIndex == from && c[(k + 1) % 3].positionIndex == to) {
          third = c[(k + 2) % 3].positionIndex;
          return i;
        }
      }
    }
    return -1;
  };
  bool changed = true;
  // Repeats until a pass changes nothing, because a flip gives neighbouring edges new opposite
  // corners and may make a flip possible that failed before.
  while (changed) {
    changed = false;
    for (auto it = missing.begin(); it != missing.end();) {
      const int a = it->first, b = it->second;
      int o = -1, t = -1;
      const int first = findDirected(a, b, o), second = findDirected(b, a, t);
      if (first < 0 || second < 0 || edgeCounts.count(sorted2(o, t)) == 0) {
        ++it;
        continue;
      }
      // The larger index goes first, so that taking it out does not shift the other face.
      surface->groups[0].removeFace(std::max(first, second));
      surface->groups[0].removeFace(std::min(first, second));
      // Triangles (a, b, o) and (b, a, t) become (a, t, o) and (b, o, t). The four outer edges
      // keep their direction, so the surface's winding is preserved.
      for (const Face& f : {Face{a, t, o}, Face{b, o, t}}) {
        ObjMesh::Face face;
        for (int v : f) face.addVertex(ObjMesh::Vertex(v));
        surface->groups[0].addFace(face);
      }
      it = missing.erase(it);
      changed = true;
    }
  }
  return static_cast<int>(missing.size());
}

// ---------------------------------------------------------------- missing faces

void TetMesher::collectMissingRegion(int start) {
  // Flood fill from one missing face to its missing neighbours, crossing only edges that no tet
  // has. Faces joined by an absent edge cannot be restored one at a time; the finished patch is
  // bounded by edges that exist. If the start face is present the region stays empty.
  region.clear();
  const auto faces = surfaceFaces();
  std::vector<int> stack{start};
  while (!stack.empty()) {
    const int f = stack.back();
    stack.pop_back();
    if (region.count(f) != 0 || faceCounts.count(sorted3(faces[f][0], faces[f][1], faces[f][2])) != 0) continue;
    region.insert(f);
    for (int n : faceNeighbours[f]) {
      // The edge the two faces share.
      std::vector<int> shared;
      for (int x : faces[f]) {
        if (std::find(faces[n].begin(), faces[n].end(), x) != faces[n].end()) shared.push_back(x);
      }
      if (shared.size() == 2 && edgeCounts.count(sorted2(shared[0], shared[1])) == 0) stack.push_back(n);
    }
  }
}

// For each missing patch, gathers the balls that its triangles cut, meshes the cavity they leave
// on both sides of the patch and swaps the new tets in. A patch for which this fails stays missing
// and the loop goes on.
void TetMesher::restoreMissingFaces() {
  // Edge flips may have renumbered the faces since the input check.
  computeFaceNeighbours();
  const auto faces = surfaceFaces();
  const auto& x = mesher.getVertices();
  // The finite balls with their boxes, in id order: a ball whose box is apart
  // from a triangle's (beyond a margin above the test's tolerances) cannot
  // meet it. Replaced balls die in place and new ones (higher ids) go last.
  struct BoxedBall {
    DelaunayMesher::Ball* ball;
    Eigen::AlignedBox3d box;
    bool dead;
  };
  std::vector<BoxedBall> boxed;
  const auto addBoxed = [&](DelaunayMesher::Ball* b) {
    Eigen::AlignedBox3d box;
    for (int v : b->v) box.extend(x[v]);
    boxed.push_back({b, box, false});
  };
  for (DelaunayMesher::Ball* b : mesher.getBalls()) {
    if (!b->isVirtual()) addBoxed(b);
  }
  for (int fi = 0; fi < static_cast<int>(faces.size()); ++fi) {
    // Looked up afresh for each face, since restoring an earlier patch may have brought this one
    // back too.
    if (faceCounts.count(sorted3(faces[fi][0], faces[fi][1], faces[fi][2])) != 0) continue;
    collectMissingRegion(fi);
    std::vector<Eigen::AlignedBox3d> boxes;
    Eigen::AlignedBox3d regionBox;
    for (int r : region) {
      Eigen::AlignedBox3d box;
      for (int v : faces[r]) box.extend(x[v]);
      regionBox.extend(box);
      boxes.push_back(box);
    }
    // Grows with the patch's size, while the constant 1 keeps it from vanishing for tiny patches.
    const double margin = 1e-8 * (1.0 + regionBox.diagonal().norm());
    for (auto& box : boxes) {
      box.min().array() -= margin;
      box.max().array() += margin;
    }
    regionBox.min().array() -= margin;
    regionBox.max().array() += margin;
    std::vector<DelaunayMesher::Ball*> cavity;
    std::vector<std::size_t> cavityEntries;
    for (std::size_t e = 0; e < boxed.size(); ++e) {
      if (boxed[e].dead || !boxed[e].box.intersects(regionBox)) continue;
      DelaunayMesher::Ball* b = boxed[e].ball;
      int k = 0;
      for (int r : region) {
        const Face& t = faces[r];
        // boxes was filled in the region's iteration order, so k must advance for each triangle,
        // including those skipped here.
        if (!boxed[e].box.intersects(boxes[k++])) continue;
        if (DelaunayMesher::tetIntersectsTriangle(x[b->v[0]], x[b->v[1]], x[b->v[2]], x[b->v[3]], x[t[0]], x[t[1]],
                                                  x[t[2]])) {
          cavity.push_back(b);
          cavityEntries.push_back(e);
          break;
        }
      }
    }
    if (cavity.empty()) continue;
    std::map<Face, int> count;
    for (const DelaunayMesher::Ball* b : cavity) {
      for (int k = 0; k < 4; ++k) ++count[b->faceKey(k)];
    }
    std::vector<Face> boundary;
    for (const auto& [face, c] : count) {
      // A face counted once belongs to a single cavity ball and so lies on the cavity's boundary.
      // The map yields the faces in sorted order, which the comparison in retriangulateCavity
      // depends on.
      if (c == 1) boundary.push_back(face);
    }
    std::set<Edge> regionEdges;
    for (int r : region) {
      for (int k = 0; k < 3; ++k) regionEdges.insert(sorted2(faces[r][k], faces[r][(k + 1) % 3]));
    }
    std::map<Edge, std::vector<int>> edgeTriangles;
    for (int t = 0; t < static_cast<int>(boundary.size()); ++t) {
      for (int k = 0; k < 3; ++k) edgeTriangles[sorted2(boundary[t][k], boundary[t][(k + 1) % 3])].push_back(t);
    }
    // Nothing has been altered up to this point, so giving up leaves the tets and their counts
    // intact.
    if (!retriangulateCavity(boundary, regionEdges, edgeTriangles)) continue;
    for (DelaunayMesher::Ball* b : cavity) {
      // Counts and balls have to change together, or the tests for missing faces would describe
      // tets that no longer exist.
      removeTetFaces(b->v);
      mesher.removeBall(b);
    }
    for (std::size_t e : cavityEntries) boxed[e].dead = true;
    for (const auto& tet : replacementTets) {
      addTetFaces(tet);
      DelaunayMesher::Ball* b = mesher.addBall(tet);
      if (b != nullptr && !b->isVirtual()) addBoxed(b);
    }
  }
}

bool TetMesher::retriangulateCavity(const std::vector<Face>& boundary, const std::set<Edge>& regionEdges,
                                    const std::map<Edge, std::vector<int>>& edgeTriangles) {
  replacementTets.clear();
  const std::vector<int>* start = nullptr;
  for (const Edge& e : regionEdges) {
    const auto it = edgeTriangles.find(e);
    // Where the patch's rim meets the cavity's boundary, an edge has boundary triangles on both
    // sides of the patch. Two of them serve as starting points for the two sides.
    if (it != edgeTriangles.end() && it->second.size() >= 2) {
      start = &it->second;
      break;
    }
  }
  if (start == nullptr) return false;
  const auto grow = [&](int from, std::vector<char>& inSide) {
    std::vector<Face> side;
    std::deque<int> fifo{from};
    inSide[from] = 1;
    while (!fifo.empty()) {
      const int t = fifo.front();
      fifo.pop_front();
      side.push_back(boundary[t]);
      for (int k = 0; k < 3; ++k) {
        const Edge e = sorted2(boundary[t][k], boundary[t][(k + 1) % 3]);
        // The walk stops at the patch's edges; without this it would run round the rim and take in
        // both sides.
        if (regionEdges.count(e) != 0) continue;
        for (int n : edgeTriangles.at(e)) {
          if (!inSide[n]) {
            inSide[n] = 1;
            fifo.push_back(n);
          }
        }
      }
    }
    return side;
  };
  std::vector<char> first(boundary.size(), 0), second(boundary.size(), 0);
  const auto sideA = grow((*start)[0], first);
  if (first[(*start)[1]]) return false;  // the region does not divide the cavity's boundary
  const auto sideB = grow((*start)[1], second);
  if (!meshCavitySide(sideA) || !meshCavitySide(sideB)) {
    replacementTets.clear();
    return false;
  }
  // The replacement must fill exactly the cavity: the same boundary, nothing open.
  std::map<Face, int> count;
  for (const auto& tet : replacementTets) {
    for (int k = 0; k < 4; ++k) ++count[sorted3(tet[kFace[k][0]], tet[kFace[k][1]], tet[kFace[k][2]])];
  }
  std::vector<Face> outer;
  for (const auto& [face, c] : count) {
    if (c == 1) outer.push_back(face);
  }
  // Interior faces, the patch's own among them, are counted twice and drop out. Both lists come
  // from sorted maps, so they can be compared element by element.
  if (outer != boundary) {
    replacementTets.clear();
    return false;
  }
  return true;
}

// Closes one side of the cavity with the patch, tetrahedralises that closed surface in a nested
// mesher and appends the tets in this mesher's numbers. Tets appended before a failure are
// discarded by the caller.
bool TetMesher::meshCavitySide(const std::vector<Face>& side) {
  const auto faces = surfaceFaces();
  std::vector<int> global;
  std::map<int, int> local;
  const auto use = [&](int v) {
    // Local numbers are given in the order in which vertices are first met, and global maps them
    // back.
    const auto it = local.find(v);
    if (it != local.end()) return it->second;
    local.emplace(v, static_cast<int>(global.size()));
    global.push_back(v);
    return static_cast<int>(global.size()) - 1;
  };
  std::vector<Face> bottom, hole;
  for (int r : region) bottom.push_back({use(faces[r][0]), use(faces[r][1]), use(faces[r][2])});
  for (const Face& t : side) hole.push_back({use(t[0]), use(t[1]), use(t[2])});

  auto mesh = std::make_unique<ObjMesh>();
  for (int v : global) mesh->vertexPositions.push_back(surface->vertexPositions[v]);
  mesh->ensureDefaultMaterial();
  mesh->addGroup("bottom");
  mesh->addGroup("hole");
  const auto addFace = [&](const Face& f, int group) {
    ObjMesh::Face face;
    for (int v : f) face.addVertex(ObjMesh::Vertex(v));
    mesh->addFaceToGroup(face, group);
  };
  for (const Face& f : hole) addFace(f, 1);
  for (const Face& f : bottom) addFace(f, 0);
  // The nested mesher reads the first group alone, so patch and side must be merged.
  mesh->mergeGroups({0, 1});
  std::unique_ptr<ObjMesh> oriented;
  try {
    ObjMeshOrientable orientable(mesh.get(), true, nullptr, false);
    oriented = orientable.generateOrientedMesh();
  } catch (...) {
    return false;  // not a closed orientable surface
  }
  // A negative volume means that the faces point inwards; exchanging two corners of each face
  // turns the surface round.
  if (oriented->computeVolume() < 0.0) {
    ObjMesh::Group reversed("hole");
    for (const auto& group : oriented->groups) {
      for (const auto& f : group.faces) {
        ObjMesh::Face face;
        face.addVertex(f.vertices[0]);
        face.addVertex(f.vertices[2]);
        face.addVertex(f.vertices[1]);
        reversed.addFace(face);
      }
    }
    oriented->clearGroups();
    oriented->addGroupRecord(reversed);
  }
  if (nestingDepth > 9) return false;

  TetMesher nested;
  nested.nestingDepth = nestingDepth + 1;
  // The surface is set directly and not through compute, so its vertices are not reordered.
  // Mapping the tets back through global relies on that numbering.
  nested.surface = std::move(oriented);
  nested.initializeTetrahedralization(false);
  const int n = static_cast<int>(global.size());
  std::size_t added = 0;
  for (const DelaunayMesher::Ball* b : nested.mesher.getBalls()) {
    if (b->isVirtual()) continue;
    std::array<int, 4> tet;
    for (int i = 0; i < 4; ++i) {
      // A Steiner vertex of the nested mesher has no place in this one.
      if (b->v[i] >= n) return false;
      tet[i] = global[b->v[i]];
    }
    replacementTets.push_back(tet);
    ++added;
  }
  return added > 0;
}

bool TetMesher::isOutside(const DelaunayMesher::Ball& ball, const std::map<Face, Face>& surfaceSet, bool outward,
                          const std::vector<Vector3d>& x, const WindingNumberTree& winding) const {
  // A ball on a surface face is as thin as the surface lets it be: a sliver
  // between a slightly folded surface and its hull has its centroid where
  // the winding number cannot tell. Its fourth vertex's side of that face
  // decides exactly.
  for (int k = 0; k < 4; ++k) {
    const auto it = surfaceSet.find(ball.faceKey(k));
    if (it == surfaceSet.end()) continue;
    const Face& f = it->second;
    const int side = mesher.getQuery()->orientation(ball.v[k], f[0], f[1], f[2]);
    // A zero means that the fourth vertex lies in the face's plane and decides nothing, so the
    // next surface face of the ball is tried, and the centroid test remains as the last resort.
    if (side != 0) return outward ? side > 0 : side < 0;
  }
  const Vector3d centroid = (x[ball.v[0]] + x[ball.v[1]] + x[ball.v[2]] + x[ball.v[3]]) / 4.0;
  // The winding number is near 1 or -1 inside, depending on the surface's orientation, and near 0
  // outside. The absolute value covers both orientations, and a tie at 0.5 counts as outside.
  return std::abs(winding(centroid)) <= 0.5;
}

// Walks inwards from the virtual balls and marks what it reaches, with the surface's faces as
// walls. Where a surface face is missing the walk could leak through, so each finite ball must
// also pass isOutside before it is entered. The returned count includes the virtual balls.
int TetMesher::removeOutsideTets() {
  // The surface faces by sorted triple, each in its own orientation.
  std::map<Face, Face> surfaceSet;
  for (const Face& f : surfaceFaces()) surfaceSet.emplace(sorted3(f[0], f[1], f[2]), f);
  const bool outward = surface->computeVolume() >= 0.0;
  const WindingNumberTree winding(*surface);
  // Keyed by id, so the walk takes the lowest id first and does not depend on memory addresses.
  std::map<std::int64_t, DelaunayMesher::Ball*> work;
  std::set<DelaunayMesher::Ball*> removal;
  for (DelaunayMesher::Ball* b : mesher.getBalls()) {
    if (b->isVirtual()) work.emplace(b->id, b);
  }
  const auto& x = mesher.getVertices();
  while (!work.empty()) {
    DelaunayMesher::Ball* b = work.begin()->second;
    work.erase(work.begin());
    removal.insert(b);
    for (int k = 0; k < 4; ++k) {
      if (surfaceSet.count(b->faceKey(k)) != 0) continue;
      DelaunayMesher::Ball* n = b->neighbour[k];
      if (n == nullptr || removal.count(n) != 0 || work.count(n->id) != 0 || n->isVirtual()) continue;
      if (isOutside(*n, surfaceSet, outward, x, winding)) work.emplace(n->id, n);
    }
  }
  // Balls are removed after the walk has ended, because the walk follows their neighbour links.
  for (DelaunayMesher::Ball* b : removal) mesher.removeBall(b);
  return static_cast<int>(removal.size());
}
