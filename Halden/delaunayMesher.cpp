/*
 * Builds a Delaunay tetrahedralisation by adding one point at a time: the balls, each a tet with
 * its circumcentre, that conflict with the point are removed and the cavity is filled with balls
 * joining the point to its boundary faces. Hull faces carry balls with the virtual vertex -1, so a
 * finished mesh has a neighbour across each face. build must succeed before points are added.
 * Balls can also be added and removed by hand, with unmatched faces kept in openFaces;
 * closeBoundary caps those and makes later insertions respect the boundary. The flips at the end
 * recover or remove single edges.
 */
#include "Halden/delaunayMesher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/Logging.h"
#include "Halden/objMesh.h"
#include "Halden/objMeshOctree.h"
#include "Halden/octree.h"
#include "Halden/tetMesh.h"
#include "Halden/triangle.h"
#include "Halden/windingNumberTree.h"

using Eigen::Vector3d;

// A macro rather than a function so that the file and line are those of the log statement.
#define DELAUNAY_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

namespace {

/// Face k of a ball: the vertex positions opposite position k.
constexpr int kFace[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

DelaunayMesher::FaceKey sorted3(int a, int b, int c) {
  // Three compare-and-swap steps sort the triple: (5, -1, 3) becomes (-1, 5, 3) and then (-1, 3,
  // 5). The virtual vertex ends up first, which is why a key with key[0] == -1 is a face without a
  // position.
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return {a, b, c};
}

/// Rotates a triple so that its smallest index comes first, keeping the cycle.
DelaunayMesher::FaceKey rotated3(int a, int b, int c) {
  // Indices in a face are distinct, so the smallest is unique: (5, 2, 7) becomes (2, 7, 5). The
  // cyclic order carries the side the face looks to, which sorted3 throws away, and -1 again comes
  // first.
  if (b < a && b < c) return {b, c, a};
  if (c < a && c < b) return {c, a, b};
  return {a, b, c};
}

/// The smallest index first, then the other three in the cyclic order that
/// keeps the permutation even, starting with the smallest of them.
std::array<int, 4> canonicalOrder(std::array<int, 4> w) {
  int m = 0;
  // Traced for (7, 3, 9, 5): the smallest is at position 1, the two exchanges give (3, 7, 5, 9),
  // and rotating the last three gives (3, 5, 9, 7). A virtual vertex thus always sits at position
  // 0, so that face 0 of a virtual ball is its hull face.
  for (int i = 1; i < 4; ++i) {
    if (w[i] < w[m]) m = i;
  }
  if (m != 0) {
    std::swap(w[0], w[m]);
    std::swap(w[2], w[3]);  // two exchanges: the orientation is kept
  }
  const auto r = rotated3(w[1], w[2], w[3]);
  return {w[0], r[0], r[1], r[2]};
}

inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

/// A ball set index as a ball's 32-bit slot. A set that large would need
/// hundreds of gigabytes of balls; refused rather than truncated.
std::int32_t slotIndex(std::size_t i) {
  if (i > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("DelaunayMesher: too many balls");
  return static_cast<std::int32_t>(i);
}

/// The 21 low bits of c moved to bits 0, 3, 6, ..., 60.
std::uint64_t spreadBits(std::uint64_t c) {
  // Three spread values interleave into 63 bits, which is why 21 bits per axis are kept. The value
  // 3 (bits 0 and 1) becomes 9 (bits 0 and 3).
  c &= 0x1FFFFFu;
  c = (c | c << 32) & 0x1F00000000FFFFull;
  c = (c | c << 16) & 0x1F0000FF0000FFull;
  c = (c | c << 8) & 0x100F00F00F00F00Full;
  c = (c | c << 4) & 0x10C30C30C30C30C3ull;
  c = (c | c << 2) & 0x1249249249249249ull;
  return c;
}

bool isFinite(const Vector3d& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

/// Unit normal of a rotated triple.
Vector3d unitNormal(const std::vector<Vector3d>& x, const DelaunayMesher::FaceKey& f) {
  return (x[f[1]] - x[f[0]]).cross(x[f[2]] - x[f[0]]).normalized();
}

}  // namespace

// ---------------------------------------------------------------- ball records


DelaunayMesher::FaceKey DelaunayMesher::BallRecord::faceKey(int k) const {
  return sorted3(v[kFace[k][0]], v[kFace[k][1]], v[kFace[k][2]]);
}

DelaunayMesher::FaceKey DelaunayMesher::BallRecord::rotatedFace(int k) const {
  return rotated3(v[kFace[k][0]], v[kFace[k][1]], v[kFace[k][2]]);
}

int DelaunayMesher::BallRecord::findFace(const FaceKey& key) const {
  // The first vertex that is not in the key is the one candidate for the opposite position; the
  // full key is then compared, because a ball may have two or more vertices outside it. For
  // vertices (0, 1, 2, 3) and key (0, 1, 3) the answer is 2.
  for (int k = 0; k < 4; ++k) {
    const int x = v[k];
    if (x != key[0] && x != key[1] && x != key[2]) return faceKey(k) == key ? k : -1;
  }
  return -1;
}

// ---------------------------------------------------------------- ball set

DelaunayMesher::Ball* DelaunayMesher::BallSet::first() const {
  // head_ is kept at the first entry that is not a hole, or at the end of the array when the set
  // is empty.
  return head_ < items_.size() ? items_[head_] : nullptr;
}

std::ptrdiff_t DelaunayMesher::BallSet::find(const Ball* ball) const {
  // With slots the lookup takes constant time, but the slot is only believed when the array really
  // holds this ball there. Without slots the ids are searched; a hole keeps its id, so the pointer
  // still has to be compared.
  if (tracksSlots_) {
    const std::int64_t s = ball->slot;
    return (s >= 0 && static_cast<std::size_t>(s) < items_.size() && items_[s] == ball) ? s : -1;
  }
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), ball->id);
  if (it == ids_.end() || *it != ball->id) return -1;
  const std::ptrdiff_t i = it - ids_.begin();
  return items_[i] == ball ? i : -1;
}

bool DelaunayMesher::BallSet::contains(const Ball* ball) const { return find(ball) >= 0; }

// Looks the ball up by an id the caller has saved and only compares the pointer without reading
// through it. That lets edge rings ask about balls that may have been freed or reused since.
bool DelaunayMesher::BallSet::containsId(std::int64_t id, const Ball* ball) const {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  return it != ids_.end() && *it == id && items_[static_cast<std::size_t>(it - ids_.begin())] == ball;
}

void DelaunayMesher::BallSet::insert(Ball* ball) {
  // Ids are handed out in rising order, so a newly created ball normally takes this append path
  // and the arrays stay sorted without a search. If the set was empty, head_ moves to the new
  // entry past any holes.
  if (ids_.empty() || ball->id > ids_.back()) {
    if (tracksSlots_) ball->slot = slotIndex(items_.size());
    items_.push_back(ball);
    ids_.push_back(ball->id);
    if (live_++ == 0) head_ = items_.size() - 1;
    return;
  }
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), ball->id);
  const std::size_t i = static_cast<std::size_t>(it - ids_.begin());
  // The iterator can be read here because the largest stored id is not smaller than this one. An
  // equal id means either that the ball is present already or that its hole can be filled without
  // shifting anything.
  if (*it == ball->id) {
    if (items_[i] == ball) return;
    items_[i] = ball;  // a hole left by the same id
  } else {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), ball);
    ids_.insert(it, ball->id);
    if (tracksSlots_) {
      // The insertion moved the later entries up by one, so their stored slots must follow, or
      // find would miss them.
      for (std::size_t j = i + 1; j < items_.size(); ++j) {
        if (items_[j] != nullptr) items_[j]->slot = slotIndex(j);
      }
    }
  }
  if (tracksSlots_) ball->slot = slotIndex(i);
  ++live_;
  head_ = std::min(head_, i);
}

bool DelaunayMesher::BallSet::erase(Ball* ball) {
  const std::ptrdiff_t i = find(ball);
  if (i < 0) return false;
  // A hole is left instead of closing the gap, so the slots of the other balls stay right and
  // iteration order is unchanged.
  items_[static_cast<std::size_t>(i)] = nullptr;
  if (tracksSlots_) ball->slot = -1;
  --live_;
  while (head_ < items_.size() && items_[head_] == nullptr) ++head_;
  const std::size_t holes = items_.size() - live_;
  // Compaction waits until holes exceed both 1024 and the live balls, which spreads its linear
  // cost over many erasures. With 10 live balls it runs at the 1025th hole, with 3000 at the
  // 3001st.
  if (holes > 1024 && holes > live_) compact();
  return true;
}

// Slides live entries forward in their old order, so the ids remain sorted; slots are rewritten as
// entries move. With the holes gone the first live ball is at index 0.
void DelaunayMesher::BallSet::compact() {
  std::size_t out = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] == nullptr) continue;
    items_[out] = items_[i];
    ids_[out] = ids_[i];
    if (tracksSlots_) items_[out]->slot = slotIndex(out);
    ++out;
  }
  items_.resize(out);
  ids_.resize(out);
  head_ = 0;
}

void DelaunayMesher::BallSet::clear() {
  // The set does not own its balls. It only resets their slots here, which writes to them, so they
  // must still be allocated when a slot-tracking set is cleared.
  if (tracksSlots_) {
    for (Ball* b : items_) {
      if (b != nullptr) b->slot = -1;
    }
  }
  items_.clear();
  ids_.clear();
  live_ = 0;
  head_ = 0;
}

// ---------------------------------------------------------------- ball storage

/// Balls come from chunks and freed ones are reused. Under AddressSanitizer
/// each ball is its own allocation, so that a use after free is reported.
class DelaunayMesher::BallPool {
public:
  Ball* allocate() {
#if defined(__SANITIZE_ADDRESS__)
    return new Ball();
#else
    if (free_.empty()) {
      chunks_.push_back(std::make_unique<Ball[]>(kChunk));
      Ball* chunk = chunks_.back().get();
      // Pushed in reverse so that the balls come off the free list in address order, and balls
      // created one after another are neighbours in memory.
      for (std::size_t i = kChunk; i-- > 0;) free_.push_back(chunk + i);
    }
    Ball* b = free_.back();
    free_.pop_back();
    *b = Ball();
    return b;
#endif
  }
  void release(Ball* ball) {
#if defined(__SANITIZE_ADDRESS__)
    delete ball;
#else
    // Released memory stays in its chunk and is the next to be handed out. An old pointer may
    // therefore soon refer to a different ball, so code that keeps pointers across edits also
    // keeps the id.
    free_.push_back(ball);
#endif
  }

private:
  static constexpr std::size_t kChunk = 4096;
  std::vector<std::unique_ptr<Ball[]>> chunks_;
  std::vector<Ball*> free_;
};

// ---------------------------------------------------------------- mesher

std::size_t DelaunayMesher::PositionHash::operator()(const Vector3d& p) const {
  std::size_t h = 0;
  for (int i = 0; i < 3; ++i) {
    const double x = p[i] == 0.0 ? 0.0 : p[i];  // -0.0 equals 0.0
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    h ^= std::hash<std::uint64_t>()(bits) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  }
  return h;
}

