/*
 * Turns the faces of a polygon mesh into linked half-edges, pairs those that share an edge, and
 * reverses faces in the caller's mesh until neighbours agree on direction. Building runs in steps
 * that depend on each other: cycles per face, pairing through a map keyed by undirected edge, a
 * flood over paired faces that flips the disagreeing ones, then the per-vertex and per-face
 * caches, which need the final directions. Half-edges refer to each other by index into one array,
 * and a flip changes directions and next links but not indices. Producing an oriented copy relies
 * on the per-face cache, so a successful build must come first.
 */
#include "Halden/objMeshOrientable.h"

#include <map>
#include <set>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"

namespace {

/// One stream-style log line of the verbose mode.
template <typename... Pieces>
void say(bool verbose, int verbosity, const Pieces&... pieces) {
  // The test skips only the formatting: a caller's arguments are evaluated before this call even
  // when nothing is logged.
  if (!verbose) return;
  corelog::StreamLogger message(verbosity, __FILE__, __LINE__);
  (message << ... << pieces);
}

constexpr int detail = corelog::Verbosity_DETAIL;

}  // namespace

// Without generateHalfEdges the structure stays empty until buildHalfEdges is called.
ObjMeshOrientable::ObjMeshOrientable(ObjMesh* mesh, bool generateHalfEdges, int* numOrientationFlips,
                                     bool verbose)
    : mesh_(mesh) {
  ORVANE_CHECK(mesh != nullptr, "ObjMeshOrientable: no mesh was given");
  if (!generateHalfEdges) return;
  const int result = buildHalfEdges(verbose);
  // Stored before the throw below, so a caller that catches the failure can still read -1 here.
  if (numOrientationFlips != nullptr) *numOrientationFlips = result;
  if (result < 0) throw 1;
}

// Walks the face's cycle until it comes round to h, so the cost grows with the number of corners,
// and the next links must form a closed cycle.
int ObjMeshOrientable::previous(int h) const {
  int p = h;
  while (halfEdges_[p].next != h) p = halfEdges_[p].next;
  return p;
}

// Collects the whole cycle before changing it, because the loop below overwrites the next links
// that the walk follows. The opposite links stay valid, since reversing a face leaves its
// undirected edges as they were.
void ObjMeshOrientable::reverseFace(int h, bool verbose) {
  std::vector<int> cycle;
  int e = h;
  do {
    cycle.push_back(e);
    e = halfEdges_[e].next;
  } while (e != h);

  ObjMesh::Face& face = mesh_->groups[halfEdges_[h].group].faces[halfEdges_[h].face];
  for (const ObjMesh::Vertex& corner : face.vertices) say(verbose, 0, corner.positionIndex, " ");
  const std::size_t c = cycle.size();
  for (std::size_t k = 0; k < c; ++k) {
    HalfEdge& edge = halfEdges_[cycle[k]];
    std::swap(edge.startVertex, edge.endVertex);
    // For a triangle with cycle a, b, c, k = 0 gives (0 + 3 - 1) % 3 = 2, so a is now followed by
    // c, c by b and b by a. Adding c before subtracting keeps the unsigned index from wrapping.
    edge.next = cycle[(k + c - 1) % c];  // the former predecessor
  }
  face.reverseVertices();
  for (const ObjMesh::Vertex& corner : face.vertices) say(verbose, 0, corner.positionIndex, " ");
}

