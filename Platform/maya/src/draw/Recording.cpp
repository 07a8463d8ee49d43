// The recording of MUIDrawManager calls: each call with its arguments and
// copies of its arrays, printed on demand.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <maya/MUIDrawManager.h>

#include "draw/Draw.h"

using namespace mstandin;

namespace mstandin {

// Stores MUIDrawManager calls as Call records in a Recording and prints them as text lines. Each
// drawing method reaches its Recording through rec, adds a Call and packs its arguments into
// shared fields: numbers in d, an integer in mode, flag bits in given. Mesh arrays go as raw bytes
// into a ByteArena, with the offset and count kept in the Call. lines() walks the calls in order
// and unpacks each one, so a change to how a method packs its fields needs the same change there.
std::size_t ByteArena::append(const void* bytes, std::size_t n) {
  if (size_ + n > capacity_) {
    // Doubling keeps repeated appends cheap, and the first argument covers a large one. From
    // empty, 24 bytes give capacity 24; 8 more give max(32, 48) = 48.
    const std::size_t capacity = std::max(size_ + n, capacity_ * 2);
    std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
    // Copied before the move below frees the old block. An empty arena is skipped because its
    // pointer may be null, which memcpy does not allow even for zero bytes.
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  // An offset is returned, not a pointer, because later growth moves the block.
  const std::size_t at = size_;
  if (n) std::memcpy(data_.get() + at, bytes, n);
  size_ += n;
  return at;
}

// The given bit is set even when count is 0, which lets the printout tell an empty array from one
// that was not passed.
void Recording::copyArray(Call& call, Array which, const void* data, std::uint32_t count, std::size_t size) {
  call.given |= static_cast<std::uint8_t>(1u << which);
  call.count[which] = count;
  call.offset[which] = arena.append(data, count * size);
}

namespace {

std::string num(double v) {
  // %g keeps six significant digits, so 1234567 prints as 1.23457e+06 and a float 0.1 widened to
  // double prints as 0.1. Its longest output fits well within 32 characters.
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}
// Reads three of the four stored doubles; w is recorded but not printed.
std::string point(const double* p) { return "(" + num(p[0]) + " " + num(p[1]) + " " + num(p[2]) + ")"; }

const char* primitiveName(int mode) {
  static const char* names[] = {"points", "lines", "lineStrip", "closedLine", "triangles", "triStrip"};
  return mode >= 0 && mode < 6 ? names[mode] : "unknown";
}

// One array of a mesh call as " name[n]: a b c, d e f".
std::string arrayText(const Recording& r, const Recording::Call& c, Recording::Array which) {
  static const char* names[] = {"positions", "normals", "colors", "indices", "texcoords"};
  std::string out = std::string(" ") + names[which];
  // An array not passed prints as " normals none", an empty one as " normals[0]:".
  if (!(c.given & (1u << which))) return out + " none";
  out += "[" + std::to_string(c.count[which]) + "]:";
  const unsigned char* base = r.arena.at(c.offset[which]);
  for (std::uint32_t i = 0; i < c.count[which]; ++i) {
    out += i ? ", " : " ";
    double v[4];
    switch (which) {
      case Recording::kPositions:
      case Recording::kTexcoords:
        // Copied out instead of cast because the arena packs arrays of different types end to end,
        // with no promise of alignment. This relies on MPoint starting with its four doubles.
        std::memcpy(v, base + i * sizeof(MPoint), 4 * sizeof(double));
        out += num(v[0]) + " " + num(v[1]) + " " + num(v[2]);
        break;
      case Recording::kNormals:
        std::memcpy(v, base + i * sizeof(MVector), 3 * sizeof(double));
        out += num(v[0]) + " " + num(v[1]) + " " + num(v[2]);
        break;
      case Recording::kColors: {
        float f[4];
        std::memcpy(f, base + i * sizeof(MColor), 4 * sizeof(float));
        out += num(f[0]) + " " + num(f[1]) + " " + num(f[2]) + " " + num(f[3]);
        break;
      }
      // Indices are the one kind without a case of their own.
      default: {
        unsigned int k;
        std::memcpy(&k, base + i * sizeof(unsigned int), sizeof k);
        out += std::to_string(k);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> Recording::lines() const {
  std::vector<std::string> out;
  out.reserve(calls.size());
  for (const Call& c : calls) {
    switch (c.op) {
      case kBegin: out.push_back("beginDrawable"); break;
      case kEnd: out.push_back("endDrawable"); break;
      case kColor: out.push_back("setColor " + num(c.d[0]) + " " + num(c.d[1]) + " " + num(c.d[2]) + " " + num(c.d[3])); break;
      case kPointSize: out.push_back("setPointSize " + num(c.d[0])); break;
      case kLineWidth: out.push_back("setLineWidth " + num(c.d[0])); break;
      case kLineStyle: out.push_back("setLineStyle " + std::to_string(c.mode)); break;
      // The priority was stored as a signed int, and the cast restores it: 4294967295 is held as
      // -1 and prints as 4294967295 again.
      case kDepthPriority: out.push_back("setDepthPriority " + std::to_string(static_cast<unsigned int>(c.mode))); break;
      // The start point fills d[0] to d[3] and the end point d[4] to d[7], hence the + 4.
      case kLine: out.push_back("line " + point(c.d) + " " + point(c.d + 4)); break;
      case kPoint: out.push_back("point " + point(c.d)); break;
      case kMesh: {
        std::string line = std::string("mesh ") + primitiveName(c.mode);
        // Each kind is visited, given or not, so mesh lines keep one layout.
        for (int a = 0; a < kArrays; ++a) line += arrayText(*this, c, static_cast<Array>(a));
        out.push_back(line);
        break;
      }
      case kText: {
        // For text, mode holds two things: the alignment in the low byte and the dynamic flag in
        // bit 0x100. A mode of 0x101 prints 1 here and " dynamic" at the end.
        std::string line = "text " + point(c.d) + " \"" + texts[c.text] + "\" " + std::to_string(c.mode & 0xFF);
        // A text call has no arrays, so this bit of given is free to mark a background.
        if (c.given & 0x80)
          line += " background " + std::to_string(c.background[0]) + " " + std::to_string(c.background[1]) + " " +
                  num(c.d[4]) + " " + num(c.d[5]) + " " + num(c.d[6]) + " " + num(c.d[7]);
        if (c.mode & 0x100) line += " dynamic";
        out.push_back(line);
        break;
      }
      case kBounds: out.push_back("bounds " + point(c.d) + " " + point(c.d + 4)); break;
      case kError: out.push_back("error: " + texts[c.text]); break;
    }
  }
  return out;
}

}  // namespace mstandin

// ---- MUIDrawManager: every call appended to its recording
namespace MHWRender {
namespace {
// A manager made by plug-in code gets (and owns) its recording on its first
// call; one that a refresh hands out is pointed at the drawn node's.
Recording& rec(void*& impl) {
  // impl is a reference to the manager's fImpl, so the new Recording is stored there and later
  // calls find it. The owned mark tells the destructor to delete it.
  if (!impl) {
    impl = new Recording;
    static_cast<Recording*>(impl)->owned = true;
  }
  return *static_cast<Recording*>(impl);
}
Recording::Call& add(void*& impl, Recording::Op op) { return rec(impl).add(op); }
}  // namespace

MUIDrawManager::MUIDrawManager() : fImpl(nullptr) {}
MUIDrawManager::~MUIDrawManager() {
  // fImpl is tested first because rec would otherwise create a Recording just to destroy it. One
  // that is not owned is left to its holder.
  if (fImpl && rec(fImpl).owned) delete static_cast<Recording*>(fImpl);
}
void MUIDrawManager::beginDrawable() {
  add(fImpl, Recording::kBegin);
  // A count and not a flag, so drawables may nest: two begins need two ends.
  ++rec(fImpl).open;
}
void MUIDrawManager::endDrawable() {
  Recording& r = rec(fImpl);
  // An unmatched end is recorded as an error in place of kEnd and also displayed. Returning here
  // keeps open at 0 instead of letting it drop below.
  if (r.open == 0) {
    const std::string text =
        "endDrawable without beginDrawable" + (r.owner ? " in the drawing of '" + fullPath(r.owner) + "'" : std::string());
    r.addText(r.add(Recording::kError), text);
    display(Message::kError, text);
    return;
  }
  add(fImpl, Recording::kEnd);
  --r.open;
}
void MUIDrawManager::setColor(const MColor& color) {
  Recording::Call& c = add(fImpl, Recording::kColor);
  c.d[0] = color.r, c.d[1] = color.g, c.d[2] = color.b, c.d[3] = color.a;
}
void MUIDrawManager::setPointSize(float value) { add(fImpl, Recording::kPointSize).d[0] = value; }
void MUIDrawManager::setLineWidth(float value) { add(fImpl, Recording::kLineWidth).d[0] = value; }
void MUIDrawManager::setLineStyle(MUIDrawManager::LineStyle style) { add(fImpl, Recording::kLineStyle).mode = style; }
void MUIDrawManager::setDepthPriority(unsigned int priority) {
  add(fImpl, Recording::kDepthPriority).mode = static_cast<int>(priority);
}
void MUIDrawManager::line(const MPoint& startPoint, const MPoint& endPoint) {
  Recording::Call& c = add(fImpl, Recording::kLine);
  c.d[0] = startPoint.x, c.d[1] = startPoint.y, c.d[2] = startPoint.z, c.d[3] = startPoint.w;
  c.d[4] = endPoint.x, c.d[5] = endPoint.y, c.d[6] = endPoint.z, c.d[7] = endPoint.w;
}
void MUIDrawManager::point(const MPoint& p) {
  Recording::Call& c = add(fImpl, Recording::kPoint);
  c.d[0] = p.x, c.d[1] = p.y, c.d[2] = p.z, c.d[3] = p.w;
}
void MUIDrawManager::mesh(MUIDrawManager::Primitive mode, const MPointArray& position, const MVectorArray* normal,
                          const MColorArray* color, const MUintArray* index, const MPointArray* texcoord) {
  Recording& r = rec(fImpl);
  Recording::Call& c = add(fImpl, Recording::kMesh);
  c.mode = mode;
  // An empty array passes null, since it has no element 0 whose address could be taken. Positions
  // are copied unconditionally, so their given bit is set for each mesh call.
  r.copyArray(c, Recording::kPositions, position.length() ? &position[0] : nullptr, position.length(), sizeof(MPoint));
  // A null pointer skips the copy and leaves the bit clear. The element size must match the stride
  // that arrayText uses for the same kind.
  if (normal) r.copyArray(c, Recording::kNormals, normal->length() ? &(*normal)[0] : nullptr, normal->length(), sizeof(MVector));
  if (color) r.copyArray(c, Recording::kColors, color->length() ? &(*color)[0] : nullptr, color->length(), sizeof(MColor));
  if (index)
    r.copyArray(c, Recording::kIndices, index->length() ? &(*index)[0] : nullptr, index->length(), sizeof(unsigned int));
  if (texcoord)
    r.copyArray(c, Recording::kTexcoords, texcoord->length() ? &(*texcoord)[0] : nullptr, texcoord->length(),
                sizeof(MPoint));
}
void MUIDrawManager::text(const MPoint& position, const MString& text, MUIDrawManager::TextAlignment alignment,
                          const int* backgroundSize, const MColor* backgroundColor, bool dynamic) {
  Recording::Call& c = add(fImpl, Recording::kText);
  c.d[0] = position.x, c.d[1] = position.y, c.d[2] = position.z, c.d[3] = position.w;
  // The alignment must stay below 0x100 to keep clear of the dynamic bit.
  c.mode = static_cast<int>(alignment) | (dynamic ? 0x100 : 0);
  rec(fImpl).addText(c, text.asChar());
  // Size and colour are needed together; with just one of them no background is recorded. The
  // colour takes d[4] to d[7], which the position leaves free.
  if (backgroundSize && backgroundColor) {
    c.given |= 0x80;
    c.background[0] = backgroundSize[0], c.background[1] = backgroundSize[1];
    c.d[4] = backgroundColor->r, c.d[5] = backgroundColor->g, c.d[6] = backgroundColor->b, c.d[7] = backgroundColor->a;
  }
}

}  // namespace MHWRender
