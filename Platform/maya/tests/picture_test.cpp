// orvane-host --picture end to end, its pictures read back with cairo and
// checked pixel by pixel; the renderer on scenes made by hand.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostRun.h"
#include "Picture.h"

namespace {

using standin_test::HostRun;

HostRun host(const std::string& args) { return standin_test::runCommand(ORVANE_HOST " " + args); }

const std::string kPlugin = std::string("--plugin ") + MAYA_FIXTURE_PLUGIN;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string fresh(const std::string& name) {
  const std::string dir = ::testing::TempDir() + name;
  std::filesystem::remove_all(dir);
  return dir;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool near(const Rgb& o, int tolerance) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

const Rgb kBackground{64, 64, 64}, kOutline{26, 26, 26}, kFacing{179, 179, 179}, kOrange{255, 128, 64};

// A PNG read back: its header fields and its pixels.
struct Png {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0;
  std::vector<Rgb> pixels;
  Rgb at(int column, int row) const { return pixels[static_cast<std::size_t>(row) * width + column]; }
  bool uniform(Rgb c) const {
    for (const Rgb& p : pixels)
      if (!(p == c)) return false;
    return true;
  }
};

Png readPng(const std::string& path) {
  Png png;
  const std::string bytes = slurp(path);
  if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) return png;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  png.width = u32(16);
  png.height = u32(20);
  png.depth = bytes[24];
  png.colorType = bytes[25];
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && static_cast<std::uint32_t>(cairo_image_surface_get_width(s)) == png.width &&
      static_cast<std::uint32_t>(cairo_image_surface_get_height(s)) == png.height) {
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (std::uint32_t y = 0; y < png.height; ++y)
      for (std::uint32_t x = 0; x < png.width; ++x) {
        std::uint32_t v;
        std::memcpy(&v, data + y * stride + 4 * x, 4);
        png.pixels.push_back({static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)});
      }
  }
  cairo_surface_destroy(s);
  return png;
}

// Front view of a 2-unit cube at the origin: 0.9 * 480 / 2 = 216 pixels per
// unit about the picture's centre.
TEST(Picture, FrontViewOfACube) {
  const std::string dir = fresh("picture_cube");
  const std::string scene = "-c \"polyCube -w 2 -h 2 -d 2\" --frames 1-2 --picture --out ";
  const HostRun r = host(scene + dir);
  ASSERT_EQ(r.code, 0) << r.output;
  for (const char* frame : {"/pictures/0001.png", "/pictures/0002.png"}) {
    SCOPED_TRACE(frame);
    const Png png = readPng(dir + frame);
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 480u);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colorType, 2);  // RGB
    ASSERT_EQ(png.pixels.size(), 640u * 480u);
    EXPECT_EQ(png.at(320, 240), kFacing);
    EXPECT_EQ(png.at(2, 2), kBackground);
    EXPECT_EQ(png.at(637, 477), kBackground);
    // The edge x = 1 at column 536, y = 1 at row 24; inside the face the
    // fill, outside the background.
    EXPECT_EQ(png.at(536, 240), kOutline);
    EXPECT_EQ(png.at(535, 240), kFacing);
    EXPECT_EQ(png.at(537, 240), kBackground);
    EXPECT_EQ(png.at(104, 240), kOutline);
    EXPECT_EQ(png.at(320, 24), kOutline);
    EXPECT_EQ(png.at(320, 456), kOutline);
    EXPECT_EQ(png.at(320, 23), kBackground);
  }
  // Same inputs, same bytes.
  EXPECT_EQ(slurp(dir + "/pictures/0001.png"), slurp(dir + "/pictures/0002.png"));
  const std::string again = fresh("picture_cube_again");
  ASSERT_EQ(host(scene + again).code, 0);
  EXPECT_EQ(slurp(again + "/pictures/0001.png"), slurp(dir + "/pictures/0001.png"));
}

