/*
 * Implements linear tets on top of one signed determinant, from which the volumes, the inversion
 * test, the inertia tensor and the barycentric weights are derived. Field gradients and
 * deformation gradients instead multiply edge differences by the inverse of the rest edge matrix.
 * The functions on whole meshes build index views, colourings, sparsity patterns and boundary
 * faces. The two parallel loops validate the vertex indices first and write one slot per tet,
 * which keeps their results in tet order.
 */
#include "Halden/tetMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ColorGraph.h"
#include "Core/ErrorHandling.h"
#include "Halden/elementTopology.h"
#include "Halden/meshIncidence.h"

using Eigen::Vector3d;

namespace {

// The inverse of the 3 x 3 matrix with columns c1, c2, c3: its rows are the
// cross products of the other two columns over the determinant.
Eigen::Matrix3d inverseOfColumns(const Vector3d& c1, const Vector3d& c2, const Vector3d& c3) {
  const Vector3d r1 = c2.cross(c3);
  // The first row's cross product also yields the determinant. Dependent columns make it zero, and
  // the result then holds infinities or NaN; nothing is raised.
  const double inverseDeterminant = 1.0 / c1.dot(r1);
  Eigen::Matrix3d inverse;
  inverse.row(0) = r1 * inverseDeterminant;
  inverse.row(1) = c3.cross(c1) * inverseDeterminant;
  inverse.row(2) = c1.cross(c2) * inverseDeterminant;
  return inverse;
}

}  // namespace

TetMesh::TetMesh(int numVertices, const double* vertices, int numElements, const int* elements, double E, double nu,
                 double density)
    : VolumetricMesh(numVertices, vertices, numElements, 4, elements, E, nu, density) {}

TetMesh::TetMesh(int numVertices, const double* vertices, int numElements, const int* elements, int numMaterials,
                 const Material* const* materials, int numSets, const Set* const* sets, int numRegions,
                 const Region* const* regions)
    : VolumetricMesh(numVertices, vertices, numElements, 4, elements, numMaterials, materials, numSets, sets,
                     numRegions, regions) {}

// With a at the origin and b, c, d at the unit points of x, y and z the result is 1, a volume of
// 1/6. Exchanging two corners changes the sign.
double TetMesh::orientationDeterminant(const Vector3d& a, const Vector3d& b, const Vector3d& c, const Vector3d& d) {
  // The expansion along the rows of d - a, in a fixed order so that the sign
  // of a tet is the same wherever it is tested.
  return (d.z() - a.z()) * ((b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x())) +
         ((b.z() - a.z()) * (c.x() - a.x()) - (b.x() - a.x()) * (c.z() - a.z())) * (d.y() - a.y()) +
         ((b.y() - a.y()) * (c.z() - a.z()) - (b.z() - a.z()) * (c.y() - a.y())) * (d.x() - a.x());
}

double TetMesh::getSignedTetVolume(const Vector3d& a, const Vector3d& b, const Vector3d& c, const Vector3d& d) {
  return orientationDeterminant(a, b, c, d) / 6.0;
}

double TetMesh::getTetVolume(const Vector3d& a, const Vector3d& b, const Vector3d& c, const Vector3d& d) {
  return std::fabs(orientationDeterminant(a, b, c, d)) / 6.0;
}

double TetMesh::elementDeterminant(int e) const {
  const int* c = getVertexIndices(e);
  return orientationDeterminant(getVertex(c[0]), getVertex(c[1]), getVertex(c[2]), getVertex(c[3]));
}

void TetMesh::orientElements() {
  validateVertexIndices();
  for (int e = 0; e < numElements; ++e) {
    if (isElementInverted(e)) {
      int* c = elements.data() + 4 * static_cast<std::size_t>(e);
      // Exchanging two corners negates the determinant and leaves the volume as it was. Flat tets,
      // with determinant 0, do not count as inverted and keep their order. Local face numbers
      // taken before this call no longer fit a swapped tet, since corners 2 and 3 have changed
      // places.
      std::swap(c[2], c[3]);
    }
  }
}

std::unique_ptr<VolumetricMesh> TetMesh::clone() const { return std::make_unique<TetMesh>(*this); }

