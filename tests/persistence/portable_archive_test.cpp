// Oracle: the byte values worked out by hand from the coding (size byte, then
// the significant bytes least significant first), both ways.
#include "persistence/portable_iarchive.h"
#include "persistence/portable_oarchive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <gtest/gtest.h>

#include "fixtures/ArchiveBytes.h"
#include "fixtures/Random.h"

namespace {

using boost::archive::portable_iarchive;
using boost::archive::portable_oarchive;
using Orvane::test::hexBytes;
using Orvane::test::parseHex;

/// A class type with class information and the highest class version that
/// the archive library allows.
struct Versioned {
  int value = 0;
  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& value;
  }
};

}  // namespace

BOOST_CLASS_VERSION(Versioned, 255)

namespace {

/// The bytes after the header of a stream holding `value`.
template <class T>
std::string payloadOf(const T& value, unsigned int flags = 0) {
  std::stringbuf buffer;
  {
    portable_oarchive archive(buffer, flags);
    archive << value;
  }
  const std::string bytes = hexBytes(buffer.str());
  EXPECT_EQ(bytes.substr(0, 8), "7F 01 11");
  return bytes.size() > 9 ? bytes.substr(9) : "";
}

/// `payload` read as a T from a stream of the given library version.
template <class T>
T loadPayload(const std::string& payload, std::uint16_t library = 17, unsigned int flags = 0) {
  std::string stream = "\x7F";
  if (library == 0) {
    stream += '\0';
  } else {
    stream += library < 256 ? std::string{'\x01', static_cast<char>(library)}
                            : std::string{'\x02', static_cast<char>(library & 0xFF), static_cast<char>(library >> 8)};
  }
  stream += parseHex(payload);
  std::stringbuf buffer(stream);
  portable_iarchive archive(buffer, flags);
  T value{};
  archive >> value;
  return value;
}

/// The message of the archive exception that `call` raises, or "" when none.
std::string archiveError(const std::function<void()>& call) {
  try {
    call();
  } catch (const boost::archive::archive_exception& e) {
    return e.what();
  }
  return "";
}

template <class T>
std::string loadError(const std::string& payload, std::uint16_t library = 17, unsigned int flags = 0) {
  return archiveError([&] { loadPayload<T>(payload, library, flags); });
}

template <class Float, class Bits>
Bits bitsOf(Float value) {
  Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

template <class Float, class Bits>
Float floatOf(Bits bits) {
  Float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ---------------------------------------------------------------------------
// Worked values

template <class T>
void expectBothWays(const T& value, const std::string& bytes) {
  EXPECT_EQ(payloadOf(value), bytes) << "saving " << value;
  EXPECT_EQ(loadPayload<T>(bytes), value) << "loading " << bytes;
}

TEST(PortableArchive, WorkedIntegersBothWays) {
  const std::pair<std::int32_t, const char*> int32Cases[] = {
      {0, "00"},          {1, "01 01"},         {-1, "FF FF"},
      {128, "01 80"},     {256, "02 00 01"},    {-129, "FF 7F"},
      {-257, "FE FF FE"}, {0x12345678, "04 78 56 34 12"},
      {std::numeric_limits<std::int32_t>::min(), "FC 00 00 00 80"},
  };
  for (const auto& [value, bytes] : int32Cases) expectBothWays(value, bytes);
  expectBothWays(std::uint32_t{0xFFFFFFFFu}, "04 FF FF FF FF");
  expectBothWays(std::uint16_t{17}, "01 11");
  expectBothWays(-(std::int64_t{1} << 40), "FB 00 00 00 00 00");
  expectBothWays(std::numeric_limits<std::uint64_t>::max(), "08 FF FF FF FF FF FF FF FF");
  expectBothWays(std::int8_t{-128}, "FF 80");
  // A char is a signed 8-bit value.
  EXPECT_EQ(payloadOf('\xFE'), "FF FE");
  EXPECT_EQ(loadPayload<char>("FF FE"), '\xFE');
}

TEST(PortableArchive, IntegersRoundTripThroughEveryWidth) {
  auto rng = Orvane::test::seededEngine(13101);
  for (int i = 0; i < 2000; ++i) {
    const int shift = static_cast<int>(rng() % 64);
    const auto value = static_cast<std::int64_t>(rng()) >> shift;
    ASSERT_EQ(loadPayload<std::int64_t>(payloadOf(value)), value);
    const auto unsignedValue = rng() >> shift;
    ASSERT_EQ(loadPayload<std::uint64_t>(payloadOf(unsignedValue)), unsignedValue);
  }
  // A value reads back into any type of its signedness that holds it.
  EXPECT_EQ(loadPayload<std::uint32_t>(payloadOf(std::uint64_t{4000000000u})), 4000000000u);
  EXPECT_EQ(loadPayload<std::int16_t>(payloadOf(std::int64_t{-300})), -300);
  EXPECT_EQ(loadPayload<std::uint8_t>(payloadOf(std::uint16_t{0})), 0);
}

TEST(PortableArchive, WorkedBoolsFloatsAndStrings) {
  expectBothWays(false, "00");
  expectBothWays(true, "01 54");
  EXPECT_EQ(payloadOf(0.0f), "00");
  EXPECT_EQ(payloadOf(-0.0f), "04 00 00 00 80");
  EXPECT_EQ(payloadOf(1.0f), "04 00 00 80 3F");
  EXPECT_EQ(payloadOf(std::numeric_limits<float>::quiet_NaN()), "04 FF FF FF 7F");
  EXPECT_EQ(payloadOf(1.0), "08 00 00 00 00 00 00 F0 3F");
  expectBothWays(std::string("ab"), "01 02 61 62");
  expectBothWays(std::string(), "00");
  EXPECT_EQ(payloadOf(std::vector<int>{5, -3}), "01 02 00 01 05 FF FD");
  EXPECT_EQ(loadPayload<std::vector<int>>("01 02 00 01 05 FF FD"), (std::vector<int>{5, -3}));
}

TEST(PortableArchive, FloatBitPatternsSurvive) {
  const float floats[] = {-0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min(), -1.5e-30f, 3.4e38f};
  for (const float value : floats) {
    EXPECT_EQ((bitsOf<float, std::uint32_t>(loadPayload<float>(payloadOf(value)))), (bitsOf<float, std::uint32_t>(value)));
  }
  const double doubles[] = {-0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::denorm_min(), -2.5e300, 0.1};
  for (const double value : doubles) {
    EXPECT_EQ((bitsOf<double, std::uint64_t>(loadPayload<double>(payloadOf(value)))), (bitsOf<double, std::uint64_t>(value)));
  }
  // A NaN of any sign and payload becomes the one stored pattern.
  const float nanWithPayload = floatOf<float, std::uint32_t>(0xFFC01234u);
  EXPECT_EQ((bitsOf<float, std::uint32_t>(loadPayload<float>(payloadOf(nanWithPayload)))), 0x7FFFFFFFu);
  const double doubleNaN = floatOf<double, std::uint64_t>(0xFFF8000000000ABCull);
  EXPECT_EQ(payloadOf(doubleNaN), "08 FF FF FF FF FF FF FF 7F");
}

TEST(PortableArchive, NonFiniteFloatsRefusedUnderTheFlag) {
  constexpr unsigned int refuse = boost::archive::portable_refuse_non_finite;
  const std::pair<double, const char*> cases[] = {
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const auto& [value, text] : cases) {
    const std::string message = std::string("serialization of illegal floating point value: ") + text;
    EXPECT_EQ(archiveError([&] { payloadOf(value, refuse); }), message);
    EXPECT_EQ(archiveError([&] { payloadOf(static_cast<float>(value), refuse); }), message);
  }
  // Reading: the stored pattern of +inf and of the NaN.
  EXPECT_EQ(loadError<float>("04 00 00 80 7F", 17, refuse), "serialization of illegal floating point value: inf");
  EXPECT_EQ(loadError<double>("08 FF FF FF FF FF FF FF 7F", 17, refuse),
            "serialization of illegal floating point value: nan");
  // The same inside vectors of numbers.
  const std::vector<float> withInfinity{1.0f, 2.0f, 3.0f, std::numeric_limits<float>::infinity(), 5.0f};
  EXPECT_EQ(loadError<std::vector<float>>(payloadOf(withInfinity), 17, refuse),
            "serialization of illegal floating point value: inf");
  EXPECT_EQ(archiveError([&] { payloadOf(withInfinity, refuse); }), "serialization of illegal floating point value: inf");
  EXPECT_EQ(loadPayload<std::vector<float>>(payloadOf(withInfinity)), withInfinity);
  // Without the flag both are plain values, and finite ones pass with it.
  EXPECT_TRUE(std::isinf(loadPayload<float>("04 00 00 80 7F")));
  EXPECT_EQ(loadPayload<double>(payloadOf(2.5, refuse), 17, refuse), 2.5);
}

/// A stream buffer over a string whose get and put areas hold only `window`
/// bytes at a time, and which cannot seek: values straddle the areas' ends.
class WindowBuffer : public std::streambuf {
public:
  explicit WindowBuffer(std::size_t window, std::string input = "") : window_(window), input_(std::move(input)) {
    area_.resize(window);
    setp(area_.data(), area_.data() + window);
  }
  std::string written() {
    sync();
    return output_;
  }

protected:
  int_type overflow(int_type c) override {
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    output_.append(pbase(), pptr());
    setp(area_.data(), area_.data() + window_);
    return 0;
  }
  int_type underflow() override {
    if (read_ >= input_.size()) return traits_type::eof();
    const std::size_t size = std::min(window_, input_.size() - read_);
    inputArea_.assign(input_, read_, size);
    read_ += size;
    setg(&inputArea_[0], &inputArea_[0], &inputArea_[0] + size);
    return traits_type::to_int_type(inputArea_[0]);
  }

private:
  std::size_t window_;
  std::string input_;
  std::string area_;
  std::string output_;
  std::string inputArea_;
  std::size_t read_ = 0;
};

/// The stream of a vector written item by item, as the archive library's
/// own path for a vector of a primitive type writes it.
template <class T>
std::string itemByItem(const std::vector<T>& items) {
  std::stringbuf buffer;
  portable_oarchive archive(buffer);
  archive << boost::serialization::collection_size_type(items.size());
  archive << boost::serialization::item_version_type(0);
  for (const T& item : items) archive << item;
  return buffer.str();
}

template <class T>
std::vector<T> sampleValues(std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::vector<T> values{T(0), std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest()};
  if constexpr (std::is_floating_point_v<T>) {
    values.insert(values.end(), {T(1), T(-0.0), std::numeric_limits<T>::infinity(), std::numeric_limits<T>::denorm_min()});
    std::normal_distribution<T> normal(0, 100);
    for (int i = 0; i < 3000; ++i) values.push_back(i % 7 == 0 ? std::round(normal(rng)) : normal(rng));
    // Values of other coded sizes amid runs of full-width ones.
    for (std::size_t i = 500; i < values.size(); i += 499) {
      values[i] = i % 3 == 0 ? T(0) : i % 3 == 1 ? std::numeric_limits<T>::denorm_min() : -std::numeric_limits<T>::infinity();
    }
  } else {
    // Runs of one coded size and mixed sizes, both signs.
    for (int i = 0; i < 3000; ++i) {
      const int shift = (i / 40) % 2 == 0 ? 8 * static_cast<int>((i / 80) % sizeof(T)) : static_cast<int>(rng() % 64);
      values.push_back(static_cast<T>(rng() >> std::min(63, shift)));
    }
  }
  return values;
}

template <class T>
void expectVectorCoding(std::uint64_t salt) {
  const std::vector<T> values = sampleValues<T>(salt);
  SCOPED_TRACE(typeid(T).name());
  std::stringbuf buffer;
  {
    portable_oarchive archive(buffer);
    archive << values;
  }
  const std::string expected = itemByItem(values);
  ASSERT_EQ(buffer.str(), expected);
  for (std::size_t window : {1, 7, 16, 100}) {
    SCOPED_TRACE(window);
    WindowBuffer out(window);
    {
      portable_oarchive archive(out);
      archive << values;
    }
    ASSERT_EQ(out.written(), expected) << "window " << window;
    WindowBuffer in(window, expected + "\x01\x05");
    portable_iarchive archive(in);
    std::vector<T> loaded(3, T(7));
    archive >> loaded;
    ASSERT_EQ(std::memcmp(loaded.data(), values.data(), values.size() * sizeof(T)), 0) << "window " << window;
    ASSERT_EQ(loaded.size(), values.size());
    // Nothing past the vector was read.
    std::int8_t after = 0;
    archive >> after;
    EXPECT_EQ(after, 5);
  }
}

TEST(PortableArchive, VectorsOfNumbersAsItemByItem) {
  // Oracle: the archive library's item-by-item path, through buffers of
  // every size from one byte up.
  expectVectorCoding<char>(1);
  expectVectorCoding<signed char>(2);
  expectVectorCoding<unsigned char>(3);
  expectVectorCoding<std::int16_t>(4);
  expectVectorCoding<std::uint16_t>(5);
  expectVectorCoding<std::int32_t>(6);
  expectVectorCoding<std::uint32_t>(7);
  expectVectorCoding<std::int64_t>(8);
  expectVectorCoding<std::uint64_t>(9);
  expectVectorCoding<float>(10);
  expectVectorCoding<double>(11);
}

// ---------------------------------------------------------------------------
// Refusals

TEST(PortableArchive, HeaderRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "input stream error"},
      {"7F", "input stream error"},
      {"7F 02 11", "input stream error"},
      {"7E 01 11", "invalid signature"},
      {"7F 01 12", "unsupported version"},
      {"7F 02 00 01", "unsupported version"},
      {"7F FF 01", "cannot read a negative number into an unsigned type"},
      {"7F 03 00 00 00", "requested integer size exceeds type size: 3"},
  };
  for (const auto& [header, message] : cases) {
    std::stringbuf buffer(parseHex(header));
    EXPECT_EQ(archiveError([&] { portable_iarchive archive(buffer); }), message) << header;
  }
  // 7F 00: library version 0 is accepted.
  std::stringbuf buffer(parseHex("7F 00"));
  portable_iarchive archive(buffer);
  EXPECT_EQ(archive.get_library_version(), boost::serialization::library_version_type(0));
}

TEST(PortableArchive, ValueRefusals) {
  EXPECT_EQ(loadError<std::int32_t>("05 00 00 00 00 01"), "requested integer size exceeds type size: 5");
  EXPECT_EQ(loadError<std::int32_t>("FB 00 00 00 00 01"), "requested integer size exceeds type size: -5");
  EXPECT_EQ(loadError<std::uint32_t>("FF 01"), "cannot read a negative number into an unsigned type");
  // The sign test comes before the size test.
  EXPECT_EQ(loadError<std::uint8_t>("F0"), "cannot read a negative number into an unsigned type");
  EXPECT_EQ(loadError<std::int16_t>("03 00 00 01"), "requested integer size exceeds type size: 3");
  EXPECT_EQ(loadPayload<bool>("01 00"), false);
  EXPECT_EQ(loadPayload<bool>("01 54"), true);
  EXPECT_EQ(loadError<bool>("02"), "requested integer size exceeds type size: 2");
  EXPECT_EQ(loadError<bool>("FE"), "requested integer size exceeds type size: -2");
  // The same inside a vector of numbers.
  EXPECT_EQ(loadError<std::vector<float>>("01 02 00 04 00 00 80 3F FC 00 00 80 3F"),
            "cannot read a negative number into an unsigned type");
  EXPECT_EQ(loadError<std::vector<std::int16_t>>("01 01 00 03 00 00 01"),
            "requested integer size exceeds type size: 3");
  // Class names: 127 characters at most, refused after they are read.
  const auto readClassName = [](std::size_t length) {
    std::stringbuf buffer(parseHex("7F 01 11 01") + std::string(1, static_cast<char>(length)) + std::string(length, 'a'));
    portable_iarchive archive(buffer);
    char name[BOOST_SERIALIZATION_MAX_KEY_SIZE];
    boost::archive::class_name_type className(name);
    archive >> className;
    return std::string(name);
  };
  EXPECT_EQ(readClassName(127), std::string(127, 'a'));
  EXPECT_EQ(archiveError([&] { readClassName(128); }), "class name too long");
  // A stream that ends inside a value.
  EXPECT_EQ(loadError<std::int32_t>("04 78 56"), "input stream error");
  EXPECT_EQ(loadError<std::int32_t>(""), "input stream error");
  EXPECT_EQ(loadError<bool>("01"), "input stream error");
  EXPECT_EQ(loadError<std::string>("01 03 61 62"), "input stream error");
}

TEST(PortableArchive, CountsAndLengthsBoundedByTheBytesLeft) {
  // Each asks for more room than there is memory before a single item is
  // read; without the bound the allocation would fail with another error.
  const std::string huge = "08 00 00 00 00 00 00 00 40 ";
  EXPECT_EQ(loadError<std::string>(huge + "61"), "input stream error");
  EXPECT_EQ(loadError<std::vector<double>>(huge + "00 01 01"), "input stream error");
  EXPECT_EQ(loadError<std::vector<std::vector<int>>>("00 00 01 02 00 " + huge + "00"), "input stream error");
  // Exactly as many bytes as items is enough.
  EXPECT_EQ(loadPayload<std::vector<int>>("01 03 00 00 00 00"), (std::vector<int>{0, 0, 0}));
}

TEST(PortableArchive, OutputStreamThatFillsUp) {
  // A stream buffer that takes at most 6 bytes.
  struct SmallBuffer : std::streambuf {
    char bytes[6];
    SmallBuffer() { setp(bytes, bytes + sizeof bytes); }
  };
  SmallBuffer small;
  portable_oarchive archive(small);
  archive << std::int32_t{1};
  EXPECT_EQ(archiveError([&] { archive << std::int32_t{1}; }), "output stream error");
  SmallBuffer tiny;
  EXPECT_EQ(archiveError([&] {
              portable_oarchive other(tiny);
              other << std::string("too long");
            }),
            "output stream error");
}

// ---------------------------------------------------------------------------
// Widths of the framing tags by stored library version

TEST(PortableArchive, TagWidthsFollowTheStoredLibraryVersion) {
  // Versioned: preamble (tracking flag, class version), then the int. The
  // class version 5 stored in two bytes is too wide where it is read as 8 bits.
  const std::string wideClassVersion = "00 02 05 00 01 07";
  const std::string tooWide = "requested integer size exceeds type size: 2";
  for (std::uint16_t library = 0; library <= 17; ++library) {
    const bool eightBits = (library >= 3 && library <= 5) || library == 7;
    EXPECT_EQ(loadError<Versioned>(wideClassVersion, library), eightBits ? tooWide : "") << "library " << library;
  }
  EXPECT_EQ(loadPayload<Versioned>("00 01 03 01 07", 3).value, 7);
  // The tracking flag is one unsigned byte in every version.
  EXPECT_EQ(loadError<Versioned>("02 00 01 00 01 07", 12), tooWide);

  // Collection counts: 32 bits up to version 5, 64 bits after (the count 2
  // stored in five bytes).
  const std::string count5Bytes = "05 02 00 00 00 00 00 01 01 01 02";
  EXPECT_EQ(loadError<std::vector<int>>(count5Bytes, 5), "requested integer size exceeds type size: 5");
  EXPECT_EQ(loadPayload<std::vector<int>>(count5Bytes, 6), (std::vector<int>{1, 2}));
  // A short count reads the same at both widths; item versions only above 3.
  EXPECT_EQ(loadPayload<std::vector<int>>("01 02 01 05 FF FD", 3), (std::vector<int>{5, -3}));
  EXPECT_EQ(loadPayload<std::vector<int>>("01 02 00 01 05 FF FD", 4), (std::vector<int>{5, -3}));
  EXPECT_EQ(loadPayload<std::vector<int>>("01 02 01 05 FF FD", 0), (std::vector<int>{5, -3}));
}

TEST(PortableArchive, NullPointerIdByLibraryVersion) {
  const Versioned* null = nullptr;
  EXPECT_EQ(payloadOf(null), "02 FF FF");
  for (std::uint16_t library : {0, 7, 8, 17}) {
    EXPECT_EQ(loadPayload<Versioned*>("02 FF FF", library), nullptr) << "library " << library;
  }
  // Up to version 7 the class id is signed, so FF FF is -1 as well; after
  // it, a negative size byte has no place in an unsigned id.
  EXPECT_EQ(loadPayload<Versioned*>("FF FF", 7), nullptr);
  EXPECT_EQ(loadError<Versioned*>("FF FF", 8), "cannot read a negative number into an unsigned type");
}

TEST(PortableArchive, PointersKeepSharingThroughTheStream) {
  // Two pointers to one object: class id 0, preamble (tracked, version 255),
  // object id 0 and the fields; then class id 0 and the object reference 0.
  Versioned object;
  object.value = 9;
  const std::pair<Versioned*, Versioned*> pair{&object, &object};
  std::stringbuf buffer;
  {
    portable_oarchive archive(buffer);
    archive << pair.first << pair.second;
  }
  EXPECT_EQ(hexBytes(buffer.str()), "7F 01 11 00 01 01 01 FF 00 01 09 00 00");
  portable_iarchive archive(buffer);
  Versioned* first = nullptr;
  Versioned* second = nullptr;
  archive >> first >> second;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->value, 9);
  delete first;
}

}  // namespace
