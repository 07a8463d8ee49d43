/*
 * Holds points of a source body at a distance from a target mesh while letting them glide along
 * it. Construction and resetToRest search the nearest active triangle from scratch;
 * postIntegrationUpdate walks on from the previous one. Between these, triangle, weights and local
 * normal stay fixed, and apply rebuilds positions and normals from them and adds one plane
 * constraint per point. The eight classes at the end supply source positions, velocities and the
 * constraint form for their pair of bodies. Source proxies must be refreshed before tracking or
 * adding constraints, since both read them from the shared state `ds`.
 */
#include "Tavrin/AttachmentSliding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/scalable_allocator.h>
#include <Eigen/LU>

#include "Core/ErrorHandling.h"
#include "Tavrin/AttachmentConstraints.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Cloth.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/ActiveTriangleTree.h"
#include "Tavrin/Tissue.h"

namespace Orvane {

namespace {

using Eigen::Vector3d;
using Eigen::Vector3f;
using Eigen::Vector3i;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Runs body(i) in parallel in chunks; a range of 64 points or fewer is not split and stays on one
// thread. Bodies run at the same time, so each may write to the entries of its own point and no
// others.
template <typename Body>
void forEachPoint(std::size_t n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
}

// A view without a copy: it relies on the triangle matrix being stored as consecutive columns of
// three ints, and is valid as long as the mesh data is.
Span<const Vector3i> trianglesOf(const TriMeshView& mesh) {
  return {reinterpret_cast<const Vector3i*>(mesh.triangles.data()), static_cast<std::size_t>(mesh.numTriangles())};
}

// --- the byte stream of the state ---

static_assert(sizeof(Vector3d) == 24 && sizeof(Vector3f) == 12, "state entries are written without padding");

// Entries are read in slices, so that a count the bytes cannot back never
// allocates more than one slice beyond what was read.
constexpr std::size_t kReadSlice = 4096;

// Writes a 64-bit count and then the raw entries in the machine's own byte order. Two Vector3f
// entries take 8 + 24 = 32 bytes; an empty array is just its zero count.
template <typename T>
void writeArray(std::ostream& out, const std::vector<T>& values) {
  const auto count = static_cast<std::int64_t>(values.size());
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// The inverse of writeArray. `values` is overwritten as reading goes on, so after a failure it
// holds a partial result; DynamicState::read therefore reads into a temporary.
template <typename T>
void readArray(std::istream& in, std::vector<T>& values, const char* name) {
  std::int64_t count = 0;
  in.read(reinterpret_cast<char*>(&count), sizeof count);
  ORVANE_CHECK(in.gcount() == static_cast<std::streamsize>(sizeof count),
               "Sliding attachment state is cut short before the length of {}.", name);
  // Has to come before the cast to unsigned below, which would turn -1 into an enormous count.
  ORVANE_CHECK(count >= 0, "Sliding attachment state has a negative length ({}) for {}.", count, name);
  values.clear();
  auto remaining = static_cast<std::uint64_t>(count);
  while (remaining > 0) {
    // A count of 10000 is read as slices of 4096, 4096 and 1808 entries.
    const auto slice = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadSlice));
    const std::size_t start = values.size();
    values.resize(start + slice);
    in.read(reinterpret_cast<char*>(values.data() + start), static_cast<std::streamsize>(slice * sizeof(T)));
    const auto got = static_cast<std::size_t>(in.gcount());
    // The byte count is compared, so an entry cut in the middle fails as well; the message rounds
    // down to whole entries.
    ORVANE_CHECK(got == slice * sizeof(T), "Sliding attachment state is cut short in {} ({} of {} entries).", name,
                 start + got / sizeof(T), count);
    remaining -= slice;
  }
}

// --- tracking ---

// The vertices of a triangle whose weight is not exactly zero, the others -1,
// ascending: a vertex reads (-1, -1, i), an edge (-1, i, j), a face (i, j, k).
using Feature = std::array<int, 3>;

// The sort makes features comparable: the same edge gives the same array from either triangle that
// holds it. Vertices (9, 4, 7) with weights (0.5, 0, 0.5) become (9, -1, 7), then (-1, 9, 7), then
// (-1, 7, 9). The test against zero is exact, so it counts on the projection to give a true 0 for
// a corner that does not take part.
Feature closestFeature(const Vector3i& vertices, const Vector3d& weights) {
  int a = weights[0] != 0.0 ? vertices[0] : -1;
  int b = weights[1] != 0.0 ? vertices[1] : -1;
  int c = weights[2] != 0.0 ? vertices[2] : -1;
  // Three compare-exchanges sort them.
  if (b < a) std::swap(a, b);
  if (c < b) std::swap(b, c);
  if (b < a) std::swap(a, b);
  return Feature{a, b, c};
}

// Whether some vertex of the feature is not a corner of the triangle.
bool featureLeaves(const Feature& feature, const Vector3i& triangle) {
  // Slots of -1 are skipped, so the empty feature of a fresh Candidate leaves no triangle; that is
  // what lets the first triangle of a walk be accepted without a distance test.
  for (const int v : feature) {
    if (v != -1 && v != triangle[0] && v != triangle[1] && v != triangle[2]) return true;
  }
  return false;
}

// The best place on the target found so far in a walk. The defaults, an infinite distance and an
// empty feature, stand for nothing found yet.
struct Candidate {
  double squaredDistance = kInfinity;
  int triangle = -1;
  Vector3d point = Vector3d::Zero();
  Vector3d weights = Vector3d::Zero();
  Feature feature{-1, -1, -1};
};

// The triangles one walk has evaluated. A walk evaluates a few dozen at
// most, so a plain search of a list in place beats keeping it sorted; longer
// walks go on in a list on the heap.
class VisitedTriangles {
public:
  /// False when t was there already.
  bool insert(int t) {
    // Entries beyond count_ are uninitialized, so the search stops there.
    for (int i = 0; i < count_; ++i) {
      if (inPlace_[i] == t) return false;
    }
    if (std::find(spilled_.begin(), spilled_.end(), t) != spilled_.end()) return false;
    if (count_ < kInPlace) {
      inPlace_[count_++] = t;
    } else {
      // Reached from the 65th triangle on; the order of the two lists does not matter, since just
      // membership is asked.
      spilled_.push_back(t);
    }
    return true;
  }

private:
  static constexpr int kInPlace = 64;
  int inPlace_[kInPlace];
  int count_ = 0;
  // Walks run on many threads at once, and TBB's allocator keeps their heap use from contending
  // for one lock.
  std::vector<int, tbb::scalable_allocator<int>> spilled_;
};

// A triangle of zero area gives 0 / 0, a NaN normal. The callers depend on this: comparisons with
// NaN are false, so `consider` passes over such a triangle, and offsetDirection tests for it.
Vector3d unitNormal(const TriMeshView& mesh, int t) {
  const Vector3d n = mesh.triangleCrossProduct(t);
  return n / n.norm();
}

// The weights of a point of triangle `from` over the corners of `to`: a
// shared vertex keeps its weight, the others get 0.
Vector3d reexpressWeights(const TriMeshView& mesh, const Vector3d& weights, int from, int to) {
  // From triangle (2, 5, 8) with weights (0.3, 0.7, 0) to triangle (5, 2, 6) the result is (0.7,
  // 0.3, 0). The sum stays 1 only when the corners that carry weight belong to both triangles,
  // which holds for the vertex and edge neighbours that trackClosestPoint passes in.
  Vector3d out = Vector3d::Zero();
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      if (mesh.triangles(k, to) == mesh.triangles(j, from)) {
        out[k] = weights[j];
        break;
      }
    }
  }
  return out;
}

