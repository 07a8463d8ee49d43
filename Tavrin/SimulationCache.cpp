/*
 * Stores world states by time, looks them up within a tolerance, merges them between caches and
 * streams them to and from a binary file. Writing copies raw field bytes in a fixed order, and
 * reading takes them back in the same order through a checking reader that throws at the first
 * inconsistency. Both levels of reading work on a local copy and commit at the end, so a failure
 * leaves the caller's frames as they were. The window functions first resolve the tolerance and
 * then share one inclusive test.
 */
#include "Tavrin/SimulationCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"

namespace Orvane {

namespace {

// Values are copied between memory and file byte for byte, with no swapping, so the host's byte
// order is the file's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the cache file is little-endian");

// Items arrive in slices of this many bytes, so that a damaged count costs no
// more memory than the bytes that follow it.
constexpr std::size_t kSliceBytes = 1 << 16;

// Copies the object's memory, so T must be a plain scalar. Records go out field by field, which
// keeps struct padding out of the file.
template <class T>
void put(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void putBool(std::ostream& out, bool value) { put(out, static_cast<std::uint8_t>(value ? 1 : 0)); }

template <class T>
void putArray(std::ostream& out, const std::vector<T>& items) {
  put(out, static_cast<std::uint64_t>(items.size()));
  if (!items.empty()) {
    out.write(reinterpret_cast<const char*>(items.data()), static_cast<std::streamsize>(items.size() * sizeof(T)));
  }
}

// Reads one frame record's fields; every short read throws with the field's name.
class FieldReader {
public:
  explicit FieldReader(std::istream& in) : in_(in) {}

  template <class T>
  T get(const char* what) {
    T value;
    in_.read(reinterpret_cast<char*>(&value), sizeof value);
    // A short read leaves part of the value unset, so both the stream state and the byte count are
    // tested before it is returned.
    if (!in_ || in_.gcount() != static_cast<std::streamsize>(sizeof value)) damaged("the file ends inside {}", what);
    return value;
  }

  bool getBool(const char* what) {
    const auto byte = get<std::uint8_t>(what);
    // Other values are refused rather than taken as true: a byte such as 7 means that the reader
    // is out of step with the record.
    if (byte > 1) damaged("{} is {}, not 0 or 1", what, byte);
    return byte == 1;
  }

  // Grows the array slice by slice as the bytes arrive. With 8-byte items a slice is 65536 / 8 =
  // 8192 entries, so a count of 20000 is read as 8192, 8192 and 3616. If the stream ends early, at
  // most one slice has been allocated beyond the data received, apart from the vector's own
  // growth.
  template <class T>
  void getArray(const char* what, std::vector<T>& items) {
    const auto count = get<std::uint64_t>(what);
    items.clear();
    std::uint64_t done = 0;
    while (done < count) {
      const auto slice = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kSliceBytes / sizeof(T)));
      const std::size_t start = items.size();
      items.resize(start + slice);
      in_.read(reinterpret_cast<char*>(items.data() + start), static_cast<std::streamsize>(slice * sizeof(T)));
      if (!in_ || in_.gcount() != static_cast<std::streamsize>(slice * sizeof(T))) {
        damaged("the file ends inside {} ({} entries announced)", what, count);
      }
      done += slice;
    }
  }

  /// Records are read one by one: a count is never trusted for a reservation.
  template <class Record, class ReadOne>
  void getRecords(const char* what, std::vector<Record>& records, ReadOne&& readOne) {
    const auto count = get<std::uint64_t>(what);
    records.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
      Record record;
      readOne(record);
      records.push_back(std::move(record));
    }
  }

  template <typename... Args>
  [[noreturn]] void damaged(fmt::format_string<Args...> format, Args&&... args) {
    throw std::runtime_error("damaged cache frame: " + fmt::format(format, std::forward<Args>(args)...));
  }

  std::istream& stream() { return in_; }

private:
  std::istream& in_;
};

// Runs a nested reader that throws its own std::runtime_error on damage,
// naming the record it was reading.
template <class F>
void nested(const char* what, F&& read) {
  // Rethrowing as std::runtime_error keeps the one exception type that SimulationCache::read
  // catches and turns into its damaged-file code.
  try {
    read();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(fmt::format("damaged cache frame: {}: {}", what, e.what()));
  }
}

// Inclusive at both ends. A NaN time fails both comparisons and is outside any window, which keeps
// NaN keys from the file out of the ordered map.
bool inWindow(double t, double t0, double t1, double tol) { return t0 - tol <= t && t <= t1 + tol; }

}  // namespace