// Everything from an earlier build is cleared first, so it can be called again after the mesh
// changes. On failure the per-vertex and per-face caches stay empty, and a failure during
// orientation leaves the faces reversed so far reversed in the mesh.
int ObjMeshOrientable::buildHalfEdges(bool verbose) {
  mesh_->validateIndices();
  halfEdges_.clear();
  boundaryHalfEdges_.clear();
  numConnectedComponents_ = 0;
  hasBoundary_ = false;
  vertexHalfEdge_.clear();
  faceHalfEdge_.clear();
  const std::vector<ObjMesh::Group>& groups = mesh_->groups;

  // Step 1: the half-edges of every face, in face order.
  say(verbose, detail, "Building the half edge data structure...");
  say(verbose, detail, "Step 1: Generating the list of half edges...");
  int facesShown = 0;
  for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
    say(verbose, detail, "  Processing obj group '", groups[g].name);
    say(verbose, detail, "  Iterating through group faces...");
    for (int f = 0; f < groups[g].getNumFaces(); ++f) {
      const auto& corners = groups[g].faces[f].vertices;
      const int c = static_cast<int>(corners.size());
      if (facesShown < 100) {
        say(verbose, detail, c);
        if (++facesShown == 100) say(verbose, detail, "...[and more]");
      }
      // Half-edges of a face are contiguous from m. A quad that follows one triangle gets m = 3
      // and indices 3 to 6, and the modulo makes half-edge 6 point back to 3. A face with no
      // corners adds nothing; one with a single corner yields an edge from a vertex to itself,
      // which is rejected below.
      const int m = static_cast<int>(halfEdges_.size());
      for (int j = 0; j < c; ++j) {
        const int j1 = (j + 1) % c;
        halfEdges_.push_back({m + j, corners[j].positionIndex, corners[j1].positionIndex, j, j1, g, f, -1,
                              m + j1});
      }
    }
    say(verbose, detail, "");
  }
  const int numHalfEdges = static_cast<int>(halfEdges_.size());

  // Step 2: pair the half-edges of each edge.
  say(verbose, detail, "Step 2: Building correspondence among half-edges...");
  say(verbose, detail, "Boundary edges: ");
  std::multimap<ObjMesh::EdgeKey, int> edges;  // equal keys keep their insertion order
  // The smaller vertex goes first, so 5 to 2 and 2 to 5 share the key (2, 5) and neighbours pair
  // whichever way they run.
  const auto keyOf = [](const HalfEdge& e) {
    return e.startVertex < e.endVertex ? ObjMesh::EdgeKey(e.startVertex, e.endVertex)
                                       : ObjMesh::EdgeKey(e.endVertex, e.startVertex);
  };
  for (const HalfEdge& e : halfEdges_) {
    if (e.startVertex == e.endVertex) {
      say(verbose, corelog::Verbosity_ERROR,
          "Error: encountered a degenerated edge with equal starting and ending vertex.");
      say(verbose, corelog::Verbosity_ERROR, "  Group:", e.group, "  Face #: ", e.face,
          "Vertex ID: ", e.startVertex);
      return -1;
    }
    edges.emplace(keyOf(e), e.index);
  }
  for (HalfEdge& e : halfEdges_) {
    const ObjMesh::EdgeKey key = keyOf(e);
    const auto range = edges.equal_range(key);
    int count = 0;
    for (auto entry = range.first; entry != range.second; ++entry) {
      ++count;
      // The range also contains e itself. With two entries the other one is the unique partner;
      // with one entry opposite keeps its initial -1, which marks the boundary.
      if (entry->second != e.index) e.opposite = entry->second;
    }
    if (count >= 3) {
      say(verbose, detail,
          "Error: encountered an edge that appears in more than two triangles. Geometry is "
          "non-manifold. Exiting.");
      say(verbose, detail, "  Group:", e.group, "\n", "  Face #: ", e.face);
      say(verbose, detail, "  Edge: ", key.first, " ", key.second);
      say(verbose, detail, "  Vertices: ", mesh_->vertexPositions[key.first], " ",
          mesh_->vertexPositions[key.second]);
      return -1;
    }
    if (e.opposite < 0) {
      boundaryHalfEdges_.push_back(e.index);
      say(verbose, detail, "B(", key.first, ",", key.second, ") ");
    }
  }
  say(verbose, detail, " total: ", boundaryHalfEdges_.size());
  say(verbose, detail, "Step 3: Attempting to orient the faces coherently...");

  // Step 3: grow each component from its lowest unvisited half-edge, reversing
  // every face that disagrees with an already oriented neighbour.
  std::vector<char> visited(static_cast<std::size_t>(numHalfEdges), 0);
  // Holds half-edges whose partner lies in a visited face, plus the seed. Taking the lowest index
  // first makes the order, and so the choice of flipped faces, repeatable.
  std::set<int> pending;
  int flips = 0;
  int seed = 0;
  for (;;) {
    while (seed < numHalfEdges && visited[seed]) ++seed;
    if (seed == numHalfEdges) break;
    // Faces are joined through shared edges, so two faces that touch only at a vertex count as two
    // components.
    ++numConnectedComponents_;
    say(verbose, detail, "Found a new connected component. Seed half-edge is: ", seed, "\n");
    pending.insert(seed);
    while (!pending.empty()) {
      int N = *pending.begin();
      pending.erase(pending.begin());
      int h = N;
      do {
        visited[h] = 1;
        h = halfEdges_[h].next;
      } while (h != N);

      // A seed may lie on the boundary, so move along its face to a half-edge that has a partner.
      // If the walk returns to N, the face has no neighbours and forms a component by itself.
      if (halfEdges_[N].opposite < 0) {
        h = halfEdges_[N].next;
        while (h != N && halfEdges_[h].opposite < 0) h = halfEdges_[h].next;
        if (h == N) {
          say(verbose, detail, "Encountered an isolated face.", "\n");
          continue;
        }
        N = h;
      }
      const int O = halfEdges_[N].opposite;
      // Neighbours agree when their shared edge runs in opposite directions. Faces (0, 1, 2) and
      // (1, 2, 3) both run 1 to 2, so once the first is visited the second is reversed and its
      // half-edge becomes 2 to 1. The start vertices are enough to compare because both halves
      // have the same two ends.
      if (visited[O] && halfEdges_[O].startVertex == halfEdges_[N].startVertex) {
        ++flips;
        reverseFace(N, verbose);
      }
      h = N;
      do {
        const int P = halfEdges_[h].opposite;
        if (P >= 0) {
          // After the possible flip, every visited neighbour must agree with this face. One that
          // still disagrees means that no choice of directions satisfies the whole component, as
          // on a Moebius strip.
          if (visited[P] && halfEdges_[h].startVertex != halfEdges_[P].endVertex) {
            say(verbose, detail, "Error: surface is non-orientable. Offending edge: [",
                halfEdges_[h].startVertex, ",", halfEdges_[h].endVertex, "]");
            return -1;
          }
          if (!visited[P]) pending.insert(P);
        }
        h = halfEdges_[h].next;
      } while (h != N);
    }
  }
  if (verbose) {
    ORVANE_LOG(detail, "Consistent orientation generated. Performed {} orientation flips.", flips);
  }

  // Step 4: caches.
  say(verbose, detail, "Step 4: For every vertex, caching a half-edge emanating out of it...");
  say(verbose, detail, "        For every face, caching a half-edge on it...");
  vertexHalfEdge_.assign(mesh_->vertexPositions.size(), -1);
  // Stores a half-edge that ends at the vertex; later indices overwrite earlier ones, so the
  // highest remains unless the turn below finds a boundary one.
  for (const HalfEdge& e : halfEdges_) vertexHalfEdge_[e.endVertex] = e.index;
  for (int& entry : vertexHalfEdge_) {
    const int first = entry;
    if (first < 0 || halfEdges_[first].opposite < 0) continue;
    // Turn around the vertex towards a boundary half-edge ending at it; the
    // turn is a permutation of those half-edges, so it returns or stops.
    int H = first;
    for (int step = 0; step < numHalfEdges; ++step) {
      // The opposite of H leaves the vertex in the neighbouring face, so its predecessor there
      // ends at the vertex again. This holds only because the faces already agree in direction.
      const int turned = previous(halfEdges_[H].opposite);
      // Back at the start: the faces around the vertex form a closed fan, and the first choice is
      // kept.
      if (turned == first) break;
      if (halfEdges_[turned].opposite < 0) {
        entry = turned;
        break;
      }
      H = turned;
    }
  }
  int isolatedVertices = 0;
  for (int entry : vertexHalfEdge_) isolatedVertices += entry < 0 ? 1 : 0;
  if (verbose && isolatedVertices > 0) {
    ORVANE_LOG(detail, "Warning: mesh has {} isolated vertices.", isolatedVertices);
  }

  faceHalfEdge_.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) faceHalfEdge_[g].assign(groups[g].faces.size(), -1);
  // The last half-edge of each face wins, so a triangle keeps its third. Faces without corners
  // keep -1.
  for (const HalfEdge& e : halfEdges_) faceHalfEdge_[e.group][e.face] = e.index;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t f = 0; f < groups[g].faces.size(); ++f) {
      if (faceHalfEdge_[g][f] < 0) {
        say(verbose, detail, "Warning: face on group ", g, "(", groups[g].name, "), position ", f,
            " has no edges.", "\n");
      }
    }
  }
  hasBoundary_ = !boundaryHalfEdges_.empty();

  say(verbose, detail, "Half-edge datastructure constructed successfully.");
  say(verbose, detail, "Statistics: ");
  say(verbose, detail, "  Half-edges: ", numHalfEdges);
  say(verbose, detail, "  Boundary half-edges: ", boundaryHalfEdges_.size());
  say(verbose, detail, "  Connected components: ", numConnectedComponents_);
  return flips;
}

