/*
 * Keeps distances only for grid points near a surface and answers queries, statistics, file input
 * and output and a consistency check from them. The values live in a block store, while one status
 * byte per grid point supplies the sign of the far value wherever nothing is stored. Point queries
 * find the cell, read its eight corners and interpolate, giving up at the first far corner.
 * Storing values leaves the status bytes alone, so classifyFarPoints has to run afterwards for the
 * far signs to follow them. Loading keeps that order: check the whole file, reset the grid, set
 * the box, insert the records, classify.
 */
#include "Halden/distanceFieldNarrowBand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/corelog.h"

using Eigen::Vector3d;

// readScalar and the writer copy raw bytes without swapping them, so a big-endian host would
// reverse every number.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the field file is little-endian");
// Header offsets and record sizes are written as literal byte counts, which other type sizes would
// shift.
static_assert(sizeof(int) == 4 && sizeof(float) == 4 && sizeof(double) == 8,
              "the field file has 32-bit ints and floats and 64-bit doubles");

namespace {

#define FIELD_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

// Three ints, six doubles and the record count: 12 + 48 + 4 = 64 bytes, with the count at offset
// 60.
constexpr int headerBytes = 64;
/// The largest grid a file may describe: the status block is one byte per
/// grid point, so a file cannot make the reader allocate more than this.
constexpr std::int64_t maxFileGridPoints = std::int64_t{1} << 31;

/// The eight corners of a cell in the order of the interpolation.
constexpr int cornerOffsets[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

void logWriteFailure(const std::string& path) {
  corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Error: could not write to %s.", path.c_str());
}

/// Closes the file on every path out of a reader or writer.
struct FileCloser {
  // Null when fopen failed or after close(); the destructor then does nothing.
  std::FILE* file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
  /// Closes now; false when the close (the final flush) failed.
  bool close() {
    // Cleared before fclose so that the destructor cannot close the same file twice. The file must
    // be open here; callers test it right after fopen.
    std::FILE* f = file;
    file = nullptr;
    return std::fclose(f) == 0;
  }
};

template <typename T>
T readScalar(const unsigned char* bytes) {
  // Copied with memcpy because fields such as the double at offset 12 need not be aligned for
  // their type, which a pointer cast would require.
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

DistanceFieldNarrowBand::DistanceFieldNarrowBand() : maxTrianglesPerCell(15), maxDepth(10) {
  // The resolution members belong to the base class; passing them back in just sizes the status
  // bytes and the block store to match.
  resetGrid(resolutionX, resolutionY, resolutionZ);
}

DistanceFieldNarrowBand::~DistanceFieldNarrowBand() = default;

// Stored values are taken out to a list and put back, because the block store is laid out anew for
// the new resolution. They are kept by index, not by position: the value at (3, 4, 5) stays at (3,
// 4, 5) even if the box or spacing differs. The limits are inclusive since N cells have N + 1 grid
// points.
void DistanceFieldNarrowBand::resetGrid(int resX, int resY, int resZ) {
  std::vector<std::pair<GridPointHashMap::Key, float>> kept;
  kept.reserve(bandValues.size());
  bandValues.forEach([&](int i, int j, int k, float value) {
    if (i <= resX && j <= resY && k <= resZ) kept.emplace_back(GridPointHashMap::pack(i, j, k), value);
  });
  resolutionX = resX;
  resolutionY = resY;
  resolutionZ = resZ;
  // Kept values get this status too. gridValue still finds them, as it looks in the store first,
  // but their status bytes are wrong until classifyFarPoints runs.
  pointStatus.assign(static_cast<std::size_t>(numGridPoints()), FAR_OUTSIDE);
  bandValues.reset(resX, resY, resZ);
  for (const auto& [key, value] : kept) {
    bandValues.insert(GridPointHashMap::unpackI(key), GridPointHashMap::unpackJ(key), GridPointHashMap::unpackK(key),
                      value);
  }
}

// ---------------------------------------------------------------------------
// Queries

void DistanceFieldNarrowBand::gridRow(int j, int k, float* values) const {
  // The row is one contiguous run of bytes because i runs fastest in linearIndex. Far values are
  // written for the whole row first, then stored values overwrite them; `values` needs room for
  // resolutionX + 1 floats.
  const std::uint8_t* status = &pointStatus[linearIndex(0, j, k)];
  for (int i = 0; i <= resolutionX; ++i) values[i] = status[i] == FAR_INSIDE ? -FLT_MAX : FLT_MAX;
  constexpr int side = GridBlockStore::side;
  for (int first = 0; first <= resolutionX; first += side) {
    // One slot lookup serves a whole run of points along x, and an unallocated block leaves its
    // far values standing.
    const int slot = bandValues.slot(first, j, k);
    if (slot < 0) continue;
    // The last block may reach past the grid: with resolutionX 20 and side 8, the run starting at
    // 16 ends at 20 instead of 23.
    const int last = std::min(first + side - 1, resolutionX);
    for (int i = first; i <= last; ++i) {
      const int at = GridBlockStore::local(i, j, k);
      if (bandValues.has(slot, at)) values[i] = bandValues.value(slot, at);
    }
  }
}

void DistanceFieldNarrowBand::setGridValue(int i, int j, int k, float value) {
  // The upper bounds are inclusive because an index equal to the resolution names the last grid
  // point, not a cell.
  ORVANE_CHECK(i >= 0 && i <= resolutionX && j >= 0 && j <= resolutionY && k >= 0 && k <= resolutionZ,
               "DistanceFieldNarrowBand::setGridValue: grid point ({}, {}, {}) is outside the {} x {} x {} grid",
               i, j, k, resolutionX, resolutionY, resolutionZ);
  store(i, j, k, value);
}

// Interpolates between the eight corners of the cell around p. With clampToBox the caller's p is
// itself moved onto the box, on just those axes where it lay outside.
float DistanceFieldNarrowBand::valueAt(Vector3d& p, bool clampToBox) const {
  int cell[3];
  const int resolution[3] = {resolutionX, resolutionY, resolutionZ};
  for (int axis = 0; axis < 3; ++axis) cell[axis] = cellIndex(p[axis], axis);
  const bool outside = cell[0] < 0 || cell[0] >= resolutionX || cell[1] < 0 || cell[1] >= resolutionY ||
                       cell[2] < 0 || cell[2] >= resolutionZ;
  if (outside && !clampToBox) {
    corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__,
                 "Warning: querying the distance field outside of the bounding box: (i,j,k)=(%d,%d,%d), (x, y, "
                 "z)=(%lf,%lf,%lf), resolution=(%d,%d,%d)",
                 cell[0], cell[1], cell[2], p[0], p[1], p[2], resolutionX, resolutionY, resolutionZ);
    // The answer outside the box is positive even next to an interior region, so it does not tell
    // inside from outside.
    return FLT_MAX;
  }
  if (clampToBox) {
    for (int axis = 0; axis < 3; ++axis) {
      // Index and position move together. The weights below subtract the cell index from the
      // position, so changing just one would put them outside 0 to 1 and extrapolate.
      if (cell[axis] >= resolution[axis]) {
        cell[axis] = resolution[axis] - 1;
        p[axis] = boxMax[axis];
      } else if (cell[axis] < 0) {
        cell[axis] = 0;
        p[axis] = boxMin[axis];
      }
    }
  }
  float corner[8];
  for (int c = 0; c < 8; ++c) {
    corner[c] = gridValue(cell[0] + cornerOffsets[c][0], cell[1] + cornerOffsets[c][1],
                          cell[2] + cornerOffsets[c][2]);
    // Mixing FLT_MAX with real distances would give a huge meaningless number, so one far corner
    // makes the whole cell far. If far corners differ in sign, the first one in cornerOffsets
    // order decides.
    if (isFar(corner[c])) return corner[c];
  }
  double w[3];
  // Position inside the cell as a fraction per axis: with boxMin 0, spacing 0.5 and p 1.2, the
  // point is 2.4 cells along, which is 0.4 into cell 2.
  for (int axis = 0; axis < 3; ++axis) w[axis] = (p[axis] - boxMin[axis]) / gridSpacing[axis] - cell[axis];
  double sum = 0.0;
  for (int c = 0; c < 8; ++c) {
    double weight = 1.0;
    // Each axis gives w at the upper corner and 1 - w at the lower one. For w = (0.4, 0.5, 0.25),
    // corner (1, 0, 0) weighs 0.4 * 0.5 * 0.75 = 0.15; the eight weights add up to 1.
    for (int axis = 0; axis < 3; ++axis) weight *= cornerOffsets[c][axis] ? w[axis] : 1.0 - w[axis];
    sum += weight * corner[c];
  }
  return static_cast<float>(sum);
}

// Differentiates the interpolation of valueAt analytically, without sampling nearby points.
// Callers must tell two special answers from real gradients: zero outside the accepted cells, and
// all three components +-FLT_MAX when a corner is far.
Vector3d DistanceFieldNarrowBand::gradientAt(const Vector3d& p) const {
  int cell[3];
  const int resolution[3] = {resolutionX, resolutionY, resolutionZ};
  for (int axis = 0; axis < 3; ++axis) {
    cell[axis] = cellIndex(p[axis], axis);
    // The first cell layer counts as outside.
    if (cell[axis] <= 0 || cell[axis] >= resolution[axis]) return Vector3d::Zero();
  }
  // v[a][b][c]: the value at corner (i + a, j + b, k + c).
  float v[2][2][2];
  for (int c = 0; c < 8; ++c) {
    const int* o = cornerOffsets[c];
    const float value = gridValue(cell[0] + o[0], cell[1] + o[1], cell[2] + o[2]);
    if (isFar(value)) return Vector3d::Constant(value);
    v[o[0]][o[1]][o[2]] = value;
  }
  double w[3];
  for (int axis = 0; axis < 3; ++axis) w[axis] = (p[axis] - boxMin[axis]) / gridSpacing[axis] - cell[axis];
  const auto weight = [&](int axis, int at) { return at ? w[axis] : 1.0 - w[axis]; };
  Vector3d gradient = Vector3d::Zero();
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      // Each component averages the differences along the four cell edges parallel to its axis,
      // weighted by where p lies on the other two axes. Here a and b stand for y and z, in the
      // next line for x and z, then for x and y. The double operand keeps the subtraction out of
      // float precision.
      gradient[0] += (double{v[1][a][b]} - v[0][a][b]) * weight(1, a) * weight(2, b);
      gradient[1] += (double{v[a][1][b]} - v[a][0][b]) * weight(0, a) * weight(2, b);
      gradient[2] += (double{v[a][b][1]} - v[a][b][0]) * weight(0, a) * weight(1, b);
    }
  }
  // The differences are per cell; dividing gives change per unit length. Corners 0.1 and 0.3 at
  // spacing 0.5 give 0.2 / 0.5 = 0.4.
  return gradient.cwiseQuotient(gridSpacing);
}

