// Recorded drawing against doing the same work directly: recording a
// 100k-vertex mesh call against copying its arrays, and a refresh of 100
// locators with draw overrides against calling their override methods.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MColorArray.h>
#include <maya/MDagPath.h>
#include <maya/MDrawRegistry.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUserData.h>
#include <maya/MVectorArray.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>


namespace {

constexpr unsigned int kVertices = 100000;
constexpr int kLocators = 100;

// Three arrays with one entry per vertex. They must keep equal lengths, because the copy benchmark
// reads kVertices elements from each.
struct MeshArrays {
  MPointArray positions;
  MVectorArray normals;
  MColorArray colors;
  MeshArrays() {
    for (unsigned int i = 0; i < kVertices; ++i) {
      positions.append(MPoint(i * 0.01, std::sin(i * 0.1), 0.0));
      normals.append(MVector(0, 0, 1));
      // The remainder is taken in integers before the float division: i = 10 gives 3 / 7.0, about
      // 0.43, so red runs from 0 to 6/7.
      colors.append(MColor(i % 7 / 7.0f, 0.5f, 1.0f, 1.0f));
    }
  }
};
// Built on the first call, before any timed loop, and then shared, so recording and copying work
// on the same data.
const MeshArrays& meshArrays() {
  static const MeshArrays arrays;
  return arrays;
}

void BM_RecordMesh100k(benchmark::State& state) {
  const MeshArrays& a = meshArrays();
  MHWRender::MUIDrawManager manager;
  for (auto _ : state) {
    // Without clearing, each iteration would add another mesh to the recording and memory would
    // grow with the iteration count.
    MayaStandin::clearRecording(manager);
    manager.mesh(MHWRender::MUIDrawManager::kTriangles, a.positions, &a.normals, &a.colors);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RecordMesh100k)->Unit(benchmark::kMicrosecond);

// Reference: a plain copy of the same three arrays into kept buffers.
void BM_CopyMesh100k(benchmark::State& state) {
  const MeshArrays& a = meshArrays();
  // One block holds the three arrays back to back and is allocated once, so the loop times the
  // copying alone.
  std::vector<unsigned char> copy(kVertices * (sizeof(MPoint) + sizeof(MVector) + sizeof(MColor)));
  for (auto _ : state) {
    unsigned char* out = copy.data();
    // Copying from the address of element 0 relies on the array's elements lying next to each
    // other in memory. `out` then moves on by the size of each array: with 32-byte points the
    // normals would start at byte 3,200,000.
    std::memcpy(out, &a.positions[0], kVertices * sizeof(MPoint));
    out += kVertices * sizeof(MPoint);
    std::memcpy(out, &a.normals[0], kVertices * sizeof(MVector));
    out += kVertices * sizeof(MVector);
    std::memcpy(out, &a.colors[0], kVertices * sizeof(MColor));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyMesh100k)->Unit(benchmark::kMicrosecond);

// A locator's override keeping one data object and drawing a line and a point.
class BenchData : public MUserData {
public:
  // False tells the renderer not to delete the object after drawing, so it can come back to
  // prepareForDraw as the old data.
  BenchData() : MUserData(false) {}
  MPoint tip;
};

class BenchOverride : public MHWRender::MPxDrawOverride {
public:
  static MHWRender::MPxDrawOverride* creator(const MObject& obj) { return new BenchOverride(obj); }
  // The null draw callback leaves all drawing to addUIDrawables.
  explicit BenchOverride(const MObject& obj) : MPxDrawOverride(obj, nullptr) {}
  MHWRender::DrawAPI supportedDrawAPIs() const override { return MHWRender::kAllDevices; }
  bool isBounded(const MDagPath&, const MDagPath&) const override { return true; }
  MBoundingBox boundingBox(const MDagPath&, const MDagPath&) const override {
    // The unit box contains everything drawn, which runs from the origin to (1, 0, 0).
    return MBoundingBox(MPoint(0, 0, 0), MPoint(1, 1, 1));
  }
  // Has to be true for addUIDrawables to be called at all.
  bool hasUIDrawables() const override { return true; }
  MUserData* prepareForDraw(const MDagPath&, const MDagPath&, const MHWRender::MFrameContext&,
                            MUserData* old) override {
    // On the first draw there is no old data, the cast gives null and an object is allocated.
    // Later draws get that object back and only refresh it. The caller takes ownership of what is
    // returned.
    auto* data = dynamic_cast<BenchData*>(old);
    if (!data) data = new BenchData;
    data->tip = MPoint(1, 0, 0);
    return data;
  }
  void addUIDrawables(const MDagPath&, MHWRender::MUIDrawManager& dm, const MHWRender::MFrameContext&,
                      const MUserData* data) override {
    // The cast is unchecked and relies on prepareForDraw returning nothing but BenchData.
    const auto* d = static_cast<const BenchData*>(data);
    // The colour and shape calls have to stay between beginDrawable and endDrawable.
    dm.beginDrawable();
    dm.setColor(MColor(1, 0, 0, 1));
    dm.line(MPoint(0, 0, 0), d->tip);
    dm.point(d->tip);
    dm.endDrawable();
  }
};

// Has no attributes and draws nothing itself. Its looks come from the override registered under
// the same classification.
class BenchLocator : public MPxLocatorNode {
public:
  static void* creator() { return new BenchLocator; }
  static MStatus initialize() { return MS::kSuccess; }
};

void makeLocators() {
  // Types can be registered only once per run, so the result is kept in a static. Both
  // registrations must use the same classification string, since it links the node type to its
  // override.
  static const bool registered = [] {
    MObject none;
    MFnPlugin plugin(none);
    const MString classification("drawdb/geometry/benchLocator");
    return plugin.registerNode("benchLocator", MTypeId(0x7E101), BenchLocator::creator, BenchLocator::initialize,
                               MPxNode::kLocatorNode, &classification) &&
           MHWRender::MDrawRegistry::registerDrawOverrideCreator(classification, "bench", BenchOverride::creator);
  }();
  if (!registered) return;
  MayaStandin::setEcho(false);
  // An empty scene restarts the automatic numbering, which BM_DirectOverrideCalls100 counts on
  // when it looks the nodes up by name.
  MayaStandin::newScene();
  for (int i = 0; i < kLocators; ++i) MayaStandin::executeMel("createNode benchLocator");
}

void BM_Refresh100Locators(benchmark::State& state) {
  makeLocators();
  // An untimed refresh takes on the first-time work, such as allocating the user data, so the loop
  // measures repeated refreshes.
  MayaStandin::refresh();
  for (auto _ : state) MayaStandin::refresh();
  MayaStandin::newScene();
}
BENCHMARK(BM_Refresh100Locators)->Unit(benchmark::kMicrosecond);

// Reference: the same override calls made directly on 100 overrides, with
// the data kept between rounds.
void BM_DirectOverrideCalls100(benchmark::State& state) {
  makeLocators();
  std::vector<std::unique_ptr<MHWRender::MPxDrawOverride>> overrides;
  // Every slot starts null and is filled by the first round's prepareForDraw.
  std::vector<std::unique_ptr<MUserData>> data(kLocators);
  std::vector<MDagPath> paths;
  for (int i = 0; i < kLocators; ++i) {
    // Automatic names count from 1, so i = 0 finds benchLocator1 and i = 99 finds benchLocator100.
    const std::string name = "benchLocator" + std::to_string(i + 1);
    MSelectionList l;
    l.add(name.c_str());
    MDagPath p;
    l.getDagPath(0, p);
    paths.push_back(p);
    overrides.emplace_back(BenchOverride::creator(p.node()));
  }
  // An empty path is enough, because BenchOverride ignores its camera argument.
  const MDagPath camera;
  MHWRender::MUIDrawManager manager;
  for (auto _ : state) {
    for (int i = 0; i < kLocators; ++i) {
      MHWRender::MPxDrawOverride& o = *overrides[i];
      const MHWRender::MFrameContext frame;
      if (o.isBounded(paths[i], camera)) benchmark::DoNotOptimize(o.boundingBox(paths[i], camera));
      MUserData* d = o.prepareForDraw(paths[i], camera, frame, data[i].get());
      // Ownership is taken only when the pointer is new, as in the first round. Calling reset with
      // the pointer already held would delete the object and leave the slot pointing at freed
      // memory.
      if (d != data[i].get()) data[i].reset(d);
      // Clearing for each override keeps at most one locator's drawing in the manager.
      MayaStandin::clearRecording(manager);
      if (o.hasUIDrawables()) o.addUIDrawables(paths[i], manager, frame, d);
    }
  }
  // The overrides were created from nodes in this scene, so they and their data are released
  // before the scene is emptied.
  data.clear();
  overrides.clear();
  MayaStandin::newScene();
}
BENCHMARK(BM_DirectOverrideCalls100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