void TetMesh::elementMassMatrix(int e, double* massMatrix) const {
  const double density = getMaterial(getElementMaterial(e))->getDensity();
  // The matrix holds four 2s and twelve 1s, 20 in total, so its entries add up to the tet's mass.
  // Volume 1 and density 10 give 1 on the diagonal and 0.5 elsewhere.
  const double factor = elementVolume(e) * density / 20.0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) massMatrix[4 * i + j] = (i == j ? 2.0 : 1.0) * factor;
  }
}

double TetMesh::elementVolume(int e) const { return std::fabs(elementDeterminant(e)) / 6.0; }

void TetMesh::elementInertiaTensor(int e, Eigen::Matrix3d& inertia) const {
  const int* c = getVertexIndices(e);
  const Vector3d center = elementCenter(e);
  Vector3d p[4];
  // Positions relative to the centre make this the tensor about elementCenter(e). The density does
  // not enter, so a caller who needs a mass-weighted tensor must multiply by it.
  for (int k = 0; k < 4; ++k) p[k] = getVertex(c[k]) - center;
  const double J = std::fabs(elementDeterminant(e));
  // S(a) = sum over k <= l of a_k a_l; P(a, b) = sum over k, l of a_k b_l plus sum over k of a_k b_k.
  const auto S = [&](int a) {
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
      for (int l = k; l < 4; ++l) sum += p[k][a] * p[l][a];
    }
    return sum;
  };
  const auto P = [&](int a, int b) {
    double sumA = 0.0, sumB = 0.0, diagonal = 0.0;
    for (int k = 0; k < 4; ++k) {
      sumA += p[k][a];
      sumB += p[k][b];
      diagonal += p[k][a] * p[k][b];
    }
    return sumA * sumB + diagonal;
  };
  const double sxx = S(0), syy = S(1), szz = S(2);
  inertia(0, 0) = J * (syy + szz) / 60.0;
  inertia(1, 1) = J * (sxx + szz) / 60.0;
  inertia(2, 2) = J * (sxx + syy) / 60.0;
  // P(a, a) would equal 2 S(a), hence the divisor 120 here against 60 on the diagonal. Products of
  // inertia carry a minus sign and are stored on both sides to keep the tensor symmetric.
  inertia(0, 1) = inertia(1, 0) = -J * P(0, 1) / 120.0;
  inertia(0, 2) = inertia(2, 0) = -J * P(0, 2) / 120.0;
  inertia(1, 2) = inertia(2, 1) = -J * P(1, 2) / 120.0;
}

bool TetMesh::elementContainsPoint(int e, const Vector3d& point) const {
  double weights[4];
  // Points on a face count as inside, without a tolerance. Inverted tets need no special case:
  // numerator and denominator both change sign.
  barycentricWeights(e, point, weights);
  // NaN weights of a flat tet compare false.
  return weights[0] >= 0.0 && weights[1] >= 0.0 && weights[2] >= 0.0 && weights[3] >= 0.0;
}

// The buffer must have room for 12 integers, two per edge.
void TetMesh::elementEdges(int e, int* edgeBuffer) const {
  static const int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  const int* c = getVertexIndices(e);
  for (int k = 0; k < 6; ++k) {
    edgeBuffer[2 * k] = c[kEdges[k][0]];
    edgeBuffer[2 * k + 1] = c[kEdges[k][1]];
  }
}

void TetMesh::barycentricWeights(int e, const Vector3d& point, double* weights) const {
  const int* c = getVertexIndices(e);
  Vector3d p[4] = {getVertex(c[0]), getVertex(c[1]), getVertex(c[2]), getVertex(c[3])};
  const double D = orientationDeterminant(p[0], p[1], p[2], p[3]);
  for (int i = 0; i < 4; ++i) {
    const Vector3d corner = p[i];
    // The point stands in for one corner at a time, and the corner is put back before the next
    // weight. A point at corner 0 gives the weights 1, 0, 0, 0, because in the other three
    // determinants two corners coincide. A flat tet makes D zero and the weights infinite or NaN.
    p[i] = point;
    weights[i] = orientationDeterminant(p[0], p[1], p[2], p[3]) / D;
    p[i] = corner;
  }
}