// ---------------------------------------------------------------------------
// Statistics and offset

float DistanceFieldNarrowBand::largestValue() const {
  float largest = -FLT_MAX;
  // A +-FLT_MAX that was stored explicitly takes part here as in smallestValue;
  // largestFiniteAbsValue leaves it out.
  bandValues.forEach([&](int, int, int, float v) { largest = std::max(largest, v); });
  return largest;
}

float DistanceFieldNarrowBand::smallestValue() const {
  float smallest = FLT_MAX;
  bandValues.forEach([&](int, int, int, float v) { smallest = std::min(smallest, v); });
  return smallest;
}

float DistanceFieldNarrowBand::largestAbsValueBelow(float limit) const {
  float largest = 0.0f;
  bandValues.forEach([&](int, int, int, float v) {
    // The comparison is strict: for 0.2, -0.5 and 0.9 with limit 0.9 the result is 0.5. If nothing
    // lies below the limit, the result is 0.
    if (std::fabs(v) < limit) largest = std::max(largest, std::fabs(v));
  });
  return largest;
}

float DistanceFieldNarrowBand::largestAbsValue() const {
  float largest = 0.0f;
  bandValues.forEach([&](int, int, int, float v) { largest = std::max(largest, std::fabs(v)); });
  return largest;
}