// The direction from c to p, reflected to m's side of the plane normal to
// m; m itself when p = c; the plain direction when m is not a number.
// `scale` is the largest coordinate of p and the triangle's corners: within
// rounding of it, p lies on the surface and p - c, the rounding of c, points
// anywhere (along the surface too).
Vector3d offsetDirection(const Vector3d& m, const Vector3d& p, const Vector3d& c, double scale) {
  Vector3d g = p - c;
  if (m.hasNaN()) return g / g.norm();
  // For coordinates up to 100 the threshold is about 7e-13. Below it the triangle normal is the
  // better direction.
  if (g.norm() <= 32.0 * std::numeric_limits<double>::epsilon() * scale) return m;
  const double gm = g.dot(m);
  // m has unit length, so this mirrors g without changing its length: g = (1, 0, -2) with m = (0,
  // 0, 1) has gm = -2 and becomes (1, 0, 2).
  if (gm < 0.0) g -= 2.0 * gm * m;
  g /= g.norm();
  // The last resort when g has no usable direction.
  return g.hasNaN() ? m : g;
}

}  // namespace

// A basis that moves with the triangle: two edges and the face normal, scaled so that the third
// column is as long as sqrt(|e1|^2 + |e2|^2). With legs 3 and 4 at a right angle, |n| is 12, s is
// 5/12 and the column has length 5. All three columns grow in proportion to the triangle, so
// uniform scaling leaves the direction of a stored normal unchanged.
Eigen::Matrix3f slidingTriangleFrame(const TriMeshView& mesh, int triangle) {
  const Vector3d x0 = mesh.positions.col(mesh.triangles(0, triangle));
  // Subtracted in double and only then cut to float, which keeps short edges exact enough when the
  // mesh is far from the origin.
  const Vector3f e1 = (Vector3d(mesh.positions.col(mesh.triangles(1, triangle))) - x0).cast<float>();
  const Vector3f e2 = (Vector3d(mesh.positions.col(mesh.triangles(2, triangle))) - x0).cast<float>();
  const Vector3f n = e1.cross(e2);
  const float s = std::sqrt((e1.squaredNorm() + e2.squaredNorm()) / n.squaredNorm());
  Eigen::Matrix3f frame;
  frame << e1, e2, s * n;
  return frame;
}

// Solves frame * local = normal, so normalFromLocal on the same triangle gives the direction back.
// The frame must be invertible, which requires a triangle with area.
Vector3f localFromNormal(const TriMeshView& mesh, int triangle, const Vector3f& normal) {
  return Eigen::PartialPivLU<Eigen::Matrix3f>(slidingTriangleFrame(mesh, triangle)).solve(normal);
}

Vector3f normalFromLocal(const TriMeshView& mesh, int triangle, const Vector3f& local) {
  // The frame may have stretched or sheared since the local normal was taken, so the product is
  // brought back to unit length. When the triangle merely rotates, the normal rotates with it.
  const Vector3f n = slidingTriangleFrame(mesh, triangle) * local;
  return n / n.norm();
}

// --- DynamicState ---

void GenericSlidingAttachment::DynamicState::resize(std::size_t n) {
  // Existing entries stay and new ones get zeros. Triangle 0 is just a placeholder until
  // projectSourceProxies sets the real one.
  sourceProxiesWorld_.resize(n, Vector3d::Zero());
  targetProxiesWorld_.resize(n, Vector3d::Zero());
  constraintNormals_.resize(n, Vector3f::Zero());
  targetTriangles_.resize(n, 0);
  localNormals_.resize(n, Vector3f::Zero());
  targetWeights_.resize(n, Vector3f::Zero());
}

bool GenericSlidingAttachment::DynamicState::operator==(const DynamicState& other) const {
  // An exact comparison, entry by entry: a state that holds a NaN is not equal even to a copy of
  // itself.
  return sourceProxiesWorld_ == other.sourceProxiesWorld_ && targetProxiesWorld_ == other.targetProxiesWorld_ &&
         constraintNormals_ == other.constraintNormals_ && targetTriangles_ == other.targetTriangles_ &&
         localNormals_ == other.localNormals_ && targetWeights_ == other.targetWeights_;
}

