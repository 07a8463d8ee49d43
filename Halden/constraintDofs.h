#pragma once
// What the hard and soft constraint sets share: the degrees of freedom of the
// objects they span (three per vertex, objects concatenated in object order)
// and the rule that trims their per-step lists.

#include <cstddef>
#include <vector>

namespace Orvane {

/// The DOF layout of a constraint set: object i owns counts[i] DOFs starting
/// at global DOF offset[i]; coordinate c of vertex v of object i is global DOF
/// offset[i] + 3v + c.
class ConstraintDofs {
public:
  /// numObjects counts, each a non-negative multiple of 3, summing to at most
  /// the int range; `numReferencePositions` must equal that sum. Raises a
  /// check failure otherwise.
  ConstraintDofs(int numObjects, const int* dofCounts, std::size_t numReferencePositions);

  int GetNumObjects() const { return static_cast<int>(offsets.size()); }
  /// Sum of the DOF counts.
  int GetNumDofs() const { return total; }
  /// Exclusive prefix sums of the DOF counts.
  const std::vector<int>& GetOffsets() const { return offsets; }
  /// Global DOF of coordinate 0 of a vertex; a check failure when the object
  /// or the vertex does not exist.
  int VertexDof(int object, int vertex) const;
  /// Whether VertexDof(object, vertex) succeeds.
  bool HasVertex(int object, int vertex) const;

private:
  /// The vertex count of an existing object.
  int NumVertices(int object) const;

  std::vector<int> offsets;
  int total = 0;
};

/// The k (object, vertex, weight) entries of a two-object constraint of k = 6
/// (3 + 3 vertices), 7 (3 + 4) or 8 (4 + 4): object A's vertices first, then
/// object B's with their weights negated.
template <int k>
struct TwoObjectEntries {
  static_assert(k >= 6 && k <= 8, "two-object constraints have 6, 7 or 8 vertices");
  static constexpr int countA = k == 8 ? 4 : 3;
  int objects[k];
  int vertices[k];
  double weights[k];
  TwoObjectEntries(int objectA, const int* verticesA, const double* weightsA, int objectB, const int* verticesB,
                   const double* weightsB) {
    for (int j = 0; j < k; ++j) {
      const bool inA = j < countA;
      objects[j] = inA ? objectA : objectB;
      vertices[j] = inA ? verticesA[j] : verticesB[j - countA];
      weights[j] = inA ? weightsA[j] : -weightsB[j - countA];
    }
  }
};

/// The k entries of a one-object constraint: the object repeated per vertex.
template <int k>
struct OneObjectEntries {
  static_assert(k == 3 || k == 4, "one-object constraints have 3 or 4 vertices");
  int objects[k];
  explicit OneObjectEntries(int object) {
    for (int& o : objects) o = object;
  }
};

/// Gives a vector storage of exactly its size (none when empty) when its
/// capacity exceeds `limit` and three times its size, so that per-step lists
/// keep their storage across steps but release it after a burst.
template <typename Vector>
void trimStorage(Vector& v, std::size_t limit) {
  if (v.capacity() <= limit || v.capacity() <= 3 * v.size() || v.capacity() == v.size()) return;
  Vector trimmed;
  if (!v.empty()) {
    trimmed.reserve(v.size());
    trimmed.insert(trimmed.end(), v.begin(), v.end());
  }
  v.swap(trimmed);
}

/// The limit of trimStorage for the per-step lists.
constexpr std::size_t kTrimLimit = 2000;

}  // namespace Orvane
