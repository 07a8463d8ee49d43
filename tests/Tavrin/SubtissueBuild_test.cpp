// Oracle: the mixing rules on hand-made fractions (half and half; a
// sub-tissue filling a half-occupied tet), the defaults of two members
// against the materials of tets wholly inside one of them, and force-field
// weights against which member fills which grid cell.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "Tavrin/ExternalForceField.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/Tissue.h"
#include "Tavrin/TissueBuild.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

PerTetMaterials oneTet(float young, float poisson) {
  PerTetMaterials m;
  m.resize(1);
  m.setZero();
  m.youngTet[0] = young;
  m.poissonTet[0] = poisson;
  m.densityTet[0] = young;
  m.restScaleTet[0] = poisson;
  m.volumeConservationTet[0] = young;
  return m;
}

TEST(SubtissueMixing, ExclusiveFractionsWeightTheMembersMaterials) {
  struct Case {
    float root, sub;            // fractions from the surfaces
    float rootShare, subShare;  // exclusive shares
    float young, poisson;       // mixture with root (E 1000, nu 0.2) and sub (E 3000, nu 0.4)
  };
  const Case cases[] = {
      {1.0f, 0.5f, 0.5f, 0.5f, 2000.0f, 0.3f},
      {0.5f, 1.0f, 0.0f, 0.5f, 1500.0f, 0.4f},
      {1.0f, 0.0f, 1.0f, 0.0f, 1000.0f, 0.2f},
  };
  for (const Case& c : cases) {
    SubtissueNode root;
    root.fractions = {c.root};
    root.children.push_back(SubtissueNode{nullptr, {c.sub}, {}});
    root.computeExclusiveFractions();
    EXPECT_FLOAT_EQ(root.fractions[0], c.rootShare);
    EXPECT_FLOAT_EQ(root.children[0].fractions[0], c.subShare);
    ASSERT_EQ(root.flatten().size(), 2u);

    PerTetMaterials mixture;
    mixture.resize(1);
    mixture.setZero();
    mixture.accumulateWeighted(oneTet(1000.0f, 0.2f), root.fractions);
    mixture.accumulateWeighted(oneTet(3000.0f, 0.4f), root.children[0].fractions);
    mixture.normalizeWeighted();
    EXPECT_FLOAT_EQ(mixture.youngTet[0], c.young);
    EXPECT_FLOAT_EQ(mixture.densityTet[0], c.young);
    EXPECT_FLOAT_EQ(mixture.volumeConservationTet[0], c.young);
    EXPECT_FLOAT_EQ(mixture.poissonTet[0], c.poisson);
    EXPECT_FLOAT_EQ(mixture.restScaleTet[0], c.poisson);
    EXPECT_EQ(mixture.weightTet[0], 1.0f);
  }
}

TEST(SubtissueMixing, VertexAverageOfTetValues) {
  // Two tets sharing a face, and vertex 5 in no tet.
  const std::vector<double> x{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 7, 7, 7};
  const auto mesh = test::tissueTetMesh(x, {0, 1, 2, 3, 1, 2, 3, 4});
  const std::vector<float> average = tetToVertexAverage(*mesh, {1.0f, 0.0f});
  EXPECT_EQ(average, (std::vector<float>{1.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f}));
}

/// A field pushing every point along +y.
class UpField : public ExternalForceField {
public:
  void computeFieldForces(Span<const Eigen::Vector3d> positions, Span<const Eigen::Vector3d>, Span<const double>,
                          std::vector<Eigen::Vector3d>& forces) override {
    forces.assign(positions.size(), Eigen::Vector3d(0, 1, 0));
  }
};

class SubtissueBuildTest : public ::testing::Test {
protected:
  void SetUp() override {
    initExactPredicates();
    // Grid [0, 8]^3; the root fills it and the sub-tissue [0, 4]^3.
    root = test::gridTissue("root", test::boxMesh({0, 0, 0}, {8, 8, 8}), kCells);
    sub = makeSoftBodyBuilder("sub", test::boxMesh({0, 0, 0}, {4, 4, 4}).shared());
    MaterialValues defaults = kDefaultMaterialValues;
    defaults[0] = 50000.0f;
    defaults[1] = 0.3f;
    sub->setMaterialDefaults(defaults);
    ASSERT_TRUE(sub->setParent(root.get()));
  }
  static constexpr int kCells = 8;
  std::shared_ptr<SoftBodyBuilder> root, sub;
};

