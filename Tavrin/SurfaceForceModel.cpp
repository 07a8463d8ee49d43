/*
 * Turns a load on a triangle surface into energy, forces and stiffness on a set of nodes, each
 * surface vertex being a weighted blend of nodes. The formulas for pressure and surface tension
 * are static functions chosen by template argument; shared loops move the corners, call the
 * formula and spread the result to the nodes with the same weights. Cloth uses its own vertices as
 * nodes, tissue the four tet vertices each surface vertex is embedded in. Constructors tabulate
 * block positions from the stiffness pattern, and the stiffness evaluation needs a matrix with
 * that same pattern.
 */
#include "Tavrin/SurfaceForceModel.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "Core/ErrorHandling.h"
#include "Halden/elementTopology.h"
#include "Tavrin/EmbeddedTriMesh.h"

namespace Orvane {

namespace {

Eigen::Matrix3d crossMatrix(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return m;
}

Eigen::Vector3d triangleNormal(const Eigen::Vector3d p[3]) { return (p[1] - p[0]).cross(p[2] - p[0]); }

// E_i = p_{i+1} - p_{i+2}: the edge opposite corner i.
Eigen::Vector3d oppositeEdge(const Eigen::Vector3d p[3], int i) { return p[(i + 1) % 3] - p[(i + 2) % 3]; }

}  // namespace

// ---- Per-triangle terms ----

double PressureSurfaceModel::energy(const Eigen::Vector3d*, double) { return 0.0; }

// The normal's length is twice the area, so each corner takes a third of s times the area. With
// area 2 and s = 3 the normal has length 4, each share has length 2 and the three add up to 6. The
// direction follows the current positions, not the rest shape.
void PressureSurfaceModel::forces(const Eigen::Vector3d p[3], double s, Eigen::Vector3d g[3]) {
  const Eigen::Vector3d share = (s / 6.0) * triangleNormal(p);
  for (int i = 0; i < 3; ++i) g[i] = share;
}

void PressureSurfaceModel::hessian(const Eigen::Vector3d*, double, TriangleMatrix& H) { H.setZero(); }

double SurfaceTensionSurfaceModel::energy(const Eigen::Vector3d p[3], double s) {
  return triangleNormal(p).norm() * s * 0.5;
}

// g is the gradient of energy. For corners (0, 0, 0), (1, 0, 0), (0, 1, 0) and s = 2, E_0 = (1,
// -1, 0) and n̂ = (0, 0, 1) give g_0 = (-1, -1, 0), pointing away from the opposite edge; g_1 =
// (1, 0, 0) and g_2 = (0, 1, 0), so the three sum to zero.
void SurfaceTensionSurfaceModel::forces(const Eigen::Vector3d p[3], double s, Eigen::Vector3d g[3]) {
  const Eigen::Vector3d n = triangleNormal(p);
  const double length = n.norm();
  // A collapsed triangle has no unit normal; returning zeros avoids a division by zero.
  if (length == 0.0) {
    for (int i = 0; i < 3; ++i) g[i].setZero();
    return;
  }
  const Eigen::Vector3d unit = n / length;
  for (int i = 0; i < 3; ++i) g[i] = (s / 2.0) * oppositeEdge(p, i).cross(unit);
}

// With g_i = (s/2) E_i x n̂: d(E_i x n̂)/dp_m = -[n̂]x dE_i/dp_m + [E_i]x dn̂/dp_m,
// dE_i/dp_m = I (m = i+1), -I (m = i+2), 0 (m = i); dn/dp_m = -[E_m]x and
// dn̂ = (I - n̂ n̂ᵀ) dn / |n|.
void SurfaceTensionSurfaceModel::hessian(const Eigen::Vector3d p[3], double s, TriangleMatrix& H) {
  H.setZero();
  const Eigen::Vector3d n = triangleNormal(p);
  const double length = n.norm();
  if (length == 0.0) return;
  const Eigen::Vector3d unit = n / length;
  const Eigen::Matrix3d unitCross = crossMatrix(unit);
  // A unit vector can only turn, so the part of dn along n̂ is projected out.
  const Eigen::Matrix3d tangential = Eigen::Matrix3d::Identity() - unit * unit.transpose();
  Eigen::Matrix3d edgeCross[3];
  for (int i = 0; i < 3; ++i) edgeCross[i] = crossMatrix(oppositeEdge(p, i));
  for (int i = 0; i < 3; ++i) {
    for (int m = 0; m < 3; ++m) {
      // The effect of the turning unit normal, present in every block. The edge term below exists
      // only for m != i, because E_i does not contain p_i; its opposite signs for the two
      // neighbours keep H symmetric, as unitCross is antisymmetric.
      Eigen::Matrix3d block = edgeCross[i] * tangential * (-edgeCross[m]) / length;
      if (m == (i + 1) % 3) block -= unitCross;
      if (m == (i + 2) % 3) block += unitCross;
      H.block<3, 3>(3 * i, 3 * m) = (s / 2.0) * block;
    }
  }
}

// ---- BodySurfaceForceModel ----

BodySurfaceForceModel::BodySurfaceForceModel(int numNodes, std::vector<Eigen::Vector3d> restPositions,
                                             std::vector<Eigen::Vector3i> triangles, int nodesPerCorner,
                                             std::vector<int> cornerNodes, std::vector<double> cornerWeights,
                                             Span<const double> factors)
    : restPositions_(std::move(restPositions)),
      triangles_(std::move(triangles)),
      nodesPerCorner_(nodesPerCorner),
      cornerNodes_(std::move(cornerNodes)),
      cornerWeights_(std::move(cornerWeights)) {
  numDOFs = narrow<int>(3 * static_cast<std::int64_t>(numNodes));
  ORVANE_CHECK(areEqual(factors.size(), restPositions_.size()),
               "data array length {} doesn't match embedded surface vertex count {}", factors.size(),
               restPositions_.size());
  factors_ = Eigen::Map<const Eigen::VectorXd>(factors.data(), static_cast<Eigen::Index>(factors.size()));
  const int numVertices = narrow<int>(restPositions_.size());
  for (std::size_t t = 0; t < triangles_.size(); ++t) {
    for (int c = 0; c < 3; ++c) {
      const int v = triangles_[t][c];
      ORVANE_CHECK(v >= 0 && v < numVertices, "Surface triangle {} has vertex index {}, but there are {} vertices", t,
                   v, numVertices);
    }
  }
  // Slots are laid out per vertex, nodesPerCorner to each: with 4 nodes per corner, slot 9 belongs
  // to vertex 9 / 4 = 2.
  for (std::size_t k = 0; k < cornerNodes_.size(); ++k) {
    ORVANE_CHECK(cornerNodes_[k] >= 0 && cornerNodes_[k] < numNodes,
                 "Surface vertex {} is embedded on node {}, but there are {} nodes",
                 k / static_cast<std::size_t>(nodesPerCorner_), cornerNodes_[k], numNodes);
  }
}

BodySurfaceForceModel::~BodySurfaceForceModel() = default;

// Hands out the pattern expanded to 3 x 3 blocks. The caller takes ownership of the released
// pointer.
void BodySurfaceForceModel::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) {
  auto pattern = std::make_unique<Halden::SparseMatrix>();
  buildStiffnessTopology(*pattern, true);
  *out = pattern.release();
}