float DistanceFieldNarrowBand::largestFiniteAbsValue() const {
  float largest = 0.0f;
  bandValues.forEach([&](int, int, int, float v) {
    if (!isFar(v)) largest = std::max(largest, std::fabs(v));
  });
  return largest;
}

void DistanceFieldNarrowBand::valueRange(float* maxOut, float* minOut) const {
  *maxOut = largestValue();
  *minOut = smallestValue();
}

void DistanceFieldNarrowBand::addOffset(double offset) {
  const float shift = static_cast<float>(offset);
  // Moves stored values only; far points answer from their status bytes, which stay as they are. A
  // stored FLT_MAX also survives an ordinary offset, since floats that large are too widely spaced
  // for the sum to change.
  bandValues.forEachValue([&](float& v) { v += shift; });
}

void DistanceFieldNarrowBand::classifyFarPoints() {
  // The running sign crosses rows: first the sign each row leaves behind
  // (0 when it stores nothing), then the sign each row starts with, then the
  // rows in parallel.
  const std::int64_t numRows = std::int64_t{resolutionY + 1} * (resolutionZ + 1);
  const std::int64_t rowSize = resolutionX + 1;
  constexpr int side = GridBlockStore::side;
  // Visits the stored values of a row with i ascending and skips far ones. Both parallel passes go
  // through it, so they agree on which points carry a sign.
  const auto forStored = [&](int j, int k, auto&& f) {
    for (int first = 0; first <= resolutionX; first += side) {
      const int slot = bandValues.slot(first, j, k);
      if (slot < 0) continue;
      const int last = std::min(first + side - 1, resolutionX);
      for (int i = first; i <= last; ++i) {
        const int at = GridBlockStore::local(i, j, k);
        if (bandValues.has(slot, at) && !isFar(bandValues.value(slot, at))) f(i, bandValues.value(slot, at));
      }
    }
  };
  // One byte per row, written only by the task that owns the row, so the parallel pass needs no
  // lock.
  std::vector<std::int8_t> leaves(static_cast<std::size_t>(numRows), 0);
  tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, numRows, 64), [&](const tbb::blocked_range<std::int64_t>& rows) {
    for (std::int64_t row = rows.begin(); row != rows.end(); ++row) {
      const int j = static_cast<int>(row % (resolutionY + 1));
      const int k = static_cast<int>(row / (resolutionY + 1));
      // Later calls overwrite earlier ones, so the value with the highest i decides. Zero counts
      // as outside.
      forStored(j, k, [&](int, float value) { leaves[row] = value >= 0.0f ? 1 : -1; });
    }
  });
  std::vector<std::int8_t> starts(static_cast<std::size_t>(numRows));
  std::int8_t sign = 1;
  // Has to be serial, as each row depends on those before it. If rows 0 and 2 store nothing and
  // row 1 ends at -0.2, leaves is 0, -1, 0 and starts is 1, 1, -1, so row 2 becomes FAR_INSIDE
  // throughout.
  for (std::int64_t row = 0; row < numRows; ++row) {
    starts[row] = sign;
    if (leaves[row] != 0) sign = leaves[row];
  }
  tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, numRows, 64), [&](const tbb::blocked_range<std::int64_t>& rows) {
    for (std::int64_t row = rows.begin(); row != rows.end(); ++row) {
      const int j = static_cast<int>(row % (resolutionY + 1));
      const int k = static_cast<int>(row / (resolutionY + 1));
      std::uint8_t* status = &pointStatus[row * rowSize];
      std::int8_t s = starts[row];
      int next = 0;
      forStored(j, k, [&](int i, float value) {
        // Fills the gap since the previous stored point with the sign in force before this one.
        // With -0.1 stored at 3 and the next value at 6, points 4 and 5 become FAR_INSIDE;
        // adjacent stored points give length 0.
        std::memset(status + next, s < 0 ? FAR_INSIDE : FAR_OUTSIDE, static_cast<std::size_t>(i - next));
        status[i] = STORED;
        s = value >= 0.0f ? 1 : -1;
        next = i + 1;
      });
      // Fills the rest of the row, or the whole row when it stores nothing.
      std::memset(status + next, s < 0 ? FAR_INSIDE : FAR_OUTSIDE, static_cast<std::size_t>(rowSize - next));
    }
  });
}

