#pragma once
// Sparse float values at the points of a regular grid, kept in blocks of 8^3
// points that are allocated where a value is stored. A look-up is two array
// reads; whole rows and whole blocks can be walked without hashing, and the
// values come out in lexicographic (i, j, k) order without sorting.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "Halden/gridPointHashMap.h"

class GridBlockStore {
public:
  using Key = GridPointHashMap::Key;
  static constexpr int side = 8;
  static constexpr int blockPoints = side * side * side;

  /// Empties the store for the grid points (0..resX, 0..resY, 0..resZ).
  void reset(int resX, int resY, int resZ) {
    for (int axis = 0; axis < 3; ++axis) blocks_[axis] = (axis == 0 ? resX : axis == 1 ? resY : resZ) / side + 1;
    slotOf_.assign(static_cast<std::size_t>(blocks_[0]) * blocks_[1] * blocks_[2], -1);
    values_.clear();
    masks_.clear();
    origins_.clear();
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  /// The block of grid point (i, j, k), or -1 when none is allocated.
  int slot(int i, int j, int k) const { return slotOf_[blockIndex(i / side, j / side, k / side)]; }
  /// The blocks along x of the row of grid points (., j, k): entry b is
  /// slot(side b, j, k).
  const int* slotRow(int j, int k) const { return &slotOf_[blockIndex(0, j / side, k / side)]; }
  /// f(m, value) for every stored point of the run (ox + m, j, k), m = 0 to
  /// side - 1, of the block `slot` whose origin has x coordinate ox.
  template <typename F>
  void forEachInRun(int slot, int j, int k, F&& f) const {
    static_assert(side * side == 64, "a run's points share their bit position in the block's mask words");
    const int bit = (k % side) + side * (j % side);
    const std::uint64_t* mask = &masks_[static_cast<std::size_t>(slot) * masksPerBlock];
    const float* v = &values_[static_cast<std::size_t>(slot) * blockPoints + bit];
    for (int m = 0; m < side; ++m) {
      if ((mask[m] >> bit) & 1u) f(m, v[m * side * side]);
    }
  }
  /// Number of blocks along x.
  int blocksAlongX() const { return blocks_[0]; }
  /// Position of (i, j, k) within its block; k runs fastest so that a run of
  /// k within a block is one byte of the mask.
  static int local(int i, int j, int k) { return (k % side) + side * ((j % side) + side * (i % side)); }
  bool has(int slot, int at) const { return (masks_[slot * masksPerBlock + (at >> 6)] >> (at & 63)) & 1u; }
  float value(int slot, int at) const { return values_[static_cast<std::size_t>(slot) * blockPoints + at]; }

  const float* find(int i, int j, int k) const {
    const int s = slot(i, j, k);
    if (s < 0) return nullptr;
    const int at = local(i, j, k);
    return has(s, at) ? &values_[static_cast<std::size_t>(s) * blockPoints + at] : nullptr;
  }
  /// Stores the value unless the point has one; true when it was stored.
  bool insert(int i, int j, int k, float v) { return put(i, j, k, v, false); }
  /// Stores the value, replacing an existing one; true when the point was new.
  bool assign(int i, int j, int k, float v) { return put(i, j, k, v, true); }

  /// The block of grid point (i, j, k), allocated when there is none. For
  /// filling blocks in parallel: allocate them first, then setInBlock.
  int ensureBlock(int i, int j, int k) {
    int& s = slotOf_[blockIndex(i / side, j / side, k / side)];
    if (s < 0) {
      s = static_cast<int>(origins_.size());
      origins_.push_back({i / side * side, j / side * side, k / side * side});
      values_.resize(values_.size() + blockPoints, 0.0f);
      masks_.resize(masks_.size() + masksPerBlock, 0);
    }
    return s;
  }
  /// Stores a value at position `at` of an allocated block; true when the
  /// point was new. The size is not updated: add the new points with addToSize.
  bool setInBlock(int slot, int at, float v) {
    std::uint64_t& word = masks_[static_cast<std::size_t>(slot) * masksPerBlock + (at >> 6)];
    const std::uint64_t bit = std::uint64_t{1} << (at & 63);
    const bool fresh = (word & bit) == 0;
    values_[static_cast<std::size_t>(slot) * blockPoints + at] = v;
    word |= bit;
    return fresh;
  }
  void addToSize(std::size_t count) { size_ += count; }

  /// f(i, j, k, value) for every stored value, block by block.
  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t s = 0; s < origins_.size(); ++s) {
      for (int at = 0; at < blockPoints; ++at) {
        if (!has(static_cast<int>(s), at)) continue;
        f(origins_[s][0] + at / (side * side), origins_[s][1] + (at / side) % side, origins_[s][2] + at % side,
          values_[s * blockPoints + at]);
      }
    }
  }
  /// f(value&) for every stored value.
  template <typename F>
  void forEachValue(F&& f) {
    for (std::size_t s = 0; s < origins_.size(); ++s) {
      for (int at = 0; at < blockPoints; ++at) {
        if (has(static_cast<int>(s), at)) f(values_[s * blockPoints + at]);
      }
    }
  }

  /// All values in lexicographic grid-point order: i first, then j, then k.
  std::vector<std::pair<Key, float>> sorted() const {
    std::vector<std::pair<Key, float>> entries;
    entries.reserve(size_);
    for (int bi = 0; bi < blocks_[0]; ++bi) {
      for (int i = bi * side; i < (bi + 1) * side; ++i) {
        for (int bj = 0; bj < blocks_[1]; ++bj) {
          for (int j = bj * side; j < (bj + 1) * side; ++j) {
            for (int bk = 0; bk < blocks_[2]; ++bk) {
              const int s = slotOf_[blockIndex(bi, bj, bk)];
              if (s < 0) continue;
              const int first = local(i, j, 0);
              const auto run = static_cast<std::uint8_t>(masks_[s * masksPerBlock + (first >> 6)] >> (first & 63));
              for (int dk = 0; dk < side; ++dk) {
                if ((run >> dk) & 1u) {
                  entries.emplace_back(GridPointHashMap::pack(i, j, bk * side + dk),
                                       values_[static_cast<std::size_t>(s) * blockPoints + first + dk]);
                }
              }
            }
          }
        }
      }
    }
    return entries;
  }

private:
  static constexpr int masksPerBlock = blockPoints / 64;

  std::size_t blockIndex(int bi, int bj, int bk) const {
    return static_cast<std::size_t>(bi) + static_cast<std::size_t>(blocks_[0]) * (bj + static_cast<std::size_t>(blocks_[1]) * bk);
  }

  bool put(int i, int j, int k, float v, bool overwrite) {
    const int s = ensureBlock(i, j, k);
    const int at = local(i, j, k);
    std::uint64_t& word = masks_[s * masksPerBlock + (at >> 6)];
    const std::uint64_t bit = std::uint64_t{1} << (at & 63);
    const bool fresh = (word & bit) == 0;
    if (fresh || overwrite) values_[static_cast<std::size_t>(s) * blockPoints + at] = v;
    word |= bit;
    size_ += fresh;
    return fresh;
  }

  int blocks_[3] = {0, 0, 0};
  std::vector<int> slotOf_;
  std::vector<float> values_;
  std::vector<std::uint64_t> masks_;
  std::vector<std::array<int, 3>> origins_;
  std::size_t size_ = 0;
};
