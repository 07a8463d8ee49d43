/*
 * Keeps contacts between soft bodies and bones, or between two soft bodies, as parallel arrays in
 * which entry i of each array belongs to contact i. One list of members drives reserving,
 * appending, compacting, writing and reading, so those operations treat the arrays alike. Contacts
 * enter one at a time or as ranges of other sets, and leave as attachment constraints whose kind
 * depends on the sliding flag and on whether a body is a cloth. Dropping separated contacts tests
 * the stored points, so after bodies move the point updates have to run before it.
 * CreatureContacts owns the sets and passes each step on to them.
 */
#include "Tavrin/Contacts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include <tbb/task_group.h>

#include "Core/ErrorHandling.h"
#include "Tavrin/AttachmentConstraints.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/SoftBody.h"

namespace Orvane {

namespace {

// The stream layout is little-endian and the items are written as they lie in
// memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "contact streams assume a little-endian host");
// Entries are streamed as sizeof(T) raw bytes each, so padding inside a vector would change the
// layout and break the reading of streams already written.
static_assert(sizeof(Eigen::Vector4i) == 16 && sizeof(Eigen::Vector4d) == 32, "packed 4-vectors");
static_assert(sizeof(Eigen::Vector3i) == 12 && sizeof(Eigen::Vector3d) == 24, "packed 3-vectors");

// f(name, pointer to the member) for every array of a set's arrays, in
// stream order.
template <class Arrays, class F>
void forEachMember(F&& f) {
  // The order of these calls is the stream format. The reader compares only the lengths of the
  // arrays, so swapping two members of one item type, such as bonePoints_ and normals_, would load
  // old streams without an error and with the values exchanged. A new array has to be listed here
  // and also filled in addContact.
  if constexpr (std::is_same_v<Arrays, TissueBoneContactArrays>) {
    f("tissueVertices_", &Arrays::tissueVertices_);
    f("tissueWeights_", &Arrays::tissueWeights_);
    f("boneVertices_", &Arrays::boneVertices_);
    f("boneWeights_", &Arrays::boneWeights_);
    f("bonePoints_", &Arrays::bonePoints_);
    f("boneVelocities_", &Arrays::boneVelocities_);
    f("normals_", &Arrays::normals_);
    f("normalTriangles_", &Arrays::normalTriangles_);
    f("areas_", &Arrays::areas_);
    f("stiffnesses_", &Arrays::stiffnesses_);
    f("sliding_", &Arrays::sliding_);
    f("hard_", &Arrays::hard_);
    f("tissuePoints_", &Arrays::tissuePoints_);
  } else {
    // Depends on the template parameter, so it fires only when a third array type is passed in,
    // instead of failing on a missing member further down.
    static_assert(std::is_same_v<Arrays, TissueTissueContactArrays>, "contact arrays");
    f("vertices1_", &Arrays::vertices1_);
    f("weights1_", &Arrays::weights1_);
    f("vertices2_", &Arrays::vertices2_);
    f("weights2_", &Arrays::weights2_);
    f("normals_", &Arrays::normals_);
    f("normalTriangles_", &Arrays::normalTriangles_);
    f("areas_", &Arrays::areas_);
    f("stiffnesses_", &Arrays::stiffnesses_);
    f("sliding_", &Arrays::sliding_);
    f("hard_", &Arrays::hard_);
    f("points2_", &Arrays::points2_);
    f("points1_", &Arrays::points1_);
  }
}

// f(name, array of a, array of b, ...) for every array of the sets a, b, ...
// (all of one type), in stream order.
template <class F, class First, class... Rest>
void forEachArray(F&& f, First& a, Rest&... b) {
  // The visitor gets a pointer to member rather than an array, so one walk over the list can pick
  // the same member out of several sets at once. Const is stripped because the list is keyed on
  // the plain type, while a and b keep their own constness.
  forEachMember<std::remove_const_t<First>>([&](const char* name, auto member) { f(name, a.*member, b.*member...); });
}

template <class Arrays>
void reserveArrays(Arrays& arrays, std::size_t count) {
  forEachArray([&](const char*, auto& array) { array.reserve(count); }, arrays);
}

template <class Arrays>
void reserveArrays(Arrays& arrays, int n) {
  // A negative n counts as 0. The cast also selects the std::size_t overload; with a plain int
  // this function would call itself without end.
  reserveArrays(arrays, static_cast<std::size_t>(std::max(n, 0)));
}

template <class Arrays>
void appendArrays(Arrays& to, const Arrays& from, std::size_t begin, std::size_t end) {
  // An empty or reversed range adds nothing. Otherwise end must not exceed the size of the source
  // arrays, which is not tested here.
  if (begin >= end) return;
  forEachArray(
      [&](const char*, auto& array, const auto& other) {
        array.insert(array.end(), other.begin() + static_cast<std::ptrdiff_t>(begin),
                     other.begin() + static_cast<std::ptrdiff_t>(end));
      },
      to, from);
}

// Below this many contacts the arrays are appended one after the other.
constexpr std::size_t kSerialAppend = 1024;

// Appends the ranges in order, each array in a task of its own once there
// is enough to copy. All the room is reserved first, so that a failure
// leaves `to` as it was and the copies cannot fail.
template <class Arrays, class Set>
void appendArrayRanges(Arrays& to, const std::vector<ContactRange<Set>>& ranges) {
  // Reversed ranges count as 0, because the unsigned subtraction would wrap to a huge number:
  // begin 5 and end 3 must not ask for nearly 2^64 entries. Ranges [0, 600) and [100, 600) give
  // 600 + 500 = 1100, which is enough for the parallel path.
  std::size_t added = 0;
  for (const ContactRange<Set>& range : ranges) added += range.end > range.begin ? range.end - range.begin : 0;
  if (added == 0) return;
  // The length of normals_ stands for the length of all the arrays, which holds as long as every
  // contact has an entry in each of them.
  reserveArrays(to, to.normals_.size() + added);
  // Copies one member from all ranges, in range order. Each array goes through the same ranges in
  // the same order, which keeps entry i of the arrays on the same contact however the tasks are
  // scheduled.
  const auto copy = [&to, &ranges](auto member) {
    auto& array = to.*member;
    for (const ContactRange<Set>& range : ranges) {
      if (range.begin >= range.end) continue;
      const auto& from = range.set->arrays().*member;
      array.insert(array.end(), from.begin() + static_cast<std::ptrdiff_t>(range.begin),
                   from.begin() + static_cast<std::ptrdiff_t>(range.end));
    }
  };
  if (added < kSerialAppend) {
    forEachMember<Arrays>([&](const char*, auto member) { copy(member); });
    return;
  }
  // Each task writes a different array of the destination and only reads the ranges, so no lock is
  // needed. The member pointer is captured by value because it is a parameter of the visiting
  // lambda, which has returned by the time the task runs; copy is captured by reference and stays
  // alive until wait() returns.
  tbb::task_group group;
  forEachMember<Arrays>([&](const char*, auto member) { group.run([&copy, member] { copy(member); }); });
  group.wait();
}

// Keeps, in order, the entries whose mask byte is 0.
template <class Arrays>
void compactArrays(Arrays& arrays, const std::vector<char>& separated) {
  forEachArray(
      [&](const char*, auto& array) {
    // Moves kept entries forward in place. With the mask 0, 1, 0, 0, entry 0 stays, entry 2 moves
    // to 1, entry 3 moves to 2 and the length becomes 3. Since kept never passes i, no entry is
    // overwritten before it has been read. The mask must be as long as the arrays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < separated.size(); ++i) {
      if (!separated[i]) {
        if (kept != i) array[kept] = array[i];
        ++kept;
      }
    }
    array.resize(kept);
      },
      arrays);
}

template <class T>
void writeArray(std::ostream& out, const std::vector<T>& array) {
  // The length is written as 64 bits whatever the width of std::size_t, and an empty array is just
  // those eight bytes.
  const std::uint64_t count = array.size();
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  if (!array.empty()) {
    out.write(reinterpret_cast<const char*>(array.data()), static_cast<std::streamsize>(array.size() * sizeof(T)));
  }
}

void writeArray(std::ostream& out, const ContactBits& bits) {
  const std::uint64_t count = bits.size();
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  // Flags are widened to one byte each, 0 or 1, so their form in the stream does not depend on how
  // ContactBits stores them.
  std::vector<char> bytes(bits.begin(), bits.end());
  if (!bytes.empty()) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the arrays of one set. Items are read in slices, so that a damaged
// count costs at most one slice beyond the bytes the stream really holds;
// every count must equal the first one.
class ArrayReader {
public:
  // Keeps the set name as a bare pointer for error messages, so the string must outlive the
  // reader.
  ArrayReader(std::istream& in, const char* set) : in_(in), set_(set) {}

  template <class T>
  void operator()(const char* name, std::vector<T>& array) {
    const std::uint64_t count = readCount(name);
    array.clear();
    std::uint64_t done = 0;
    while (done < count) {
      // The slice is a whole number of items: for 24-byte vectors 65536 / 24 gives 2730, so 5000
      // entries are read as 2730 and then 2270. An item larger than kSliceBytes would make the
      // slice 0 and the loop endless.
      const auto slice = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kSliceBytes / sizeof(T)));
      const std::size_t start = array.size();
      array.resize(start + slice);
      in_.read(reinterpret_cast<char*>(array.data() + start), static_cast<std::streamsize>(slice * sizeof(T)));
      // A short read is recognised by the number of bytes received. The division drops a partly
      // read item from the report: 50 bytes of 24-byte items count as 2 entries.
      if (!areEqual(in_.gcount(), slice * sizeof(T))) fail(name, done + static_cast<std::uint64_t>(in_.gcount()) / sizeof(T), count);
      done += slice;
    }
  }

