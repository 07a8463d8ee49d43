/*
 * Examines a triangle mesh for topological and geometric defects and offers the tests as a table
 * of command-style entries. The edge tests share one traversal, forEachEdge, which groups the
 * triangle sides lying on the same undirected edge; the vertex test instead collects the link
 * edges around a vertex and lets LinkWalk decide whether they form one chain. The finders return
 * indices or edges, and small adapters flatten these into one vertex list, with one, two or three
 * entries per finding, so that the table can hold them under a single signature. The volume test
 * reports through a flag instead.
 */
#include "Core/MeshChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>

#include "Core/ErrorHandling.h"
#include "Core/TriangleEdges.h"

namespace Orvane {

namespace {

inline int slotCorner(const TriMeshView& mesh, int slot) { return mesh.triangles.data()[slot]; }
// Wraps within the triangle: slot 5 is corner 2 of triangle 1, and 5 - 2 + (2 + 1) % 3 gives index
// 3, that triangle's corner 0.
inline int slotNextCorner(const TriMeshView& mesh, int slot) {
  return mesh.triangles.data()[slot - slot % 3 + (slot % 3 + 1) % 3];
}

// Calls visit(edge, slots) for every undirected edge in ascending (smaller,
// larger) order, with the edge's slots (3 t + k: corner k to corner
// (k + 1) mod 3 of triangle t) ascending.
template <typename Visit>
void forEachEdge(const TriMeshView& mesh, Visit&& visit) {
  using Slots = detail::SortedEdgeSlots;
  const int n = mesh.numVertices();
  const Slots sorted = detail::sortEdgeSlots(mesh.triangles, n);
  // One buffer serves all the calls, so a visitor must copy the slots it wants to keep.
  std::vector<int> slots;
  for (int v = 0; v < n; ++v) {
    const int end = sorted.bucketStart[v + 1];
    // Bucket v covers the edges whose smaller vertex is v, and equal larger vertices must be
    // adjacent in it for a run to be a whole edge. With larger vertices 5, 5, 7 in bucket 2, the
    // visitor gets edge (2, 5) with two slots, then (2, 7) with one.
    for (int first = sorted.bucketStart[v]; first < end;) {
      const int high = Slots::largerVertex(sorted.records[first]);
      slots.clear();
      int last = first;
      for (; last < end && Slots::largerVertex(sorted.records[last]) == high; ++last)
        slots.push_back(Slots::slot(sorted.records[last]));
      visit(MeshEdge(v, high), slots);
      first = last;
    }
  }
}

// The count passed to keep is the number of triangle sides on the edge, not of distinct triangles.
std::vector<MeshEdge> edgesWithUseCount(const TriMeshView& mesh, bool (*keep)(int count)) {
  std::vector<MeshEdge> result;
  forEachEdge(mesh, [&](const MeshEdge& edge, const std::vector<int>& slots) {
    if (keep(static_cast<int>(slots.size()))) result.push_back(edge);
  });
  return result;
}

// The link edges of one vertex in their list order, with the walk that decides
// whether they form one chain: take out the first edge, then from each of its
// ends repeatedly take out the first remaining edge that touches the current
// end. Taking out an edge moves the last one into its place. The vertex is
// manifold when nothing remains.
class LinkWalk {
public:
  // Sized for the whole mesh once, so that one object can serve all vertices in turn. Between
  // calls every entry is -1, meaning "not in the current link".
  explicit LinkWalk(int numVertices) : localId_(numVertices, -1) {}

