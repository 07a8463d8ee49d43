#pragma once
// Contact sets: the contacts that collision detection found between two bodies
// in one step, as parallel per-contact arrays, and the world's two lists of
// them. A tissue-bone set pairs a soft body with a bone; a tissue-tissue set
// pairs two soft bodies, or one with itself. Every contact becomes one
// constraint of the world's contact constraint set.
//
// A soft body's point is embedded in four of its tet nodes (for a cloth the
// corners of a triangle's dummy tet, the dummy node numbered after all
// surface vertices). Contacts persist across steps: those still penetrating
// after a step take part in the first solve of the next one.
//
// Stream layout of write and read: fixed-width little-endian values, no
// padding; each array a uint64 count and its items (int32 and float32 4
// bytes, int64 and float64 8, vectors their components in order); a bit
// array a uint64 bit count and one byte (0 or 1) per bit; the arrays in the
// order of the members below. The bodies are not part of it.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include <Eigen/Core>

namespace Orvane {

class AttachmentConstraints;
class Bone;
class SoftBody;

/// One bit per contact.
using ContactBits = std::vector<bool>;

/// Contacts [begin, end) of a set.
template <class Set>
struct ContactRange {
  const Set* set = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// The per-contact arrays of a tissue-bone set, all of one length.
struct TissueBoneContactArrays {
  /// Tet nodes of the soft body that embed the tissue point, and their weights.
  std::vector<Eigen::Vector4i> tissueVertices_;
  std::vector<Eigen::Vector4d> tissueWeights_;
  /// The bone point: a triangle's corners, or one vertex three times (1, 0, 0).
  std::vector<Eigen::Vector3i> boneVertices_;
  std::vector<Eigen::Vector3d> boneWeights_;
  /// The target of the contact.
  std::vector<Eigen::Vector3d> bonePoints_;
  /// The bone's velocity at the bone point when the tissue is the source, else 0.
  std::vector<Eigen::Vector3d> boneVelocities_;
  /// Unit normal: the negated bone triangle normal when the tissue is the
  /// source, else the soft body's surface normal.
  std::vector<Eigen::Vector3d> normals_;
  /// The triangle of that normal: the bone's when the tissue is the source,
  /// else one of the soft body's collision surface.
  std::vector<std::int32_t> normalTriangles_;
  std::vector<float> areas_;
  std::vector<float> stiffnesses_;
  /// Set: constrained along the normal only.
  ContactBits sliding_;
  /// Set: an equality constraint; clear: a spring.
  ContactBits hard_;
  /// Current position of the tissue point.
  std::vector<Eigen::Vector3d> tissuePoints_;
};

/// The per-contact arrays of a tissue-tissue set, all of one length.
struct TissueTissueContactArrays {
  /// The point on tissue1's surface.
  std::vector<Eigen::Vector4i> vertices1_;
  std::vector<Eigen::Vector4d> weights1_;
  /// The tested point of tissue2.
  std::vector<Eigen::Vector4i> vertices2_;
  std::vector<Eigen::Vector4d> weights2_;
  /// Unit normal of tissue1's surface triangle.
  std::vector<Eigen::Vector3d> normals_;
  std::vector<std::int64_t> normalTriangles_;
  std::vector<float> areas_;
  std::vector<float> stiffnesses_;
  ContactBits sliding_;
  ContactBits hard_;
  std::vector<Eigen::Vector3d> points2_;
  std::vector<Eigen::Vector3d> points1_;
};

/// The contacts of a soft body with a bone. The bodies are not owned and must
/// outlive the set.
class ContactsTissueBones {
public:
  /// `isTissueTheSource`: the soft body's points were tested against the
  /// bone's surface (else the bone's points against the soft body's). Null
  /// bodies raise a check failure.
  ContactsTissueBones(const SoftBody* tissue, const Bone* bone, bool isTissueTheSource);

  /// Room for at least n contacts in every array.
  void reserve(int n);
  void addContact(const Eigen::Vector4i& tissueVertices, const Eigen::Vector4d& tissueWeights,
                  const Eigen::Vector3d& tissuePoint, const Eigen::Vector3i& boneVertices,
                  const Eigen::Vector3d& boneWeights, const Eigen::Vector3d& bonePoint,
                  const Eigen::Vector3d& boneVelocity, int normalTriangle, const Eigen::Vector3d& normal,
                  float area, float stiffness, bool sliding, bool hard);
  /// Appends every contact of a set of the same bodies and source, in its
  /// order; another set throws "ContactsTissueBones.push_back requires
  /// compatible 'other'" and appends nothing.
  void push_back(const ContactsTissueBones& other);
  /// Appends contacts [begin, end) of `other`, which must be a set of the same
  /// bodies and source (unchecked).
  void appendRange(const ContactsTissueBones& other, std::size_t begin, std::size_t end);
  /// Appends each range in turn, as appendRange would; large ones are copied
  /// array by array side by side. A failure to make room appends nothing.
  void appendRanges(const std::vector<ContactRange<ContactsTissueBones>>& ranges);

  /// One constraint per contact, in contact order: stiffness area × stiffness
  /// (in single precision), along the normal when sliding, hard when marked.
  void addToConstraints(AttachmentConstraints& constraints) const;
  /// Bone points from the bone's current positions; when the tissue is the
  /// source also the normals, the negated unit normals of the bone triangles
  /// (left unnormalised, zero, for a degenerate one).
  void updateBonePoints();
  /// Tissue points from the soft body's current tet node positions.
  void updateContactPoints();
  /// Drops, in place and keeping the order, every contact with
  /// n · (bone point − tissue point) > 0; 0 and NaN are kept.
  void removeSeparated();