  // Goes through a byte buffer because the stream holds one byte per flag; a byte other than 0 is
  // read as true.
  void operator()(const char* name, ContactBits& bits) {
    const std::uint64_t count = readCount(name);
    bits.clear();
    std::vector<char> bytes;
    std::uint64_t done = 0;
    while (done < count) {
      const auto slice = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kSliceBytes));
      bytes.resize(slice);
      in_.read(bytes.data(), static_cast<std::streamsize>(slice));
      if (!areEqual(in_.gcount(), slice)) fail(name, done + static_cast<std::uint64_t>(in_.gcount()), count);
      for (const char b : bytes) bits.push_back(b != 0);
      done += slice;
    }
  }

  std::uint64_t count() const { return first_; }

private:
  // Bounds the bytes requested per read, and with it how far an array grows before the stream has
  // shown that it holds the data.
  static constexpr std::size_t kSliceBytes = 1 << 16;

  std::uint64_t readCount(const char* name) {
    std::uint64_t count = 0;
    in_.read(reinterpret_cast<char*>(&count), sizeof count);
    if (in_.gcount() != sizeof count) {
      throwCheckFailure("in.read(count)", formatCheckMessage("{}.read: the stream ends before the length of {}", set_, name));
    }
    // The first array read sets the length that the later ones must match. The name serves as the
    // marker because a first length of 0 is valid and could not be told from "not read yet".
    if (firstName_ == nullptr) {
      firstName_ = name;
      first_ = count;
    } else if (count != first_) {
      throwCheckFailure("count == first",
                        formatCheckMessage("{}.read: {} has {} entries where {} has {}", set_, name, count, firstName_,
                                           first_));
    }
    return count;
  }

  [[noreturn]] void fail(const char* name, std::uint64_t got, std::uint64_t count) {
    throwCheckFailure("in.read(items)", formatCheckMessage("{}.read: the stream ends inside {} after {} of {} entries",
                                                           set_, name, got, count));
  }

  std::istream& in_;
  const char* set_;
  const char* firstName_ = nullptr;
  std::uint64_t first_ = 0;
};

