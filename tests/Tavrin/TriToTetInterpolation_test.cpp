// The shared operations over a stand-in transfer whose tet vertex v takes
// surface value v mod (surface vertex count), and which notes whether its
// output held anything but zeros before.
#include "Tavrin/TriToTetInterpolation.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::Span;

// A test double that overrides just the double span form. The base class's float, three-component
// and per-tet forms reach it through the virtual call, and the using declaration keeps those
// overloads visible beside the override.
class AddingTransfer : public Orvane::TriToTetInterpolation {
public:
  using TriToTetInterpolation::interpolate;

  AddingTransfer(const Orvane::TriMeshView& surface, const VolumetricMesh& tets)
      : TriToTetInterpolation(surface, tets) {}

  // The throw comes before the first write, so a failing call leaves its output untouched. The
  // modulo needs at least one surface value; with five, tet vertex 7 takes value 2.
  void interpolate(Span<double> tetData, Span<const double> surfaceData) override {
    if (fail) throw std::runtime_error("solve failed");
    for (std::size_t v = 0; v < tetData.size(); ++v) {
      // Must read the old value before the next line overwrites it. The flag is only ever set
      // here, so one non-zero entry in one call stays recorded.
      sawOutput |= tetData[v] != 0.0;
      tetData[v] = surfaceData[v % surfaceData.size()];
    }
  }

  bool fail = false;
  bool sawOutput = false;
};

struct Fixture {
  TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(2));  // 27 vertices, 48 tets
  Orvane::test::TriMesh surface = Orvane::test::tetrahedronWithIsolatedVertex();  // 5 vertices, 4 triangles
  // Declared last because members initialise in declaration order and this one is built from both
  // meshes above.
  AddingTransfer transfer{surface.view(), tets};
};

// The isolated vertex makes the surface counts differ (4 triangles, 5 vertices), so all four
// numbers are distinct and a swapped pair would show.
TEST(TriToTetInterpolation, CountsAndCornersCopiedAtConstruction) {
  Fixture f;
  EXPECT_EQ(f.transfer.numTets(), 48);
  EXPECT_EQ(f.transfer.numTetMeshVerts(), 27);
  EXPECT_EQ(f.transfer.numTriMeshTris(), 4);
  EXPECT_EQ(f.transfer.numTriMeshVerts(), 5);
}

TEST(TriToTetInterpolation, FloatAndThreeComponentForms) {
  Fixture f;
  // Small integers survive the trip from float to double and back unchanged, which is why the
  // checks below can use exact equality.
  const std::vector<float> surface{1, 2, 3, 4, 5};
  // The scalar float form never hands the previous output on.
  std::vector<float> out(27, 100.0f);
  f.transfer.interpolate(Span<float>(out), Span<const float>(surface));
  for (std::size_t v = 0; v < out.size(); ++v) EXPECT_EQ(out[v], surface[v % 5]) << v;
  // Checked before the three-component calls, because the flag is sticky and would also record
  // whatever they pass in.
  EXPECT_FALSE(f.transfer.sawOutput);
  // The three-component forms run row by row.
  Eigen::Matrix3Xf surface3(3, 5), out3 = Eigen::Matrix3Xf::Constant(3, 27, 100.0f);
  // Column 3 is (3, 30, 300). Each row has its own scale, so a row written to the wrong place
  // cannot pass.
  for (int v = 0; v < 5; ++v) surface3.col(v) << float(v), float(10 * v), float(100 * v);
  f.transfer.interpolate(Eigen::Ref<Eigen::Matrix3Xf>(out3), surface3);
  for (int v = 0; v < 27; ++v) EXPECT_EQ(out3.col(v), surface3.col(v % 5)) << v;
  // A failing transfer leaves every float output as it was.
  f.transfer.fail = true;
  // No mean of surface values 1 to 5 can be 7, nor can a component of a unit or zero vector, so a
  // surviving 7 shows that nothing was written.
  std::vector<float> kept(27, 7.0f), keptPerTet(48, 7.0f);
  Eigen::Matrix3Xf keptDirections = Eigen::Matrix3Xf::Constant(3, 48, 7.0f);
  EXPECT_THROW(f.transfer.interpolate(Span<float>(kept), Span<const float>(surface)), std::runtime_error);
  EXPECT_THROW(f.transfer.interpolatePerTet(Span<float>(keptPerTet), Span<const float>(surface)), std::runtime_error);
  EXPECT_THROW(f.transfer.interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xf>(keptDirections), surface3),
               std::runtime_error);
  EXPECT_EQ(kept, std::vector<float>(27, 7.0f));
  EXPECT_EQ(keptPerTet, std::vector<float>(48, 7.0f));
  EXPECT_TRUE((keptDirections.array() == 7.0f).all());
}

