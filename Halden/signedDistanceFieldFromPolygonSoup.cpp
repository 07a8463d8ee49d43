/*
 * Signs the distances around a polygon soup by wrapping it in a closed surface and measuring the
 * inside against that surface. Data runs through compute() in a fixed order: box, unsigned band,
 * isosurface at sigma, removal of enclosed components, shift by -sigma, new interior values,
 * optional shift back. A single field object is changed in place along the way, so the isosurface
 * has to be taken while the values are still unsigned. Enclosure is decided by bounding boxes
 * first and then by the sign against a pseudo-normal at the closest surface point. A failing step
 * makes the result null.
 */
#include "Halden/signedDistanceFieldFromPolygonSoup.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "Core/corelog.h"
#include "Halden/marchingCubes.h"

using Eigen::Vector3d;

namespace {

constexpr int detail = corelog::Verbosity_DETAIL;
constexpr int error = corelog::Verbosity_ERROR;

bool hasNaN(const Vector3d& v) { return std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]); }

}  // namespace

// The corners are copied, so their pointers need to be valid only during the call, whereas the
// mesh is held by reference and has to outlive this object.
SignedDistanceFieldFromPolygonSoup::SignedDistanceFieldFromPolygonSoup(const ObjMesh& inputMesh, double ratio,
                                                                       int cubic, const Vector3d* minCorner,
                                                                       const Vector3d* maxCorner)
    : mesh(inputMesh),
      expansionRatio(ratio),
      cubicBox(cubic),
      boxMin(Vector3d::Zero()),
      boxMax(Vector3d::Ones()),
      automaticBox(minCorner == nullptr || maxCorner == nullptr) {
  if (!automaticBox) {
    boxMin = *minCorner;
    boxMax = *maxCorner;
  }
}

std::unique_ptr<DistanceFieldNarrowBand> SignedDistanceFieldFromPolygonSoup::compute(
    int resX, int resY, int resZ, double offset, double sigma, bool shiftBack, int maxTrianglesPerCell, int maxDepth,
    const std::string& precomputedPath) const {
  auto field = std::make_unique<DistanceFieldNarrowBand>();
  if (!field->setUpBox(mesh, resX, resY, resZ, automaticBox, expansionRatio, cubicBox != 0, boxMin, boxMax)) {
    return nullptr;
  }
  // The isosurface is read from a band that reaches only as far as offset, so sigma must lie
  // strictly inside it. Testing this here avoids a long distance computation that could not be
  // used.
  if (sigma >= offset) {
    corelog::log(error, __FILE__, __LINE__, "Error: sigma is not smaller than the offset.");
    return nullptr;
  }

  // Both branches must leave unsigned distances in the field, because the steps below treat sigma
  // as a distance from the soup.
  if (!precomputedPath.empty()) {
    if (field->loadFromFile(precomputedPath) != 0) {
      corelog::log(error, __FILE__, __LINE__, "Failed to load precomputed unsigned distance field.");
      return nullptr;
    }
  } else {
    corelog::log(detail, __FILE__, __LINE__,
                 "********* Computing the unsigned distance field (%d x %d x %d) *************", resX, resY, resZ);
    std::fflush(stdout);
    if (field->computeUnsignedBand(mesh, resX, resY, resZ, static_cast<float>(offset), maxTrianglesPerCell,
                                   maxDepth) != 0) {
      corelog::log(error, __FILE__, __LINE__, "Error computing the unsigned distance field.");
      return nullptr;
    }
  }

  // Has to precede addOffset(-sigma): afterwards the same surface would lie at level 0 instead of
  // sigma.
  std::unique_ptr<ObjMesh> offsetSurface = offsetSurfaceWithoutInteriorComponents(*field, sigma);
  // The cause was already logged while the pseudo-normals were built.
  if (!offsetSurface) return nullptr;

  // The grid of the unsigned field (a loaded file's own) carries on.
  const int gridX = field->getResolutionX();
  const int gridY = field->getResolutionY();
  const int gridZ = field->getResolutionZ();
  corelog::log(detail, __FILE__, __LINE__, "********* Computing signed distance field (%d x %d x %d) *************",
               gridX, gridY, gridZ);
  std::fflush(stdout);
  field->addOffset(-sigma);  // positive outside the offset surface
  // The width is sigma + offset because the soup itself lies sigma inside the offset surface. With
  // offset 0.1 and sigma 0.02 the interior reaches -0.12 and the exterior 0.08; adding sigma back
  // gives a band from -0.1 to 0.1, symmetric about the soup.
  const int result = field->recomputeInteriorBand(*offsetSurface, gridX, gridY, gridZ,
                                                  static_cast<float>(sigma + offset), maxTrianglesPerCell, maxDepth);
  offsetSurface.reset();
  if (result != 0) {
    corelog::log(error, __FILE__, __LINE__, "Error recomputing the signed distance field.");
    return nullptr;
  }
  if (shiftBack) field->addOffset(sigma);
  return field;
}

