// Oracle: the change rules and messages of a muscle description, and the
// endpoint checks in their order, on meshes whose components are known.
#include "Tavrin/FiberBuilder.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/MuscleFibers.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace Orvane {
namespace {

using test::expectCheckFailure;

// NaN compares unequal to itself, so a setter that detects changes with == or != sees a new value
// each time, and results holding it have to be tested with std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<TriMeshData> meshOf(const test::TriMesh& mesh) { return mesh.shared(); }

/// Two tetrahedra whose vertices interleave: component 0 = {0, 2, 4, 6},
/// component 1 = {1, 3, 5, 7}.
std::shared_ptr<TriMeshData> interleavedTetrahedra() {
  // Vertex v of copy c lands at index 2v + c, so copy 0 takes the even slots and copy 1 the odd
  // ones; v = 2 of copy 1 becomes vertex 5. The second copy is shifted by 3 along x.
  const test::TriMesh tet = test::tetrahedron();
  std::vector<Eigen::Vector3d> positions(8);
  std::vector<Eigen::Vector3i> triangles;
  for (int c = 0; c < 2; ++c) {
    for (int v = 0; v < 4; ++v) {
      positions[static_cast<std::size_t>(2 * v + c)] =
          tet.positions[static_cast<std::size_t>(v)] + Eigen::Vector3d(3.0 * c, 0, 0);
    }
    // Corners go through the same 2v + c mapping as the positions. No triangle mixes even and odd
    // indices, which keeps the two tetrahedra separate components.
    for (const Eigen::Vector3i& t : tet.triangles) triangles.emplace_back(2 * t[0] + c, 2 * t[1] + c, 2 * t[2] + c);
  }
  return std::make_shared<TriMeshData>(std::move(positions), std::move(triangles));
}

TEST(FiberBuilder, StartsDirtyWithUnitFieldsPerVertex) {
  FiberBuilder builder("biceps", meshOf(test::tetrahedron()), {0}, {3});
  EXPECT_TRUE(builder.isDirty());
  EXPECT_EQ(builder.getFiber(), nullptr);
  EXPECT_EQ(builder.getStrength(), 30.0f);
  EXPECT_EQ(builder.getContractionLimit(), 1.0f);
  EXPECT_FALSE(builder.getLineOfActionSpec());
  ASSERT_EQ(builder.getDirections().cols(), 4);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(builder.getDirections().col(v), Eigen::Vector3f::UnitX()) << v;
  EXPECT_EQ(builder.getFalloff(), std::vector<float>(4, 1.0f));
}

// Each setter: a change dirties once, the same value again leaves the
// builder clean, also after a build.
TEST(FiberBuilder, SettersDirtyOnlyOnChange) {
  LineOfActionSpec spec;
  spec.length = 2.5f;
  // The list {2, 0} is unsorted and {3, 3} holds a duplicate: setters take both, since order and
  // uniqueness are left to validateEndpoints().
  const std::pair<const char*, std::function<void(FiberBuilder&)>> setters[] = {
      {"head", [](FiberBuilder& b) { b.setHeadVertices({2, 0}); }},
      {"tail", [](FiberBuilder& b) { b.setTailVertices({3, 3}); }},
      {"falloff", [](FiberBuilder& b) { b.setFalloff({0.5f, 1, 1, 0}); }},
      {"line of action", [spec](FiberBuilder& b) { b.setLineOfActionSpec(spec); }},
      {"no line of action", [](FiberBuilder& b) { b.setLineOfActionSpec(boost::none); }},
  };
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    FiberBuilder builder("m", meshOf(test::tetrahedron()), {0}, {1});
    // A new builder has no spec, so clearing it would be no change. One is set first to give this
    // setter something to remove.
    if (std::string(name) == "no line of action") builder.setLineOfActionSpec(spec);
    // Handing over a built fibre clears the dirty flag, even when the pointer is null. A flag seen
    // after the next call therefore comes from that setter alone.
    builder.setBuiltFiber(nullptr);
    set(builder);
    EXPECT_TRUE(builder.isDirty());
    builder.setBuiltFiber(nullptr);
    set(builder);
    EXPECT_FALSE(builder.isDirty());
  }
}

