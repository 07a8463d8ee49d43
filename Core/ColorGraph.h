#pragma once
// Colouring of mesh elements so that no two elements of one colour share a
// vertex: the elements of one colour can then be processed in parallel
// without locks, colour after colour.

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/IndexGroups.h"

namespace Orvane {

/// One list per element: the elements that share at least one vertex with it,
/// ascending, without repeats. An element that repeats a vertex lists itself.
using ElementGraph = std::vector<std::vector<int>>;

/// Element graph of `count` triangles over vertices 0..numVertices-1.
/// Throws std::runtime_error when a vertex index lies outside that range.
ElementGraph buildTriangleElementGraph(const Eigen::Vector3i* elements, std::size_t count,
                                       int numVertices);
/// Element graph of `count` four-vertex elements (tetrahedra); as above.
ElementGraph buildTetElementGraph(const Eigen::Vector4i* elements, std::size_t count,
                                  int numVertices);

/// Greedy saturation colouring followed by balancing: one colour per element;
/// the number of colours is written through `numColors` unless it is null.
std::vector<int> colorGraph(const ElementGraph& graph, int* numColors);
/// The greedy saturation colouring alone (largest saturation first, then most
/// uncoloured neighbours, then highest index); `numColors` may be null.
std::vector<int> colorGraphGreedy(const ElementGraph& graph, int* numColors);
/// Ten passes that move elements to higher colours whose classes are not
/// larger than their own; keeps the colouring proper and the colour count.
std::vector<int> balanceColors(std::vector<int> colors, int numColors, const ElementGraph& graph);
/// The elements of each colour, ascending; numColors lists (some may be empty).
std::vector<std::vector<int>> groupByColor(const std::vector<int>& colors, int numColors);
/// The same groups in the same order, stored flat.
IndexGroups flattenGroups(const std::vector<std::vector<int>>& groups);

/// Triangles grouped by colour: graph, colouring, grouping, flattening.
IndexGroups colorTriangleElements(const Eigen::Vector3i* elements, std::size_t count,
                                  int numVertices);
/// Four-vertex elements grouped by colour.
IndexGroups colorTetElements(const Eigen::Vector4i* elements, std::size_t count, int numVertices);

}  // namespace Orvane
