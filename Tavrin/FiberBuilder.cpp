/*
 * Holds the editable description of one muscle and sorts edits by what they cost. Strength and
 * contraction limit go straight through to an already built fibre, while new endpoints, falloff or
 * line of action set dirty_, which stays set until setBuiltFiber stores a newly built fibre.
 * Setters compare first, so passing an equal value changes nothing. buildFiber runs
 * validateEndpoints before it computes directions, because the endpoint setters check index ranges
 * only.
 */
#include "Tavrin/FiberBuilder.h"

#include <algorithm>
#include <utility>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

// Exact comparison: a NaN in either operand makes the options differ, so such a spec counts as
// changed on every set.
bool optionsEqual(const LineOfActionOptions& a, const LineOfActionOptions& b) {
  return a.maxExcitation == b.maxExcitation && a.stretchBias == b.stretchBias &&
         a.posSensitivity == b.posSensitivity && a.velSensitivity == b.velSensitivity &&
         a.accSensitivity == b.accSensitivity;
}

/// Every entry lies in [0, n).
bool allInRange(const std::vector<int>& indices, int n) {
  return std::all_of(indices.begin(), indices.end(), [n](int i) { return i >= 0 && i < n; });
}

}  // namespace

bool lineOfActionSpecsEqual(const boost::optional<LineOfActionSpec>& a, const boost::optional<LineOfActionSpec>& b) {
  // Two empty specs are equal, an empty and a filled one are not; past this line both can be
  // dereferenced.
  if (!a || !b) return !a && !b;
  return optionsEqual(a->options, b->options) && a->length == b->length;
}

FiberBuilder::FiberBuilder(std::string name, std::shared_ptr<TriMeshData> mesh, std::vector<int> headVertices,
                           std::vector<int> tailVertices)
    : name_(std::move(name)),
      headVertices_(std::move(headVertices)),
      tailVertices_(std::move(tailVertices)),
      dataMesh_(std::move(mesh)) {
  // The mesh argument has been moved from by now, so the count must come from the member. The unit
  // x directions are placeholders of the right size that buildFiber overwrites.
  const auto n = static_cast<std::size_t>(numVerts());
  directions_.assign(n, Eigen::Vector3f(1.0f, 0.0f, 0.0f));
  falloff_.assign(n, 1.0f);
}

int FiberBuilder::numVerts() const { return dataMesh_ ? narrow<int>(dataMesh_->positions.size()) : 0; }

void FiberBuilder::setName(std::string name) {
  if (name != name_) name_ = std::move(name);
}

void FiberBuilder::setStrength(float strength) {
  // Written as a negated equality so that a NaN on either side is a change.
  if (!(strength == strength_)) {
    strength_ = strength;
    // The fibre keeps strength apart from its per-tet weights and reads it at each evaluation, so
    // no rebuild is needed.
    if (fiber_) fiber_->strength = strength;
  }
}

void FiberBuilder::setContractionLimit(float contractionLimit) {
  if (!(contractionLimit == contractionLimit_)) {
    contractionLimit_ = contractionLimit;
    if (fiber_) fiber_->contractionLimit = static_cast<double>(contractionLimit);
  }
}

void FiberBuilder::setHeadVertices(std::vector<int> headVertices) {
  if (headVertices == headVertices_) return;
  // Checked before the assignment, so a rejected list leaves the old one in place. Order,
  // duplicates and overlap with the tail are left to validateEndpoints.
  ORVANE_CHECK(allInRange(headVertices, numVerts()), "Muscle force 'head' endpoint is out of range.");
  headVertices_ = std::move(headVertices);
  dirty_ = true;
}

void FiberBuilder::setTailVertices(std::vector<int> tailVertices) {
  if (tailVertices == tailVertices_) return;
  ORVANE_CHECK(allInRange(tailVertices, numVerts()), "Muscle force 'tail' endpoint is out of range.");
  tailVertices_ = std::move(tailVertices);
  dirty_ = true;
}

void FiberBuilder::setFalloff(std::vector<float> falloff) {
  ORVANE_CHECK(areEqual(falloff.size(), numVerts()), "Size of falloff map doesn't match number of vertices in mesh.");
  // std::equal compares with ==, so a NaN on either side is a change.
  if (std::equal(falloff.begin(), falloff.end(), falloff_.begin(), falloff_.end())) return;
  falloff_ = std::move(falloff);
  // The build multiplies falloff into the per-tet strength weights and copies it into the growth
  // weights, so an existing fibre cannot pick up the change.
  dirty_ = true;
}

