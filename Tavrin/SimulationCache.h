#pragma once
// The simulation cache: states of the world by time, and its file.
//
// File layout, little-endian, no padding: float32 version (1.7), uint64 frame
// count, then per frame a float64 time and the frame record. Frame record:
//   int32 stepCount; float64 time; byte useBdf2Next (0 or 1);
//   softBodyIds and boneIds: uint64 count, uint64 each;
//   integratorState (IntegratorState's layout);
//   slidingAttachments: uint64 count; per record uniqueId, sourceId, targetId
//     (uint64) and the attachment's DynamicState;
//   tissueBoneContacts: uint64 count; per record tissueId, boneId (uint64),
//     isTissueTheSource (byte) and the contact arrays;
//   tissueTissueContacts: uint64 count; per record tissue2Id, tissue1Id
//     (uint64) and the contact arrays;
//   muscles: uint64 count; per record tissueId (uint64), fiberIndex (int32)
//     and the 16-byte fibre state;
//   bodyBytes: uint64 count; per body a uint64 length and the bytes.
// Every array is a uint64 count followed by its items.
//
// Files are outside input: the readers take no count on trust, allocate only
// as the bytes arrive, and refuse a cut or inconsistent record whole.

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "Halden/integratorState.h"
#include "Tavrin/AttachmentSliding.h"
#include "Tavrin/Contacts.h"
#include "Tavrin/Fiber.h"

namespace Orvane {

struct CachedSlidingAttachment {
  std::uint64_t uniqueId = 0;
  std::uint64_t sourceId = 0;
  std::uint64_t targetId = 0;
  GenericSlidingAttachment::DynamicState ds;
};

struct CachedTissueBoneContacts {
  std::uint64_t tissueId = 0;
  std::uint64_t boneId = 0;
  bool isTissueTheSource = false;
  TissueBoneContactArrays contacts;
};

struct CachedTissueTissueContacts {
  std::uint64_t tissue2Id = 0;
  std::uint64_t tissue1Id = 0;
  TissueTissueContactArrays contacts;
};

struct CachedMuscle {
  std::uint64_t tissueId = 0;
  std::int32_t fiberIndex = 0;
  /// The fibre's line-of-action state; (−1, 0, 0, 0) without one.
  FiberState state;
};

/// The dynamic state of the world at one time.
struct CachedFrame {
  std::int32_t stepCount = 0;
  double time = 0.0;
  bool useBdf2Next = false;
  std::vector<std::uint64_t> softBodyIds;
  std::vector<std::uint64_t> boneIds;
  /// Three values per simulation vertex, bodies in softBodyIds order.
  IntegratorState integratorState;
  std::vector<CachedSlidingAttachment> slidingAttachments;
  std::vector<CachedTissueBoneContacts> tissueBoneContacts;
  std::vector<CachedTissueTissueContacts> tissueTissueContacts;
  std::vector<CachedMuscle> muscles;
  /// One per soft body, in softBodyIds order.
  std::vector<std::vector<std::uint8_t>> bodyBytes;

  void write(std::ostream& out) const;
  /// Replaces the frame by the record in the stream. A record that is cut,
  /// whose state arrays differ in length, whose body bytes do not come one
  /// per soft body, or whose muscle names a body outside softBodyIds or a
  /// negative fibre throws std::runtime_error and leaves the frame unchanged.
  void read(std::istream& in);
};

class SimulationCache {
public:
  std::map<double, CachedFrame> frames;
  double tolerance = 1e-6;
  float version = 1.7f;

  /// The frame nearest to t within tol (NaN: the cache's); a tie goes to the
  /// later frame.
  std::optional<std::map<double, CachedFrame>::const_iterator> findNearest(double t, double tol) const;
  /// Erases every frame in [t0 − tol, t1 + tol].
  void eraseFrames(double t0, double t1, double tol);
  /// Copies in the other cache's frames of the window, each replacing this
  /// cache's frame nearest to it.
  void merge(const SimulationCache& other, double t0, double t1, double tol);
  /// The same, moving the frames out of `other`, which is left empty.
  void merge(SimulationCache&& other, double t0, double t1, double tol);
  /// Writes the file with the frames of the window; (first, last) time
  /// written, or (+inf, −inf).
  std::pair<double, double> write(std::ostream& out, double t0, double t1, double tol) const;
  /// Adds the file's frames of the window (a time already present keeps its
  /// frame) and fills `times` with their times. 0 on success; 1 on another
  /// version; 2 for a damaged file, which adds nothing. Both failures log an
  /// error line.
  int read(std::istream& in, std::set<double>& times, double t0, double t1, double tol);

private:
  double resolve(double tol) const { return tol != tol ? tolerance : tol; }
};

}  // namespace Orvane
