// The red-green tet mesher as the tet-mesher node and the warps call it: a
// host's triangle mesh of any values (indices up to one past the vertices),
// targets of any float values and any settings. Refused input gives no mesh;
// a mesh has finite positions and indices within them.
//
// Input: vertex count - 1 (below 24), triangle count (below 32), the
// positions, the corners, then per vertex a target (raw float), then the
// settings: tet size (a coordinate), refinement levels, largest resolution
// (below 16), propagation (raw float) and a byte of flags.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "Core/ErrorHandling.h"
#include "Core/ExactPredicates.h"
#include "FuzzInput.h"
#include "Tavrin/TetMeshRedGreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::limitThreads();
  static const bool predicates = (initExactPredicates(), true);
  (void)predicates;
  Orvane::fuzz::FuzzInput input(data, size);
  const int n = 1 + input.below(24);
  const int m = input.below(32);
  std::vector<Eigen::Vector3d> positions(static_cast<std::size_t>(n));
  for (auto& p : positions) p = input.point();
  std::vector<Eigen::Vector3i> triangles(static_cast<std::size_t>(m));
  for (auto& t : triangles) t = Eigen::Vector3i(input.below(n + 1), input.below(n + 1), input.below(n + 1));
  std::vector<float> targets(static_cast<std::size_t>(n));
  for (float& target : targets) target = input.read<float>();

  Orvane::TetMeshRedGreen::Parameters parameters;
  parameters.tetSize = input.coordinate();
  parameters.surfaceRefinement = static_cast<float>(input.below(4));
  parameters.maxResolution = input.below(16);
  parameters.refinementPropagation = input.read<float>();
  const auto flags = input.read<std::uint8_t>();
  parameters.surfaceOnly = (flags & 1) != 0;
  parameters.emptyCavities = (flags & 2) != 0;

  Orvane::TetMeshRedGreen::ResolutionCheck result;
  std::shared_ptr<TetMesh> mesh;
  try {
    mesh = Orvane::TetMeshRedGreen::tetrahedralizeObject(Orvane::TriMeshView(positions, triangles), targets,
                                                         parameters, result);
  } catch (const std::runtime_error&) {
    return 0;  // the mesher's and the interpolation's own errors
  } catch (const Orvane::narrowing_error&) {
    return 0;
  }
  ORVANE_FUZZ_CHECK(result.status == 0 || result.status == 1);
  if (!mesh) return 0;
  ORVANE_FUZZ_CHECK(result.status == 0);
  for (int v = 0; v < mesh->getNumVertices(); ++v) ORVANE_FUZZ_CHECK(mesh->getVertex(v).allFinite());
  for (int e = 0; e < mesh->getNumElements(); ++e)
    for (int k = 0; k < 4; ++k) {
      const int v = mesh->elementVertexIndex(e, k);
      ORVANE_FUZZ_CHECK(v >= 0 && v < mesh->getNumVertices());
    }
  return 0;
}
