#pragma once
// What a picture of the last refresh shows, in world space: the visible
// meshes and every drawn node's recorded drawing, flattened to coloured
// points, line segments and triangles. The host turns it into pixels.

#include <cstdint>
#include <vector>

namespace MayaStandin {

struct PictureMesh {
  std::vector<double> points;  // x y z per point, world space
  std::vector<int> counts, connects;
};

struct PictureVertex {
  double x, y, z;
  float r, g, b, a;
};

/// A run of vertices drawn one way: points as squares `size` pixels wide,
/// lines as vertex pairs `size` pixels wide (dashed or solid), triangles as
/// vertex triples.
struct PictureItem {
  enum Kind : std::uint8_t { kPoints, kLines, kTriangles };
  Kind kind;
  bool dashed;
  bool uniform;  // one opaque colour for every vertex
  float size;
  std::uint32_t first, count;
};

struct PictureScene {
  std::vector<PictureMesh> meshes;  // visible, non-intermediate meshes in creation order
  std::vector<PictureVertex> vertices;
  std::vector<PictureItem> items;  // drawn nodes by full path, calls in recorded order
  void clear() {
    meshes.clear();
    vertices.clear();
    items.clear();
  }
};

/// Fills `out` from the last refresh. Primitives with a non-finite point are
/// left out; a recorded mesh call whose indices or colours do not fit its
/// positions is left out with an error record.
void pictureScene(PictureScene& out);

}  // namespace MayaStandin