// The six arrays follow one another without tags, so the order here and in read must be changed
// together.
void GenericSlidingAttachment::DynamicState::write(std::ostream& out) const {
  writeArray(out, sourceProxiesWorld_);
  writeArray(out, targetProxiesWorld_);
  writeArray(out, constraintNormals_);
  writeArray(out, targetTriangles_);
  writeArray(out, localNormals_);
  writeArray(out, targetWeights_);
}

void GenericSlidingAttachment::DynamicState::read(std::istream& in) {
  // Filled first and moved in at the end, so a stream that breaks off leaves this state as it was.
  // Whether the six lengths agree is tested in restoreDynamicState.
  DynamicState incoming;
  readArray(in, incoming.sourceProxiesWorld_, "the source points");
  readArray(in, incoming.targetProxiesWorld_, "the target points");
  readArray(in, incoming.constraintNormals_, "the constraint normals");
  readArray(in, incoming.targetTriangles_, "the target triangles");
  readArray(in, incoming.localNormals_, "the local normals");
  readArray(in, incoming.targetWeights_, "the target weights");
  *this = std::move(incoming);
}

// --- GenericSlidingAttachment ---

GenericSlidingAttachment::GenericSlidingAttachment(const char* name, std::vector<Vector3d> sourcePoints,
                                                   const TriMeshView& targetMesh,
                                                   const TriMeshAdjacency& targetAdjacency,
                                                   const std::vector<int>& allowedTargetTriangles, float stiffness,
                                                   std::vector<float> localStiffness, std::vector<float> weights,
                                                   std::uint64_t sourceId, std::uint64_t targetId)
    : AttachmentWithPerSpringStiffness(stiffness, std::move(localStiffness), std::move(weights)),
      targetTriMesh(targetMesh),
      targetMeshAdjacency(&targetAdjacency),
      sourceId_(sourceId),
      targetId_(targetId),
      name_(name) {
  const int numTriangles = targetMesh.numTriangles();
  // Negative indices too: each names a bit of the set below.
  for (const int t : allowedTargetTriangles) {
    ORVANE_CHECK(t >= 0 && t < numTriangles, "Mismatch mesh dimensions in sliding attachment");
  }
  // The walk looks up triangles in the adjacency and corners in the mesh by the same numbers. The
  // adjacency is kept by pointer, so it has to outlive the attachment.
  ORVANE_CHECK(targetAdjacency.matches(targetMesh),
               "Sliding attachment's adjacency data is inconsistent with triangle mesh.");
  const std::size_t n = sourcePoints.size();
  // One index runs through stiffnesses, weights and points for the rest of the object's life, so
  // the lengths have to agree from the start.
  ORVANE_CHECK(localStiffness_.size() == n && proxyWeights_.size() == n,
               "Sliding attachment has mismatched stiffness and location array lengths.");
  ds.resize(n);
  ds.sourceProxiesWorld_ = std::move(sourcePoints);
  kinematicVelocities_.assign(n, Vector3d::Zero());
  signedOffsets_.assign(n, 0.0f);
  // The parameter hides the member of the same name, hence `this->`. The list becomes one flag per
  // triangle, so that the walk can test a triangle without a search; duplicates do no harm.
  this->allowedTargetTriangles.assign(static_cast<std::size_t>(numTriangles), false);
  for (const int t : allowedTargetTriangles) this->allowedTargetTriangles[static_cast<std::size_t>(t)] = true;
  // Works from the points passed in. The derived class's embedding does not exist yet at this
  // moment, so updateSourceProxies cannot be used here, and the caller has to give current
  // positions.
  projectSourceProxies();
}

Vector3i GenericSlidingAttachment::targetVertices(std::size_t i) const {
  return targetTriMesh.triangles.col(ds.targetTriangles_[i]);
}

// Places every point afresh: a tree search over the active triangles gives the starting triangle
// and side, and trackClosestPoint in SetUp mode then settles the triangle, weights and normals. It
// works on copies that replace the members at the end, so a failed check leaves the attachment
// unchanged.
void GenericSlidingAttachment::projectSourceProxies() {
  const std::size_t n = ds.sourceProxiesWorld_.size();
  DynamicState next = ds;
  next.targetProxiesWorld_ = next.sourceProxiesWorld_;
  std::vector<float> offsets = signedOffsets_;
  if (n > 0) {
    std::vector<int> active;
    for (int t = 0; t < targetTriMesh.numTriangles(); ++t) {
      if (allowedTargetTriangles[static_cast<std::size_t>(t)]) active.push_back(t);
    }
    // Also without target vertices: every point needs a triangle to read.
    ORVANE_CHECK(!active.empty(), "Target of sliding attachment must have some active (painted non-zero) triangles.");
    // Done before the search and on one thread, so the first bad source point is named and a
    // failed query further down can be put down to the target.
    for (std::size_t i = 0; i < n; ++i) {
      const Vector3d& p = next.sourceProxiesWorld_[i];
      ORVANE_CHECK(p.allFinite(),
                   "{} (id {}): source point {} at ({}, {}, {}) is not finite and cannot be placed on the target.",
                   name_, uniqueId_, i, p[0], p[1], p[2]);
    }

    const ActiveTriangleTree tree(targetTriMesh, active);

    std::vector<char> failed(n, 0);
    forEachPoint(n, [&](std::size_t i) {
      const Vector3d& p = next.sourceProxiesWorld_[i];
      int t = -1;
      Vector3d w;
      double distance = 0.0;
      if (!tree.nearest(p, t, w, distance)) {
        // Marked and not thrown here; the scan after the loop names the lowest such point.
        failed[i] = 1;
        return;
      }
      const Vector3d c = targetTriMesh.pointFromBarycentric(t, w);
      // The sign tells on which side of the triangle the point lies: a point 0.2 away against the
      // normal gets the offset -0.2. copysign keeps the side even when the distance is 0.
      const auto side = static_cast<float>(unitNormal(targetTriMesh, t).dot(p - c));
      // Triangle and offset must be set before the tracking call, which starts its walk at this
      // triangle and reads the side from the offset's sign.
      next.targetTriangles_[i] = t;
      offsets[i] = std::copysign(static_cast<float>(distance), side);
      trackClosestPoint(next, offsets, i, TrackingPolicy::SetUp);
    });
    const auto bad = std::find(failed.begin(), failed.end(), 1);
    ORVANE_CHECK(bad == failed.end(),
                 "{} (id {}): no active target triangle is nearest to source point {}: the target is not finite.",
                 name_, uniqueId_, bad - failed.begin());
  }
  // Nothing below can fail, so state and offsets change together.
  ds = std::move(next);
  signedOffsets_ = std::move(offsets);
}