TEST(TriToTetInterpolation, PerTetMeansInCornerOrderOnAnyThreadCount) {
  // One tet whose corners carry 1, 1e16, -1e16, 1: summed in the order
  // v1 + v0 + v2 + v3 the mean is 1/4 exactly (a pairwise sum would give 0).
  const TetMesh one = Orvane::test::unitTetMesh();
  // Four surface vertices for the four tet vertices: v mod 4 is v, so each corner gets the value
  // of its own index.
  const Orvane::test::TriMesh surface = Orvane::test::tetrahedron();
  AddingTransfer single(surface.view(), one);
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16. Adding -1e16 gives 0, the last
  // corner gives 1, and 1 / 4 is 0.25. Adding both ones first would give 2 and a mean of 0.5.
  const std::vector<double> values{1.0, 1e16, -1e16, 1.0};
  std::vector<double> mean(1);
  single.interpolatePerTet(Span<double>(mean), Span<const double>(values));
  EXPECT_EQ(mean[0], 0.25);

  Fixture f;
  // 0.1 and 1e-3 have no exact double form and the magnitudes differ widely, so a changed order of
  // additions can show in the last bits.
  const std::vector<double> surfaceData{0.1, -2.5, 3.75, 1e-3, 42.0};
  const auto perTet = [&] {
    std::vector<double> out(48);
    f.transfer.interpolatePerTet(Span<double>(out), Span<const double>(surfaceData));
    return out;
  };
  const std::vector<double> few = Orvane::test::withThreads(Orvane::test::kFewThreads, perTet);
  // Exact equality on purpose: a tolerance would hide sums that depend on how the work is split.
  EXPECT_EQ(few, Orvane::test::withThreads(Orvane::test::kManyThreads, perTet));
  for (int t = 0; t < 48; ++t) {
    const int* v = f.tets.getVertexIndices(t);
    double sum = 0.0;
    // This reference adds in plain corner order from zero, which may round differently from the
    // tested sum, hence the tolerance below.
    for (int k = 0; k < 4; ++k) sum += surfaceData[static_cast<std::size_t>(v[k] % 5)];
    EXPECT_NEAR(few[static_cast<std::size_t>(t)], sum / 4, 1e-14) << t;
  }
  // Constant data give the constant in every tet.
  std::vector<float> constant(5, 0.5f), perTetFloat(48);
  f.transfer.interpolatePerTet(Span<float>(perTetFloat), Span<const float>(constant));
  EXPECT_EQ(perTetFloat, std::vector<float>(48, 0.5f));
}

TEST(TriToTetInterpolation, DirectionsPerTetAreUnitOrZero) {
  // Tet 0 of the unit tet mesh from corners holding (2, 0, 0) or (0, 4, 0):
  // the mean (1, 2, 0) normalised; then a zero mean, then a NaN and an
  // infinity: the zero vector.
  const TetMesh one = Orvane::test::unitTetMesh();
  const Orvane::test::TriMesh surface = Orvane::test::tetrahedron();
  AddingTransfer single(surface.view(), one);
  Eigen::Matrix3Xd data(3, 4);
  // The comma initialiser fills row by row: x is 2, 2, 0, 0 and y is 0, 0, 4, 4. The corners sum
  // to (4, 8, 0), so the mean is (1, 2, 0) with length sqrt(5).
  data << 2, 2, 0, 0, 0, 0, 4, 4, 0, 0, 0, 0;
  Eigen::Matrix3Xd direction(3, 1);
  single.interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xd>(direction), data);
  EXPECT_LT((direction.col(0) - Eigen::Vector3d(1, 2, 0) / std::sqrt(5.0)).norm(), 1e-15);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (const Eigen::Vector4d& xs : {Eigen::Vector4d(1, -1, 2, -2), Eigen::Vector4d(nan, 0, 0, 0),
                                     Eigen::Vector4d(inf, 0, 0, 0)}) {
    // Clears the y values of 4 set above; otherwise the mean would not vanish in the first case.
    data.setZero();
    data.row(0) = xs.transpose();
    // On the first pass the output still holds the unit vector from above, so the zero has to be
    // written, not merely left there.
    single.interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xd>(direction), data);
    EXPECT_EQ(direction.col(0), Eigen::Vector3d::Zero()) << xs.transpose();
  }
  Eigen::Matrix3Xf directionFloat(3, 1);
  single.interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xf>(directionFloat), Eigen::Matrix3Xf::Ones(3, 4));
  // The tolerance is below one float step above 1 (about 1.2e-7) but admits the nearest float
  // below 1, about 6e-8 away.
  EXPECT_NEAR(directionFloat.col(0).norm(), 1.0f, 1e-7f);
}