// Looks up once, for each triangle and pair of its nodes, where the node block sits within its
// row, so that evaluateStiffness needs no column search. The lookup uses the unexpanded node
// pattern: position q there stands for the three scalar entries 3q to 3q + 2 of an expanded row.
void BodySurfaceForceModel::buildStiffnessIndex() {
  Halden::SparseMatrix pattern;
  buildStiffnessTopology(pattern, false);
  numPatternEntries_ = narrow<int>(9 * static_cast<std::int64_t>(pattern.GetNumEntries()));
  const int k = nodesPerCorner_;
  const std::size_t perTriangle = 9 * static_cast<std::size_t>(k * k);
  stiffnessIndex_.assign(perTriangle * triangles_.size(), -1);
  // Each triangle fills its own entries.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, narrow<int>(triangles_.size()), 1),
      [&](const tbb::blocked_range<int>& range) {
        for (int t = range.begin(); t != range.end(); ++t) {
          int* index = stiffnessIndex_.data() + perTriangle * static_cast<std::size_t>(t);
          const Eigen::Vector3i& corners = triangles_[static_cast<std::size_t>(t)];
          // The loop order i, j, l, m is the layout of the table. evaluateStiffness walks it in
          // the same order, so the two must change together.
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
              for (int l = 0; l < k; ++l) {
                for (int m = 0; m < k; ++m) {
                  const int row = cornerNodes_[static_cast<std::size_t>(corners[i] * k + l)];
                  const int column = cornerNodes_[static_cast<std::size_t>(corners[j] * k + m)];
                  *index++ = pattern.FindColumnInRow(row, column);
                }
              }
            }
          }
        }
      },
      tbb::auto_partitioner());
}

