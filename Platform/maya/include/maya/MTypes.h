#pragma once
// Basic types shared by every API header.

#include <cstddef>
#include <cstdint>

namespace mstandin {
struct Access;
struct Object;
struct NodeRec;
struct AttrDef;
struct Slot;
struct WeakBlock;
struct KeptSlots;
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