TEST(Picture, SizeAndViewOptions) {
  const std::string dir = fresh("picture_size");
  const HostRun r = host("-c \"polyCube\" --frames 1-1 --picture --picture-size 200x100 --out " + dir);
  ASSERT_EQ(r.code, 0) << r.output;
  const Png png = readPng(dir + "/pictures/0001.png");
  EXPECT_EQ(png.width, 200u);
  EXPECT_EQ(png.height, 100u);
  ASSERT_EQ(png.pixels.size(), 200u * 100u);
  EXPECT_EQ(png.at(100, 50), kFacing);

  const std::string size = "--picture-size needs WxH with each of W, H from 16 to 4096";
  struct Case {
    std::string args, text;
  } cases[] = {
      {"--picture-size 8x8 --picture --out " + dir, size},
      {"--picture-size 4097x100 --picture --out " + dir, size},
      {"--picture-size 200 --picture --out " + dir, size},
      {"--picture-size 200x100x3 --picture --out " + dir, size},
      {"--picture-size x100 --picture --out " + dir, size},
      {"--picture-size -20x100 --picture --out " + dir, size},
      {"--picture-size", size},
      {"--picture-view side --picture --out " + dir, "--picture-view needs front or iso"},
      {"--picture-view", "--picture-view needs front or iso"},
      {"--picture --frames 1-1", "--picture needs --out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun bad = host(c.args);
    EXPECT_EQ(bad.code, 5) << bad.output;
    EXPECT_NE(bad.output.find("orvane-host: " + c.text + "\nusage: orvane-host"), std::string::npos) << bad.output;
  }
}

// The isometric view sees the cube from (1, 1, 1): its corner there lands
// on the centre and three faces show, each at 179 / sqrt(3).
TEST(Picture, IsoViewShowsThreeFaces) {
  const std::string dir = fresh("picture_iso");
  const HostRun r = host("-c \"polyCube -w 2 -h 2 -d 2\" --frames 1-1 --picture --picture-view iso --out " + dir);
  ASSERT_EQ(r.code, 0) << r.output;
  const Png png = readPng(dir + "/pictures/0001.png");
  ASSERT_EQ(png.pixels.size(), 640u * 480u);
  // Turned points: x' = (x - z) / sqrt 2, y' = y cos a - (x + z) sin a / sqrt 2, a = 35.264 degrees.
  const double a = 35.264 * M_PI / 180.0;
  auto turned = [&](double x, double y, double z) {
    return std::pair<double, double>((x - z) / std::sqrt(2.0), y * std::cos(a) - (x + z) / std::sqrt(2.0) * std::sin(a));
  };
  const double halfHeight = turned(0, 1, -1).second;  // the top of the turned cube
  const double s = 0.9 * std::min(640 / (2 * std::sqrt(2.0)), 480 / (2 * halfHeight));
  const Rgb shade{103, 103, 103};  // 179 / sqrt 3, rounded
  EXPECT_EQ(png.at(320, 240), kOutline);
  for (auto [x, y, z] : {std::tuple{1.0, 0.0, 0.0}, std::tuple{0.0, 1.0, 0.0}, std::tuple{0.0, 0.0, 1.0}}) {
    const auto [u, v] = turned(x, y, z);
    const int column = static_cast<int>(std::lround(320 + s * u)), row = static_cast<int>(std::lround(240 - s * v));
    SCOPED_TRACE(std::to_string(column) + ", " + std::to_string(row));
    EXPECT_EQ(png.at(column, row), shade);
  }
  EXPECT_EQ(png.at(2, 2), kBackground);
  EXPECT_EQ(png.at(320, static_cast<int>(240 - s * halfHeight) - 2), kBackground);
  EXPECT_EQ(png.at(320, static_cast<int>(240 - s * halfHeight) + 2), shade);
}

// The camera is fixed by the first frame: a cube keyed out of view leaves
// the background; a scene with nothing in it is all background.
TEST(Picture, CameraStaysFromTheFirstFrame) {
  const std::string dir = fresh("picture_leave");
  const HostRun r = host("-c \"polyCube -w 0.5 -h 0.5 -d 0.5; setKeyframe -t 1 -v 0 pCube1.tx; "
                         "setKeyframe -t 2 -v 100 pCube1.tx\" --frames 1-2 --picture --out " + dir);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(readPng(dir + "/pictures/0001.png").at(320, 240), kFacing);
  const Png gone = readPng(dir + "/pictures/0002.png");
  ASSERT_EQ(gone.pixels.size(), 640u * 480u);
  EXPECT_TRUE(gone.uniform(kBackground));

  const std::string empty = fresh("picture_empty");
  ASSERT_EQ(host("--frames 1-1 --picture --out " + empty).code, 0);
  const Png nothing = readPng(empty + "/pictures/0001.png");
  ASSERT_EQ(nothing.pixels.size(), 640u * 480u);
  EXPECT_TRUE(nothing.uniform(kBackground));
}

// A locator's line in (1, 0.5, 0.25) from (0, 0, 0) to (1, 0, 0), moved
// by 1 in x at frame 2; a second locator 3 units on fixes the box at x 0..4,
// so s = 0.9 * 640 / 4 = 144 and the first line's middle starts at column
// 320 + 144 (0.5 - 2) = 104. The legacy viewport's GL gives the same pixels.
TEST(Picture, DrawingInItsColourMovesWithItsTransform) {
  const std::string scene =
      kPlugin + " -c \"createNode fixtureLocator -n a; setAttr a.mode 9; createNode fixtureLocator -n b; "
                "setAttr transform2.tx 3; createNode fixtureTimeNode -n t; setAttr t.offset -1; "
                "connectAttr time1.outTime t.inTime; connectAttr t.outValue transform1.tx\" --frames 1-2 --picture --out ";
  for (const char* legacy : {"", " --legacy-draw"}) {
    SCOPED_TRACE(legacy);
    const std::string dir = fresh("picture_locator");
    const HostRun r = host(scene + dir + legacy);
    ASSERT_EQ(r.code, 0) << r.output;
    const Png first = readPng(dir + "/pictures/0001.png"), second = readPng(dir + "/pictures/0002.png");
    ASSERT_EQ(first.pixels.size(), 640u * 480u);
    ASSERT_EQ(second.pixels.size(), 640u * 480u);
    for (int d : {-1, 0, 1}) {
      EXPECT_TRUE(first.at(104 + d, 240).near(kOrange, 1)) << first.at(104 + d, 240);
      EXPECT_TRUE(second.at(104 + 144 + d, 240).near(kOrange, 1)) << second.at(104 + 144 + d, 240);
    }
    EXPECT_EQ(first.at(104, 239), kBackground);  // one pixel wide
    EXPECT_EQ(first.at(104, 241), kBackground);
    EXPECT_EQ(second.at(104, 240), kBackground);
    EXPECT_EQ(second.at(20, 240), kBackground);
  }
}

// Bad input never ends the host: NaN points leave the rest of the mesh
// drawn, an unwritable pictures directory and a mesh call with indices out
// of range are error records.
TEST(Picture, BadInputIsReportedAndTheRestDrawn) {
  const std::string dir = fresh("picture_bad");
  std::filesystem::create_directories(dir);
  const std::string sceneFile = dir + "/nan.oma";
  std::ofstream(sceneFile) << "createNode transform -n \"pCube1\";\ncreateNode mesh -n \"pCubeShape1\" -p \"|pCube1\";\n"
                              "setAttr \"pCubeShape1.o\" -type \"mesh\" 8 6 nan -1 1 1 -1 1 -1 1 1 1 1 1 -1 1 -1 1 1 -1 "
                              "-1 -1 -1 1 -1 -1 4 4 4 4 4 4 0 1 3 2 2 3 5 4 4 5 7 6 6 7 1 0 1 7 5 3 6 0 2 4;\n";
  const std::string out = dir + "/out";
  HostRun r = host("--open " + sceneFile + " --frames 1-1 --picture --out " + out);
  ASSERT_EQ(r.code, 0) << r.output;
  Png png = readPng(out + "/pictures/0001.png");
  ASSERT_EQ(png.pixels.size(), 640u * 480u);
  EXPECT_EQ(png.at(320, 240), kFacing);      // the back face through the front one, which lost its fan
  EXPECT_EQ(png.at(536, 240), kOutline);     // the front face's finite edges
  EXPECT_EQ(png.at(2, 2), kBackground);

  const std::string blocked = dir + "/blocked";
  std::filesystem::create_directories(blocked);
  std::ofstream(blocked + "/pictures") << "a file where the directory should be";
  r = host("-c \"polyCube\" --frames 1-1 --picture --out " + blocked);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("// Error: Cannot write '" + blocked + "/pictures/0001.png'"), std::string::npos) << r.output;
  EXPECT_NE(slurp(blocked + "/messages.log").find("// Error: Cannot write '" + blocked + "/pictures/0001.png'"),
            std::string::npos);
  EXPECT_EQ(host("-c \"polyCube\" --frames 1-1 --picture --fail-on-error --out " + blocked).code, 4);

  const std::string calls = dir + "/calls";
  r = host(kPlugin + " -c \"createNode fixtureLocator -n a; setAttr a.mode 10\" --frames 1-1 --picture --out " + calls);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("// Error: The drawing of '|transform1|a' has a mesh call with index 7 beyond its 3 "
                          "positions; it is not pictured"),
            std::string::npos)
      << r.output;
  png = readPng(calls + "/pictures/0001.png");
  ASSERT_EQ(png.pixels.size(), 640u * 480u);
  EXPECT_EQ(png.at(320, 240), (Rgb{255, 0, 0}));  // the line from (0, 0, 0) to (1, 0, 0) still drawn
  EXPECT_EQ(png.at(320, 239), kBackground);
}