std::unique_ptr<ObjMesh> SignedDistanceFieldFromPolygonSoup::offsetSurfaceWithoutInteriorComponents(
    const DistanceFieldNarrowBand& field, double sigma) const {
  corelog::log(detail, __FILE__, __LINE__, "Computing the isosurface using marching cubes. Iso-level: %lf .", sigma);
  std::unique_ptr<ObjMesh> isoMesh = MarchingCubes::compute(field, sigma);
  corelog::log(detail, __FILE__, __LINE__, "Finishing marching cubes...");
  // One group per connected component is what removeInteriorComponents relies on, since it ranks,
  // tests and removes whole groups.
  std::unique_ptr<ObjMesh> components = isoMesh->splitIntoConnectedComponents(0, 0);
  isoMesh.reset();
  corelog::log(detail, __FILE__, __LINE__, "Detected %d groups in the isoMesh.", components->getNumGroups());
  corelog::log(detail, __FILE__, __LINE__, "Removing interior components...");
  return removeInteriorComponents(std::move(components));
}

std::unique_ptr<ObjMesh> SignedDistanceFieldFromPolygonSoup::removeInteriorComponents(
    std::unique_ptr<ObjMesh> components) {
  const int n = components->getNumGroups();
  // A lone component has nothing to enclose it, so it is returned as it came, without the
  // pseudo-normal checks.
  if (n == 1) return components;

  // Boxes start inverted so that the first corner sets both bounds. A group without corners stays
  // inverted: its volume evaluates to minus infinity, it ranks first, and it passes the box test
  // against every other group.
  std::vector<Vector3d> groupMin(n, Vector3d::Constant(DBL_MAX));
  std::vector<Vector3d> groupMax(n, Vector3d::Constant(-DBL_MAX));
  std::vector<std::pair<int, int>> allFaces;
  for (int g = 0; g < n; ++g) {
    const ObjMesh::Group& group = components->groups[g];
    for (int f = 0; f < group.getNumFaces(); ++f) {
      for (const ObjMesh::Vertex& corner : group.faces[f].vertices) {
        const Vector3d& p = components->vertexPositions[corner.positionIndex];
        groupMin[g] = groupMin[g].cwiseMin(p);
        groupMax[g] = groupMax[g].cwiseMax(p);
      }
      allFaces.emplace_back(g, f);
    }
  }
  // The result is a separate mesh, so components can serve for the pseudo-normals and be released.
  // Its group numbers must agree with those of components, because the removal at the end applies
  // them here.
  std::unique_ptr<ObjMesh> result = components->extractFaces(allFaces, false);

  // Ranks by increasing box volume; equal volumes by group index.
  std::vector<int> byRank(n);
  std::iota(byRank.begin(), byRank.end(), 0);
  const auto size = [&](int g) { return (groupMax[g] - groupMin[g]).prod(); };
  std::stable_sort(byRank.begin(), byRank.end(), [&](int a, int b) { return size(a) < size(b); });

  std::vector<std::vector<PseudoNormalTriangle>> triangles;
  if (!buildPseudoNormalTriangles(*components, triangles)) return nullptr;

  std::vector<int> removed;
  // A component is tested only against those ranked above it, as an enclosing box cannot have a
  // smaller volume. Two components with equal boxes therefore cannot remove each other, and the
  // top-ranked one is never tested, so at least one survives.
  for (int b = 0; b + 1 < n; ++b) {
    const int c = byRank[b];
    // Largest first: the outermost component is the likeliest encloser, and a single hit settles
    // the matter.
    for (int e = n - 1; e > b; --e) {
      const int enclosing = byRank[e];
      const bool boxInside = (groupMin[c].array() >= groupMin[enclosing].array()).all() &&
                             (groupMax[c].array() <= groupMax[enclosing].array()).all();
      if (!boxInside) continue;
      // A component without triangles offers no point to probe, so lying inside the other box is
      // enough to drop it.
      bool interior = triangles[c].empty();
      if (!interior) {
        // One corner stands for the whole component, which presumes that separate components of
        // the isosurface do not cross each other.
        const Vector3d& probe = triangles[c][0].p0;
        double best = DBL_MAX;
        const PseudoNormalTriangle* closest = nullptr;
        int closestFeature = 0;
        for (const PseudoNormalTriangle& t : triangles[enclosing]) {
          int feature;
          const double d2 = t.squaredDistanceToPoint(probe, feature);
          if (d2 < best) {
            best = d2;
            closest = &t;
            closestFeature = feature;
          }
        }
        // A negative product puts the probe behind the surface. With the closest point (1,0,0),
        // pseudo-normal (1,0,0) and probe (0.5,0,0) it is -0.5, hence interior; a probe exactly on
        // the surface gives 0 and is kept.
        interior = closest != nullptr &&
                   (probe - closest->featurePoints[closestFeature]).dot(closest->pseudoNormals[closestFeature]) < 0.0;
      }
      if (interior) {
        removed.push_back(c);
        break;
      }
    }
  }
  components.reset();
  std::sort(removed.begin(), removed.end());
  // Going from the highest index down keeps the smaller indices still waiting in the list valid.
  for (auto g = removed.rbegin(); g != removed.rend(); ++g) result->removeGroup(*g);
  return result;
}