// The scale is the mean of the corner factors times envelope_, which is read on each call and
// needs no rebuild when it changes. Factors 0, 3, 6 with envelope_ 0.5 give 1.5. Returns false and
// leaves s untouched when the mean is zero, so callers can pass over the triangle.
bool BodySurfaceForceModel::triangleScale(int t, double& s) const {
  const Eigen::Vector3i& c = triangles_[static_cast<std::size_t>(t)];
  const double mean = (factors_[c[0]] + factors_[c[1]] + factors_[c[2]]) * 0.3333333333333333;
  if (mean == 0.0) return false;
  s = mean * envelope_;
  return true;
}

// u holds displacements, three values per node, not positions: each corner is its rest position
// plus the weighted displacements of its nodes.
void BodySurfaceForceModel::cornerPositions(int t, const double* u, Eigen::Vector3d p[3]) const {
  const Eigen::Vector3i& c = triangles_[static_cast<std::size_t>(t)];
  for (int i = 0; i < 3; ++i) {
    p[i] = restPositions_[static_cast<std::size_t>(c[i])];
    for (int l = 0; l < nodesPerCorner_; ++l) {
      const std::size_t slot = static_cast<std::size_t>(c[i] * nodesPerCorner_ + l);
      p[i] += cornerWeights_[slot] * Eigen::Map<const Eigen::Vector3d>(u + 3 * cornerNodes_[slot]);
    }
  }
}

template <class SurfaceModel>
double BodySurfaceForceModel::evaluateEnergy(const double* u) const {
  double energy = 0.0;
  Eigen::Vector3d p[3];
  for (int t = 0; t < static_cast<int>(triangles_.size()); ++t) {
    double s = 0.0;
    if (!triangleScale(t, s)) continue;
    cornerPositions(t, u, p);
    energy += SurfaceModel::energy(p, s);
  }
  return energy;
}

// f is overwritten, not added to. It is cleared first because nodes touched by no triangle, or
// only by triangles of zero scale, must still read zero.
template <class SurfaceModel>
void BodySurfaceForceModel::evaluateForces(const double* u, double* f) const {
  std::fill(f, f + numDOFs, 0.0);
  Eigen::Vector3d p[3], g[3];
  for (int t = 0; t < static_cast<int>(triangles_.size()); ++t) {
    double s = 0.0;
    if (!triangleScale(t, s)) continue;
    cornerPositions(t, u, p);
    SurfaceModel::forces(p, s, g);
    const Eigen::Vector3i& c = triangles_[static_cast<std::size_t>(t)];
    for (int i = 0; i < 3; ++i) {
      for (int l = 0; l < nodesPerCorner_; ++l) {
        const std::size_t slot = static_cast<std::size_t>(c[i] * nodesPerCorner_ + l);
        const double w = cornerWeights_[slot];
        double* node = f + 3 * cornerNodes_[slot];
        // Corner positions depend on u through the weight w, so by the chain rule the node
        // receives w times the corner's force; several triangles may add to one node.
        for (int a = 0; a < 3; ++a) node[a] += w * g[i][a];
      }
    }
  }
}