DelaunayMesher::DelaunayMesher() : pool(std::make_unique<BallPool>()) {}

// clear hands the remaining balls back to the pool, which still exists while the destructor body
// runs.
DelaunayMesher::~DelaunayMesher() { clear(); }

// Makes a ball with a fresh id, canonical vertex order and, for a finite ball, its circumcentre.
// It neither enters the ball in a set nor links neighbours; that is left to the caller. A virtual
// ball has no computed centre.
DelaunayMesher::Ball* DelaunayMesher::createBall(int w0, int w1, int w2, int w3) {
  Ball* b = pool->allocate();
  b->id = nextBallId++;
  b->v = canonicalOrder({w0, w1, w2, w3});
  b->mesher = this;
  if (!b->isVirtual()) {
    // Cramer's rule for 2 (pi - p0) . c = (pi + p0) . (pi - p0), i = 1, 2, 3.
    // The query's copy of the positions is the one the predicates keep warm.
    const auto x = [&](int i) -> const Vector3d& { return query != nullptr ? query->position(i) : vertices[i]; };
    const Vector3d& p0 = x(b->v[0]);
    const Vector3d& p1 = x(b->v[1]);
    const Vector3d& p2 = x(b->v[2]);
    const Vector3d& p3 = x(b->v[3]);
    const Vector3d a1 = p1 - p0, a2 = p2 - p0, a3 = p3 - p0;
    const double r1 = (p1 + p0).dot(a1);
    const double r2 = (p2 + p0).dot(a2);
    const double r3 = (p3 + p0).dot(a3);
    const Vector3d c23 = a2.cross(a3), c31 = a3.cross(a1), c12 = a1.cross(a2);
    const double det = a1.dot(c23);
    // For corners (0,0,0), (2,0,0), (0,2,0) and (0,0,2) each r is 4, the cross products are 4
    // along one axis and det is 8, so the centre is (16, 16, 16) / 16 = (1, 1, 1). A flat ball has
    // det 0 and no usable centre.
    b->center = (r1 * c23 + r2 * c31 + r3 * c12) / (2.0 * det);
  }
  return b;
}

void DelaunayMesher::freeBall(Ball* ball) { pool->release(ball); }

void DelaunayMesher::freeRemovedBalls() {
  for (Ball* b : removedBalls) freeBall(b);
  removedBalls.clear();
}

// The dual of face k is the segment between two finite centres, or a ray leaving the hull from the
// finite ball's centre. Seen from the virtual ball the face winds the other way, hence the negated
// normal. Callers skip faces with the virtual vertex, because the normal needs three positions.
DelaunayMesher::VoronoiEdge DelaunayMesher::voronoiEdge(const Ball& ball, int k) const {
  VoronoiEdge e;
  const Ball* n = ball.neighbour[k];
  if (!ball.isVirtual() && n != nullptr && !n->isVirtual()) {
    e.isSegment = 1;
    e.origin = ball.center;
    e.end = n->center;
  } else if (!ball.isVirtual()) {
    e.origin = ball.center;
    e.direction = unitNormal(vertices, ball.rotatedFace(k));
  } else if (n != nullptr) {
    e.origin = n->center;
    e.direction = -unitNormal(vertices, ball.rotatedFace(k));
  }
  return e;
}

bool DelaunayMesher::build(const std::vector<Vector3d>& points, double eps, int mode) {
  // Written as a negated comparison so that a NaN tolerance is refused too. These tests and the
  // scan for non-finite points come before clear(), so bad input leaves an earlier result in
  // place.
  if (points.size() < 4 || !(eps >= 0.0)) return false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!isFinite(points[i])) {
      DELAUNAY_STREAM(corelog::Verbosity_ERROR)
          << "DelaunayMesher: input point " << i << " is not finite: " << points[i];
      return false;
    }
  }
  clear();

  std::vector<Vector3d> unique;
  unique.reserve(points.size());
  vertexSet.reserve(points.size());
  for (const Vector3d& p : points) {
    // Exactly equal positions are dropped, the first one being kept. Vertex numbers refer to the
    // reduced list: for the points A, A, B the vertex B has index 1.
    if (vertexSet.insert(p).second) unique.push_back(p);
  }
  const std::size_t dropped = points.size() - unique.size();
  if (dropped > 0) {
    DELAUNAY_STREAM(corelog::Verbosity_DETAIL)
        << "Remove " << dropped << " duplicate " << (dropped == 1 ? "vertex" : "vertices") << " in DelaunayMesher.";
  }
  if (unique.size() < 4) {
    DELAUNAY_STREAM(corelog::Verbosity_DETAIL) << "Unique vertices < 4. Cannot generate Delaunay.";
    return false;
  }

  epsilon = eps;
  precisionMode = mode;
  vertices = std::move(unique);
  vertexBalls.assign(vertices.size(), nullptr);
  const int n = static_cast<int>(vertices.size());
  if (mode == 2) {
    DELAUNAY_STREAM(corelog::Verbosity_DETAIL) << "Using exact precision";
    query = std::make_unique<VerticesQueryRational>(n, vertices.data());
  } else if (mode == 3) {
    DELAUNAY_STREAM(corelog::Verbosity_DETAIL) << "Using filtered precision with epsilon " << eps;
    query = std::make_unique<VerticesQueryFiltered>(n, vertices.data(), eps);
  } else {
    DELAUNAY_STREAM(corelog::Verbosity_DETAIL) << "Using floating point precision";
    query = std::make_unique<VerticesQuery>(n, vertices.data());
  }

  PointSetInformation info;
  query->computeInformation(eps, info);
  if (info.dimension != 3) {
    DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "Delaunay input dimension is not 3 but " << info.dimension;
    return false;
  }
  auto e = info.extreme;
  // createInitialBalls demands a positive determinant; exchanging two corners of the starting tet
  // changes its sign.
  if (!info.positiveOrientation) std::swap(e[2], e[3]);
  if (!createInitialBalls(e[0], e[1], e[2], e[3])) {
    DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "Failed to initialize Delaunay";
    return false;
  }

  // Point-location hints down to about two points a cell.
  locateGrid.origin = info.min;
  locateGrid.inverseSide = info.maxRange > 0.0 ? 1.0 / info.maxRange : 0.0;
  // Levels are added while 8^levels is below n / 2, up to nine. For n = 1000 the target is 500, so
  // 8 and 64 are too few and 512 cells end it at level 3.
  locateGrid.levels = 1;
  while (locateGrid.levels < 9 && std::pow(8.0, locateGrid.levels) < n / 2.0) ++locateGrid.levels;
  // One slot for each cell of all levels together: for three levels (4096 - 1) / 7 = 585 = 1 + 8 +
  // 64 + 512. The value -1 marks a cell without a vertex.
  locateGrid.vertex.assign((std::pow(8, locateGrid.levels + 1) - 1) / 7, -1);
  for (int i : e) rememberInserted(i);

  std::vector<bool> inserted(vertices.size(), false);
  for (int i : e) inserted[i] = true;
  // Edge tracking is switched off during the insertions, which would otherwise record many
  // short-lived faces; the final faces are recorded in one pass afterwards.
  const bool track = trackVoronoiEdges;
  trackVoronoiEdges = false;
  const std::vector<int> order = insertionOrder(info);
  for (std::size_t j = 0; j < order.size(); ++j) {
    const int i = order[j];
    if (j + 4 < order.size()) {  // vertex data is in index order, insertions are not
      const int ahead = order[j + 4];
      prefetch(&vertexBalls[static_cast<std::size_t>(ahead)]);
      prefetch(&query->position(ahead));
    }
    // The four corners of the starting tet also occur in the order but are part of the mesh
    // already.
    if (inserted[i]) continue;
    // Must come before the insertion: insertVertex takes a non-empty removedBalls as a cavity
    // chosen by the caller, and would otherwise be given the balls replaced by the previous point.
    freeRemovedBalls();
    insertVertex(i);
    inserted[i] = true;
  }
  trackVoronoiEdges = track;
  if (trackVoronoiEdges) {
    removedFaceEdges.clear();
    newFaceEdges.clear();
    for (Ball* b : balls) {
      for (int k = 0; k < 4; ++k) {
        const FaceKey key = b->faceKey(k);
        if (key[0] != -1) newFaceEdges[key] = voronoiEdge(*b, k);
      }
    }
  }
  return true;
}

std::vector<int> DelaunayMesher::insertionOrder(const PointSetInformation& info) const {
  // Rounds of doubling size in index order (the last round is the upper half of
  // the indices), each sorted along a Z-order curve: consecutive insertions
  // then touch balls that are close in space and in memory.
  const int n = static_cast<int>(vertices.size());
  const double scale = info.maxRange > 0.0 ? static_cast<double>((1u << 21) - 1) / info.maxRange : 0.0;
  std::vector<std::pair<std::uint64_t, int>> keyed(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::uint64_t code = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double x = (vertices[i][axis] - info.min[axis]) * scale;
      // Clamped at both ends, so rounding at the box's upper side cannot spill into a 22nd bit and
      // disturb another axis.
      std::uint64_t c = x <= 0.0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(x), (1u << 21) - 1);
      code |= spreadBits(c) << axis;
    }
    keyed[static_cast<std::size_t>(i)] = {code, i};
  }
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(n));
  // For n = 1000 the bounds become 1000, 500, 250, 125, 62 and 0, so the rounds are the indices
  // 0-61, 62-124, 125-249, 250-499 and 500-999.
  std::vector<int> bounds{n};
  while (bounds.back() > 64) bounds.push_back(bounds.back() / 2);
  bounds.push_back(0);
  for (std::size_t r = bounds.size() - 1; r > 0; --r) {
    auto first = keyed.begin() + bounds[r], last = keyed.begin() + bounds[r - 1];
    // The index is the second half of the sorting key, so points with the same code have a fixed
    // order and a run can be repeated.
    std::sort(first, last);
    for (auto it = first; it != last; ++it) order.push_back(it->second);
  }
  return order;
}

bool DelaunayMesher::createInitialBalls(int i0, int i1, int i2, int i3) {
  const Vector3d& p0 = vertices[i0];
  const double det = (vertices[i1] - p0).dot((vertices[i2] - p0).cross(vertices[i3] - p0));
  // A flat, inverted or NaN determinant fails this test. Nothing has been created at this point.
  if (!(det > 0.0)) return false;
  Ball* all[5] = {createBall(i0, i1, i2, i3), createBall(-1, i0, i1, i2), createBall(-1, i0, i3, i1),
                  createBall(-1, i0, i2, i3), createBall(-1, i1, i3, i2)};
  for (Ball* b : all) balls.insert(b);
  // Every two of the five balls share exactly one face: the finite tet meets each virtual ball at
  // a hull face, and the virtual ones meet each other along hull edges. The ten pairs fill all
  // twenty neighbour links.
  for (int x = 0; x < 5; ++x) {
    for (int y = x + 1; y < 5; ++y) {
      for (int k = 0; k < 4; ++k) {
        const int j = all[y]->findFace(all[x]->faceKey(k));
        if (j < 0) continue;
        all[x]->neighbour[k] = all[y];
        all[y]->neighbour[j] = all[x];
      }
    }
  }
  for (int i : {i0, i1, i2, i3}) vertexBalls[i] = all[0];
  return true;
}

