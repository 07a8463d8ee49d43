/*
 * Turns mesh connectivity into groups of elements that share no vertex. A graph of touching
 * elements is built first. A greedy pass then colours the most constrained element next, and a
 * balancing pass moves elements into classes no larger than their own without changing the colour
 * count. The groups are finally packed into one index array with offsets. The colouring and
 * grouping steps range-check their input first, because they index arrays by element and colour.
 */
#include "Core/ColorGraph.h"

#include <algorithm>
#include <tuple>

#include <boost/container/flat_set.hpp>
#include <boost/heap/d_ary_heap.hpp>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

// Reservations for ordinary meshes, so that the lists rarely regrow.
constexpr std::size_t kElementsPerVertex = 24;
constexpr std::size_t kNeighborsPerElement = 91;
constexpr int kBalancePasses = 10;

// Lists the elements at each vertex, then links each pair found in one list, so the work grows
// with the square of the elements per vertex. Triangles {0,1,2} and {1,2,3} meet at vertices 1 and
// 2, so each receives the other twice; the final sort and unique leave it once.
template <int K>
ElementGraph buildElementGraph(const Eigen::Matrix<int, K, 1>* elements, std::size_t count,
                               int numVertices) {
  const int numElements = narrow<int>(count);
  ORVANE_CHECK(numVertices >= 0, "Vertex count {} is negative", numVertices);
  std::vector<std::vector<int>> vertexElements(static_cast<std::size_t>(numVertices));
  for (auto& list : vertexElements) list.reserve(kElementsPerVertex);
  for (int e = 0; e < numElements; ++e) {
    for (int k = 0; k < K; ++k) {
      const int v = elements[e][k];
      ORVANE_CHECK(v >= 0 && v < numVertices, "Element {} has vertex index {}, but there are {} vertices",
                   e, v, numVertices);
      vertexElements[static_cast<std::size_t>(v)].push_back(e);
    }
  }
  ElementGraph graph(static_cast<std::size_t>(numElements));
  for (auto& neighbors : graph) neighbors.reserve(kNeighborsPerElement);
  for (const auto& list : vertexElements) {
    for (std::size_t j = 0; j < list.size(); ++j) {
      for (std::size_t l = j + 1; l < list.size(); ++l) {
        graph[static_cast<std::size_t>(list[j])].push_back(list[l]);
        graph[static_cast<std::size_t>(list[l])].push_back(list[j]);
      }
    }
  }
  for (auto& neighbors : graph) {
    std::sort(neighbors.begin(), neighbors.end());
    neighbors.erase(std::unique(neighbors.begin(), neighbors.end()), neighbors.end());
  }
  return graph;
}

// Checks the range only, not that the lists are mutual. The colouring relies on symmetry, because
// an element learns a neighbour's colour only through that neighbour's own list.
void checkGraph(const ElementGraph& graph) {
  const int n = narrow<int>(graph.size());
  for (int e = 0; e < n; ++e) {
    for (const int w : graph[static_cast<std::size_t>(e)]) {
      ORVANE_CHECK(w >= 0 && w < n, "Element graph lists neighbor {} of element {}, but there are {} elements",
                   w, e, n);
    }
  }
}

void checkColors(const std::vector<int>& colors, int numColors) {
  ORVANE_CHECK(numColors >= 0, "Color count {} is negative", numColors);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    ORVANE_CHECK(colors[i] >= 0 && colors[i] < numColors, "Element {} has color {}, but there are {} colors",
                 i, colors[i], numColors);
  }
}

template <int K>
IndexGroups colorElements(const Eigen::Matrix<int, K, 1>* elements, std::size_t count, int numVertices) {
  const ElementGraph graph = buildElementGraph<K>(elements, count, numVertices);
  int numColors = 0;
  const std::vector<int> colors = colorGraph(graph, &numColors);
  return flattenGroups(groupByColor(colors, numColors));
}

}  // namespace

ElementGraph buildTriangleElementGraph(const Eigen::Vector3i* elements, std::size_t count,
                                       int numVertices) {
  return buildElementGraph<3>(elements, count, numVertices);
}

ElementGraph buildTetElementGraph(const Eigen::Vector4i* elements, std::size_t count,
                                  int numVertices) {
  return buildElementGraph<4>(elements, count, numVertices);
}

