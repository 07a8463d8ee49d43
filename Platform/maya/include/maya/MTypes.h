#pragma once
// Basic types shared by every API header.

#include <cstddef>
#include <cstdint>

/// Marks a plug-in's entry points (initializePlugin, uninitializePlugin):
/// C linkage, visible from outside the module.
#ifndef PLUGIN_EXPORT
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace mstandin {
struct Access;
struct Object;
struct NodeRec;
struct AttrDef;
struct Slot;
struct WeakBlock;
struct KeptSlots;
struct DataObj;

/// The leading part of every counted object, which the inline reads of the
/// data handles check. For an attribute that is a plain top-level value
/// (not an array, no children, not dynamic) of the nodes of one type: that
/// type's serial number, its slot, and how its numbers are held. Eight bytes
/// after the table pointer, so that objects stay small.
struct ObjectHead {
  enum class Kind : std::uint8_t { Node, Attribute, Data, Component, Plugin };
  enum Number : std::uint8_t { kOther, kDoubles, kFloats };  // kFloats: doubles stored rounded to floats
  virtual ~ObjectHead();
  ObjectHead(const ObjectHead&) = delete;
  ObjectHead& operator=(const ObjectHead&) = delete;

protected:
  explicit ObjectHead(ObjectHead::Kind k) : kind(k) {}

public:
  std::uint32_t plainType = 0;  // 0: none
  std::int16_t plainSlot = -1;
  Kind kind;
  std::uint8_t plainNumber = kOther;
};

/// The leading fields of a value slot: the value and the state that the
/// inline reads of the data handles check.
struct SlotHead {
  enum Tag : std::uint8_t { None, Bool, Int, Pair, Double, Time, Data };
  enum Flag : std::uint8_t {
    kDirty = 1,
    kLocked = 2,
    kHasSource = 4,
    kIsSource = 8,
    kKeyableSet = 16,
    kKeyable = 32,
    kChannelBoxSet = 64,
    kChannelBox = 128
  };
  union {
    bool b;
    std::int64_t i;
    int pair[2];
    double d;
    DataObj* data;
  } u;
  Tag tag = None;
  std::uint8_t flags = 0;
  std::uint8_t busy = 0;  // being computed: a request reaching it again is a cycle
  std::uint32_t failedPass = 0;
};

/// The sizes of a slot and of an array element, which the library checks:
/// inline reads step through a node's slots and an array's elements by them.
constexpr std::size_t kSlotSize = 40;
constexpr std::size_t kElementSize = 48;
/// Where an element's slot lies in the element, after its logical index (an int).
constexpr std::size_t kElementSlotOffset = 8;
/// Counts every change that may move or free slots that can move (an
/// array's elements and what lies below them, a builder's new elements): a
/// pointer into them kept by a handle is used only while the count is the one
/// it was taken at.
extern std::uint64_t gStorageGeneration;
/// What a data handle knows of its slot.
enum HandleFlag : std::uint8_t {
  kHandleWritable = 1,
  kHandleDouble = 2,   // the slot holds a double of an attribute whose values are only ever doubles
  kHandleFloat = 4,    // with kHandleDouble: the attribute stores floats, so a set rounds
  kHandleLeaf = 8,     // the slot can have no elements or children: cleaning it is one flag
  kHandlePending = 16,  // the handle's root is an element a builder holds until its array takes it
  kHandleFlagBits = 31
};
/// A handle's flags hold the depth of its way above the flag bits.
constexpr int kHandleDepthShift = 5;
/// A slot that a data block's slow path found for a read or write by
/// attribute, with the handle flags that go with it.
struct FoundSlot {
  SlotHead* slot;
  std::uintptr_t flags;
};
}  // namespace mstandin

typedef std::uint64_t MCallbackId;
typedef int int2[2];
typedef int int3[3];
typedef float float2[2];
typedef float float3[3];
typedef double double2[2];
typedef double double3[3];
typedef double double4[4];

class MStatus;
class MString;

/// Coordinate spaces of geometry queries.
class MSpace {
public:
  enum Space { kInvalid = 0, kTransform = 1, kPreTransform = 2, kPostTransform = 3, kWorld = 4, kObject = kPreTransform, kLast = 5 };
};