// Moves point i to its closest place on the target. It first walks to the nearest triangle, then
// picks among the triangles that share that spot the one whose normal fits the point best, and
// stores normal, triangle and weights for apply. In Update mode the offset is only read, for its
// sign; SetUp may also turn it. Just the entries of point i are written, so different points can
// be tracked in parallel.
void GenericSlidingAttachment::trackClosestPoint(DynamicState& state, std::vector<float>& offsets, std::size_t i,
                                                 TrackingPolicy policy) const {
  const TriMeshView& mesh = targetTriMesh;
  const TriMeshAdjacency& adjacency = *targetMeshAdjacency;
  const Vector3d p = state.sourceProxiesWorld_[i];

  // 1. Walk from the previous triangle over the triangles around the best
  // one's corners; a triangle is evaluated once.
  Candidate best;
  // The distance stays infinite and the feature empty, so the starting triangle is evaluated and
  // taken like any other when it is active.
  best.triangle = state.targetTriangles_[i];
  bool found = false;
  VisitedTriangles visited;
  const auto tryTriangle = [&](int t) {
    // The visited test comes last, so inactive triangles take no room in the list. A triangle is
    // marked even if it is then rejected, which bounds the walk by the number of active triangles.
    if (t < 0 || !allowedTargetTriangles[static_cast<std::size_t>(t)] || !visited.insert(t)) return false;
    const Vector3i vertices = mesh.triangles.col(t);
    const TriangleProjection projection = projectPointOnTriangle(
        p, mesh.positions.col(vertices[0]), mesh.positions.col(vertices[1]), mesh.positions.col(vertices[2]));
    // A triangle that holds all vertices of best's feature also holds best's point, so its own
    // closest point is no farther except for rounding, and no distance test is needed. If best
    // lies on edge (-1, 4, 7), a triangle with corners 4, 7 and 9 is taken when its closest
    // feature is the face (4, 7, 9) or vertex 7 alone, but not when it is the same edge.
    const Feature feature = closestFeature(vertices, projection.weights);
    // Past the best feature only when strictly nearer; within it whenever
    // the feature changes (a finer place on the same spot).
    const bool accept = featureLeaves(best.feature, vertices) ? projection.squaredDistance < best.squaredDistance
                                                              : feature != best.feature;
    if (!accept) return false;
    best = Candidate{projection.squaredDistance, t, projection.closestPoint, projection.weights, feature};
    found = true;
    return true;
  };
  tryTriangle(best.triangle);
  // After a move the search starts again around the corners of the new triangle. It ends when no
  // triangle around the three corners is better, so the result is a local minimum reached through
  // active triangles, which lets a point slide without jumping to a separate sheet that happens to
  // be near.
  for (bool moved = true; moved;) {
    moved = false;
    const Vector3i corners = mesh.triangles.col(best.triangle);
    for (int k = 0; k < 3 && !moved; ++k) {
      for (const int u : adjacency.vertexTriangles(corners[k])) {
        if (tryTriangle(u)) {
          moved = true;
          break;
        }
      }
    }
  }
  // Only a restored state can start where no active triangle is in reach:
  // the point keeps what it has.
  if (!found) return;

  // 2. The triangle whose normal holds the point.
  const Vector3d d = p - best.point;
  // signbit and not a comparison with 0, since an offset of -0 still records the side.
  const bool flipped = std::signbit(offsets[i]);
  const auto signedNormal = [&](int t) -> Vector3d {
    return flipped ? Vector3d(-unitNormal(mesh, t)) : unitNormal(mesh, t);
  };
  int selected = best.triangle;
  Vector3d weights = best.weights;
  Vector3d m = signedNormal(selected);
  // Update wants the largest signed distance along the held side, so it starts below any value.
  // SetUp compares magnitudes, so it starts at 0. For distances 0.1 and -0.3, Update keeps the
  // first and SetUp takes the second.
  double bestF = policy == TrackingPolicy::Update ? -kInfinity : 0.0;
  const auto consider = [&](int u) {
    if (u < 0 || !allowedTargetTriangles[static_cast<std::size_t>(u)]) return;
    const Vector3d normal = signedNormal(u);
    const double f = normal.dot(d);
    // A later triangle wins a tie. NaN from a triangle without area fails both tests.
    const bool accept = policy == TrackingPolicy::Update ? f >= bestF : std::abs(f) >= std::abs(bestF);
    if (!accept) return;
    bestF = f;
    // Must run before `selected` changes, because the weights still refer to the corners of the
    // old triangle.
    weights = reexpressWeights(mesh, weights, selected, u);
    selected = u;
    m = normal;
  };
  const Feature& feature = best.feature;
  // The closest place is a vertex: features are sorted, so its number is in the last slot. All
  // active triangles around it compete.
  if (feature[1] == -1 && feature[2] != -1) {
    for (const int u : adjacency.vertexTriangles(feature[2])) consider(u);
  } else if (feature[0] == -1 && feature[1] != -1) {
    // The closest place is on an edge, where the two triangles that share it compete.
    consider(best.triangle);
    // Across the edge opposite the corner of least weight (the first on ties).
    int k = 0;
    for (int c = 1; c < 3; ++c) {
      if (best.weights[c] < best.weights[k]) k = c;
    }
    // With k = 0 slot 1 is read, the neighbour over the edge of corners 1 and 2. A negative entry,
    // for an edge without a neighbour, is refused by `consider`.
    consider(adjacency.neighbors[static_cast<std::size_t>(best.triangle)][(k + 1) % 3]);
  } else {
    // Inside a face there is no rival; the call is still needed to set bestF.
    consider(best.triangle);
  }

  // 3. Projecting may find the point on the other side.
  if (policy == TrackingPolicy::SetUp && bestF < 0.0) offsets[i] = -offsets[i];

  // 4 to 6.
  double scale = p.cwiseAbs().maxCoeff();
  for (int k = 0; k < 3; ++k)
    scale = std::max(scale, mesh.positions.col(mesh.triangles(k, selected)).cwiseAbs().maxCoeff());
  // The normal is taken from the closest place towards the point, so near edges and vertices it
  // turns gradually as the point slides, where face normals would jump.
  const Vector3f normal = offsetDirection(m, p, best.point, scale).cast<float>();
  state.constraintNormals_[i] = normal;
  // Local normal, triangle and weights all refer to `selected`. apply combines them again, so
  // replacing one without the others would give a wrong place or direction.
  state.localNormals_[i] = localFromNormal(mesh, selected, normal);
  state.targetTriangles_[i] = selected;
  state.targetProxiesWorld_[i] = best.point;
  state.targetWeights_[i] = weights.cast<float>();
}