// Keeps the uncoloured elements in a max-heap and updates the keys of an element's neighbours once
// it is coloured. Taking the smallest free colour leaves no gaps, so the colours used are exactly
// 0 to maxColor, and an empty graph gives a count of 0.
std::vector<int> colorGraphGreedy(const ElementGraph& graph, int* numColors) {
  checkGraph(graph);
  const int n = static_cast<int>(graph.size());

  struct Node {
    int saturation = 0;
    int uncoloredDegree = 0;
    int color = -1;
    boost::container::flat_set<int> neighborColors;
  };
  // (saturation, uncoloredDegree, index): the largest tuple is coloured next.
  // The index makes every key unique, so the order does not depend on how
  // the heap breaks ties.
  using Key = std::tuple<int, int, int>;
  using Heap = boost::heap::d_ary_heap<Key, boost::heap::arity<2>, boost::heap::mutable_<true>>;

  std::vector<Node> nodes(static_cast<std::size_t>(n));
  std::vector<Heap::handle_type> handles(static_cast<std::size_t>(n));
  Heap heap;
  for (int e = 0; e < n; ++e) {
    Node& node = nodes[static_cast<std::size_t>(e)];
    node.uncoloredDegree = static_cast<int>(graph[static_cast<std::size_t>(e)].size());
    node.neighborColors.reserve(graph[static_cast<std::size_t>(e)].size());
    handles[static_cast<std::size_t>(e)] = heap.push(Key(0, node.uncoloredDegree, e));
  }

  int maxColor = -1;
  while (!heap.empty()) {
    const int e = std::get<2>(heap.top());
    heap.pop();
    Node& node = nodes[static_cast<std::size_t>(e)];
    // The set iterates in ascending order, so the first mismatch is the smallest colour no
    // neighbour has: {0, 1, 3} gives 2, and an empty set gives 0.
    int c = 0;
    for (const int used : node.neighborColors) {
      if (used != c) break;
      ++c;
    }
    // Must be set before the neighbour loop: an element that lists itself is then skipped there,
    // and its handle, dead since the pop, is not passed to update.
    node.color = c;
    maxColor = std::max(maxColor, c);
    for (const int w : graph[static_cast<std::size_t>(e)]) {
      Node& neighbor = nodes[static_cast<std::size_t>(w)];
      if (neighbor.color != -1) continue;
      --neighbor.uncoloredDegree;
      neighbor.neighborColors.insert(c);
      neighbor.saturation = static_cast<int>(neighbor.neighborColors.size());
      // A new colour raises the key, while a repeated one only lowers the degree, so the key can
      // move either way.
      heap.update(handles[static_cast<std::size_t>(w)], Key(neighbor.saturation, neighbor.uncoloredDegree, w));
    }
  }

  std::vector<int> colors(static_cast<std::size_t>(n));
  for (int e = 0; e < n; ++e) colors[static_cast<std::size_t>(e)] = nodes[static_cast<std::size_t>(e)].color;
  if (numColors != nullptr) *numColors = maxColor + 1;
  return colors;
}

// Applies each move at once, so later elements see the new colours and sizes; this keeps the
// colouring proper.
std::vector<int> balanceColors(std::vector<int> colors, int numColors, const ElementGraph& graph) {
  ORVANE_CHECK(colors.size() == graph.size(), "{} colors given for {} elements", colors.size(), graph.size());
  checkGraph(graph);
  checkColors(colors, numColors);
  std::vector<int> classSize(static_cast<std::size_t>(numColors), 0);
  for (const int c : colors) ++classSize[static_cast<std::size_t>(c)];

  // stamp[f] == mark when a neighbour of the current element has colour f.
  std::vector<long long> stamp(static_cast<std::size_t>(numColors), -1);
  // Advances with every element in every pass and starts above the initial -1, so older stamps
  // count as unset without clearing the array.
  long long mark = 0;
  for (int pass = 0; pass < kBalancePasses; ++pass) {
    for (std::size_t i = 0; i < colors.size(); ++i, ++mark) {
      for (const int w : graph[i]) stamp[static_cast<std::size_t>(colors[static_cast<std::size_t>(w)])] = mark;
      const int own = colors[i];
      const int size = classSize[static_cast<std::size_t>(own)];
      // Unless the element lists itself, the search stops at its own colour at the latest, where
      // the two size changes cancel. With class sizes {5, 3, 3}, an element of colour 0 that is
      // free to take colour 2 leaves {4, 3, 4}.
      for (int f = numColors - 1; f >= 0; --f) {
        if (size >= classSize[static_cast<std::size_t>(f)] && stamp[static_cast<std::size_t>(f)] != mark) {
          colors[i] = f;
          --classSize[static_cast<std::size_t>(own)];
          ++classSize[static_cast<std::size_t>(f)];
          break;
        }
      }
    }
  }
  return colors;
}

std::vector<int> colorGraph(const ElementGraph& graph, int* numColors) {
  int count = 0;
  std::vector<int> greedy = colorGraphGreedy(graph, &count);
  std::vector<int> colors = balanceColors(std::move(greedy), count, graph);
  if (numColors != nullptr) *numColors = count;
  return colors;
}

std::vector<std::vector<int>> groupByColor(const std::vector<int>& colors, int numColors) {
  checkColors(colors, numColors);
  std::vector<std::vector<int>> groups(static_cast<std::size_t>(numColors));
  for (std::size_t i = 0; i < colors.size(); ++i) {
    groups[static_cast<std::size_t>(colors[i])].push_back(static_cast<int>(i));
  }
  return groups;
}

// Group g occupies indices from offsets[g] up to offsets[g + 1]: {{0, 2}, {}, {1}} becomes indices
// 0, 2, 1 with offsets 0, 2, 2, 3. No groups still give the single offset 0.
IndexGroups flattenGroups(const std::vector<std::vector<int>>& groups) {
  IndexGroups flat;
  flat.offsets.reserve(groups.size() + 1);
  flat.offsets.push_back(0);
  for (const auto& group : groups) {
    flat.indices.insert(flat.indices.end(), group.begin(), group.end());
    flat.offsets.push_back(narrow<int>(flat.indices.size()));
  }
  return flat;
}

IndexGroups colorTriangleElements(const Eigen::Vector3i* elements, std::size_t count,
                                  int numVertices) {
  return colorElements<3>(elements, count, numVertices);
}

IndexGroups colorTetElements(const Eigen::Vector4i* elements, std::size_t count, int numVertices) {
  return colorElements<4>(elements, count, numVertices);
}

}  // namespace Orvane
