/*
 * Turns a level set of a distance field into a triangle mesh by Delaunay refinement. Marching
 * cubes gives a first surface, which is split into connected components; each is sampled, and the
 * samples seed a 3D Delaunay mesh. Faces whose Voronoi edge crosses the component's surface form
 * the output triangles, and points are inserted on that surface until the size and angle bounds
 * hold or a budget runs out. The face map and its two queues hold the state of one component at a
 * time and must stay in step. Call run before getOutput, which orients the collected triangles.
 */
#include "Halden/isosurfaceMesher.h"

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "Core/corelog.h"
#include "Halden/marchingCubes.h"
#include "Halden/objMeshOrientable.h"

using Eigen::Vector3d;

namespace {

constexpr int detail = corelog::Verbosity_DETAIL;

// A macro, so that the log shows the file and line of the caller.
#define MESHER_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

// The steady clock keeps time budgets unaffected by changes to the system time.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The largest of the cosines of the three interior angles.
double largestAngleCosine(const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  const auto cosine = [](const Vector3d& at, const Vector3d& p, const Vector3d& q) {
    return (p - at).normalized().dot((q - at).normalized());
  };
  // Cosine falls as an angle grows, so the largest one belongs to the smallest angle. A 3-4-5
  // triangle has cosines 0, 0.6 and 0.8; the 0.8 stands for about 36.9 degrees.
  return std::max({cosine(a, b, c), cosine(b, c, a), cosine(c, a, b)});
}

}  // namespace

IsosurfaceMesher::IsosurfaceMesher(const DistanceFieldBase* distanceField)
    : field(distanceField), output(std::make_unique<ObjMesh>()) {
  // refineStep works from the Voronoi edges of faces, so tracking must be on before the first
  // build.
  mesher.setTrackVoronoiEdges(true);
}

IsosurfaceMesher::~IsosurfaceMesher() = default;

// Refines the components one after another under shared budgets: with 500 iterations allowed, a
// component that takes 300 leaves 200 for the next. A negative limit means no limit. The flags
// report a used-up budget, even if the last component finished just as it ran out.
void IsosurfaceMesher::run(double level, double angle, double radius, int samples, double tolerance, int precision,
                           int maxIterations, double maxTimeSeconds, int* iterationLimitReached,
                           int* timeLimitReached) {
  corelog::log(detail, __FILE__, __LINE__, "Running isosurfaceMesher");
  extractComponents(level, angle, radius, samples, tolerance, precision);
  if (iterationLimitReached != nullptr) *iterationLimitReached = 0;
  if (timeLimitReached != nullptr) *timeLimitReached = 0;
  double remainingSeconds = maxTimeSeconds < 0.0 ? DBL_MAX : maxTimeSeconds;
  int remainingIterations = maxIterations < 0 ? INT_MAX : maxIterations;

  for (const std::unique_ptr<ObjMesh>& component : components) {
    // Tiny components are dropped, measured against the vertex count of the whole marching cubes
    // mesh.
    if (component->getNumVertices() < minComponentFraction * isoMeshVertexCount) continue;
    bool timedOut = false;
    std::unique_ptr<ObjMesh> refined = refineComponent(*component, remainingIterations, remainingSeconds, timedOut);
    // A component cut short by a limit is still appended in its partly refined state.
    if (refined) output->appendMesh(*refined);
    if (timedOut || !(remainingSeconds > 0.0)) {
      if (timeLimitReached != nullptr) *timeLimitReached = 1;
      break;
    }
    if (remainingIterations > 0) continue;
    if (iterationLimitReached != nullptr) *iterationLimitReached = 1;
    break;
  }
  components.clear();
  componentGroups.reset();
}

