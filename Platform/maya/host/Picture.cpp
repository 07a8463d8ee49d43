// Pictures of the recorded scene with cairo: an image surface in software,
// antialiasing off, no text. Meshes are painted back to front with a shade
// from their facing, then each node's drawing on top in recorded order.
#include "Picture.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <maya/MGlobal.h>

namespace orvanehost {

using MayaStandin::PictureItem;
using MayaStandin::PictureScene;
using MayaStandin::PictureVertex;

namespace {

// A size of 16 to 4096 pixels, digits only.
bool parseSide(const std::string& text, int& out) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::atoi(text.c_str());
  return out >= 16 && out <= 4096;
}

}  // namespace

int readPictureOption(int argc, char** argv, int& i, PictureOptions& options, std::string& why) {
  const std::string a = argv[i];
  if (a == "--picture") {
    options.enabled = true;
    return 1;
  }
  if (a == "--picture-size") {
    why = "--picture-size needs WxH with each of W, H from 16 to 4096";
    if (i + 1 >= argc) return -1;
    const std::string v = argv[++i];
    const std::size_t x = v.find('x');
    int w = 0, h = 0;
    if (x == std::string::npos || !parseSide(v.substr(0, x), w) || !parseSide(v.substr(x + 1), h)) return -1;
    options.width = w;
    options.height = h;
    return 1;
  }
  if (a == "--picture-view") {
    why = "--picture-view needs front or iso";
    if (i + 1 >= argc) return -1;
    const std::string v = argv[++i];
    if (v != "front" && v != "iso") return -1;
    options.iso = v == "iso";
    return 1;
  }
  return 0;
}

namespace {

constexpr double kGuard = 1.0e5;  // pixels beyond the picture that cairo's fixed point still holds
constexpr int kTile = 8;          // pixels per side of the tiles that keep batched polygons apart
constexpr int kBatchTiles = 16;   // larger polygons are drawn on their own

struct P2 {
  double x, y;
};

double cross(P2 a, P2 b, P2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

bool inside(P2 p, double w, double h) {
  return p.x >= -kGuard && p.x <= w + kGuard && p.y >= -kGuard && p.y <= h + kGuard;
}

// A convex polygon cut to the guard box (Sutherland-Hodgman).
void clipPolygon(std::vector<P2>& poly, double w, double h, std::vector<P2>& tmp) {
  const double lo[2] = {-kGuard, -kGuard}, hi[2] = {w + kGuard, h + kGuard};
  for (int axis = 0; axis < 2; ++axis)
    for (int side = 0; side < 2; ++side) {
      tmp.clear();
      auto value = [&](P2 p) { return axis ? p.y : p.x; };
      auto in = [&](P2 p) { return side ? value(p) <= hi[axis] : value(p) >= lo[axis]; };
      const double edge = side ? hi[axis] : lo[axis];
      for (std::size_t i = 0; i < poly.size(); ++i) {
        const P2 a = poly[i], b = poly[(i + 1) % poly.size()];
        if (in(a)) tmp.push_back(a);
        if (in(a) != in(b)) {
          const double t = (edge - value(a)) / (value(b) - value(a));
          tmp.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        }
      }
      poly.swap(tmp);
    }
}

// A segment cut to the guard box (Liang-Barsky); false when none is left.
bool clipSegment(P2& a, P2& b, double w, double h) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x + kGuard, w + kGuard - a.x, a.y + kGuard, h + kGuard - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  if (t0 > t1) return false;
  const P2 s = a;
  a = {s.x + t0 * dx, s.y + t0 * dy};
  b = {s.x + t1 * dx, s.y + t1 * dy};
  return true;
}

// A mesh polygon to draw: its corners in pixels (x NaN where not finite),
// its box, its shade; and its place in the back to front order.
struct Polygon {
  std::uint32_t first, count;
  float lo[2], hi[2];
  unsigned char shade;
  bool whole;  // every corner finite and within the guard box
};
struct DepthKey {
  double z;
  std::uint32_t order;  // creation order breaks ties
  std::uint32_t polygon;
};

// Sorts the keys by depth, equal depths (0 and -0 among them) in their
// order: what a comparison sort by (z, order) gives, since the keys come in
// that order and each pass of a least significant digit first radix sort on
// the depth's bits keeps the order of equal digits. Depths are not NaN.
void sortBackToFront(std::vector<DepthKey>& keys, std::vector<DepthKey>& scratch, std::vector<std::uint32_t>& counts) {
  constexpr int kBits = 11, kDigits = 1 << kBits, kPasses = (64 + kBits - 1) / kBits;
  auto bitsOf = [](double z) {
    std::uint64_t b;
    z = z == 0 ? 0.0 : z;
    std::memcpy(&b, &z, sizeof b);
    // Ordered as unsigned integers: negatives reversed below the positives.
    return (b >> 63) ? ~b : b | (std::uint64_t(1) << 63);
  };
  counts.assign(static_cast<std::size_t>(kPasses) * kDigits, 0);
  for (const DepthKey& k : keys) {
    const std::uint64_t b = bitsOf(k.z);
    for (int p = 0; p < kPasses; ++p) ++counts[static_cast<std::size_t>(p) * kDigits + ((b >> (p * kBits)) & (kDigits - 1))];
  }
  scratch.resize(keys.size());
  for (int p = 0; p < kPasses; ++p) {
    std::uint32_t* count = &counts[static_cast<std::size_t>(p) * kDigits];
    // A digit that every key shares moves nothing.
    if (std::find(count, count + kDigits, static_cast<std::uint32_t>(keys.size())) != count + kDigits) continue;
    std::uint32_t at = 0;
    for (int d = 0; d < kDigits; ++d) {
      const std::uint32_t n = count[d];
      count[d] = at;
      at += n;
    }
    for (const DepthKey& k : keys) scratch[count[(bitsOf(k.z) >> (p * kBits)) & (kDigits - 1)]++] = k;
    keys.swap(scratch);
  }
}

}  // namespace

