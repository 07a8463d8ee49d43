// Playback as the host drives it: the current frame, the play state,
// refresh, and meshes written as OBJ files.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>

#include <maya/MPoint.h>

#include "Internal.h"
#include "maya_standin/Session.h"

using namespace mstandin;

namespace {
// The mesh shape a name gives: the node itself, or the one shape below a transform.
NodeRec* meshNamed(const std::string& name) {
  NodeRec* n = findNode(name);
  if (n && !n->type->hasFn(MFn::kMesh)) n = shapeBelow(n, nullptr);
  // Tested again because shapeBelow may have returned null or a shape that is not a mesh.
  return n && n->type->hasFn(MFn::kMesh) ? n : nullptr;
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

namespace MayaStandin {

void setCurrentFrame(double frame) {
  // The frame is counted in the current UI time unit, so the same number is another moment once
  // the unit changes.
  MTime t(frame, MTime::uiUnit());
  setCurrentTime(Access::fTicks(t));
}
bool isPlaying() { return scene().playing; }
void setPlaying(bool playing) { scene().playing = playing; }
void refresh() { refreshScene(); }

std::vector<long> playbackFrames(long first, long last, long step) {
  std::vector<long> out;
  if (step < 1 || last < first) return out;
  const double speed = scene().playbackSpeed;
  // Counts both ends: 1 to 10 by 2 gives 5 frames, the last being 9.
  const long count = (last - first) / step + 1;
  // Written as a negation so that NaN also lands here and gives every frame.
  if (!(speed > 0.0)) {
    for (long k = 0; k < count; ++k) out.push_back(first + k * step);
    return out;
  }
  // Zero times infinity is NaN, which yields no frame index for the loop.
  if (!std::isfinite(speed)) return {first};
  // The small allowance keeps k s on a whole frame when rounding puts it just below.
  for (long k = 0;; ++k) {
    // With speed 1.5 over frames 1 to 5 the indices are 0, 1, 3, 4, then 6 ends the loop: frames
    // 1, 2, 4, 5.
    const double at = std::floor(static_cast<double>(k) * speed + 1e-9);
    if (at >= static_cast<double>(count)) break;
    const long frame = first + static_cast<long>(at) * step;
    // Speeds below 1 land on a frame repeatedly; it is listed once.
    if (out.empty() || out.back() != frame) out.push_back(frame);
  }
  return out;
}

std::vector<std::string> exportableMeshes() {
  std::vector<std::string> out;
  for (const Ref<NodeRec>& n : scene().nodes) {
    if (n->state != NodeState::Live || !n->type->hasFn(MFn::kMesh) || isIntermediate(n.get())) continue;
    bool visible = true;
    // One hidden ancestor hides the mesh; nodes without the attribute do not count.
    for (NodeRec* p = n.get(); p && visible; p = p->parent.get())
      if (AttrDef* v = p->attribute("visibility")) visible = pull(topKey(p, v))->asBool();
    if (visible) out.push_back(partialPath(n.get()));
  }
  return out;
}

bool writeObj(const std::string& node, const std::string& path) {
  NodeRec* shape = meshNamed(node);
  if (!shape) {
    display(Message::kError, "Cannot export '" + node + "': it is not a mesh");
    return false;
  }
  PlugKey k = topKey(shape, shape->attribute("worldMesh"));
  k.steps[0].index = 0;
  auto* mesh = static_cast<MeshData*>(dataOf(*pull(k), MFnData::kMesh));
  if (!mesh) {
    display(Message::kError, "Cannot export '" + node + "': it has no geometry");
    return false;
  }
  // Keeps the mesh alive until writing ends, even if its slot lets go.
  Ref<DataObj> hold(mesh);
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    display(Message::kError, "Cannot write '" + path + "'");
    return false;
  }
  std::fprintf(f.get(), "o %s\n", node.c_str());
  for (const MPoint& p : mesh->points()) {
    const MPoint w = mesh->hasMatrix ? p * mesh->matrix : p;
    std::fprintf(f.get(), "v %.9g %.9g %.9g\n", w.x, w.y, w.z);
  }
  const MeshTopology& topo = mesh->topology();
  std::size_t at = 0;
  for (int count : topo.counts) {
    std::fputc('f', f.get());
    // The corners of all faces lie in one flat list, so the position carries over between faces.
    // OBJ indices start at 1.
    for (int i = 0; i < count && at < topo.connects.size(); ++i) std::fprintf(f.get(), " %d", topo.connects[at++] + 1);
    std::fputc('\n', f.get());
  }
  // fclose flushes the last buffered data, so its result counts too. release() stops the deleter
  // from closing the file twice.
  if (std::ferror(f.get()) || std::fclose(f.release()) != 0) {
    display(Message::kError, "Cannot write '" + path + "'");
    return false;
  }
  return true;
}

}  // namespace MayaStandin