  void write(std::ostream& out) const;
  /// Replaces the arrays with those of the stream. A stream that ends early
  /// or fails, arrays of unequal length, and vertex or triangle indices
  /// outside the bodies throw std::runtime_error and change nothing. Memory
  /// follows the bytes actually read, never a stored count.
  void read(std::istream& in);

  /// The number of contacts (the length of normals_).
  std::size_t size() const { return arrays_.normals_.size(); }
  const SoftBody* tissue() const { return tissue_; }
  const Bone* bone() const { return bone_; }
  bool isTissueTheSource() const { return isTissueTheSource_; }
  const TissueBoneContactArrays& arrays() const { return arrays_; }
  /// Replaced whole by a frame restore; the arrays must keep one length.
  TissueBoneContactArrays& arrays() { return arrays_; }

private:
  const SoftBody* tissue_;
  const Bone* bone_;
  bool isTissueTheSource_;
  TissueBoneContactArrays arrays_;
};

/// The contacts of a soft body's points (tissue2) inside another soft body's
/// volume (tissue1), or inside its own. The bodies are not owned and must
/// outlive the set.
class ContactsTissueTissue {
public:
  /// tissue1: the body whose surface was hit; tissue2: the body whose points
  /// were tested, the same for self contacts. Null bodies raise a check failure.
  ContactsTissueTissue(const SoftBody* tissue1, const SoftBody* tissue2);

  void reserve(int n);
  /// The normal triangle is stored widened to 64 bits.
  void addContact(const Eigen::Vector4i& vertices1, const Eigen::Vector4d& weights1, const Eigen::Vector3d& point1,
                  int normalTriangle, const Eigen::Vector4i& vertices2, const Eigen::Vector4d& weights2,
                  const Eigen::Vector3d& point2, const Eigen::Vector3d& normal, float area, float stiffness,
                  bool sliding, bool hard);
  /// As ContactsTissueBones::push_back, with "ContactsTissueTissue.push_back
  /// requires compatible 'other'".
  void push_back(const ContactsTissueTissue& other);
  void appendRange(const ContactsTissueTissue& other, std::size_t begin, std::size_t end);
  void appendRanges(const std::vector<ContactRange<ContactsTissueTissue>>& ranges);

  /// One two-body constraint per contact; a cloth's side is passed first when
  /// tissue1 is a tissue and tissue2 a cloth.
  void addToConstraints(AttachmentConstraints& constraints) const;
  /// points2 from tissue2, then points1 from tissue1.
  void updateContactPoints();
  /// Drops every contact with n · (point2 − point1) > 0; 0 and NaN are kept.
  void removeSeparated();

  void write(std::ostream& out) const;
  /// As ContactsTissueBones::read.
  void read(std::istream& in);

  std::size_t size() const { return arrays_.normals_.size(); }
  const SoftBody* tissue1() const { return tissue1_; }
  const SoftBody* tissue2() const { return tissue2_; }
  const TissueTissueContactArrays& arrays() const { return arrays_; }
  TissueTissueContactArrays& arrays() { return arrays_; }

private:
  const SoftBody* tissue1_;
  const SoftBody* tissue2_;
  TissueTissueContactArrays arrays_;
};

/// The contact sets of the world's current step: the tissue-tissue list, then
/// the tissue-bone list, each in insertion order. A set without contacts
/// never enters a list, but a listed set may lose all of its contacts to
/// removeSeparated and stay.
class CreatureContacts {
public:
  /// Destroys every tissue-tissue set, then every tissue-bone set.
  void clear();
  /// Both lists are empty (sets emptied by removeSeparated still count).
  bool empty() const;
  /// The contacts of all sets.
  std::int64_t size() const;
  std::vector<ContactsTissueTissue*> getTissueTissueContacts() const;
  std::vector<ContactsTissueBones*> getTissueBoneContacts() const;
  /// Takes the set over; a null or empty one is dropped.
  void addTissueTissueContacts(std::unique_ptr<ContactsTissueTissue> contacts);
  void addTissueBoneContacts(std::unique_ptr<ContactsTissueBones> contacts);
  /// Tissue-tissue sets first, then tissue-bone sets.
  void addToConstraints(AttachmentConstraints& constraints) const;
  /// The bone side of every tissue-bone set (start of a step).
  void updateBonePoints();
  /// The current points of every set (after the contact solve).
  void updateContactPoints();
  void removeSeparated();

private:
  std::vector<std::unique_ptr<ContactsTissueTissue>> tissueTissue_;
  std::vector<std::unique_ptr<ContactsTissueBones>> tissueBones_;
};

/// The stream layout of the sets' write and read for the arrays alone, with
/// no bodies: the readers refuse a cut stream and arrays of unequal length
/// (std::runtime_error, memory following the bytes read) but check no index;
/// a set's read checks them against its bodies.
void writeContactArrays(std::ostream& out, const TissueBoneContactArrays& arrays);
void writeContactArrays(std::ostream& out, const TissueTissueContactArrays& arrays);
TissueBoneContactArrays readTissueBoneContactArrays(std::istream& in);
TissueTissueContactArrays readTissueTissueContactArrays(std::istream& in);

}  // namespace Orvane