std::size_t DelaunayMesher::LocateGrid::cellOf(const Vector3d& p, int level) const {
  const int side = 1 << level;
  std::size_t c[3];
  for (int axis = 0; axis < 3; ++axis) {
    const double x = (p[axis] - origin[axis]) * inverseSide * side;
    // Positions outside the box fall into the border cells, so a point added later beyond the
    // first bounding box still finds a cell.
    c[axis] = x <= 0.0 ? 0 : (x >= side - 1 ? side - 1 : static_cast<std::size_t>(x));
  }
  // The cells of the coarser levels come first in the array. Level 2 starts at (64 - 1) / 7 = 9,
  // after one cell of level 0 and eight of level 1.
  const std::size_t first = ((std::size_t{1} << (3 * level)) - 1) / 7;
  return first + (c[2] * side + c[1]) * side + c[0];
}

void DelaunayMesher::LocateGrid::remember(const Vector3d& p, int v) {
  // The newest vertex overwrites the older one in its cell on each level.
  for (int level = 0; level <= levels; ++level) vertex[cellOf(p, level)] = v;
}

int DelaunayMesher::LocateGrid::nearby(const Vector3d& p) const {
  // Searched from fine to coarse, so the closest known cell wins. Once any vertex is remembered
  // level 0 has an entry, and -1 then no longer occurs.
  for (int level = levels; level >= 0; --level) {
    const int v = vertex[cellOf(p, level)];
    if (v >= 0) return v;
  }
  return -1;
}

void DelaunayMesher::rememberInserted(int vertex) {
  lastInserted = vertex;
  if (!locateGrid.vertex.empty()) locateGrid.remember(query->position(vertex), vertex);
}

// Finds a finite ball near the point to start the walk from. The grid serves as long as no editing
// call has changed the mesh; after that, or without a usable hint, the walk starts at the live
// ball with the lowest id. A virtual ball is exchanged for a finite neighbour, and null means
// there is none.
DelaunayMesher::Ball* DelaunayMesher::walkStart(int a) const {
  Ball* start = nullptr;
  if (!edited && !locateGrid.vertex.empty()) {
    const int hint = locateGrid.nearby(query->position(a));
    if (hint >= 0) start = vertexBalls[hint];
    if (start == nullptr && lastInserted >= 0) start = vertexBalls[lastInserted];
    // The virtual vertex is at position 0, so neighbour 0 is the ball just inside the hull face.
    if (start != nullptr && start->isVirtual()) start = start->neighbour[0];
  }
  if (start == nullptr || start->isVirtual()) {
    start = balls.first();
    if (start != nullptr && start->isVirtual()) {
      Ball* finite = nullptr;
      for (Ball* n : start->neighbour) {
        if (n != nullptr && !n->isVirtual()) {
          finite = n;
          break;
        }
      }
      start = finite;
    }
  }
  return start;
}

// Walks from ball to ball, crossing a face whenever the point lies on its outer side, until no
// face separates them or the walk leaves the hull into a virtual ball. The conflict region is
// grown from there. A failed walk leaves the region empty, which insertVertex reports as false.
void DelaunayMesher::locateAndGrow(int a, std::vector<Ball*>& region) {
  Ball* z = walkStart(a);
  if (z == nullptr) return;
  // Inconsistent floating-point answers can send the walk round in circles, so it gives up after
  // as many moves as there are balls.
  const std::size_t maxMoves = balls.size();
  std::size_t moves = 0;
  while (!z->isVirtual()) {
    int next = -1;
    for (int k = 0; k < 4; ++k) {
      const FaceKey f = z->rotatedFace(k);
      if (query->orientation(a, f[0], f[1], f[2]) > 0) {
        next = k;
        break;
      }
    }
    if (next < 0) break;
    if (moves == maxMoves || z->neighbour[next] == nullptr) {
      DELAUNAY_STREAM(corelog::Verbosity_ERROR)
          << "Error: no balls contain the input point: " << a << " " << vertices[a];
      return;
    }
    z = z->neighbour[next];
    ++moves;
  }

  std::vector<Ball*>& side = scratch.side;
  side.clear();
  // The ball reached by the walk joins the region untested; its neighbours must answer -1. A zero
  // answer puts a ball on the side list, to be settled once the region is complete.
  const std::uint32_t mark = growRegion(z, [&](const Ball* n) { return inBall(*n, a); }, region, side);
  // Only a ball with the virtual vertex can touch: it joins when the finite
  // ball across its hull face does.
  for (Ball* s : side) {
    if (s->neighbour[0] != nullptr && s->neighbour[0]->mark == mark) region.push_back(s);
  }
}

std::uint32_t DelaunayMesher::nextMarks() {
  // Marks start over before the counter can overflow. Balls in the two sets are reset here, while
  // balls from the pool begin with fresh fields, so no old mark can look current.
  if (markBase > UINT32_MAX - 4) {
    for (Ball* b : balls) b->mark = 0;
    for (Ball* b : removedBalls) b->mark = 0;
    markBase = 0;
  }
  // Each search gets two consecutive values: the even one means tested, the odd one means part of
  // the region. After 2 and 3 the next search uses 4 and 5, and all older marks compare as lower.
  markBase += 2;
  return markBase;
}

// Collects the seed and all balls reachable from it across faces for which the test is negative.
// Zero puts a ball in side, a positive answer drops it. Returns the mark carried by the region's
// balls, valid until the next marks are drawn.
template <class Test>
std::uint32_t DelaunayMesher::growRegion(Ball* seed, Test test, std::vector<Ball*>& region, std::vector<Ball*>& side) {
  const std::uint32_t tested = nextMarks(), mark = tested + 1;
  std::vector<Ball*>& work = scratch.work;
  work.assign(1, seed);
  seed->mark = mark;
  while (!work.empty()) {
    Ball* b = work.back();
    work.pop_back();
    region.push_back(b);
    // The neighbours' marks and vertices are read next: ask for all four at once.
    for (Ball* n : b->neighbour) {
      if (n != nullptr) prefetch(&n->mark);
    }
    for (Ball* n : b->neighbour) {
      // A mark at or above tested was set in this search, so a ball is tested once however many of
      // its neighbours are in the region.
      if (n == nullptr || n->mark >= tested) continue;
      n->mark = tested;
      const int s = test(n);
      if (s < 0) {
        n->mark = mark;
        work.push_back(n);
      } else if (s == 0) {
        side.push_back(n);
      }
    }
  }
  return mark;
}

/// The boundary octree, built straight into its cells in breadth-first order,
/// each cell's children side by side in child order, one cache line a cell:
/// the segment query then walks contiguous memory instead of chasing one
/// allocation per cell. The cells are those of the pointer octree over the
/// same records (the same splits, boxes and leaf triangles in order); the
/// leaves' triangles lie in one array in cell order.
struct DelaunayMesher::FlatOctree {
  struct alignas(64) Node {
    Vector3d low = Vector3d::Zero(), high = Vector3d::Zero();
    const IndexedTriangle* triangles = nullptr;
    std::int32_t triangleCount = 0;
    /// The first child's index times 16 plus the number of children.
    std::uint32_t children = 0;
    // A child block starting at 9 with 3 children is stored as 9 * 16 + 3 = 147; shifting by four
    // gives 9 and masking gives 3. Four bits are enough because a cell has at most eight children.
    std::uint32_t firstChild() const { return children >> 4; }
    std::uint32_t childCount() const { return children & 15u; }
  };
  std::vector<Node> nodes;
  std::vector<IndexedTriangle> triangles;
  /// Levels below the root.
  int depth = 0;

  FlatOctree(const std::vector<IndexedTriangle>& records, int maxTrianglesPerCell, int maxDepth) {
    using Tree = Octree<IndexedTriangle>;
    struct Cell {
      std::vector<int> indices;
      BoundingBox box;
      int wholeCopySplits = 0;
    };
    struct Split {
      bool split = false;
      std::array<BoundingBox, 8> childBoxes;
      std::array<std::vector<int>, 8> lists;
      std::array<int, 8> childSplits{};
    };
    std::vector<Cell> level(1);
    level[0].indices.resize(records.size());
    std::iota(level[0].indices.begin(), level[0].indices.end(), 0);
    level[0].box = Tree::rootBox(records);
    Tree::checkBox(records, level[0].box);
    const bool bounded = Tree::boundedBuild(records, level[0].box);
    nodes.emplace_back();
    std::vector<std::size_t> firstTriangle;  // of each cell, into `triangles`
    constexpr std::size_t chunk = 1024;      // cells split side by side at a time
    std::vector<Split> splits(chunk);
    for (std::size_t levelStart = 0; !level.empty(); ++depth) {
      std::vector<Cell> next;
      for (std::size_t start = 0; start < level.size(); start += chunk) {
        const std::size_t end = std::min(level.size(), start + chunk);
        // Most cells hold a handful of triangles: tasks take 32 of them.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(start, end, 32), [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const Cell& cell = level[i];
            Split& s = splits[i - start];
            s.split = Tree::split(records, cell.indices, cell.box, depth, maxDepth, maxTrianglesPerCell,
                                  cell.wholeCopySplits, bounded, s.childBoxes, s.lists, s.childSplits);
          }
        });
        // The layout follows in cell order.
        for (std::size_t i = start; i < end; ++i) {
          Cell& cell = level[i];
          Split& s = splits[i - start];
          // nodes grows by as many entries as next receives, in the same order, so cell i of a
          // level is found at levelStart + i. Anything that skips a cell in one of them must skip
          // it in the other.
          const std::size_t at = levelStart + i;
          nodes[at].low = cell.box.bmin;
          nodes[at].high = cell.box.bmax;
          firstTriangle.push_back(triangles.size());
          if (!s.split) {
            nodes[at].triangleCount = static_cast<std::int32_t>(cell.indices.size());
            for (int t : cell.indices) triangles.push_back(records[static_cast<std::size_t>(t)]);
            std::vector<int>().swap(cell.indices);
            continue;
          }
          std::vector<int>().swap(cell.indices);
          // The child index shares 32 bits with the 4-bit count and so has 28 bits. The limit is
          // tested with room for the eight children this cell may still add.
          if (nodes.size() >= (std::size_t{1} << 28) - 8) {
            throw std::length_error("DelaunayMesher: boundary octree too large");
          }
          std::uint32_t count = 0;
          const auto first = static_cast<std::uint32_t>(nodes.size());
          for (int c = 0; c < 8; ++c) {
            if (s.lists[c].empty()) continue;
            next.push_back(Cell{std::move(s.lists[c]), s.childBoxes[c], s.childSplits[c]});
            s.lists[c].clear();
            ++count;
          }
          nodes[at].children = first << 4 | count;
          nodes.resize(nodes.size() + count);
        }
      }
      levelStart += level.size();
      level = std::move(next);
    }
    // The loop counts one past the last level that had cells; a tree that is just a root ends with
    // depth 0.
    --depth;
    // The pointers are set last because the triangle array may move while it grows. Split cells
    // get one too, with a count of zero.
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].triangles = triangles.data() + firstTriangle[i];
  }
};

