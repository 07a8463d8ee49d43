/*
 * Splits a mesh's elements into runs of consecutive indices and colours these blocks, with an edge
 * between any two that touch a common vertex. The edges come from a list of blocks per vertex, and
 * the coloured graph is stored as flat groups of blocks. elementsOfColor expands such a group back
 * into element indices.
 */
#include "Halden/elementBlockColoring.h"

#include <algorithm>

#include "Core/ColorGraph.h"
#include "Halden/volumetricMesh.h"

namespace Halden {

std::vector<int> ElementBlockColoring::elementsOfColor(int c) const {
  std::vector<int> elements;
  for (const int b : colors.group(c)) {
    // The last block may be short: with 100 elements and block size 8, block 12 covers 96 to 99.
    for (int e = b * blockSize; e < std::min((b + 1) * blockSize, numElements); ++e) elements.push_back(e);
  }
  return elements;
}

ElementBlockColoring colorElementBlocks(const VolumetricMesh& mesh) {
  ElementBlockColoring coloring;
  coloring.numElements = mesh.getNumElements();
  // 100000 elements give blocks of 97; 1000 give 0, raised to 8.
  coloring.blockSize = std::clamp(coloring.numElements / 1024, 8, 512);
  const int numBlocks = (coloring.numElements + coloring.blockSize - 1) / coloring.blockSize;
  // The blocks at each vertex, ascending: elements come in block order.
  std::vector<std::vector<int>> vertexBlocks(static_cast<std::size_t>(mesh.getNumVertices()));
  for (int e = 0; e < coloring.numElements; ++e) {
    const int block = e / coloring.blockSize;
    for (int j = 0; j < mesh.getNumElementVertices(); ++j) {
      auto& list = vertexBlocks[static_cast<std::size_t>(mesh.elementVertexIndex(e, j))];
      // Checking the last entry is enough, since block numbers never decrease as e grows.
      if (list.empty() || list.back() != block) list.push_back(block);
    }
  }
  Orvane::ElementGraph graph(static_cast<std::size_t>(numBlocks));
  for (const auto& list : vertexBlocks) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (std::size_t k = i + 1; k < list.size(); ++k) {
        graph[static_cast<std::size_t>(list[i])].push_back(list[k]);
        graph[static_cast<std::size_t>(list[k])].push_back(list[i]);
      }
    }
  }
  // Blocks sharing several vertices were linked once for each.
  for (auto& neighbors : graph) {
    std::sort(neighbors.begin(), neighbors.end());
    neighbors.erase(std::unique(neighbors.begin(), neighbors.end()), neighbors.end());
  }
  int numColors = 0;
  const std::vector<int> colors = Orvane::colorGraph(graph, &numColors);
  coloring.colors = Orvane::flattenGroups(Orvane::groupByColor(colors, numColors));
  return coloring;
}

}  // namespace Halden
