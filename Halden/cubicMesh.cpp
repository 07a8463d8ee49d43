/*
 * Implements a mesh of equal cubes by mapping a point to local coordinates in its voxel and
 * interpolating trilinearly between the eight corners. The constructor takes the edge length from
 * the first voxel, and volumes, weights, gradients and containment rest on that one number and on
 * corner 0 of the voxel concerned. The conversion to tetrahedra picks one of eight mirrored
 * five-tet splits per voxel from the parity of its grid cell.
 */
#include "Halden/cubicMesh.h"

#include <array>
#include <cmath>
#include <vector>

#include "Core/ErrorHandling.h"

using Eigen::Vector3d;

namespace {

// Local coordinates of the 8 corners.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// Mass-matrix factors for corners that differ on 0, 1, 2 or 3 axes.
constexpr double kMassFactor[4] = {0.0370370335876942, 0.0185185167938471, 0.00925925839692354,
                                   0.00462962919846177};

// One central tet and four corner tets.
constexpr int kBaseSplit[5][4] = {{0, 5, 2, 7}, {6, 2, 7, 5}, {3, 2, 0, 7}, {1, 2, 5, 0}, {4, 0, 5, 7}};

using CornerMap = std::array<int, 8>;

// Variant 4 px + 2 py + pz: the corner map after mirroring in x, then y, then z.
CornerMap splitVariant(int variant) {
  // Each mirror permutes the map produced so far. Variant 6 starts with the x mirror, {1, 0, 3, 2,
  // ...}, and the y mirror turns that into {2, 3, 0, 1, ...}: corner 0 lands on corner 2, opposite
  // in both x and y.
  CornerMap map{0, 1, 2, 3, 4, 5, 6, 7};
  if (variant & 4) map = {map[1], map[0], map[3], map[2], map[5], map[4], map[7], map[6]};
  if (variant & 2) map = {map[3], map[2], map[1], map[0], map[7], map[6], map[5], map[4]};
  if (variant & 1) map = {map[4], map[5], map[6], map[7], map[0], map[1], map[2], map[3]};
  return map;
}

// Parity (0 or 1) of floor(coordinate / size), also for negative cells; 0
// when the cell number is not finite (no size, or a NaN position).
int cellParity(double coordinate, double cubeSize) {
  const double cell = std::floor(coordinate * (1.0 / cubeSize));
  if (!std::isfinite(cell)) return 0;
  // For size 1 the coordinate -0.5 lies in cell -1, whose absolute value is odd, while 0.5 lies in
  // the even cell 0. Staying in doubles avoids converting a huge cell number to an integer.
  return std::fmod(std::fabs(cell), 2.0) == 1.0 ? 1 : 0;
}

}  // namespace

CubicMesh::CubicMesh(int numVertices, const double* vertices, int numElements, const int* elements, double E,
                     double nu, double density)
    : VolumetricMesh(numVertices, vertices, numElements, 8, elements, E, nu, density), cubeSize(0.0), invCubeSize(0.0) {
  if (numElements > 0) {
    const int c0 = elementVertexIndex(0, 0), c1 = elementVertexIndex(0, 1);
    // Both indices are checked because the next line reads their positions. The remaining indices
    // are not looked at here; toTetMesh validates them before it uses them.
    ORVANE_CHECK(c0 >= 0 && c0 < numVertices && c1 >= 0 && c1 < numVertices,
                 "Voxel 0 has vertex indices {} and {}, but there are {} vertices", c0, c1, numVertices);
    cubeSize = (getVertex(c1) - getVertex(c0)).norm();
  }
  invCubeSize = cubeSize > 0.0 ? 1.0 / cubeSize : 0.0;
}

std::unique_ptr<VolumetricMesh> CubicMesh::clone() const { return std::make_unique<CubicMesh>(*this); }

Vector3d CubicMesh::localCoordinates(int e, const Vector3d& point) const {
  return (point - getVertex(elementVertexIndex(e, 0))) * invCubeSize;
}

void CubicMesh::elementMassMatrix(int e, double* massMatrix) const {
  const double scale = getMaterial(getElementMaterial(e))->getDensity() * elementVolume(e);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      int differing = 0;
      for (int axis = 0; axis < 3; ++axis) differing += kCorner[i][axis] != kCorner[j][axis];
      // Corners 0 and 6 differ on three axes and take the last factor. A row holds one, three,
      // three and one of the four factors, 8 + 12 + 6 + 1 = 27 parts in 216, so it sums to about
      // an eighth of the voxel's mass.
      massMatrix[8 * i + j] = scale * kMassFactor[differing];
    }
  }
}

double CubicMesh::elementVolume(int /*e*/) const { return cubeSize * cubeSize * cubeSize; }

