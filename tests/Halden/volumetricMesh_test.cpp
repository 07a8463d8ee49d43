/*
 * Checks how a volumetric mesh holds its materials, sets and regions, and how it behaves when
 * copied, moved, exported or given bad input. Most of the material tests start from
 * threeMaterials, add regions and call Layout::build, which passes pointers to a tet mesh
 * constructor that makes its own copies. Regions then determine one material index per element,
 * which elementMaterials reads back for comparison. The remaining tests cover geometry, such as
 * centers and lumped volumes, and the text of check failures.
 */
#include "Halden/volumetricMesh.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/cubicMesh.h"
#include "Halden/tetMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Material = VolumetricMesh::Material;
using ENuMaterial = VolumetricMesh::ENuMaterial;
using OrthotropicMaterial = VolumetricMesh::OrthotropicMaterial;
using Set = VolumetricMesh::Set;
using Region = VolumetricMesh::Region;
using Orvane::test::expectCheckFailure;

// The order is E1, E2, E3, nu12, nu23, nu31, G12, G23, G31. All nine values differ, so two swapped
// entries would show.
const double kModuli[9] = {1e5, 2e5, 3e5, 0.1, 0.2, 0.3, 4e4, 5e4, 6e4};
// A quarter turn about the third axis. It is not symmetric, so a transposed copy would not compare
// equal.
const double kRotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};

std::vector<int> elementsOf(const Set& set) { return {set.getElements().begin(), set.getElements().end()}; }

std::vector<int> elementMaterials(const VolumetricMesh& mesh) {
  std::vector<int> out;
  for (int e = 0; e < mesh.getNumElements(); ++e) out.push_back(mesh.getElementMaterial(e));
  return out;
}

/// Four tets over the corners of a unit cube, with three materials, sets
/// and regions as given.
struct Layout {
  // Held by pointer because the list mixes material types. This also makes a Layout movable but
  // not copyable.
  std::vector<std::unique_ptr<Material>> materials;
  std::vector<Set> sets;
  std::vector<Region> regions;

  // The pointer arrays live only until the constructor returns, which is enough because the mesh
  // clones the materials and copies the sets and regions.
  TetMesh build() const {
    static const double positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    static const int tets[] = {0, 1, 2, 3, 1, 2, 3, 4, 0, 1, 2, 4, 0, 2, 3, 4};
    std::vector<const Material*> m;
    for (const auto& material : materials) m.push_back(material.get());
    std::vector<const Set*> s;
    // The loop must bind by reference: the address of a by-value loop variable would dangle once
    // the iteration ends.
    for (const auto& set : sets) s.push_back(&set);
    std::vector<const Region*> r;
    for (const auto& region : regions) r.push_back(&region);
    return TetMesh(5, positions, 4, tets, static_cast<int>(m.size()), m.data(), static_cast<int>(s.size()), s.data(),
                   static_cast<int>(r.size()), r.data());
  }
};

// Regions are left empty for each test to fill in. Set 0 covers all four tets, "front" ends up as
// 0, 1, 2 and "back" is element 1 alone, so the two overlap there.
Layout threeMaterials() {
  Layout layout;
  layout.materials.push_back(std::make_unique<ENuMaterial>("soft", 900, 1e4, 0.4));
  layout.materials.push_back(std::make_unique<ENuMaterial>("stiff", 1100, 1e6, 0.3));
  layout.materials.push_back(std::make_unique<OrthotropicMaterial>("fibres", 1050, kModuli, kRotation));
  layout.sets.emplace_back("allElements", 0, 4);
  // The disorder and the repeated 2 are deliberate input: the set must store 0, 1, 2.
  layout.sets.emplace_back("front", std::vector<int>{2, 0, 2, 1});
  layout.sets.emplace_back("back", std::vector<int>{1});
  return layout;
}

