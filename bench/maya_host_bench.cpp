// The host's per-frame files of a 100k-triangle mesh: its 640 x 480 picture
// (gathering the scene, drawing it and writing the PNG) against writing the
// same mesh as OBJ.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Picture.h"

namespace {

constexpr int kSide = 225;  // 224 x 224 quads as two triangles each: 100352 triangles

// A wavy sheet facing the front camera, split into triangles.
void makeSheet() {
  static bool made = false;
  if (made) return;
  made = true;
  MayaStandin::setEcho(false);
  MayaStandin::newScene();
  MPointArray points;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) points.append(MPoint(i * 0.01, j * 0.01, 0.05 * std::sin(i * 0.1 + j * 0.07)));
  MIntArray counts, connects;
  for (int i = 0; i + 1 < kSide; ++i)
    for (int j = 0; j + 1 < kSide; ++j) {
      const int a = i * kSide + j, b = a + 1, c = a + kSide + 1, d = a + kSide;
      for (int v : {a, b, c, a, c, d}) connects.append(v);
      counts.append(3);
      counts.append(3);
    }
  MObject transform = MFnMesh().create(kSide * kSide, static_cast<int>(counts.length()), points, counts, connects);
  MFnDependencyNode(transform).setName("sheet");
  MayaStandin::refresh();
}

std::string outPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void BM_Picture100kTriangles(benchmark::State& state) {
  makeSheet();
  orvanehost::PictureRenderer renderer{orvanehost::PictureOptions()};
  MayaStandin::PictureScene scene;
  const std::string path = outPath("maya_host_bench.png");
  for (auto _ : state)
    if (!orvanehost::writePicture(renderer, scene, path)) state.SkipWithError("cannot write the picture");
  state.counters["triangles"] = static_cast<double>(2 * (kSide - 1) * (kSide - 1));
}
BENCHMARK(BM_Picture100kTriangles)->Unit(benchmark::kMillisecond);

// The drawing alone, without gathering or the PNG.
void BM_PictureDrawOnly100kTriangles(benchmark::State& state) {
  makeSheet();
  orvanehost::PictureRenderer renderer{orvanehost::PictureOptions()};
  MayaStandin::PictureScene scene;
  MayaStandin::pictureScene(scene);
  for (auto _ : state) renderer.render(scene);
}
BENCHMARK(BM_PictureDrawOnly100kTriangles)->Unit(benchmark::kMillisecond);

// Reference: the same mesh written as OBJ, as --export does each frame.
void BM_Obj100kTriangles(benchmark::State& state) {
  makeSheet();
  const std::string path = outPath("maya_host_bench.obj");
  for (auto _ : state)
    if (!MayaStandin::writeObj("sheet", path)) state.SkipWithError("cannot write the OBJ file");
}
BENCHMARK(BM_Obj100kTriangles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
