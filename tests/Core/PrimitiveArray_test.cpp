/*
 * Exercises an array that owns a single heap block: copies get a block of their own, moves hand
 * the block over, resizing keeps the leading values, and requests that cannot be met throw
 * std::bad_alloc. The tests compare data() pointers to tell a copied buffer from one handed over,
 * and turn the array into a vector to compare its values. The last test also calls the
 * malloc-style functions of the same namespace directly.
 */
#include "Core/PrimitiveArray.h"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Orvane::PrimitiveArray;

std::vector<int> contents(const PrimitiveArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

TEST(PrimitiveArray, ConstructsCopiesAndMovesExactSizes) {
  const PrimitiveArray<int> empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.data(), nullptr);

  const PrimitiveArray<int> filled(3, -1);
  EXPECT_EQ(contents(filled), (std::vector<int>{-1, -1, -1}));

  const PrimitiveArray<int> emptyCopy(empty);
  EXPECT_EQ(emptyCopy.size(), 0u);
  EXPECT_EQ(emptyCopy.data(), nullptr);

  PrimitiveArray<int> copy(filled);
  EXPECT_NE(copy.data(), filled.data());
  copy[1] = 7;
  EXPECT_EQ(contents(copy), (std::vector<int>{-1, 7, -1}));
  EXPECT_EQ(contents(filled), (std::vector<int>{-1, -1, -1}));

  const int* buffer = copy.data();
  PrimitiveArray<int> moved(std::move(copy));
  EXPECT_EQ(moved.data(), buffer);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.data(), nullptr);

  PrimitiveArray<int> target(5, 0);
  target = std::move(moved);
  EXPECT_EQ(target.data(), buffer);
  EXPECT_EQ(moved.data(), nullptr);
  PrimitiveArray<int>& self = target;
  // Going through the reference makes this a move onto itself, which must keep the block instead
  // of freeing what it is about to take.
  target = std::move(self);
  EXPECT_EQ(contents(target), (std::vector<int>{-1, 7, -1}));
}

TEST(PrimitiveArray, ResizeKeepsTheLeadingValuesAndReleaseIsRepeatable) {
  PrimitiveArray<double> a(4);
  for (int i = 0; i < 4; ++i) a[static_cast<std::size_t>(i)] = i + 0.5;
  a.resize(6);
  ASSERT_EQ(a.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[static_cast<std::size_t>(i)], i + 0.5);
  a.resize(2);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], 0.5);
  EXPECT_EQ(a[1], 1.5);
  a.resize(0);
  EXPECT_EQ(a.size(), 0u);
  a.resize(1);
  a[0] = 3.0;
  a.release();
  a.release();
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
}

TEST(PrimitiveArray, FailedAllocationsThrowAndLoseNothing) {
  // More bytes than the address space: the byte count itself overflows.
  EXPECT_THROW(PrimitiveArray<double>(std::uint64_t{1} << 62), std::bad_alloc);
  // A byte count that fits but cannot be served.
  EXPECT_THROW(PrimitiveArray<double>(std::uint64_t{1} << 57), std::bad_alloc);
  // With 4-byte ints this is 2^62 bytes, which still fits in 64 bits, so the request itself has to
  // fail.
  EXPECT_THROW(PrimitiveArray<int>(std::uint64_t{1} << 60, 0), std::bad_alloc);

  PrimitiveArray<int> kept(3, 9);
  EXPECT_THROW(kept.resize(std::uint64_t{1} << 60), std::bad_alloc);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(contents(kept), (std::vector<int>{9, 9, 9}));

  EXPECT_THROW(Orvane::scalableMalloc(std::size_t{1} << 62), std::bad_alloc);
  void* block = Orvane::scalableRealloc(nullptr, 16);
  ASSERT_NE(block, nullptr);
  // The failed call leaves the old block with the caller, so it can still be passed to the next
  // call.
  EXPECT_THROW(Orvane::scalableRealloc(block, std::size_t{1} << 62), std::bad_alloc);
  EXPECT_EQ(Orvane::scalableRealloc(block, 0), nullptr);
  Orvane::scalableFree(nullptr);
}

}  // namespace