bool DelaunayMesher::segmentClear(const Vector3d& from, const Vector3d& to) const {
  // The octree's segment query, stopped at the first triangle met. A cell
  // apart from the segment's own box by more than rounding is passed over
  // without the entry-point test, and is never put on the stack.
  const Vector3d end = to + 1e-10 * (from - to);
  const Vector3d low = from.cwiseMin(end), high = from.cwiseMax(end);
  // The margin grows with the size of the coordinates, since their rounding error does; a fixed
  // one would be too tight far from the origin.
  const double slack = 1e-12 * (1.0 + low.cwiseAbs().maxCoeff() + high.cwiseAbs().maxCoeff());
  const FlatOctree::Node* nodes = boundaryOctree->nodes.data();
  const auto apart = [&](const FlatOctree::Node& node) {
    return (high - node.low).minCoeff() < -slack || (node.high - low).minCoeff() < -slack;
  };
  if (apart(nodes[0])) return true;
  // At most seven cells wait on each level above the one being looked at.
  int* stack = segmentNodes.data();
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const FlatOctree::Node& node = nodes[stack[--top]];
    Vector3d entry;
    if (!BoundingBox::segmentMeetsBox(node.low, node.high, from, end, entry)) continue;
    for (int t = 0; t < node.triangleCount; ++t) {
      Vector3d point;
      if (node.triangles[t].intersectSegment(from, end, point) == 1) return false;
    }
    const int first = static_cast<int>(node.firstChild());
    // Children are pushed from last to first, so the first child is looked at first. Cells clearly
    // apart from the segment are left out, which saves their box test.
    for (int c = static_cast<int>(node.childCount()) - 1; c >= 0; --c) {
      if (!apart(nodes[first + c])) stack[top++] = first + c;
    }
  }
  return true;
}

void DelaunayMesher::constrainedRegion(int a, std::vector<Ball*>& region) {
  // The balls whose circumsphere holds or touches the point and whose four
  // vertices the point sees, grown from one of them over shared faces: the
  // connected part around the point, which is the cavity that can be
  // re-triangulated from it.
  const Vector3d& p = vertices[a];
  // Each vertex's visibility is decided once per insertion.
  if (visibility.size() < vertices.size()) visibility.resize(vertices.size(), Visibility{0, false});
  if (++visibilityStamp == 0) {  // wrapped: forget every old answer
    std::fill(visibility.begin(), visibility.end(), Visibility{0, false});
    visibilityStamp = 1;
  }
  const std::uint32_t stamp = visibilityStamp;
  // ballVerticesVisible may have answered for the same position a moment ago; its four clear lines
  // of sight are taken over if the coordinates agree bit for bit. They are used for one insertion
  // and then forgotten.
  if (seenVertices[0] >= 0 && std::memcmp(seenFrom.data(), p.data(), sizeof(double) * 3) == 0) {
    for (int w : seenVertices) visibility[static_cast<std::size_t>(w)] = Visibility{stamp, true};
  }
  seenVertices.fill(-1);
  const auto visible = [&](int w) {
    Visibility& known = visibility[static_cast<std::size_t>(w)];
    if (known.stamp != stamp) known = Visibility{stamp, segmentClear(p, vertices[w])};
    return known.clear;
  };
  const auto conflicts = [&](const Ball* b) {
    // A positive answer means outside the sphere, so touching counts as conflict here. Virtual
    // balls never join, which keeps the cavity inside the boundary. The sphere is tested first
    // because the lines of sight cost more.
    if (b->isVirtual() || query->inSphere(p, b->v[0], b->v[1], b->v[2], b->v[3]) > 0) return false;
    for (int w : b->v) {
      if (!visible(w)) return false;
    }
    return true;
  };
  Ball* seed = nullptr;
  // A seed passed to addPoint spares the scan over all balls, but only if it is still in the mesh
  // and really in conflict.
  if (conflictSeed != nullptr && balls.contains(conflictSeed) && conflicts(conflictSeed)) seed = conflictSeed;
  if (seed == nullptr) {
    // Prefer a ball that holds the point; else the first ball in conflict.
    for (Ball* b : balls) {
      if (!conflicts(b)) continue;
      if (seed == nullptr) seed = b;
      if (query->inTetrahedron(p, b->v[0], b->v[1], b->v[2], b->v[3]) <= 0) {
        seed = b;
        break;
      }
    }
  }
  if (seed == nullptr) return;
  std::vector<Ball*>& side = scratch.side;
  side.clear();
  // The test answers -1 or 1, so side stays empty here and needs no follow-up.
  growRegion(seed, [&](const Ball* n) { return conflicts(n) ? -1 : 1; }, region, side);
}

// Replaces a cavity by balls around vertex a. The cavity is what the caller left in removedBalls,
// or else comes from the walk, or from the visibility search once there is a boundary. Everything
// is verified first, and links are changed only when the new balls are known to fit. It returns
// false for a bad index, a vertex already in the mesh, an empty region or a failed check.
bool DelaunayMesher::insertVertex(int a) {
  if (a < 0 || a >= static_cast<int>(vertices.size()) || vertexBalls[a] != nullptr) return false;
  std::vector<Ball*>& region = scratch.region;
  region.clear();
  const bool given = !removedBalls.empty();
  if (given) {
    // A given region must be live balls: the balls a finished insertion
    // removed are still linked to the balls it replaced.
    region = removedBalls.toVector();
    for (const Ball* r : region) {
      if (!balls.contains(r)) {
        // Here and at the failures below, a given region is emptied without freeing: its balls are
        // still part of the mesh, and freeRemovedBalls would otherwise release them later.
        removedBalls.clear();
        return false;
      }
    }
  } else if (boundaryOctree == nullptr) {
    locateAndGrow(a, region);
  } else {
    constrainedRegion(a, region);
  }
  if (region.empty()) return false;
  // Sorting by id makes the numbering of the new balls independent of the order in which the
  // region was grown.
  std::sort(region.begin(), region.end(), [](const Ball* x, const Ball* y) { return x->id < y->id; });
  // Marks are drawn again because the region may hold balls that the search did not mark: those of
  // a given region and the touching hull balls added at the end.
  const std::uint32_t mark = nextMarks() + 1;
  for (Ball* r : region) r->mark = mark;

  // The faces between the region and the rest, from the newest region ball down.
  std::vector<BoundaryFace>& faces = scratch.faces;
  faces.clear();
  for (auto it = region.rbegin(); it != region.rend(); ++it) {
    Ball* r = *it;
    for (int k = 0; k < 4; ++k) {
      Ball* n = r->neighbour[k];
      if (n != nullptr && n->mark == mark) continue;
      if (n == nullptr) {  // an open face: nothing to link the new ball to
        if (given) removedBalls.clear();
        return false;
      }
      faces.push_back({r->rotatedFace(k), n, r});
    }
  }

  // Check the new balls before changing anything, so that a failed check
  // leaves the structure as it was: a face with the virtual vertex must
  // belong to its region ball, and the faces through a must pair up.
  for (const BoundaryFace& f : faces) {
    if (f.face[0] != -1) continue;
    const auto& w = f.inside->v;
    // Equal indices cancel under exclusive or, leaving the ball's vertex that is not on the face.
    // For a ball (-1, 4, 7, 9) and face (-1, 7, 9) the result is 4; a face that is not the ball's
    // own gives a number outside its three vertices.
    const int x = w[1] ^ w[2] ^ w[3] ^ f.face[1] ^ f.face[2];
    if (x != w[1] && x != w[2] && x != w[3]) {
      if (given) removedBalls.clear();
      return false;
    }
  }
  // Inside a boundary the cavity comes from a search that need not give a
  // region star-shaped from a: a face that a does not see from inside would
  // make a flat or inverted ball.
  if (boundaryOctree != nullptr) {
    for (const BoundaryFace& f : faces) {
      // The faces look out of the cavity, so a point inside is on their negative side. Zero would
      // give a flat ball and a positive value an inverted one.
      if (f.face[0] != -1 && query->orientation(a, f.face[0], f.face[1], f.face[2]) != -1) {
        if (given) removedBalls.clear();
        return false;
      }
    }
  }

  // The faces through a pair up by their edge opposite a: each such edge
  // must be met by exactly two boundary faces. Found through a small
  // open-addressed table, before anything changes.
  const auto edgeKey = [](int x, int y) {
    if (x > y) std::swap(x, y);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
  };
  // Slots of earlier insertions count as empty: their stamp is older.
  std::vector<Spoke>& table = spokeScratch;
  if (table.size() < 4 * faces.size()) {
    // Four slots per face keep probe chains short: 20 faces ask for 80 slots and get 128, for the
    // 30 edges of a closed cavity. The size must be a power of two, because slots are wrapped with
    // a bit mask.
    std::size_t grown = 64;
    while (grown < 4 * faces.size()) grown *= 2;
    table.assign(grown, Spoke{0, 0, 0, 0, 0, 0});
  }
  const std::size_t capacity = table.size();
  if (++spokeStamp == 0) {  // wrapped: forget every old slot
    std::fill(table.begin(), table.end(), Spoke{0, 0, 0, 0, 0, 0});
    spokeStamp = 1;
  }
  const std::uint32_t stamp = spokeStamp;
  std::vector<SpokePair>& pairs = pairScratch;
  pairs.clear();
  bool paired = true;
  for (std::size_t i = 0; paired && i < faces.size(); ++i) {
    const FaceKey& f = faces[i].face;
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t edge = edgeKey(f[(c + 1) % 3], f[(c + 2) % 3]);
      std::size_t slot = static_cast<std::size_t>((edge * 0x9E3779B97F4A7C15ull) >> 40) & (capacity - 1);
      while (table[slot].stamp == stamp && table[slot].edge != edge) slot = (slot + 1) & (capacity - 1);
      Spoke& s = table[slot];
      if (s.stamp != stamp) {
        // The first face on an edge opens the slot, a second one completes the pair, and a third
        // means the surface touches itself along that edge.
        s = Spoke{edge, stamp, static_cast<int>(i), c, -1, 0};
      } else if (s.other < 0) {
        s.other = static_cast<int>(i);
        s.otherCorner = c;
        pairs.push_back({s.face, s.corner, s.other, s.otherCorner});
      } else {
        paired = false;  // a third face on one edge
        break;
      }
    }
  }
  // On a closed surface every edge belongs to two faces, so twice the edges equals three times the
  // faces. A cavity of one ball has 4 faces and 6 edges: 12 on both sides. An edge met just once
  // breaks the balance.
  if (!paired || 2 * pairs.size() != 3 * faces.size()) {
    DELAUNAY_STREAM(corelog::Verbosity_DETAIL) << "Neighbor structure error";
    if (given) removedBalls.clear();
    return false;
  }

  // The old dual edges must be recorded before any relinking, since voronoiEdge reads the
  // neighbours that are about to be overwritten.
  if (trackVoronoiEdges) {
    for (auto it = region.rbegin(); it != region.rend(); ++it) {
      for (int k = 0; k < 4; ++k) {
        const FaceKey key = (*it)->faceKey(k);
        if (key[0] != -1) removedFaceEdges[key] = voronoiEdge(**it, k);
      }
    }
  }

  newBalls.clear();
  std::vector<Ball*>& created = scratch.created;
  created.assign(faces.size(), nullptr);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const FaceKey& f = faces[i].face;
    Ball* b = createBall(a, f[0], f[1], f[2]);
    created[i] = b;
    // Virtual balls are not noted for the face's vertices, so the walks that start from
    // vertexBalls normally begin in a finite ball.
    if (!b->isVirtual()) {
      for (int x : f) vertexBalls[x] = b;
    }
    Ball* n = faces[i].outside;
    const int kb = b->position(a);
    // The outside ball's face is the one across which it saw the region ball.
    int kn = -1;
    for (int k = 0; k < 4; ++k) {
      if (n->neighbour[k] == faces[i].inside) kn = k;
    }
    const FaceKey key = sorted3(f[0], f[1], f[2]);
    // Two balls may share more than one face, and then the link found above can belong to another
    // of them. The vertex opposite the right face cannot lie on it, so in that case the face is
    // looked up by its key.
    if (kn < 0 || n->v[kn] == f[0] || n->v[kn] == f[1] || n->v[kn] == f[2]) kn = n->findFace(key);
    b->neighbour[kb] = n;
    n->neighbour[kn] = b;
    if (trackVoronoiEdges && key[0] != -1) newFaceEdges[key] = voronoiEdge(*n, kn);
    balls.insert(b);
    newBalls.insert(b);
  }
  // Two new balls meet across the face through a and their shared edge: in
  // each, the face opposite the boundary face's remaining corner.
  for (const SpokePair& p : pairs) {
    Ball* earlier = created[p.face];
    Ball* later = created[p.other];
    // The stored corner is the one off the shared edge. The face opposite it contains a and that
    // edge, which is exactly where the two balls touch.
    const int ke = earlier->position(faces[p.face].face[p.corner]);
    const int kl = later->position(faces[p.other].face[p.otherCorner]);
    earlier->neighbour[ke] = later;
    later->neighbour[kl] = earlier;
    if (trackVoronoiEdges) {
      const FaceKey key = later->faceKey(kl);
      if (key[0] != -1) newFaceEdges[key] = voronoiEdge(*later, kl);
    }
  }

  for (Ball* r : region) {
    balls.erase(r);
    // The replaced balls are not freed yet, so that a caller can still inspect what was removed;
    // the next addition or clear releases them. A given region is in the list already.
    if (!given) removedBalls.insert(r);
  }
  // This may be a virtual ball. walkStart and traceSegment allow for it by stepping to the finite
  // ball behind its hull face.
  vertexBalls[a] = newBalls.first();
  // A vertex left inside the cavity (possible only with inconsistent
  // floating-point answers) must not keep a pointer to a removed ball.
  for (Ball* r : region) {
    for (int w : r->v) {
      if (w >= 0 && vertexBalls[w] == r) vertexBalls[w] = nullptr;
    }
  }
  rememberInserted(a);
  return true;
}

