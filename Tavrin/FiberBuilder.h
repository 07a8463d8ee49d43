#pragma once
// The description of one muscle of a tissue: the head and tail vertices of
// its closed surface mesh, a falloff of its force per surface vertex, its
// strength and contraction limit and an optional line of action; beside them
// the direction field and the fibre of its last build. Every setter tests
// for a change first, so passing unchanged values leaves the builder clean.

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <boost/optional.hpp>

#include "Core/Span.h"
#include "Core/TriMeshView.h"
#include "Tavrin/Fiber.h"

namespace Orvane {

class TriToTetInterpolation;

/// The line of action of a muscle as its node describes it.
struct LineOfActionSpec {
  LineOfActionOptions options;
  /// Length of the line-of-action curves when the spec was taken: the rest
  /// length of the fibre's line of action.
  float length = 0.0f;
};

/// Both empty, or both set with their six floats equal (a NaN equals nothing).
bool lineOfActionSpecsEqual(const boost::optional<LineOfActionSpec>& a, const boost::optional<LineOfActionSpec>& b);

/// One muscle. Held by shared pointer; not locked: setters must not run while
/// the same builder is built.
///
/// Invariants: the directions and the falloff hold one entry per vertex of
/// the surface mesh (none without a mesh); an endpoint list accepted by a
/// setter lies in [0, vertex count). Order, uniqueness and disjointness of the
/// lists are left to validateEndpoints.
class FiberBuilder {
  // The stored record layouts read and write the private members.
  friend struct BuilderArchiveAccess;

public:
  /// Directions (1, 0, 0) and falloff 1 at every surface vertex; strength
  /// 30, contraction limit 1, no line of action, dirty and without a fibre.
  /// Without a mesh (null) the builder has no vertices: it takes only empty
  /// endpoint lists and falloffs, and its build fails.
  FiberBuilder(std::string name, std::shared_ptr<TriMeshData> mesh, std::vector<int> headVertices,
               std::vector<int> tailVertices);
  FiberBuilder(const FiberBuilder&) = delete;
  FiberBuilder& operator=(const FiberBuilder&) = delete;

  /// Never dirties.
  void setName(std::string name);
  /// Never dirties; a changed value (NaN always counts as one) also goes
  /// straight into the built fibre.
  void setStrength(float strength);
  /// As setStrength; the fibre keeps the limit in double.
  void setContractionLimit(float contractionLimit);
  /// An equal list (same entries in the same order) changes nothing. An entry
  /// outside [0, vertex count) throws "Muscle force 'head' endpoint is out of
  /// range." and changes nothing; otherwise the list is stored as given and
  /// the builder is dirty.
  void setHeadVertices(std::vector<int> headVertices);
  /// The same; "Muscle force 'tail' endpoint is out of range.".
  void setTailVertices(std::vector<int> tailVertices);
  /// One value per surface vertex, else "Size of falloff map doesn't match
  /// number of vertices in mesh." whatever the values. Values all equal to
  /// the stored ones (NaN equals nothing) change nothing; others are stored
  /// and dirty the builder.
  void setFalloff(std::vector<float> falloff);
  /// Dirties unless equal to the stored spec (lineOfActionSpecsEqual).
  void setLineOfActionSpec(const boost::optional<LineOfActionSpec>& spec);

  const std::string& getName() const { return name_; }
  float getStrength() const { return strength_; }
  float getContractionLimit() const { return contractionLimit_; }
  const std::vector<int>& getHeadVertices() const { return headVertices_; }
  const std::vector<int>& getTailVertices() const { return tailVertices_; }
  const std::shared_ptr<TriMeshData>& getDataMesh() const { return dataMesh_; }
  const boost::optional<LineOfActionSpec>& getLineOfActionSpec() const { return lineOfActionSpec_; }
  /// Vertex count of the surface mesh; 0 without one.
  int numVerts() const;
  /// 3 x n, one fibre direction per surface vertex (unit after a build).
  Eigen::Map<const Eigen::Matrix3Xf> getDirections() const;
  const std::vector<float>& getFalloff() const { return falloff_; }
  bool isDirty() const { return dirty_; }
  /// The fibre of the last successful build, or null.
  std::shared_ptr<Fiber> getFiber() const { return fiber_; }

  /// What a successful build ends with: `fiber` becomes the builder's fibre
  /// (other holders keep the previous one) and the builder is clean.
  void setBuiltFiber(std::shared_ptr<Fiber> fiber);

  /// Empty when the endpoint lists are fit to build from, else the first
  /// problem: order, emptiness, repeats, range, overlap of head and tail, and
  /// a connected component of the surface without head or tail vertices.
  std::string validateEndpoints() const;

  /// computeFiberDirectionField under this muscle's name.
  void computeDirectionField(const TriMeshView& surface, Span<const int> headVertices, Span<const int> tailVertices,
                             Eigen::Ref<Eigen::Matrix3Xf> directionField) const;

  /// Builds the muscle's fibre on the tissue's tet mesh: recomputes the
  /// direction field over the surface, carries it and the falloff into the
  /// tets through `interpolation` (whose surface is this muscle's surface),
  /// weights the strength by the occupancy (one weight per tet) and gives the
  /// fibre a fresh line-of-action state when the muscle has a spec.
  /// `otherMuscle`, a fibre on the same mesh object or null, shares its
  /// precomputed mesh data. On success the new fibre is the builder's and the
  /// builder is clean. Throws std::runtime_error (Orvane::narrowing_error for
  /// a weight count beyond an int); a failure after the direction field keeps
  /// the new field but leaves the previous fibre and the dirty flag in place.
  std::shared_ptr<Fiber> buildFiber(const TetMesh& tetMesh, TriToTetInterpolation& interpolation,
                                    Span<const float> occupancyTetWeights, const Fiber* otherMuscle = nullptr);

private:
  std::string name_;
  float contractionLimit_ = 1.0f;
  float strength_ = 30.0f;
  std::vector<int> headVertices_;
  std::vector<int> tailVertices_;
  std::vector<Eigen::Vector3f> directions_;
  std::vector<float> falloff_;
  std::shared_ptr<TriMeshData> dataMesh_;
  boost::optional<LineOfActionSpec> lineOfActionSpec_;
  bool dirty_ = true;
  std::shared_ptr<Fiber> fiber_;
};

}  // namespace Orvane
