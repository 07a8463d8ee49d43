// The block stream buffers: every write the writer makes is a whole block at
// a block boundary but the last, the bytes arrive as given whatever the mix
// of small and large puts, a failed write shows in the stream and in
// finish(), and the reader hands back exactly the file's bytes, through its
// buffer or straight into the request, also when the file ends inside one.

#include "Tavrin/BlockFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Orvane {
namespace {

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

// Puts of these sizes, 0 meaning one sputc.
const std::vector<std::size_t> kPuts{0, 1, 5, 0, 64, 63, 65, 0, 200, 3, 1000, 0, 2, 129, 7};

TEST(BlockFile, WriterSendsWholeAlignedBlocksAndTheRestOnFinish) {
  // A packet socket keeps the boundary of every write.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  constexpr std::size_t kBlock = 64;
  const std::string source = pattern(4096);
  std::string expected;
  {
    BlockFileWriter buffer(fds[0], kBlock);
    std::ostream out(&buffer);
    std::size_t at = 0;
    for (const std::size_t size : kPuts) {
      if (size == 0) {
        out.put(source[at]);
        ++at;
      } else {
        out.write(source.data() + at, static_cast<std::streamsize>(size));
        at += size;
      }
      // A flush of the stream writes nothing that is not a whole block.
      out.flush();
    }
    expected = source.substr(0, at);
    EXPECT_TRUE(out);
    EXPECT_TRUE(buffer.finish());
    EXPECT_TRUE(buffer.finish());
  }
  ::close(fds[0]);
  std::string received;
  std::vector<std::size_t> sizes;
  std::vector<char> packet(4 * kBlock);
  for (ssize_t n; (n = ::recv(fds[1], packet.data(), packet.size(), 0)) > 0;) {
    sizes.push_back(static_cast<std::size_t>(n));
    received.append(packet.data(), static_cast<std::size_t>(n));
  }
  ::close(fds[1]);
  EXPECT_EQ(received, expected);
  ASSERT_EQ(sizes.size(), (expected.size() + kBlock - 1) / kBlock);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kBlock) << i;
  EXPECT_EQ(sizes.back(), expected.size() % kBlock == 0 ? kBlock : expected.size() % kBlock);
}

TEST(BlockFile, AFailedWriteBreaksTheStreamAndFinish) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    BlockFileWriter buffer(fd, 16);
    std::ostream out(&buffer);
    out.write("0123456789", 10);
    EXPECT_TRUE(out);  // still buffered
    out.write("0123456789", 10);
    EXPECT_FALSE(out);
    EXPECT_FALSE(buffer.finish());
  }
  {
    // Nothing fails before finish: it reports the last write.
    BlockFileWriter buffer(fd, 16);
    std::ostream out(&buffer);
    out.write("0123", 4);
    EXPECT_TRUE(out);
    EXPECT_FALSE(buffer.finish());
  }
  ::close(fd);
}

TEST(BlockFile, ReaderReturnsTheFileInAnyMixOfReads) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("orvane-blockfile-" + std::to_string(::getpid()))).string();
  const std::string source = pattern(3000);
  std::ofstream(path, std::ios::binary).write(source.data(), static_cast<std::streamsize>(source.size()));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    BlockFileReader buffer(fd, 256);
    std::istream in(&buffer);
    std::string got;
    std::vector<char> chunk(2000);
    for (const std::size_t size : kPuts) {
      if (size == 0) {
        got.push_back(static_cast<char>(in.get()));
      } else {
        in.read(chunk.data(), static_cast<std::streamsize>(size));
        ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(size));
        got.append(chunk.data(), size);
      }
    }
    ASSERT_TRUE(in);
    EXPECT_EQ(got, source.substr(0, got.size()));
    // A request past the end gets what is left and fails the stream.
    const std::size_t left = source.size() - got.size();
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    EXPECT_FALSE(in);
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(left));
    EXPECT_EQ(std::string(chunk.data(), left), source.substr(got.size()));
    in.clear();
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  }
  ::close(fd);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace Orvane