TEST(FiberBuilder, NaNIsAlwaysAChange) {
  FiberBuilder builder("m", meshOf(test::tetrahedron()), {0}, {1});
  builder.setFalloff({kNaN, 1, 1, 1});
  builder.setBuiltFiber(nullptr);
  builder.setFalloff({kNaN, 1, 1, 1});
  EXPECT_TRUE(builder.isDirty());

  // Only stretchBias is NaN here, so one such field is enough to make a spec differ from its own
  // copy.
  LineOfActionSpec spec;
  spec.options.stretchBias = kNaN;
  builder.setLineOfActionSpec(spec);
  builder.setBuiltFiber(nullptr);
  builder.setLineOfActionSpec(spec);
  EXPECT_TRUE(builder.isDirty());
  EXPECT_FALSE(lineOfActionSpecsEqual(spec, boost::none));
  EXPECT_TRUE(lineOfActionSpecsEqual(boost::none, boost::none));
}

TEST(FiberBuilder, StrengthAndLimitReachTheBuiltFibreWithoutDirtying) {
  const TetMesh mesh = test::unitTetMesh();
  std::shared_ptr<Fiber> fiber = test::randomFiber(mesh, 30.0f, 1.0f, 7);
  FiberBuilder builder("m", meshOf(test::tetrahedron()), {0}, {1});
  // No fibre exists yet, so the value can only be held by the builder.
  builder.setStrength(12.0f);  // before the build: kept for it
  EXPECT_EQ(builder.getStrength(), 12.0f);
  builder.setBuiltFiber(fiber);
  EXPECT_EQ(builder.getFiber(), fiber);

  builder.setStrength(20.0f);
  builder.setContractionLimit(0.7f);
  EXPECT_EQ(fiber->strength, 20.0f);
  // The builder takes a float and the fibre holds a double. 0.7f widened to double is not the
  // double 0.7, so the expected value is widened the same way.
  EXPECT_EQ(fiber->contractionLimit, static_cast<double>(0.7f));
  EXPECT_FALSE(builder.isDirty());

  // An unchanged value is not written again; a NaN is, every time.
  fiber->strength = 5.0f;
  // The fibre was changed to 5 behind the builder's back while the builder still holds 20. Setting
  // 20 again is no change for the builder, so the 5 survives; a write would have put 20 back.
  builder.setStrength(20.0f);
  EXPECT_EQ(fiber->strength, 5.0f);
  builder.setStrength(kNaN);
  fiber->strength = 5.0f;
  // The builder already holds NaN and the fibre was put back to 5, so a NaN found below can only
  // come from this second, identical call.
  builder.setStrength(kNaN);
  EXPECT_TRUE(std::isnan(fiber->strength));
  EXPECT_FALSE(builder.isDirty());
}

TEST(FiberBuilder, RefusalsChangeNothing) {
  FiberBuilder builder("m", meshOf(test::tetrahedron()), {0}, {1});
  // Starting clean lets the last check show that a refused call leaves the dirty flag alone too.
  builder.setBuiltFiber(nullptr);
  // The tetrahedron has vertices 0 to 3, so 4 is the first index past the end. The valid 0 before
  // it must not be stored either: the list is refused whole.
  expectCheckFailure([&] { builder.setHeadVertices({0, 4}); }, "Muscle force 'head' endpoint is out of range.");
  expectCheckFailure([&] { builder.setHeadVertices({-1}); }, "Muscle force 'head' endpoint is out of range.");
  expectCheckFailure([&] { builder.setTailVertices({4}); }, "Muscle force 'tail' endpoint is out of range.");
  // The size is tested before the values, even for an unchanged falloff.
  expectCheckFailure([&] { builder.setFalloff({1, 1, 1}); },
                     "Size of falloff map doesn't match number of vertices in mesh.");
  EXPECT_EQ(builder.getHeadVertices(), std::vector<int>{0});
  EXPECT_EQ(builder.getTailVertices(), std::vector<int>{1});
  EXPECT_EQ(builder.getFalloff(), std::vector<float>(4, 1.0f));
  EXPECT_FALSE(builder.isDirty());
}

