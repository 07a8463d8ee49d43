#pragma once
// Stream buffers over a file descriptor that move bytes in whole blocks.
//
// The standard file buffer hands every write of a kilobyte or more straight
// to the kernel, so a file made of many mid-sized arrays is written at odd
// offsets, and the file system then works on each page twice (a rig's cache
// file took twice as long to reach the disk that way). The writer here only
// writes whole blocks at offsets that are multiples of the block size; the
// reader reads whole blocks too.

#include <cstddef>
#include <streambuf>
#include <vector>

namespace Orvane {

/// Buffers output and writes it to `fd` in blocks of `blockBytes`; only the
/// last write, from finish(), may be shorter; what finish() does not write
/// is dropped. Does not own the descriptor.
class BlockFileWriter : public std::streambuf {
public:
  static constexpr std::size_t kDefaultBlockBytes = std::size_t(1) << 20;

  explicit BlockFileWriter(int fd, std::size_t blockBytes = kDefaultBlockBytes);
  BlockFileWriter(const BlockFileWriter&) = delete;
  BlockFileWriter& operator=(const BlockFileWriter&) = delete;

  /// Writes what is buffered; false when this or any earlier write failed.
  bool finish();

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  /// Only full blocks leave the buffer before finish(): a flush of the
  /// stream keeps the rest, so that offsets stay aligned.
  int sync() override { return failed_ ? -1 : 0; }

private:
  bool writeAll(const char* data, std::size_t size);
  bool flushBlock();

  int fd_;
  std::vector<char> buffer_;
  bool failed_ = false;
};

/// Reads `fd` through a buffer of `blockBytes`; what is left of a request of
/// at least a 64th of that once the buffer is empty is read straight into
/// the caller's memory, saving a copy. A read error ends the input as the
/// end of the file does. Does not own the descriptor.
class BlockFileReader : public std::streambuf {
public:
  explicit BlockFileReader(int fd, std::size_t blockBytes = BlockFileWriter::kDefaultBlockBytes);
  BlockFileReader(const BlockFileReader&) = delete;
  BlockFileReader& operator=(const BlockFileReader&) = delete;

protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;

private:
  /// Reads up to `size` bytes, fewer only at the end of the file or on an error.
  std::size_t readSome(char* data, std::size_t size);

  int fd_;
  std::vector<char> buffer_;
  std::size_t directBytes_;
  bool ended_ = false;
};

}  // namespace Orvane
