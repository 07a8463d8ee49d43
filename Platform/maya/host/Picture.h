#pragma once
// The host's pictures: each frame's visible meshes and recorded drawing seen
// by a fixed orthographic camera, rasterised in software without
// antialiasing and written as an RGB PNG.

#include <memory>
#include <string>

#include <maya_standin/Picture.h>

namespace orvanehost {

struct PictureOptions {
  bool enabled = false;
  int width = 640, height = 480;
  bool iso = false;  // seen from (1, 1, 1) in place of the front
};

/// Reads the picture option at argv[i], stepping i over its value: 1 when
/// it took one, 0 when argv[i] is no picture option, -1 when its value is
/// bad (`why` then says what it needs).
int readPictureOption(int argc, char** argv, int& i, PictureOptions& options, std::string& why);

class PictureRenderer {
public:
  explicit PictureRenderer(const PictureOptions& options);
  ~PictureRenderer();
  PictureRenderer(const PictureRenderer&) = delete;
  PictureRenderer& operator=(const PictureRenderer&) = delete;

  /// Draws a scene; the first call fixes the camera for all later ones.
  void render(const MayaStandin::PictureScene& scene);
  /// Writes the last drawing as PNG; false when the file cannot be written.
  bool write(const std::string& path);
  /// Whether mesh polygons far apart are drawn together and fills that
  /// cover no pixel centre are left out (the default), or every polygon is
  /// drawn by itself with all its paths; the pixels are the same either way.
  void setBatching(bool batching);
  /// The last drawing's pixel at (column, row) as 0xRRGGBB.
  unsigned int pixel(int column, int row) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The picture of the last refresh: gathers the scene, draws it and writes
/// it to `path`, with an error record when it cannot be written.
bool writePicture(PictureRenderer& renderer, MayaStandin::PictureScene& scratch, const std::string& path);

}  // namespace orvanehost