void IsosurfaceMesher::extractComponents(double level, double angle, double radius, int samples, double tolerance,
                                         int precision) {
  // These settings are kept as members because the later refinement steps read them.
  isovalue = level;
  minTriangleAngle = angle;
  maxRadius = radius;
  numInitialSamples = samples;
  epsilon = tolerance;
  precisionMode = precision;
  // An angle bound above 30 degrees would stop the refinement from ending.
  maxCosine = std::max(std::cos(minTriangleAngle * M_PI / 180.0), std::sqrt(3.0) / 2.0);

  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<ObjMesh> isoMesh = MarchingCubes::compute(*field, isovalue);
  MESHER_STREAM(detail) << "Finished marching cubes: " << secondsSince(start);
  isoMeshVertexCount = isoMesh->getNumVertices();
  componentGroups = isoMesh->splitIntoConnectedComponents(0, 0);
  isoMesh.reset();
  components.clear();
  for (int g = 0; g < componentGroups->getNumGroups(); ++g) {
    components.push_back(componentGroups->extractGroup(static_cast<unsigned int>(g), 1, 1));
  }
  output = std::make_unique<ObjMesh>();
  // Serves refineStep as the length scale for cutting unbounded Voronoi edges to finite segments.
  boxDiagonal = (field->getBoxMax() - field->getBoxMin()).norm();
}

// Returns null, with the budgets untouched, when the Delaunay mesh can't be built. Otherwise it
// deducts the iterations and time spent from the caller's budgets.
std::unique_ptr<ObjMesh> IsosurfaceMesher::refineComponent(const ObjMesh& component, int& remainingIterations,
                                                           double& remainingSeconds, bool& timedOut) {
  if (!initializeComponent(component)) return nullptr;
  iteration = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0.0;
  while (true) {
    double headRadius = 0.0;
    if (!refineStep(headRadius)) break;
    ++iteration;
    // Tested after the step, so at least one step runs even with a budget of 0.
    if (iteration >= remainingIterations) break;
    elapsed = secondsSince(start);
    if (remainingSeconds <= elapsed) {
      timedOut = true;
      break;
    }
    if (iteration % 1000 == 0) {
      corelog::log(detail, __FILE__, __LINE__, "Itr %d: radius=%.5f", iteration, headRadius);
    }
  }
  elapsed = secondsSince(start);
  remainingIterations -= iteration;
  remainingSeconds -= elapsed;
  MESHER_STREAM(detail) << "Time spent in refining isosurface: " << elapsed;
  return buildSurfaceMesh();
}

bool IsosurfaceMesher::initializeComponent(const ObjMesh& component) {
  mesher.clear();
  // The octree holds the marching cubes triangles of this component alone, so crossings with other
  // components are not found.
  octree = std::make_unique<ObjMeshOctree<IndexedTriangle>>(component, 5, 10);
  const std::vector<Vector3d> samples = sampleFarthestPoints(component, numInitialSamples);
  if (!mesher.build(samples, epsilon, precisionMode)) return false;
  facesChanged = true;  // the build lists every face as new
  sizeQueue.clear();
  angleQueue.clear();
  faceMap.clear();
  return true;
}

// Farthest-point sampling: starts at a pseudo-random vertex and repeatedly adds the vertex
// farthest from all samples so far. For vertices at x = 0, 1 and 4 starting at 0, it takes 4 and
// then 1. Returns fewer than count samples once every vertex coincides with a sample.
std::vector<Vector3d> IsosurfaceMesher::sampleFarthestPoints(const ObjMesh& component, int count) const {
  const std::vector<Vector3d>& positions = component.vertexPositions;
  const int n = component.getNumVertices();
  std::vector<Vector3d> samples;
  if (n == 0 || count <= 0) return samples;
  // The fixed seed makes the start vertex repeatable; it also resets the process-wide rand
  // sequence.
  std::srand(6);
  int next = std::rand() % n;
  std::vector<double> nearest(static_cast<std::size_t>(n), DBL_MAX);
  while (true) {
    samples.push_back(positions[next]);
    if (static_cast<int>(samples.size()) >= count) break;
    // The vertex farthest from every sample; a distance of 0 never qualifies.
    double farthest = 0.0;
    next = -1;
    for (int v = 0; v < n; ++v) {
      // Holds squared distances to the closest sample, so only the newest sample has to be
      // compared.
      nearest[v] = std::min(nearest[v], (positions[v] - samples.back()).squaredNorm());
      if (nearest[v] > farthest) {
        farthest = nearest[v];
        next = v;
      }
    }
    if (next < 0) break;
  }
  return samples;
}

