// The scene of a picture: the visible meshes' world points and polygons, and
// every node's drawing of the last refresh (its draw manager calls or its
// legacy GL calls) mapped by the node's inclusive matrix.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <maya/MColor.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>

#include "Internal.h"
#include "draw/Draw.h"
#include "maya_standin/Picture.h"

using namespace mstandin;
using MayaStandin::PictureItem;
using MayaStandin::PictureScene;
using MayaStandin::PictureVertex;

namespace {

// Tests the position only; colour components aren't checked.
bool finite(const PictureVertex& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The point is a row vector, so the translation is in row 3: with a translation of (5, 0, 0),
// point (1, 2, 3) becomes (6, 2, 3). There is no division by w. `rgba` must point to four floats.
PictureVertex at(const MMatrix& m, double x, double y, double z, const float* rgba) {
  const double(*a)[4] = m.matrix;
  return PictureVertex{x * a[0][0] + y * a[1][0] + z * a[2][0] + a[3][0], x * a[0][1] + y * a[1][1] + z * a[2][1] + a[3][1],
                       x * a[0][2] + y * a[1][2] + z * a[2][2] + a[3][2], rgba[0], rgba[1], rgba[2], rgba[3]};
}

// The primitives of a call, from its vertices in drawing order.
enum class Shape { kPoints, kLines, kStrip, kLoop, kTriangles, kTriStrip, kFan, kQuads };

// Appends one item of a call's primitives; a primitive with a non-finite
// vertex is left out.
void emit(PictureScene& out, Shape shape, const std::vector<PictureVertex>& v, float pointSize, float lineWidth,
          bool dashed) {
  const std::size_t n = v.size();
  // `first` is where this item's vertices will start in the shared array; the count is worked out
  // once they are added.
  PictureItem item{PictureItem::kPoints, false, true, pointSize, static_cast<std::uint32_t>(out.vertices.size()), 0};
  // All corners are tested before the first is added, so a primitive goes in whole or not at all
  // and the vertices stay in complete groups of one, two or three.
  auto put = [&](std::initializer_list<std::size_t> corners) {
    for (std::size_t c : corners)
      if (!finite(v[c])) return;
    for (std::size_t c : corners) out.vertices.push_back(v[c]);
  };
  switch (shape) {
    case Shape::kPoints:
      for (std::size_t i = 0; i < n; ++i) put({i});
      break;
    case Shape::kLines:
      for (std::size_t i = 0; i + 1 < n; i += 2) put({i, i + 1});
      break;
    case Shape::kStrip:
    case Shape::kLoop:
      for (std::size_t i = 0; i + 1 < n; ++i) put({i, i + 1});
      // Closes the loop: four vertices give three segments and then 3-0. With only two vertices
      // the closing line would repeat the first.
      if (shape == Shape::kLoop && n > 2) put({n - 1, 0});
      break;
    case Shape::kTriangles:
      for (std::size_t i = 0; i + 2 < n; i += 3) put({i, i + 1, i + 2});
      break;
    case Shape::kTriStrip:
      // Five vertices give triangles 0-1-2, 1-2-3 and 2-3-4.
      for (std::size_t i = 0; i + 2 < n; ++i) put({i, i + 1, i + 2});
      break;
    case Shape::kFan:
      // Every triangle shares vertex 0: five vertices give 0-1-2, 0-2-3 and 0-3-4.
      for (std::size_t i = 1; i + 1 < n; ++i) put({0, i, i + 1});
      break;
    case Shape::kQuads:
      // Each quad is split along its 0-2 diagonal; six vertices make one quad, and the last two
      // are ignored.
      for (std::size_t i = 0; i + 3 < n; i += 4) {
        put({i, i + 1, i + 2});
        put({i, i + 2, i + 3});
      }
      break;
  }
  // Points keep the point size set above; lines take the line width, and triangles have no size.
  // Only lines can be dashed.
  if (shape != Shape::kPoints) {
    const bool lines = shape == Shape::kLines || shape == Shape::kStrip || shape == Shape::kLoop;
    item.kind = lines ? PictureItem::kLines : PictureItem::kTriangles;
    item.size = lines ? lineWidth : 0.0f;
    item.dashed = lines && dashed;
  }
  item.count = static_cast<std::uint32_t>(out.vertices.size()) - item.first;
  // Nothing was added, because there were too few vertices or none of the primitives was finite.
  // Leaving here also makes the read of the first vertex below valid.
  if (item.count == 0) return;
  const PictureVertex& f = out.vertices[item.first];
  // An item is uniform only if every vertex is opaque and has the first one's colour; equal
  // colours at alpha 0.5 don't count. The loop stops at the first mismatch.
  for (std::uint32_t i = item.first; i < item.first + item.count && item.uniform; ++i) {
    const PictureVertex& p = out.vertices[i];
    item.uniform = p.a >= 1.0f && p.r == f.r && p.g == f.g && p.b == f.b;
  }
  out.items.push_back(item);
}

// A draw manager's calls; the drawing state starts over for each node.
void drawManagerCalls(PictureScene& out, NodeRec* n, const Recording& r, const MMatrix& m,
                      std::vector<PictureVertex>& v) {
  float color[4] = {1, 1, 1, 1};
  float pointSize = 1, lineWidth = 1;
  bool dashed = false;
  for (const Recording::Call& c : r.calls) {
    // `v` is scratch shared by all calls and nodes; clearing keeps its capacity.
    v.clear();
    switch (c.op) {
      case Recording::kColor:
        for (int i = 0; i < 4; ++i) color[i] = static_cast<float>(c.d[i]);
        break;
      case Recording::kPointSize: pointSize = static_cast<float>(c.d[0]); break;
      case Recording::kLineWidth: lineWidth = static_cast<float>(c.d[0]); break;
      case Recording::kLineStyle: dashed = c.mode != 0; break;
      case Recording::kLine:
        v.push_back(at(m, c.d[0], c.d[1], c.d[2], color));
        // The second end point starts at d[4], not d[3].
        v.push_back(at(m, c.d[4], c.d[5], c.d[6], color));
        emit(out, Shape::kLines, v, pointSize, lineWidth, dashed);
        break;
      case Recording::kPoint:
        v.push_back(at(m, c.d[0], c.d[1], c.d[2], color));
        emit(out, Shape::kPoints, v, pointSize, lineWidth, dashed);
        break;
      case Recording::kText:
        v.push_back(at(m, c.d[0], c.d[1], c.d[2], color));
        // Text is pictured as a point of size 3 at its anchor, whatever point size is set.
        emit(out, Shape::kPoints, v, 3.0f, lineWidth, dashed);
        break;
      case Recording::kMesh: {
        // Indexed by the call's mode, so the order must follow the draw manager's primitive
        // numbers; modes outside 0 to 5 are skipped before the lookup.
        static const Shape shapes[] = {Shape::kPoints,    Shape::kLines,     Shape::kStrip,
                                       Shape::kLoop,      Shape::kTriangles, Shape::kTriStrip};
        if (c.mode < 0 || c.mode > 5) break;
        const std::uint32_t positions = c.count[Recording::kPositions];
        // Whether an array was given is separate from its count: an index array of length 0 draws
        // nothing, while no index array draws the positions in order.
        const bool indexed = c.given & (1u << Recording::kIndices);
        const bool colored = c.given & (1u << Recording::kColors);
        const std::uint32_t used = indexed ? c.count[Recording::kIndices] : positions;
        const unsigned char* p = r.arena.at(c.offset[Recording::kPositions]);
        const unsigned char* k = indexed ? r.arena.at(c.offset[Recording::kIndices]) : nullptr;
        const unsigned char* col = colored ? r.arena.at(c.offset[Recording::kColors]) : nullptr;
        auto where = [n] { return "The drawing of '" + fullPath(n) + "' has a mesh call"; };
        // Colours are looked up by position index, so there must be at least one per position;
        // this also keeps the colour read below inside its array. Extra colours are ignored.
        if (colored && c.count[Recording::kColors] < positions) {
          display(Message::kError, where() + " with " + std::to_string(c.count[Recording::kColors]) +
                                       " colors for " + std::to_string(positions) + " positions; it is not pictured");
          break;
        }
        v.reserve(used);
        bool bad = false;
        for (std::uint32_t i = 0; i < used && !bad; ++i) {
          unsigned int j = i;
          // The arena is raw bytes with no promise of alignment, so values are copied out rather
          // than read through a cast pointer.
          if (k) std::memcpy(&j, k + i * sizeof(unsigned int), sizeof j);
          // Tested before the position is read: with 4 positions, index 4 is already out of range.
          // One bad index drops the whole call, as emit is then skipped.
          if (j >= positions) {
            display(Message::kError, where() + " with index " + std::to_string(j) + " beyond its " +
                                         std::to_string(positions) + " positions; it is not pictured");
            bad = true;
            break;
          }
          double xyz[3];
          // Takes x, y and z of the MPoint; the stride is the full size, so w is passed over.
          std::memcpy(xyz, p + j * sizeof(MPoint), sizeof xyz);
          float rgba[4];
          if (col)
            std::memcpy(rgba, col + j * sizeof(MColor), sizeof rgba);
          else
            std::memcpy(rgba, color, sizeof rgba);
          v.push_back(at(m, xyz[0], xyz[1], xyz[2], rgba));
        }
        if (!bad) emit(out, shapes[c.mode], v, pointSize, lineWidth, dashed);
        break;
      }
      default: break;
    }
  }
}

// A legacy draw's GL calls: vertices between glBegin and glEnd in the
// current colour (white until one is set).
void glCalls(PictureScene& out, const std::vector<GlCall>& calls, const MMatrix& m, std::vector<PictureVertex>& v) {
  float color[4] = {1, 1, 1, 1};
  float pointSize = 1, lineWidth = 1;
  // -1 means outside glBegin and glEnd.
  int mode = -1;
  for (const GlCall& c : calls) {
    switch (c.op) {
      case GlCall::kBegin:
        mode = c.mode;
        // A second glBegin without a glEnd discards the vertices gathered so far.
        v.clear();
        break;
      case GlCall::kEnd: {
        // In the order of GL's primitive numbers, where the loop comes before the strip; the draw
        // manager's table above has them the other way round.
        static const Shape shapes[] = {Shape::kPoints,   Shape::kLines,    Shape::kLoop, Shape::kStrip,
                                       Shape::kTriangles, Shape::kTriStrip, Shape::kFan,  Shape::kQuads};
        // Also covers a glEnd without a glBegin, whose mode is still -1.
        if (mode >= GL_POINTS && mode <= GL_QUADS) emit(out, shapes[mode], v, pointSize, lineWidth, false);
        mode = -1;
        v.clear();
        break;
      }
      case GlCall::kColor:
        for (int i = 0; i < 4; ++i) color[i] = static_cast<float>(c.v[i]);
        break;
      case GlCall::kVertex:
        // Each vertex takes the colour current at this moment, so a colour change between vertices
        // gives an item that isn't uniform. Vertices outside a primitive are ignored.
        if (mode >= 0) v.push_back(at(m, c.v[0], c.v[1], c.v[2], color));
        break;
      case GlCall::kLineWidth: lineWidth = static_cast<float>(c.v[0]); break;
      case GlCall::kPointSize: pointSize = static_cast<float>(c.v[0]); break;
      case GlCall::kText: {
        // Uses its own list, since `v` may hold the vertices of a primitive that is still open.
        std::vector<PictureVertex> anchor{at(m, c.v[0], c.v[1], c.v[2], color)};
        emit(out, Shape::kPoints, anchor, 3.0f, lineWidth, false);
        break;
      }
    }
  }
}

// One hidden ancestor hides the node; a node without a visibility attribute doesn't.
bool visible(NodeRec* n) {
  for (NodeRec* p = n; p; p = p->parent.get())
    if (AttrDef* a = p->attribute("visibility"))
      if (!pull(topKey(p, a))->asBool()) return false;
  return true;
}

}  // namespace

namespace MayaStandin {

void pictureScene(PictureScene& out) {
  // The meshes' arrays are reused from the last call: a playback allocates
  // once.
  std::size_t meshes = 0;
  out.vertices.clear();
  out.items.clear();
  for (const Ref<NodeRec>& ref : scene().nodes) {
    NodeRec* n = ref.get();
    if (n->state != NodeState::Live || !n->type->hasFn(MFn::kMesh) || isIntermediate(n) || !visible(n)) continue;
    PlugKey k = topKey(n, n->attribute("worldMesh"));
    // Asks for element 0 of worldMesh.
    k.steps[0].index = 0;
    auto* mesh = static_cast<MeshData*>(dataOf(*pull(k), MFnData::kMesh));
    if (!mesh) continue;
    // Holds a reference so that the mesh data stays alive while its arrays are copied.
    Ref<DataObj> hold(mesh);
    // Grows the list only when this scene has more meshes than the last; otherwise the old entry
    // and its capacity are used again.
    if (meshes == out.meshes.size()) out.meshes.emplace_back();
    PictureMesh& pm = out.meshes[meshes++];
    const MMatrix m = mesh->hasMatrix ? mesh->matrix : MMatrix();
    // at() needs a colour, but a mesh keeps only the positions.
    const float none[4] = {0, 0, 0, 0};
    pm.points.clear();
    pm.points.reserve(3 * mesh->points().size());
    for (const MPoint& p : mesh->points()) {
      const PictureVertex w = at(m, p.x, p.y, p.z, none);
      pm.points.insert(pm.points.end(), {w.x, w.y, w.z});
    }
    pm.counts = mesh->topology().counts;
    pm.connects = mesh->topology().connects;
  }
  // Drops entries left from a larger scene: five meshes last time and three now removes two.
  out.meshes.resize(meshes);

  const DrawSettings& st = drawSettings();
  std::vector<std::pair<std::string, NodeRec*>> drawn;
  // Takes only nodes drawn in the latest refresh: one last drawn in pass 4 is left out at pass 5.
  // The test of st.pass itself matters before the first refresh, when both numbers are 0 and would
  // match.
  for (const Ref<NodeRec>& n : scene().nodes)
    if (n->state == NodeState::Live && n->draw && st.pass && n->draw->drawnPass == st.pass)
      drawn.emplace_back(fullPath(n.get()), n.get());
  // Sorting by full path makes the item order independent of the order of nodes in the scene.
  std::sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PictureVertex> scratch;
  for (const auto& [path, n] : drawn) {
    const MMatrix m = worldMatrixOf(n);
    drawManagerCalls(out, n, n->draw->recording, m, scratch);
    glCalls(out, n->draw->gl, m, scratch);
  }
}

}  // namespace MayaStandin