// The renderer itself: line widths and dashes, points as squares, alpha
// over what is below, colours per vertex, and points far outside the view.
TEST(Picture, RendererDrawsRecordedPrimitives) {
  using MayaStandin::PictureItem;
  using MayaStandin::PictureVertex;
  orvanehost::PictureOptions options;
  options.width = 100;
  options.height = 100;
  orvanehost::PictureRenderer renderer(options);
  // The box -1..1 in x and y: s = 45, (0, 0) at pixel (50, 50).
  MayaStandin::PictureScene scene;
  auto vertex = [](double x, double y, float r, float g, float b, float a) { return PictureVertex{x, y, 0, r, g, b, a}; };
  auto item = [&](PictureItem::Kind kind, float size, bool dashed, std::vector<PictureVertex> vs, bool uniform) {
    scene.items.push_back({kind, dashed, uniform, size, static_cast<std::uint32_t>(scene.vertices.size()),
                           static_cast<std::uint32_t>(vs.size())});
    scene.vertices.insert(scene.vertices.end(), vs.begin(), vs.end());
  };
  item(PictureItem::kPoints, 1, false, {vertex(-1, -1, 0, 0, 0, 1), vertex(1, 1, 0, 0, 0, 1)}, true);
  renderer.render(scene);  // fixes the camera
  EXPECT_EQ(renderer.pixel(5, 95), 0u);
  EXPECT_EQ(renderer.pixel(95, 5), 0u);
  EXPECT_EQ(renderer.pixel(6, 95), 0x404040u);

  scene.clear();
  // A green triangle with corners very far away that covers the upper half.
  item(PictureItem::kTriangles, 0, false,
       {vertex(-1e12, 1e-3, 0, 1, 0, 1), vertex(1e12, 1e-3, 0, 1, 0, 1), vertex(0, 1e12, 0, 1, 0, 1)}, true);
  // A 3 pixel wide dashed white line along row 20: 4 on, 4 off from column 10.
  item(PictureItem::kLines, 3, true, {vertex(-40 / 45.0, 30 / 45.0, 1, 1, 1, 1), vertex(40 / 45.0, 30 / 45.0, 1, 1, 1, 1)},
       true);
  // A 5 pixel red square at (50, 80), then half-transparent blue over it.
  item(PictureItem::kPoints, 5, false, {vertex(0, -30 / 45.0, 1, 0, 0, 1)}, true);
  item(PictureItem::kPoints, 1, false, {vertex(0, -30 / 45.0, 0, 0, 1, 0.5f)}, false);
  // A line from black to white along row 60, columns 10 to 90.
  item(PictureItem::kLines, 1, false, {vertex(-40 / 45.0, -10 / 45.0, 0, 0, 0, 1), vertex(40 / 45.0, -10 / 45.0, 1, 1, 1, 1)},
       false);
  // A mesh triangle reaching 1e300 units out that covers the bottom rows.
  scene.meshes.push_back({{-1e300, -0.95, 0, 1e300, -0.95, 0, 0, -1e300, 0}, {3}, {0, 1, 2}});
  renderer.render(scene);
  EXPECT_EQ(renderer.pixel(50, 97), 0xB3B3B3u);
  EXPECT_EQ(renderer.pixel(50, 93), 0x1A1A1Au);  // its outline along y = -0.95, at row 92.75
  EXPECT_EQ(renderer.pixel(50, 92), 0x404040u);
  EXPECT_EQ(renderer.pixel(50, 0), 0x00FF00u);   // inside the huge triangle (y above 0)
  EXPECT_EQ(renderer.pixel(50, 90), 0x404040u);  // below it
  for (int column : {10, 13, 18, 21, 26}) {
    EXPECT_EQ(renderer.pixel(column, 19), 0xFFFFFFu) << column;
    EXPECT_EQ(renderer.pixel(column, 21), 0xFFFFFFu) << column;
  }
  for (int column : {14, 17, 22, 25}) EXPECT_EQ(renderer.pixel(column, 20), 0x00FF00u) << column;
  const unsigned int blended = renderer.pixel(50, 80);  // blue at one half over red
  EXPECT_NEAR(static_cast<int>(blended >> 16), 128, 1);
  EXPECT_EQ(blended >> 8 & 0xFF, 0u);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 128, 1);
  EXPECT_EQ(renderer.pixel(48, 78), 0xFF0000u);
  EXPECT_EQ(renderer.pixel(47, 80), 0x404040u);
  const unsigned int dark = renderer.pixel(11, 60) & 0xFF, middle = renderer.pixel(50, 60) & 0xFF,
                     light = renderer.pixel(89, 60) & 0xFF;
  EXPECT_LT(dark, 8u);
  EXPECT_NEAR(middle, 128, 4);
  EXPECT_GT(light, 247u);

  // A mesh triangle facing the camera, corners at pixels (5, 95), (95, 95)
  // and (5, 5): its edges one pixel wide over its fill.
  scene.clear();
  scene.meshes.push_back({{-1, -1, 0, 1, -1, 0, -1, 1, 0}, {3}, {0, 1, 2}});
  renderer.render(scene);
  struct Probe {
    int column, row;
    unsigned int color;
  } probes[] = {{4, 50, 0x404040}, {5, 50, 0x1A1A1A}, {6, 50, 0xB3B3B3}, {50, 96, 0x404040}, {50, 95, 0x1A1A1A},
                {50, 94, 0xB3B3B3}, {50, 50, 0x1A1A1A}, {48, 50, 0xB3B3B3}, {52, 50, 0x404040}, {5, 95, 0x1A1A1A},
                {20, 80, 0xB3B3B3}};
  for (const Probe& p : probes) EXPECT_EQ(renderer.pixel(p.column, p.row), p.color) << p.column << ", " << p.row;
}