bool DelaunayMesher::addPoint(const Vector3d& position, const Ball* seed) {
  // The seed is kept only if it is a live ball under its own id, and is dropped again after the
  // insertion, so that no pointer to a replaced ball survives the call.
  conflictSeed = (seed != nullptr && balls.containsId(seed->id, seed)) ? const_cast<Ball*>(seed) : nullptr;
  const bool added = addPointUnseeded(position);
  conflictSeed = nullptr;
  return added;
}

bool DelaunayMesher::addPointUnseeded(const Vector3d& position) {
  if (query == nullptr) {
    DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "DelaunayMesher: cannot add a point before a build";
    return false;
  }
  if (!isFinite(position)) {
    DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "DelaunayMesher: the added point is not finite: " << position;
    return false;
  }
  if (trackVoronoiEdges) {
    newFaceEdges.clear();
    removedFaceEdges.clear();
  }
  // As in build, leftovers must go first, or they would be taken for a given cavity. Because this
  // happens before the duplicate test, a refused duplicate also leaves both change lists empty.
  freeRemovedBalls();
  newBalls.clear();
  if (!vertexSet.insert(position).second) return false;
  // The winding number is near 1 or -1 inside a closed surface and near 0 outside, so 0.5
  // separates the two; the absolute value makes the surface's orientation irrelevant.
  if (boundaryOctree != nullptr && boundaryMesh != nullptr && std::abs((*boundaryWinding)(position)) < 0.5) {
    return false;
  }
  vertices.push_back(position);
  vertexBalls.push_back(nullptr);
  // The predicates work on their own copy of the positions, so it must grow together with vertices
  // and vertexBalls to keep one index valid for all three.
  query->addVertex(position);
  return insertVertex(static_cast<int>(vertices.size()) - 1);
}

int DelaunayMesher::inBall(const BallRecord& ball, int a) {
  const auto& w = ball.v;
  // A hull face of a virtual ball looks into the mesh, so -1 means the point lies beyond it and
  // sees the face, which is a conflict. Zero, a point in the face's plane, is passed on to the
  // caller.
  if (ball.isVirtual()) return query->orientation(a, w[1], w[2], w[3]);
  const int s = query->inSphere(a, w[0], w[1], w[2], w[3]);
  if (s != 0) return s;
  // On the circumsphere: decide as if the highest-numbered of the five
  // points were perturbed, by orientations of the sorted indices.
  std::array<int, 5> x{w[0], w[1], w[2], w[3], a};
  int exchanges = 0;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j + 1 < 5 - i; ++j) {
      if (x[j] > x[j + 1]) {
        std::swap(x[j], x[j + 1]);
        ++exchanges;
      }
    }
  }
  const bool odd = exchanges % 2 == 1;
  const int g = query->orientation(x[4], x[1], x[2], x[3]);
  if (g != 0) return odd ? g : -g;
  const int h = query->orientation(x[4], x[0], x[2], x[3]);
  if (h != 0) return odd ? -h : h;
  // Five coplanar points: only a flat ball (inconsistent floating-point
  // answers) gets here. Reported, and answered as no conflict so that the
  // structure stays consistent.
  {
    corelog::StreamLogger message(corelog::Verbosity_ERROR, __FILE__, __LINE__);
    writeIndexQuadruple(message, w[0], w[1], w[2], w[3]) << " " << a;
  }
  DELAUNAY_STREAM(corelog::Verbosity_ERROR) << vertices[w[0]] << " " << vertices[w[1]] << " " << vertices[w[2]]
                                            << " " << vertices[w[3]] << " " << vertices[a];
  DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "0 0 0";
  return 1;
}

// The variant for a position that is not a vertex of the mesh. Having no index it cannot break
// ties, so it returns 0 for a point on the sphere. For a virtual ball it looks at the hull
// triangle's own sphere instead of the side of its plane.
int DelaunayMesher::inBallAt(const BallRecord& ball, const Vector3d& position) {
  const auto& w = ball.v;
  if (!ball.isVirtual()) return query->inSphere(position, w[0], w[1], w[2], w[3]);
  if (query->orientation(position, w[1], w[2], w[3]) == 0) return 0;
  return query->inTriangleSphere(position, w[1], w[2], w[3]);
}

bool DelaunayMesher::ballVerticesVisible(const BallRecord& ball, const Vector3d& position) {
  if (boundaryOctree == nullptr) return true;
  if (ball.isVirtual()) return false;
  // Cleared first, so that a call ending at a hidden vertex leaves no answers from an earlier
  // position behind.
  seenVertices.fill(-1);
  for (int w : ball.v) {
    if (!segmentClear(position, vertices[w])) return false;
  }
  seenFrom = position;
  seenVertices = ball.v;
  return true;
}

TetMesh* DelaunayMesher::createTetMesh() const {
  std::vector<int> elements;
  for (const Ball* b : balls) {
    if (b->isVirtual()) continue;
    elements.insert(elements.end(), b->v.begin(), b->v.end());
  }
  std::vector<double> positions(3 * vertices.size());
  // All vertices are copied, including any that no tet uses, so that mesh and mesher share their
  // vertex numbers. The caller owns the returned mesh.
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    for (int j = 0; j < 3; ++j) positions[3 * i + j] = vertices[i][j];
  }
  return new TetMesh(static_cast<int>(vertices.size()), positions.data(), static_cast<int>(elements.size() / 4),
                     elements.data(), 1000000.0, 0.45, 1000.0);
}

void DelaunayMesher::logBall(int verbosity, const BallRecord& ball, const char* prefix) const {
  corelog::StreamLogger message(verbosity, __FILE__, __LINE__);
  message << prefix;
  writeIndexQuadruple(message, ball.v[0], ball.v[1], ball.v[2], ball.v[3]);
}