void TetMesh::elementGradient(int e, const double* fields, int numFields, const Vector3d& /*point*/,
                              double* gradients) const {
  const int* c = getVertexIndices(e);
  const Vector3d p0 = getVertex(c[0]);
  const Eigen::Matrix3d inverse = inverseOfColumns(getVertex(c[1]) - p0, getVertex(c[2]) - p0, getVertex(c[3]) - p0);
  // The fields lie one after another, each with three doubles per mesh vertex.
  const std::size_t fieldSize = 3 * static_cast<std::size_t>(numVertices);
  for (int k = 0; k < numFields; ++k) {
    const double* U = fields + k * fieldSize;
    const auto value = [&](int corner) {
      return Eigen::Map<const Vector3d>(U + 3 * static_cast<std::size_t>(c[corner]));
    };
    Eigen::Matrix3d Ds;
    for (int j = 1; j < 4; ++j) Ds.col(j - 1) = value(j) - value(0);
    // The row-major type fixes the layout of the nine numbers copied out: gradients[9 k + 3 r + c]
    // is the derivative of component r of field k along axis c. A column-major matrix would hand
    // out the transpose.
    const Orvane::RowMajorMatrix3d G = Ds * inverse;
    std::copy(G.data(), G.data() + 9, gradients + 9 * static_cast<std::size_t>(k));
  }
}

namespace Orvane {

// Row f leaves out corner f, the numbering that the mask bits in getBoundaryFaces follow.
// Reordering a row so that its winding flips would turn the normals that the boundary Laplacian
// computes from it.
const int kTetFaceCorners[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};

std::shared_ptr<TetMesh> makeTetMesh(const TriMeshView& record) {
  const int numVertices = record.numVertices();
  const int numTets = record.numTriangles() / 4;
  std::vector<int> tets(4 * static_cast<std::size_t>(numTets));
  const auto valid = [numVertices](int v) { return v >= 0 && v < numVertices; };
  for (int i = 0; i < numTets; ++i) {
    const int a = record.triangles(0, 4 * i), b = record.triangles(1, 4 * i), c = record.triangles(2, 4 * i);
    const int d = record.triangles(0, 4 * i + 1);
    // A record from outside: a tet whose apex repeats its base or whose
    // corners lie outside the positions makes no mesh at all.
    if (d == a || d == b || d == c || !valid(a) || !valid(b) || !valid(c) || !valid(d)) return nullptr;
    // Reversing the base turns a triangle whose normal points away from d into a positively
    // oriented tet. The sign is not tested, so a record wound the other way gives inverted tets.
    const int tet[4] = {c, b, a, d};
    std::copy(tet, tet + 4, tets.begin() + 4 * static_cast<std::ptrdiff_t>(i));
  }
  return std::make_shared<TetMesh>(numVertices, record.positions.data(), numTets, tets.data(), 1000000.0, 0.45,
                                   1000.0);
}

TetIndexMap tetIndicesMap(const TetMesh& mesh) {
  // A view into the mesh's own index array: it must not outlive the mesh, and it relies on the
  // tets being stored one after another. An empty mesh has no tet 0 to point to, hence the null
  // pointer with zero rows.
  return TetIndexMap(mesh.getNumElements() > 0 ? mesh.getVertexIndices(0) : nullptr, mesh.getNumElements(), 4);
}

Eigen::MatrixXi getTetIndexMatrix(const TetMesh& mesh) { return tetIndicesMap(mesh); }

IndexGroups colorMeshElements(const TetMesh& mesh) {
  std::vector<Eigen::Vector4i> tets(static_cast<std::size_t>(mesh.getNumElements()));
  for (int e = 0; e < mesh.getNumElements(); ++e) tets[static_cast<std::size_t>(e)] = Eigen::Map<const Eigen::Vector4i>(mesh.getVertexIndices(e));
  return colorTetElements(tets.data(), tets.size(), mesh.getNumVertices());
}

Halden::SparseMatrix buildStiffnessTopology(const TetMesh& mesh) {
  Halden::SparseMatrix topology = createTetElementTopology(
      mesh.getNumVertices(), static_cast<std::size_t>(mesh.getNumElements()),
      mesh.getNumElements() > 0 ? mesh.getVertexIndices(0) : nullptr);
  topology.ResetToZero();
  // The pattern is built per vertex and then widened, so that each vertex pair becomes a 3 x 3
  // block. The values are cleared because only the positions of the entries are wanted.
  topology.Expand3x3Blocks();
  return topology;
}

std::vector<TetFace> getBoundaryFaces(const TetMesh& mesh) {
  mesh.validateVertexIndices();
  const IndexGroups incidence = Halden::buildVertexElementIncidence(mesh);
  const int numTets = mesh.getNumElements();
  // Bit f of a tet's mask: face f belongs to this tet alone. Masks rather than
  // a shared list keep the result in tet order whatever the schedule.
  std::vector<unsigned char> boundary(static_cast<std::size_t>(numTets), 0);
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets, 500), [&](const tbb::blocked_range<int>& range) {
    std::vector<int> A, B, around;
    for (int e = range.begin(); e != range.end(); ++e) {
      const int* c = mesh.getVertexIndices(e);
      // A holds the tets around edge (0, 1), B those around edge (2, 3). Each face contains
      // exactly one of these two edges plus a third corner, so two intersections serve four faces:
      // face 3, corners 0, 1, 2, is A met with the tets of corner 2.
      Halden::intersectSorted(incidence.group(c[0]), incidence.group(c[1]), A);
      Halden::intersectSorted(incidence.group(c[2]), incidence.group(c[3]), B);
      // Faces 3, 2, 1, 0: the tets around the three corners of each.
      const std::vector<int>* pairs[4] = {&B, &B, &A, &A};
      const int third[4] = {c[1], c[0], c[3], c[2]};
      unsigned char mask = 0;
      for (int f = 3; f >= 0; --f) {
        Halden::intersectSorted(*pairs[f], incidence.group(third[f]), around);
        const std::size_t numAdjFaces = around.size();
        // The tet itself is among those found, so 1 means a boundary face and 2 an interior one.
        ORVANE_CHECK(numAdjFaces <= 2, "Face in tet mesh has more than two adjacent tets.");
        if (numAdjFaces == 1) mask = static_cast<unsigned char>(mask | (1u << f));
      }
      boundary[static_cast<std::size_t>(e)] = mask;
    }
  });
  std::vector<TetFace> faces;
  // A size hint only, as a surface grows like the 2/3 power of the volume: 1000 tets reserve about
  // 100 entries. The vector still grows if there are more.
  faces.reserve(static_cast<std::size_t>(std::pow(static_cast<double>(numTets), 2.0 / 3.0)));
  for (int e = 0; e < numTets; ++e) {
    const unsigned char mask = boundary[static_cast<std::size_t>(e)];
    if (mask == 0) continue;
    for (int f = 3; f >= 0; --f) {
      if (mask & (1u << f)) faces.push_back({e, f});
    }
  }
  return faces;
}

