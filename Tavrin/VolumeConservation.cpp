#include "Tavrin/VolumeConservation.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/elementTopology.h"
#include "Halden/tetMesh.h"

namespace Orvane {

namespace {

// Below this stiffness (1e-15 rounded to float) a row counts as absent.
constexpr double kNegligibleStiffness = static_cast<double>(1e-15f);

// Rows of vertices: blocks of this many.
constexpr int kRowGrain = 64;

template <typename Body>
void forEachVertex(int count, const Body& body) {
  if (count <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, kRowGrain), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i != r.end(); ++i) body(i);
  });
}

inline Eigen::Vector3d column(const double* positions, Eigen::Index stride, int v) {
  return Eigen::Map<const Eigen::Vector3d>(positions + stride * v);
}

// The derivatives of a quarter of the tet's signed volume with respect to its
// four corners (12 values, corner by corner): the cofactors of the edge
// matrix over 24. Finite also for a flat tet.
inline void quarterVolumeGradients(const Eigen::Vector3d p[4], double* gradients) {
  const Eigen::Vector3d e1 = p[1] - p[0], e2 = p[2] - p[0], e3 = p[3] - p[0];
  const Eigen::Vector3d g1 = e2.cross(e3) / 24.0, g2 = e3.cross(e1) / 24.0, g3 = e1.cross(e2) / 24.0;
  const Eigen::Vector3d g0 = -(g1 + g2 + g3);
  const Eigen::Vector3d* g[4] = {&g0, &g1, &g2, &g3};
  for (int b = 0; b < 4; ++b) {
    for (int k = 0; k < 3; ++k) gradients[3 * b + k] = (*g[b])[k];
  }
}

}  // namespace

VolumeConservation::VolumeConservation(const VolumetricMesh& restMesh, double strength) : restMesh_(restMesh) {
  const int n = restMesh.getNumVertices();
  const int m = restMesh.getNumElements();
  ORVANE_CHECK(m == 0 || restMesh.getNumElementVertices() == 4,
               "VolumeConservation: the mesh's elements have {} vertices, not 4", restMesh.getNumElementVertices());
  vertex_weights_.assign(static_cast<std::size_t>(n), 1.0);
  rhs_.resize(static_cast<std::size_t>(n));
  rowScales_.resize(static_cast<std::size_t>(n));

  // G's pattern: row i holds columns 3j, 3j + 1, 3j + 2 of every vertex j
  // that shares a tet with i. Corners outside the mesh are refused here.
  const Halden::SparseMatrix pairs =
      createTetElementTopology(n, static_cast<std::size_t>(m), m > 0 ? restMesh.getVertexIndices(0) : nullptr);
  Orvane::PrimitiveArray<int> rowOffsets(static_cast<std::size_t>(n) + 1);
  Orvane::PrimitiveArray<int> columns(3 * static_cast<std::size_t>(pairs.GetNumEntries()));
  for (int i = 0; i <= n; ++i) {
    rowOffsets[static_cast<std::size_t>(i)] =
        3 * (n > 0 ? pairs.GetRowOffsets()[static_cast<std::size_t>(i)] : 0);
  }
  for (int p = 0; p < pairs.GetNumEntries(); ++p) {
    for (int k = 0; k < 3; ++k) {
      columns[3 * static_cast<std::size_t>(p) + static_cast<std::size_t>(k)] =
          3 * pairs.GetColumnIndices()[static_cast<std::size_t>(p)] + k;
    }
  }
  G_ = Halden::SparseMatrix(n, narrow<int>(3 * static_cast<long long>(n)), std::move(rowOffsets), std::move(columns),
                            Orvane::PrimitiveArray<double>(3 * static_cast<std::size_t>(pairs.GetNumEntries()), 0.0));

  // The corners at each vertex, tets ascending.
  cornerOffsets_.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int t = 0; t < m; ++t) {
    for (int a = 0; a < 4; ++a) ++cornerOffsets_[static_cast<std::size_t>(restMesh.getVertexIndices(t)[a]) + 1];
  }
  for (int i = 0; i < n; ++i) cornerOffsets_[static_cast<std::size_t>(i) + 1] += cornerOffsets_[static_cast<std::size_t>(i)];
  corners_.resize(4 * static_cast<std::size_t>(m));
  std::vector<int> next(cornerOffsets_.begin(), cornerOffsets_.end() - 1);
  for (int t = 0; t < m; ++t) {
    for (int a = 0; a < 4; ++a) {
      const int v = restMesh.getVertexIndices(t)[a];
      corners_[static_cast<std::size_t>(next[static_cast<std::size_t>(v)]++)] = 4 * t + a;
    }
  }

  elementIndex_.resize(16 * static_cast<std::size_t>(m));
  if (m > 0) {
    tbb::parallel_for(tbb::blocked_range<int>(0, m, 256), [&](const tbb::blocked_range<int>& r) {
      for (int t = r.begin(); t != r.end(); ++t) {
        const int* v = restMesh.getVertexIndices(t);
        for (int a = 0; a < 4; ++a) {
          for (int b = 0; b < 4; ++b) {
            elementIndex_[16 * static_cast<std::size_t>(t) + 4 * static_cast<std::size_t>(a) +
                          static_cast<std::size_t>(b)] = G_.FindColumnInRow(v[a], 3 * v[b]);
          }
        }
      }
    });
  }

  restVolumes_.resize(static_cast<std::size_t>(n));
  computeTetVertexVolumes(restMesh, tetMeshPositionsView(restMesh), restVolumes_);
  C_ = Halden::SparseMatrix(-1e-20, n);
  if (!(strength == strength_)) {
    strength_ = strength;
    updateStiffness();
  }
}

