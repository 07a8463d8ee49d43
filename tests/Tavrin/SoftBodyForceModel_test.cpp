// Oracles: the landed elastic models built by hand on the same mesh (the
// summed model must equal them entry for entry), the fibre models on their
// own, the assembled mass matrix, and the orthotropic moduli worked from the
// Part's formulas.
#include "Tavrin/SoftBodyForceModel.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/clothBWForceModel.h"
#include "Halden/clothBWMT.h"
#include "Halden/corotationalLinearFEM.h"
#include "Halden/corotationalLinearFEMForceModel.h"
#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Halden/invariantBasedStVKMaterial.h"
#include "Halden/isotropicHyperelasticFEMForceModel.h"
#include "Tavrin/BiharmonicForceModel.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/ClothSheets.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/MuscleFibers.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::SoftBodyForceModel;
using Orvane::SoftBodyMaterialParameters;
using Orvane::test::expectCheckFailure;
using FiberList = std::vector<std::shared_ptr<Orvane::Fiber>>;

// Takes a plain int so that tests can also pass types that do not exist, such as 6 or -1. The
// anisotropy of 0.25 is the ratio from which AnisotropicCopy works out its expected moduli.
SoftBodyMaterialParameters materialOfType(int type) {
  SoftBodyMaterialParameters material;
  material.materialType = type;
  material.transverseAnisotropy = 0.25;
  return material;
}

// A two-material grid whose elements carry rest scales as first extra parameter.
std::shared_ptr<TetMesh> tissueMesh(std::uint64_t salt) {
  auto mesh = std::make_shared<TetMesh>(Orvane::test::jitteredGridMesh(2, 1.0, 0.1, salt, true));
  for (int m = 0; m < mesh->getNumMaterials(); ++m) {
    // A rest scale of 1 means no scaling, so a test that needs some must write its own value into
    // a material.
    VolumetricMesh::asENuMaterial(mesh->getMaterial(m))->getAdditionalParameters() = {1.0};
  }
  return mesh;
}

// A fibre belongs to the mesh object it is made on, and a body refuses fibres of another mesh.
// Pass the same mesh that the body gets.
std::shared_ptr<Orvane::Fiber> sharedFiber(const TetMesh& mesh, std::uint64_t salt) {
  return Orvane::test::randomFiber(mesh, 40.0f, 0.6f, salt);
}

Eigen::MatrixXd massOf(const TetMesh& mesh) {
  // The assembly allocates the matrix and returns it through this pointer. The unique_ptr below
  // takes ownership, so it is freed once the dense copy has been made.
  Halden::SparseMatrix* mass = nullptr;
  VolumetricMesh::assembleMassMatrix(&mesh, &mass, true);
  std::unique_ptr<Halden::SparseMatrix> owned(mass);
  return Orvane::test::toDense(*owned);
}

