#pragma once
// A growable array of plain numbers whose memory comes from the scalable
// allocator, and the three allocation primitives under it. The buffer always
// holds exactly `size` elements: no spare capacity, every resize reallocates.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace Orvane {

/// `bytes` from the scalable allocator. A zero-byte request may return null;
/// any other failure throws std::bad_alloc (never a null pointer).
void* scalableMalloc(std::size_t bytes);
/// Returns memory to the scalable allocator; null is accepted.
void scalableFree(void* pointer);
/// Grows or shrinks a block, keeping its leading min(old, new) bytes; a null
/// pointer allocates afresh and a zero size frees and returns null. On
/// failure throws std::bad_alloc and leaves the old block untouched.
void* scalableRealloc(void* pointer, std::size_t bytes);

/// Owning array of trivially copyable T. Elements are raw bytes: never
/// constructed or destroyed, copied with memcpy. No bounds checks.
template <typename T>
class PrimitiveArray {
  static_assert(std::is_trivially_copyable_v<T>, "PrimitiveArray holds plain numbers");

public:
  PrimitiveArray() noexcept = default;
  /// `count` uninitialised elements.
  explicit PrimitiveArray(std::uint64_t count) : data_(allocate(count)), size_(count) {}
  /// `count` copies of `value`.
  PrimitiveArray(std::uint64_t count, const T& value) : PrimitiveArray(count) {
    for (std::uint64_t i = 0; i < count; ++i) data_[i] = value;
  }
  PrimitiveArray(const PrimitiveArray& other) : PrimitiveArray(other.size_) {
    if (size_ != 0) std::memcpy(data_, other.data_, byteCount(size_));
  }
  PrimitiveArray(PrimitiveArray&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  PrimitiveArray& operator=(PrimitiveArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  PrimitiveArray& operator=(const PrimitiveArray&) = delete;
  ~PrimitiveArray() { release(); }

  /// Keeps the first min(old, new) elements; the rest are uninitialised.
  void resize(std::uint64_t count) {
    data_ = static_cast<T*>(scalableRealloc(data_, count == 0 ? 0 : byteCount(count)));
    size_ = count;
  }
  /// Frees the buffer; the array is empty afterwards. Safe to call twice.
  void release() noexcept {
    scalableFree(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

private:
  static std::size_t byteCount(std::uint64_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<std::size_t>(count) * sizeof(T);
  }
  static T* allocate(std::uint64_t count) {
    return count == 0 ? nullptr : static_cast<T*>(scalableMalloc(byteCount(count)));
  }

  T* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace Orvane
