// The text and binary files of a volumetric mesh. Both are written only.
// Every write is checked, the final flush and close too, so that a full disk
// is reported as a failure rather than as a short file.
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fmt/format.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Halden/volumetricMesh.h"

// Values go to the file as they lie in memory, with no byte swapping or conversion, so the
// platform's layout is the file's layout.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary mesh file is little-endian");
static_assert(sizeof(int) == 4 && sizeof(double) == 8, "the binary mesh file has 32-bit ints and 64-bit doubles");

namespace {

void logWriteFailure(const char* path) {
  // The path is passed as an argument, not as the format, so a percent sign in it is harmless.
  corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Error: could not write to %s.", path);
}

// These words are part of the file format and differ from the element names used in check
// messages.
const char* elementTypeWord(VolumetricMesh::ElementType type) {
  return type == VolumetricMesh::ElementType::TET ? "TET" : "CUBIC";
}

// Formats into memory and hands the file large blocks; remembers the first
// failed write.
class TextWriter {
public:
  explicit TextWriter(std::FILE* file) : file(file) {}

  template <typename... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    // Text is formatted first and flushed afterwards, so the buffer can exceed kBlock by the
    // length of one call's output.
    fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
    if (buffer.size() >= kBlock) flush();
  }
  // Does not test the block size; the next print does.
  void put(char c) { buffer.push_back(c); }
  void flush() {
    // Once a write has failed nothing more reaches the file, so no later text can land after a
    // gap.
    if (!failed && buffer.size() > 0 && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
      failed = true;
    }
    // Cleared after a failure too, which keeps memory bounded while the caller goes on printing.
    buffer.clear();
  }
  // Reflects only text already flushed, so it is meaningful after the final flush.
  bool ok() const { return !failed; }

private:
  static constexpr std::size_t kBlock = 1 << 16;
  std::FILE* file;
  fmt::memory_buffer buffer;
  bool failed = false;
};

// Does not stop on a failed write; the caller asks out.ok() at the end. Vertex, element and set
// indices are written 1-based, so index 0 in memory appears as 1.
void writeText(TextWriter& out, const VolumetricMesh& mesh) {
  const int numVertices = mesh.getNumVertices();
  const int numElements = mesh.getNumElements();
  const int perElement = mesh.getNumElementVertices();
  out.print("# Halden mesh file.\n# {} vertices, {} elements\n\n*VERTICES\n{} 3 0 0\n", numVertices, numElements,
            numVertices);
  for (int v = 0; v < numVertices; ++v) {
    const auto p = mesh.getVertex(v);
    // Fifteen significant digits print 0.1 as 0.1 rather than 0.10000000000000001. Doubles that
    // differ only beyond that precision print alike, whereas the binary form keeps their exact
    // bits.
    out.print("{} {:.15G} {:.15G} {:.15G}\n", v + 1, p[0], p[1], p[2]);
  }
  out.print("\n*ELEMENTS\n{}\n{} {} 0\n", elementTypeWord(mesh.getElementType()), numElements, perElement);
  for (int e = 0; e < numElements; ++e) {
    out.print("{} ", e + 1);
    for (int j = 0; j < perElement; ++j) {
      out.print("{}", mesh.elementVertexIndex(e, j) + 1);
      // A space separates the indices and a line feed follows the last, so the first tetrahedron
      // with corners 0 1 2 3 becomes "1 1 2 3 4".
      out.put(j + 1 < perElement ? ' ' : '\n');
    }
  }
  out.print("\n");

  for (int i = 0; i < mesh.getNumMaterials(); ++i) {
    const VolumetricMesh::Material* material = mesh.getMaterial(i);
    out.print("*MATERIAL {}\n", material->getName());
    if (const auto* enu = VolumetricMesh::asENuMaterial(material)) {
      out.print("ENU, {:.15G}, {:.15G}, {:.15G}\n", enu->getDensity(), enu->getE(), enu->getNu());
    } else if (const auto* ortho = VolumetricMesh::asOrthotropicMaterial(material)) {
      double rotation[9];
      ortho->getRotation(rotation);
      out.print("ORTHOTROPIC, {:.15G}", ortho->getDensity());
      for (int k = 0; k < 9; ++k) out.print(", {:.15G}", ortho->getModuli()[k]);
      for (const double r : rotation) out.print(", {:.15G}", r);
      out.print("\n");
    }
    out.print("\n");
  }

  // Set 0 holds every element and is implied.
  for (int s = 1; s < mesh.getNumSets(); ++s) {
    const VolumetricMesh::Set& set = mesh.getSet(s);
    out.print("*SET {}\n", set.getName());
    int count = 0;
    for (const int e : set.getElements()) {
      out.print("{}, ", e + 1);
      // Breaks the line after every eighth index. A set of 20 gives lines of 8, 8 and 4, and the
      // test after the loop ends the short one; a set of 16 needs no further line end.
      if (++count % 8 == 0) out.print("\n");
    }
    if (count % 8 != 0) out.print("\n");
    out.print("\n");
  }

  for (int r = 0; r < mesh.getNumRegions(); ++r) {
    const VolumetricMesh::Region& region = mesh.getRegion(r);
    // Regions are written by name here, set first and material second, while the binary form
    // stores indices in the opposite order.
    out.print("*REGION\n{}, {}\n\n", mesh.getSet(region.getSetIndex()).getName(),
              mesh.getMaterial(region.getMaterialIndex())->getName());
  }
  // The rest of the buffer is usually below the block size and would be lost without this flush.
  out.flush();
}