void FiberBuilder::setLineOfActionSpec(const boost::optional<LineOfActionSpec>& spec) {
  if (lineOfActionSpecsEqual(spec, lineOfActionSpec_)) return;
  lineOfActionSpec_ = spec;
  // The fibre receives its line-of-action state only during a build, so adding, changing or
  // removing the spec needs another one.
  dirty_ = true;
}

// A view, not a copy: column i is vertex i's direction, and the map is valid only while
// directions_ keeps its storage.
Eigen::Map<const Eigen::Matrix3Xf> FiberBuilder::getDirections() const {
  return Eigen::Map<const Eigen::Matrix3Xf>(directions_.empty() ? nullptr : directions_.data()->data(), 3,
                                            static_cast<Eigen::Index>(directions_.size()));
}

void FiberBuilder::setBuiltFiber(std::shared_ptr<Fiber> fiber) {
  fiber_ = std::move(fiber);
  // buildFiber gets here last, so a build that throws leaves dirty_ set and the previous fibre in
  // place.
  dirty_ = false;
}

// Returns the first problem found, and buildFiber throws on any non-empty text. The order of the
// checks matters, as later ones rely on earlier ones.
std::string FiberBuilder::validateEndpoints() const {
  const auto& head = headVertices_;
  const auto& tail = tailVertices_;
  const int n = numVerts();
  if (!std::is_sorted(head.begin(), head.end())) return "head vertices are not sorted";
  if (!std::is_sorted(tail.begin(), tail.end())) return "tail vertices are not sorted";
  if (head.empty()) return "head vertices are empty";
  if (tail.empty()) return "tail vertices are empty";
  // Sorting puts duplicates next to each other, so comparing neighbours finds them all.
  if (std::adjacent_find(head.begin(), head.end()) != head.end()) return "head vertices are not unique";
  if (std::adjacent_find(tail.begin(), tail.end()) != tail.end()) return "tail vertices are not unique";
  // In a sorted, non-empty list the first and last entries bound the rest, so these four tests
  // cover every index.
  if (head.front() < 0) return "head vertex index < 0";
  if (tail.front() < 0) return "tail vertex index < 0";
  if (head.back() >= n) return "head vertex index >= num verts";
  if (tail.back() >= n) return "tail vertex index >= num verts";
  // Merge walk over both sorted lists, advancing the smaller side. Head {1, 4} and tail {2, 4}: 1
  // < 2 moves i, 4 > 2 moves j, then 4 == 4 reports the overlap.
  for (std::size_t i = 0, j = 0; i < head.size() && j < tail.size();) {
    if (head[i] == tail[j]) return "head and tail vertex sets are not disjoint";
    if (head[i] < tail[j]) {
      ++i;
    } else {
      ++j;
    }
  }

  // Every index is in range by now, so n > 0 and the mesh exists.
  const MeshComponents components = dataMesh_->view().connectedComponents();
  // A single component contains both non-empty sets, so it needs no further test.
  if (components.numComponents < 2) return "";
  const auto count = static_cast<std::size_t>(components.numComponents);
  std::vector<bool> hasHead(count, false), hasTail(count, false);
  for (const int v : head) hasHead[static_cast<std::size_t>(components.vertexComponent[v])] = true;
  for (const int v : tail) hasTail[static_cast<std::size_t>(components.vertexComponent[v])] = true;
  // Components are numbered in increasing order of their smallest vertex, so
  // the first vertex met of a component is its smallest.
  std::vector<int> smallest(count, -1);
  for (int v = 0; v < n; ++v) {
    auto& first = smallest[static_cast<std::size_t>(components.vertexComponent[v])];
    if (first < 0) first = v;
  }
  for (std::size_t c = 0; c < count; ++c) {
    // Each component needs both ends. With components {0, 1, 2} and {3, 4, 5}, head {0, 3} and
    // tail {2}, the second has no tail and is reported by its smallest vertex, 3.
    if (hasHead[c] && hasTail[c]) continue;
    const char* what = hasHead[c] ? "tail vertex" : hasTail[c] ? "head vertex" : "head or tail vertices";
    return "vertex " + std::to_string(smallest[c]) + " is part of a connected component with no " + what;
  }
  return "";
}

}  // namespace Orvane