// Every index of every entry must lie in [0, limit).
template <class Vector>
void checkIndices(const char* set, const std::vector<Vector>& entries, std::int64_t limit, const char* what,
                  const char* body) {
  // Walks every component of every entry, so it serves 3-vertex and 4-vertex entries alike. The
  // first index out of range ends the check with the contact and the index named.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* index = entries[i].data();
    for (Eigen::Index k = 0; k < entries[i].size(); ++k) {
      ORVANE_CHECK(index[k] >= 0 && index[k] < limit, "{}.read: contact {} names {} {} of {}, which has {}", set, i,
                   what, static_cast<std::int64_t>(index[k]), body, limit);
    }
  }
}

template <class Index>
void checkTriangles(const char* set, const std::vector<Index>& triangles, std::size_t limit, const char* what) {
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    ORVANE_CHECK(triangles[i] >= 0 && static_cast<std::uint64_t>(triangles[i]) < limit,
                 "{}.read: contact {} names triangle {} of {}, which has {}", set, i,
                 static_cast<std::int64_t>(triangles[i]), what, limit);
  }
}

template <class Arrays>
void writeArrays(std::ostream& out, const Arrays& arrays) {
  forEachArray([&](const char*, const auto& array) { writeArray(out, array); }, arrays);
}

template <class Arrays>
Arrays readArrays(std::istream& in, const char* set) {
  Arrays incoming;
  ArrayReader reader(in, set);
  // The reader is passed as an lvalue and is not copied, so the length remembered from the first
  // array carries over to the rest. A failed read does not return, so a caller gets a complete set
  // of equally long arrays or none.
  forEachArray(reader, incoming);
  return incoming;
}

