#pragma once
// A tissue's rest-shape solver, in its least form: it holds no targets, so
// its blended rest deformation is the identity on every tet and its stored
// targets are empty.

#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Halden/volumetricMesh.h"
#include "Tavrin/Embedder.h"

namespace Orvane {

class RestShapeSolver {
public:
  using Matrix = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

  /// The tissue's tet mesh (not owned; its positions are the rest positions;
  /// it must outlive the solver), its surface at rest and the surface's
  /// embedding in the mesh.
  RestShapeSolver(const VolumetricMesh& mesh, const TriMeshView& restSurface, const TetMeshEmbedding& embedding);

  /// One rest deformation per tet: the identity while no target deforms it.
  std::vector<Matrix> blend() const;
  /// The stored targets: empty while the solver holds none.
  std::vector<char> saveTargets() const;
  /// True for empty bytes (nothing changes). Stored targets cannot be read
  /// into this solver: false for any other bytes, and nothing changes.
  bool loadTargets(const std::vector<char>& bytes);

private:
  const VolumetricMesh& mesh_;
};

}  // namespace Orvane
