/*
 * Checks that SparseMatrixRowBuilder turns appended entries, repeats included, into rows with
 * ascending columns and one summed value per column, whatever reserve, arrival order or thread
 * count is used. Each case appends with AddEntry, calls BuildMatrix and compares the compressed
 * rows. Equality is exact, so rounding that depends on the order of additions would show.
 */
#include "Halden/sparseMatrixRowBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::test::Csr;
using Orvane::test::csrOf;

TEST(SparseMatrixRowBuilder, CompactsAndBuilds) {
  SparseMatrixRowBuilder builder(3, 5, 2);
  // Row 0 receives three entries against a reserve of 2, and its two values for column 3 meet as
  // 1.0 + 0.5 = 1.5.
  builder.AddEntry(0, 3, 1.0);
  builder.AddEntry(0, 1, 2.0);
  builder.AddEntry(0, 3, 0.5);
  builder.AddEntry(2, 4, -1.0);
  const Csr expected{3, 5, {0, 2, 2, 3}, {1, 3, 4}, {2.0, 1.5, -1.0}};
  EXPECT_EQ(csrOf(builder.BuildMatrix()), expected);
  EXPECT_EQ(csrOf(builder.BuildMatrix()), expected);  // building again gives the same

  SparseMatrixRowBuilder none(0, 0, 4);
  EXPECT_EQ(csrOf(none.BuildMatrix()), (Csr{0, 0, {0}, {}, {}}));
  EXPECT_THROW(SparseMatrixRowBuilder(2, 2, -1), std::length_error);
  EXPECT_THROW(builder.AddEntry(3, 0, 1.0), std::runtime_error);
}

TEST(SparseMatrixRowBuilder, ReserveChangesOnlyWhenRowsAreCompacted) {
  // Integer values: every grouping of the sums is exact, so any reserve gives
  // the same matrix.
  auto rng = Orvane::test::seededEngine(16);
  std::uniform_int_distribution<int> row(0, 9), column(0, 30), value(-5, 5);
  std::vector<std::tuple<int, int, double>> entries;
  for (int i = 0; i < 2000; ++i) entries.emplace_back(row(rng), column(rng), value(rng));
  auto build = [&](int reserve) {
    SparseMatrixRowBuilder builder(10, 31, reserve);
    for (const auto& [r, c, v] : entries) builder.AddEntry(r, c, v);
    return csrOf(builder.BuildMatrix());
  };
  const Csr expected = build(1000);
  EXPECT_EQ(build(0), expected);
  EXPECT_EQ(build(3), expected);
  // The pointer form takes one reserve per row, so the array needs as many values as there are
  // rows, here ten.
  std::vector<int> reserves{0, 1, 2, 3, 4, 5, 6, 7, 8, 300};
  SparseMatrixRowBuilder perRow(10, 31, reserves.data());
  for (const auto& [r, c, v] : entries) perRow.AddEntry(r, c, v);
  EXPECT_EQ(csrOf(perRow.BuildMatrix()), expected);
}

TEST(SparseMatrixRowBuilder, SumsDoNotDependOnTheOrderOfArrival) {
  // Sums of one column are formed in ascending order of value once a row is
  // compacted with all its entries, so any arrival order gives the same bits.
  auto rng = Orvane::test::seededEngine(17);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> values(500);
  // Factors from 10^-6 to 10^5 mix magnitudes, so that adding in another order would normally
  // change the last bits.
  for (double& v : values) v = value(rng) * std::pow(10.0, static_cast<int>(rng() % 12) - 6);
  auto build = [&](const std::vector<double>& order) {
    SparseMatrixRowBuilder builder(1, 3, static_cast<int>(order.size()));
    // Entry i goes to column i % 3 with a factor of 1, 2 or 3 fixed by that column, which is why a
    // shuffle may only swap values within a column.
    for (std::size_t i = 0; i < order.size(); ++i) builder.AddEntry(0, static_cast<int>(i % 3), order[i] * (i % 3 + 1));
    return csrOf(builder.BuildMatrix());
  };
  std::vector<double> shuffled = values;
  // Keep each value in its column: shuffle within the positions of equal i % 3.
  for (int column = 0; column < 3; ++column) {
    std::vector<double> own;
    for (std::size_t i = static_cast<std::size_t>(column); i < values.size(); i += 3) own.push_back(values[i]);
    std::shuffle(own.begin(), own.end(), rng);
    for (std::size_t i = static_cast<std::size_t>(column), k = 0; i < values.size(); i += 3, ++k) shuffled[i] = own[k];
  }
  EXPECT_EQ(build(values), build(shuffled));
}

TEST(SparseMatrixRowBuilder, NaNValuesAreCompactedSafely) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SparseMatrixRowBuilder builder(1, 4, 0);
  // NaN falls on i = 0, 7, 14 and 21, which land in columns 0, 3, 2 and 1, so each column total
  // must be NaN. NaN also has no place in an ordering by value, which the merging has to survive.
  for (int i = 0; i < 200; ++i) builder.AddEntry(0, i % 4, i % 7 == 0 ? nan : 1.0 * i);
  const Csr built = csrOf(builder.BuildMatrix());
  EXPECT_EQ(built.indices, (std::vector<int>{0, 1, 2, 3}));
  for (const double v : built.values) EXPECT_TRUE(std::isnan(v));
}

TEST(SparseMatrixRowBuilder, StripedParallelAppendsGiveTheSerialMatrix) {
  auto rng = Orvane::test::seededEngine(18);
  std::uniform_int_distribution<int> row(0, 499), column(0, 99), value(-3, 3);
  std::vector<std::tuple<int, int, double>> entries;
  // Small integers add exactly, so the unpredictable order of parallel appends cannot alter a sum.
  for (int i = 0; i < 50000; ++i) entries.emplace_back(row(rng), column(rng), value(rng));
  SparseMatrixRowBuilder serial(500, 100, 4);
  for (const auto& [r, c, v] : entries) serial.AddEntry(r, c, v);
  const Csr expected = csrOf(serial.BuildMatrix());
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    const Csr parallel = Orvane::test::withThreads(threads, [&] {
      SparseMatrixRowBuilder builder(500, 100, 4);
      std::vector<std::mutex> stripes(64);
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size()), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          const auto& [r, c, v] = entries[i];
          // The builder is shared, so appends to one row must not overlap. A row maps to one fixed
          // mutex, for example rows 3 and 67 both to stripe 3, while rows on different stripes can
          // proceed at once.
          std::lock_guard<std::mutex> lock(stripes[static_cast<std::size_t>(r % 64)]);
          builder.AddEntry(r, c, v);
        }
      });
      // parallel_for returns after its appends are done, so building needs no lock.
      return csrOf(builder.BuildMatrix());
    });
    EXPECT_EQ(parallel, expected) << threads << " threads";
  }
}

}  // namespace
