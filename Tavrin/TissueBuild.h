#pragma once
// The working records of a soft-body build: per-tet materials carried from
// painted surface maps into a tet mesh, and the tree of sub-tissues whose
// shares of the root's tets mix their materials.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "Core/Span.h"
#include "Halden/volumetricMesh.h"

namespace Orvane {

class FiberBuilder;
class SoftBodyBuilder;
class TriToTetInterpolation;

/// How a per-vertex property is averaged into the tets.
enum MaterialInterpolationMode : int {
  kInterpolateLinear = 0,
  /// Geometric mean: stiffnesses spanning decades blend evenly.
  kInterpolateLogarithmic = 1,
};

/// One value per tet of each tissue material, single precision.
struct PerTetMaterials {
  std::vector<float> youngTet;
  std::vector<float> poissonTet;
  std::vector<float> densityTet;
  std::vector<float> restScaleTet;
  std::vector<float> volumeConservationTet;
  /// Accumulated fraction weight of the mixed members.
  std::vector<float> weightTet;

  /// Every array to n entries; new values unspecified.
  void resize(std::size_t n);
  void setZero();
  /// Young's modulus, density and volume conservation times the occupancy.
  void scaleByOccupancy(const std::vector<float>& occupancy);
  /// Adds `other` times the fraction of each tet, and the fraction to the weight.
  void accumulateWeighted(const PerTetMaterials& other, const std::vector<float>& fractions);
  /// Poisson's ratio and rest scale become weighted means; the weights become 1.
  /// The other arrays stay fraction-weighted sums.
  void normalizeWeighted();
  /// One material per tet, "material<i>": E, nu, density and the rest scale
  /// as its one extra parameter. The record must have one entry per tet
  /// ("Cannot apply materials to tet mesh with different number of tets").
  void applyToTetMesh(VolumetricMesh& tetMesh) const;
};

/// Fills `out` (one entry per tet): the default everywhere when `map` is
/// null; else the map carried into the tets, linearly or in log space.
/// A map of another length than the interpolation's surface is the
/// caller's to refuse first.
/// Gives tet i the material "material<i>" with youngs[i], poissons[i],
/// densities[i] and the i-th entry of each extra array as its additional
/// parameters, in order. Every array holds one value per tet.
void setPerTetMaterials(VolumetricMesh& tetMesh, const std::vector<float>& youngs, const std::vector<float>& poissons,
                        const std::vector<float>& densities, std::initializer_list<const std::vector<float>*> extras);

void interpolateMaterialProperty(TriToTetInterpolation& interpolation, int mode, const std::vector<float>* map,
                                 std::vector<float>& out, float defaultValue);

/// One enabled member of a sub-tissue tree, with its share of the root's tets.
struct SubtissueNode {
  SoftBodyBuilder* builder = nullptr;
  std::vector<float> fractions;
  std::vector<SubtissueNode> children;

  /// This node, then each child's nodes in turn.
  std::vector<SubtissueNode*> flatten();
  /// Rewrites the fractions into exclusive shares: the children's sum is
  /// scaled down to fit in this node's share and taken out of it, then the
  /// same below.
  void computeExclusiveFractions();
};

/// Painted maps that the build carries into the tets must hold one value
/// per surface vertex; another length throws, naming the tissue and the map.
void checkTissueMaterialMaps(const SoftBodyBuilder& builder);
void checkClothMaterialMaps(const SoftBodyBuilder& builder);
/// A muscle's mesh must be the tissue's surface; throws naming both.
void checkMuscleMesh(const SoftBodyBuilder& tissue, const FiberBuilder& muscle);
/// Each fraction into [0.02, 1]: a tet outside the surface keeps a little
/// stiffness and mass.
void clampOccupancy(std::vector<float>& fractions);
/// Refuses (std::runtime_error naming the body and the value) a Young's
/// modulus or density that is negative or not finite and a Poisson's ratio
/// outside (-1, 0.5), for a tissue and its sub-tissues; a cloth's density
/// likewise. Only the values in use are checked: a painted map's, else the
/// default.
void checkMaterialValues(const SoftBodyBuilder& builder);
/// Refuses (std::runtime_error naming the body and the tet) a tet whose
/// volume is zero within the rounding of its edges, or not finite.
void checkTetVolumes(const std::string& name, const VolumetricMesh& tetMesh);

/// Per mesh vertex the mean of the values of its tets; 0 for a vertex in no tet.
std::vector<float> tetToVertexAverage(const VolumetricMesh& tetMesh, const std::vector<float>& tetValues);

}  // namespace Orvane