// Prepares one solve: source points from the moved bodies, then target points and normals from the
// stored triangles, then velocities, and last the constraints, which read all of these. No
// triangle is searched here, so the contact place stays fixed on the target for the whole solve.
void GenericSlidingAttachment::apply(AttachmentConstraints& constraints) {
  updateSourceProxies();
  computeTriangleEmbeddedPoints(pointsView(ds.targetProxiesWorld_), targetTriMesh.positions, trianglesOf(targetTriMesh),
                                ds.targetTriangles_, ds.targetWeights_);
  forEachPoint(ds.targetTriangles_.size(), [&](std::size_t i) {
    // The local normal follows the target's deformation since the last tracking, so the constraint
    // plane turns with its triangle.
    ds.constraintNormals_[i] = normalFromLocal(targetTriMesh, ds.targetTriangles_[i], ds.localNormals_[i]);
  });
  updateKinematicVelocities();
  addConstraints(constraints);
}

// Call it once the bodies have their new positions. The source points are refreshed first because
// the walk measures from them, and each point keeps its side of the target.
void GenericSlidingAttachment::postIntegrationUpdate() {
  updateSourceProxies();
  forEachPoint(ds.targetTriangles_.size(),
               [&](std::size_t i) { trackClosestPoint(ds, signedOffsets_, i, TrackingPolicy::Update); });
}

// Unlike postIntegrationUpdate this forgets the previous triangles and sides and searches the
// active triangles anew. It takes the bodies where they stand, so they have to be moved to rest
// before.
void GenericSlidingAttachment::resetToRest() {
  updateSourceProxies();
  projectSourceProxies();
}

// Brings the two sets of points up to date for display. Triangles, weights and normals stay as
// they are, so the next solve is not affected.
void GenericSlidingAttachment::updateVisualization() {
  computeTriangleEmbeddedPoints(pointsView(ds.targetProxiesWorld_), targetTriMesh.positions, trianglesOf(targetTriMesh),
                                ds.targetTriangles_, ds.targetWeights_);
  updateSourceProxies();
}

// Everything is checked before the assignment, so a refused state leaves the current one in place.
// The signed offsets are not part of the state and keep their values.
void GenericSlidingAttachment::restoreDynamicState(DynamicState state) {
  const std::size_t n = state.sourceProxiesWorld_.size();
  // The loops index the six arrays with one counter, so a shorter one would be read past its end.
  ORVANE_CHECK(state.targetProxiesWorld_.size() == n && state.constraintNormals_.size() == n &&
                   state.targetTriangles_.size() == n && state.localNormals_.size() == n &&
                   state.targetWeights_.size() == n,
               "Cached sliding attachment state has arrays of unequal lengths ({}, {}, {}, {}, {}, {}).", n,
               state.targetProxiesWorld_.size(), state.constraintNormals_.size(), state.targetTriangles_.size(),
               state.localNormals_.size(), state.targetWeights_.size());
  ORVANE_CHECK(areEqual(n, numProxies()), "Cached sliding attachment state has {} points; the attachment has {}.", n,
               numProxies());
  const int numTriangles = targetTriMesh.numTriangles();
  for (const std::int32_t t : state.targetTriangles_) {
    // These numbers index the mesh without further tests. Whether the triangle is active is not
    // asked, as tracking copes with one that is not.
    ORVANE_CHECK(t >= 0 && t < numTriangles,
                 "Cached sliding attachment state names target triangle {} of a mesh of {} triangles.", t,
                 numTriangles);
  }
  ds = std::move(state);
}

// Expresses the target points in the tissue's tets, so that a constraint can act on simulation
// vertices. The points are computed on the surface's rest positions, not its deformed ones, from
// the current triangles and weights; the result is outdated as soon as tracking changes those.
void GenericSlidingAttachment::embedTargetPoints(const Tissue& tissue, const EmbeddedTriMesh& surface,
                                                 TetMeshEmbedding& embedding) {
  // A member used as a buffer, so repeated solves need no new allocation.
  surfacePoints_.resize(ds.targetTriangles_.size());
  computeTriangleEmbeddedPoints(pointsView(surfacePoints_), pointsView(surface.restPositions()), surface.triangles(),
                                ds.targetTriangles_, ds.targetWeights_);
  embedding.build(tissue.getTetMesh(), tissue.getEmbeddingTetTree(), pointsView(surfacePoints_));
}