bool DelaunayMesher::checkDelaunay() {
  DELAUNAY_STREAM(corelog::Verbosity_DETAIL) << "Checking delaunay ";
  const int n = static_cast<int>(vertices.size());
  if (query == nullptr || n == 0) return true;

  // The same answer as testing every vertex against every ball, with the
  // vertices that lie clearly outside a sphere or a hull plane skipped: a
  // grid over the vertices gives the candidates of a well-shaped ball, and a
  // margin far above the rounding of the tests keeps every vertex on or
  // inside a sphere among them.
  Vector3d lo = vertices[0], hi = vertices[0];
  for (const Vector3d& p : vertices) {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  // The tiny lower bound avoids dividing by zero when the vertices coincide.
  const double extent = std::max((hi - lo).maxCoeff(), 1e-300);
  // Aims at about two vertices per cell: 1000 vertices give the cube root of 500, cut to 7, and so
  // 343 cells.
  const int side = std::clamp(static_cast<int>(std::cbrt(n / 2.0)), 1, 256);
  const double cell = extent / side;
  const auto cellIndex = [&](double x, int axis) {
    return std::clamp(static_cast<int>((x - lo[axis]) / cell), 0, side - 1);
  };
  std::vector<std::vector<int>> grid(static_cast<std::size_t>(side) * side * side);
  for (int i = 0; i < n; ++i) {
    const Vector3d& p = vertices[i];
    grid[(static_cast<std::size_t>(cellIndex(p[2], 2)) * side + cellIndex(p[1], 1)) * side + cellIndex(p[0], 0)]
        .push_back(i);
  }

  std::vector<int> candidates;
  for (Ball* b : balls) {
    candidates.clear();
    const auto& w = b->v;
    if (b->isVirtual()) {
      // A vertex conflicts with a hull face only on its outer side.
      const Vector3d& p1 = vertices[w[1]];
      const Vector3d normal = (vertices[w[2]] - p1).cross(vertices[w[3]] - p1);
      const double scale = normal.norm();
      for (int i = 0; i < n; ++i) {
        const Vector3d d = vertices[i] - p1;
        // The normal points into the mesh, so this keeps the vertices beyond the plane and those
        // within a relative margin of it. The exact decision is left to inBall.
        if (normal.dot(d) < 1e-9 * scale * d.norm()) candidates.push_back(i);
      }
    } else {
      const Vector3d& p0 = vertices[w[0]];
      const Vector3d a1 = vertices[w[1]] - p0, a2 = vertices[w[2]] - p0, a3 = vertices[w[3]] - p0;
      const Vector3d c23 = a2.cross(a3), c31 = a3.cross(a1), c12 = a1.cross(a2);
      const double det = a1.dot(c23);
      const double quality = std::abs(det) / (a1.norm() * a2.norm() * a3.norm());
      const Vector3d local = (a1.squaredNorm() * c23 + a2.squaredNorm() * c31 + a3.squaredNorm() * c12) / (2.0 * det);
      const double radius = local.norm();
      // For thin balls the computed centre is unreliable, and for huge ones the grid saves
      // nothing, so every vertex is tested. The negated comparison also catches a NaN quality.
      if (!(quality > 1e-4) || !std::isfinite(radius) || radius > extent) {
        for (int i = 0; i < n; ++i) candidates.push_back(i);
      } else {
        const Vector3d center = p0 + local;
        const double reach = radius * (1.0 + 1e-6) + 1e-12 * extent;
        int from[3], to[3];
        for (int axis = 0; axis < 3; ++axis) {
          from[axis] = cellIndex(center[axis] - reach, axis);
          to[axis] = cellIndex(center[axis] + reach, axis);
        }
        for (int z = from[2]; z <= to[2]; ++z)
          for (int y = from[1]; y <= to[1]; ++y)
            for (int x = from[0]; x <= to[0]; ++x)
              for (int i : grid[(static_cast<std::size_t>(z) * side + y) * side + x]) {
                if ((vertices[i] - center).norm() <= reach) candidates.push_back(i);
              }
        // Cells are visited in space order; sorting restores index order, so the vertex reported
        // is the one a plain scan would meet first.
        std::sort(candidates.begin(), candidates.end());
      }
    }
    for (int i : candidates) {
      if (b->position(i) >= 0 || inBall(*b, i) != -1) continue;
      DELAUNAY_STREAM(corelog::Verbosity_DETAIL)
          << "point " << i << " " << vertices[i] << " is inside ball: ";
      if (b->isVirtual()) {
        DELAUNAY_STREAM(corelog::Verbosity_DETAIL) << "Infite " << w[1] << vertices[w[1]] << " " << w[2]
                                                   << vertices[w[2]] << " " << w[3] << vertices[w[3]];
      } else {
        DELAUNAY_STREAM(corelog::Verbosity_DETAIL)
            << " center: " << b->center << ", r=" << (b->center - vertices[w[0]]).norm()
            << " lenth from point to center: " << (b->center - vertices[i]).norm();
        logBall(corelog::Verbosity_DETAIL, *b, "regular ball ");
      }
      return false;
    }
  }
  return true;
}

void DelaunayMesher::clear() {
  freeRemovedBalls();
  // The pointers are copied out because clearing the set can still write to its balls; they are
  // freed only after both sets have let go of them. Ball ids are not restarted, so an id from an
  // earlier build does not name a new ball.
  const std::vector<Ball*> all = balls.toVector();
  balls.clear();
  newBalls.clear();
  for (Ball* b : all) freeBall(b);
  query.reset();
  epsilon = 0.0;
  vertices.clear();
  precisionMode = 1;
  removedFaceEdges.clear();
  newFaceEdges.clear();
  boundaryOctree.reset();
  boundaryWinding.reset();
  seenVertices.fill(-1);
  boundaryMesh.reset();
  vertexSet.clear();
  // Open faces and vertex balls point at balls that are gone now.
  openFaces.clear();
  vertexBalls.clear();
  locateGrid = LocateGrid();
  lastInserted = -1;
  edited = false;
}

// ---------------------------------------------------------------- editing

namespace {

/// For a vertex at position j: the face opposite j, then the three faces through j.
constexpr int kFan[4][4] = {{0, 1, 2, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 1, 0, 2}};
/// For an edge from position j to position m: a third position E[j][m] such that
/// (j, m, E[j][m], E[m][j]) is an even permutation.
constexpr int kTurn[4][4] = {{-1, 2, 3, 1}, {3, -1, 0, 2}, {1, 3, -1, 0}, {2, 0, 1, -1}};

/// Edge k of a triangle: the one opposite corner k.
DelaunayMesher::Edge triangleEdge(const DelaunayMesher::FaceKey& t, int k) {
  return {t[(k + 1) % 3], t[(k + 2) % 3]};
}

DelaunayMesher::Edge sortedEdge(const DelaunayMesher::Edge& e) {
  return e.first < e.second ? e : DelaunayMesher::Edge{e.second, e.first};
}

}  // namespace

int DelaunayMesher::ballUseCount(std::int64_t id) const {
  const auto it = ballUseCounts.find(id);
  return it == ballUseCounts.end() ? 0 : it->second;
}

// Adds a ball and links it through openFaces. A face seen for the first time waits there with its
// ball; when a second ball brings the same face, the two are linked and the entry goes. The map
// thus holds the faces that have a ball on one side only.
DelaunayMesher::Ball* DelaunayMesher::addBall(int w0, int w1, int w2, int w3) {
  edited = true;
  Ball* b = createBall(w0, w1, w2, w3);
  for (int w : b->v) {
    if (w >= 0) vertexBalls[w] = b;
  }
  balls.insert(b);
  for (int k = 0; k < 4; ++k) {
    const FaceKey key = b->faceKey(k);
    const auto it = openFaces.find(key);
    if (it == openFaces.end()) {
      openFaces.emplace(key, b);
      continue;
    }
    Ball* other = it->second;
    b->neighbour[k] = other;
    other->neighbour[other->findFace(key)] = b;
    openFaces.erase(it);
  }
  return b;
}

// The reverse of addBall: a face that was open vanishes, and a face shared with a neighbour
// becomes open on the neighbour's side. The ball is freed at once, so callers must not touch it
// afterwards. A null pointer or a ball outside the mesh is ignored.
void DelaunayMesher::removeBall(Ball* ball) {
  if (ball == nullptr || !balls.contains(ball)) return;
  edited = true;
  for (int k = 0; k < 4; ++k) {
    const FaceKey key = ball->faceKey(k);
    const auto it = openFaces.find(key);
    if (it != openFaces.end()) {
      openFaces.erase(it);
      continue;
    }
    Ball* n = ball->neighbour[k];
    if (n == nullptr) continue;
    openFaces.emplace(key, n);
    n->neighbour[n->findFace(key)] = nullptr;
  }
  for (int w : ball->v) {
    // The entry is emptied rather than redirected; the next ball added at that vertex fills it.
    if (w >= 0 && vertexBalls[w] == ball) vertexBalls[w] = nullptr;
  }
  balls.erase(ball);
  newBalls.erase(ball);
  freeBall(ball);
}

// Covers each open face with a virtual ball and turns those faces into the surface that
// constrainedRegion, addPoint and the visibility tests use from then on. Without open faces it
// leaves any earlier boundary as it is.
int DelaunayMesher::closeBoundary() {
  edited = true;
  std::vector<int> triangles;
  auto it = openFaces.begin();
  while (it != openFaces.end()) {
    const FaceKey key = it->first;
    Ball* b = it->second;
    const auto following = std::next(it);
    const bool last = following == openFaces.end();
    // Adding the cap erases this face's entry and adds or removes entries of its side faces, so a
    // held iterator could dangle. The next key is remembered and searched again; the side faces
    // contain -1 and sort before it.
    const FaceKey next = last ? FaceKey{} : following->first;
    // Taken in the ball's own winding, since the sorted key no longer tells inside from outside.
    const FaceKey face = b->rotatedFace(b->findFace(key));
    triangles.insert(triangles.end(), face.begin(), face.end());
    addBall(-1, key[0], key[1], key[2]);
    if (last) break;
    it = openFaces.lower_bound(next);
  }
  if (triangles.empty()) return 0;  // nothing was open: no boundary to keep to
  std::vector<double> positions(3 * vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    for (int j = 0; j < 3; ++j) positions[3 * i + j] = vertices[i][j];
  }
  boundaryMesh = std::make_unique<ObjMesh>(static_cast<int>(vertices.size()), positions.data(),
                                           static_cast<int>(triangles.size() / 3), triangles.data());
  std::vector<IndexedTriangle> records;
  for (auto& chunk : ObjMeshOctree<IndexedTriangle>::buildTriangleRecords(*boundaryMesh)) {
    records.insert(records.end(), chunk.begin(), chunk.end());
  }
  boundaryOctree = std::make_unique<FlatOctree>(records, 5, 10);
  // Taking one cell off the stack and putting back up to eight adds at most seven per level. A
  // tree of depth 10 needs 78 entries, and segmentClear relies on this without checking.
  segmentNodes.assign(static_cast<std::size_t>(7 * boundaryOctree->depth + 8), 0);
  boundaryWinding = std::make_unique<WindingNumberTree>(*boundaryMesh);
  seenVertices.fill(-1);
  return 0;
}

// Replaces two balls sharing a face by three balls around the segment joining their opposite
// vertices. It returns 8 when done; other results mean nothing was changed, and callers read 0 to
// 2, or 4 to 6 less 4, as the triangle edge in the way. The ball on edge number pick is handed out
// through outBall.
int DelaunayMesher::flip23(const FaceKey& face, Ball* a, Ball* b, int pick, Ball** outBall, int allowedEdge) {
  if (a->isVirtual() != b->isVirtual()) return 1;
  const FaceKey key = sorted3(face[0], face[1], face[2]);
  const int ka = a->findFace(key), kb = b->findFace(key);
  if (ka < 0 || kb < 0) return 1;
  int d = a->v[ka], f = b->v[kb];
  if (face[0] != -1) {
    // Puts d on the positive side of the face, so that the order edge, f, d gives the three new
    // balls a positive orientation.
    if (query->orientation(d, face[0], face[1], face[2]) == -1) std::swap(d, f);
    const int r = query->classifySegmentThroughTriangle(face, d, f);
    // With allowedEdge = -1 the second value is 3, which the first test has already returned, so
    // only a pass through the interior is accepted. A real edge number also lets the segment run
    // through that edge, which makes one new ball flat.
    if (r < 4 || (r != 8 && r != 4 + allowedEdge)) return r;
    for (int i = 0; i < 4; ++i) {
      if (i == ka) continue;
      const FaceKey fi = a->rotatedFace(i);
      if (query->orientation(f, fi[0], fi[1], fi[2]) == 1) return i;
    }
  }
  // Both balls go before any is added, so that the six outer faces are waiting in openFaces. The
  // shared face opens with the first removal and disappears with the second; the new balls then
  // find the outer faces and each other.
  removeBall(a);
  removeBall(b);
  for (int k = 0; k < 3; ++k) {
    const Edge e = triangleEdge(face, k);
    Ball* created = addBall(e.first, e.second, f, d);
    if (outBall != nullptr && k == pick) *outBall = created;
  }
  return 8;
}

// Replaces the three balls around an edge by two on either side of the triangle of their apexes,
// which removes the edge. It returns 8 when done, -1 when refused, or the number of the triangle
// side the edge passes outside of.
int DelaunayMesher::flip32(const Edge& edge, const EdgeRing& ring) {
  if (ring.size() < 3) return -1;
  const int a0 = ring[0].apex, a1 = ring[1].apex, a2 = ring[2].apex;
  // No position exists for the virtual vertex: such a flip is refused untested.
  if (a0 < 0 || a1 < 0 || a2 < 0 || edge.first < 0 || edge.second < 0) return -1;
  const int c = edge.second, b = edge.first;  // both apexes a0, a1 finite
  const FaceKey r = rotated3(a0, a1, a2);
  for (int k = 0; k < 3; ++k) {
    const Edge e = triangleEdge(r, k);
    if (query->orientation(c, e.first, e.second, b) == 1) return k;
  }
  for (int i = 0; i < 3; ++i) removeBall(ring[i].ball);
  // The two balls lie on opposite sides of the triangle, so the second lists it in reverse to be
  // positive as well.
  addBall(a0, a1, a2, b);
  addBall(a0, a2, a1, c);
  return 8;
}

// Turns around u until it finds the ball through which the segment to v leaves. The low byte of
// the result is the kind: 0 crosses the opposite face, 2 crosses an edge of it, 5 means the edge
// exists. For 0 and 2 the higher bits hold vertex positions in that ball. Negative values are
// failures.
int DelaunayMesher::traceSegment(int u, int v) {
  if (u == v) return -6;
  if (u < 0 || v < 0 || u >= static_cast<int>(vertices.size()) || v >= static_cast<int>(vertices.size())) return -1;
  // A reference on purpose: the walk leaves vertexBalls[u] at the last ball visited, and callers
  // decode the returned positions against that ball.
  Ball*& z = vertexBalls[u];
  if (z != nullptr && z->isVirtual()) z = z->neighbour[0];
  for (std::size_t moves = 0;; ++moves) {
    if (z == nullptr) {
      // No ball to walk from: a failure, not a walk from nowhere.
      DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "Null pointer";
      return -1;
    }
    const int j = z->position(u);
    if (z->isVirtual()) {
      DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "Infinite ball";
      return -2;
    }
    if (j == -1) return -1;
    if (moves > balls.size()) return -4;
    int s[4] = {0, 0, 0, 0};
    int next = -1;
    for (int i = 1; i <= 3; ++i) {
      const FaceKey f = z->rotatedFace(kFan[j][i]);
      s[i] = query->orientation(v, f[0], f[1], f[2]);
      if (s[i] == 1) {
        next = kFan[j][i];
        break;
      }
    }
    if (next >= 0) {
      z = z->neighbour[next];
      continue;
    }
    const int n = (s[1] == -1) + (s[2] == -1) + (s[3] == -1);
    const FaceKey opposite = z->rotatedFace(kFan[j][0]);
    const int g = query->orientation(v, opposite[0], opposite[1], opposite[2]);
    if (g == 1) {
      if (n == 3) return kFan[j][0] << 8;
      if (n == 2) {
        // v lies in the plane of one face through u, so the segment meets the opposite face on the
        // edge between the other two positions. For j = 0 and s[1] = 0 these are 2 and 3, packed
        // as 2 + 512 + 12288 = 12802.
        if (s[1] == 0) return 2 | (kFan[j][2] << 8) | (kFan[j][3] << 12);
        if (s[2] == 0) return 2 | (kFan[j][3] << 8) | (kFan[j][1] << 12);
        return 2 | (kFan[j][1] << 8) | (kFan[j][2] << 12);
      }
      return n == 1 ? 4 : -3;
    }
    // n counts the faces through u that have v strictly inside, and g is 0 or -1. If v is a corner
    // of the ball it lies on the opposite face and on two of the three others, so n = 1, g = 0 and
    // the answer is 5.
    switch (n - g) {
      case 1: return 5;
      case 2: return 3;
      case 3: return 1;
      case 4: return 6;
      default: return -4;
    }
  }
}

// Lists the balls around an existing edge in turning order. Each entry's apex lies on the face
// leading to the next ball, and id and vertices are copied so that the entry can still be checked
// after its ball is gone. An edge that is missing or not fully surrounded gives 0 and an empty
// ring.
int DelaunayMesher::collectEdgeRing(const Edge& edge, EdgeRing& ring) {
  ring.clear();
  const int u = edge.first, v = edge.second;
  const int c = traceSegment(u, v);
  if (c < 0 || (c & 0xFF) != 5) return 0;
  Ball* start = vertexBalls[u];
  Ball* z = start;
  do {
    const int j = z->position(u), m = z->position(v);
    if (j < 0 || m < 0 || ring.size() > balls.size()) {
      ring.clear();
      return 0;
    }
    const int exit = kTurn[m][j];
    ring.push_back({z->v[kTurn[j][m]], z->rotatedFace(exit), z, z->id, z->v});
    z = z->neighbour[exit];
    if (z == nullptr) {
      ring.clear();
      return 0;
    }
    // Moves along with the walk and is back at the start ball when the ring closes.
    vertexBalls[u] = z;
  } while (z != start);
  return static_cast<int>(ring.size());
}

// Makes the edge exist by clearing one obstacle at a time and tracing anew: a crossed face is
// flipped, a crossed edge removed. A success is noted in confirmedEdges, which protects the edge
// from later removals. It returns 0, -2 when an obstacle stays, or -3 after 100 attempts.
int DelaunayMesher::enforceEdge(const Edge& edge, int depth) {
  const int u = edge.first, v = edge.second;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int c = traceSegment(u, v);
    const int kind = c >= 0 ? (c & 0xFF) : -1;
    if (kind == 5) {
      confirmedEdges.insert(sortedEdge(edge));
      return 0;
    }
    Edge blocking{-1, -1};
    Ball* z = vertexBalls[u];
    if (kind == 2) {
      blocking = {z->v[(c >> 8) & 0xF], z->v[(c >> 12) & 0xF]};
    } else if (kind == 0) {
      const int j = z->position(u);
      const FaceKey face = z->rotatedFace(j);
      Ball* across = z->neighbour[j];
      if (across == nullptr) return -2;
      const int r = flip23(face, across, z, -1, nullptr, -1);
      if (r == 8) continue;
      // Both result ranges name a triangle edge: 1 and 5 alike stand for edge 1, the one opposite
      // corner 1 of the face.
      const int k = r >= 4 ? r - 4 : r;
      // Face 3 of A names no triangle edge: nothing to remove, nothing touched.
      if (k < 0 || k > 2) return -2;
      blocking = triangleEdge(face, k);
    }
    if (blocking.first < 0 || blocking.second < 0) return -2;
    if (removeEdge(blocking, depth) != 0) return -2;
  }
  return -3;
}