// ---------------------------------------------------------------------------
// Files

int DistanceFieldNarrowBand::loadFromFile(const std::string& path) {
  FileCloser in{std::fopen(path.c_str(), "rb")};
  // A file that cannot be opened returns 1 without an error line.
  if (!in.file) return 1;
  const auto corrupt = [&](const char* reason) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Error: corrupt distance field file %s: %s.",
                 path.c_str(), reason);
    return 1;
  };

  if (std::fseek(in.file, 0, SEEK_END) != 0) return corrupt("cannot determine its size");
  const long fileBytes = std::ftell(in.file);
  if (fileBytes < 0 || std::fseek(in.file, 0, SEEK_SET) != 0) return corrupt("cannot determine its size");
  if (fileBytes < headerBytes) return corrupt("the header is incomplete");

  unsigned char header[headerBytes];
  if (std::fread(header, 1, headerBytes, in.file) != headerBytes) return corrupt("the header cannot be read");
  const int first = readScalar<int>(header);
  const int resY = readScalar<int>(header + 4);
  const int resZ = readScalar<int>(header + 8);
  // A negative second number ends the load without an error line, unlike the checks after it.
  if (resY < 0) return 1;
  // The smallest int has no positive counterpart, so negating it below would overflow.
  if (first == std::numeric_limits<int>::min()) return corrupt("invalid resolution");
  const bool floatRecords = first < 0;
  // The sign selects the record type: -64 means resolution 64 with float values, 64 the same
  // resolution with double values.
  const int resX = floatRecords ? -first : first;
  const int largest = GridPointHashMap::maxIndex - 1;
  if (resX < 1 || resY < 1 || resZ < 1 || resX > largest || resY > largest || resZ > largest) {
    return corrupt("invalid resolution");
  }
  const std::int64_t gridPoints = std::int64_t{resX + 1} * (resY + 1) * (resZ + 1);
  if (gridPoints > maxFileGridPoints) return corrupt("the grid is too large");

  Vector3d corners[2];
  for (int c = 0; c < 2; ++c) {
    for (int axis = 0; axis < 3; ++axis) corners[c][axis] = readScalar<double>(header + 12 + 24 * c + 8 * axis);
  }
  // Each axis needs a strictly positive extent, because the queries divide by the grid spacing.
  if (!corners[0].allFinite() || !corners[1].allFinite() || !(corners[0].array() < corners[1].array()).all()) {
    return corrupt("invalid bounding box");
  }

  const int count = readScalar<int>(header + 60);
  const long recordBytes = floatRecords ? 16 : 20;
  // Bounds the count before it sizes any memory. A 224-byte file with 16-byte records has 160
  // bytes after the header, so it can claim at most 10. A smaller count passes, and the bytes
  // after its records are not read.
  if (count < 0 || count > gridPoints || count > (fileBytes - headerBytes) / recordBytes) {
    return corrupt("the record count does not match the grid or the file size");
  }

  std::vector<std::pair<GridPointHashMap::Key, float>> records;
  records.reserve(static_cast<std::size_t>(count));
  std::vector<unsigned char> block;
  // Reading in blocks keeps the raw buffer at 16384 * 20 = 327680 bytes or less, whatever the
  // count.
  constexpr int recordsPerBlock = 1 << 14;
  for (int first_record = 0; first_record < count; first_record += recordsPerBlock) {
    const int n = std::min(recordsPerBlock, count - first_record);
    block.resize(static_cast<std::size_t>(n) * recordBytes);
    if (std::fread(block.data(), 1, block.size(), in.file) != block.size()) {
      return corrupt("the records cannot be read");
    }
    for (int r = 0; r < n; ++r) {
      const unsigned char* record = block.data() + static_cast<std::size_t>(r) * recordBytes;
      const int i = readScalar<int>(record);
      const int j = readScalar<int>(record + 4);
      const int k = readScalar<int>(record + 8);
      if (i < 0 || i > resX || j < 0 || j > resY || k < 0 || k > resZ) {
        return corrupt("a record lies outside the grid");
      }
      float value;
      if (floatRecords) {
        value = readScalar<float>(record + 12);
        if (!std::isfinite(value)) return corrupt("a value is not a number");
      } else {
        const double wide = readScalar<double>(record + 12);
        // Written as a negated <= so that NaN fails too, along with infinities and doubles beyond
        // the range of a float.
        if (!(std::fabs(wide) <= FLT_MAX)) return corrupt("a value is not a number");
        value = static_cast<float>(wide);
      }
      records.emplace_back(GridPointHashMap::pack(i, j, k), value);
    }
  }

  // Everything checked: the field changes only now.
  resetGrid(resX, resY, resZ);
  // From here on nothing returns early, so a rejected file never leaves a half-changed field.
  boxMin = corners[0];
  boxMax = corners[1];
  setGridParameters();
  // Values stored before stay where the new grid has their point.
  for (const auto& [key, value] : records) {
    bandValues.insert(GridPointHashMap::unpackI(key), GridPointHashMap::unpackJ(key), GridPointHashMap::unpackK(key),
                      value);
  }
  // Comes last because resetGrid marked every point FAR_OUTSIDE and the signs follow from the
  // records just inserted.
  classifyFarPoints();
  return 0;
}

