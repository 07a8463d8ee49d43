// Sample points on colliding triangles, and the tests of a point against a
// bone's surface and against a soft body's volume.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Tavrin/Bone.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/SoftBody.h"

namespace Orvane {

namespace {

// The largest m whose square fits a 32-bit signed integer.
constexpr double kMaxEdgeParts = 46340.0;
// A contact's arrays take about 200 bytes; their growth and the merge of the
// threads' sets can hold each twice more.
constexpr double kBytesPerSamplePoint = 512.0;

}  // namespace

double longestEdgeSquared(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2) {
  return std::max({(p1 - p2).squaredNorm(), (p2 - p0).squaredNorm(), (p0 - p1).squaredNorm()});
}

double longestEdgeSquared(const TriMeshView& view) {
  double longest2 = 0.0;
  for (int k = 0; k < view.numTriangles(); ++k) {
    const Eigen::Matrix3d p = view.trianglePositions(k);
    const double edge2 = longestEdgeSquared(p.col(0), p.col(1), p.col(2));
    // A NaN edge gives its triangle no samples; it must not hide the others.
    if (edge2 > longest2) longest2 = edge2;
  }
  return longest2;
}

std::uint64_t memoryLimitBytes() {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) limit = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit bound{};
    if (::getrlimit(resource, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY) {
      limit = std::min<std::uint64_t>(limit, bound.rlim_cur);
    }
  }
  return limit;
}

void checkSampleMemory(const TriMeshView& view, const std::vector<int>& triangles, double spacing) {
  // Every sample of a crossing triangle may become a contact: the bound
  // those contacts could take, counted before any is made.
  double samples = 0.0;
  for (const int k : triangles) {
    const Eigen::Matrix3d p = view.trianglePositions(k);
    const double parts = std::ceil(std::sqrt(longestEdgeSquared(p.col(0), p.col(1), p.col(2))) / spacing);
    if (parts > 1.0 && parts <= kMaxEdgeParts) samples += (parts + 1.0) * (parts + 2.0) / 2.0;
  }
  const double limit = static_cast<double>(memoryLimitBytes());
  if (samples * kBytesPerSamplePoint > limit) {
    throw SampleCountError(fmt::format(
        "collision point spacing {} would take up to {:.0f} sample points on {} crossing triangles, more than the "
        "{:.0f} bytes of memory this process can have hold their contacts",
        spacing, samples, triangles.size(), limit));
  }
}

bool samplesNoTriangle(double longestEdgeSquared, double spacing) {
  // sqrt and the division grow with the edge, so no triangle's parts exceed
  // these; a spacing that is not positive gives no parts above 1 either,
  // except 0 against an edge that is not, which sampleTriangle refuses.
  return !(std::sqrt(longestEdgeSquared) / spacing > 1.0);
}

void sampleTriangle(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                    const std::array<bool, 3>& ownsEdge, double spacing, TriangleSamples& samples) {
  samples.weights.clear();
  samples.areas.clear();
  const double longest2 = longestEdgeSquared(p0, p1, p2);
  const double parts = std::sqrt(longest2) / spacing;
  // No parts: a point-like or non-finite triangle, or a spacing that is not positive.
  if (!(parts > 0.0)) return;
  if (parts > kMaxEdgeParts) {
    throw SampleCountError(fmt::format(
        "collision point spacing {} would split a triangle edge of length {} into {} parts; at most {} are supported",
        spacing, std::sqrt(longest2), std::ceil(parts), kMaxEdgeParts));
  }
  const auto m = static_cast<std::int64_t>(std::ceil(parts));
  if (m <= 1) return;  // corners only
  const auto area = static_cast<float>((p1 - p0).cross(p2 - p0).norm() * 0.5);
  const float interior = area / static_cast<float>(m * m);
  const float edge = interior * 0.5f;
  const double dm = static_cast<double>(m);
  for (std::int64_t i = 0; i <= m; ++i) {
    for (std::int64_t j = 0; j <= m - i; ++j) {
      const std::int64_t t = m - i - j;
      if ((i == 0 && !ownsEdge[0]) || (j == 0 && !ownsEdge[1]) || (t == 0 && !ownsEdge[2])) continue;
      const int zeros = (i == 0) + (j == 0) + (t == 0);
      if (zeros == 2) continue;
      samples.weights.emplace_back(static_cast<double>(i) / dm, static_cast<double>(j) / dm,
                                   static_cast<double>(t) / dm);
      samples.areas.push_back(zeros == 0 ? interior : edge);
    }
  }
}