// Removes a face from the map and both queues; an unknown key is ignored. The queue entries are
// found by the exact radius and cosine in the record, so a stored record must not be altered in
// place.
void IsosurfaceMesher::eraseRecord(const DelaunayMesher::FaceKey& key) {
  const auto found = faceMap.find(key);
  if (found == faceMap.end()) return;
  sizeQueue.erase({-found->second.radius, key});
  angleQueue.erase({-found->second.cosine, key});
  faceMap.erase(found);
}

bool IsosurfaceMesher::insertSurfacePoint(const Vector3d& point) { return mesher.addPoint(point); }

// One refinement step: brings the records up to date with the last mesh change, then inserts at
// most one point. Returns false when no faces remain or both bounds hold. Giving up a refused
// point also returns true and counts as an iteration.
bool IsosurfaceMesher::refineStep(double& headRadius) {
  // The mesher's face lists describe its last build or insertion; after a
  // refused insertion they are stale and must not bring records back.
  static const std::map<DelaunayMesher::FaceKey, DelaunayMesher::VoronoiEdge> none;
  const auto& removedFaces = facesChanged ? mesher.getRemovedFaceEdges() : none;
  const auto& newFaces = facesChanged ? mesher.getNewFaceEdges() : none;
  facesChanged = false;
  // Removals come first, so that a face listed as both removed and new ends up recorded.
  for (const auto& entry : removedFaces) eraseRecord(entry.first);

  const std::vector<Vector3d>& vertices = mesher.getVertices();
  std::vector<const IndexedTriangle*> crossed;
  std::vector<Vector3d> points;
  for (const auto& [key, edge] : newFaces) {
    Vector3d start = edge.origin;
    // An unbounded edge is cut at 110 box diagonals, since the octree query takes a finite
    // segment.
    Vector3d end = edge.isSegment ? edge.end : Vector3d(edge.origin + edge.direction * (boxDiagonal * 1.1 * 100.0));
    // Starting from the end closer to the coordinate origin makes the crossing chosen below
    // independent of the direction in which a segment is stored, unless both ends are equally far.
    if (end.norm() < start.norm()) std::swap(start, end);
    crossed.clear();
    points.clear();
    octree->getOctree()->collectTrianglesAlongSegment(start, end, crossed, &points);
    // A face whose Voronoi edge misses the surface is not part of the output.
    if (points.empty()) continue;
    std::size_t nearest = 0;
    for (std::size_t n = 1; n < points.size(); ++n) {
      if ((points[n] - start).squaredNorm() < (points[nearest] - start).squaredNorm()) nearest = n;
    }
    FaceRecord record;
    record.surfacePoint = points[nearest];
    record.vertices = key;
    const Vector3d& a = vertices[key[0]];
    const Vector3d& b = vertices[key[1]];
    const Vector3d& c = vertices[key[2]];
    // Points on the Voronoi edge are equally far from the three vertices, so the mean is that
    // common distance up to rounding.
    record.radius = ((record.surfacePoint - a).norm() + (record.surfacePoint - b).norm() +
                     (record.surfacePoint - c).norm()) / 3.0;
    record.cosine = largestAngleCosine(a, b, c);
    // Needed because emplace would keep an old record while the queues gained a second entry.
    eraseRecord(key);
    // Radii and cosines are negated so that begin() yields the largest.
    sizeQueue.insert({-record.radius, key});
    angleQueue.insert({-record.cosine, key});
    faceMap.emplace(key, record);
  }

  if (sizeQueue.empty() || angleQueue.empty()) {
    headRadius = 0.0;
    return false;
  }
  headRadius = -sizeQueue.begin()->first;
  // Whichever bound fails, the point inserted is that of the face with the largest radius.
  if (headRadius > maxRadius || -angleQueue.begin()->first > maxCosine) {
    const DelaunayMesher::FaceKey head = sizeQueue.begin()->second;
    // A refused point would stay at the head and be tried again for ever:
    // its triangle is given up instead.
    if (insertSurfacePoint(faceMap.at(head).surfacePoint)) {
      facesChanged = true;
    } else {
      eraseRecord(head);
    }
    return true;
  }
  return false;
}