  // True means the vertex is non-manifold. Mesh vertices are first renumbered densely, so the work
  // arrays grow with the link and not with the mesh.
  bool leavesEdges(const std::vector<std::pair<int, int>>& linkEdges) {
    edges_.clear();
    nodes_.clear();
    bool simple = true;  // no loop edge and no node of degree above two
    for (const auto& e : linkEdges) {
      const int a = local(e.first), b = local(e.second);
      edges_.push_back({a, b});
      ++degree_[a];
      ++degree_[b];
      if (a == b || degree_[a] > 2 || degree_[b] > 2) simple = false;
    }
    // In a graph of paths and cycles the walk is forced and takes out exactly
    // the component of the first edge; the order of the list cannot matter.
    const bool left = simple ? !singleComponent() : walkInListOrder();
    // Restores only the entries this link touched; a full reset would make a pass over all
    // vertices quadratic.
    for (const int v : nodes_) localId_[v] = -1;
    return left;
  }

private:
  int local(int v) {
    if (localId_[v] < 0) {
      localId_[v] = static_cast<int>(nodes_.size());
      nodes_.push_back(v);
      // degree_ is not cleared between links. The first node of a new link shrinks it to one
      // element, and zeroing the back removes the count left by the previous link.
      degree_.resize(nodes_.size());
      degree_.back() = 0;
    }
    return localId_[v];
  }

  // Union-find over the link's nodes: an edge joining two separate sets lowers the component count
  // by one. Edges (0,1), (1,2), (3,4) over five nodes make three joins and leave two components,
  // so the vertex is non-manifold.
  bool singleComponent() {
    const int count = static_cast<int>(nodes_.size());
    parent_.resize(count);
    std::iota(parent_.begin(), parent_.end(), 0);
    // Path halving: on the way up, a node is pointed at its grandparent, which keeps later
    // searches short.
    auto find = [this](int x) {
      while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
      return x;
    };
    int components = count;
    for (const auto& e : edges_) {
      const int a = find(e.first), b = find(e.second);
      if (a != b) {
        parent_[a] = b;
        --components;
      }
    }
    return components == 1;
  }

  // Literal walk for the general case; each node keeps the list positions of
  // its edges ordered, so "the first edge touching v" is its smallest position.
  bool walkInListOrder() {
    std::vector<std::set<int>> at(nodes_.size());
    for (int p = 0; p < static_cast<int>(edges_.size()); ++p) {
      // A loop edge inserts the same position into one set twice; the set keeps it once, and the
      // second erase in takeOut then does nothing.
      at[edges_[p].first].insert(p);
      at[edges_[p].second].insert(p);
    }
    auto takeOut = [&](int p) {
      const auto e = edges_[p];
      at[e.first].erase(p);
      at[e.second].erase(p);
      const int last = static_cast<int>(edges_.size()) - 1;
      if (p != last) {
        // The moved edge changes position, so both its end nodes must trade the old position for
        // the new one. This also changes which edge counts as first: with five edges, taking out
        // position 1 brings the edge from position 4 ahead of those at 2 and 3.
        const auto moved = edges_[last];
        at[moved.first].erase(last);
        at[moved.second].erase(last);
        at[moved.first].insert(p);
        at[moved.second].insert(p);
        edges_[p] = moved;
      }
      edges_.pop_back();
      return e;
    };
    auto walk = [&](int end) {
      while (!at[end].empty()) {
        // The position is passed by value, so takeOut may erase the set element it was read from.
        const auto e = takeOut(*at[end].begin());
        // Continues from the other end of the edge; for a loop edge that is the same node.
        end = e.first == end ? e.second : e.first;
      }
    };
    // An edge exists here, since an empty list counts as simple and never reaches this walk. For
    // (0,1), (0,2), (0,3), taking out the first moves (0,3) to position 0; the walk from 0 takes
    // that and stops at 3, the walk from 1 finds nothing, and (0,2) remains: non-manifold.
    const auto first = takeOut(0);
    walk(first.first);
    // The first edge may lie in the middle of an open chain, so both directions are needed: from
    // (1,2) one walk reaches (0,1) and the other (2,3).
    walk(first.second);
    return !edges_.empty();
  }

