/*
 * Moves bytes between standard streams and a file descriptor through one fixed buffer. Output
 * piles up in the buffer until it is full, and flushBlock then writes it out and empties it;
 * finish must be called last to write the remainder. Input refills the buffer when it runs dry,
 * except that large requests skip it. A failed write or the end of input is remembered in a flag,
 * after which no further system call is made.
 */
#include "Tavrin/BlockFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Orvane {

// At least one byte, as an empty buffer would count as full for ever and xsputn would loop without
// progress.
BlockFileWriter::BlockFileWriter(int fd, std::size_t blockBytes) : fd_(fd), buffer_(std::max<std::size_t>(blockBytes, 1)) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool BlockFileWriter::writeAll(const char* data, std::size_t size) {
  while (size > 0 && !failed_) {
    // The kernel may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      failed_ = true;
      break;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return !failed_;
}

bool BlockFileWriter::flushBlock() {
  const bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return ok;
}

BlockFileWriter::int_type BlockFileWriter::overflow(int_type ch) {
  // Called with the buffer full.
  if (pptr() == epptr() && !flushBlock()) return traits_type::eof();
  // An eof argument asks only for room, so nothing is stored; not_eof reports success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize BlockFileWriter::xsputn(const char* s, std::streamsize n) {
  if (failed_ || n <= 0) return 0;
  std::size_t left = static_cast<std::size_t>(n);
  while (left > 0) {
    const std::size_t take = std::min(static_cast<std::size_t>(epptr() - pptr()), left);
    std::memcpy(pptr(), s, take);
    pbump(static_cast<int>(take));
    s += take;
    left -= take;
    if (pptr() == epptr() && !flushBlock()) return 0;
  }
  return n;
}

bool BlockFileWriter::finish() {
  if (!failed_ && pptr() != pbase()) flushBlock();
  return !failed_;
}

// With the default block of 1048576 bytes, directBytes_ comes to 16384.
BlockFileReader::BlockFileReader(int fd, std::size_t blockBytes)
    : fd_(fd), buffer_(std::max<std::size_t>(blockBytes, 1)), directBytes_(std::max<std::size_t>(buffer_.size() / 64, 1)) {
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

std::size_t BlockFileReader::readSome(char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size && !ended_) {
    const ssize_t done = ::read(fd_, data + got, size - got);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      ended_ = true;
      break;
    }
    got += static_cast<std::size_t>(done);
  }
  return got;
}

BlockFileReader::int_type BlockFileReader::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t got = readSome(buffer_.data(), buffer_.size());
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize BlockFileReader::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (gptr() == egptr() && static_cast<std::size_t>(n - done) >= directBytes_) {
      // The buffer is empty and the rest is large: it goes straight to the caller.
      const std::size_t got = readSome(s + done, static_cast<std::size_t>(n - done));
      done += static_cast<std::streamsize>(got);
      break;
    }
    // underflow refills only an empty buffer, so bytes already buffered are handed out first.
    if (underflow() == traits_type::eof()) break;
    const std::streamsize take = std::min(n - done, static_cast<std::streamsize>(egptr() - gptr()));
    std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
    gbump(static_cast<int>(take));
    done += take;
  }
  return done;
}

}  // namespace Orvane