void VolumeConservation::updateStiffness() {
  const int n = C_.GetNumRows();
  double* compliance = C_.GetValues().data();
  bool inactive = true;
  for (int i = 0; i < n; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    double r = vertex_weights_[slot] * strength_ / restVolumes_[slot];
    // No tet, or a stiffness that is not a non-negative number: no constraint.
    if (cornerOffsets_[slot] == cornerOffsets_[slot + 1] || !(r >= 0.0)) r = 0.0;
    if (r >= 1.0) {
      inactive = false;
      rowScales_[slot] = 1.0;
      compliance[slot] = -1.0 / r;
    } else {
      rowScales_[slot] = std::sqrt(r);
      compliance[slot] = -1.0;
      if (r > kNegligibleStiffness) inactive = false;
    }
  }
  inactive_ = inactive;
}

void VolumeConservation::setTetWeights(double strength, Span<const float> tetWeights) {
  const int count = narrow<int>(tetWeights.size());
  ORVANE_CHECK(count == restMesh_.getNumElements(), "bad tet weights array length");
  const int n = restMesh_.getNumVertices();
  std::vector<float> sums(static_cast<std::size_t>(n), 0.0f), counts(static_cast<std::size_t>(n), 0.0f);
  for (int t = 0; t < count; ++t) {
    for (int a = 0; a < 4; ++a) {
      const auto v = static_cast<std::size_t>(restMesh_.getVertexIndices(t)[a]);
      sums[v] += tetWeights[static_cast<std::size_t>(t)];
      counts[v] += 1.0f;
    }
  }
  for (std::size_t v = 0; v < sums.size(); ++v) sums[v] = counts[v] > 0.0f ? sums[v] / counts[v] : 0.0f;
  setVertexWeights(strength, sums);
}

void VolumeConservation::setVertexWeights(double strength, Span<const float> vertexWeights) {
  const int count = narrow<int>(vertexWeights.size());
  ORVANE_CHECK(areEqual(count, vertex_weights_.size()), "bad vertex weights array length");
  bool unchanged = strength == strength_;
  for (std::size_t v = 0; unchanged && v < vertexWeights.size(); ++v) {
    unchanged = static_cast<double>(vertexWeights[v]) == vertex_weights_[v];
  }
  if (unchanged) return;
  strength_ = strength;
  std::copy(vertexWeights.begin(), vertexWeights.end(), vertex_weights_.begin());
  updateStiffness();
}

