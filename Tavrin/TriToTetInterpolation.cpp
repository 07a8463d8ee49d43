/*
 * Carries values from surface vertices into a tet mesh, reducing each request to the scalar
 * double-precision interpolation onto tet vertices. Float data is converted on the way in and out,
 * 3-vectors are handled one coordinate at a time, and per-tet values are the mean of the tet's
 * four vertices. Vertex, triangle and tet counts fixed at construction are what the size checks
 * compare against. Separate functions write and read triangle lists in a small binary format.
 */
#include "Tavrin/TriToTetInterpolation.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

namespace {

// Triangles read per stream read (3 KB of buffer).
constexpr std::size_t kReadSlice = 256;

// The condition comes as a value and again as text, so that the failure can report it.
void checkSize(bool ok, const char* condition, const char* message) {
  if (!ok) abortCheckFailure(condition, message);
}

/// Runs a scalar operation on each coordinate row of `in` into the same row
/// of `out`, through contiguous buffers.
template <typename ScalarOperation>
void rowByRow(Eigen::Ref<Eigen::Matrix3Xd> out, const Eigen::Ref<const Eigen::Matrix3Xd>& in,
              ScalarOperation&& operation) {
  // Eigen stores these matrices by column, so neighbouring entries of a row lie three doubles
  // apart, while the operation takes contiguous spans. The output buffer is reused without
  // clearing: from the second row on it still holds the previous result, so the operation must
  // write each entry.
  std::vector<double> inRow(static_cast<std::size_t>(in.cols())), outRow(static_cast<std::size_t>(out.cols()));
  for (int k = 0; k < 3; ++k) {
    Eigen::Map<Eigen::RowVectorXd>(inRow.data(), in.cols()) = in.row(k);
    operation(Span<double>(outRow), Span<const double>(inRow));
    out.row(k) = Eigen::Map<const Eigen::RowVectorXd>(outRow.data(), out.cols());
  }
}

}  // namespace

TriToTetInterpolation::TriToTetInterpolation(const TriMeshView& surface, const VolumetricMesh& tets)
    : numTets_(tets.getNumElements()),
      numTetMeshVerts_(tets.getNumVertices()),
      numTriMeshTris_(surface.numTriangles()),
      numTriMeshVerts_(surface.numVertices()) {
  // The vertex indices are copied here, so the per-tet averages do not need `tets` again.
  tetVertexIndices_.reserve(static_cast<std::size_t>(numTets_));
  for (int t = 0; t < numTets_; ++t) tetVertexIndices_.push_back(getTetVertices(tets, t));
}

TriToTetInterpolation::~TriToTetInterpolation() = default;

void TriToTetInterpolation::interpolate(Span<float> tetData, Span<const float> surfaceData) {
  std::vector<double> out(tetData.size());
  const std::vector<double> in(surfaceData.begin(), surfaceData.end());
  interpolate(Span<double>(out), Span<const double>(in));
  std::copy(out.begin(), out.end(), tetData.begin());
}

void TriToTetInterpolation::interpolate(Eigen::Ref<Eigen::Matrix3Xd> tetData,
                                        const Eigen::Ref<const Eigen::Matrix3Xd>& surfaceData) {
  // Both widths are checked before rowByRow sizes its buffers from them.
  checkSize(tetData.cols() == numTetMeshVerts_, "tetData.cols() == numTetMeshVerts_",
            "tetData size doesn't match number of tet verts");
  checkSize(surfaceData.cols() == numTriMeshVerts_, "surfaceData.cols() == numTriMeshVerts_",
            "surface data size doesn't match number of surface vertices");
  rowByRow(tetData, surfaceData, [this](Span<double> out, Span<const double> in) { interpolate(out, in); });
}

void TriToTetInterpolation::interpolate(Eigen::Ref<Eigen::Matrix3Xf> tetData,
                                        const Eigen::Ref<const Eigen::Matrix3Xf>& surfaceData) {
  // Starting from tetData gives the result its column count; the copied values are overwritten row
  // by row.
  Eigen::Matrix3Xd out = tetData.cast<double>();
  const Eigen::Matrix3Xd in = surfaceData.cast<double>();
  interpolate(Eigen::Ref<Eigen::Matrix3Xd>(out), Eigen::Ref<const Eigen::Matrix3Xd>(in));
  tetData = out.cast<float>();
}

void TriToTetInterpolation::interpolatePerTet(Span<double> tetData, Span<const double> surfaceData) {
  checkSize(areEqual(tetData.size(), numTets_), "tetData.size() == numTets_",
            "tetData size doesn't match number of tets");
  checkSize(areEqual(surfaceData.size(), numTriMeshVerts_), "surfaceData.size() == numTriMeshVerts_",
            "surface data size doesn't match number of surface vertices");
  std::vector<double> vertexData(static_cast<std::size_t>(numTetMeshVerts_));
  // Values first go to the tet mesh's vertices in a temporary and are averaged per tet only
  // afterwards.
  interpolate(Span<double>(vertexData), surfaceData);
  const int numTets = narrow<int>(tetVertexIndices_.size());
  // Each iteration writes only its own tet's entry and merely reads vertexData, so no locking is
  // needed.
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets, 1), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const Eigen::Vector4i& v = tetVertexIndices_[static_cast<std::size_t>(t)];
      const auto at = [&vertexData](int i) { return vertexData[static_cast<std::size_t>(i)]; };
      // The plain mean of the four corners: vertex values 1, 2, 3 and 6 give 0.25 * 12 = 3.
      tetData[static_cast<std::size_t>(t)] = 0.25 * (at(v[1]) + at(v[0]) + at(v[2]) + at(v[3]));
    }
  });
}

