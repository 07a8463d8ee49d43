#pragma once
// The elastic model of biharmonic tissues: a constant stiffness that
// penalises the Laplacian of each displacement coordinate, weighted per
// vertex by the Young's moduli and volumes around it.

#include "Halden/linearFEMForceModel.h"
#include "Halden/tetMesh.h"

namespace Orvane {

/// K = Aᵀ diag(w / v) A with every entry on the diagonal of its 3 x 3 block,
/// so x, y and z are penalised alike: A is the mesh's Laplacian with its
/// boundary term (Orvane::tetLaplacianWithBoundary), v the lumped vertex
/// volumes and w_i a quarter of the Young's modulus of each tet around vertex
/// i (w_i / v_i is the summed moduli over the summed volumes). Energy ½ uᵀKu,
/// forces K u. Built once; the rest transforms of the tissue do not reach it.
class BiharmonicForceModel : public LinearFEMForceModel {
public:
  /// Throws "Unexpected null material when building biharmonic system." when a
  /// tet's material is not an E/nu material, and a check failure naming a
  /// vertex that belongs to no tet (its row would be 0/0).
  explicit BiharmonicForceModel(const TetMesh& mesh);
};

}  // namespace Orvane