// Overlapping polygons are painted back to front, equal depths in mesh
// order: where one square's left edge crosses the other, the pixel is the
// outline when the crossing square is on top, else the other's fill. The
// squares span x -1..1 and 0..2, so the edges x = 0 and x = 1 fall on
// columns 224 and 416 of row 240.
TEST(Picture, OverlappingPolygonsArePaintedBackToFront) {
  struct Case {
    double za, zb;
    bool aOnTop;
  };
  const double huge = 1e300;
  for (const Case& c : {Case{0, 1, false}, Case{1, 0, true}, Case{0, 0, false}, Case{-0.0, 0.0, false},
                        Case{0.0, -0.0, false}, Case{-1, -2, true}, Case{-2, -1, false}, Case{huge, -huge, true},
                        Case{-huge, -huge / 2, false}, Case{1e-300, -1e-300, true}}) {
    SCOPED_TRACE(::testing::Message() << c.za << " " << c.zb);
    MayaStandin::PictureScene scene;
    auto square = [&](double x0, double z) {
      MayaStandin::PictureMesh& m = scene.meshes.emplace_back();
      m.points = {x0, -1, z, x0 + 2, -1, z, x0 + 2, 1, z, x0, 1, z};
      m.counts = {4};
      m.connects = {0, 1, 2, 3};
    };
    square(-1, c.za);
    square(0, c.zb);
    orvanehost::PictureRenderer renderer{orvanehost::PictureOptions()};
    renderer.render(scene);
    EXPECT_EQ(renderer.pixel(224, 240), c.aOnTop ? 0xB3B3B3u : 0x1A1A1Au);
    EXPECT_EQ(renderer.pixel(416, 240), c.aOnTop ? 0x1A1A1Au : 0xB3B3B3u);
  }
}