// d = n · (a − b) per contact: separated when strictly positive (NaN is not).
std::vector<char> separationMask(const std::vector<Eigen::Vector3d>& normals, const std::vector<Eigen::Vector3d>& a,
                                 const std::vector<Eigen::Vector3d>& b) {
  std::vector<char> mask(normals.size());
  // A contact with its points exactly together, or with a zero normal from a degenerate triangle,
  // gives 0 and is kept. With n = (0, 1, 0) and a − b = (0, 0.2, 0) the result is 0.2 and the
  // contact counts as separated.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = normals[i].dot(a[i] - b[i]) > 0.0;
  return mask;
}

// One body's side of a constraint: 4 slots for a tissue; for a cloth the
// slot of the largest node (its dummy node) moves to slot 3 and its weight
// goes to slot 2, leaving 3.
struct ConstraintSide {
  int object;
  // Slots in use, 3 or 4. The arrays keep four slots either way, and this number selects the
  // constraint template.
  int count;
  std::array<int, 4> indices;
  std::array<double, 4> weights;
};

ConstraintSide constraintSide(const SoftBody& body, const Eigen::Vector4i& vertices, const Eigen::Vector4d& weights) {
  ConstraintSide side{body.haldenObjectIndex(), 4, {vertices[0], vertices[1], vertices[2], vertices[3]},
                      {weights[0], weights[1], weights[2], weights[3]}};
  if (body.isCloth()) {
    // Cloth nodes (4, 9, 2, 7) with weights (0.2, 0.5, 0.2, 0.1) have the largest index in slot 1.
    // The swap gives (4, 7, 2, 9) with (0.2, 0.1, 0.2, 0.5), and folding slot 3 into slot 2 leaves
    // (0.2, 0.1, 0.7) on nodes 4, 7 and 2. The sum of the weights is unchanged by this.
    int largest = 0;
    for (int k = 1; k < 4; ++k) {
      if (side.indices[static_cast<std::size_t>(k)] > side.indices[static_cast<std::size_t>(largest)]) largest = k;
    }
    std::swap(side.indices[static_cast<std::size_t>(largest)], side.indices[3]);
    std::swap(side.weights[static_cast<std::size_t>(largest)], side.weights[3]);
    side.weights[2] += side.weights[3];
    side.weights[3] = 0.0;
    side.count = 3;
  }
  return side;
}

template <int N>
void addTissueBoneConstraint(AttachmentConstraints& constraints, const ConstraintSide& side,
                             const TissueBoneContactArrays& a, std::size_t i, double stiffness) {
  // A sliding contact hands over its normal with the bone point and velocity for a tangent
  // constraint. A contact that does not slide becomes a position constraint, which takes no
  // normal. N must equal side.count.
  if (a.sliding_[i]) {
    constraints.addTangentConstraint<N>(side.object, side.indices.data(), side.weights.data(), a.bonePoints_[i],
                                        a.boneVelocities_[i], a.normals_[i], stiffness, a.hard_[i]);
  } else {
    constraints.addPositionConstraint<N>(side.object, side.indices.data(), side.weights.data(), a.bonePoints_[i],
                                         a.boneVelocities_[i], stiffness, a.hard_[i]);
  }
}

template <int N>
void addTissueTissueConstraint(AttachmentConstraints& constraints, const ConstraintSide& p, const ConstraintSide& q,
                               const TissueTissueContactArrays& a, std::size_t i, double stiffness) {
  // N is the number of slots of both sides together: 6 for 3 + 3, 7 for 3 + 4 and 8 for 4 + 4.
  // With 7, the 3-slot side must be p.
  const int* pi = p.indices.data();
  const double* pw = p.weights.data();
  const int* qi = q.indices.data();
  const double* qw = q.weights.data();
  if (a.sliding_[i]) {
    constraints.addTangentConstraint<N>(p.object, pi, pw, q.object, qi, qw, a.normals_[i], 0.0, stiffness, a.hard_[i]);
  } else if constexpr (N == 6) {
    // The six-slot call passes one more vector, here zero, than the other sizes. The branch is
    // taken at compile time because the argument lists differ.
    constraints.addPositionConstraint<N>(p.object, pi, pw, q.object, qi, qw, Eigen::Vector3d::Zero(), stiffness,
                                         a.hard_[i]);
  } else {
    constraints.addPositionConstraint<N>(p.object, pi, pw, q.object, qi, qw, stiffness, a.hard_[i]);
  }
}