// Writes fields to a stream, or only counts their bytes; stops at the first
// short write.
class BinaryWriter {
public:
  BinaryWriter(std::FILE* stream, bool countOnly) : stream(stream), countOnly(countOnly) {}

  template <typename T>
  void write(const T* data, std::size_t count) {
    if (failed) return;
    // Counting takes the same path as writing, so both modes yield the same total. A count of zero
    // skips fwrite, as the data pointer of an empty array may be null.
    if (!countOnly && count > 0 && std::fwrite(data, sizeof(T), count, stream) != count) {
      failed = true;
      return;
    }
    // Kept in 64 bits so that a total beyond 32 bits can be recognised instead of wrapping. Twelve
    // coordinates add 96.
    bytes += sizeof(T) * count;
  }
  template <typename T>
  void write(T value) {
    write(&value, 1);
  }
  // A name is its length as an int followed by the characters, with no terminator.
  void writeName(const std::string& name) {
    write(Orvane::narrow<int>(name.size()));
    write(name.data(), name.size());
  }

  std::FILE* stream;
  bool countOnly;
  bool failed = false;
  std::uint64_t bytes = 0;
};

// Fields follow one another without padding, and indices stay 0-based. One tetrahedron with four
// vertices and the default material takes 136 bytes up to its corner indices, 51 for the material,
// 4 for the set count and 12 for the region: 203 in total.
void writeBinary(BinaryWriter& out, const VolumetricMesh& mesh) {
  out.write(1.0);
  out.write(static_cast<int>(mesh.getElementType()));
  out.write(mesh.getNumVertices());
  out.write(mesh.getVertices(), 3 * static_cast<std::size_t>(mesh.getNumVertices()));
  out.write(mesh.getNumElements());
  out.write(mesh.getNumElementVertices());
  out.write(mesh.getVertexIndices(0),
            static_cast<std::size_t>(mesh.getNumElements()) * static_cast<std::size_t>(mesh.getNumElementVertices()));

  out.write(mesh.getNumMaterials());
  for (int i = 0; i < mesh.getNumMaterials(); ++i) {
    const VolumetricMesh::Material* material = mesh.getMaterial(i);
    out.writeName(material->getName());
    // The type tag tells a reader how many doubles follow: 3 for ENU, 19 for ORTHOTROPIC.
    out.write(static_cast<int>(material->getType()));
    if (const auto* enu = VolumetricMesh::asENuMaterial(material)) {
      const double values[3] = {enu->getDensity(), enu->getE(), enu->getNu()};
      out.write(values, 3);
    } else if (const auto* ortho = VolumetricMesh::asOrthotropicMaterial(material)) {
      double rotation[9];
      ortho->getRotation(rotation);
      out.write(ortho->getDensity());
      out.write(ortho->getModuli(), 9);
      out.write(rotation, 9);
    }
  }

  out.write(mesh.getNumSets());
  for (int s = 1; s < mesh.getNumSets(); ++s) {
    const VolumetricMesh::Set& set = mesh.getSet(s);
    out.writeName(set.getName());
    out.write(set.getNumElements());
    // The set's elements lie in one ascending array.
    if (!set.getElements().empty()) out.write(&*set.getElements().begin(), set.getElements().size());
  }

  out.write(mesh.getNumRegions());
  for (int r = 0; r < mesh.getNumRegions(); ++r) {
    // The material index comes before the set index, the reverse of the Region constructor's
    // order.
    const int record[2] = {mesh.getRegion(r).getMaterialIndex(), mesh.getRegion(r).getSetIndex()};
    out.write(record, 2);
  }
}

}  // namespace

// Opening truncates an existing file at once, so its old contents are gone even if a later write
// fails.
int VolumetricMesh::saveText(const char* path) const {
  // Binary mode: LF line ends on every platform.
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    logWriteFailure(path);
    return 1;
  }
  TextWriter out(file);
  writeText(out, *this);
  // Closing comes before the result is judged, so the file is released on failure too. fclose
  // writes out what the stream still buffers and can therefore fail after every fwrite succeeded.
  const bool closed = std::fclose(file) == 0;
  if (!out.ok() || !closed) {
    logWriteFailure(path);
    return 1;
  }
  return 0;
}

// With countBytesOnly the stream is not touched. The stream stays open in every case, as it
// belongs to the caller.
int VolumetricMesh::saveBinary(std::FILE* stream, std::uint32_t* bytesWritten, bool countBytesOnly) const {
  BinaryWriter out(stream, countBytesOnly);
  writeBinary(out, *this);
  if (out.failed) return 1;
  // Data still in the stream's buffer has not been written yet.
  if (!countBytesOnly && std::fflush(stream) != 0) return 1;
  if (bytesWritten != nullptr) {
    // The limit applies only when a count is requested; bytesWritten is then left unchanged,
    // though the data have been written.
    if (out.bytes > UINT32_MAX) return 2;
    *bytesWritten = static_cast<std::uint32_t>(out.bytes);
  }
  return 0;
}

int VolumetricMesh::saveBinary(const char* path, std::uint32_t* bytesWritten) const {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    logWriteFailure(path);
    return 1;
  }
  int result = saveBinary(file, bytesWritten, false);
  // A failed close overrides any earlier result, including 2, because the data may not have
  // reached the file.
  if (std::fclose(file) != 0) result = 1;
  // Result 2 is not logged, since the file itself is complete and only the count did not fit.
  if (result == 1) logWriteFailure(path);
  return result;
}
