#pragma once
// The content hash of meshes: 64-bit keys folded one by one into a running
// value. Hashes are stored in users' scenes to key cached data: this
// arithmetic must never change.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Orvane {

/// Folds one key into h (all arithmetic wraps modulo 2^64).
inline void foldIntoHash(std::uint64_t& h, std::uint64_t k) {
  constexpr std::uint64_t multiplier = 0xc6a4a7935bd1e995ull;
  k *= multiplier;
  k ^= k >> 47;
  k *= multiplier;
  h ^= k;
  h *= multiplier;
  h += 0xe6546b64ull;
}

/// Folds `count` doubles in order, each as its bit pattern; 0.0 and -0.0 both
/// as 0.
inline void foldCoordinatesIntoHash(std::uint64_t& h, const double* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t k = 0;
    if (x[i] != 0.0) std::memcpy(&k, &x[i], sizeof k);
    foldIntoHash(h, k);
  }
}

/// An index as its sign-extended 64-bit key.
inline std::uint64_t indexHashKey(int index) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(index)); }

}  // namespace Orvane
