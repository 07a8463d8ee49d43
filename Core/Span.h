#pragma once
// A non-owning view of a contiguous run of elements: a pointer and a count.

#include <cstddef>
#include <type_traits>
#include <vector>

namespace Orvane {

template <typename T>
class Span {
public:
  Span() = default;
  Span(T* data, std::size_t size) : data_(data), size_(size) {}
  // Implicit, so that a vector can be passed where a span is taken; only
  // vectors whose elements are T, so that overloads on span types resolve.
  template <typename U, typename Allocator, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Span(std::vector<U, Allocator>& v) : data_(v.data()), size_(v.size()) {}
  template <typename U, typename Allocator, typename = std::enable_if_t<std::is_convertible_v<const U*, T*>>>
  Span(const std::vector<U, Allocator>& v) : data_(v.data()), size_(v.size()) {}

  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) const { return data_[i]; }

private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace Orvane