// Each material type builds its model with the Part's settings; the summed
// model then equals that model alone, and the mass matrix is the mesh's.
TEST(SoftBodyForceModel, MaterialTypes) {
  const auto mesh = tissueMesh(101);
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(mesh->getNumVertices(), 0.1, 102));
  // Type 5 is cloth, which needs a different mesh and has its own test below.
  for (const int type : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(type);
    SoftBodyForceModel body(mesh, materialOfType(type), {});
    ForceModel* sum = body.getForceModel();
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->getNumDOFs(), 3 * mesh->getNumVertices());
    // Without fibres the sum holds just the elastic model, which is why exact equality with a
    // single reference model can be asked for.
    EXPECT_EQ(static_cast<Orvane::ForceModelSum*>(sum)->getModels(), std::vector<ForceModel*>{body.getElasticModel()});
    // The mass matrix of the mesh passed in, also for the anisotropic copy.
    EXPECT_LT((Orvane::test::toDense(*body.getMassMatrix()) - massOf(*mesh)).cwiseAbs().maxCoeff(), 1e-12);

    std::unique_ptr<ForceModel> reference;
    // These hold the material and the FEM object that the reference model refers to by raw
    // pointer, so they have to stay alive while it is evaluated.
    std::unique_ptr<InvariantBasedMaterial> material;
    std::unique_ptr<IsotropicHyperelasticFEM> hyperelastic;
    std::unique_ptr<CorotationalLinearFEM> corotational;
    if (type == 0 || type == 2) {
      ASSERT_NE(body.getHyperelasticModel(), nullptr);
      EXPECT_EQ(body.getHyperelasticModel()->inversionThreshold, 0.1);
      EXPECT_TRUE(body.getHyperelasticModel()->clampNegativeEigenvalues);
      EXPECT_FALSE(body.getHyperelasticModel()->addGravity);
      EXPECT_EQ(&body.getMesh(), mesh.get());
      if (type == 0) {
        EXPECT_NE(dynamic_cast<const InvariantBasedStVKMaterial*>(body.getIsotropicMaterial()), nullptr);
        // The arguments must be the ones the body uses internally, because forces and stiffness
        // are compared without tolerance.
        material = std::make_unique<InvariantBasedStVKMaterial>(mesh.get(), 1, 20000.0);
      } else {
        EXPECT_NE(dynamic_cast<const InvariantBasedNeoHookeanMaterial*>(body.getIsotropicMaterial()), nullptr);
        material = std::make_unique<InvariantBasedNeoHookeanMaterial>(mesh.get(), 1, 20000.0);
      }
      auto model = std::make_unique<InvariantBasedFEMMT>(mesh.get(), material.get(), 0.1, false, 9.81);
      // Has to match the flag checked on the body above. Clamping alters the stiffness, so a
      // difference here would show up in the comparison.
      model->clampNegativeEigenvalues = true;
      // The raw pointer is taken before the unique_ptr is moved. Moving transfers ownership but
      // not the object, so the address stays valid.
      reference = std::make_unique<IsotropicHyperelasticFEMForceModel>(model.get());
      hyperelastic = std::move(model);
    } else if (type == 1 || type == 3) {
      ASSERT_NE(body.getCorotationalModel(), nullptr);
      EXPECT_EQ(body.getCorotationalModel()->getMesh(), &body.getMesh());
      // Type 1 works on the mesh passed in, while type 3 works on a copy with orthotropic
      // materials.
      EXPECT_EQ(&body.getMesh() == mesh.get(), type == 1);
      // Built on the body's mesh and not on the test's, so that for type 3 the reference sees the
      // same orthotropic copy.
      corotational = std::make_unique<CorotationalLinearFEMMT>(&body.getMesh());
      reference = std::make_unique<CorotationalLinearFEMForceModel>(corotational.get());
    } else {
      EXPECT_NE(dynamic_cast<Orvane::BiharmonicForceModel*>(body.getElasticModel()), nullptr);
      reference = std::make_unique<Orvane::BiharmonicForceModel>(*mesh);
    }
    const auto expected = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*reference), u);
    const auto got = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*sum), u);
    // The sum reports zero energy even though the mesh is displaced. Forces and stiffness are what
    // it adds up, so its energy must not be used to measure the deformation.
    EXPECT_EQ(got.energy, 0.0);
    EXPECT_EQ(got.forces, expected.forces);
    EXPECT_EQ(got.stiffness, expected.stiffness);
  }
  // Covers the first value past the known types, a negative one and a very large one. Each must be
  // refused at construction, not fall through to some default model.
  for (const int type : {6, -1, 1 << 30}) {
    expectCheckFailure([&] { SoftBodyForceModel body(mesh, materialOfType(type), {}); }, "Unknown tissue material type.");
  }
}