struct PictureRenderer::Impl {
  int width, height;
  bool iso;
  bool framed = false;
  double cx = 0, cy = 0, scale = 1;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // Kept between frames so that a playback allocates once.
  std::vector<std::vector<double>> view;  // per mesh: view-space x y z
  std::vector<double> drawing;            // drawing vertices in view space
  std::vector<Polygon> polygons;
  std::vector<DepthKey> keys, sortScratch;
  std::vector<std::uint32_t> sortCounts;
  std::vector<P2> cornerStore, poly, tmp;
  // The batch of polygons drawn together, and the tiles it touches.
  struct Entry {
    std::uint32_t first, count;
    unsigned char shade;
    bool whole, convex, banded;
    std::uint32_t slot = 0;  // its place in the batch before the sort by shade
  };
  std::vector<Entry> batch;
  std::vector<double> sides;  // per batch place, a banded triangle's side lengths
  // Per tile the last layer holding a polygon that touches it.
  std::vector<std::uint32_t> stamps;
  std::uint32_t firstLayer = 1, lastLayer = 1;
  struct Layered {
    std::uint32_t layer;
    Entry entry;
  };
  std::vector<Layered> layered;
  std::vector<Entry> sorted;
  std::vector<std::uint32_t> layerStart, layerNext;
  bool batching = true;

  void toView(double x, double y, double z, double* out) const {
    if (!iso) {
      out[0] = x, out[1] = y, out[2] = z;
      return;
    }
    // Turned so that (1, 1, 1) faces the camera: -45 degrees about y, then
    // the isometric 35.264 degrees about x.
    static const double c1 = std::sqrt(0.5), s1 = -std::sqrt(0.5);
    static const double a2 = 35.264 * M_PI / 180.0, c2 = std::cos(a2), s2 = std::sin(a2);
    const double x1 = x * c1 + z * s1, z1 = -x * s1 + z * c1;
    out[0] = x1;
    out[1] = y * c2 - z1 * s2;
    out[2] = y * s2 + z1 * c2;
  }
  P2 pixel(const double* v) const {
    // Pixel k spans [k, k + 1]: a point at column k lands on that pixel's
    // centre. Points beyond any picture stay finite for the clipping.
    const double x = width / 2.0 + scale * (v[0] - cx) + 0.5, y = height / 2.0 - scale * (v[1] - cy) + 0.5;
    return {std::clamp(x, -1e15, 1e15), std::clamp(y, -1e15, 1e15)};
  }

