#pragma once
// The hash the benchmarks' --hash modes print, so that an output can be
// compared before and after a change: 64-bit FNV-1a over bytes.

#include <cstddef>
#include <cstdint>

struct ByteHash {
  std::uint64_t value = 14695981039346656037ull;
  void add(const void* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) value = (value ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  }
};
