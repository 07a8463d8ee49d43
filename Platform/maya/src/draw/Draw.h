#pragma once
// Recorded drawing: what MUIDrawManager was asked to draw, the legacy
// viewport's M3dView and GL calls, and each drawn node's override, draw data
// and shape UI, which live as long as the node.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <maya/MPoint.h>

#include "Internal.h"

class M3dView;
class MDagPath;
class MDrawInfo;
class MUserData;
class MPxSurfaceShapeUI;
namespace MHWRender {
class MPxDrawOverride;
}

namespace mstandin {

/// Raw bytes that grow without clearing what they add; keeps its capacity
/// across clear() so that a recording reused each refresh does not allocate.
class ByteArena {
public:
  std::size_t append(const void* bytes, std::size_t n);
  const unsigned char* at(std::size_t offset) const { return data_.get() + offset; }
  void clear() { size_ = 0; }

private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

/// The MUIDrawManager calls of one drawing, with copies of their arrays.
struct Recording {
  enum Op : std::uint8_t {
    kBegin, kEnd, kColor, kPointSize, kLineWidth, kLineStyle, kDepthPriority, kLine, kPoint, kMesh, kText, kBounds, kError
  };
  enum Array : std::uint8_t { kPositions, kNormals, kColors, kIndices, kTexcoords, kArrays };
  struct Call {
    Op op;
    int mode = 0;            // primitive, style, alignment, priority, dynamic flag
    double d[8] = {};        // colour, sizes, points, background colour
    std::size_t offset[kArrays] = {};
    std::uint32_t count[kArrays] = {};
    std::uint8_t given = 0;  // bit per array (and bit 7: a background size and colour)
    int background[2] = {0, 0};
    std::uint32_t text = 0;  // index into `texts`
  };

  void clear() {
    calls.clear();
    texts.clear();
    arena.clear();
    open = 0;
  }
  /// Appends a call; its fields start zero.
  Call& add(Op op) {
    calls.emplace_back();
    calls.back().op = op;
    return calls.back();
  }
  void addText(Call& call, std::string text) {
    call.text = static_cast<std::uint32_t>(texts.size());
    texts.push_back(std::move(text));
  }
  /// Appends `count` elements of `size` bytes as array `which` of the last call.
  void copyArray(Call& call, Array which, const void* data, std::uint32_t count, std::size_t size);
  /// The calls as text, one line per call.
  std::vector<std::string> lines() const;

  std::vector<Call> calls;
  std::vector<std::string> texts;
  ByteArena arena;
  int open = 0;               // beginDrawable nesting
  bool owned = false;         // made by and deleted with a plug-in's own MUIDrawManager
  NodeRec* owner = nullptr;   // the drawn node, for messages
};

/// A legacy GL call that a picture shows, beside its text record.
struct GlCall {
  enum Op : std::uint8_t { kBegin, kEnd, kColor, kVertex, kLineWidth, kPointSize, kText };
  Op op;
  int mode;     // the primitive of kBegin
  double v[4];  // colour, point or size
};

/// What the stand-in keeps for a drawn node.
struct DrawState {
  ~DrawState();
  void* creator = nullptr;  // the override creator `override` came from
  PluginRec* plugin = nullptr;
  MHWRender::MPxDrawOverride* override = nullptr;
  MUserData* data = nullptr;
  MPxSurfaceShapeUI* ui = nullptr;
  bool creatorFailed = false;
  std::uint64_t drawnPass = 0;  // the refresh that last drew the node
  Recording recording;
  std::vector<std::string> legacy;  // the node's M3dView and GL records of the last legacy draw
  std::vector<GlCall> gl;           // the drawing calls among them
  int drawDirty = 0, childChanged = 0;
};

/// The node's draw state, made on first use.
DrawState& drawStateOf(NodeRec* node);
/// Deletes a node's draw data, override and UI (and its counts).
void releaseDrawState(NodeRec* node);
/// Deletes the draw states whose objects a plug-in's code made.
void releasePluginDrawStates(PluginRec* plugin);
/// Drives every drawable node's override (or, in legacy mode, its legacy
/// draw); part of every refresh.
void drawScene();

/// True while a refresh draws.
bool drawingNow();

struct DrawSettings {
  unsigned int style = 1;  // MFrameContext display style bits
  bool legacy = false;
  bool prepareOnly = false;  // refresh stops each override after prepareForDraw
  int selectHits = 0;
  std::uint64_t pass = 0;
  std::vector<std::string> glLog;
  std::vector<std::string>* legacyTarget = nullptr;  // the node being drawn in the legacy viewport
  std::vector<GlCall>* glTarget = nullptr;
  int attribDepth = 0, glDepth = 0;
  std::string legacyNode;
  std::vector<std::string>* selectionTarget = nullptr;  // what a hook's legacy selection added
  NodeRec* current = nullptr;   // the node being drawn: its state outlives a deletion until its draw ends
  bool releaseCurrent = false;
};
DrawSettings& drawSettings();
/// Appends a record to the GL log (and to the node being drawn).
void glRecord(std::string line);
/// Appends a drawing call to the node being drawn in the legacy viewport.
void glCall(GlCall::Op op, int mode, double a = 0, double b = 0, double c = 0, double d = 0);
/// An error record of the drawing of the current legacy node.
void glError(const std::string& text);

/// A legacy draw or selection's information.
MDrawInfo makeDrawInfo(const MDagPath& path, int style, int status, const M3dView& view, bool single);

}  // namespace mstandin
