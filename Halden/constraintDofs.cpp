/*
 * Turns per-object DOF counts into running offsets at construction and answers vertex lookups from
 * them. The counts are not kept; a vertex count comes from the gap between neighbouring offsets.
 * Both lookups test the object index first, because NumVertices indexes the offsets without a
 * check.
 */
#include "Halden/constraintDofs.h"

#include <climits>
#include <cstdint>

#include "Core/ErrorHandling.h"

namespace Orvane {

ConstraintDofs::ConstraintDofs(int numObjects, const int* dofCounts, std::size_t numReferencePositions) {
  ORVANE_CHECK(numObjects >= 0, "Constraint object count {} is negative", numObjects);
  offsets.resize(static_cast<std::size_t>(numObjects));
  // 64 bits wide, so adding an int count to a sum already held to INT_MAX cannot wrap before the
  // check sees it.
  std::int64_t sum = 0;
  for (int i = 0; i < numObjects; ++i) {
    const int count = dofCounts[i];
    ORVANE_CHECK(count >= 0 && count % 3 == 0,
                 "Object {} has {} degrees of freedom; a count must be a non-negative multiple of 3", i, count);
    offsets[static_cast<std::size_t>(i)] = static_cast<int>(sum);
    sum += count;
    ORVANE_CHECK(sum <= INT_MAX, "The objects have more than {} degrees of freedom", INT_MAX);
  }
  total = static_cast<int>(sum);
  ORVANE_CHECK(areEqual(numReferencePositions, total), "Reference positions hold {} values for {} degrees of freedom",
               numReferencePositions, total);
}

int ConstraintDofs::NumVertices(int object) const {
  const std::size_t o = static_cast<std::size_t>(object);
  // The last object has no next offset, so the total closes it: counts 6 and 9 give offsets 0 and
  // 6, total 15, and object 1 has (15 - 6) / 3 = 3 vertices.
  const int end = o + 1 < offsets.size() ? offsets[o + 1] : total;
  return (end - offsets[o]) / 3;
}

bool ConstraintDofs::HasVertex(int object, int vertex) const {
  return object >= 0 && object < GetNumObjects() && vertex >= 0 && vertex < NumVertices(object);
}

int ConstraintDofs::VertexDof(int object, int vertex) const {
  ORVANE_CHECK(object >= 0 && object < GetNumObjects(), "Constraint object {} is outside 0..{}", object,
               GetNumObjects() - 1);
  const int vertices = NumVertices(object);
  ORVANE_CHECK(vertex >= 0 && vertex < vertices, "Constraint vertex {} is outside object {} with {} vertices", vertex,
               object, vertices);
  return offsets[static_cast<std::size_t>(object)] + 3 * vertex;
}

}  // namespace Orvane
