#pragma once
// A hash map from grid points (i, j, k) to values, for the sparse values of a
// distance field band. Grid points are packed into one 64-bit key with i in
// the highest bits, so that sorting keys sorts the points lexicographically,
// i first, then j, then k.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

template <class Value>
class BasicGridPointHashMap {
public:
  /// Each index must lie in [0, maxIndex].
  static constexpr int maxIndex = (1 << 21) - 1;
  using Key = std::uint64_t;

  static Key pack(int i, int j, int k) {
    return (static_cast<Key>(i) << 42) | (static_cast<Key>(j) << 21) | static_cast<Key>(k);
  }
  static int unpackI(Key key) { return static_cast<int>(key >> 42); }
  static int unpackJ(Key key) { return static_cast<int>((key >> 21) & maxIndex); }
  static int unpackK(Key key) { return static_cast<int>(key & maxIndex); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    std::fill(keys_.begin(), keys_.end(), emptyKey);
    size_ = 0;
  }
  /// Room for `count` entries without rehashing.
  void reserve(std::size_t count) {
    if (2 * count > keys_.size()) rehash(capacityFor(count));
  }

  const Value* find(Key key) const {
    if (size_ == 0) return nullptr;
    for (std::size_t s = slot(key);; s = (s + 1) & mask_) {
      if (keys_[s] == key) return &values_[s];
      if (keys_[s] == emptyKey) return nullptr;
    }
  }
  Value* find(Key key) { return const_cast<Value*>(static_cast<const BasicGridPointHashMap*>(this)->find(key)); }

  /// Stores the value unless the key is present; true when it was inserted.
  bool insert(Key key, const Value& value) { return put(key, value, false); }
  /// Stores the value, replacing an existing one; true when the key was new.
  bool assign(Key key, const Value& value) { return put(key, value, true); }

  /// f(key, value&) for every entry, in no particular order.
  template <typename F>
  void forEach(F&& f) {
    for (std::size_t s = 0; s < keys_.size(); ++s) {
      if (keys_[s] != emptyKey) f(keys_[s], values_[s]);
    }
  }
  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t s = 0; s < keys_.size(); ++s) {
      if (keys_[s] != emptyKey) f(keys_[s], values_[s]);
    }
  }

  /// All entries in lexicographic grid-point order.
  std::vector<std::pair<Key, Value>> sorted() const {
    std::vector<std::pair<Key, Value>> entries;
    entries.reserve(size_);
    forEach([&](Key key, const Value& value) { entries.emplace_back(key, value); });
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
  }

private:
  static constexpr Key emptyKey = ~Key{0};  // never a packed key: bit 63 is always clear

  static std::size_t capacityFor(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    return capacity;
  }
  std::size_t slot(Key key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

  bool put(Key key, const Value& value, bool overwrite) {
    if (2 * (size_ + 1) > keys_.size()) rehash(capacityFor(size_ + 1));
    for (std::size_t s = slot(key);; s = (s + 1) & mask_) {
      if (keys_[s] == key) {
        if (overwrite) values_[s] = value;
        return false;
      }
      if (keys_[s] == emptyKey) {
        keys_[s] = key;
        values_[s] = value;
        ++size_;
        return true;
      }
    }
  }

  void rehash(std::size_t capacity) {
    std::vector<Key> oldKeys(capacity, emptyKey);
    std::vector<Value> oldValues(capacity);
    oldKeys.swap(keys_);
    oldValues.swap(values_);
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    for (std::size_t s = 0; s < oldKeys.size(); ++s) {
      if (oldKeys[s] == emptyKey) continue;
      std::size_t t = slot(oldKeys[s]);
      while (keys_[t] != emptyKey) t = (t + 1) & mask_;
      keys_[t] = oldKeys[s];
      values_[t] = oldValues[s];
    }
  }

  std::vector<Key> keys_;
  std::vector<Value> values_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 64;
};

using GridPointHashMap = BasicGridPointHashMap<float>;
