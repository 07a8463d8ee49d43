#pragma once
// Cached input hashes: a 64-bit hash stored in a node as two 32-bit ints
// (upper half first), 0 meaning none stored.

#include <cstdint>

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>

namespace qMaya {

/// False only when the stored hash equals `hash` and is not 0.
bool cachedHashDiffers(MDataHandle& stored, std::uint64_t hash);
bool inputHashDiffers(MDataBlock& block, const MObject& attribute, std::uint64_t hash);
bool inputArrayHashDiffers(unsigned int logicalIndex, MDataBlock& block, const MObject& attribute, std::uint64_t hash);
MStatus writeHash(MDataBlock& block, const MObject& attribute, std::uint64_t hash);

}  // namespace qMaya

MStatus writeHashCodeToArray(unsigned int logicalIndex, MDataBlock& block, const MObject& attribute,
                             std::uint64_t hash);
