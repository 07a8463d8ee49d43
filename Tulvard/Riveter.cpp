/*
 * Binds curve points to a bone's triangle mesh, stores the bind as a blob and turns it into pairs
 * of segment end points. The Boost functions at the top fix the stored layout, and the functions
 * below them create, evaluate, save and load the record. Its CV indices, wrapped points and
 * stabilisation directions are parallel lists. Loading checks the record against itself, while
 * evaluation checks it against the bone and curve it is given.
 */
#include "Tulvard/Riveter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tulvard/RiveterSerializers.h"
#include "persistence/Blob.h"
#include "persistence/Registration.h"

namespace boost {
namespace serialization {

// One function serves both directions, so fields are read in the order they were written. The
// version is ignored here: adding, removing or moving a field changes the layout with no way to
// tell old blobs apart.
template <class Archive>
void serialize(Archive& archive, Orvane::TriWrappedPoint& point, const unsigned int /*version*/) {
  archive& make_nvp("wrapWeights", point.wrapWeights);
  archive& make_nvp("triVertices", point.triVertices);
  archive& make_nvp("anchorWeights", point.anchorWeights);
  archive& make_nvp("triangle", point.triangle);
}

template <class Archive>
void save(Archive& archive, const Orvane::TriMeshWrap& wrap, const unsigned int /*version*/) {
  // A named variable is needed because make_nvp takes its value by non-const reference to a
  // deduced type, which a temporary int cannot bind to.
  const int numTriVerts = wrap.numTriVerts();
  archive << make_nvp("numTriVerts", numTriVerts);
  archive << make_nvp("points", wrap.points());
}

template <class Archive>
void load(Archive& archive, Orvane::TriMeshWrap& wrap, const unsigned int /*version*/) {
  int numTriVerts = 0;
  std::vector<Orvane::TriWrappedPoint> points;
  archive >> make_nvp("numTriVerts", numTriVerts);
  archive >> make_nvp("points", points);
  wrap = Orvane::TriMeshWrap(std::move(points), numTriVerts);
}

// Calls save or load above, depending on the archive's direction. Loading has to rebuild the wrap
// through its constructor, so one shared function body would not do.
template <class Archive>
void serialize(Archive& archive, Orvane::TriMeshWrap& wrap, const unsigned int version) {
  split_free(archive, wrap, version);
}

template <class Archive>
void save(Archive& archive, const Orvane::StabilizedTriMeshWrap& wrap, const unsigned int /*version*/) {
  // The cast selects the TriMeshWrap overload, so the base part is stored as an entry of its own,
  // which load reads back into a plain TriMeshWrap.
  archive << make_nvp("wrap", static_cast<const Orvane::TriMeshWrap&>(wrap));
  archive << make_nvp("safeNormals", wrap.safeNormals());
}

template <class Archive>
void load(Archive& archive, Orvane::StabilizedTriMeshWrap& wrap, const unsigned int /*version*/) {
  Orvane::TriMeshWrap base;
  std::vector<Eigen::Vector3d> safeNormals;
  archive >> make_nvp("wrap", base);
  archive >> make_nvp("safeNormals", safeNormals);
  // Checked before the two parts are joined: 3 directions for 4 points throw here, and
  // loadBindData reports it as invalid bind data.
  if (safeNormals.size() != base.size())
    throw std::runtime_error(fmt::format("{} stabilisation directions for {} wrapped points", safeNormals.size(),
                                         base.size()));
  wrap = Orvane::StabilizedTriMeshWrap(std::move(base), std::move(safeNormals));
}

template <class Archive>
void serialize(Archive& archive, Orvane::StabilizedTriMeshWrap& wrap, const unsigned int version) {
  split_free(archive, wrap, version);
}

template <class Archive>
void serialize(Archive& archive, qRivetToBone::Riveter& riveter, const unsigned int /*version*/) {
  archive& make_nvp("cvIndices", riveter.cvIndices);
  archive& make_nvp("wrap", riveter.wrap);
}

// The template bodies live in this source, so other sources link against these instantiations. A
// further type declared in the serializers header needs its own line below.
#define ORVANE_RIVETER_SERIALIZE(Type)                                                  \
  template void serialize(boost::archive::portable_iarchive&, Type&, const unsigned int); \
  template void serialize(boost::archive::portable_oarchive&, Type&, const unsigned int);
ORVANE_RIVETER_SERIALIZE(Orvane::TriWrappedPoint)
ORVANE_RIVETER_SERIALIZE(Orvane::TriMeshWrap)
ORVANE_RIVETER_SERIALIZE(Orvane::StabilizedTriMeshWrap)
ORVANE_RIVETER_SERIALIZE(qRivetToBone::Riveter)
#undef ORVANE_RIVETER_SERIALIZE

}  // namespace serialization
}  // namespace boost

