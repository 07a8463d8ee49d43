#include "Tavrin/RestShapeSolver.h"

namespace Orvane {

RestShapeSolver::RestShapeSolver(const VolumetricMesh& mesh, const TriMeshView&, const TetMeshEmbedding&)
    : mesh_(mesh) {}

std::vector<RestShapeSolver::Matrix> RestShapeSolver::blend() const {
  return std::vector<Matrix>(static_cast<std::size_t>(mesh_.getNumElements()), Matrix::Identity());
}

std::vector<char> RestShapeSolver::saveTargets() const { return {}; }

bool RestShapeSolver::loadTargets(const std::vector<char>& bytes) { return bytes.empty(); }

}  // namespace Orvane