int DistanceFieldNarrowBand::saveToFile(const std::string& path, bool doublePrecision) {
  if (doublePrecision) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__,
                 "Error: double precision output is not supported. Using float instead.");
  }
  const auto entries = bandValues.sorted();
  // Opening for writing empties an existing file, so a write that fails later does not leave the
  // old contents behind.
  FileCloser out{std::fopen(path.c_str(), "wb")};
  if (!out.file) {
    logWriteFailure(path);
    return 1;
  }
  std::vector<unsigned char> bytes(headerBytes);
  // Copies as many bytes as the argument's type has, so the type must match the field exactly: a
  // 64-bit index would spill into the next field.
  const auto put = [&](std::size_t at, const auto& value) { std::memcpy(bytes.data() + at, &value, sizeof(value)); };
  put(0, -resolutionX);
  put(4, resolutionY);
  put(8, resolutionZ);
  for (int axis = 0; axis < 3; ++axis) {
    put(12 + 8 * axis, boxMin[axis]);
    put(36 + 8 * axis, boxMax[axis]);
  }
  put(60, Orvane::narrow<int>(entries.size()));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size();

  constexpr std::size_t recordsPerBlock = 1 << 14;
  for (std::size_t first = 0; ok && first < entries.size(); first += recordsPerBlock) {
    const std::size_t n = std::min(recordsPerBlock, entries.size() - first);
    // Resized for each block, as the last one is usually shorter; `put` offsets count from the
    // start of the block.
    bytes.assign(16 * n, 0);
    for (std::size_t r = 0; r < n; ++r) {
      const auto& [key, value] = entries[first + r];
      put(16 * r, GridPointHashMap::unpackI(key));
      put(16 * r + 4, GridPointHashMap::unpackJ(key));
      put(16 * r + 8, GridPointHashMap::unpackK(key));
      put(16 * r + 12, value);
    }
    ok = std::fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size();
  }
  // close() stands first so that it runs even after a failed write. Buffered data may reach the
  // disk only now, so its result counts as well.
  ok = out.close() && ok;
  if (!ok) {
    logWriteFailure(path);
    return 1;
  }
  return 0;
}