  void frame(const PictureScene& scene) {
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    auto grow = [&](const double* v) {
      if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return;
      for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    };
    for (std::size_t m = 0; m < scene.meshes.size(); ++m)
      for (std::size_t i = 0; i + 2 < view[m].size(); i += 3) grow(&view[m][i]);
    for (std::size_t i = 0; i + 2 < drawing.size(); i += 3) grow(&drawing[i]);
    if (!(lo[0] <= hi[0])) lo[0] = lo[1] = -0.5, hi[0] = hi[1] = 0.5;  // nothing: the unit box at the origin
    double extent[2];
    for (int k = 0; k < 2; ++k) {
      extent[k] = hi[k] - lo[k];
      if (!(extent[k] >= 1e-12) || !std::isfinite(extent[k])) extent[k] = 1;
    }
    cx = 0.5 * lo[0] + 0.5 * hi[0];
    cy = 0.5 * lo[1] + 0.5 * hi[1];
    scale = 0.9 * std::min(width / extent[0], height / extent[1]);
    framed = true;
  }

  void meshes(const PictureScene& scene) {
    const double w = width, h = height;
    polygons.clear();
    keys.clear();
    cornerStore.clear();
    std::uint32_t order = 0;
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
      const MayaStandin::PictureMesh& mesh = scene.meshes[m];
      const std::vector<double>& v = view[m];
      const std::size_t points = v.size() / 3;
      std::size_t at = 0;
      for (int count : mesh.counts) {
        if (count < 0 || static_cast<std::size_t>(count) > mesh.connects.size() - at) break;
        const std::size_t first = at;
        at += static_cast<std::size_t>(count);
        const std::uint32_t index = order++;
        bool bad = false;
        for (std::size_t i = first; i < at && !bad; ++i)
          bad = mesh.connects[i] < 0 || static_cast<std::size_t>(mesh.connects[i]) >= points;
        if (bad) continue;
        // In long double, where no sum or product of finite doubles overflows.
        long double z = 0, n[3] = {0, 0, 0};
        int finite = 0;
        Polygon g{static_cast<std::uint32_t>(cornerStore.size()), static_cast<std::uint32_t>(count),
                  {HUGE_VALF, HUGE_VALF}, {-HUGE_VALF, -HUGE_VALF}, 0, true};
        for (std::size_t i = first; i < at; ++i) {
          const double* p = &v[3 * static_cast<std::size_t>(mesh.connects[i])];
          const double* q = &v[3 * static_cast<std::size_t>(mesh.connects[i + 1 < at ? i + 1 : first])];
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            cornerStore.push_back({std::nan(""), 0});
            g.whole = false;
            continue;
          }
          const P2 c = pixel(p);
          cornerStore.push_back(c);
          g.whole = g.whole && inside(c, w, h);
          g.lo[0] = std::min(g.lo[0], static_cast<float>(c.x)), g.hi[0] = std::max(g.hi[0], static_cast<float>(c.x));
          g.lo[1] = std::min(g.lo[1], static_cast<float>(c.y)), g.hi[1] = std::max(g.hi[1], static_cast<float>(c.y));
          z += p[2];
          ++finite;
          if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) continue;
          // Newell's normal of the polygon.
          const long double px = p[0], py = p[1], pz = p[2];
          n[0] += (py - q[1]) * (pz + q[2]);
          n[1] += (pz - q[2]) * (px + q[0]);
          n[2] += (px - q[0]) * (py + q[1]);
        }
        // Nothing to draw for a polygon without a finite corner or wholly
        // beside the picture.
        if (finite == 0 || g.hi[0] < -2 || g.lo[0] > w + 2 || g.hi[1] < -2 || g.lo[1] > h + 2) {
          cornerStore.resize(g.first);
          continue;
        }
        const long double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double facing = len > 0 ? static_cast<double>(std::fabs(n[2]) / len) : 0.0;
        g.shade = static_cast<unsigned char>(std::lround(179.0 * std::max(0.3, facing)));
        keys.push_back({static_cast<double>(z / finite), index, static_cast<std::uint32_t>(polygons.size())});
        polygons.push_back(g);
      }
    }
    // Back to front: the camera looks along -z.
    sortBackToFront(keys, sortScratch, sortCounts);

    // Opaque, unsmoothed polygons far enough apart may be drawn in any
    // order. Each polygon goes to the layer after the last one that holds a
    // polygon sharing a tile with it: a layer's polygons touch no common
    // tile, and any two that may overlap keep their order. Layer by layer
    // they are drawn together, one fill per shade and one outline for all,
    // with the pixels of drawing them one by one and far fewer calls into
    // cairo. A large polygon is drawn by itself between the layers before
    // and after it.
    const int tilesX = (width + kTile - 1) / kTile, tilesY = (height + kTile - 1) / kTile;
    stamps.assign(static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY), 0);
    firstLayer = lastLayer = 1;
    layered.clear();
    batch.clear();
    // In depth order the polygons and their corners are read at random:
    // they are fetched ahead, the corners once their polygon has come.
    constexpr std::size_t kAhead = 16;
    for (std::size_t at = 0; at < keys.size(); ++at) {
      if (at + kAhead < keys.size()) __builtin_prefetch(&polygons[keys[at + kAhead].polygon]);
      if (at + kAhead / 2 < keys.size()) __builtin_prefetch(&cornerStore[polygons[keys[at + kAhead / 2].polygon].first]);
      const Polygon& g = polygons[keys[at].polygon];
      // The tiles its fill and outline may touch.
      auto tile = [](double x, int n) { return std::clamp(static_cast<int>(std::floor(x / kTile)), 0, n - 1); };
      const int x0 = tile(g.lo[0] - 2.0, tilesX), x1 = tile(g.hi[0] + 2.0, tilesX);
      const int y0 = tile(g.lo[1] - 2.0, tilesY), y1 = tile(g.hi[1] + 2.0, tilesY);
      const P2* c = &cornerStore[g.first];
      const Entry e{g.first, g.count, g.shade, g.whole, g.whole && convex(c, g.count),
                    g.whole && g.count == 3 && bandable(c)};
      if (!batching || (x1 - x0 + 1) * (y1 - y0 + 1) > kBatchTiles) {
        drawLayers(w, h);
        batch.push_back(e);
        flush(w, h);
        continue;
      }
      std::uint32_t layer = firstLayer;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) layer = std::max(layer, stamps[static_cast<std::size_t>(y) * tilesX + x] + 1);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) stamps[static_cast<std::size_t>(y) * tilesX + x] = layer;
      lastLayer = std::max(lastLayer, layer);
      layered.push_back({layer, e});
    }
    drawLayers(w, h);
  }

  // Draws the layered polygons, layer by layer, and starts the next layers
  // above every tile's.
  void drawLayers(double w, double h) {
    if (layered.empty()) return;
    // Counting sort by layer, keeping the depth order within one.
    layerStart.assign(static_cast<std::size_t>(lastLayer - firstLayer) + 2, 0);
    for (const Layered& l : layered) ++layerStart[l.layer - firstLayer + 1];
    for (std::size_t k = 1; k < layerStart.size(); ++k) layerStart[k] += layerStart[k - 1];
    sorted.resize(layered.size());
    {
      std::vector<std::uint32_t>& next = layerNext;
      next.assign(layerStart.begin(), layerStart.end() - 1);
      for (const Layered& l : layered) sorted[next[l.layer - firstLayer]++] = l.entry;
    }
    for (std::size_t k = 0; k + 1 < layerStart.size(); ++k) {
      batch.assign(sorted.begin() + layerStart[k], sorted.begin() + layerStart[k + 1]);
      flush(w, h);
    }
    layered.clear();
    firstLayer = lastLayer = lastLayer + 1;
  }

  // Draws the polygons of the batch. A triangle is its outline's outer
  // edge filled in the outline colour, then the part inside the outline in
  // its shade: what a stroke over its fill covers, without cairo's stroker.
  // Other polygons are filled by shade, then stroked.
  void flush(double w, double h) {
    if (batch.empty()) return;
    const double outline = 26 / 255.0;
    cairo_new_path(cr);
    bool banded = false, stroked = false;
    sides.resize(3 * batch.size());
    // A layer's corners lie anywhere in the store: fetched ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < batch.size(); ++k) {
      if (k + kAhead < batch.size()) __builtin_prefetch(&cornerStore[batch[k + kAhead].first]);
      Entry& e = batch[k];
      e.slot = static_cast<std::uint32_t>(k);
      if (e.banded) {
        const P2* c = &cornerStore[e.first];
        double* side = &sides[3 * k];
        for (int i = 0; i < 3; ++i) side[i] = std::hypot(c[(i + 1) % 3].x - c[i].x, c[(i + 1) % 3].y - c[i].y);
        outerEdge(c, side);
        banded = true;
      } else {
        stroked = true;
      }
    }
    if (banded) {
      cairo_set_source_rgb(cr, outline, outline, outline);
      cairo_fill(cr);
    }
    std::stable_sort(batch.begin(), batch.end(), [](const Entry& a, const Entry& b) { return a.shade < b.shade; });
    for (std::size_t k = 0; k < batch.size();) {
      const unsigned char shade = batch[k].shade;
      cairo_new_path(cr);
      for (; k < batch.size() && batch[k].shade == shade; ++k)
        if (batch[k].banded)
          innerPart(&cornerStore[batch[k].first], &sides[3 * batch[k].slot]);
        else
          fillPath(batch[k], w, h);
      cairo_set_source_rgb(cr, shade / 255.0, shade / 255.0, shade / 255.0);
      cairo_fill(cr);
    }
    if (stroked) {
      for (const Entry& e : batch)
        if (!e.banded) outlinePath(e, w, h);
      cairo_set_source_rgb(cr, outline, outline, outline);
      cairo_stroke(cr);
    }
    batch.clear();
  }

  // Whether a triangle can be drawn as its outline's outer edge and inner
  // part: finite, near, and with sides of some length.
  static bool bandable(const P2* c) {
    for (int i = 0; i < 3; ++i) {
      // The sum of squares decides away from the bound (it overflows only
      // far above it, and underflows far below it); near it, the length.
      const double dx = c[(i + 1) % 3].x - c[i].x, dy = c[(i + 1) % 3].y - c[i].y, q = dx * dx + dy * dy;
      if (q > 1.001e-12) continue;
      if (q < 0.999e-12 || std::hypot(dx, dy) < 1e-6) return false;
    }
    return std::fabs(cross(c[0], c[1], c[2])) > 1e-9;
  }

  // The outer edge of a one pixel outline with bevelled corners: each side
  // moved half a pixel out, the moved sides joined at the corners.
  // side[i] is the length from corner i to the next.
  void outerEdge(const P2* c, const double* side) {
    P2 edge[6];
    for (int i = 0; i < 3; ++i) {
      const P2 p = c[i], q = c[(i + 1) % 3], r = c[(i + 2) % 3];
      const double len = side[i];
      double nx = -(q.y - p.y) / len * 0.5, ny = (q.x - p.x) / len * 0.5;
      if (nx * (r.x - p.x) + ny * (r.y - p.y) > 0) nx = -nx, ny = -ny;
      edge[2 * i] = {p.x + nx, p.y + ny};
      edge[2 * i + 1] = {q.x + nx, q.y + ny};
    }
    filledPath(edge, 6);
  }

  // The triangle inside the outline: the sides moved half a pixel in, a
  // triangle about the incentre; none when the outline fills it.
  void innerPart(const P2* c, const double* side) {
    const double la = side[1], lb = side[2], lc = side[0], sum = la + lb + lc;
    const double r = std::fabs(cross(c[0], c[1], c[2])) / sum;  // twice the area over the perimeter
    if (!(r > 0.5)) return;
    const P2 in{(la * c[0].x + lb * c[1].x + lc * c[2].x) / sum, (la * c[0].y + lb * c[1].y + lc * c[2].y) / sum};
    const double k = (r - 0.5) / r;
    P2 part[3];
    for (int i = 0; i < 3; ++i) part[i] = {in.x + (c[i].x - in.x) * k, in.y + (c[i].y - in.y) * k};
    filledPath(part, 3);
  }

  void closedPath(const P2* c, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) (k ? cairo_line_to : cairo_move_to)(cr, c[k].x, c[k].y);
    cairo_close_path(cr);
  }

  // A closed path that is only filled. Without antialiasing a fill sets the
  // pixels whose centres it covers, so a path whose box holds no centre
  // (with room for cairo's rounding to its fixed point) changes no pixel
  // and is left out: most of the tiny triangles of a dense mesh. Drawn one
  // by one, every path goes to cairo.
  void filledPath(const P2* c, std::uint32_t n) {
    if (batching && n > 0) {
      double lo[2] = {c[0].x, c[0].y}, hi[2] = {c[0].x, c[0].y};
      for (std::uint32_t k = 1; k < n; ++k) {
        lo[0] = std::min(lo[0], c[k].x), hi[0] = std::max(hi[0], c[k].x);
        lo[1] = std::min(lo[1], c[k].y), hi[1] = std::max(hi[1], c[k].y);
      }
      constexpr double room = 1.0 / 64;
      for (int a = 0; a < 2; ++a)
        if (std::floor(hi[a] + room - 0.5) < std::ceil(lo[a] - room - 0.5)) return;
    }
    closedPath(c, n);
  }

  void fillPath(const Entry& e, double w, double h) {
    const P2* c = &cornerStore[e.first];
    auto f = [c](std::uint32_t i) { return !std::isnan(c[i].x); };
    // A convex polygon is its own fan.
    if (e.convex) return filledPath(c, e.count);
    // Else the triangles of the fan, each turned the same way so that their
    // union fills under the winding rule.
    for (std::uint32_t i = 1; f(0) && i + 1 < e.count; ++i) {
      if (!f(i) || !f(i + 1)) continue;
      P2 a = c[0], b = c[i], d = c[i + 1];
      if (cross(a, b, d) < 0) std::swap(b, d);
      poly.assign({a, b, d});
      if (!inside(a, w, h) || !inside(b, w, h) || !inside(d, w, h)) clipPolygon(poly, w, h, tmp);
      if (!poly.empty()) filledPath(poly.data(), static_cast<std::uint32_t>(poly.size()));
    }
  }

  // Its own edges: one closed outline when every corner is finite and near,
  // else segment by segment.
  void outlinePath(const Entry& e, double w, double h) {
    const P2* c = &cornerStore[e.first];
    if (e.whole) return closedPath(c, e.count);
    for (std::uint32_t i = 0; i < e.count; ++i) {
      const std::uint32_t j = i + 1 < e.count ? i + 1 : 0;
      P2 a = c[i], b = c[j];
      if (!std::isnan(a.x) && !std::isnan(b.x) && clipSegment(a, b, w, h)) {
        cairo_move_to(cr, a.x, a.y);
        cairo_line_to(cr, b.x, b.y);
      }
    }
  }

  // Whether a polygon turns one way only (straight corners allowed).
  static bool convex(const P2* p, std::size_t n) {
    bool left = false, right = false;
    for (std::size_t k = 0, k1 = n > 1 ? 1 : 0, k2 = n > 2 ? 2 : 0; k < n; ++k) {
      const double t = cross(p[k], p[k1], p[k2]);
      k1 = k1 + 1 < n ? k1 + 1 : 0;
      k2 = k2 + 1 < n ? k2 + 1 : 0;
      left = left || t > 0;
      right = right || t < 0;
    }
    return !(left && right);
  }

  static void source(cairo_t* cr, const PictureVertex& v) { cairo_set_source_rgba(cr, v.r, v.g, v.b, v.a); }

  void items(const PictureScene& scene) {
    const double w = width, h = height;
    static const double dash[] = {4.0, 4.0};
    for (const PictureItem& item : scene.items) {
      const PictureVertex* v = &scene.vertices[item.first];
      const double* d = &drawing[3 * static_cast<std::size_t>(item.first)];
      const double size = item.size > 0 && std::isfinite(item.size) ? std::min<double>(item.size, 4096) : 1.0;
      cairo_new_path(cr);
      if (item.kind == PictureItem::kPoints) {
        for (std::uint32_t i = 0; i < item.count; ++i) {
          const P2 p = pixel(d + 3 * i);
          if (!inside(p, w, h)) continue;
          cairo_rectangle(cr, p.x - size / 2, p.y - size / 2, size, size);
          if (!item.uniform) {
            source(cr, v[i]);
            cairo_fill(cr);
          }
        }
        if (item.uniform) {
          source(cr, v[0]);
          cairo_fill(cr);
        }
      } else if (item.kind == PictureItem::kLines) {
        cairo_set_line_width(cr, size);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_dash(cr, dash, item.dashed ? 2 : 0, 0);
        for (std::uint32_t i = 0; i + 1 < item.count; i += 2) {
          P2 a = pixel(d + 3 * i), b = pixel(d + 3 * i + 3);
          const P2 a0 = a, b0 = b;
          if (!clipSegment(a, b, w, h)) continue;
          cairo_move_to(cr, a.x, a.y);
          cairo_line_to(cr, b.x, b.y);
          if (item.uniform) continue;
          const PictureVertex &p = v[i], &q = v[i + 1];
          if (p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) {
            source(cr, p);
          } else {
            // The colours at the ends left by the clipping.
            const double ex = b0.x - a0.x, ey = b0.y - a0.y, e2 = ex * ex + ey * ey;
            auto t = [&](P2 c) { return e2 > 0 ? ((c.x - a0.x) * ex + (c.y - a0.y) * ey) / e2 : 0.0; };
            auto mix = [](float u, float v, double k) { return u + (v - u) * k; };
            const double ta = t(a), tb = t(b);
            cairo_pattern_t* g = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
            cairo_pattern_add_color_stop_rgba(g, 0, mix(p.r, q.r, ta), mix(p.g, q.g, ta), mix(p.b, q.b, ta), mix(p.a, q.a, ta));
            cairo_pattern_add_color_stop_rgba(g, 1, mix(p.r, q.r, tb), mix(p.g, q.g, tb), mix(p.b, q.b, tb), mix(p.a, q.a, tb));
            cairo_set_source(cr, g);
            cairo_pattern_destroy(g);
          }
          cairo_stroke(cr);
        }
        if (item.uniform) {
          source(cr, v[0]);
          cairo_stroke(cr);
        }
        cairo_set_dash(cr, dash, 0, 0);
        cairo_set_line_width(cr, 1.0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      } else {
        for (std::uint32_t i = 0; i + 2 < item.count; i += 3) {
          P2 a = pixel(d + 3 * i), b = pixel(d + 3 * i + 3), c = pixel(d + 3 * i + 6);
          const PictureVertex *p = &v[i], *q = &v[i + 1], *r = &v[i + 2];
          if (cross(a, b, c) < 0) std::swap(b, c), std::swap(q, r);
          poly.assign({a, b, c});
          const bool near = inside(a, w, h) && inside(b, w, h) && inside(c, w, h);
          if (!near) clipPolygon(poly, w, h, tmp);
          if (poly.empty()) continue;
          for (std::size_t k = 0; k < poly.size(); ++k)
            (k ? cairo_line_to : cairo_move_to)(cr, poly[k].x, poly[k].y);
          cairo_close_path(cr);
          if (item.uniform) continue;
          const bool flat = p->r == q->r && p->r == r->r && p->g == q->g && p->g == r->g && p->b == q->b &&
                            p->b == r->b && p->a == q->a && p->a == r->a;
          if (flat || !near) {
            // A cut triangle takes its corners' mean colour.
            cairo_set_source_rgba(cr, (p->r + q->r + r->r) / 3.0, (p->g + q->g + r->g) / 3.0,
                                  (p->b + q->b + r->b) / 3.0, (p->a + q->a + r->a) / 3.0);
          } else {
            cairo_pattern_t* g = cairo_pattern_create_mesh();
            cairo_mesh_pattern_begin_patch(g);
            cairo_mesh_pattern_move_to(g, a.x, a.y);
            cairo_mesh_pattern_line_to(g, b.x, b.y);
            cairo_mesh_pattern_line_to(g, c.x, c.y);
            const PictureVertex* corners[3] = {p, q, r};
            for (unsigned int k = 0; k < 3; ++k)
              cairo_mesh_pattern_set_corner_color_rgba(g, k, corners[k]->r, corners[k]->g, corners[k]->b,
                                                       corners[k]->a);
            cairo_mesh_pattern_end_patch(g);
            cairo_set_source(cr, g);
            cairo_pattern_destroy(g);
          }
          cairo_fill(cr);
        }
        if (item.uniform) {
          source(cr, v[0]);
          cairo_fill(cr);
        }
      }
      cairo_new_path(cr);
    }
  }
};