TEST(VolumetricMesh, SetsHoldSortedDistinctIndices) {
  const Set unordered("unordered", std::vector<int>{5, 1, 3, 1, 5, 0});
  EXPECT_EQ(unordered.getName(), "unordered");
  EXPECT_EQ(elementsOf(unordered), (std::vector<int>{0, 1, 3, 5}));
  // The end of a range is exclusive, so 3 to 7 holds 3, 4, 5 and 6, and equal bounds give an empty
  // set.
  EXPECT_EQ(elementsOf(Set("range", 3, 7)), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(Set("empty", 4, 4).getNumElements(), 0);
  const Set copy(unordered);
  EXPECT_EQ(elementsOf(copy), elementsOf(unordered));
}

TEST(VolumetricMesh, RegionsAssignMaterialsInListOrder) {
  struct Case {
    const char* name;
    std::vector<Region> regions;
    std::vector<int> expected;
  };
  // In the second case Region(0, 1) first gives 1, 1, 1, 1, then Region(1, 2) turns elements 0 to
  // 2 into 2, and Region(2, 0) sets element 1 back to 0, leaving 2, 0, 2, 1. In the third case
  // only element 1 is covered, and the others keep material 0.
  const std::vector<Case> cases{
      {"every element through set 0", {Region(0, 1)}, {1, 1, 1, 1}},
      {"later regions override earlier ones", {Region(0, 1), Region(1, 2), Region(2, 0)}, {2, 0, 2, 1}},
      {"uncovered elements keep material 0", {Region(2, 2)}, {0, 2, 0, 0}},
      {"no regions at all", {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Built anew for each case because a Layout owns its materials through unique_ptr and cannot
    // be copied.
    Layout layout = threeMaterials();
    layout.regions = c.regions;
    EXPECT_EQ(elementMaterials(layout.build()), c.expected) << c.name;
  }
}

TEST(VolumetricMesh, ConstructorCopiesWhatItIsGiven) {
  Layout layout = threeMaterials();
  layout.regions = {Region(1, 1)};
  const TetMesh mesh = layout.build();
  // Changing the caller's objects afterwards does not reach the mesh.
  VolumetricMesh::asENuMaterial(layout.materials[1].get())->setE(-1.0);
  layout.materials[1]->setName("renamed");
  ASSERT_EQ(mesh.getNumMaterials(), 3);
  // A different address alone would not prove a deep copy, so the name and E are compared with
  // their original values as well.
  EXPECT_NE(mesh.getMaterial(1), layout.materials[1].get());
  EXPECT_EQ(mesh.getMaterial(1)->getName(), "stiff");
  EXPECT_EQ(VolumetricMesh::asENuMaterial(mesh.getMaterial(1))->getE(), 1e6);
  EXPECT_EQ(mesh.getNumSets(), 3);
  EXPECT_EQ(mesh.getSet(1).getName(), "front");
  EXPECT_EQ(elementsOf(mesh.getSet(1)), (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(mesh.getNumRegions(), 1);
  EXPECT_EQ(mesh.getRegion(0).getSetIndex(), 1);
  EXPECT_EQ(mesh.getRegion(0).getMaterialIndex(), 1);
}

TEST(VolumetricMesh, MaterialsCloneAndCast) {
  ENuMaterial enu("rubber", 1200, 5e5, 0.49);
  // Additional parameters are not constructor arguments, so a clone built from name, density, E
  // and nu alone would lose this value.
  enu.getAdditionalParameters().push_back(0.25);
  const std::unique_ptr<Material> enuCopy = enu.clone();
  ASSERT_EQ(enuCopy->getType(), Material::Type::ENU);
  const ENuMaterial* e = VolumetricMesh::asENuMaterial(enuCopy.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getName(), "rubber");
  EXPECT_EQ(e->getDensity(), 1200);
  EXPECT_EQ(e->getE(), 5e5);
  EXPECT_EQ(e->getNu(), 0.49);
  EXPECT_EQ(e->getAdditionalParameters(), std::vector<double>{0.25});
  // Casting to the wrong material type yields null instead of failing, so callers can use the cast
  // as a type test.
  EXPECT_EQ(VolumetricMesh::asOrthotropicMaterial(enuCopy.get()), nullptr);

  const OrthotropicMaterial ortho("wood", 700, kModuli, kRotation);
  const std::unique_ptr<Material> orthoCopy = ortho.clone();
  ASSERT_EQ(orthoCopy->getType(), Material::Type::ORTHOTROPIC);
  EXPECT_EQ(VolumetricMesh::asENuMaterial(orthoCopy.get()), nullptr);
  const OrthotropicMaterial* o = VolumetricMesh::asOrthotropicMaterial(orthoCopy.get());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->getDensity(), 700);
  EXPECT_EQ(std::vector<double>(o->getModuli(), o->getModuli() + 9), std::vector<double>(kModuli, kModuli + 9));
  // Ties each named getter to its slot in the moduli array, which the pointer comparison above
  // cannot do.
  EXPECT_EQ((std::vector<double>{o->getE1(), o->getE2(), o->getE3(), o->getNu12(), o->getNu23(), o->getNu31(),
                                 o->getG12(), o->getG23(), o->getG31()}),
            std::vector<double>(kModuli, kModuli + 9));
  double R[9];
  // Copies nine values into the caller's array, so R must have room for all of them.
  o->getRotation(R);
  EXPECT_EQ(std::vector<double>(R, R + 9), std::vector<double>(kRotation, kRotation + 9));
  // A null material is passed through as null.
  EXPECT_EQ(VolumetricMesh::asENuMaterial(static_cast<Material*>(nullptr)), nullptr);
}

TEST(VolumetricMesh, SetMaterialStoresAClone) {
  TetMesh mesh = Orvane::test::unitTetMesh();
  ENuMaterial own("own", 10, 20, 0.3);
  mesh.setMaterial(0, own);
  // Changes the caller's object after the call; the mesh must still report a density of 10.
  own.setDensity(99);
  EXPECT_EQ(mesh.getMaterial(0)->getName(), "own");
  EXPECT_EQ(mesh.getMaterial(0)->getDensity(), 10);
  EXPECT_EQ(mesh.getElementMaterial(0), 0);
  // setMaterial replaces an existing entry and does not append, so an index equal to the material
  // count is refused just like a negative one.
  expectCheckFailure([&] { mesh.setMaterial(1, own); }, "Material index 1 is outside 0..0");
  expectCheckFailure([&] { mesh.setMaterial(-1, own); }, "Material index -1 is outside 0..0");
}

TEST(VolumetricMesh, SingleMaterialResetsMaterialsSetsAndRegions) {
  Layout layout = threeMaterials();
  // Before the reset the elements have materials 2, 1, 2, 0, so indices left over from the old
  // list would show in the final comparison.
  layout.regions = {Region(1, 2), Region(2, 1)};
  TetMesh mesh = layout.build();
  // The argument order is E, nu, density, whereas the ENuMaterial constructor takes the density
  // first.
  mesh.setSingleMaterial(3e5, 0.35, 1010);
  ASSERT_EQ(mesh.getNumMaterials(), 1);
  const ENuMaterial* material = VolumetricMesh::asENuMaterial(mesh.getMaterial(0));
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->getName(), "defaultMaterial");
  EXPECT_EQ(material->getE(), 3e5);
  EXPECT_EQ(material->getNu(), 0.35);
  EXPECT_EQ(material->getDensity(), 1010);
  ASSERT_EQ(mesh.getNumSets(), 1);
  EXPECT_EQ(mesh.getSet(0).getName(), "allElements");
  EXPECT_EQ(elementsOf(mesh.getSet(0)), (std::vector<int>{0, 1, 2, 3}));
  ASSERT_EQ(mesh.getNumRegions(), 1);
  EXPECT_EQ(mesh.getRegion(0).getSetIndex(), 0);
  EXPECT_EQ(mesh.getRegion(0).getMaterialIndex(), 0);
  EXPECT_EQ(elementMaterials(mesh), (std::vector<int>{0, 0, 0, 0}));
}

TEST(VolumetricMesh, DefaultMaterialConstructorWithoutElements) {
  const double positions[] = {0, 0, 0, 1, 2, 3};
  // With zero elements the index array may be null, and the default material, set and region are
  // still created.
  const TetMesh mesh(2, positions, 0, nullptr, 1e6, 0.45, 1000);
  ASSERT_EQ(mesh.getNumMaterials(), 1);
  EXPECT_EQ(mesh.getMaterial(0)->getName(), "defaultMaterial");
  ASSERT_EQ(mesh.getNumSets(), 1);
  EXPECT_EQ(mesh.getSet(0).getName(), "allElements");
  EXPECT_EQ(mesh.getSet(0).getNumElements(), 0);
  EXPECT_EQ(mesh.getNumRegions(), 1);
  // Starting from -1 shows that vertexVolumes writes every entry, including those of vertices that
  // belong to no element.
  std::vector<double> volumes(2, -1.0);
  mesh.vertexVolumes(volumes.data());
  EXPECT_EQ(volumes, (std::vector<double>{0.0, 0.0}));
}

TEST(VolumetricMesh, InconsistentDescriptionsAreRefused) {
  const double positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int tet[] = {0, 1, 2, 3};
  const ENuMaterial material("m", 1, 1, 0.3);
  const Material* materials[] = {&material};
  // The mesh below has a single tet, so 0 is the only valid element index. This set breaks the
  // upper bound and the next one the lower.
  const Set outside("outside", std::vector<int>{0, 1});
  const Set negative("negative", std::vector<int>{-1, 0});
  const Set all("all", 0, 1);
  // Each bad region has one index equal to the count of what it refers to, the first value out of
  // range.
  const Region badSet(1, 0), badMaterial(0, 1), good(0, 0);
  struct Case {
    std::function<void()> build;
    std::string message;
  };
  // The set and region numbers in the messages are positions in the lists: the faulty entries come
  // second in two cases, so the text must say 1 there. Counts are checked as well as contents: a
  // negative vertex count, elements without any material and a null position array with 4 vertices
  // are each refused.
  const std::vector<Case> cases{
      {[&] {
         const Set* sets[] = {&outside};
         TetMesh(4, positions, 1, tet, 1, materials, 1, sets, 0, nullptr);
       },
       "Set 0 (outside) holds element indices outside 0..0"},
      {[&] {
         const Set* sets[] = {&all, &negative};
         TetMesh(4, positions, 1, tet, 1, materials, 2, sets, 0, nullptr);
       },
       "Set 1 (negative) holds element indices outside 0..0"},
      {[&] {
         const Set* sets[] = {&all};
         const Region* regions[] = {&good, &badSet};
         TetMesh(4, positions, 1, tet, 1, materials, 1, sets, 2, regions);
       },
       "Region 1 refers to set 1, but there are 1 sets"},
      {[&] {
         const Set* sets[] = {&all};
         const Region* regions[] = {&badMaterial};
         TetMesh(4, positions, 1, tet, 1, materials, 1, sets, 1, regions);
       },
       "Region 0 refers to material 1, but there are 1 materials"},
      {[&] { TetMesh(4, positions, 1, tet, 0, nullptr, 0, nullptr, 0, nullptr); },
       "A volumetric mesh with 1 elements has no material"},
      {[&] { TetMesh(-1, positions, 1, tet, 1e6, 0.45, 1000); },
       "Volumetric mesh counts are invalid: -1 vertices, 1 elements of 4 vertices"},
      {[&] { TetMesh(4, nullptr, 1, tet, 1e6, 0.45, 1000); },
       "Volumetric mesh arrays are missing: 4 vertices, 1 elements"},
  };
  for (const Case& c : cases) expectCheckFailure(c.build, c.message);
}

TEST(VolumetricMesh, CopyCloneAndMove) {
  Layout layout = threeMaterials();
  layout.regions = {Region(1, 2)};
  TetMesh original = layout.build();

  const TetMesh copy(original);
  EXPECT_NE(copy.getMaterial(2), original.getMaterial(2));
  EXPECT_EQ(copy.getMaterial(2)->getType(), Material::Type::ORTHOTROPIC);
  EXPECT_EQ(elementMaterials(copy), elementMaterials(original));
  EXPECT_EQ(std::vector<double>(copy.getVertices(), copy.getVertices() + 15),
            std::vector<double>(original.getVertices(), original.getVertices() + 15));

  const std::unique_ptr<VolumetricMesh> clone = original.clone();
  // clone() returns a base pointer, so the dynamic type has to be checked to be sure that the
  // derived class was copied.
  ASSERT_NE(dynamic_cast<TetMesh*>(clone.get()), nullptr);
  EXPECT_EQ(clone->getNumElements(), 4);
  EXPECT_EQ(clone->getSet(2).getName(), "back");
  const CubicMesh voxels = Orvane::test::voxelBlock(1, 1, 1, 2.0, Eigen::Vector3d::Zero());
  const std::unique_ptr<VolumetricMesh> voxelClone = voxels.clone();
  ASSERT_NE(dynamic_cast<CubicMesh*>(voxelClone.get()), nullptr);
  EXPECT_EQ(voxelClone->elementVolume(0), 8.0);

  TetMesh moved(std::move(original));
  EXPECT_EQ(moved.getNumElements(), 4);
  EXPECT_EQ(moved.getNumMaterials(), 3);
  // Region(1, 2) covers elements 0 to 2, and element 3 keeps material 0.
  EXPECT_EQ(elementMaterials(moved), (std::vector<int>{2, 2, 2, 0}));
  // Moving empties the source down to zero counts, but it still reports 4 vertices per element,
  // since that belongs to the element type and not to the contents.
  EXPECT_EQ(original.getNumVertices(), 0);
  EXPECT_EQ(original.getNumElements(), 0);
  EXPECT_EQ(original.getNumElementVertices(), 4);
  EXPECT_EQ(original.getNumMaterials(), 0);
  EXPECT_EQ(original.getNumSets(), 0);
  EXPECT_EQ(original.getNumRegions(), 0);

  TetMesh target = Orvane::test::unitTetMesh();
  // The target already holds a mesh of its own, with 4 vertices and one material, which the
  // assignment must replace completely.
  target = std::move(moved);
  EXPECT_EQ(target.getNumVertices(), 5);
  EXPECT_EQ(target.getMaterial(0)->getName(), "soft");
  EXPECT_EQ(moved.getNumVertices(), 0);
  EXPECT_EQ(moved.getNumElements(), 0);

  // self refers to target itself, so the next line is a self-move. It must leave the mesh intact
  // instead of emptying it as the source of an ordinary move.
  TetMesh& self = target;
  target = std::move(self);
  EXPECT_EQ(target.getNumVertices(), 5);
  EXPECT_EQ(target.getNumElements(), 4);
  EXPECT_EQ(target.getNumMaterials(), 3);
}

TEST(VolumetricMesh, ExportGeometry) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  // Every output is optional, and null pointers are skipped.
  mesh.exportGeometry(nullptr, nullptr, nullptr, nullptr, nullptr);
  int numVertices = 0, numElements = 0, perElement = 0;
  double* vertices = nullptr;
  int* elements = nullptr;
  mesh.exportGeometry(&numVertices, &vertices, &numElements, &perElement, &elements);
  EXPECT_EQ(numVertices, 4);
  EXPECT_EQ(numElements, 1);
  EXPECT_EQ(perElement, 4);
  ASSERT_NE(vertices, nullptr);
  ASSERT_NE(elements, nullptr);
  // The arrays are fresh copies owned by the caller. They have to be released with std::free, not
  // delete[].
  EXPECT_NE(vertices, mesh.getVertices());
  EXPECT_EQ(std::vector<double>(vertices, vertices + 12), Orvane::test::unitTetPositions());
  EXPECT_EQ(std::vector<int>(elements, elements + 4), (std::vector<int>{0, 1, 2, 3}));
  std::free(vertices);
  std::free(elements);
}

TEST(VolumetricMesh, CentersAndLumpedVertexVolumes) {
  // Oracle: the lumped volumes add up to the mesh's volume, a quarter of
  // each tet to each of its corners.
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2, 0.5);
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  // The caller provides one slot per vertex; vertexVolumes receives no size to check against.
  std::vector<double> volumes(static_cast<std::size_t>(mesh.getNumVertices()));
  mesh.vertexVolumes(volumes.data());
  double total = 0.0;
  for (const double v : volumes) total += v;
  // Two cells of edge 0.5 along each side make a cube of volume 1.
  EXPECT_NEAR(total, 1.0, 1e-15);
  // The cube's corner (0,0,0) lies in the 6 tets of its cell, each 1/48.
  EXPECT_NEAR(volumes[static_cast<std::size_t>(grid.vertex(0, 0, 0))], 6.0 / 48.0 / 4.0, 1e-16);
  EXPECT_TRUE(Orvane::test::unitTetMesh().elementCenter(0).isApprox(Eigen::Vector3d::Constant(0.25)));
  const CubicMesh voxels = Orvane::test::voxelBlock(1, 1, 1, 2.0, Eigen::Vector3d(-1, 0, 1));
  // The block starts at (-1, 0, 1) and has edge 2, so its center lies 1 further along each axis.
  EXPECT_TRUE(voxels.elementCenter(0).isApprox(Eigen::Vector3d(0, 1, 2)));
  std::vector<double> voxelVolumes(8);
  voxels.vertexVolumes(voxelVolumes.data());
  // A volume of 8 shared among 8 corners gives each exactly 1, so no tolerance is needed.
  EXPECT_EQ(voxelVolumes, std::vector<double>(8, 1.0));
}

TEST(VolumetricMesh, VertexIndicesOutsideTheMeshAreNamed) {
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(4);
  // Works on a copy because the intact grid is used again at the end of the test.
  std::vector<int> tets = grid.tets;
  // Spoils the third corner of tet 200. The grid has 5 x 5 x 5 = 125 vertices, so index 125 is the
  // first one outside.
  tets[4 * 200 + 2] = grid.numVertices;
  // A second bad tet further on: the message must name tet 200, the first in element order, and
  // not this one.
  tets[4 * 300 + 1] = -7;
  // Construction does not look at vertex indices; they are checked by validateVertexIndices and by
  // methods that use them.
  const TetMesh bad(grid.numVertices, grid.positions.data(), grid.numTets(), tets.data(), 1e6, 0.45, 1000);
  const std::string message = "Tetrahedron 200 has vertex index 125, but there are 125 vertices";
  expectCheckFailure([&] { bad.validateVertexIndices(); }, message);
  std::vector<double> volumes(125);
  // vertexVolumes has to refuse the mesh with the same message, since index 125 would fall just
  // past the end of the array.
  expectCheckFailure([&] { bad.vertexVolumes(volumes.data()); }, message);
  // The counterpart: with the original indices the validation must go through without a failure.
  Orvane::test::tetMeshOf(grid).validateVertexIndices();
}

}  // namespace