std::vector<RowMajorMatrix3d> computeDeformationGradients(const TetMesh& mesh, const double* positions) {
  mesh.validateVertexIndices();
  const int numTets = mesh.getNumElements();
  std::vector<RowMajorMatrix3d> gradients(static_cast<std::size_t>(numTets));
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets, 1), [&](const tbb::blocked_range<int>& range) {
    for (int e = range.begin(); e != range.end(); ++e) {
      const int* c = mesh.getVertexIndices(e);
      const auto deformed = [&](int k) {
        return Eigen::Map<const Vector3d>(positions + 3 * static_cast<std::size_t>(c[k]));
      };
      const Vector3d r3 = mesh.getVertex(c[3]);
      const Eigen::Matrix3d inverse =
          inverseOfColumns(mesh.getVertex(c[0]) - r3, mesh.getVertex(c[1]) - r3, mesh.getVertex(c[2]) - r3);
      Eigen::Matrix3d Ds;
      // The same three edges from corner 3 are taken in both shapes, so the product maps rest
      // edges to deformed ones. Passing the mesh's own positions gives the identity up to
      // rounding; doubling them gives twice the identity.
      for (int k = 0; k < 3; ++k) Ds.col(k) = deformed(k) - deformed(3);
      gradients[static_cast<std::size_t>(e)] = Ds * inverse;
    }
  });
  return gradients;
}

}  // namespace Orvane
