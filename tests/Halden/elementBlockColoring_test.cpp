// Oracle: brute force over the blocks of each colour (vertex sets disjoint,
// every element in exactly one block of one colour).
#include "Halden/elementBlockColoring.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/ElasticModels.h"
#include "fixtures/Threads.h"

namespace {

// For each colour, owner maps a vertex to the block that touched it. It starts at -1 for every
// colour because only blocks of the same colour must stay apart; vertices may be shared inside one
// block and between colours.
TEST(ElementBlockColoring, BlocksOfOneColourShareNoVertex) {
  for (const int cells : {0, 1, 3, 12}) {
    const TetMesh mesh = Orvane::test::jitteredGridMesh(cells, 1.0, 0.0, 1);
    const Halden::ElementBlockColoring coloring = Halden::colorElementBlocks(mesh);
    EXPECT_EQ(coloring.numElements, mesh.getNumElements());
    EXPECT_GE(coloring.blockSize, 8);
    EXPECT_LE(coloring.blockSize, 512);
    std::vector<int> seen(static_cast<std::size_t>(mesh.getNumElements()), 0);
    for (int c = 0; c < coloring.numColors(); ++c) {
      std::vector<int> owner(static_cast<std::size_t>(mesh.getNumVertices()), -1);
      for (const int e : coloring.elementsOfColor(c)) {
        ++seen[static_cast<std::size_t>(e)];
        // A block is a run of consecutive element indices, so division gives its number: with a
        // block size of 8, elements 8 to 15 form block 1.
        const int block = e / coloring.blockSize;
        for (int j = 0; j < 4; ++j) {
          int& o = owner[static_cast<std::size_t>(mesh.elementVertexIndex(e, j))];
          ASSERT_TRUE(o == -1 || o == block) << "cells " << cells << " colour " << c << " element " << e;
          o = block;
        }
      }
    }
    // A count of 0 means an element that no colour lists, 2 an element listed twice.
    for (const int count : seen) ASSERT_EQ(count, 1) << "cells " << cells;
  }
}

TEST(ElementBlockColoring, LoopVisitsEveryElementOnce) {
  const TetMesh mesh = Orvane::test::jitteredGridMesh(10, 1.0, 0.0, 1);
  const Halden::ElementBlockColoring coloring = Halden::colorElementBlocks(mesh);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    // A correct loop touches each counter once. The counters are atomic so that a double visit
    // from two threads shows up as a 2 instead of a data race.
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(mesh.getNumElements()));
    Orvane::test::withThreads(threads, [&] {
      Halden::forEachElementByBlockColor(coloring, [&](int e) { ++visits[static_cast<std::size_t>(e)]; });
      return 0;
    });
    for (const auto& v : visits) ASSERT_EQ(v.load(), 1);
  }
}

TEST(ElementBlockColoring, BlockLoopHandsOutWholeBlocks) {
  const TetMesh mesh = Orvane::test::jitteredGridMesh(10, 1.0, 0.0, 1);
  const Halden::ElementBlockColoring coloring = Halden::colorElementBlocks(mesh);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(mesh.getNumElements()));
    // Counted in the loop body and checked after it, as the body may run on several threads at
    // once.
    std::atomic<int> misaligned{0};
    Orvane::test::withThreads(threads, [&] {
      Halden::forEachBlockByColor(coloring, [&](int first, int end) {
        // The last block may be short. With 20 elements and a block size of 8 the ranges are [0,
        // 8), [8, 16) and [16, 20), and the min gives that final 20.
        const bool whole = first % coloring.blockSize == 0 &&
                           end == std::min(first + coloring.blockSize, coloring.numElements);
        if (!whole) ++misaligned;
        for (int e = first; e < end; ++e) ++visits[static_cast<std::size_t>(e)];
      });
      return 0;
    });
    EXPECT_EQ(misaligned.load(), 0) << threads << " threads";
    for (const auto& v : visits) ASSERT_EQ(v.load(), 1) << threads << " threads";
  }
}

}  // namespace