// Mesh polygons far apart are drawn together and fills that cover no pixel
// centre are left out: the pixels are those of drawing them one by one, with
// every path, on a folded sheet of triangles, quads, a polygon that is not
// convex and a NaN point, seen from the front and iso; with triangles of
// several pixels and with triangles smaller than a pixel.
TEST(Picture, BatchedPolygonsGiveThePixelsOfOneByOne) {
  struct Case {
    int side, width, height, outline;
  };
  for (const Case& c : {Case{41, 640, 480, 1000}, Case{81, 64, 48, 1000}, Case{101, 160, 120, 5000}}) {
    MayaStandin::PictureScene scene;
    MayaStandin::PictureMesh& sheet = scene.meshes.emplace_back();
    const int side = c.side;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        const double x = i * 0.05, y = j * 0.05;
        sheet.points.insert(sheet.points.end(), {x + 0.3 * std::sin(3 * y), y, 0.4 * std::sin(4 * x + 2 * y)});
      }
    sheet.points[3 * 100 + 2] = std::nan("");
    for (int i = 0; i + 1 < side; ++i)
      for (int j = 0; j + 1 < side; ++j) {
        const int a = i * side + j, b = a + 1, cc = a + side + 1, d = a + side;
        if ((i + j) % 3 == 0) {
          sheet.counts.push_back(4);
          sheet.connects.insert(sheet.connects.end(), {a, b, cc, d});
        } else {
          sheet.counts.insert(sheet.counts.end(), {3, 3});
          sheet.connects.insert(sheet.connects.end(), {a, b, cc, a, cc, d});
        }
      }
    MayaStandin::PictureMesh& dart = scene.meshes.emplace_back();
    dart.points = {0, 0, 1, 2, 0.5, 1, 0, 2, 1, 0.5, 1, 1};  // its fan from the first corner leaves the polygon
    dart.counts = {4};
    dart.connects = {3, 0, 1, 2};
    for (bool iso : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (iso ? "iso " : "front ") << side << " " << c.width << "x" << c.height);
      orvanehost::PictureOptions options;
      options.iso = iso;
      options.width = c.width;
      options.height = c.height;
      orvanehost::PictureRenderer batched(options), single(options);
      single.setBatching(false);
      batched.render(scene);
      single.render(scene);
      int differing = 0, outline = 0;
      for (int row = 0; row < options.height; ++row)
        for (int column = 0; column < options.width; ++column) {
          differing += batched.pixel(column, row) != single.pixel(column, row);
          outline += single.pixel(column, row) == 0x1A1A1Au;
        }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(outline, std::min(c.outline, options.width * options.height / 4));
    }
  }
}

}  // namespace
