/*
 * Checks that an integrator state survives being written to a binary stream and read back bit for
 * bit, and that a bad stream is noticed. The record asserted here is the time step as 8 bytes,
 * then five vectors, each an 8-byte count followed by its doubles. The helpers turn a state, a
 * double or a count into bytes, so the tests can build records by hand, cut or corrupt them and
 * feed them back through readFrom. States are compared with sameBits, because == would reject
 * equal NaNs and accept -0.0 for 0.0.
 */
#include "Halden/integratorState.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytesOf(const IntegratorState& state) {
  std::ostringstream out(std::ios::binary);
  state.write(out);
  const std::string s = out.str();
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> bytesOf(double value) {
  std::vector<std::uint8_t> b(8);
  std::memcpy(b.data(), &value, 8);
  return b;
}

// The two arguments must be different vectors, since inserting a vector's own range into itself is
// undefined.
void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

std::vector<std::uint8_t> countBytes(std::uint64_t count) {
  std::vector<std::uint8_t> b(8);
  std::memcpy(b.data(), &count, 8);
  return b;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // data() of an empty vector may be null, which memcmp must not be given even for zero bytes.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool sameBits(const IntegratorState& a, const IntegratorState& b) {
  return std::memcmp(&a.previousTimestep, &b.previousTimestep, sizeof(double)) == 0 &&
         sameBits(a.displacements, b.displacements) && sameBits(a.velocities, b.velocities) &&
         sameBits(a.accelerations, b.accelerations) && sameBits(a.previousDisplacements, b.previousDisplacements) &&
         sameBits(a.previousVelocities, b.previousVelocities);
}

// The state comes in by value, so the caller's object stays as the reference for what a failed
// read must leave untouched.
IntegratorState readFrom(const std::vector<std::uint8_t>& bytes, IntegratorState state, bool& ok) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
  state.read(in);
  ok = static_cast<bool>(in);
  return state;
}

TEST(IntegratorState, ByteLayout) {
  IntegratorState empty;
  EXPECT_EQ(empty.previousTimestep, -1.0);
  empty.previousTimestep = 0.01;
  std::vector<std::uint8_t> expected{0x7B, 0x14, 0xAE, 0x47, 0xE1, 0x7A, 0x84, 0x3F};
  // Five zero counts follow the time step: 8 + 5 * 8 = 48 bytes.
  expected.resize(48, 0);
  EXPECT_EQ(bytesOf(empty), expected);

  IntegratorState one;
  one.previousTimestep = 0.01;
  one.displacements = {1.0};
  one.velocities = {2.0};
  one.accelerations = {3.0};
  one.previousDisplacements = {4.0};
  one.previousVelocities = {5.0};
  expected.resize(8);
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) {
    append(expected, {1, 0, 0, 0, 0, 0, 0, 0});
    append(expected, bytesOf(v));
  }
  ASSERT_EQ(expected.size(), 88u);
  // 5.0 is spelled out here because bytesOf copies whatever the host stores and would not by
  // itself pin the little-endian order.
  EXPECT_EQ(std::vector<std::uint8_t>(expected.end() - 8, expected.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x14, 0x40}));
  EXPECT_EQ(bytesOf(one), expected);

  const IntegratorState sized(2);
  const std::vector<std::uint8_t> bytes = bytesOf(sized);
  ASSERT_EQ(bytes.size(), 48u + 8 * 10);
  // These bytes are 0x3FA5555555555555, the double nearest 1/24, so the sizing constructor sets a
  // time step where the default one leaves -1.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<std::uint8_t>{0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xA5, 0x3F}));
  EXPECT_EQ(sized.previousVelocities, (std::vector<double>{0.0, 0.0}));
}

TEST(IntegratorState, RoundTripKeepsEveryBitAndStoredLengths) {
  IntegratorState state;
  state.previousTimestep = std::numeric_limits<double>::denorm_min();
  std::uint64_t payload = 0x7FF4000000C0FFEEull;  // a signalling NaN with a payload
  double nan;
  std::memcpy(&nan, &payload, 8);
  state.displacements = {nan, -0.0, std::numeric_limits<double>::infinity()};
  state.velocities = {};
  state.accelerations = {1e-300};
  state.previousDisplacements = {3.0, 4.0};
  state.previousVelocities = {-nan};

  IntegratorState longer(7);  // reading replaces, never keeps the longer vectors
  bool ok = false;
  const IntegratorState back = readFrom(bytesOf(state), longer, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(sameBits(back, state));
  EXPECT_EQ(back.velocities.size(), 0u);
}

TEST(IntegratorState, TruncatedOrCorruptStreamsFailAndLeaveTheStateAlone) {
  IntegratorState state(3);
  state.displacements = {1, 2, 3};
  const std::vector<std::uint8_t> bytes = bytesOf(state);
  IntegratorState before(1);
  before.previousTimestep = 42.0;
  // The record has 8 + 5 * (8 + 24) = 168 bytes, so the cuts fall inside the time step, the counts
  // and the doubles as well as on the borders between them.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    bool ok = true;
    const IntegratorState after =
        readFrom(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), before, ok);
    EXPECT_FALSE(ok) << cut;
    EXPECT_TRUE(sameBits(after, before)) << cut;
  }

  // A count far beyond the stream: fails after reading what is there,
  // without reserving room for the count.
  for (std::uint64_t count : {std::uint64_t{1} << 40, ~std::uint64_t{0}, std::uint64_t{5}}) {
    std::vector<std::uint8_t> corrupt = bytesOf(1.0);
    append(corrupt, countBytes(count));
    // The int converts to double, so this stores 0.0 to 3.0. For the count 5 the stream is just
    // one value short.
    for (int i = 0; i < 4; ++i) append(corrupt, bytesOf(i));
    bool ok = true;
    const IntegratorState after = readFrom(corrupt, before, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(sameBits(after, before));

    // Skipping the 8 bytes of the time step starts the stream at the count. Unlike state.read,
    // this helper hands back the values it got before the stream ran dry.
    std::istringstream in(std::string(corrupt.begin() + 8, corrupt.end()), std::ios::binary);
    std::vector<double> partial{9.0};
    readDoubleVector(in, partial);
    EXPECT_FALSE(in);
    EXPECT_EQ(partial, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
  }
}

TEST(IntegratorState, VectorHelpersMatchTheRecordLayout) {
  std::ostringstream out(std::ios::binary);
  writeDoubleVector(out, {});
  writeDoubleVector(out, {2.5, -1.0});
  const std::string s = out.str();
  EXPECT_EQ(s.size(), 8u + 8u + 16u);
  std::istringstream in(s, std::ios::binary);
  std::vector<double> v{1, 2, 3};
  readDoubleVector(in, v);
  EXPECT_TRUE(v.empty());
  // Lands on the second vector only if the first read consumed its 8-byte count and nothing more.
  readDoubleVector(in, v);
  EXPECT_EQ(v, (std::vector<double>{2.5, -1.0}));
  EXPECT_TRUE(in);
}

}  // namespace
