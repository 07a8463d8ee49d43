#include "Tavrin/SoftBody.h"

#include <cstdint>

namespace Orvane {

namespace {

// Disjoint ranges: the blocks may be loaded before any store.
std::size_t subtractBlocks(double* __restrict dst, const double* __restrict src, std::size_t i, std::size_t end) {
  for (; i + 8 <= end; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) dst[i + k] -= src[i + k];
  }
  for (; i + 4 <= end; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) dst[i + k] -= src[i + k];
  }
  return i;
}

}  // namespace

void subtractInPlaceRange(double* dst, const double* src, std::size_t begin, std::size_t end) {
  if (end <= begin) return;
  const auto address = [](const double* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t bytes = (end - begin) * sizeof(double);
  const std::uintptr_t d = address(dst + begin), s = address(src + begin);
  std::size_t i = begin;
  // An overlapping source is read after the writes before it, one entry at a time.
  if (d + bytes <= s || s + bytes <= d) i = subtractBlocks(dst, src, i, end);
  for (; i < end; ++i) dst[i] -= src[i];
}

Eigen::Vector3d triangleSquaredEdgeLengths(const Eigen::Matrix3d& corners) {
  return Eigen::Vector3d((corners.col(1) - corners.col(2)).squaredNorm(), (corners.col(0) - corners.col(2)).squaredNorm(),
                         (corners.col(0) - corners.col(1)).squaredNorm());
}

}  // namespace Orvane