// Numbers the used vertices by first appearance and leaves out the rest. Faces (2,5,9) and
// (5,9,12) become (0,1,2) and (1,2,3) with four positions. Corners keep the key's order, so
// orientation is left to getOutput.
std::unique_ptr<ObjMesh> IsosurfaceMesher::buildSurfaceMesh() const {
  const std::vector<Vector3d>& vertices = mesher.getVertices();
  std::map<int, int> renumbered;
  std::vector<double> positions;
  std::vector<int> triangles;
  for (const auto& [key, record] : faceMap) {
    for (const int v : key) {
      const auto [at, inserted] = renumbered.emplace(v, static_cast<int>(renumbered.size()));
      if (inserted) positions.insert(positions.end(), vertices[v].data(), vertices[v].data() + 3);
      triangles.push_back(at->second);
    }
  }
  return std::make_unique<ObjMesh>(static_cast<int>(renumbered.size()), positions.data(),
                                   static_cast<int>(triangles.size() / 3), triangles.data());
}

// Orients the stored output in place and returns a copy that the caller owns. Without
// orientByComponents each face is turned on its own, so that its normal points towards increasing
// field values.
std::unique_ptr<ObjMesh> IsosurfaceMesher::getOutput(bool orientByComponents) {
  if (orientByComponents) {
    orientComponents();
  } else if (field != nullptr) {
    for (int g = 0; g < output->getNumGroups(); ++g) {
      ObjMesh::Group& group = output->groups[g];
      for (int f = 0; f < group.getNumFaces(); ++f) {
        ObjMesh::Face& face = group.faces[f];
        if (face.getNumVertices() < 3) {
          MESHER_STREAM(corelog::Verbosity_WARNING) << "Warning: encountered a face (group=" << g << ",face=" << f
                                                    << ") with fewer than 3 vertices.";
        }
        Vector3d centroid = Vector3d::Zero();
        for (const ObjMesh::Vertex& corner : face.vertices) centroid += output->vertexPositions[corner.positionIndex];
        if (face.getNumVertices() > 0) centroid /= face.getNumVertices();
        const Vector3d normal = output->computeFaceNormal(face);
        if (normal.dot(field->gradientAt(centroid)) < 0.0) face.reverseVertices();
      }
    }
  }
  return std::make_unique<ObjMesh>(*output);
}

void IsosurfaceMesher::orientComponents() {
  // Each clean-up can create new work for the other, so both repeat until a full pass changes
  // nothing.
  bool changed = true;
  while (changed) {
    changed = false;
    while (output->removeDanglingFaces() > 0) changed = true;
    while (output->collapseNonManifoldEdges() > 0) changed = true;
  }
  std::unique_ptr<ObjMesh> parts = output->splitIntoConnectedComponents(0, 0);
  auto oriented = std::make_unique<ObjMesh>();
  for (int g = 0; g < parts->getNumGroups(); ++g) {
    std::unique_ptr<ObjMesh> part = parts->extractGroup(static_cast<unsigned int>(g), 1, 1);
    ObjMeshOrientable orientable(part.get(), false);
    // A negative result leaves the component with the face order it had.
    if (orientable.buildHalfEdges(false) >= 0) part = orientable.generateOrientedMesh();
    std::vector<int> groups(static_cast<std::size_t>(part->getNumGroups()));
    for (int i = 0; i < part->getNumGroups(); ++i) groups[i] = i;
    if (groups.size() > 1) part->mergeGroups(groups);
    // Faces that agree with each other need one test per component: a negative signed volume means
    // they point inwards, so all are reversed.
    if (part->computeVolume() < 0.0) {
      for (ObjMesh::Group& group : part->groups) {
        for (ObjMesh::Face& face : group.faces) face.reverseVertices();
      }
    }
    oriented->appendMesh(*part);
  }
  output = std::move(oriented);
}