void sampleSurfaceTriangle(const TriMeshView& view, const TriMeshAdjacency& adjacency, int k, double spacing,
                           TriangleSamples& samples) {
  // Edge e faces corner e: it runs from corner e + 1 to corner e + 2.
  const std::array<bool, 3> owns = {adjacency.ownsEdge(k, 1), adjacency.ownsEdge(k, 2), adjacency.ownsEdge(k, 0)};
  const Eigen::Matrix3d p = view.trianglePositions(k);
  sampleTriangle(p.col(0), p.col(1), p.col(2), owns, spacing, samples);
}

ClosestPointResult pointInBone(const BoneColliderImpl& bone, const Eigen::Vector3d& point) {
  return bone.tree().closestPoint(bone.bone().adjacency(), point, 0, DBL_MAX);
}

void TissueColliderImpl::collectContactCandidates(const TetMeshBVTree& tetTree, const VolumetricMesh& tetMesh,
                                                  const TriMeshView& currentView, const Eigen::Vector3d& point,
                                                  const ContactQuery& query, std::vector<TetQueryResult>& tetHits,
                                                  std::vector<VolumeContactCandidate>& candidates) const {
  tetTree.findTetsContainingPoint(point, tetHits);
  contactCandidatesOfHits(tetMesh, currentView, query, tetHits, candidates);
}

void TissueColliderImpl::contactCandidatesOfHits(const VolumetricMesh& tetMesh, const TriMeshView& currentView,
                                                 const ContactQuery& query, const std::vector<TetQueryResult>& tetHits,
                                                 std::vector<VolumeContactCandidate>& candidates) const {
  candidates.clear();
  const TriMeshAdjacency& adjacency = tissue_.getCollisionTriMesh().adjacency();
  for (const TetQueryResult& hit : tetHits) {
    if (query.self && hit.tetIndex == query.ownTet) continue;
    Eigen::Vector3d rest = Eigen::Vector3d::Zero();
    for (int k = 0; k < 4; ++k) rest += hit.weights[k] * tetMesh.getVertex(hit.vertexIndices[k]);
    const ClosestPointResult nearest = restTree_->closestPoint(adjacency, rest, 0, DBL_MAX);
    if (!nearest.inside) continue;
    const Eigen::Vector3i& corners = nearest.triangleVertices;
    if (query.self) {
      if (query.vertex >= 0 && (corners.array() == query.vertex).any()) continue;
      if (query.triangle >= 0) {
        const Eigen::Vector3i own = currentView.triangles.col(query.triangle);
        int shared = 0;
        for (int k = 0; k < 3; ++k) shared += (own.array() == corners[k]).any() ? 1 : 0;
        if (shared >= 2) continue;
      }
    }
    VolumeContactCandidate& candidate = candidates.emplace_back();
    candidate.triangle = nearest.triangleIndex;
    candidate.point = currentView.pointFromBarycentric(nearest.triangleIndex, nearest.weights);
    Eigen::Vector3d normal = currentView.triangleCrossProduct(nearest.triangleIndex);
    const double squared = normal.squaredNorm();
    if (squared > 0.0) normal /= std::sqrt(squared);
    candidate.normal = normal;
    candidate.weights = nearest.weights;
    candidate.triangleVertices = corners;
    candidate.embedding = tissue_.embedCollisionSurfacePoint(nearest.triangleIndex, corners, nearest.weights);
  }
}

}  // namespace Orvane