// --- the eight classes ---

namespace {

template <typename Embedding>
std::vector<Vector3d> checkedSourcePoints(std::vector<Vector3d> points, const Embedding& embedding) {
  // Called while the base class is being constructed, when the `embedding` parameter has not yet
  // been moved into its member, so its size can still be compared.
  ORVANE_CHECK(points.size() == embedding.size(),
               "Sliding attachment has {} source points for an embedding of {} points.", points.size(),
               embedding.size());
  return points;
}

TetMeshEmbedding checkedTetEmbedding(TetMeshEmbedding embedding, const Tissue& tissue) {
  // Tested against the tissue's tet vertices before the embedding is stored, since its indices go
  // straight into the position lookups and constraints.
  checkEmbeddingFits(embedding, tissue.numTetVertices());
  return embedding;
}

TriMeshView surfaceView(const EmbeddedTriMesh& surface) {
  // Borrows the surface's arrays, so the surface must outlive the attachment that keeps this view.
  return TriMeshView(surface.positions(), surface.triangles());
}

}  // namespace

// The bone drives and the cloth follows: only the cloth has unknowns, so the source point enters
// the constraint as a fixed plane. Bone and cloth are kept by pointer and must outlive the
// attachment.
AttachmentSlidingBoneOnCloth::AttachmentSlidingBoneOnCloth(const Bone& bone, std::vector<Vector3d> sourcePoints,
                                                           TriMeshEmbedding embedding, const Cloth& target,
                                                           const std::vector<int>& allowedTargetTriangles,
                                                           float stiffness, std::vector<float> localStiffness,
                                                           std::vector<float> weights)
    : GenericSlidingAttachment("AttachmentSlidingBoneOnCloth", checkedSourcePoints(std::move(sourcePoints), embedding),
                               target.getTriMeshView(), target.getTriMesh().adjacency(), allowedTargetTriangles,
                               stiffness, std::move(localStiffness), std::move(weights), bone.getUniqueId(),
                               target.getUniqueId()),
      bone_(&bone),
      embedding_(std::move(embedding)),
      target_(&target) {}

void AttachmentSlidingBoneOnCloth::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), pointsView(bone_->vertexPositions()));
}

void AttachmentSlidingBoneOnCloth::updateKinematicVelocities() {
  // The source side moves by itself here, so its velocities are interpolated with the same
  // embedding as its positions.
  embedding_.computeEmbeddedPositions(pointsView(kinematicVelocities_), pointsView(bone_->vertexVelocities()));
}

void AttachmentSlidingBoneOnCloth::addConstraints(AttachmentConstraints& constraints) {
  const int body = target_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Vector3i vertices = targetVertices(i);
    const Vector3d w = targetWeights(i), n = constraintNormal(i);
    // The cloth point is put on a plane that lies the held distance behind the bone point along n.
    // With n upwards, a bone point at height 5 and a held distance of 2, the cloth is held at
    // height 3 and can move freely sideways.
    constraints.addTangentConstraint<3>(body, vertices.data(), w.data(),
                                        ds.sourceProxiesWorld_[i] - heldDistance(i) * n, kinematicVelocities_[i], n,
                                        pointStiffness(i), isHard_);
  }
}

AttachmentSlidingBoneOnTissue::AttachmentSlidingBoneOnTissue(const Bone& bone, std::vector<Vector3d> sourcePoints,
                                                             TriMeshEmbedding embedding, const Tissue& target,
                                                             const EmbeddedTriMesh& surface,
                                                             const std::vector<int>& allowedTargetTriangles,
                                                             float stiffness, std::vector<float> localStiffness,
                                                             std::vector<float> weights)
    : GenericSlidingAttachment("AttachmentSlidingBoneOnTissue", checkedSourcePoints(std::move(sourcePoints), embedding),
                               surfaceView(surface), surface.adjacency(), allowedTargetTriangles, stiffness,
                               std::move(localStiffness), std::move(weights), bone.getUniqueId(), target.getUniqueId()),
      bone_(&bone),
      embedding_(std::move(embedding)),
      target_(&target),
      surface_(&surface) {
  // Possible only now: the base constructor has chosen the target triangles and weights that this
  // reads.
  embedTargetPoints(*target_, *surface_, targetEmbedding_);
}

void AttachmentSlidingBoneOnTissue::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), pointsView(bone_->vertexPositions()));
}

void AttachmentSlidingBoneOnTissue::updateKinematicVelocities() {
  embedding_.computeEmbeddedPositions(pointsView(kinematicVelocities_), pointsView(bone_->vertexVelocities()));
}

void AttachmentSlidingBoneOnTissue::addConstraints(AttachmentConstraints& constraints) {
  // Points may have slid to other triangles since the last solve, so their tets are found again
  // before weights and indices are read.
  embedTargetPoints(*target_, *surface_, targetEmbedding_);
  const int body = target_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Eigen::Vector4d w = targetEmbedding_.weights()[i].cast<double>();
    const Vector3d n = constraintNormal(i);
    // The same plane as for a cloth target, but the point on the tissue is a sum over the four
    // vertices of a tet.
    constraints.addTangentConstraint<4>(body, targetEmbedding_.indices()[i].data(), w.data(),
                                        ds.sourceProxiesWorld_[i] - heldDistance(i) * n, kinematicVelocities_[i], n,
                                        pointStiffness(i), isHard_);
  }
}

