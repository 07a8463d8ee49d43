#pragma once
// The byte formats that the fuzz targets share: values read from the front of
// a fuzzer's input (zero once it runs out), and the writer that makes seed
// inputs in the same format.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <Eigen/Core>
#include <tbb/global_control.h>

namespace Orvane::fuzz {

/// Ends the run as a finding when `condition` is false: libFuzzer keeps the
/// input that did it.
#define ORVANE_FUZZ_CHECK(condition)                                                        \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

/// Two threads for the engine's parallel loops for the whole run: they still
/// run in parallel, while each fuzzing process keeps at most two cores busy.
inline void limitThreads() {
  static tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
}

/// How a coordinate is stored: one tag byte, then its bytes.
enum class CoordinateForm : std::uint8_t {
  Raw = 0,      ///< 8 bytes: any double, NaN and infinities included
  Grid = 1,     ///< 1 signed byte: k / 4, so that points coincide and line up
  Scaled = 2,   ///< 2 signed bytes k, e: k * 2^(4 e), huge and tiny magnitudes
  Fine = 3,     ///< 2 bytes, signed little-endian k: k / 256
};

/// Reads values from the front of a fuzzer's input; past its end every read
/// gives zero bytes.
class FuzzInput {
public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T read() {
    static_assert(std::is_trivially_copyable_v<T>);
    unsigned char bytes[sizeof(T)] = {};
    const std::size_t n = std::min(sizeof(T), size_ - position_);
    if (n > 0) std::memcpy(bytes, data_ + position_, n);
    position_ += n;
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  /// A count or index in [0, bound); bound > 0.
  int below(int bound) { return static_cast<int>(read<std::uint16_t>() % static_cast<unsigned>(bound)); }

  double coordinate() {
    switch (static_cast<CoordinateForm>(read<std::uint8_t>() % 4)) {
      case CoordinateForm::Raw:
        return read<double>();
      case CoordinateForm::Grid:
        return read<std::int8_t>() / 4.0;
      case CoordinateForm::Scaled: {
        const int k = read<std::int8_t>();
        return std::ldexp(static_cast<double>(k), 4 * read<std::int8_t>());
      }
      case CoordinateForm::Fine:
        return read<std::int16_t>() / 256.0;
    }
    return 0.0;
  }

  Eigen::Vector3d point() {
    const double x = coordinate();
    const double y = coordinate();
    return {x, y, coordinate()};
  }

  std::size_t remaining() const { return size_ - position_; }
  const std::uint8_t* rest() const { return data_ + position_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

/// Writes inputs that FuzzInput reads back value for value (for seed inputs).
class FuzzWriter {
public:
  template <typename T>
  void write(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  /// Written so that below(bound) reads `value` back; 0 <= value < bound.
  void below(int value) { write(static_cast<std::uint16_t>(value)); }
  /// A multiple of 1/4 in [-32, 31.75] as a grid coordinate, anything else raw.
  void coordinate(double value) {
    const double k = value * 4.0;
    if (k == std::floor(k) && k >= -128 && k <= 127) {
      write(static_cast<std::uint8_t>(CoordinateForm::Grid));
      write(static_cast<std::int8_t>(k));
    } else {
      write(static_cast<std::uint8_t>(CoordinateForm::Raw));
      write(value);
    }
  }
  void point(const Eigen::Vector3d& p) {
    for (int i = 0; i < 3; ++i) coordinate(p[i]);
  }

  std::vector<unsigned char> bytes;
};

}  // namespace Orvane::fuzz