PictureRenderer::PictureRenderer(const PictureOptions& options) : impl_(new Impl) {
  impl_->width = options.width;
  impl_->height = options.height;
  impl_->iso = options.iso;
  impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, options.width, options.height);
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_join(impl_->cr, CAIRO_LINE_JOIN_BEVEL);
  cairo_set_line_cap(impl_->cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(impl_->cr, 1.0);
}

PictureRenderer::~PictureRenderer() {
  cairo_destroy(impl_->cr);
  cairo_surface_destroy(impl_->surface);
}

void PictureRenderer::render(const PictureScene& scene) {
  Impl& m = *impl_;
  m.view.resize(scene.meshes.size());
  for (std::size_t i = 0; i < scene.meshes.size(); ++i) {
    const std::vector<double>& p = scene.meshes[i].points;
    m.view[i].resize(p.size() - p.size() % 3);
    for (std::size_t k = 0; k + 2 < p.size(); k += 3) m.toView(p[k], p[k + 1], p[k + 2], &m.view[i][k]);
  }
  m.drawing.resize(3 * scene.vertices.size());
  for (std::size_t k = 0; k < scene.vertices.size(); ++k) {
    const PictureVertex& v = scene.vertices[k];
    m.toView(v.x, v.y, v.z, &m.drawing[3 * k]);
  }
  if (!m.framed) m.frame(scene);
  cairo_set_source_rgb(m.cr, 64 / 255.0, 64 / 255.0, 64 / 255.0);
  cairo_paint(m.cr);
  m.meshes(scene);
  m.items(scene);
  cairo_surface_flush(m.surface);
}