template <class SurfaceModel>
void BodySurfaceForceModel::evaluateStiffness(const double* u, Halden::SparseMatrix* K) const {
  ORVANE_CHECK(K->GetNumRows() == numDOFs && K->GetNumEntries() == numPatternEntries_,
               "Stiffness matrix of {} rows and {} entries does not have the surface pattern of {} rows and {} entries",
               K->GetNumRows(), K->GetNumEntries(), numDOFs, numPatternEntries_);
  // Comes before the early return, so a model without stiffness hands back zeros rather than old
  // values.
  K->ResetToZero();
  if (!SurfaceModel::kHasStiffness) return;
  const int k = nodesPerCorner_;
  const std::size_t perTriangle = 9 * static_cast<std::size_t>(k * k);
  const int* rowOffsets = K->GetRowOffsets().data();
  double* values = K->GetValues().data();
  Eigen::Vector3d p[3];
  TriangleMatrix H;
  for (int t = 0; t < static_cast<int>(triangles_.size()); ++t) {
    double s = 0.0;
    if (!triangleScale(t, s)) continue;
    cornerPositions(t, u, p);
    SurfaceModel::hessian(p, s, H);
    const Eigen::Vector3i& c = triangles_[static_cast<std::size_t>(t)];
    // Computed from t instead of carried over from the last triangle, because a triangle of zero
    // scale is passed over without consuming its entries.
    const int* index = stiffnessIndex_.data() + perTriangle * static_cast<std::size_t>(t);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int l = 0; l < k; ++l) {
          const std::size_t rowSlot = static_cast<std::size_t>(c[i] * k + l);
          const int rowNode = cornerNodes_[rowSlot];
          for (int m = 0; m < k; ++m, ++index) {
            const double w = cornerWeights_[rowSlot] * cornerWeights_[static_cast<std::size_t>(c[j] * k + m)];
            for (int a = 0; a < 3; ++a) {
              // Scalar row 3 * rowNode + a starts at its offset, and block *index covers three
              // consecutive entries there. For *index = 2 these are entries 6, 7 and 8, in each of
              // the block's three rows.
              double* entry = values + rowOffsets[3 * rowNode + a] + 3 * *index;
              for (int b = 0; b < 3; ++b) entry[b] += w * H(3 * i + a, 3 * j + b);
            }
          }
        }
      }
    }
  }
}

// ---- ClothSurfaceForceModel ----

namespace {

std::vector<Eigen::Vector3d> positionsOf(const TriMeshView& view) {
  std::vector<Eigen::Vector3d> positions(static_cast<std::size_t>(view.numVertices()));
  for (int v = 0; v < view.numVertices(); ++v) positions[static_cast<std::size_t>(v)] = view.positions.col(v);
  return positions;
}

std::vector<Eigen::Vector3i> trianglesOf(const TriMeshView& view) {
  std::vector<Eigen::Vector3i> triangles(static_cast<std::size_t>(view.numTriangles()));
  for (int t = 0; t < view.numTriangles(); ++t) triangles[static_cast<std::size_t>(t)] = view.triangles.col(t);
  return triangles;
}

std::vector<int> identityNodes(int count) {
  std::vector<int> nodes(static_cast<std::size_t>(count));
  for (int v = 0; v < count; ++v) nodes[static_cast<std::size_t>(v)] = v;
  return nodes;
}

}  // namespace

// One node of weight 1 per corner, so a corner moves exactly by its vertex's displacement and
// there are three degrees of freedom per surface vertex.
template <class SurfaceModel>
ClothSurfaceForceModel<SurfaceModel>::ClothSurfaceForceModel(const TriMeshView& restSurface,
                                                             Span<const double> factors)
    : BodySurfaceForceModel(restSurface.numVertices(), positionsOf(restSurface), trianglesOf(restSurface), 1,
                            identityNodes(restSurface.numVertices()),
                            std::vector<double>(static_cast<std::size_t>(restSurface.numVertices()), 1.0), factors) {
  // Done here and not in the base constructor, where a call to buildStiffnessTopology could not
  // reach this class's version.
  buildStiffnessIndex();
}

template <class SurfaceModel>
double ClothSurfaceForceModel<SurfaceModel>::computeEnergy(const double* u) {
  return evaluateEnergy<SurfaceModel>(u);
}

template <class SurfaceModel>
void ClothSurfaceForceModel<SurfaceModel>::computeInternalForces(const double* u, double* f) {
  evaluateForces<SurfaceModel>(u, f);
}

template <class SurfaceModel>
void ClothSurfaceForceModel<SurfaceModel>::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  evaluateStiffness<SurfaceModel>(u, K);
}

// Triangles are passed as one run of ints, three per Vector3i; front() is not allowed on an empty
// vector, hence the null pointer. expand chooses between the node pattern for the lookup table and
// the scalar pattern of the matrix.
template <class SurfaceModel>
void ClothSurfaceForceModel<SurfaceModel>::buildStiffnessTopology(Halden::SparseMatrix& out, bool expand) const {
  out = createElementTopology(static_cast<int>(restPositions_.size()), triangles_.size(),
                              triangles_.empty() ? nullptr : triangles_.front().data());
  out.ResetToZero();
  if (expand) out.Expand3x3Blocks();
}