// The contact's stiffness: area × stiffness multiplied in single precision.
double contactStiffness(float area, float stiffness) { return static_cast<double>(area * stiffness); }

}  // namespace

// ---------------------------------------------------------------------------
// ContactsTissueBones

ContactsTissueBones::ContactsTissueBones(const SoftBody* tissue, const Bone* bone, bool isTissueTheSource)
    : tissue_(tissue), bone_(bone), isTissueTheSource_(isTissueTheSource) {
  // The set keeps these pointers and its other methods use them without another null test, so both
  // bodies must exist for as long as the set is used.
  ORVANE_CHECK(tissue != nullptr && bone != nullptr, "a tissue-bone contact set needs a soft body and a bone");
  reserve(64);
}

void ContactsTissueBones::reserve(int n) { reserveArrays(arrays_, n); }

void ContactsTissueBones::addContact(const Eigen::Vector4i& tissueVertices, const Eigen::Vector4d& tissueWeights,
                                     const Eigen::Vector3d& tissuePoint, const Eigen::Vector3i& boneVertices,
                                     const Eigen::Vector3d& boneWeights, const Eigen::Vector3d& bonePoint,
                                     const Eigen::Vector3d& boneVelocity, int normalTriangle,
                                     const Eigen::Vector3d& normal, float area, float stiffness, bool sliding,
                                     bool hard) {
  // Every array gets exactly one entry, which is what keeps the arrays parallel. Indices are
  // stored unchecked, unlike in read. normalTriangle refers to the bone's triangles when the
  // tissue is the source, and to the tissue's collision surface otherwise.
  TissueBoneContactArrays& a = arrays_;
  a.tissueVertices_.push_back(tissueVertices);
  a.tissueWeights_.push_back(tissueWeights);
  a.boneVertices_.push_back(boneVertices);
  a.boneWeights_.push_back(boneWeights);
  a.bonePoints_.push_back(bonePoint);
  a.boneVelocities_.push_back(boneVelocity);
  a.normals_.push_back(normal);
  a.normalTriangles_.push_back(normalTriangle);
  a.areas_.push_back(area);
  a.stiffnesses_.push_back(stiffness);
  a.sliding_.push_back(sliding);
  a.hard_.push_back(hard);
  a.tissuePoints_.push_back(tissuePoint);
}

void ContactsTissueBones::push_back(const ContactsTissueBones& other) {
  // Stored indices mean something only for the same tissue and bone, and the source flag decides
  // whose triangles normalTriangles_ names. Mixing sets that differ in any of these would
  // reinterpret the appended contacts.
  ORVANE_CHECK(tissue_ == other.tissue_, "ContactsTissueBones.push_back requires compatible 'other'");
  ORVANE_CHECK(bone_ == other.bone_, "ContactsTissueBones.push_back requires compatible 'other'");
  ORVANE_CHECK(isTissueTheSource_ == other.isTissueTheSource_,
               "ContactsTissueBones.push_back requires compatible 'other'");
  appendRange(other, 0, other.size());
}

void ContactsTissueBones::appendRange(const ContactsTissueBones& other, std::size_t begin, std::size_t end) {
  // Unlike push_back, this does not compare the bodies or the source flag; the caller has to pass
  // a set that matches.
  appendArrays(arrays_, other.arrays_, begin, end);
}

void ContactsTissueBones::appendRanges(const std::vector<ContactRange<ContactsTissueBones>>& ranges) {
  // The sets named by the ranges must match this one, as for appendRange; no comparison is made
  // here.
  appendArrayRanges(arrays_, ranges);
}

void ContactsTissueBones::addToConstraints(AttachmentConstraints& constraints) const {
  const TissueBoneContactArrays& a = arrays_;
  for (std::size_t i = 0; i < size(); ++i) {
    const ConstraintSide side = constraintSide(*tissue_, a.tissueVertices_[i], a.tissueWeights_[i]);
    const double stiffness = contactStiffness(a.areas_[i], a.stiffnesses_[i]);
    // The slot count is known only at run time but the adders are templates, so the branch turns
    // it into a constant. A tissue that is a cloth gives 3, any other gives 4.
    if (side.count == 3) {
      addTissueBoneConstraint<3>(constraints, side, a, i, stiffness);
    } else {
      addTissueBoneConstraint<4>(constraints, side, a, i, stiffness);
    }
  }
}