namespace {
// RGB rows of an RGB24 surface (one 0x00RRGGBB word a pixel), written by
// libpng at its fastest compression: the picture is mostly flat colour, so
// the stronger levels cost several times the drawing for a few bytes.
bool writeRgbPng(FILE* file, const unsigned char* data, int width, int height, int stride, unsigned char* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int r = 0; r < height; ++r) {
    const unsigned char* src = data + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride);
    for (int c = 0; c < width; ++c) {
      std::uint32_t v;
      std::memcpy(&v, src + 4 * static_cast<std::size_t>(c), sizeof v);
      row[3 * c] = static_cast<unsigned char>(v >> 16);
      row[3 * c + 1] = static_cast<unsigned char>(v >> 8);
      row[3 * c + 2] = static_cast<unsigned char>(v);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

bool PictureRenderer::write(const std::string& path) {
  cairo_surface_flush(impl_->surface);
  const int width = cairo_image_surface_get_width(impl_->surface);
  const int height = cairo_image_surface_get_height(impl_->surface);
  std::vector<unsigned char> row(3 * static_cast<std::size_t>(width));
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = writeRgbPng(file, cairo_image_surface_get_data(impl_->surface), width, height,
                                   cairo_image_surface_get_stride(impl_->surface), row.data());
  return std::fclose(file) == 0 && written;
}

void PictureRenderer::setBatching(bool batching) { impl_->batching = batching; }

unsigned int PictureRenderer::pixel(int column, int row) const {
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
  const int stride = cairo_image_surface_get_stride(impl_->surface);
  std::uint32_t v;
  std::memcpy(&v, data + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) + 4u * static_cast<unsigned>(column),
              sizeof v);
  return v & 0xFFFFFFu;
}

bool writePicture(PictureRenderer& renderer, PictureScene& scratch, const std::string& path) {
  MayaStandin::pictureScene(scratch);
  renderer.render(scratch);
  if (renderer.write(path)) return true;
  MGlobal::displayError(("Cannot write '" + path + "'").c_str());
  return false;
}

}  // namespace orvanehost