// The anisotropic copy: each E/nu material becomes orthotropic, stiff along
// the mean fibre direction of its elements.
TEST(SoftBodyForceModel, AnisotropicCopy) {
  const auto mesh = tissueMesh(103);
  const FiberList fibers{sharedFiber(*mesh, 104), sharedFiber(*mesh, 105)};
  // The expected values start from the two materials of the fixture mesh, the second one four
  // times as stiff as the first. These numbers must follow the fixture.
  const double E[2] = {Orvane::test::kSoftE, 4.0 * Orvane::test::kSoftE}, nu[2] = {Orvane::test::kSoftNu, 0.3};
  for (const bool withFibers : {true, false}) {
    SCOPED_TRACE(withFibers ? "fibres" : "no fibres");
    SoftBodyForceModel body(mesh, materialOfType(3), withFibers ? fibers : FiberList{});
    const TetMesh& copy = body.getMesh();
    for (int material = 0; material < 2; ++material) {
      // The directions of the material's regions, summed (an element in two regions counts twice).
      Eigen::Vector3d sum = Eigen::Vector3d::Zero();
      for (int r = 0; r < copy.getNumRegions(); ++r) {
        if (copy.getRegion(r).getMaterialIndex() != material) continue;
        for (const int e : copy.getSet(copy.getRegion(r).getSetIndex()).getElements()) {
          // The directions are stored as floats and are widened before summing. The sum is
          // normalised later, so neither its length nor the number of fibres matters, just the
          // mean direction.
          for (const auto& f : fibers) sum += f->getDirections()[static_cast<std::size_t>(e)].cast<double>();
        }
      }
      const auto* orthotropic = VolumetricMesh::asOrthotropicMaterial(copy.getMaterial(material));
      ASSERT_NE(orthotropic, nullptr);
      // Without fibres there is no direction to favour, so the ratio is ignored and the material
      // stays isotropic with Et = E.
      const double Et = withFibers ? 0.25 * E[material] : E[material];
      // With Et = E/4, sqrt(E/Et) is 2 and sqrt(Et/E) is 0.5. For nu = 0.3 the three Poisson
      // entries are 0.6, 0.3 and 0.15. The shear entries become E/(4(1+nu)), E/(8(1+nu)) and
      // E/(4(1+nu)). With Et = E they all reduce to nu and E/(2(1+nu)).
      const double expected[9] = {E[material], Et, Et, std::sqrt(E[material] / Et) * nu[material], nu[material],
                                  std::sqrt(Et / E[material]) * nu[material],
                                  std::sqrt(E[material] * Et) / (2 * (1 + nu[material])), Et / (2 * (1 + nu[material])),
                                  std::sqrt(E[material] * Et) / (2 * (1 + nu[material]))};
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(orthotropic->getModuli()[i], expected[i], 1e-12 * E[material]) << i;
      double R[9];
      orthotropic->getRotation(R);
      // The rotation is stored row by row. Eigen's default column order would read it transposed,
      // and col(0) would then not be the fibre axis.
      const Eigen::Matrix3d frame = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(R);
      // Orthonormal columns alone would also admit a mirrored frame. The determinant of +1 makes
      // it a proper rotation.
      EXPECT_LT((frame.transpose() * frame - Eigen::Matrix3d::Identity()).norm(), 1e-12);
      EXPECT_NEAR(frame.determinant(), 1.0, 1e-12);
      const Eigen::Vector3d axis = withFibers ? Eigen::Vector3d(sum.normalized()) : Eigen::Vector3d::UnitX();
      EXPECT_LT((frame.col(0) - axis).norm(), 1e-12);
      if (!withFibers) {
        // Without fibres the frame is exactly the identity, not just close to it.
        EXPECT_EQ(frame, Eigen::Matrix3d::Identity());
      }
      EXPECT_EQ(orthotropic->getDensity(), copy.getMaterial(material)->getDensity());
    }
    // The mesh passed in keeps its E/nu materials.
    EXPECT_NE(VolumetricMesh::asENuMaterial(mesh->getMaterial(0)), nullptr);
  }

  // A material with no elements in any region keeps the direction (1, 0, 0).
  VolumetricMesh::ENuMaterial unused("unused", 1000, 1e4, 0.4);
  const VolumetricMesh::Material* materials[3] = {mesh->getMaterial(0), mesh->getMaterial(1), &unused};
  const VolumetricMesh::Set all("allElements", 0, mesh->getNumElements());
  const VolumetricMesh::Set* sets[1] = {&all};
  // The single region gives all elements to material 0. Materials 1 and 2 are left without
  // elements, and the check below looks at the last of them.
  const VolumetricMesh::Region region(0, 0);
  const VolumetricMesh::Region* regions[1] = {&region};
  const TetMesh three(mesh->getNumVertices(), mesh->getVertices(), mesh->getNumElements(), mesh->getVertexIndices(0), 3,
                      materials, 1, sets, 1, regions);
  const auto copy = Orvane::makeAnisotropicMesh(three, 0.5, FiberList{sharedFiber(three, 106)});
  double R[9];
  VolumetricMesh::asOrthotropicMaterial(copy->getMaterial(2))->getRotation(R);
  // In row-major storage, entries 0, 3 and 6 form the first column, which is the stiff axis.
  EXPECT_EQ(R[0], 1.0);
  EXPECT_EQ(R[3], 0.0);
  EXPECT_EQ(R[6], 0.0);
}