TEST_F(SubtissueBuildTest, MembersMixIntoTheRootsTets) {
  const std::shared_ptr<SoftBody> body = root->build(0);
  const TetMesh& mesh = body->getTetMesh();
  int inSub = 0, inRootOnly = 0;
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const Eigen::Vector3i cell = test::gridCellOfTet(t, kCells);
    const auto& m = test::tetMaterial(mesh, t);
    // Cells that touch no surface lie wholly inside or outside each member.
    if (cell.minCoeff() >= 1 && cell.maxCoeff() <= 2) {
      EXPECT_FLOAT_EQ(static_cast<float>(m.getE()), 50000.0f) << t;
      EXPECT_FLOAT_EQ(static_cast<float>(m.getNu()), 0.3f) << t;
      ++inSub;
    } else if (cell.minCoeff() >= 5 && cell.maxCoeff() <= 6) {
      EXPECT_FLOAT_EQ(static_cast<float>(m.getE()), 12000.0f) << t;
      EXPECT_FLOAT_EQ(static_cast<float>(m.getNu()), 0.4f) << t;
      ++inRootOnly;
    }
  }
  EXPECT_EQ(inSub, 48);
  EXPECT_EQ(inRootOnly, 48);
  ASSERT_EQ(body->getEmbeddedMeshes().size(), 1u);
  EXPECT_EQ(sub->getEmbeddedTriMesh(), body->getEmbeddedMeshes()[0]);
  EXPECT_FALSE(sub->isDirty());
  EXPECT_TRUE(sub->getIntermediatesCache().volumeFractions());

  // A disabled child contributes nothing.
  sub->setEnabled(false);
  const TetMesh& alone = root->build(0)->getTetMesh();
  for (int t = 0; t < alone.getNumElements(); ++t) {
    const Eigen::Vector3i cell = test::gridCellOfTet(t, kCells);
    if (cell.minCoeff() < 1 || cell.maxCoeff() > 6) continue;
    EXPECT_FLOAT_EQ(static_cast<float>(test::tetMaterial(alone, t).getE()), 12000.0f) << t;
  }
  EXPECT_TRUE(root->getSoftBody()->getEmbeddedMeshes().empty());
}

TEST_F(SubtissueBuildTest, FieldsActWhereTheirMemberIsAndNormalFlagsAreDropped) {
  auto rootField = std::make_shared<UpField>();
  auto subField = std::make_shared<UpField>();
  rootField->setIsNormal(true);
  subField->setIsNormal(true);
  root->setExternalForceFields({rootField});
  sub->setExternalForceFields({subField});
  test::LogCapture log;
  const std::shared_ptr<SoftBody> body = root->build(0);
  const auto texts = log.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Normal forces on sub-tissues not supported. Normal flag will be ignored"),
            2);
  EXPECT_FALSE(rootField->isNormal());
  EXPECT_FALSE(subField->isNormal());

  const auto& fields = body->getExternalForceFields();
  ASSERT_EQ(fields.size(), 2u);
  const auto& rootWeights = dynamic_cast<const WeightedExternalForceField&>(*fields[0]).getVertexWeights();
  const auto& subWeights = dynamic_cast<const WeightedExternalForceField&>(*fields[1]).getVertexWeights();
  const auto vertex = [](int i, int j, int k) { return static_cast<std::size_t>(i + 9 * (j + 9 * k)); };
  // Inside the sub-tissue only the sub-tissue's field acts, far from it only the root's.
  EXPECT_FLOAT_EQ(rootWeights[vertex(2, 2, 2)], 0.0f);
  EXPECT_FLOAT_EQ(subWeights[vertex(2, 2, 2)], 1.0f);
  EXPECT_FLOAT_EQ(rootWeights[vertex(6, 6, 6)], 1.0f);
  EXPECT_FLOAT_EQ(subWeights[vertex(6, 6, 6)], 0.0f);

  // The fields are evaluated at the tet nodes: a step's forces have one per node.
  const std::vector<Eigen::Vector3d> forces = body->computeExternalFieldForces();
  EXPECT_EQ(forces.size(), static_cast<std::size_t>(body->numTetVertices()));
}

}  // namespace
}  // namespace Orvane