// Each call gets one wrong size and one right one, so the failure can only come from the check
// named. The expected strings include the condition's text, so renaming a member such as numTets_
// means updating them.
TEST(TriToTetInterpolationDeathTest, SizeMismatchesAreFatal) {
  Fixture f;
  std::vector<double> tetVerts(27), tets(48), surface(5), shortSurface(4), shortTets(47);
  Eigen::Matrix3Xd verts3(3, 27), tets3(3, 48), surface3(3, 5), shortSurface3(3, 4), shortVerts3(3, 26);
  auto& t = f.transfer;
  ORVANE_EXPECT_FATAL_CHECK(t.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(shortVerts3), surface3),
                            "tetData size doesn't match number of tet verts", "tetData.cols() == numTetMeshVerts_");
  ORVANE_EXPECT_FATAL_CHECK(t.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(verts3), shortSurface3),
                            "surface data size doesn't match number of surface vertices",
                            "surfaceData.cols() == numTriMeshVerts_");
  ORVANE_EXPECT_FATAL_CHECK(t.interpolatePerTet(Span<double>(shortTets), Span<const double>(surface)),
                            "tetData size doesn't match number of tets", "tetData.size() == numTets_");
  ORVANE_EXPECT_FATAL_CHECK(t.interpolatePerTet(Span<double>(tets), Span<const double>(shortSurface)),
                            "surface data size doesn't match number of surface vertices",
                            "surfaceData.size() == numTriMeshVerts_");
  // A vertex-sized output of 27 columns must be refused where 48, one per tet, are needed.
  ORVANE_EXPECT_FATAL_CHECK(t.interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xd>(verts3), surface3),
                            "tetData size doesn't match number of tets", "tetData.cols() == numTets_");
  ORVANE_EXPECT_FATAL_CHECK(t.interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xd>(tets3), shortSurface3),
                            "surface data size doesn't match number of surface vertices",
                            "surfaceData.cols() == numTriMeshVerts_");
}

TEST(TriangleList, BytesAndRoundTrip) {
  // The second triangle shows that indices are stored as they are, without a range check: -1
  // becomes four 0xFF bytes, and 0x01020304 becomes 4, 3, 2, 1, lowest byte first.
  const std::vector<Eigen::Vector3i> triangles{{0, 1, 2}, {-1, 0x01020304, 7}};
  std::ostringstream out;
  Orvane::writeTriangleList(out, triangles);
  const std::string bytes = out.str();
  // An eight-byte count comes first, then three four-byte indices per triangle: 8 + 2 * 12 = 32
  // bytes.
  const unsigned char expected[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF,
                                    0xFF, 0xFF, 4, 3, 2, 1, 7, 0, 0, 0};
  ASSERT_EQ(bytes.size(), 8u + 12u * 2u);
  // The explicit length matters, since the data contain zero bytes that would end a C string.
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  std::ostringstream empty;
  Orvane::writeTriangleList(empty, {});
  EXPECT_EQ(empty.str(), std::string(8, '\0'));

  // Reading replaces what the list held.
  std::vector<Eigen::Vector3i> read{{9, 9, 9}, {8, 8, 8}, {7, 7, 7}};
  std::istringstream in(bytes);
  EXPECT_TRUE(Orvane::readTriangleList(in, read));
  // Reading must stop at the last triangle; an attempt to read beyond it would set the fail bit.
  EXPECT_TRUE(in);
  EXPECT_EQ(read, triangles);
}

TEST(TriangleList, CutOrOverstatedStreamsFailWithTheWholeTrianglesRead) {
  std::vector<Eigen::Vector3i> triangles;
  for (int i = 0; i < 5000; ++i) triangles.emplace_back(i, i + 1, -i);
  std::ostringstream out;
  Orvane::writeTriangleList(out, triangles);
  const std::string bytes = out.str();
  // Cut anywhere: the stream fails, the list holds the whole triangles before the cut.
  for (const std::size_t cut : {0ul, 7ul, 8ul, 19ul, 20ul, 8ul + 12 * 256, 8ul + 12 * 4096 + 5, bytes.size() - 1}) {
    std::istringstream in(bytes.substr(0, cut));
    // Starts non-empty so that a stale triangle shows up when the cut leaves none to read.
    std::vector<Eigen::Vector3i> read{{1, 2, 3}};
    EXPECT_FALSE(Orvane::readTriangleList(in, read)) << cut;
    EXPECT_FALSE(in) << cut;
    // Below 8 the count itself is cut, and the unsigned subtraction would wrap. Cut 19 gives 11 /
    // 12 = 0, cut 20 gives 1, and dropping the last byte gives 59999 / 12 = 4999.
    const std::size_t whole = cut < 8 ? 0 : (cut - 8) / 12;
    // Stops the test on a wrong size, because the comparison below walks the source list for as
    // many triangles as were read.
    ASSERT_EQ(read.size(), whole) << cut;
    EXPECT_TRUE(std::equal(read.begin(), read.end(), triangles.begin())) << cut;
  }
  // A count far beyond the bytes: no allocation from it, a clean failure.
  std::string huge = bytes.substr(0, 8 + 12 * 3);
  // Sets all eight count bytes to 0xFF, while bytes for only three triangles follow.
  for (int i = 0; i < 8; ++i) huge[static_cast<std::size_t>(i)] = '\xFF';
  std::istringstream in(huge);
  std::vector<Eigen::Vector3i> read;
  EXPECT_FALSE(Orvane::readTriangleList(in, read));
  EXPECT_FALSE(in);
  EXPECT_EQ(read, std::vector<Eigen::Vector3i>(triangles.begin(), triangles.begin() + 3));
  // Exact capacity is part of the contract here: growth that leaves spare room would fail, even
  // with the right contents.
  EXPECT_EQ(read.capacity(), 3u);
}

}  // namespace