void ContactsTissueBones::updateBonePoints() {
  TissueBoneContactArrays& a = arrays_;
  // Recomputes the points in place from the bone's current vertices and the stored weights. The
  // velocities stay as they were stored.
  computeEmbeddedPoints(pointsView(a.bonePoints_), pointsView(bone_->vertexPositions()), a.boneVertices_,
                        a.boneWeights_);
  // With the bone as the source, normalTriangles_ names triangles of the tissue, so looking them
  // up in the bone's mesh would be wrong; those normals stay as stored.
  if (!isTissueTheSource_) return;
  const TriMeshView view = bone_->currentMeshView();
  for (std::size_t i = 0; i < a.normalTriangles_.size(); ++i) {
    Eigen::Vector3d n = view.triangleCrossProduct(a.normalTriangles_[i]);
    const double squared = n.squaredNorm();
    // A degenerate triangle has a zero cross product; skipping the division keeps NaN out of the
    // normals, and removeSeparated then keeps that contact.
    if (squared > 0.0) n /= std::sqrt(squared);
    // The sign is flipped so that n · (bone point − tissue point) becomes positive once the tissue
    // point has left the bone on the triangle's outer side, which is the test in removeSeparated.
    a.normals_[i] = -n;
  }
}

void ContactsTissueBones::updateContactPoints() {
  // Covers only the tissue side; the bone side is refreshed by updateBonePoints, and
  // removeSeparated compares the two.
  computeEmbeddedPoints(pointsView(arrays_.tissuePoints_), tissue_->getTetNodePositions(), arrays_.tissueVertices_,
                        arrays_.tissueWeights_);
}

void ContactsTissueBones::removeSeparated() {
  // The mask is complete before any array is compacted. That matters because normals_ and both
  // point arrays, from which it is computed, are themselves overwritten by the compaction.
  compactArrays(arrays_, separationMask(arrays_.normals_, arrays_.bonePoints_, arrays_.tissuePoints_));
}

// Neither the bodies nor the source flag go into the stream, so it has to be read into a set built
// with the same tissue, bone and flag.
void ContactsTissueBones::write(std::ostream& out) const { writeArrays(out, arrays_); }

void ContactsTissueBones::read(std::istream& in) {
  static const char* const kSet = "ContactsTissueBones";
  // Everything is read and checked in a local copy and moved in last, so a damaged stream leaves
  // the present contacts untouched. A successful read replaces them and does not append.
  TissueBoneContactArrays incoming = readArrays<TissueBoneContactArrays>(in, kSet);
  checkIndices(kSet, incoming.tissueVertices_, tissue_->numTetVertices(), "tet node", "the soft body");
  checkIndices(kSet, incoming.boneVertices_, static_cast<std::int64_t>(bone_->vertexPositions().size()), "vertex",
               "the bone");
  // The same triangle number can be valid for one mesh and out of range for the other, so the
  // limit follows the source flag, as does the lookup in updateBonePoints.
  if (isTissueTheSource_) {
    checkTriangles(kSet, incoming.normalTriangles_, bone_->triangles().size(), "the bone");
  } else {
    checkTriangles(kSet, incoming.normalTriangles_, tissue_->getCollisionTriMesh().triangles().size(),
                   "the soft body's collision surface");
  }
  arrays_ = std::move(incoming);
}

// ---------------------------------------------------------------------------
// ContactsTissueTissue

ContactsTissueTissue::ContactsTissueTissue(const SoftBody* tissue1, const SoftBody* tissue2)
    : tissue1_(tissue1), tissue2_(tissue2) {
  // As with the bone sets, the pointers are kept and used later without another test, so both
  // bodies must outlive the use of the set.
  ORVANE_CHECK(tissue1 != nullptr && tissue2 != nullptr, "a tissue-tissue contact set needs two soft bodies");
  reserve(64);
}

void ContactsTissueTissue::reserve(int n) { reserveArrays(arrays_, n); }