void TriToTetInterpolation::interpolatePerTet(Span<float> tetData, Span<const float> surfaceData) {
  const std::vector<double> in(surfaceData.begin(), surfaceData.end());
  std::vector<double> out(tetData.size());
  interpolatePerTet(Span<double>(out), Span<const double>(in));
  std::copy(out.begin(), out.end(), tetData.begin());
}

void TriToTetInterpolation::interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xd> tetData,
                                                        const Eigen::Ref<const Eigen::Matrix3Xd>& surfaceData) {
  checkSize(tetData.cols() == numTets_, "tetData.cols() == numTets_", "tetData size doesn't match number of tets");
  checkSize(surfaceData.cols() == numTriMeshVerts_, "surfaceData.cols() == numTriMeshVerts_",
            "surface data size doesn't match number of surface vertices");
  rowByRow(tetData, surfaceData,
           [this](Span<double> out, Span<const double> in) { interpolatePerTet(out, in); });
  // Averaging shortens vectors that disagree, so the length is restored here: (0.5, 0.5, 0)
  // becomes about (0.707, 0.707, 0).
  for (Eigen::Index t = 0; t < tetData.cols(); ++t) {
    tetData.col(t) /= tetData.col(t).norm();
    // Directions that cancel leave a zero vector, and 0 / 0 gives NaN. Such a tet gets the zero
    // vector, which callers must be ready to meet as "no direction".
    if (!tetData.col(t).allFinite()) tetData.col(t).setZero();
  }
}

void TriToTetInterpolation::interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xf> tetData,
                                                        const Eigen::Ref<const Eigen::Matrix3Xf>& surfaceData) {
  const Eigen::Matrix3Xd in = surfaceData.cast<double>();
  // Takes its width from tetData, so the size check in the double version tests the caller's own
  // buffer.
  Eigen::Matrix3Xd out(3, tetData.cols());
  interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xd>(out), Eigen::Ref<const Eigen::Matrix3Xd>(in));
  tetData = out.cast<float>();
}

// Writes a 64-bit count and then three 32-bit indices per triangle, all in the machine's byte
// order: two triangles take 8 + 24 = 32 bytes. Nothing is returned, so the caller has to look at
// the stream's state.
void writeTriangleList(std::ostream& out, const std::vector<Eigen::Vector3i>& triangles) {
  const std::uint64_t count = triangles.size();
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  for (const Eigen::Vector3i& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      const std::int32_t index = t[k];
      out.write(reinterpret_cast<const char*>(&index), sizeof index);
    }
  }
}

bool readTriangleList(std::istream& in, std::vector<Eigen::Vector3i>& triangles) {
  static_assert(sizeof(Eigen::Vector3i) == 3 * sizeof(std::int32_t), "triangles are read as packed int32 triples");
  // Cleared before any read, so a failure never leaves earlier contents behind; if even the count
  // cannot be read, the list stays empty.
  triangles.clear();
  std::uint64_t count = 0;
  if (!in.read(reinterpret_cast<char*>(&count), sizeof count)) return false;
  // Read through a buffer of fixed size, so that the list grows only by the
  // triangles the stream really holds, whatever the count claims.
  std::array<Eigen::Vector3i, kReadSlice> slice;
  for (std::uint64_t remaining = count; remaining > 0;) {
    // The minimum is taken in 64 bits before narrowing, so a huge count cannot be truncated. A
    // count of 600 is read as 256, 256 and 88.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadSlice));
    in.read(reinterpret_cast<char*>(slice.data()), static_cast<std::streamsize>(wanted * sizeof(Eigen::Vector3i)));
    // Counts only complete triangles of 12 bytes: 40 bytes received give 3, and the last 4 bytes
    // are ignored.
    const auto whole = std::min(wanted, static_cast<std::size_t>(in.gcount()) / sizeof(Eigen::Vector3i));
    triangles.insert(triangles.end(), slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(whole));
    // Triangles read before the stream ran short stay in the list, so the caller must test the
    // result before using it. The fail bit lets code that checks only the stream notice as well.
    if (!in || whole != wanted) {
      in.setstate(std::ios::failbit);
      return false;
    }
    // `wanted` never exceeds `remaining`, so the unsigned subtraction cannot wrap and the loop
    // ends exactly at zero.
    remaining -= wanted;
  }
  return true;
}

}  // namespace Orvane