// One fibre joins the sum itself, two or more through one multi-fibre
// model; the sum equals the entry-wise sum of its models.
TEST(SoftBodyForceModel, FibresJoinTheSum) {
  const auto mesh = tissueMesh(107);
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(mesh->getNumVertices(), 0.2, 108));
  const FiberList fibers{sharedFiber(*mesh, 109), sharedFiber(*mesh, 110), sharedFiber(*mesh, 111)};
  // One fibre and three fibres take the two different paths, yet either way the sum ends up with
  // exactly two models, the elastic one first.
  for (const std::size_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    const FiberList some(fibers.begin(), fibers.begin() + static_cast<std::ptrdiff_t>(count));
    SoftBodyForceModel body(mesh, materialOfType(2), some);
    const auto& models = static_cast<Orvane::ForceModelSum*>(body.getForceModel())->getModels();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0], body.getElasticModel());
    if (count == 1) {
      EXPECT_EQ(models[1], fibers[0].get());
      EXPECT_EQ(body.getMultiFiberModel(), nullptr);
    } else {
      ASSERT_NE(body.getMultiFiberModel(), nullptr);
      EXPECT_EQ(models[1], body.getMultiFiberModel());
      EXPECT_EQ(body.getMultiFiberModel()->getFibers().size(), 3u);
    }
    const auto elastic = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*models[0]), u);
    const auto fibre = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*models[1]), u);
    // Guards the comparison: with no fibre force at this displacement, the equalities below would
    // hold even if the fibres were never added.
    ASSERT_GT(fibre.forces.norm(), 0.0);
    auto summed = Orvane::test::evaluationOf(*body.getForceModel());
    EXPECT_EQ(summed.energy(u), 0.0);
    // Exact equality is fair because each entry is one addition of the same two numbers that the
    // models gave on their own.
    EXPECT_EQ(summed.forces(u), elastic.forces + fibre.forces);
    EXPECT_EQ(summed.stiffness(u), elastic.stiffness + fibre.stiffness);
    // Forces and stiffness together, as the integrator asks.
    Eigen::VectorXd f(u.size());
    // The caller supplies both outputs: a matrix that already has the sparsity pattern, and a
    // force vector as long as u. The call receives raw pointers and cannot check or resize them.
    auto K = body.getForceModel()->createStiffnessMatrixTopology();
    body.getForceModel()->computeForcesAndStiffnessMatrix(u.data(), f.data(), K.get());
    EXPECT_EQ(f, elastic.forces + fibre.forces);
    EXPECT_EQ(Eigen::MatrixXd(Orvane::test::toDense(*K)), elastic.stiffness + fibre.stiffness);
  }
}

// The biharmonic and cloth patterns differ from the fibres': refused at
// construction, naming the body.
TEST(SoftBodyForceModel, RefusesFibresOnOtherPatterns) {
  const auto mesh = tissueMesh(112);
  const FiberList one{sharedFiber(*mesh, 113)};
  expectCheckFailure([&] { SoftBodyForceModel body(mesh, materialOfType(4), one, "bicep"); },
                     "Biharmonic body 'bicep' cannot have muscle fibers: their stiffness pattern differs from the "
                     "biharmonic one");
  expectCheckFailure([&] { SoftBodyForceModel body(mesh, materialOfType(5), one, "shirt"); },
                     "Cloth body 'shirt' cannot have muscle fibers");
  // Made with the same arguments but a separate object, so the check goes by the identity of the
  // mesh, not its contents. Type 0 accepts fibres, so the mesh is the sole reason for refusal.
  const auto other = tissueMesh(112);
  expectCheckFailure([&] { SoftBodyForceModel body(other, materialOfType(0), one, "calf"); },
                     "The muscle fibers of body 'calf' must live on its tet mesh");

  // A sum whose models disagree is refused too.
  SoftBodyForceModel biharmonic(mesh, materialOfType(4), {});
  // The biharmonic body is legal without fibres and merely lends its elastic model here. The index
  // in the message counts from zero, so 1 is the fibre, compared against the pattern of model 0.
  EXPECT_EQ(Orvane::test::checkFailureText([&] {
              Orvane::ForceModelSum sum({biharmonic.getElasticModel(), one[0].get()});
            }),
            "Force model 1 of a sum does not share the stiffness pattern of the first");
  expectCheckFailure([] { Orvane::ForceModelSum sum({}); }, "A force model sum needs at least one force model");
}