// The reverse of a bone on cloth: the sliding source has the unknowns and the bone's surface is
// the target that gives the plane.
AttachmentSlidingClothOnBone::AttachmentSlidingClothOnBone(const Cloth& source, std::vector<Vector3d> sourcePoints,
                                                           TriMeshEmbedding embedding, const Bone& bone,
                                                           const std::vector<int>& allowedTargetTriangles,
                                                           float stiffness, std::vector<float> localStiffness,
                                                           std::vector<float> weights)
    : GenericSlidingAttachment("AttachmentSlidingClothOnBone", checkedSourcePoints(std::move(sourcePoints), embedding),
                               bone.currentMeshView(), bone.adjacency(), allowedTargetTriangles, stiffness,
                               std::move(localStiffness), std::move(weights), source.getUniqueId(), bone.getUniqueId()),
      source_(&source),
      bone_(&bone),
      embedding_(std::move(embedding)) {}

void AttachmentSlidingClothOnBone::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), source_->getTriMeshPositions());
}

void AttachmentSlidingClothOnBone::updateKinematicVelocities() {
  // The moving side is the target here, so the velocity is that of the bone at the contact place,
  // taken with the current triangle and weights and not with the source embedding.
  computeTriangleEmbeddedPoints(pointsView(kinematicVelocities_), pointsView(bone_->vertexVelocities()),
                                bone_->triangles(), ds.targetTriangles_, ds.targetWeights_);
}

void AttachmentSlidingClothOnBone::addConstraints(AttachmentConstraints& constraints) {
  const int body = source_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Eigen::Vector3d w = embedding_.weights()[i].cast<double>();
    const Vector3d n = constraintNormal(i);
    // The plane lies the held distance in front of the bone along n: with a contact place at
    // height 3 and a held distance of 2, the cloth is held at height 5.
    constraints.addTangentConstraint<3>(body, embedding_.indices()[i].data(), w.data(),
                                        ds.targetProxiesWorld_[i] + heldDistance(i) * n, kinematicVelocities_[i], n,
                                        pointStiffness(i), isHard_);
  }
}

// Both sides have unknowns, so the constraint ties two weighted points together and uses no
// kinematic velocity.
AttachmentSlidingClothOnCloth::AttachmentSlidingClothOnCloth(const Cloth& source, std::vector<Vector3d> sourcePoints,
                                                             TriMeshEmbedding embedding, const Cloth& target,
                                                             const std::vector<int>& allowedTargetTriangles,
                                                             float stiffness, std::vector<float> localStiffness,
                                                             std::vector<float> weights)
    : GenericSlidingAttachment("AttachmentSlidingClothOnCloth", checkedSourcePoints(std::move(sourcePoints), embedding),
                               target.getTriMeshView(), target.getTriMesh().adjacency(), allowedTargetTriangles,
                               stiffness, std::move(localStiffness), std::move(weights), source.getUniqueId(),
                               target.getUniqueId()),
      source_(&source),
      embedding_(std::move(embedding)),
      target_(&target) {}

void AttachmentSlidingClothOnCloth::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), source_->getTriMeshPositions());
}

void AttachmentSlidingClothOnCloth::addConstraints(AttachmentConstraints& constraints) {
  const int sourceBody = source_->haldenObjectIndex(), targetBody = target_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Eigen::Vector3d ws = embedding_.weights()[i].cast<double>();
    const Vector3i vertices = targetVertices(i);
    const Vector3d wt = targetWeights(i);
    // The two-body form asks n · (p - q) = -c with the source as p. Passing c = -heldDistance
    // makes the source lie the held distance in front of the target.
    constraints.addTangentConstraint<6>(sourceBody, embedding_.indices()[i].data(), ws.data(), targetBody,
                                        vertices.data(), wt.data(), constraintNormal(i), -heldDistance(i),
                                        pointStiffness(i), isHard_);
  }
}

AttachmentSlidingClothOnTissue::AttachmentSlidingClothOnTissue(const Cloth& source, std::vector<Vector3d> sourcePoints,
                                                               TriMeshEmbedding embedding, const Tissue& target,
                                                               const EmbeddedTriMesh& surface,
                                                               const std::vector<int>& allowedTargetTriangles,
                                                               float stiffness, std::vector<float> localStiffness,
                                                               std::vector<float> weights)
    : GenericSlidingAttachment("AttachmentSlidingClothOnTissue",
                               checkedSourcePoints(std::move(sourcePoints), embedding), surfaceView(surface),
                               surface.adjacency(), allowedTargetTriangles, stiffness, std::move(localStiffness),
                               std::move(weights), source.getUniqueId(), target.getUniqueId()),
      source_(&source),
      embedding_(std::move(embedding)),
      target_(&target),
      surface_(&surface) {
  // Needs the triangles chosen by the base constructor, so it cannot move into the initializer
  // list before it.
  embedTargetPoints(*target_, *surface_, targetEmbedding_);
}

void AttachmentSlidingClothOnTissue::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), source_->getTriMeshPositions());
}

void AttachmentSlidingClothOnTissue::addConstraints(AttachmentConstraints& constraints) {
  // Comes before the loop because it rewrites the tet weights and indices of the target that the
  // loop reads.
  embedTargetPoints(*target_, *surface_, targetEmbedding_);
  const int sourceBody = source_->haldenObjectIndex(), targetBody = target_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Eigen::Vector3d ws = embedding_.weights()[i].cast<double>();
    const Eigen::Vector4d wt = targetEmbedding_.weights()[i].cast<double>();
    // The 7-vertex form takes the 3-vertex point first. That is the cloth, here the source, so the
    // sign of c is the same as between two cloths.
    constraints.addTangentConstraint<7>(sourceBody, embedding_.indices()[i].data(), ws.data(), targetBody,
                                        targetEmbedding_.indices()[i].data(), wt.data(), constraintNormal(i),
                                        -heldDistance(i), pointStiffness(i), isHard_);
  }
}