void DelaunayMesher::releaseBallUses(const EdgeRing& ring) {
  for (const EdgeRingEntry& e : ring) {
    // Looked up by the saved id, because the flips may have freed the ball. The count goes down
    // either way, as it was raised under that id.
    if (!balls.containsId(e.id, e.ball)) {
      corelog::StreamLogger message(corelog::Verbosity_DETAIL, __FILE__, __LINE__);
      message << "Missing ";
      writeIndexQuadruple(message, e.v[0], e.v[1], e.v[2], e.v[3]);
    }
    --ballUseCounts[e.id];
  }
}

// Shrinks the ring of balls around the edge by 2-3 flips until three are left and then removes it
// with a 3-2 flip. It returns 0 on success, -8 for a protected edge, -9 without depth left, -4
// when stuck, and -1 when there is no ring of three or the last flip fails.
int DelaunayMesher::removeEdge(const Edge& edge, int depth) {
  if (confirmedEdges.count(sortedEdge(edge)) != 0) return -8;
  if (depth < 1) return -9;
  EdgeRing ring;
  if (collectEdgeRing(edge, ring) < 3) return -1;
  for (const EdgeRingEntry& e : ring) ++ballUseCounts[e.id];
  // A ball counted twice also belongs to the ring of an outer call, which still relies on it, so a
  // nested removal must leave it alone.
  const auto usable = [&](const EdgeRingEntry& e) { return ballUseCount(e.id) <= 1; };

  while (ring.size() > 3) {
    bool flipped = false;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n && !flipped; ++i) {
      EdgeRingEntry& p = ring[i];
      const EdgeRingEntry& q = ring[(i + 1) % n];
      const bool finite = !p.ball->isVirtual() && !q.ball->isVirtual();
      const bool bothVirtual = p.ball->isVirtual() && q.ball->isVirtual();
      if (!(finite || (bothVirtual && n < 5)) || !usable(p) || !usable(q)) continue;
      int b = 0;
      while (b < 3 && p.exitFace[b] != p.apex) ++b;
      Ball* created = nullptr;
      // b is the corner off the edge being removed, so the new ball asked for is the one that
      // still touches that edge. In a ring of four the flip may make it flat, as the 3-2 flip that
      // follows takes it away again.
      const int r = flip23(p.exitFace, q.ball, p.ball, b, &created, n == 4 ? b : -1);
      if (r != 8) continue;
      // P and S become one entry: S's apex and exit face, the new ball around the edge.
      EdgeRingEntry merged{q.apex, q.exitFace, created, created->id, created->v};
      if (i + 1 < n) {
        ring[i] = merged;
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i + 1));
      } else {
        ring[i] = merged;
        ring.erase(ring.begin());
      }
      ++ballUseCounts[created->id];
      flipped = true;
    }
    if (flipped) continue;

    if (depth >= 2) {
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const EdgeRingEntry p = ring[i];
        const EdgeRingEntry q = ring[(i + 1) % ring.size()];
        // A deeper removal may have taken balls of this ring away.
        if (!balls.containsId(p.id, p.ball) || !balls.containsId(q.id, q.ball)) continue;
        if (p.ball->isVirtual() || q.ball->isVirtual() || !usable(p) || !usable(q)) continue;
        const int r = flip23(p.exitFace, q.ball, p.ball, -1, nullptr, -1);
        if (r == 8) break;  // cannot happen with these balls' edge; kept for safety
        const int k = (r >= 0 && r <= 2) ? r : ((r >= 4 && r <= 6) ? r - 4 : -1);
        if (k < 0) continue;
        if (removeEdge(triangleEdge(p.exitFace, k), depth - 1) == 0) {
          const std::size_t j = (i + 1) % ring.size();
          // The higher index goes first, so that the lower one is still right. For i = 5 in a ring
          // of six, j wraps to 0: entry 5 is erased, then entry 0.
          ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
          ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(std::min(i, j)));
          break;
        }
      }
    }
    releaseBallUses(ring);
    return -4;
  }

  if (flip32(edge, ring) == 8) return 0;
  releaseBallUses(ring);
  DELAUNAY_STREAM(corelog::Verbosity_ERROR) << "FLIP32 fail";
  return -1;
}