void VolumeConservation::setRestVolumeScaling(Span<const double> perTetVolumeScaling) {
  if (!areEqual(perTetVolumeScaling.size(), restMesh_.getNumElements())) {
    abortCheckFailure("Orvane::areEqual(per_tet_volume_scaling.size(), restMesh_.getNumElements())",
                      "per_tet_volume_scaling vector size doesn't match number of tets");
  }
  std::vector<double> volumes(perTetVolumeScaling.size());
  for (int t = 0; t < restMesh_.getNumElements(); ++t) {
    const int* v = restMesh_.getVertexIndices(t);
    volumes[static_cast<std::size_t>(t)] =
        TetMesh::getSignedTetVolume(restMesh_.getVertex(v[0]), restMesh_.getVertex(v[1]), restMesh_.getVertex(v[2]),
                                    restMesh_.getVertex(v[3])) *
        perTetVolumeScaling[static_cast<std::size_t>(t)];
  }
  setRestTetVolumes(volumes);
}

void VolumeConservation::setRestTetVolumes(Span<const double> perTetVolume) {
  if (!areEqual(perTetVolume.size(), restMesh_.getNumElements())) {
    abortCheckFailure("Orvane::areEqual(per_tet_volume.size(), restMesh_.getNumElements())",
                      "per_tet_volume vector size doesn't match number of tets");
  }
  // Each vertex sums its tets in index order, as a serial pass over the tets would.
  forEachVertex(restMesh_.getNumVertices(), [&](int i) {
    const auto slot = static_cast<std::size_t>(i);
    double volume = 0.0;
    for (int c = cornerOffsets_[slot]; c < cornerOffsets_[slot + 1]; ++c) {
      volume += perTetVolume[static_cast<std::size_t>(corners_[static_cast<std::size_t>(c)] / 4)] * 0.25;
    }
    restVolumes_[slot] = volume;
  });
}

VolumeConstraintBlock VolumeConservation::computeConstraints(const PositionsRef& positions,
                                                             Span<const double> displacements) {
  const int n = restMesh_.getNumVertices();
  ORVANE_CHECK(positions.cols() == n && areEqual(displacements.size(), 3 * static_cast<long long>(n)),
               "VolumeConservation: {} positions and {} displacements for a mesh of {} vertices", positions.cols(),
               displacements.size(), n);
  const double* x = positions.data();
  const Eigen::Index stride = positions.outerStride();
  const int* rowOffsets = G_.GetRowOffsets().data();
  const int* columns = G_.GetColumnIndices().data();
  double* values = G_.GetValues().data();
  const double* u = displacements.data();

  // Row by row: every term of row i comes from the corners at vertex i, in
  // the order of a serial pass over the tets, so the sums do not depend on
  // the schedule. A tet's terms are computed once per corner.
  forEachVertex(n, [&](int i) {
    const auto slot = static_cast<std::size_t>(i);
    double* row = values + rowOffsets[i];
    const int length = rowOffsets[i + 1] - rowOffsets[i];
    std::fill(row, row + length, 0.0);
    double volume = 0.0;
    for (int c = cornerOffsets_[slot]; c < cornerOffsets_[slot + 1]; ++c) {
      const int corner = corners_[static_cast<std::size_t>(c)];
      const int t = corner / 4, a = corner % 4;
      const int* v = restMesh_.getVertexIndices(t);
      const Eigen::Vector3d p[4] = {column(x, stride, v[0]), column(x, stride, v[1]), column(x, stride, v[2]),
                                    column(x, stride, v[3])};
      volume += TetMesh::getSignedTetVolume(p[0], p[1], p[2], p[3]) * 0.25;
      double gradients[12];
      quarterVolumeGradients(p, gradients);
      const int* positionsInRow = elementIndex_.data() + 16 * static_cast<std::size_t>(t) + 4 * a;
      for (int b = 0; b < 4; ++b) {
        double* entry = row + positionsInRow[b];
        for (int k = 0; k < 3; ++k) entry[k] += gradients[3 * b + k];
      }
    }
    double product = 0.0;
    for (int p = 0; p < length; ++p) product += row[p] * u[columns[rowOffsets[i] + p]];
    const double s = rowScales_[slot];
    for (int p = 0; p < length; ++p) row[p] *= s;
    rhs_[slot] = (restVolumes_[slot] - volume + product) * s;
  });
  return VolumeConstraintBlock{&G_, &C_, rhs_.data(), n};
}

}  // namespace Orvane