// The mesh was already oriented in place by the build, so the copy starts from those directions
// and is compared with the half-edges face by face.
std::unique_ptr<ObjMesh> ObjMeshOrientable::generateOrientedMesh() const {
  auto copy = std::make_unique<ObjMesh>(*mesh_);
  const char* mismatch =
      "ObjMeshOrientable::generateOrientedMesh: the half-edge structure was not built over this mesh";
  ORVANE_CHECK(faceHalfEdge_.size() == copy->groups.size(), "{}", mismatch);
  for (std::size_t g = 0; g < copy->groups.size(); ++g) {
    ORVANE_CHECK(faceHalfEdge_[g].size() == copy->groups[g].faces.size(), "{}", mismatch);
    for (std::size_t f = 0; f < copy->groups[g].faces.size(); ++f) {
      ObjMesh::Face& face = copy->groups[g].faces[f];
      // Skipped before the cache is read, since a face without corners has no half-edge and would
      // fail the check below.
      if (face.vertices.size() < 3) {
        ORVANE_LOG(corelog::Verbosity_WARNING, "Warning: encountered a face with fewer than 3 vertices.");
        continue;
      }
      const auto& meshCorners = mesh_->groups[g].faces[f].vertices;
      const auto cornerVertex = [&](int corner) {
        // The corner numbers date from the build, so they are checked against the face as it is
        // now.
        ORVANE_CHECK(corner >= 0 && corner < static_cast<int>(meshCorners.size()), "{}", mismatch);
        return meshCorners[corner].positionIndex;
      };
      int h = faceHalfEdge_[g][f];
      ORVANE_CHECK(h >= 0, "{}", mismatch);
      bool found = false;
      // The step limit ends the search when no half-edge of the cycle matches the copy's first
      // corner; the check after it then raises the failure.
      for (std::size_t step = 0; step < halfEdges_.size() && !found; ++step) {
        found = cornerVertex(halfEdges_[h].startCorner) == face.vertices[0].positionIndex;
        if (!found) h = halfEdges_[h].next;
      }
      ORVANE_CHECK(found, "{}", mismatch);
      if (cornerVertex(halfEdges_[h].endCorner) != face.vertices[1].positionIndex) face.reverseVertices();
    }
  }
  return copy;
}