// Handles a segment u-v that crosses the edge f-e by putting a new vertex into the balls around
// f-e on one side, between u and v. It returns 100 on success and 200 when refused. The refusals
// come before any ball is changed.
int DelaunayMesher::splitEdge(const Edge& edge) {
  const int u = edge.first, v = edge.second;
  const int c = traceSegment(u, v);
  if (c < 0 || (c & 0xFF) != 2) return 200;
  Ball* z = vertexBalls[u];
  const int pf = (c >> 8) & 0xF, pe = (c >> 12) & 0xF;
  const int f = z->v[pf], e = z->v[pe];
  // Start the ring of f-e at the ball on u's side, whose apex is u.
  Ball* start = z;
  if (start->v[kTurn[pf][pe]] != u) start = start->neighbour[kTurn[pf][pe]];
  if (start == nullptr) return 200;
  // collectEdgeRing starts its search at this entry, so setting it makes the ring begin with the
  // ball whose apex is u.
  vertexBalls[f] = start;
  EdgeRing ring;
  if (collectEdgeRing({f, e}, ring) < 3) return 200;

  int last = -1;
  bool seenV = false, vBeforeVirtual = false, anyVirtual = false;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (ring[i].apex == v) {
      last = static_cast<int>(i);
      seenV = true;
    }
    if (ring[i].apex == -1 || ring[(i + 1) % ring.size()].apex == -1) {
      anyVirtual = true;
      vBeforeVirtual = seenV;
    }
  }
  EdgeRing cavity;
  // Two arcs of the ring lead from u to v, and the one free of virtual balls is wanted. Without
  // virtual balls, v at index 3 or later selects the forward arc; with index 3 in a ring of five
  // that is entries 1 to 3, leaving 4 and 0.
  bool forward = anyVirtual ? vBeforeVirtual : last >= 3;
  if (forward) {
    cavity.assign(ring.begin() + 1, ring.begin() + last + 1);
  } else {
    EdgeRing rotated = ring;
    rotated.push_back(ring.front());
    std::size_t first = 0;
    while (first < rotated.size() && rotated[first].apex != v) ++first;
    if (first + 1 >= rotated.size()) return 200;
    cavity.assign(rotated.begin() + static_cast<std::ptrdiff_t>(first + 1), rotated.end());
  }
  if (cavity.empty()) return 200;
  for (const EdgeRingEntry& entry : cavity) {
    if (entry.ball->isVirtual()) return 200;  // no centroid or volume for such a ball
  }

  // The cavity's boundary faces, each with the ball outside it.
  std::map<FaceKey, std::pair<FaceKey, Ball*>> boundary;
  const auto addFace = [&](Ball* b, int x, int y, int w) {
    const FaceKey key = sorted3(x, y, w);
    const int k = b->findFace(key);
    if (k >= 0) boundary[key] = {rotated3(x, y, w), b->neighbour[k]};
  };
  for (const EdgeRingEntry& entry : cavity) {
    Ball* b = entry.ball;
    const int w = entry.apex;
    const int wPrime = b->v[kTurn[b->position(e)][b->position(f)]];  // opposite the exit face
    // Each face in the order that puts the cavity, and so the Steiner vertex,
    // on its positive side.
    addFace(b, wPrime, w, e);
    addFace(b, w, wPrime, f);
  }
  // The two end faces contain u and v. Together with two faces per ball, three cavity balls have 3
  // * 2 + 2 = 8 boundary faces, and as many new balls.
  if (forward) {
    addFace(cavity.front().ball, e, f, u);
    addFace(cavity.back().ball, f, e, v);
  } else {
    addFace(cavity.front().ball, e, f, v);
    addFace(cavity.back().ball, f, e, u);
  }
  for (const auto& [key, face] : boundary) {
    if (face.second == nullptr) return 200;
  }

  Vector3d weighted = Vector3d::Zero();
  double volume = 0.0;
  for (const EdgeRingEntry& entry : cavity) {
    const auto& w = entry.ball->v;
    const double vol = TetMesh::getTetVolume(vertices[w[0]], vertices[w[1]], vertices[w[2]], vertices[w[3]]);
    // The new vertex is the centroid of the cavity: each ball's own centroid weighted by its
    // volume.
    weighted += vol * (vertices[w[0]] + vertices[w[1]] + vertices[w[2]] + vertices[w[3]]) / 4.0;
    volume += vol;
  }
  if (!(volume > 0.0)) return 200;
  const Vector3d steiner = weighted / volume;
  // The last test that can refuse; from here on the vertex lists and the mesh are changed
  // together.
  if (!vertexSet.insert(steiner).second) return 200;
  edited = true;
  vertices.push_back(steiner);
  query->addVertex(steiner);
  vertexBalls.push_back(nullptr);
  const int s = static_cast<int>(vertices.size()) - 1;

  for (const EdgeRingEntry& entry : cavity) {
    Ball* b = entry.ball;
    for (int w : b->v) {
      if (w >= 0 && vertexBalls[w] == b) vertexBalls[w] = nullptr;
    }
    // Taken out of both sets before it is freed, since a set may still write to the ball while
    // erasing it.
    balls.erase(b);
    newBalls.erase(b);
    freeBall(b);
  }
  std::map<FaceKey, Ball*> pending;
  for (const auto& [key, face] : boundary) {
    const FaceKey& t = face.first;
    Ball* b = createBall(t[0], t[1], t[2], s);
    balls.insert(b);
    for (int w : b->v) {
      if (w >= 0) vertexBalls[w] = b;
    }
    Ball* outside = face.second;
    // The face opposite the new vertex connects to the ball outside the cavity. The other three
    // contain the new vertex and are paired among the new balls through pending, which plays the
    // part of openFaces here.
    b->neighbour[b->position(s)] = outside;
    outside->neighbour[outside->findFace(key)] = b;
    for (int k = 0; k < 4; ++k) {
      if (b->v[k] == s) continue;
      const FaceKey inner = b->faceKey(k);
      const auto it = pending.find(inner);
      if (it == pending.end()) {
        pending.emplace(inner, b);
      } else {
        b->neighbour[k] = it->second;
        it->second->neighbour[it->second->findFace(inner)] = b;
        pending.erase(it);
      }
    }
  }
  return 100;
}

namespace {

/// Whether segment p-q crosses the interior of triangle (t0, t1, t2), both
/// beyond the tolerances of the mesher's test.
bool segmentCrossesTriangle(const Vector3d& p, const Vector3d& q, const Vector3d& t0, const Vector3d& t1,
                            const Vector3d& t2) {
  const Vector3d normal = (t1 - t0).cross(t2 - t0).normalized();
  const double along = normal.dot(q - p);
  // A segment parallel to the plane, or a triangle without area whose normal is zero, counts as no
  // crossing.
  if (along == 0.0) return false;
  const double s = (normal.dot(t0) - normal.dot(p)) / along;
  // The crossing must lie strictly between the ends, so a segment that merely starts or ends on
  // the triangle is not reported.
  if (!(s > 1e-10 && s < 0.9999999999)) return false;
  const Vector3d x = p + s * (q - p);
  // Barycentric coordinates in the coordinate plane where the triangle is largest.
  int drop = 0;
  // Leaving out the largest normal component keeps the projected triangle from collapsing. For a
  // normal of (0.1, 0.2, 0.9) z is dropped and x and y are used.
  if (std::abs(normal[1]) > std::abs(normal[drop])) drop = 1;
  if (std::abs(normal[2]) > std::abs(normal[drop])) drop = 2;
  const int i = (drop + 1) % 3, j = (drop + 2) % 3;
  const double e1i = t1[i] - t0[i], e1j = t1[j] - t0[j], e2i = t2[i] - t0[i], e2j = t2[j] - t0[j];
  const double xi = x[i] - t0[i], xj = x[j] - t0[j];
  const double det = e1i * e2j - e2i * e1j;
  if (det == 0.0) return false;
  const double alpha = (xi * e2j - e2i * xj) / det;
  const double beta = (e1i * xj - xi * e1j) / det;
  // The margin shuts out crossings through the triangle's sides, so shapes that share an edge or a
  // corner do not count as intersecting.
  return alpha >= 1e-10 && beta >= 1e-10 && alpha + beta <= 0.9999999999;
}

}  // namespace

// Reports a real overlap and not mere contact. A triangle corner strictly inside the tet settles
// it at once; otherwise some edge of one shape must cross a face of the other, so tet edges are
// tried against the triangle and triangle edges against the four faces.
bool DelaunayMesher::tetIntersectsTriangle(const Vector3d& p0, const Vector3d& p1, const Vector3d& p2,
                                           const Vector3d& p3, const Vector3d& t0, const Vector3d& t1,
                                           const Vector3d& t2) {
  const Vector3d* p[4] = {&p0, &p1, &p2, &p3};
  Vector3d normal[4];
  double offset[4];
  for (int k = 0; k < 4; ++k) {
    // Face k is the one without p_k; in the order (p1,p2,p3), (p0,p2,p3), (p0,p1,p3), (p0,p1,p2).
    int f[3], m = 0;
    for (int i = 0; i < 4; ++i) {
      if (i != k) f[m++] = i;
    }
    normal[k] = (*p[f[1]] - *p[f[0]]).cross(*p[f[2]] - *p[f[0]]);
    offset[k] = normal[k].dot(*p[f[0]]);
    // Each normal is turned towards the tet's interior, so the four corners may come in either
    // orientation.
    if (normal[k].dot(*p[k]) < offset[k]) {
      normal[k] = -normal[k];
      offset[k] = -offset[k];
    }
  }
  const auto strictlyInside = [&](const Vector3d& q) {
    for (int k = 0; k < 4; ++k) {
      // The normals are not of unit length, so the tolerance is compared with six times the volume
      // spanned by the face and the point, not with a distance.
      if (!(normal[k].dot(q) > offset[k] + 1e-10)) return false;
    }
    return true;
  };
  if (strictlyInside(t0) || strictlyInside(t1) || strictlyInside(t2)) return true;
  const int tetEdges[6][2] = {{1, 0}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& e : tetEdges) {
    if (segmentCrossesTriangle(*p[e[0]], *p[e[1]], t0, t1, t2)) return true;
  }
  const Vector3d* t[3] = {&t0, &t1, &t2};
  const int triangleEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  const int tetFaces[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  for (const auto& e : triangleEdges) {
    for (const auto& face : tetFaces) {
      if (segmentCrossesTriangle(*t[e[0]], *t[e[1]], *p[face[0]], *p[face[1]], *p[face[2]])) return true;
    }
  }
  return false;
}
