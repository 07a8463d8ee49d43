// A tissue with sub-tissues: every enabled member of the tree takes its
// share of the root's tets from its own surface, and the root's materials,
// muscles and force fields are the shares' mixture.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/ExternalForceField.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tavrin/Tissue.h"
#include "Tavrin/TissueAttributeInterpolation.h"
#include "Tavrin/TissueBuild.h"

namespace Orvane {

// Preorder: the node itself, then each child's whole subtree, so the first entry is always the
// node it was called on. The pointers lead into the `children` vectors, so they hold only while
// the tree is neither moved nor has children added.
std::vector<SubtissueNode*> SubtissueNode::flatten() {
  std::vector<SubtissueNode*> nodes{this};
  for (SubtissueNode& child : children) {
    const std::vector<SubtissueNode*> below = child.flatten();
    nodes.insert(nodes.end(), below.begin(), below.end());
  }
  return nodes;
}

void SubtissueNode::computeExclusiveFractions() {
  if (!children.empty()) {
    std::vector<float> sum(fractions.size(), 0.0f);
    for (const SubtissueNode& child : children) {
      for (std::size_t t = 0; t < sum.size(); ++t) sum[t] += child.fractions[t];
    }
    for (std::size_t t = 0; t < sum.size(); ++t) {
      // With non-negative fractions, passing this test means the sum is above zero, so the
      // division below is defined.
      if (!(sum[t] > fractions[t])) continue;
      const float scale = fractions[t] / sum[t];
      for (SubtissueNode& child : children) child.fractions[t] *= scale;
      // Set to the parent's exact value, so that the subtraction below leaves 0 and no rounding
      // residue.
      sum[t] = fractions[t];
    }
    for (std::size_t t = 0; t < sum.size(); ++t) fractions[t] -= sum[t];
  }
  // Goes down only after the scaling, so that grandchildren are fitted to the child's reduced
  // share.
  for (SubtissueNode& child : children) child.computeExclusiveFractions();
}

// Every tet around a vertex counts equally, whatever its volume: values 1, 0 and 0.5 average to
// 0.5.
std::vector<float> tetToVertexAverage(const VolumetricMesh& tetMesh, const std::vector<float>& tetValues) {
  const auto numVerts = static_cast<std::size_t>(tetMesh.getNumVertices());
  std::vector<double> sums(numVerts, 0.0);
  std::vector<int> counts(numVerts, 0);
  for (int t = 0; t < tetMesh.getNumElements(); ++t) {
    const Eigen::Vector4i corners = getTetVertices(tetMesh, t);
    for (int k = 0; k < 4; ++k) {
      sums[static_cast<std::size_t>(corners[k])] += tetValues[static_cast<std::size_t>(t)];
      ++counts[static_cast<std::size_t>(corners[k])];
    }
  }
  // A vertex in no tet carries no field: weight 0 rather than 0 / 0.
  std::vector<float> averages(numVerts, 0.0f);
  for (std::size_t v = 0; v < numVerts; ++v) {
    if (counts[v] > 0) averages[v] = static_cast<float>(sums[v] / counts[v]);
  }
  return averages;
}

// A disabled builder drops out with its whole subtree, enabled descendants included, since the
// recursion stops there.
boost::optional<SubtissueNode> SoftBodyBuilder::buildSubtissueTree() {
  if (!enabled_) return boost::none;
  SubtissueNode node;
  node.builder = this;
  for (SoftBodyBuilder* child : children_) {
    if (boost::optional<SubtissueNode> below = child->buildSubtissueTree()) node.children.push_back(std::move(*below));
  }
  return node;
}

std::shared_ptr<Tissue> SoftBodyBuilder::buildTissueWithSubtissues(std::int32_t objectIndex) {
  TetMesh& tetMesh = *tetMesh_;
  const int numTets = tetMesh.getNumElements();
  ORVANE_CHECK_FATAL(tetMesh.getNumMaterials() == numTets, "tet mesh must have one material per tet");
  const std::shared_ptr<TetMeshBVTree> tree = makeTetMeshBVTree(tetMesh);
  boost::optional<SubtissueNode> subtissues = buildSubtissueTree();
  // `value()` throws if this builder is itself disabled. `nodes` points into `subtissues`, which
  // must stay in place until the end.
  SubtissueNode& root = subtissues.value();
  const std::vector<SubtissueNode*> nodes = root.flatten();
  for (SubtissueNode* node : nodes) {
    checkTissueMaterialMaps(*node->builder);
    for (const auto& muscle : node->builder->fibers_) checkMuscleMesh(*node->builder, *muscle);
  }

  // All occupancies must be filled in before the exclusive pass, which reads the children's from
  // the parent. Only the root is clamped here; the others are limited through their parents.
  for (SubtissueNode* node : nodes) node->fractions = node->builder->getOccupancy(tetMesh, *tree);
  clampOccupancy(root.fractions);
  root.computeExclusiveFractions();

  const auto n = static_cast<std::size_t>(numTets);
  PerTetMaterials mixture, member;
  mixture.resize(n);
  mixture.setZero();
  member.resize(n);

  std::unique_ptr<TissueAttributeInterpolation> interpolation;
  std::vector<std::shared_ptr<EmbeddedTriMesh>> subtissueSurfaces;
  std::vector<std::shared_ptr<Fiber>> fibers;
  std::vector<std::shared_ptr<ExternalForceField>> fields;
  boost::optional<TetMeshEmbedding> rootEmbedding;
  for (SubtissueNode* node : nodes) {
    SoftBodyBuilder& v = *node->builder;
    const std::vector<float>& f = node->fractions;
    const TriMeshView surface = v.triMesh_->view();
    {
      const TriMeshBVTree surfaceTree(surface);
      // The root comes first in `nodes`, so its surface creates the interpolation and later
      // members only swap theirs in.
      if (!interpolation) {
        interpolation = std::make_unique<TissueAttributeInterpolation>(tetMesh, *tree, surface, surfaceTree);
      } else {
        interpolation->setSurface(surface, surfaceTree);
      }
    }
    TetMeshEmbedding embedding(tetMesh, *tree, pointsView(v.triMesh_->positions));

    v.interpolateMaterials(*interpolation, member);
    mixture.accumulateWeighted(member, f);

    if (v.hasFibers()) {
      // The muscles are built against this member's unmixed materials, so these are written to the
      // shared tet mesh for now; the final mixture replaces them after the loop.
      member.applyToTetMesh(tetMesh);
      for (const auto& muscle : v.fibers_) {
        const Fiber* other = fibers.empty() ? nullptr : fibers.back().get();
        std::shared_ptr<Fiber> fiber = muscle->buildFiber(tetMesh, *interpolation, f, other);
        fiber->updateFromMaterials(tetMesh, f);
        fibers.push_back(std::move(fiber));
      }
    }

    if (node != &root) {
      auto embedded = std::make_shared<EmbeddedTriMesh>(v.triMesh_->positions, v.triMesh_->triangles, embedding);
      subtissueSurfaces.push_back(embedded);
      v.embeddedSurface_ = embedded;
    } else {
      rootEmbedding = std::move(embedding);
    }

    if (!v.externalForceFields_.empty()) {
      std::vector<float> weights = f;
      // The root's fields also cover what no member occupies: with an own share of 0.3 and
      // sub-tissues at 0.2, the weight is 0.8, not 0.3. The floor at 0 catches sums rounded above
      // 1.
      if (node == &root) {
        for (std::size_t t = 0; t < n; ++t) {
          float others = 0.0f;
          for (const SubtissueNode* o : nodes) {
            if (o != &root) others += o->fractions[t];
          }
          weights[t] = std::max(0.0f, 1.0f - others);
        }
      }
      const std::vector<float> vertexWeights = tetToVertexAverage(tetMesh, weights);
      for (const auto& field : v.externalForceFields_) {
        std::shared_ptr<WeightedExternalForceField> weighted = makeWeightedExternalForceField(vertexWeights, field);
        // Weights belong to the tet nodes, while normal forces act at the
        // surface vertices: the projection cannot be weighted, on the root
        // either.
        if (weighted->isNormal()) {
          ORVANE_LOG(corelog::Verbosity_WARNING, "Normal forces on sub-tissues not supported. Normal flag will be ignored");
          weighted->setIsNormal(false);
        }
        fields.push_back(std::move(weighted));
      }
    }
  }

  mixture.normalizeWeighted();
  // Must follow the loop, which may have left a single member's materials in the mesh.
  mixture.applyToTetMesh(tetMesh);
  // An embedding the builder already holds is kept.
  if (!surfaceEmbedding_) surfaceEmbedding_ = std::move(rootEmbedding);
  return createTissue(objectIndex, mixture, tree, std::move(subtissueSurfaces), fibers, std::move(fields));
}

}  // namespace Orvane