TEST(SoftBodyForceModel, Cloth) {
  const Orvane::test::ClothSheet sheet = Orvane::test::makeClothSheet(3, 2, 1.0, 0.3);
  // The cloth constants travel in the materials of a tet mesh. Here 800 and 200 fill the E and nu
  // slots, so this nu is a stiffness and not a Poisson's ratio. Then follow density 0.5, bend
  // stiffness 2 and rest scale 1.25.
  const auto mesh = std::make_shared<TetMesh>(Orvane::test::clothDummyTetMesh(sheet, 800.0, 200.0, 0.5, 2.0, 1.25));
  SoftBodyMaterialParameters material = materialOfType(5);
  // Ends up as useRestCurvature on the cloth model, checked below.
  material.bendRestAngleFromMesh = false;
  material.restScaleEnvelope = 0.5;
  SoftBodyForceModel body(mesh, material, {});
  ClothBWMT* cloth = body.getClothModel();
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(cloth->getNumParticles(), sheet.numParticles);
  EXPECT_EQ(cloth->getNumTriangles(), sheet.numTriangles());
  EXPECT_FALSE(cloth->useRestCurvature);
  EXPECT_TRUE(cloth->projectToSPD);
  EXPECT_EQ(cloth->restScaleExponentU, 0.5);
  EXPECT_EQ(cloth->restScaleExponentV, 0.5);
  // The setter updates both exponents of the live model and the stored parameters, with no need to
  // rebuild the body. The reference below must therefore use 2, not the 0.5 given at construction.
  body.setRestScaleEnvelope(2.0);
  EXPECT_EQ(cloth->restScaleExponentU, 2.0);
  EXPECT_EQ(cloth->restScaleExponentV, 2.0);
  EXPECT_EQ(body.getMaterialParameters().restScaleEnvelope, 2.0);

  // The same cloth built by hand: groups (E, nu, bend, bend, scale, scale, 0),
  // vertex masses density × area / 3 per corner.
  Orvane::test::ClothSheet reference = sheet;
  // Masses are accumulated over the triangles, so the fixture's own values have to be zeroed
  // first.
  reference.masses.assign(static_cast<std::size_t>(sheet.numParticles), 0.0);
  // Each triangle gets a material entry of its own, and the loop below points group t at entry t.
  // All entries are equal, so this grouping has no effect on the result.
  reference.materials.assign(static_cast<std::size_t>(sheet.numTriangles()), {800.0, 200.0, 2.0, 2.0, 1.25, 1.25, 0.0});
  for (int t = 0; t < sheet.numTriangles(); ++t) {
    reference.groups[static_cast<std::size_t>(t)] = t;
    Eigen::Vector3d p[3];
    for (int c = 0; c < 3; ++c) p[c] = Eigen::Map<const Eigen::Vector3d>(&sheet.positions[3 * static_cast<std::size_t>(sheet.triangles[3 * t + c])]);
    for (int c = 0; c < 3; ++c) {
      // One 0.5 is the density and the other halves the cross product into an area. A right
      // triangle with unit legs has area 0.5 and mass 0.25, so each corner gets about 0.083.
      // Corners shared by several triangles collect a share from each.
      reference.masses[static_cast<std::size_t>(sheet.triangles[3 * t + c])] += 0.5 * 0.5 * (p[1] - p[0]).cross(p[2] - p[0]).norm() / 3.0;
    }
  }
  ClothBWMT model = reference.build<ClothBWMT>();
  // These settings have to mirror the body's state at this point, including the exponent changed
  // by setRestScaleEnvelope, or the two models would rightly differ.
  model.useRestCurvature = false;
  model.projectToSPD = true;
  model.restScaleExponentU = model.restScaleExponentV = 2.0;
  ClothBWForceModel adapter(&model);
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(sheet.numParticles, 0.1, 114));
  const auto expected = Orvane::test::snapshotOf(Orvane::test::evaluationOf(adapter), u);
  const auto got = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*body.getForceModel()), u);
  // Compared relative to the largest entry, since the body derives its cloth from the tet mesh and
  // rounding may differ. The other material types are held to exact equality.
  EXPECT_LT((got.forces - expected.forces).cwiseAbs().maxCoeff(), 1e-12 * expected.forces.cwiseAbs().maxCoeff());
  EXPECT_LT((got.stiffness - expected.stiffness).cwiseAbs().maxCoeff(), 1e-12 * expected.stiffness.cwiseAbs().maxCoeff());
  const auto lumped = model.createMassMatrix(3);
  EXPECT_LT((Orvane::test::toDense(*body.getMassMatrix()) - Orvane::test::toDense(*lumped)).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(SoftBodyForceModel, RestScaleAndGrowth) {
  auto mesh = tissueMesh(115);
  const int n = mesh->getNumElements();
  // Rest scales 2 on the stiff material (lower half of the elements), 1 elsewhere.
  VolumetricMesh::asENuMaterial(mesh->getMaterial(1))->getAdditionalParameters() = {2.0};
  struct Case {
    const char* name;
    double envelope;
    double stiffScale;  // rest scale of the second material
    bool added;
    double factor;      // expected factor on the second material
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The factor is the scale raised to the envelope: 2^1 = 2 and 4^0.5 = 2. Nothing is added when
  // every factor would be 1, and scales of zero or below count as 1. A NaN envelope is not treated
  // as nothing to do: it reaches the scaled elements, while elements of scale 1 keep the identity,
  // as pow(1, NaN) = 1.
  const Case cases[] = {
      {"envelope 1", 1.0, 2.0, true, 2.0},
      {"envelope 0.5", 0.5, 4.0, true, 2.0},
      {"envelope 0", 0.0, 2.0, false, 0.0},
      {"all scales 1", 1.0, 1.0, false, 0.0},
      {"scale 0 counts as 1", 1.0, 0.0, false, 0.0},
      {"negative scale counts as 1", 3.0, -2.0, false, 0.0},
      {"NaN envelope", nan, 2.0, true, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one mesh, so the scale is written anew each time and does not carry over
    // from the previous row.
    VolumetricMesh::asENuMaterial(mesh->getMaterial(1))->getAdditionalParameters() = {c.stiffScale};
    SoftBodyMaterialParameters material = materialOfType(1);
    material.restScaleEnvelope = c.envelope;
    SoftBodyForceModel body(mesh, material, {});
    Orvane::RestDeformations out;
    // The return value tells whether there is anything to apply. On false the output stays empty
    // and is not filled with identities.
    EXPECT_EQ(body.computeRestScale(out), c.added);
    if (!c.added) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    // There is one matrix per element, including those with factor 1, so the list can be indexed
    // by element number.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(n));
    for (int e = 0; e < n; ++e) {
      const bool stiff = mesh->getElementMaterial(e) == 1;
      const double factor = stiff ? c.factor : 1.0;
      const Orvane::RowMajorMatrix3d& M = out[static_cast<std::size_t>(e)];
      // NaN never equals itself, so this case needs isnan in place of the comparison.
      if (std::isnan(factor)) {
        EXPECT_TRUE(std::isnan(M(0, 0)));
      } else {
        EXPECT_EQ(Orvane::RowMajorMatrix3d(M), factor * Orvane::RowMajorMatrix3d::Identity()) << e;
      }
    }
  }
  // Rest scales read from materials without extra parameters, or not E/nu, are 1.
  VolumetricMesh::asENuMaterial(mesh->getMaterial(1))->getAdditionalParameters().clear();
  // Material 1 has just lost its extra parameters and material 0 still holds 1, so every element
  // must report 1.
  SoftBodyForceModel plain(mesh, materialOfType(1), {});
  EXPECT_EQ(plain.getElementRestScales(), std::vector<double>(static_cast<std::size_t>(n), 1.0));

  // Growth of the fibres whose growth is on, then the rest scale, through the accumulator.
  VolumetricMesh::asENuMaterial(mesh->getMaterial(1))->getAdditionalParameters() = {2.0};
  auto growing = sharedFiber(*mesh, 116), idle = sharedFiber(*mesh, 117);
  growing->setMuscleGrowthEnabled(true);
  growing->setMuscleGrowthScale(3.0);
  // The growing fibre comes second on purpose of the check: it has to be picked by its growth
  // flag, not by its place in the list. The idle one contributes nothing.
  SoftBodyForceModel withFibers(mesh, materialOfType(2), {idle, growing});
  Orvane::RestTransformAccumulator alone;
  withFibers.applyFiberGrowth(alone);
  Orvane::RestDeformations growth, scale;
  // Computed directly from the fibre, as the reference for what the body passes to the
  // accumulator.
  growing->computeGrowthDeformations(growth);
  EXPECT_TRUE(alone.result() == growth);  // one source passes through
  Orvane::RestTransformAccumulator both, expected;
  withFibers.applyFiberGrowth(both);
  withFibers.applyRestScale(both);
  // True here because material 1 was given the scale 2 above. If all scales were 1, this would
  // return false and the test would stop.
  ASSERT_TRUE(withFibers.computeRestScale(scale));
  // The sources are added in the same order as through the body, growth first and rest scale
  // second, so the results can be compared exactly.
  expected.add(growth);
  expected.add(scale);
  EXPECT_TRUE(both.result() == expected.result());
  // Nothing to add: the accumulator stays empty.
  SoftBodyMaterialParameters off = materialOfType(2);
  off.restScaleEnvelope = 0.0;
  SoftBodyForceModel still(mesh, off, {idle});
  Orvane::RestTransformAccumulator none;
  still.applyFiberGrowth(none);
  still.applyRestScale(none);
  // An envelope of 0 and a fibre without growth both add nothing. The result is then an empty
  // list, not a list of identity matrices.
  EXPECT_TRUE(none.result().empty());
}

// Rest matrices reach the corotational, hyperelastic and fibre models.
TEST(SoftBodyForceModel, ElementRestMatrices) {
  const auto mesh = tissueMesh(117);
  const int n = mesh->getNumElements();
  const auto matrices = Orvane::test::randomRestShapes(n, 0.2, 118);
  const FiberList two{sharedFiber(*mesh, 119), sharedFiber(*mesh, 120)};
  const FiberList one{sharedFiber(*mesh, 121)};

  // With a single fibre the matrices go to the fibre itself, which must then hold them unchanged.
  SoftBodyForceModel hyperelastic(mesh, materialOfType(0), one);
  hyperelastic.setElementRestMatrices(matrices);
  EXPECT_TRUE(hyperelastic.getHyperelasticModel()->hasElementMatrices());
  EXPECT_TRUE(one[0]->getRestDeformations() == matrices);

  SoftBodyForceModel corotational(mesh, materialOfType(1), two);
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(mesh->getNumVertices(), 0.1, 122));
  // Taken before any rest matrices are set. It serves twice: the forces must differ from it once
  // they are set and return to it once they are cleared.
  const Eigen::VectorXd before = Orvane::test::evaluationOf(*corotational.getElasticModel()).forces(u);
  corotational.setElementRestMatrices(matrices);
  EXPECT_NE(Orvane::test::evaluationOf(*corotational.getElasticModel()).forces(u), before);
  // The multi-fibre model takes them; the fibres keep none.
  EXPECT_TRUE(two[0]->getRestDeformations().empty());
  // An independent multi-fibre model over the same fibres. It is given the matrices directly, so
  // equal forces show that the body passed them on.
  Orvane::MultiFiberForceModel check({two[0].get(), two[1].get()});
  check.setRestDeformations(matrices);
  EXPECT_EQ(Orvane::test::evaluationOf(*corotational.getMultiFiberModel()).forces(u),
            Orvane::test::evaluationOf(check).forces(u));
  // An empty list clears them.
  corotational.setElementRestMatrices({});
  // Exact equality shows that clearing leaves no trace of the earlier matrices in the elastic
  // model.
  EXPECT_EQ(Orvane::test::evaluationOf(*corotational.getElasticModel()).forces(u), before);
}

}  // namespace
