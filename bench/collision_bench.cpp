// Collision detection of a world, on 1 and 15 threads, at the default spacing
// (vertices only) and at a third of the edge length (samples on the crossing
// triangles too):
//   cubes: two tissue cubes of 29,791 nodes pressed 10% into each other;
//   bone:  a tissue cube sunk 5% into a closed sphere bone of 49,920 triangles;
//   fold:  a tissue bar folded back into itself, against itself.
// Counters: contacts, and contacts per second. The reference in the same run,
// when its package is installed, is another library's tree answering, for the
// same points the detection tests, the closest point on the target surface
// and whether the point is inside it: the floor of the narrow phase.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ByteHash.h"
#include "Tavrin/Collisions.h"
#include "fixtures/CollisionScenes.h"

#ifdef ORVANE_BENCH_WITH_CGAL
#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <tbb/enumerable_thread_specific.h>
#endif

namespace {

using Eigen::Vector3d;

constexpr int kCells = 30;  // 31^3 = 29,791 nodes per cube
constexpr double kEdge = 1.0 / kCells;

// The points one direction of the detection tests, and the surface it tests them against.
struct Direction {
  std::vector<Vector3d> points;
  Orvane::TriMeshView target;
};

struct Scene {
  std::vector<std::shared_ptr<Orvane::SoftBody>> softBodies;
  std::vector<std::shared_ptr<Orvane::Bone>> bones;
  std::unique_ptr<Orvane::CreatureColliderImpl> world;