void ContactsTissueTissue::addContact(const Eigen::Vector4i& vertices1, const Eigen::Vector4d& weights1,
                                      const Eigen::Vector3d& point1, int normalTriangle,
                                      const Eigen::Vector4i& vertices2, const Eigen::Vector4d& weights2,
                                      const Eigen::Vector3d& point2, const Eigen::Vector3d& normal, float area,
                                      float stiffness, bool sliding, bool hard) {
  // Side 1 owns the normal: normalTriangle is an index into the collision surface of tissue1, and
  // read checks it against that. The arguments come in a different order from the arrays, so new
  // parameters have to be matched by name.
  TissueTissueContactArrays& a = arrays_;
  a.vertices1_.push_back(vertices1);
  a.weights1_.push_back(weights1);
  a.vertices2_.push_back(vertices2);
  a.weights2_.push_back(weights2);
  a.normals_.push_back(normal);
  a.normalTriangles_.push_back(normalTriangle);
  a.areas_.push_back(area);
  a.stiffnesses_.push_back(stiffness);
  a.sliding_.push_back(sliding);
  a.hard_.push_back(hard);
  a.points2_.push_back(point2);
  a.points1_.push_back(point1);
}

void ContactsTissueTissue::push_back(const ContactsTissueTissue& other) {
  // The order of the bodies counts: a set for (A, B) is refused by one for (B, A), since its sides
  // and its normal triangles would change places.
  ORVANE_CHECK(tissue1_ == other.tissue1_, "ContactsTissueTissue.push_back requires compatible 'other'");
  ORVANE_CHECK(tissue2_ == other.tissue2_, "ContactsTissueTissue.push_back requires compatible 'other'");
  appendRange(other, 0, other.size());
}

void ContactsTissueTissue::appendRange(const ContactsTissueTissue& other, std::size_t begin, std::size_t end) {
  appendArrays(arrays_, other.arrays_, begin, end);
}

void ContactsTissueTissue::appendRanges(const std::vector<ContactRange<ContactsTissueTissue>>& ranges) {
  appendArrayRanges(arrays_, ranges);
}

void ContactsTissueTissue::addToConstraints(AttachmentConstraints& constraints) const {
  const TissueTissueContactArrays& a = arrays_;
  // The adders take a cloth's 3-vertex point first.
  const bool swapSides = !tissue1_->isCloth() && tissue2_->isCloth();
  for (std::size_t i = 0; i < size(); ++i) {
    ConstraintSide p = constraintSide(*tissue1_, a.vertices1_[i], a.weights1_[i]);
    ConstraintSide q = constraintSide(*tissue2_, a.vertices2_[i], a.weights2_[i]);
    // With a volumetric tissue1 and a cloth tissue2 the counts are 4 and 3; swapped they are 3 and
    // 4 and take the 7-slot branch. Left as they were, they would fall through to the 8-slot
    // branch. The swap touches only the local sides, not the stored arrays.
    if (swapSides) std::swap(p, q);
    const double stiffness = contactStiffness(a.areas_[i], a.stiffnesses_[i]);
    if (p.count == 3 && q.count == 3) {
      addTissueTissueConstraint<6>(constraints, p, q, a, i, stiffness);
    } else if (p.count == 3) {
      addTissueTissueConstraint<7>(constraints, p, q, a, i, stiffness);
    } else {
      addTissueTissueConstraint<8>(constraints, p, q, a, i, stiffness);
    }
  }
}

void ContactsTissueTissue::updateContactPoints() {
  // Both sides move with their own tet nodes, so both are recomputed before they are compared. The
  // normals are not recomputed here.
  computeEmbeddedPoints(pointsView(arrays_.points2_), tissue2_->getTetNodePositions(), arrays_.vertices2_,
                        arrays_.weights2_);
  computeEmbeddedPoints(pointsView(arrays_.points1_), tissue1_->getTetNodePositions(), arrays_.vertices1_,
                        arrays_.weights1_);
}

void ContactsTissueTissue::removeSeparated() {
  // Point 2 is measured from point 1 along the normal of side 1, so the contact is dropped once
  // point 2 lies strictly on the positive side.
  compactArrays(arrays_, separationMask(arrays_.normals_, arrays_.points2_, arrays_.points1_));
}

void ContactsTissueTissue::write(std::ostream& out) const { writeArrays(out, arrays_); }