// The order and width of the fields are the file format: a change here needs the same change in
// read and a new cache version. The body arrays go last, without ids, and are matched to
// softBodyIds by position.
void CachedFrame::write(std::ostream& out) const {
  put(out, stepCount);
  put(out, time);
  putBool(out, useBdf2Next);
  putArray(out, softBodyIds);
  putArray(out, boneIds);
  integratorState.write(out);
  put(out, static_cast<std::uint64_t>(slidingAttachments.size()));
  for (const CachedSlidingAttachment& record : slidingAttachments) {
    put(out, record.uniqueId);
    put(out, record.sourceId);
    put(out, record.targetId);
    record.ds.write(out);
  }
  put(out, static_cast<std::uint64_t>(tissueBoneContacts.size()));
  for (const CachedTissueBoneContacts& record : tissueBoneContacts) {
    put(out, record.tissueId);
    put(out, record.boneId);
    putBool(out, record.isTissueTheSource);
    writeContactArrays(out, record.contacts);
  }
  put(out, static_cast<std::uint64_t>(tissueTissueContacts.size()));
  for (const CachedTissueTissueContacts& record : tissueTissueContacts) {
    put(out, record.tissue2Id);
    put(out, record.tissue1Id);
    writeContactArrays(out, record.contacts);
  }
  put(out, static_cast<std::uint64_t>(muscles.size()));
  for (const CachedMuscle& record : muscles) {
    put(out, record.tissueId);
    put(out, record.fiberIndex);
    writeFiberState(record.state, out);
  }
  put(out, static_cast<std::uint64_t>(bodyBytes.size()));
  for (const std::vector<std::uint8_t>& bytes : bodyBytes) putArray(out, bytes);
}

void CachedFrame::read(std::istream& in) {
  FieldReader reader(in);
  // Fields go into a local frame that is moved into this one after the last check, so an exception
  // on the way changes nothing here.
  CachedFrame frame;
  frame.stepCount = reader.get<std::int32_t>("stepCount");
  frame.time = reader.get<double>("time");
  frame.useBdf2Next = reader.getBool("useBdf2Next");
  reader.getArray("softBodyIds", frame.softBodyIds);
  reader.getArray("boneIds", frame.boneIds);
  frame.integratorState.read(in);
  // The integrator state is read straight from the stream, past the FieldReader, so the stream is
  // tested before the array sizes are compared.
  if (!in) reader.damaged("the file ends inside the integrator state");
  const IntegratorState& s = frame.integratorState;
  const std::size_t n = s.displacements.size();
  // The five arrays run in parallel with three values per vertex, so they need one common length
  // divisible by 3: 12 values are four vertices, 13 are refused.
  if (s.velocities.size() != n || s.accelerations.size() != n || s.previousDisplacements.size() != n ||
      s.previousVelocities.size() != n || n % 3 != 0) {
    reader.damaged("the integrator state's arrays hold {}, {}, {}, {} and {} values", n, s.velocities.size(),
                   s.accelerations.size(), s.previousDisplacements.size(), s.previousVelocities.size());
  }
  reader.getRecords("slidingAttachments", frame.slidingAttachments, [&](CachedSlidingAttachment& record) {
    record.uniqueId = reader.get<std::uint64_t>("a sliding attachment's uniqueId");
    record.sourceId = reader.get<std::uint64_t>("a sliding attachment's sourceId");
    record.targetId = reader.get<std::uint64_t>("a sliding attachment's targetId");
    nested("a sliding attachment's state", [&] { record.ds.read(in); });
  });
  reader.getRecords("tissueBoneContacts", frame.tissueBoneContacts, [&](CachedTissueBoneContacts& record) {
    record.tissueId = reader.get<std::uint64_t>("a tissue-bone contact set's tissueId");
    record.boneId = reader.get<std::uint64_t>("a tissue-bone contact set's boneId");
    record.isTissueTheSource = reader.getBool("a tissue-bone contact set's isTissueTheSource");
    nested("tissue-bone contacts", [&] { record.contacts = readTissueBoneContactArrays(in); });
  });
  reader.getRecords("tissueTissueContacts", frame.tissueTissueContacts, [&](CachedTissueTissueContacts& record) {
    record.tissue2Id = reader.get<std::uint64_t>("a tissue-tissue contact set's tissue2Id");
    record.tissue1Id = reader.get<std::uint64_t>("a tissue-tissue contact set's tissue1Id");
    nested("tissue-tissue contacts", [&] { record.contacts = readTissueTissueContactArrays(in); });
  });
  reader.getRecords("muscles", frame.muscles, [&](CachedMuscle& record) {
    record.tissueId = reader.get<std::uint64_t>("a muscle's tissueId");
    record.fiberIndex = reader.get<std::int32_t>("a muscle's fiberIndex");
    if (!readFiberState(in, record.state)) reader.damaged("the file ends inside a muscle's state");
    // This works because softBodyIds comes earlier in the record and is already complete when the
    // muscles are read.
    if (std::find(frame.softBodyIds.begin(), frame.softBodyIds.end(), record.tissueId) == frame.softBodyIds.end()) {
      reader.damaged("a muscle names soft body {}, which the frame lacks", record.tissueId);
    }
    if (record.fiberIndex < 0) reader.damaged("a muscle names fibre {}", record.fiberIndex);
  });
  reader.getRecords("bodyBytes", frame.bodyBytes,
                    [&](std::vector<std::uint8_t>& bytes) { reader.getArray("a body's bytes", bytes); });
  if (frame.bodyBytes.size() != frame.softBodyIds.size()) {
    reader.damaged("{} body byte arrays for {} soft bodies", frame.bodyBytes.size(), frame.softBodyIds.size());
  }
  *this = std::move(frame);
}