  void setSpacing(double spacing) {
    for (const auto& body : softBodies) {
      Orvane::CollisionParameters p = body->getCollisionParameters();
      p.collisionPointSpacing = spacing;
      body->setCollisionParameters(p);
    }
  }
  void finish() {
    for (const auto& body : softBodies) body->updateColliderIfDirty();
    world = std::make_unique<Orvane::CreatureColliderImpl>();
    world->setBodies(softBodies, bones);
  }
};

Scene makeCubes() {
  Scene scene;
  scene.softBodies = {Orvane::test::cubeTissue(kCells, kEdge, Vector3d::Zero(), 0, "a"),
                      Orvane::test::cubeTissue(kCells, kEdge, Vector3d(0.9013, 0.0137, 0.0213), 1, "b")};
  scene.finish();
  return scene;
}

Scene makeBone() {
  Scene scene;
  // 2 · 160 · 156 = 49,920 triangles of radius 1; the cube's bottom 5% inside.
  scene.bones = {Orvane::test::makeBone(Orvane::test::sphereGrid(160, 157, 1.0), Vector3d::Zero(), "sphere")};
  scene.softBodies = {Orvane::test::cubeTissue(kCells, kEdge, Vector3d(-0.4871, -0.5093, 0.95), 0, "cube")};
  scene.finish();
  return scene;
}

Scene makeFold() {
  Scene scene;
  // 4 x 1 x 1 at 0.0625 (19,965 nodes), folded at x = 1.6 around z = 0.7.
  auto bar = Orvane::test::boxTissue(64, 16, 16, 0.0625, "bar");
  Orvane::test::deformBody(*bar, [](const Vector3d& X) { return Orvane::test::foldedBar(X, 1.6, 0.5, 0.7, 0.17); });
  Orvane::CollisionParameters p;
  p.selfCollisions = true;
  bar->setCollisionParameters(p);
  scene.softBodies = {bar};
  scene.finish();
  return scene;
}

Scene& scene(int which) {
  static Scene scenes[3] = {makeCubes(), makeBone(), makeFold()};
  return scenes[which];
}

double spacingOf(int mode, int which) { return mode == 0 ? 1e99 : (which == 2 ? 0.0625 : kEdge) / 3.0; }

const char* const kSceneNames[] = {"cubes", "bone", "fold"};

// A 32-bit hash (exact in a counter) of every set's stream, in list order:
// a change of any contact, or of their order, shows in it.
double contactsHash(const Orvane::CreatureContacts& contacts) {
  std::ostringstream out;
  for (const auto* set : contacts.getTissueTissueContacts()) set->write(out);
  for (const auto* set : contacts.getTissueBoneContacts()) set->write(out);
  const std::string bytes = out.str();
  ByteHash hash;
  hash.add(bytes.data(), bytes.size());
  return static_cast<double>(static_cast<std::uint32_t>(hash.value ^ (hash.value >> 32)));
}

// Args: scene (0 cubes, 1 bone, 2 fold), spacing (0 default, 1 a third of the edge), threads.
void BM_Detection(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Scene& s = scene(which);
  s.setSpacing(spacingOf(static_cast<int>(state.range(1)), which));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(2)));
  Orvane::CreatureContacts contacts;
  for (auto _ : state) s.world->findContacts(contacts);
  state.SetLabel(kSceneNames[which]);
  state.counters["contacts"] = static_cast<double>(contacts.size());
  state.counters["hash"] = contactsHash(contacts);
  state.counters["contacts/s"] =
      benchmark::Counter(static_cast<double>(contacts.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void detectionArgs(benchmark::internal::Benchmark* b) {
  for (int which = 0; which < 3; ++which) {
    for (int spacing = 0; spacing < 2; ++spacing) {
      for (int threads : {1, 15}) b->Args({which, spacing, threads});
    }
  }
}
BENCHMARK(BM_Detection)->Apply(detectionArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_BENCH_WITH_CGAL
// The points of each direction of a scene, as the detection makes them:
// samples of the crossing triangles, then the vertices (for a bone target
// those in its box).
std::vector<Direction> directions(int which, double spacing) {
  Scene& s = scene(which);
  std::vector<Direction> out;
  Orvane::TriangleSamples samples;
  const auto add = [&](Direction& d, const Orvane::TriMeshView& rest, const Orvane::TriMeshAdjacency& adjacency,
                       const Orvane::TriMeshView& current, const std::vector<int>& crossing, const AABB* box) {
    for (const int k : crossing) {
      Orvane::sampleSurfaceTriangle(rest, adjacency, k, spacing, samples);
      for (const Vector3d& w : samples.weights) d.points.push_back(current.pointFromBarycentric(k, w));
    }
    for (int v = 0; v < current.numVertices(); ++v) {
      const Vector3d p = current.positions.col(v);
      if (!box || AABB::contains(*box, p.data())) d.points.push_back(p);
    }
  };
  const auto crossingOf = [](const Orvane::TriMeshBVTree& a, const Orvane::TriMeshBVTree& b, bool second, bool unique) {
    std::vector<std::pair<int, int>> pairs;
    a.findOverlappingTrianglePairs(b, pairs);
    std::vector<int> list;
    for (const auto& p : pairs) list.push_back(second ? p.second : p.first);
    if (unique) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return list;
  };
  if (which == 0 || which == 2) {
    const auto& a = s.softBodies[0]->getCollider();
    const auto& b = s.softBodies[which == 0 ? 1 : 0]->getCollider();
    std::vector<int> crossing;
    if (which == 0) {
      crossing = crossingOf(a.tree(), b.tree(), true, true);
    } else {
      std::vector<std::pair<int, int>> pairs;
      a.tree().findSelfOverlappingTrianglePairs(pairs);
      for (const auto& p : pairs) crossing.insert(crossing.end(), {p.first, p.second});
      std::sort(crossing.begin(), crossing.end());
      crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
    }
    Direction d{{}, a.tissue().getCollisionTriMeshView()};
    add(d, b.tissue().getCollisionTriMeshSecondView(), b.tissue().getCollisionTriMesh().adjacency(),
        b.tissue().getCollisionTriMeshView(), crossing, nullptr);
    out.push_back(std::move(d));
    if (which == 0) {
      Direction e{{}, b.tissue().getCollisionTriMeshView()};
      add(e, a.tissue().getCollisionTriMeshSecondView(), a.tissue().getCollisionTriMesh().adjacency(),
          a.tissue().getCollisionTriMeshView(), crossingOf(a.tree(), b.tree(), false, true), nullptr);
      out.push_back(std::move(e));
    }
  } else {
    const auto& tissue = s.softBodies[0]->getCollider();
    const auto& bone = s.bones[0]->getCollider();
    const Orvane::Bone& b = bone.bone();
    Direction boneInTissue{{}, tissue.tissue().getCollisionTriMeshView()};
    add(boneInTissue, Orvane::TriMeshView(b.restPositions(), b.triangles()), b.adjacency(), b.currentMeshView(),
        crossingOf(tissue.tree(), bone.tree(), true, false), nullptr);
    Direction tissueInBone{{}, b.currentMeshView()};
    add(tissueInBone, tissue.tissue().getCollisionTriMeshSecondView(), tissue.tissue().getCollisionTriMesh().adjacency(),
        tissue.tissue().getCollisionTriMeshView(), crossingOf(bone.tree(), tissue.tree(), true, false), &b.boundingBox());
    out.push_back(std::move(boneInTissue));
    out.push_back(std::move(tissueInBone));
  }
  return out;
}

namespace reference {
using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
using Inside = CGAL::Side_of_triangle_mesh<Mesh, Kernel>;

struct Target {
  Mesh mesh;
  std::unique_ptr<Tree> tree;
  std::vector<Point> points;

  explicit Target(const Direction& d) {
    std::vector<Mesh::Vertex_index> vertices;
    for (int v = 0; v < d.target.numVertices(); ++v) {
      vertices.push_back(mesh.add_vertex(Point(d.target.positions(0, v), d.target.positions(1, v), d.target.positions(2, v))));
    }
    for (int t = 0; t < d.target.numTriangles(); ++t) {
      mesh.add_face(vertices[static_cast<std::size_t>(d.target.triangles(0, t))],
                    vertices[static_cast<std::size_t>(d.target.triangles(1, t))],
                    vertices[static_cast<std::size_t>(d.target.triangles(2, t))]);
    }
    tree = std::make_unique<Tree>(faces(mesh).first, faces(mesh).second, mesh);
    tree->build();
    tree->accelerate_distance_queries();
    for (const Vector3d& p : d.points) points.emplace_back(p.x(), p.y(), p.z());
  }
};
}  // namespace reference

// The reference's closest point and inside test for every point the
// detection tests, in parallel over the points; the same args as BM_Detection.
void BM_DetectionQueriesReference(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<reference::Target>> targets;
  std::size_t count = 0;
  for (const Direction& d : directions(which, spacingOf(static_cast<int>(state.range(1)), which))) {
    targets.push_back(std::make_unique<reference::Target>(d));
    count += d.points.size();
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(2)));
  // One inside test per thread and target, over the target's shared tree.
  std::vector<tbb::enumerable_thread_specific<std::unique_ptr<reference::Inside>>> insides(targets.size());
  std::size_t inside = 0;
  for (auto _ : state) {
    inside = 0;
    for (std::size_t d = 0; d < targets.size(); ++d) {
      const reference::Target& t = *targets[d];
      inside += tbb::parallel_reduce(
          tbb::blocked_range<std::size_t>(0, t.points.size(), 64), std::size_t{0},
          [&](const tbb::blocked_range<std::size_t>& range, std::size_t found) {
            std::unique_ptr<reference::Inside>& test = insides[d].local();
            if (!test) test = std::make_unique<reference::Inside>(*t.tree);
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
              benchmark::DoNotOptimize(t.tree->closest_point(t.points[i]));
              found += (*test)(t.points[i]) == CGAL::ON_BOUNDED_SIDE ? 1 : 0;
            }
            return found;
          },
          std::plus<>());
    }
  }
  state.SetLabel(kSceneNames[which]);
  state.counters["points"] = static_cast<double>(count);
  state.counters["inside"] = static_cast<double>(inside);
}
BENCHMARK(BM_DetectionQueriesReference)->Apply(detectionArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