void CubicMesh::elementInertiaTensor(int /*e*/, Eigen::Matrix3d& inertia) const {
  // Inertia of a solid cube of unit density about its centre: mass size^3 times size^2 / 6. The
  // density is not included.
  inertia = Eigen::Matrix3d::Identity() * (std::pow(cubeSize, 5) / 6.0);
}

bool CubicMesh::elementContainsPoint(int e, const Vector3d& point) const {
  const Vector3d local = localCoordinates(e, point);
  // Both bounds are closed, so a point on a shared face is inside both neighbours. A NaN
  // coordinate fails the comparisons and counts as outside.
  return (local.array() >= 0.0).all() && (local.array() <= 1.0).all();
}

void CubicMesh::elementEdges(int e, int* edgeBuffer) const {
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  const int* c = getVertexIndices(e);
  for (int k = 0; k < 12; ++k) {
    edgeBuffer[2 * k] = c[kEdges[k][0]];
    edgeBuffer[2 * k + 1] = c[kEdges[k][1]];
  }
}

void CubicMesh::barycentricWeights(int e, const Vector3d& point, double* weights) const {
  const Vector3d local = localCoordinates(e, point);
  for (int i = 0; i < 8; ++i) {
    double w = 1.0;
    // Each axis contributes t or 1 - t, so the eight weights sum to 1. At local (0.25, 0, 0)
    // corner 0 gets 0.75, corner 1 gets 0.25 and the others 0.
    for (int axis = 0; axis < 3; ++axis) w *= kCorner[i][axis] ? local[axis] : 1.0 - local[axis];
    weights[i] = w;
  }
}

void CubicMesh::elementGradient(int e, const double* fields, int numFields, const Vector3d& point,
                                double* gradients) const {
  const Vector3d local = localCoordinates(e, point);
  // dN_i/dx_j: the weight's factors, the one along axis j replaced by its
  // derivative (+1 or -1), times 1 / size.
  double dN[8][3];
  for (int i = 0; i < 8; ++i) {
    double factor[3], derivative[3];
    for (int axis = 0; axis < 3; ++axis) {
      factor[axis] = kCorner[i][axis] ? local[axis] : 1.0 - local[axis];
      derivative[axis] = kCorner[i][axis] ? 1.0 : -1.0;
    }
    dN[i][0] = derivative[0] * factor[1] * factor[2] * invCubeSize;
    dN[i][1] = factor[0] * derivative[1] * factor[2] * invCubeSize;
    dN[i][2] = factor[0] * factor[1] * derivative[2] * invCubeSize;
  }
  const int* c = getVertexIndices(e);
  const std::size_t fieldSize = 3 * static_cast<std::size_t>(numVertices);
  for (int k = 0; k < numFields; ++k) {
    // Fields follow each other as blocks of 3 doubles per vertex, and each yields a row-major 3 x
    // 3 block: entry 3 i + j is the derivative of component i along axis j.
    const double* U = fields + k * fieldSize;
    double* G = gradients + 9 * static_cast<std::size_t>(k);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int corner = 0; corner < 8; ++corner) sum += U[3 * static_cast<std::size_t>(c[corner]) + i] * dN[corner][j];
        G[3 * i + j] = sum;
      }
    }
  }
}

std::unique_ptr<TetMesh> CubicMesh::toTetMesh(double E, double nu, double density) const {
  validateVertexIndices();
  std::array<CornerMap, 8> variants;
  for (int v = 0; v < 8; ++v) variants[static_cast<std::size_t>(v)] = splitVariant(v);
  std::vector<int> tets;
  tets.reserve(20 * static_cast<std::size_t>(numElements));
  for (int e = 0; e < numElements; ++e) {
    const int* c = getVertexIndices(e);
    const auto origin = getVertex(c[0]);
    // The parities are taken at corner 0. With size 1 and that corner at (1, 2, 3) they are 1, 0,
    // 1, giving variant 5, the split mirrored in x and z.
    const int variant = 4 * cellParity(origin[0], cubeSize) + 2 * cellParity(origin[1], cubeSize) +
                        cellParity(origin[2], cubeSize);
    const CornerMap& map = variants[static_cast<std::size_t>(variant)];
    for (const auto& tet : kBaseSplit) {
      for (const int corner : tet) tets.push_back(c[map[static_cast<std::size_t>(corner)]]);
    }
  }
  // Five tets per voxel are counted in 64 bits before narrowing, so a count beyond int is not
  // wrapped on the way.
  return std::make_unique<TetMesh>(numVertices, getVertices(), Orvane::narrow<int>(5 * static_cast<long long>(numElements)),
                                   tets.data(), E, nu, density);
}