// ---- TissueSurfaceForceModel ----

namespace {

// Slot 4 * v + l must match the order in embeddingWeights, since both arrays are read with the
// same slot.
std::vector<int> embeddingNodes(const TetMeshEmbedding& embedding) {
  std::vector<int> nodes(4 * embedding.size());
  for (std::size_t v = 0; v < embedding.size(); ++v) {
    for (int l = 0; l < 4; ++l) nodes[4 * v + static_cast<std::size_t>(l)] = embedding.indices()[v][l];
  }
  return nodes;
}

std::vector<double> embeddingWeights(const TetMeshEmbedding& embedding) {
  std::vector<double> weights(4 * embedding.size());
  for (std::size_t v = 0; v < embedding.size(); ++v) {
    for (int l = 0; l < 4; ++l) weights[4 * v + static_cast<std::size_t>(l)] = embedding.weights()[v][l];
  }
  return weights;
}

// Returns its argument so that the check can sit in the base initialiser. Triangles index the rest
// positions while the slots are sized by the embedding, so with differing counts a corner could
// read past the slots.
const EmbeddedTriMesh& checkedSurface(const EmbeddedTriMesh& surface) {
  ORVANE_CHECK(surface.embedding().size() == surface.restPositions().size(),
               "Embedded surface of {} vertices has {} embedded points", surface.restPositions().size(),
               surface.embedding().size());
  return surface;
}

}  // namespace

template <class SurfaceModel>
TissueSurfaceForceModel<SurfaceModel>::TissueSurfaceForceModel(const EmbeddedTriMesh& surface,
                                                               Span<const double> factors)
    : BodySurfaceForceModel(checkedSurface(surface).embedding().numTetVerts(), surface.restPositions(),
                            surface.triangles(), 4, embeddingNodes(surface.embedding()),
                            embeddingWeights(surface.embedding()), factors) {
  buildStiffnessIndex();
}

template <class SurfaceModel>
double TissueSurfaceForceModel<SurfaceModel>::computeEnergy(const double* u) {
  return evaluateEnergy<SurfaceModel>(u);
}

template <class SurfaceModel>
void TissueSurfaceForceModel<SurfaceModel>::computeInternalForces(const double* u, double* f) {
  evaluateForces<SurfaceModel>(u, f);
}

template <class SurfaceModel>
void TissueSurfaceForceModel<SurfaceModel>::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  evaluateStiffness<SurfaceModel>(u, K);
}

// Over the tet nodes, one element of 12 nodes per triangle: the four
// embedding nodes of each corner.
template <class SurfaceModel>
void TissueSurfaceForceModel<SurfaceModel>::buildStiffnessTopology(Halden::SparseMatrix& out, bool expand) const {
  const int numNodes = numDOFs / 3;
  // Builds a square matrix whose rows all have length zero, so the row count still matches numDOFs
  // after expansion.
  if (triangles_.empty()) {
    // Nodes without couplings.
    const std::vector<int> noEntries(static_cast<std::size_t>(numNodes), 0);
    const std::vector<const int*> noColumns(static_cast<std::size_t>(numNodes), nullptr);
    out = Halden::SparseMatrix(numNodes, numNodes, noEntries.data(), noColumns.data(), nullptr);
    if (expand) out.Expand3x3Blocks();
    return;
  }
  out = createEmbeddedTriangleTopology(numNodes, triangles_.size(),
                                       triangles_.empty() ? nullptr : triangles_.front().data(),
                                       restPositions_.size(), cornerNodes_.empty() ? nullptr : cornerNodes_.data());
  out.ResetToZero();
  if (expand) out.Expand3x3Blocks();
}

// The member templates are defined in this source file, so a further surface model needs its own
// lines here to be linkable from elsewhere.
template class ClothSurfaceForceModel<PressureSurfaceModel>;
template class ClothSurfaceForceModel<SurfaceTensionSurfaceModel>;
template class TissueSurfaceForceModel<PressureSurfaceModel>;
template class TissueSurfaceForceModel<SurfaceTensionSurfaceModel>;

}  // namespace Orvane
