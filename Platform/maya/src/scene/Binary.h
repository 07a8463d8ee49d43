#pragma once
// The byte side of `.omb` files: records of a tag, a u32 payload length and
// the payload, with little-endian integers, doubles as their bit patterns and
// strings as a u32 length and bytes.

#include <cstdint>
#include <cstring>
#include <string>

#include "scene/SceneFile.h"

namespace mstandin::file {

/// Appends one record; its length is filled in when it goes out of scope.
class Record {
public:
  Record(std::string& out, Tag tag) : out_(out) {
    out_ += static_cast<char>(tag);
    at_ = out_.size();
    out_.append(4, '\0');
  }
  ~Record() {
    const std::uint64_t n = out_.size() - at_ - 4;
    for (int i = 0; i < 4; ++i) out_[at_ + i] = static_cast<char>((n >> (8 * i)) & 0xff);
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  void u8(std::uint8_t v) { out_ += static_cast<char>(v); }
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  void i64(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>((u >> (8 * i)) & 0xff);
  }
  void f64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    i64(static_cast<std::int64_t>(u));
  }
  void raw(const char* p, std::size_t n) { out_.append(p, n); }
  void str(const std::string& s) {
    u32(s.size());
    raw(s.data(), s.size());
  }

private:
  std::string& out_;
  std::size_t at_ = 0;
};

/// Reads inside one record: every read checks the bytes left first.
class Cursor {
public:
  Cursor(const char* p, std::size_t n) : p_(p), n_(n) {}
  std::size_t left() const { return n_ - i_; }
  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<std::uint8_t>(p_[i_++]);
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p_[i_ + i])) << (8 * i);
    i_ += 4;
    return true;
  }
  bool i64(std::int64_t& v) {
    if (left() < 8) return false;
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(static_cast<unsigned char>(p_[i_ + i])) << (8 * i);
    i_ += 8;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool f64(double& v) {
    std::int64_t u;
    if (!i64(u)) return false;
    std::memcpy(&v, &u, 8);
    return true;
  }
  /// A count of items of `itemBytes` each that the bytes left can hold.
  bool count(std::uint32_t& n, std::size_t itemBytes) { return u32(n) && static_cast<std::uint64_t>(n) * itemBytes <= left(); }
  bool raw(const char*& p, std::size_t n) {
    if (left() < n) return false;
    p = p_ + i_;
    i_ += n;
    return true;
  }
  bool skip(std::size_t n) {
    if (left() < n) return false;
    i_ += n;
    return true;
  }
  /// Steps over a string without reading it.
  bool skipStr() {
    std::uint32_t n;
    return u32(n) && skip(n);
  }
  bool str(std::string& s) {
    std::uint32_t n;
    const char* p;
    if (!u32(n) || !raw(p, n)) return false;
    s.assign(p, n);
    return true;
  }

private:
  const char* p_;
  std::size_t n_, i_ = 0;
};

}  // namespace mstandin::file