void ContactsTissueTissue::read(std::istream& in) {
  static const char* const kSet = "ContactsTissueTissue";
  // As for the bone sets, the present arrays are replaced only after all checks have passed. Each
  // side is checked against its own body, because the two can have different numbers of nodes.
  TissueTissueContactArrays incoming = readArrays<TissueTissueContactArrays>(in, kSet);
  checkIndices(kSet, incoming.vertices1_, tissue1_->numTetVertices(), "tet node", "tissue1");
  checkIndices(kSet, incoming.vertices2_, tissue2_->numTetVertices(), "tet node", "tissue2");
  checkTriangles(kSet, incoming.normalTriangles_, tissue1_->getCollisionTriMesh().triangles().size(),
                 "tissue1's collision surface");
  arrays_ = std::move(incoming);
}

// ---------------------------------------------------------------------------
// CreatureContacts

void CreatureContacts::clear() {
  // Destroys the sets, so pointers handed out by the getters are invalid afterwards.
  tissueTissue_.clear();
  tissueBones_.clear();
}

// Tells whether there are sets, not whether there are contacts: after removeSeparated has emptied
// every set this is still false while size() is 0.
bool CreatureContacts::empty() const { return tissueTissue_.empty() && tissueBones_.empty(); }

std::int64_t CreatureContacts::size() const {
  std::int64_t total = 0;
  for (const auto& set : tissueTissue_) total += static_cast<std::int64_t>(set->size());
  for (const auto& set : tissueBones_) total += static_cast<std::int64_t>(set->size());
  return total;
}

std::vector<ContactsTissueTissue*> CreatureContacts::getTissueTissueContacts() const {
  std::vector<ContactsTissueTissue*> sets;
  // The pointers are borrowed and ownership stays here. They allow changes to the sets even though
  // the method is const.
  for (const auto& set : tissueTissue_) sets.push_back(set.get());
  return sets;
}

std::vector<ContactsTissueBones*> CreatureContacts::getTissueBoneContacts() const {
  std::vector<ContactsTissueBones*> sets;
  for (const auto& set : tissueBones_) sets.push_back(set.get());
  return sets;
}

void CreatureContacts::addTissueTissueContacts(std::unique_ptr<ContactsTissueTissue> contacts) {
  // A null pointer or a set without contacts is dropped and an empty set is destroyed on return,
  // so a caller must not keep a raw pointer to it.
  if (contacts && contacts->size() > 0) tissueTissue_.push_back(std::move(contacts));
}

void CreatureContacts::addTissueBoneContacts(std::unique_ptr<ContactsTissueBones> contacts) {
  if (contacts && contacts->size() > 0) tissueBones_.push_back(std::move(contacts));
}

void CreatureContacts::addToConstraints(AttachmentConstraints& constraints) const {
  // Tissue-tissue sets go first, then the bone sets, each in the order they were added, so
  // constraints are added in the same order for the same sets.
  for (const auto& set : tissueTissue_) set->addToConstraints(constraints);
  for (const auto& set : tissueBones_) set->addToConstraints(constraints);
}

void CreatureContacts::updateBonePoints() {
  for (const auto& set : tissueBones_) set->updateBonePoints();
}

void CreatureContacts::updateContactPoints() {
  // Leaves the bone points alone; after a bone has moved, updateBonePoints is needed as well
  // before removeSeparated.
  for (const auto& set : tissueTissue_) set->updateContactPoints();
  for (const auto& set : tissueBones_) set->updateContactPoints();
}

void CreatureContacts::removeSeparated() {
  // Sets that lose all their contacts stay in the lists, so pointers from the getters remain
  // valid.
  for (const auto& set : tissueTissue_) set->removeSeparated();
  for (const auto& set : tissueBones_) set->removeSeparated();
}

// Writes the same bytes as the set's own write, for callers that hold the arrays without a set.
void writeContactArrays(std::ostream& out, const TissueBoneContactArrays& arrays) { writeArrays(out, arrays); }

void writeContactArrays(std::ostream& out, const TissueTissueContactArrays& arrays) { writeArrays(out, arrays); }

TissueBoneContactArrays readTissueBoneContactArrays(std::istream& in) {
  // Only the lengths of the arrays are compared here. The index ranges depend on the bodies, which
  // are not at hand, and are checked in ContactsTissueBones::read.
  return readArrays<TissueBoneContactArrays>(in, "ContactsTissueBones");
}

TissueTissueContactArrays readTissueTissueContactArrays(std::istream& in) {
  return readArrays<TissueTissueContactArrays>(in, "ContactsTissueTissue");
}

}  // namespace Orvane