namespace qRivetToBone {

namespace {

[[noreturn]] void refuse(const std::string& reason) {
  throw std::runtime_error("Stored bind data is invalid: " + reason);
}

// Everything an evaluation indexes with must lie inside what the record
// itself says, or a corrupt blob would read outside the bone's points.
void checkRecord(const Riveter& r) {
  const std::size_t n = r.cvIndices.size();
  // The list lengths come first, because the loops below use one index range for all the lists.
  if (r.wrap.size() != n) refuse(fmt::format("{} CV indices for {} wrapped points", n, r.wrap.size()));
  if (r.wrap.safeNormals().size() != n)
    refuse(fmt::format("{} stabilisation directions for {} CV indices", r.wrap.safeNormals().size(), n));
  // Just the lower bound can be tested here, as the record does not know the curve's size;
  // evaluateSegments compares the highest index with the curve.
  for (std::size_t i = 0; i < n; ++i)
    if (r.cvIndices[i] < 0) refuse(fmt::format("CV index {} is {}", i, r.cvIndices[i]));
  const int numVerts = r.wrap.numTriVerts();
  if (numVerts < 0) refuse(fmt::format("the bone vertex count is {}", numVerts));
  for (std::size_t i = 0; i < n; ++i) {
    const Orvane::TriWrappedPoint& p = r.wrap.points()[i];
    // With 8 bone vertices, corners 0 to 7 pass and 8 is refused. A vertex count of 0 passes only
    // when no points are bound.
    for (int k = 0; k < 3; ++k)
      if (p.triVertices[k] < 0 || p.triVertices[k] >= numVerts)
        refuse(fmt::format("point {} is wrapped to vertex {} of a bone of {} vertices", i, p.triVertices[k],
                           numVerts));
    // The record holds no triangle count, so there is no upper bound to test.
    if (p.triangle < 0) refuse(fmt::format("point {} is wrapped to triangle {}", i, p.triangle));
  }
}

}  // namespace

Riveter createRiveter(const Orvane::TriMeshView& mesh, const std::vector<Eigen::Vector3d>& points,
                      std::vector<int> cvIndices, const std::string& name) {
  if (mesh.numTriangles() == 0) throw std::runtime_error("Cannot create bind to zero triangles - " + name);
  if (points.empty()) throw std::runtime_error("Will not create bind with zero points to bind - " + name);
  if (cvIndices.size() != points.size())
    throw std::runtime_error(
        fmt::format("{} CV indices for {} points to bind - {}", cvIndices.size(), points.size(), name));
  Riveter riveter;
  {
    // The tree serves the construction of the wrap and is destroyed at the end of this block.
    const Orvane::TriMeshBVTree tree(mesh);
    Orvane::TriMeshWrap wrap(mesh, tree, Orvane::pointsView(points));
    riveter.wrap = Orvane::StabilizedTriMeshWrap(std::move(wrap), mesh);
  }
  riveter.cvIndices = std::move(cvIndices);
  return riveter;
}

void evaluateSegments(Riveter& riveter, const Orvane::PositionsRef& bonePoints,
                      const std::vector<Eigen::Vector3d>& curvePoints, double envelope,
                      std::vector<Eigen::Vector3d>& segments, const std::string& name) {
  // An empty bind leaves segments untouched, not cleared. It also ensures that max_element below
  // has an element to return.
  if (riveter.cvIndices.empty()) return;
  if (bonePoints.cols() != riveter.wrap.numTriVerts())
    throw std::runtime_error(fmt::format("{} input mesh has {} vertices, but the bind was constructed with {}", name,
                                         bonePoints.cols(), riveter.wrap.numTriVerts()));
  const int highest = *std::max_element(riveter.cvIndices.begin(), riveter.cvIndices.end());
  // Sizes count from one and indices from zero: a highest CV index of 7 needs 8 curve points.
  if (curvePoints.size() <= static_cast<std::size_t>(highest))
    throw std::runtime_error(fmt::format("{} input curve has {} vertices, but the bind was constructed with at least {}",
                                         name, curvePoints.size(), highest + 1));
  const std::size_t n = riveter.cvIndices.size();
  // Resized after the checks, so a failed check leaves the caller's segments alone. It must also
  // precede the parallel loop, in which each i writes just its own slots 2i and 2i + 1.
  segments.resize(2 * n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const int k = static_cast<int>(i);
      segments[2 * i] = riveter.wrap.anchorPosition(k, bonePoints);
      const Eigen::Vector3d wrapped = riveter.wrap.computePosition(k, bonePoints);
      // The envelope moves this end point but not the anchor. At 0.25, a curve coordinate of 4 and
      // a wrapped one of 8 give 0.75 x 4 + 0.25 x 8 = 5. The envelope is not clamped, so values
      // outside 0 to 1 extrapolate.
      segments[2 * i + 1] = (1.0 - envelope) * curvePoints[static_cast<std::size_t>(riveter.cvIndices[i])] +
                            envelope * wrapped;
    }
  });
}

void registerBindDataSerializers() {
  Orvane::persistence::registerSerializers<Riveter, Orvane::TriWrappedPoint, Eigen::Vector3i, Eigen::Vector3f,
                                           Eigen::Vector4f, Eigen::Vector3d, std::vector<int>,
                                           std::vector<Orvane::TriWrappedPoint>, std::vector<Eigen::Vector3d>,
                                           Orvane::StabilizedTriMeshWrap, Orvane::TriMeshWrap>();
}

void saveBindData(const Riveter& riveter, std::vector<char>& blob) { Orvane::saveBlob(riveter, blob); }

void loadBindData(const std::vector<char>& blob, Riveter& riveter) {
  // Filled and checked as a local, so that an exception at any step before the final move leaves
  // the caller's record unchanged.
  Riveter loaded;
  try {
    Orvane::loadBlob(blob, loaded);
  } catch (const boost::archive::archive_exception& e) {
    // archive_exception does not derive from std::runtime_error, so it needs its own handler.
    throw std::runtime_error(std::string("Stored bind data cannot be read: ") + e.what());
  } catch (const std::runtime_error& e) {
    refuse(e.what());
  }
  // Stays outside the try block; inside it, the handler would catch the error from refuse and add
  // the prefix a second time.
  checkRecord(loaded);
  riveter = std::move(loaded);
}

}  // namespace qRivetToBone
