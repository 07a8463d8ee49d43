#pragma once
// The bind of curve CVs to a bone's triangle mesh: which CVs, and the
// stabilised wrap of each onto a triangle of the bone. The record is stored
// in the scene as a portable-archive blob.

#include <string>
#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Tavrin/TriMeshWrap.h"

namespace qRivetToBone {

/// Entry i of cvIndices is the curve CV of wrapped point i.
struct Riveter {
  std::vector<int> cvIndices;
  Orvane::StabilizedTriMeshWrap wrap;
};

/// The bind of `points` (world positions, one per CV index) to `mesh`.
/// Throws std::runtime_error "Cannot create bind to zero triangles - <name>"
/// for a mesh without triangles, "Will not create bind with zero points to
/// bind - <name>" without points, and the wrap's errors (non-finite points).
Riveter createRiveter(const Orvane::TriMeshView& mesh, const std::vector<Eigen::Vector3d>& points,
                      std::vector<int> cvIndices, const std::string& name);

/// Two points per bound CV i into `segments` (resized): the anchor on the
/// bone surface, then (1 - envelope) x curve point cvIndices[i] + envelope x
/// its wrapped position on the bone. A bone of another vertex count than at
/// bind time, or a curve without the highest bound CV, throws the node's
/// messages (prefixed by `name`) and leaves `segments` as it was. The wrap's
/// stabilisation directions follow the bone.
void evaluateSegments(Riveter& riveter, const Orvane::PositionsRef& bonePoints,
                      const std::vector<Eigen::Vector3d>& curvePoints, double envelope,
                      std::vector<Eigen::Vector3d>& segments, const std::string& name);

/// blob := the record's archive stream (earlier contents replaced).
void saveBindData(const Riveter& riveter, std::vector<char>& blob);
/// Reads the record from the whole blob. A blob the archive cannot read, or
/// whose record does not hold together (negative CV indices, triangle
/// corners not below the stored vertex count, lists of unequal length),
/// throws std::runtime_error and leaves `riveter` as it was.
void loadBindData(const std::vector<char>& blob, Riveter& riveter);

}  // namespace qRivetToBone