bool SignedDistanceFieldFromPolygonSoup::buildPseudoNormalTriangles(
    ObjMesh& mesh, std::vector<std::vector<PseudoNormalTriangle>>& lists) {
  // Both passes write into the mesh and must run before the lookups below.
  mesh.computeVertexPseudoNormals();
  mesh.computeEdgePseudoNormals();
  lists.assign(static_cast<std::size_t>(mesh.getNumGroups()), {});
  for (int g = 0; g < mesh.getNumGroups(); ++g) {
    const ObjMesh::Group& group = mesh.groups[g];
    for (int f = 0; f < group.getNumFaces(); ++f) {
      const ObjMesh::Face& face = group.faces[f];
      if (face.getNumVertices() < 3) continue;
      const int v[3] = {face.vertices[0].positionIndex, face.vertices[1].positionIndex,
                        face.vertices[2].positionIndex};
      // Order of the seven normals: 0 to 2 for the corners, 3 to 5 for the edges 01, 12 and 20, 6
      // for the face. The enclosure test picks one by the feature number of the closest point, so
      // the order must not change.
      std::array<Vector3d, 7> normals;
      for (int k = 0; k < 3; ++k) normals[k] = mesh.vertexPseudoNormals[v[k]];
      for (int k = 0; k < 3; ++k) {
        if (mesh.getEdgePseudoNormal(v[k], v[(k + 1) % 3], normals[3 + k]) != 0) {
          corelog::log(error, __FILE__, __LINE__,
                       k < 2 ? "Error: encountered an edge without a pseudonormal. Degenerate face? Vertices: %d %d"
                             : "Error: encountered an edge without a pseudonormal. Degenerate face? Vertices: %d %d.",
                       v[k], v[(k + 1) % 3]);
          return false;
        }
      }
      const Vector3d& p0 = mesh.vertexPositions[v[0]];
      const Vector3d& p1 = mesh.vertexPositions[v[1]];
      const Vector3d& p2 = mesh.vertexPositions[v[2]];
      const Vector3d cross = (p1 - p0).cross(p2 - p0);
      normals[6] = cross / cross.norm();  // NaN for a face without area
      // A NaN would make the sign comparison false and quietly keep an enclosed component, so one
      // bad normal fails the whole build.
      for (const Vector3d& normal : normals) {
        if (!hasNaN(normal)) continue;
        corelog::log(error, __FILE__, __LINE__, "Error: pseudonormal nan encountered: %lf %lf %lf", normal[0],
                     normal[1], normal[2]);
        corelog::log(error, __FILE__, __LINE__, "Group: %d | Triangle: %d", g, f);
        corelog::log(error, __FILE__, __LINE__, "vtx0: %d | vtx1: %d | vtx2: %d", v[0], v[1], v[2]);
        return false;
      }
      lists[g].emplace_back(p0, p1, p2, normals);
    }
  }
  return true;
}