TEST(FiberBuilder, WithoutAMeshNothingIsRead) {
  // The constructor accepts endpoints without a range check, even with no mesh to hold them.
  FiberBuilder builder("m", nullptr, {0}, {1});
  EXPECT_EQ(builder.numVerts(), 0);
  EXPECT_EQ(builder.getDirections().cols(), 0);
  EXPECT_TRUE(builder.getFalloff().empty());
  expectCheckFailure([&] { builder.setHeadVertices({0, 1}); }, "Muscle force 'head' endpoint is out of range.");
  expectCheckFailure([&] { builder.setFalloff({1}); },
                     "Size of falloff map doesn't match number of vertices in mesh.");
  // With zero vertices even index 0 is too large, and the head is reported before the tail.
  EXPECT_EQ(builder.validateEndpoints(), "head vertex index >= num verts");
  // An empty list has no index to be out of range, so the setter takes it and the emptiness shows
  // up only in validation.
  builder.setHeadVertices({});
  EXPECT_EQ(builder.validateEndpoints(), "head vertices are empty");
}

TEST(FiberBuilder, ValidateEndpointsReportsTheFirstProblem) {
  struct Case {
    std::vector<int> head, tail;
    std::string expected;
  };
  // On the eight-vertex mesh, even indices are component 0 and odd ones component 1. Heads {0, 2}
  // with tails {4, 6} leave component 1 bare, reported by its lowest vertex, 1. Heads {0, 3, 6}
  // with tails {1, 6} give both components a head and a tail, so only the shared 6 is wrong.
  const Case cases[] = {
      {{2, 0}, {}, "head vertices are not sorted"},  // order before emptiness
      {{0}, {5, 3}, "tail vertices are not sorted"},
      {{}, {1}, "head vertices are empty"},
      {{0}, {}, "tail vertices are empty"},
      {{0, 0, 2}, {1}, "head vertices are not unique"},
      {{0}, {1, 1}, "tail vertices are not unique"},
      {{-1, 0}, {1}, "head vertex index < 0"},
      {{0}, {-2}, "tail vertex index < 0"},
      {{0, 8}, {1}, "head vertex index >= num verts"},
      {{0}, {1, 9}, "tail vertex index >= num verts"},
      {{0, 3, 6}, {1, 6}, "head and tail vertex sets are not disjoint"},
      {{0, 2}, {4, 6}, "vertex 1 is part of a connected component with no head or tail vertices"},
      {{0, 2}, {1, 3}, "vertex 0 is part of a connected component with no tail vertex"},
      {{1}, {0, 3}, "vertex 0 is part of a connected component with no head vertex"},
      {{0}, {3, 6}, "vertex 1 is part of a connected component with no head vertex"},
      {{0, 5}, {2, 7}, ""},
  };
  const auto mesh = interleavedTetrahedra();
  for (const Case& c : cases) {
    // Lists go in through the constructor because the setters would refuse -1, 8 and 9 before
    // validation could see them.
    FiberBuilder builder("m", mesh, c.head, c.tail);
    EXPECT_EQ(builder.validateEndpoints(), c.expected) << ::testing::PrintToString(c.head) << " / "
                                                       << ::testing::PrintToString(c.tail);
  }
  // A vertex in no triangle is a component of its own.
  FiberBuilder isolated("m", meshOf(test::tetrahedronWithIsolatedVertex()), {0}, {1});
  // The isolated vertex is the last one. Head 0 and tail 1 satisfy the tetrahedron, so it is the
  // only component left to report.
  const int lonely = isolated.numVerts() - 1;
  EXPECT_EQ(isolated.validateEndpoints(),
            "vertex " + std::to_string(lonely) + " is part of a connected component with no head or tail vertices");
  FiberBuilder single("m", meshOf(test::tetrahedron()), {0}, {1, 3});
  EXPECT_EQ(single.validateEndpoints(), "");
}

TEST(FiberBuilder, SettersKeepListsAsGiven) {
  FiberBuilder builder("m", meshOf(test::tetrahedron()), {0}, {1});
  // Out of order and with a repeated 2, the list is stored unchanged. Validation names the order
  // first, because sorting is tested before uniqueness.
  builder.setHeadVertices({3, 2, 2});
  EXPECT_EQ(builder.getHeadVertices(), (std::vector<int>{3, 2, 2}));
  EXPECT_EQ(builder.validateEndpoints(), "head vertices are not sorted");
  builder.setName("triceps");
  EXPECT_EQ(builder.getName(), "triceps");
}

}  // namespace
}  // namespace Orvane