std::optional<std::map<double, CachedFrame>::const_iterator> SimulationCache::findNearest(double t,
                                                                                           double tol) const {
  // A NaN tolerance becomes the cache's own before any comparison, since a comparison with NaN
  // would reject each frame.
  tol = resolve(tol);
  if (frames.empty()) return std::nullopt;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The first frame later than t is r, so its predecessor s is at or before t and an exact match
  // is found as s with distance 0. A missing neighbour counts as infinitely far.
  const auto r = frames.upper_bound(t);
  const bool hasS = r != frames.begin();
  const auto s = hasS ? std::prev(r) : r;
  const double dr = r == frames.end() ? kInf : std::abs(r->first - t);
  const double ds = hasS ? std::abs(s->first - t) : kInf;
  // Written as a negated >= so that a NaN distance, from a NaN t, also ends in no result.
  if (!(tol >= std::min(ds, dr))) return std::nullopt;
  // The strict comparison decides ties: with frames at 1 and 2, t = 1.5 and a tolerance of 1, both
  // distances are 0.5 and the frame at 2 is returned.
  return ds < dr ? s : r;
}

void SimulationCache::eraseFrames(double t0, double t1, double tol) {
  tol = resolve(tol);
  for (auto it = frames.begin(); it != frames.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = inWindow(it->first, t0, t1, tol) ? frames.erase(it) : std::next(it);
  }
}

void SimulationCache::merge(const SimulationCache& other, double t0, double t1, double tol) {
  tol = resolve(tol);
  for (const auto& [t, frame] : other.frames) {
    if (!inWindow(t, t0, t1, tol)) continue;
    // The search also sees frames inserted earlier in this loop, so two incoming frames within the
    // tolerance of each other leave just the later one. A frame at exactly t is the nearest one
    // and is erased here, so the emplace below finds its key free.
    if (const auto nearest = findNearest(t, tol)) frames.erase(*nearest);
    frames.emplace(t, frame);
  }
}

void SimulationCache::merge(SimulationCache&& other, double t0, double t1, double tol) {
  tol = resolve(tol);
  for (auto& [t, frame] : other.frames) {
    if (!inWindow(t, t0, t1, tol)) continue;
    if (const auto nearest = findNearest(t, tol)) frames.erase(*nearest);
    frames.emplace(t, std::move(frame));
  }
  // The whole source is emptied, so its frames outside the window are dropped as well, not kept
  // there.
  other.frames.clear();
}

std::pair<double, double> SimulationCache::write(std::ostream& out, double t0, double t1, double tol) const {
  tol = resolve(tol);
  // The frame count precedes the frames in the file, so the selection is made first. Pointers to
  // map entries avoid copying whole frames.
  std::vector<const std::pair<const double, CachedFrame>*> chosen;
  for (const auto& entry : frames) {
    if (inWindow(entry.first, t0, t1, tol)) chosen.push_back(&entry);
  }
  put(out, version);
  put(out, static_cast<std::uint64_t>(chosen.size()));
  // An inverted range lets the first frame set both ends through min and max; with no frame it
  // stays (+inf, −inf).
  std::pair<double, double> range(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity());
  for (const auto* entry : chosen) {
    put(out, entry->first);
    entry->second.write(out);
    range.first = std::min(range.first, entry->first);
    range.second = std::max(range.second, entry->first);
  }
  return range;
}

int SimulationCache::read(std::istream& in, std::set<double>& times, double t0, double t1, double tol) {
  tol = resolve(tol);
  // Cleared before anything can fail, so `times` is empty after both error returns.
  times.clear();
  FieldReader reader(in);
  std::map<double, CachedFrame> incoming;
  try {
    const auto fileVersion = reader.get<float>("the version");
    // The negated comparison refuses a NaN version too. Nothing after the version is read, since
    // the layout of another version is unknown.
    if (!(fileVersion == version)) {
      ORVANE_LOG(corelog::Verbosity_ERROR, "Simulation cache version mismatch. File: {} . Current: {} .",
                 static_cast<double>(fileVersion), static_cast<double>(version));
      return 1;
    }
    const auto count = reader.get<std::uint64_t>("the frame count");
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto t = reader.get<double>("a frame's time");
      CachedFrame frame;
      // A frame outside the window is still parsed in full, because the record carries no total
      // length by which it could be skipped.
      frame.read(in);
      // The first frame read at a time is kept.
      if (inWindow(t, t0, t1, tol)) incoming.emplace(t, std::move(frame));
    }
  } catch (const std::runtime_error& e) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error: the simulation cache file is damaged ({}); nothing was read.",
               e.what());
    return 2;
  }
  // The frames are added after the whole file has been read. A time already in the cache keeps its
  // own frame, yet is still listed in `times`.
  for (auto& [t, frame] : incoming) {
    times.insert(t);
    frames.emplace(t, std::move(frame));
  }
  return 0;
}

}  // namespace Orvane