// The source points are embedded in tets, and the embedding is checked against the tissue when it
// is moved into its member.
AttachmentSlidingTissueOnBone::AttachmentSlidingTissueOnBone(const Tissue& source, std::vector<Vector3d> sourcePoints,
                                                             TetMeshEmbedding embedding, const Bone& bone,
                                                             const std::vector<int>& allowedTargetTriangles,
                                                             float stiffness, std::vector<float> localStiffness,
                                                             std::vector<float> weights)
    : GenericSlidingAttachment("AttachmentSlidingTissueOnBone", checkedSourcePoints(std::move(sourcePoints), embedding),
                               bone.currentMeshView(), bone.adjacency(), allowedTargetTriangles, stiffness,
                               std::move(localStiffness), std::move(weights), source.getUniqueId(), bone.getUniqueId()),
      source_(&source),
      bone_(&bone),
      embedding_(checkedTetEmbedding(std::move(embedding), source)) {}

void AttachmentSlidingTissueOnBone::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), source_->getTetNodePositions());
}

void AttachmentSlidingTissueOnBone::updateKinematicVelocities() {
  // Velocity of the bone's surface under each point, read with the weights of the target triangle,
  // so it changes as the point slides even when the bone moves steadily.
  computeTriangleEmbeddedPoints(pointsView(kinematicVelocities_), pointsView(bone_->vertexVelocities()),
                                bone_->triangles(), ds.targetTriangles_, ds.targetWeights_);
}

void AttachmentSlidingTissueOnBone::addConstraints(AttachmentConstraints& constraints) {
  const int body = source_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Eigen::Vector4d w = embedding_.weights()[i].cast<double>();
    const Vector3d n = constraintNormal(i);
    // Four tet vertices carry the source point; the plane is the held distance in front of the
    // bone, as for a cloth source.
    constraints.addTangentConstraint<4>(body, embedding_.indices()[i].data(), w.data(),
                                        ds.targetProxiesWorld_[i] + heldDistance(i) * n, kinematicVelocities_[i], n,
                                        pointStiffness(i), isHard_);
  }
}

AttachmentSlidingTissueOnCloth::AttachmentSlidingTissueOnCloth(const Tissue& source, std::vector<Vector3d> sourcePoints,
                                                               TetMeshEmbedding embedding, const Cloth& target,
                                                               const std::vector<int>& allowedTargetTriangles,
                                                               float stiffness, std::vector<float> localStiffness,
                                                               std::vector<float> weights)
    : GenericSlidingAttachment(
          "AttachmentSlidingTissueOnCloth", checkedSourcePoints(std::move(sourcePoints), embedding),
          target.getTriMeshView(), target.getTriMesh().adjacency(), allowedTargetTriangles, stiffness,
          std::move(localStiffness), std::move(weights), source.getUniqueId(), target.getUniqueId()),
      source_(&source),
      embedding_(checkedTetEmbedding(std::move(embedding), source)),
      target_(&target) {}

void AttachmentSlidingTissueOnCloth::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), source_->getTetNodePositions());
}

void AttachmentSlidingTissueOnCloth::addConstraints(AttachmentConstraints& constraints) {
  const int sourceBody = source_->haldenObjectIndex(), targetBody = target_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Vector3i vertices = targetVertices(i);
    const Vector3d wt = targetWeights(i);
    const Eigen::Vector4d ws = embedding_.weights()[i].cast<double>();
    // The 3-vertex point must come first, and here that is the target, so p - q runs from source
    // to target and c changes sign: n · (target - source) = -heldDistance, the same condition as
    // source - target = heldDistance along n.
    constraints.addTangentConstraint<7>(targetBody, vertices.data(), wt.data(), sourceBody,
                                        embedding_.indices()[i].data(), ws.data(), constraintNormal(i), heldDistance(i),
                                        pointStiffness(i), isHard_);
  }
}

AttachmentSlidingTissueOnTissue::AttachmentSlidingTissueOnTissue(
    const Tissue& source, std::vector<Vector3d> sourcePoints, TetMeshEmbedding embedding, const Tissue& target,
    const EmbeddedTriMesh& surface, const std::vector<int>& allowedTargetTriangles, float stiffness,
    std::vector<float> localStiffness, std::vector<float> weights)
    : GenericSlidingAttachment("AttachmentSlidingTissueOnTissue",
                               checkedSourcePoints(std::move(sourcePoints), embedding), surfaceView(surface),
                               surface.adjacency(), allowedTargetTriangles, stiffness, std::move(localStiffness),
                               std::move(weights), source.getUniqueId(), target.getUniqueId()),
      source_(&source),
      embedding_(checkedTetEmbedding(std::move(embedding), source)),
      target_(&target),
      surface_(&surface) {
  // The first target embedding; addConstraints renews it at each solve.
  embedTargetPoints(*target_, *surface_, targetEmbedding_);
}

void AttachmentSlidingTissueOnTissue::updateSourceProxies() {
  embedding_.computeEmbeddedPositions(pointsView(ds.sourceProxiesWorld_), source_->getTetNodePositions());
}

void AttachmentSlidingTissueOnTissue::addConstraints(AttachmentConstraints& constraints) {
  // Renews the target side alone. The source points are fixed in their tets, so `embedding_` is
  // not touched after construction.
  embedTargetPoints(*target_, *surface_, targetEmbedding_);
  const int sourceBody = source_->haldenObjectIndex(), targetBody = target_->haldenObjectIndex();
  for (std::size_t i = 0; i < ds.targetTriangles_.size(); ++i) {
    const Eigen::Vector4d wt = targetEmbedding_.weights()[i].cast<double>();
    const Eigen::Vector4d ws = embedding_.weights()[i].cast<double>();
    // Both points have four vertices, so either could come first. The target does, which is why c
    // is the positive held distance; swapping the bodies would require the opposite sign.
    constraints.addTangentConstraint<8>(targetBody, targetEmbedding_.indices()[i].data(), wt.data(), sourceBody,
                                        embedding_.indices()[i].data(), ws.data(), constraintNormal(i), heldDistance(i),
                                        pointStiffness(i), isHard_);
  }
}

}  // namespace Orvane