  std::vector<int> localId_;
  std::vector<int> nodes_;
  std::vector<int> degree_;
  std::vector<int> parent_;
  std::vector<std::pair<int, int>> edges_;
};

// The pairwise test is quadratic in the triangles on an edge: 64 of them make 2016 pairs. Beyond
// this limit the edge is reported without testing.
constexpr int kMaxPairwiseDihedralRun = 64;

// True when two triangles (cross products cr, cs of lengths ar, as) face
// opposite ways, folded flat onto each other.
bool foldedFlat(const Eigen::Vector3d& cr, double ar, const Eigen::Vector3d& cs, double as) {
  // The dot product is ar * as * cos(angle), so the sum vanishes when the cross products are
  // exactly opposite. With both lengths 1 the bound is 2e-8, which admits about 2e-4 radians from
  // opposite. Zero-length cross products have no direction and are excluded.
  return ar > 0.0 && as > 0.0 && (ar + as) * 1e-8 > std::abs(ar * as + cr.dot(cs));
}

void appendVertices(const std::vector<int>& found, std::vector<int>& vertices) {
  vertices.insert(vertices.end(), found.begin(), found.end());
}
void appendEdges(const std::vector<MeshEdge>& found, std::vector<int>& vertices) {
  for (const auto& e : found) {
    vertices.push_back(std::min(e.first, e.second));
    vertices.push_back(std::max(e.first, e.second));
  }
}
void appendTriangles(const TriMeshView& mesh, const std::vector<int>& found,
                     std::vector<int>& vertices) {
  for (const int t : found)
    for (int k = 0; k < 3; ++k) vertices.push_back(mesh.triangles(k, t));
}

// Taking the finder as a template argument turns it into an ordinary function with the table's
// signature, so no state has to be stored beside the pointer.
template <std::vector<int> (*Find)(TriMeshView)>
void vertexEntry(TriMeshView mesh, std::vector<int>& vertices, bool&) {
  appendVertices(Find(mesh), vertices);
}
template <std::vector<MeshEdge> (*Find)(TriMeshView)>
void edgeEntry(TriMeshView mesh, std::vector<int>& vertices, bool&) {
  appendEdges(Find(mesh), vertices);
}
template <std::vector<int> (*Find)(TriMeshView)>
void triangleEntry(TriMeshView mesh, std::vector<int>& vertices, bool&) {
  appendTriangles(mesh, Find(mesh), vertices);
}
// No vertex can be blamed for a wrong volume, so only the flag is set. A mesh without triangles
// has volume 0 and fails.
void volumeEntry(TriMeshView mesh, std::vector<int>&, bool& failed) {
  if (meshVolume(mesh) <= 0.0) failed = true;
}

}  // namespace

bool isFinite(const Eigen::Vector3d& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// For the corners (0,0), (1,0), (0,1) of a right triangle this gives 0, 0.707 and 0.707. The minus
// signs are needed because the edges run head to tail, so one of the two at a corner points
// towards it.
Eigen::Vector3d triangleAngleCosines(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                     const Eigen::Vector3d& p2) {
  auto unit = [](Eigen::Vector3d e) {
    const double length2 = e.squaredNorm();
    // A zero-length edge stays zero instead of becoming NaN, so the two corners at its ends get
    // cosine 0.
    if (length2 > 0.0) e /= std::sqrt(length2);
    return e;
  };
  const Eigen::Vector3d e0 = unit(p2 - p1), e1 = unit(p0 - p2), e2 = unit(p1 - p0);
  // Corner k lies between the edge arriving at it and the edge leaving it.
  return Eigen::Vector3d(-e1.dot(e2), -e2.dot(e0), -e0.dot(e1));
}

std::vector<int> findIsolatedVertices(TriMeshView mesh) {
  std::vector<bool> used(mesh.numVertices(), false);
  const int* corner = mesh.triangles.data();
  const Eigen::Index count = 3 * mesh.triangles.cols();
  // Corner indices must lie in 0 .. numVertices() - 1; nothing here checks them.
  for (Eigen::Index i = 0; i < count; ++i) used[corner[i]] = true;
  std::vector<int> result;
  for (int v = 0; v < mesh.numVertices(); ++v)
    if (!used[v]) result.push_back(v);
  return result;
}

std::vector<int> findNonFiniteVertices(TriMeshView mesh) {
  std::vector<int> result;
  for (int v = 0; v < mesh.numVertices(); ++v)
    if (!isFinite(mesh.positions.col(v))) result.push_back(v);
  return result;
}

std::vector<int> findBadVertexCoordinates(TriMeshView mesh) {
  std::vector<int> result;
  for (int v = 0; v < mesh.numVertices(); ++v) {
    const Eigen::Vector3d p = mesh.positions.col(v);
    // Finiteness is tested first, so the maximum is never taken over a NaN. The limit itself
    // passes: 1e16 is accepted, -2e16 reported.
    if (!isFinite(p) || p.cwiseAbs().maxCoeff() > 1e16) result.push_back(v);
  }
  return result;
}

std::vector<MeshEdge> findBoundaryEdges(TriMeshView mesh) {
  return edgesWithUseCount(mesh, [](int count) { return count == 1; });
}

std::vector<int> findBoundaryVertices(TriMeshView mesh) {
  std::vector<int> result;
  for (const auto& e : findBoundaryEdges(mesh)) {
    result.push_back(e.first);
    result.push_back(e.second);
  }
  // A vertex turns up once per boundary edge it lies on, so sorting and removing repeats leaves
  // each vertex once, in ascending order.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

bool hasBoundary(TriMeshView mesh) { return !findBoundaryEdges(mesh).empty(); }

std::vector<MeshEdge> findNonmanifoldEdges(TriMeshView mesh) {
  return edgesWithUseCount(mesh, [](int count) { return count >= 3; });
}

std::vector<int> findNonmanifoldVertices(TriMeshView mesh) {
  const int n = mesh.numVertices(), m = mesh.numTriangles();
  // Link edges of every vertex, in triangle order, stored flat.
  std::vector<int> start(static_cast<std::size_t>(n) + 1, 0);
  const int* corner = mesh.triangles.data();
  // The product is formed in 64 bits and then narrowed with a check, so too many triangles cannot
  // wrap the slot count silently.
  const int slots = narrow<int>(std::int64_t{3} * m);
  // Counts go one place higher than the vertex, so the running sum turns them into range starts:
  // counts 2, 0, 1 become 0, 2, 2, 3, and vertex v owns start[v] up to start[v + 1].
  for (int s = 0; s < slots; ++s) ++start[corner[s] + 1];
  for (int v = 0; v < n; ++v) start[v + 1] += start[v];
  std::vector<std::pair<int, int>> link(slots);
  {
    // A separate copy advances as edges are written, because the starts are still needed as range
    // bounds below.
    std::vector<int> cursor(start.begin(), start.end() - 1);
    for (int t = 0; t < m; ++t) {
      const int c0 = mesh.triangles(0, t), c1 = mesh.triangles(1, t), c2 = mesh.triangles(2, t);
      // A corner receives the triangle's opposite side, so a closed fan of triangles gives a cycle
      // and an open fan a path.
      link[cursor[c0]++] = {c1, c2};
      link[cursor[c1]++] = {c2, c0};
      link[cursor[c2]++] = {c0, c1};
    }
  }

  std::vector<int> result;
  LinkWalk walk(n);
  std::vector<std::pair<int, int>> edges;
  for (int v = 0; v < n; ++v) {
    // A vertex without triangles has no link and counts as non-manifold, so isClosedManifold
    // rejects a mesh with unused vertices.
    if (start[v] == start[v + 1]) {
      result.push_back(v);
      continue;
    }
    edges.assign(link.begin() + start[v], link.begin() + start[v + 1]);
    if (walk.leavesEdges(edges)) result.push_back(v);
  }
  return result;
}

// The boundary needs its own test because the link walk also accepts an open chain. Consistent
// winding is not part of the answer; findUnorientedEdges covers that.
bool isClosedManifold(TriMeshView mesh) {
  return findBoundaryEdges(mesh).empty() && findNonmanifoldEdges(mesh).empty() &&
         findNonmanifoldVertices(mesh).empty();
}

std::vector<int> findSmallTriangles(TriMeshView mesh) {
  std::vector<int> result;
  const int m = mesh.numTriangles();
  // Returning early also keeps the division by the triangle count away from zero.
  if (m == 0) return result;
  const double diagonal = mesh.boundingBox().diagonal().norm();
  // A typical edge length guessed from the box size and the triangle count. Diagonal 100 with 300
  // triangles gives 10 and a threshold of 1e-9; diagonal 1 gives 0.1, whose 1e-11 is raised to the
  // floor of 1e-10.
  const double edge = std::sqrt(3.0 * diagonal * diagonal / static_cast<double>(m));
  // Written so that a NaN edge keeps the threshold NaN and reports nothing.
  double threshold = 1e-10 * edge;
  if (threshold < 1e-10) threshold = 1e-10;
  for (int t = 0; t < m; ++t)
    if (mesh.twiceTriangleArea(t) <= threshold) result.push_back(t);
  return result;
}

std::vector<int> findSmallTriangleAngles(TriMeshView mesh) {
  const double threshold = std::cos(std::acos(-1.0) / 180.0);
  std::vector<int> result;
  for (int t = 0; t < mesh.numTriangles(); ++t) {
    const Eigen::Matrix3d p = mesh.trianglePositions(t);
    const Eigen::Vector3d c = triangleAngleCosines(p.col(0), p.col(1), p.col(2));
    // The threshold is cos 1 degree, about 0.99985. Taking absolute values also catches a cosine
    // near -1, which adds no foreign case: an angle above 179 degrees leaves less than 1 degree
    // for the other two. If just two corners coincide, the third gets cosine 1 and the triangle is
    // reported.
    if (c.cwiseAbs().maxCoeff() > threshold) result.push_back(t);
  }
  return result;
}

std::vector<int> findLargeTriangleAngles(TriMeshView mesh) {
  const double threshold = std::cos(179.0 * std::acos(-1.0) / 180.0);
  std::vector<int> result;
  for (int t = 0; t < mesh.numTriangles(); ++t) {
    const Eigen::Matrix3d p = mesh.trianglePositions(t);
    const Eigen::Vector3d c = triangleAngleCosines(p.col(0), p.col(1), p.col(2));
    // Here the sign matters, as the threshold is about -0.99985. A triangle with two coincident
    // corners has cosines 1, 0, 0 and is not reported.
    if (c[0] < threshold || c[1] < threshold || c[2] < threshold) result.push_back(t);
  }
  return result;
}

std::vector<MeshEdge> findUnorientedEdges(TriMeshView mesh) {
  // Per edge, slots in triangle order: a use in a direction already seen is
  // reported. Reports are gathered per edge, then put back in triangle order.
  std::vector<std::pair<int, MeshEdge>> found;
  forEachEdge(mesh, [&](const MeshEdge& edge, const std::vector<int>& slots) {
    unsigned seen = 0;  // 1: smaller to larger seen, 2: larger to smaller seen
    for (const int s : slots) {
      const unsigned direction = slotCorner(mesh, s) <= slotNextCorner(mesh, s) ? 1 : 2;
      // Two consistently wound neighbours use their edge once in each direction and give no
      // report. Directions 1, 2, 1 report the third use, so an edge can appear in the result more
      // than once.
      if (seen & direction) found.emplace_back(s, edge);
      seen |= direction;
    }
  });
  // Slots are distinct and ascend with the triangle index, so sorting by slot alone gives a
  // definite order.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MeshEdge> result;
  result.reserve(found.size());
  for (const auto& f : found) result.push_back(f.second);
  return result;
}

std::vector<MeshEdge> findDegenerateDihedrals(TriMeshView mesh) {
  const int m = mesh.numTriangles();
  // Computed once per triangle, since a triangle takes part in the tests of several edges.
  std::vector<Eigen::Vector3d> cross(m);
  std::vector<double> length(m);
  for (int t = 0; t < m; ++t) {
    cross[t] = mesh.triangleCrossProduct(t);
    length[t] = cross[t].norm();
  }
  std::vector<MeshEdge> result;
  forEachEdge(mesh, [&](const MeshEdge& edge, const std::vector<int>& slots) {
    const int count = static_cast<int>(slots.size());
    if (count < 2) return;
    if (count > kMaxPairwiseDihedralRun) {
      result.push_back(edge);
      return;
    }
    for (int r = 0; r < count; ++r) {
      const int tr = slots[r] / 3;
      for (int q = r + 1; q < count; ++q) {
        const int tq = slots[q] / 3;
        // The edge is added once per folded pair, so three triangles on an edge can add it up to
        // three times.
        if (foldedFlat(cross[tr], length[tr], cross[tq], length[tq])) result.push_back(edge);
      }
    }
  });
  return result;
}

// Sums the signed volumes of tetrahedra spanned by the triangles and vertex 0. For a closed mesh
// the choice of apex does not change the exact sum, but a point on the mesh avoids large
// cancelling terms far from the origin. Outward counter-clockwise winding gives a positive result:
// in the unit corner tetrahedron with vertex 0 at the origin, only the opposite face contributes,
// 1 / 6.
double meshVolume(TriMeshView mesh) {
  const int m = mesh.numTriangles();
  // Tested before vertex 0 is read, since a mesh without triangles may have no vertices either.
  if (m == 0) return 0.0;
  const Eigen::Vector3d o = mesh.positions.col(0);
  double sum = 0.0;
  for (int t = 0; t < m; ++t) {
    const Eigen::Vector3d a = mesh.positions.col(mesh.triangles(0, t)) - o;
    const Eigen::Vector3d b = mesh.positions.col(mesh.triangles(1, t)) - o;
    const Eigen::Vector3d c = mesh.positions.col(mesh.triangles(2, t)) - o;
    sum += c.dot(a.cross(b));
  }
  return sum / 6.0;
}

// Built on the first call and shared afterwards, so the reference stays valid for callers. The
// array length is part of the return type: a new entry needs it raised here and in the
// declaration. The -b entry lists single boundary vertices, whereas the edgeEntry ones list vertex
// pairs.
const std::array<MeshCheckEntry, 12>& meshCheckTable() {
  static const std::array<MeshCheckEntry, 12> table = {{
      {"-iso", "-isolatedVertices", &vertexEntry<findIsolatedVertices>,
       "find vertices that aren't part of any face"},
      {"-v", "-nonFiniteVertices", &vertexEntry<findNonFiniteVertices>,
       "find vertices with NaN or Inf coordinates"},
      {"-vb", "-badVertexCoordinates", &vertexEntry<findBadVertexCoordinates>,
       "find vertices with NaN, Inf, or suspiciously large coordinates"},
      {"-b", "-boundaryEdges", &vertexEntry<findBoundaryVertices>,
       "find vertices on the mesh boundary"},
      {"-me", "-nonmanifoldEdges", &edgeEntry<findNonmanifoldEdges>,
       "find non-manifold edges - those with more than two adjacent faces"},
      {"-mv", "-nonmanifoldVertices", &vertexEntry<findNonmanifoldVertices>,
       "find non-manifold vertices - those with more than one adjacent component"},
      {"-st", "-smallTriangles", &triangleEntry<findSmallTriangles>, "find very small triangles"},
      {"-sa", "-smallTriangleAngles", &triangleEntry<findSmallTriangleAngles>,
       "find triangles with very small angles (near zero degrees)"},
      {"-la", "-largeTriangleAngles", &triangleEntry<findLargeTriangleAngles>,
       "find triangles with very large angles (near 180 degrees)"},
      {"-oe", "-unorientedEdges", &edgeEntry<findUnorientedEdges>,
       "find edges between inconsistently oriented triangles"},
      {"-dd", "-degenerateDihedrals", &edgeEntry<findDegenerateDihedrals>,
       "find edges between triangles that are folded over so that they are intersecting each "
       "other"},
      {"-vol", "-negativeVolume", &volumeEntry,
       "find meshes with non-positive volume, assuming the mesh is closed and manifold"},
  }};
  return table;
}

}  // namespace Orvane