int DistanceFieldNarrowBand::saveAsText(const std::string& path) {
  FileCloser out{std::fopen(path.c_str(), "w")};
  // Returns 1 without an error line here, while a failed write further down logs one.
  if (!out.file) return 1;
  bool ok = std::fprintf(out.file, "%d\n%d\n%d\n", resolutionX, resolutionY, resolutionZ) > 0;
  for (const auto& [key, value] : bandValues.sorted()) {
    if (!ok) break;
    // %G prints six significant digits, so 0.123456789 becomes 0.123457 and the listing does not
    // restore the exact floats.
    ok = std::fprintf(out.file, "%d %d %d %G\n", GridPointHashMap::unpackI(key), GridPointHashMap::unpackJ(key),
                      GridPointHashMap::unpackK(key), static_cast<double>(value)) > 0;
  }
  ok = out.close() && ok;
  if (!ok) {
    logWriteFailure(path);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sanity check

bool DistanceFieldNarrowBand::runSanityCheck() {
  // One violation: the stored point, the step to its neighbour, the change in value, the length of
  // the step, and the excess relative to that length.
  struct Finding {
    int point[3];
    int offset[3];
    double change;
    double gridDistance;
    double relativeError;
  };
  std::array<Finding, 3> worst{};
  // Real errors are positive, so -1 marks an empty entry that any finding replaces.
  for (Finding& f : worst) f.relativeError = -1.0;

  static constexpr int offsets[26][3] = {
      {1, 0, 0},   {1, 1, 0},   {0, 1, 0},   {-1, 1, 0},  {-1, 0, 0},  {-1, -1, 0},  {0, -1, 0},
      {1, -1, 0},  {0, 0, 1},   {1, 0, 1},   {1, 1, 1},   {0, 1, 1},   {-1, 1, 1},   {-1, 0, 1},
      {-1, -1, 1}, {0, -1, 1},  {1, -1, 1},  {0, 0, -1},  {1, 0, -1},  {1, 1, -1},   {0, 1, -1},
      {-1, 1, -1}, {-1, 0, -1}, {-1, -1, -1}, {0, -1, -1}, {1, -1, -1}};

  const std::int64_t progressStep = std::int64_t{resolutionX} * resolutionY;
  std::int64_t visited = 0;
  std::int64_t numErrors = 0;
  // Sorted order makes the report repeatable when errors tie. A pair of finite stored values is
  // met from both ends, so one bad pair adds two to numErrors and can fill two of the three
  // places.
  for (const auto& [key, v] : bandValues.sorted()) {
    const int p[3] = {GridPointHashMap::unpackI(key), GridPointHashMap::unpackJ(key),
                      GridPointHashMap::unpackK(key)};
    for (const auto& o : offsets) {
      const int q[3] = {p[0] + o[0], p[1] + o[1], p[2] + o[2]};
      if (q[0] < 0 || q[0] > resolutionX || q[1] < 0 || q[1] > resolutionY || q[2] < 0 || q[2] > resolutionZ) {
        continue;
      }
      const float u = gridValue(q[0], q[1], q[2]);
      // A far neighbour has no real distance to compare with.
      if (isFar(u)) continue;
      const float d = static_cast<float>(
          Vector3d(o[0] * gridSpacing[0], o[1] * gridSpacing[1], o[2] * gridSpacing[2]).norm());
      const float c = std::fabs(v - u);
      // The margin absorbs float rounding. At spacing 0.1, values 0.05 and 0.25 on neighbouring
      // points along x change by 0.2 over a length of 0.1, which gives a relative error of 1.
      if (c - d > 1e-6) {
        ++numErrors;
        const float r = (c - d) / d;
        // worst stays sorted with the largest first, so the last entry is the one to beat and to
        // replace. On a tie the earlier finding stays.
        if (r > worst[2].relativeError) {
          worst[2] = Finding{{p[0], p[1], p[2]}, {o[0], o[1], o[2]}, c, d, r};
          std::stable_sort(worst.begin(), worst.end(),
                           [](const Finding& a, const Finding& b) { return a.relativeError > b.relativeError; });
        }
      }
    }
    if (progressStep > 0 && ++visited % progressStep == 0) {
      corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__, ".");
    }
  }
  corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__, "%s", "");

  if (numErrors == 0) {
    corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__, "Success: sanity check passed.");
    return true;
  }
  FIELD_STREAM(corelog::Verbosity_ERROR) << "Encountered " << numErrors << " possible errors. Largest top " << 3
                                         << " errors (or all errors if fewer):";
  // With fewer than three errors the remaining entries are still empty and must not be printed.
  for (std::int64_t n = 0; n < std::min<std::int64_t>(numErrors, 3); ++n) {
    const Finding& f = worst[n];
    const int q[3] = {f.point[0] + f.offset[0], f.point[1] + f.offset[1], f.point[2] + f.offset[2]};
    FIELD_STREAM(corelog::Verbosity_ERROR)
        << "Distance field change too large. [" << f.point[0] << "," << f.point[1] << "," << f.point[2] << "] to ["
        << q[0] << "," << q[1] << "," << q[2] << "]"
        << " Dist 1: " << gridValue(f.point[0], f.point[1], f.point[2]) << " Dist 2: " << gridValue(q[0], q[1], q[2])
        << " Reported change in distance field: " << f.change << " Grid distance: " << f.gridDistance
        << " Relative error: " << f.relativeError;
  }
  return false;
}
