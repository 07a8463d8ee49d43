/*
 * Deforms geometry so that it follows a simulated soft body, either a tet-meshed tissue or a
 * cloth. deformImpl takes the solved world from iSolved and the body from iGeo at the geometry's
 * index, checks that they belong together, and collects the per-point weights. updateEntries then
 * keeps one entry per geometry index: it rebuilds the embedding through makeEmbedding when the
 * cached one no longer fits, evaluates it at the body's current positions and blends the result
 * with the input points. Embeddings live in simulation space, while Maya's points are read and
 * written in object space.
 */
#include "Maya/plugins/qMaya/qEmbedder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPointArray.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/TetMesh.h"

const MString qEmbedder::kTypeName("qEmbedder");
const MTypeId qEmbedder::kTypeId(0x123B, 0x99);

MObject qEmbedder::ax_iSolved;
MObject qEmbedder::ax_iGeo;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {
// Mixes v into h with wrapping unsigned arithmetic. The result depends on the order of the calls,
// so callers must feed their values in a fixed order. The added constant keeps zeros from
// vanishing: combine(0, 0) gives 0xe6546b64, not 0.
std::uint64_t combine(std::uint64_t h, std::uint64_t v) {
  const std::uint64_t m = 0xc6a4a7935bd1e995ull;
  std::uint64_t k = v * m;
  k ^= k >> 47;
  k *= m;
  h ^= k;
  h *= m;
  h += 0xe6546b64ull;
  return h;
}
}  // namespace

MStatus qEmbedder::initialize() {
  MFnTypedAttribute t;
  ax_iSolved = t.create("iSolved", "solved", qSolverOutputData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  // The solver's data is not written into the scene file; it has to arrive through the connection
  // again after loading.
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kDelete);
  QSTATUS = addAttribute(ax_iSolved);
  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  // An array, because one deformer can drive several geometries: element i describes the body for
  // geometry i. With kDelete, disconnecting an element removes it.
  QSTATUS = t.setArray(true);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kDelete);
  QSTATUS = addAttribute(ax_iGeo);
  QSTATUS = qMaya::attributeAffectsAll({ax_iSolved, ax_iGeo}, {outputGeom});
  return MStatus::kSuccess;
}

// Exits come in two kinds. A zero envelope, a disabled solver or body, and a missing creature or
// body return success and leave the points as they came in. A failed handle, or a missing or
// wrongly typed iGeo element, returns an error status.
MStatus qEmbedder::deformImpl(MDataBlock& block, MItGeometry& geometry, const MMatrix& localToWorld,
                              unsigned int i) {
  MStatus s;
  const float env = block.inputValue(envelope).asFloat();
  // The envelope is tested before iSolved is read, because reading an input makes Maya evaluate
  // what lies upstream; a zero envelope thus does not ask for the solve.
  if (env == 0.0f) return MStatus::kSuccess;
  MDataHandle solvedHandle = block.inputValue(ax_iSolved, &s);
  if (!s) return QERR << "getting a handle on the iSolved attribute - qEmbedder " << name(), s;
  MPxData* solvedData = solvedHandle.asPluginData();
  // The type id is compared before the static_cast below, which does no check of its own. The iGeo
  // data is treated the same way.
  if (!solvedData || solvedData->typeId() != qSolverOutputData::kTypeId)
    return QERR << "qEmbedder " << name() << " - solved data is null", MStatus(MStatus::kSuccess);
  const auto* solved = static_cast<const qSolverOutputData*>(solvedData);
  if (!solved->enable) return MStatus::kSuccess;
  if (!solved->creatureBuilder)
    return QERR << "qEmbedder " << name() << " - solver output creature is null", MStatus(MStatus::kSuccess);
  if (!solved->creature)
    return QERR << "qEmbedder " << name() << " - solver output dynamic creature is null", MStatus(MStatus::kSuccess);
  MArrayDataHandle geos = block.inputArrayValue(ax_iGeo, &s);
  if (!s) return QERR << "getting a handle iGeo - qEmbedder " << name(), s;
  // The jump goes by logical index, so gaps in the array do not shift the pairing with geometry i.
  // An index with no element gives kInvalidParameter, which gets its own message.
  s = geos.jumpToElement(i);
  if (s == MStatus::kInvalidParameter)
    return QERR << "qEmbedder " << name() << " - No tet mesh geo data at index " << i, MStatus(MStatus::kFailure);
  if (!s) return QERR << "getting a handle to iGeo at multiIndex " << i << " - qEmbedder " << name(), s;
  MDataHandle element = geos.inputValue(&s);
  if (!s) return QERR << "getting a handle on the iGeo array element - qEmbedder " << name(), s;
  MPxData* geoData = element.asPluginData();
  if (!geoData || geoData->typeId() != qGeoData::kTypeId)
    return QERR << "iGeo at array element is null - qEmbedder " << name(), MStatus(MStatus::kFailure);
  const auto& builder = static_cast<const qGeoData*>(geoData)->softBodyBuilder;
  if (!builder) return QERR << "qEmbedder " << name() << " - tissue description is null", MStatus(MStatus::kSuccess);
  if (!builder->isEnabled()) return MStatus::kSuccess;
  const std::shared_ptr<Orvane::SoftBody> body = builder->getEnabledRootSoftBody();
  if (!body) return QERR << "qEmbedder " << name() << " - dynamic tissue is null", MStatus(MStatus::kSuccess);
  const std::shared_ptr<Orvane::Creature>& world = solved->creatureBuilder->getCreature();
  if (!world) return QERR << "qEmbedder " << name() << " - dynamic creature is null", MStatus(MStatus::kSuccess);
  // The body and the solved world arrive through separate plugs and need not match. A body that is
  // not in this world has no solved positions to follow, so the points stay as they are.
  if (!world->hasSoftBody(body.get()))
    return QERR << "qEmbedder " << name() << " - simulation does not contain requested body",
           MStatus(MStatus::kSuccess);
  const int n = geometry.exactCount(&s);
  if (!s) return QERR << "getting exact count of vertices - qEmbedder", s;
  // The buffer is a member, so its memory is reused between evaluations. The max guards the
  // unsigned cast against a negative count.
  weights_.resize(static_cast<size_t>(std::max(n, 0)));
  bool allOne = true;
  for (int k = 0; k < n; ++k) {
    // The envelope scales the painted weight: 0.5 painted under an envelope of 0.5 gives 0.25.
    const float w = weightValue(block, i, static_cast<unsigned>(k)) * env;
    weights_[static_cast<size_t>(k)] = w;
    // |w - 1| <= 1e-20 min(|w|, 1) holds for a float exactly when it is 1.
    allOne &= w == 1.0f;
  }
  // The inverse matrix goes in as toSimulation and the matrix as toWorld. Both have the same type,
  // so the compiler would not notice a swap.
  return updateEntries(localToWorld, geometry, i, *body, solved->inverseMatrix, solved->matrix, weights_, allOne);
}

// Fingerprint of what an embedding depends on: the point count, the body's kind and its mesh. The
// positions of the deformed points are left out, so moving them does not cause a rebuild.
std::uint64_t qEmbedder::entryHash(int count, const Orvane::SoftBody& body) {
  std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
  h = combine(h, body.isCloth() ? 1 : 0);
  h = combine(h, body.isCloth() ? body.getTriMeshSecondView().hash() : Orvane::hashTetMesh(body.getTetMesh()));
  return h;
}

// Binds the points as they stand at this evaluation: object space to world by localToWorld, then
// world to simulation space, where the body embeds them. The hash is stored with the embedding, so
// that updateEntries can later tell whether it still fits.
qEmbedder::Entry qEmbedder::makeEmbedding(const MMatrix& localToWorld, MItGeometry& geometry,
                                          const Orvane::SoftBody& body, const Eigen::Affine3d& toSimulation) {
  MPointArray points;
  geometry.allPositions(points, MSpace::kObject);
  Eigen::Matrix3Xd simulation(3, points.length());
  for (unsigned k = 0; k < points.length(); ++k) {
    // Maya's matrix applies to a row vector from the right, the Eigen transform below to a column
    // vector from the left.
    const MPoint w = points[k] * localToWorld;
    simulation.col(k) = toSimulation * Eigen::Vector3d(w.x, w.y, w.z);
  }
  Entry entry;
  entry.embedding = body.embedPoints(simulation);
  entry.hash = entryHash(static_cast<int>(points.length()), body);
  ++built_;
  return entry;
}

MStatus qEmbedder::updateEntries(const MMatrix& localToWorld, MItGeometry& geometry, unsigned int i,
                                 const Orvane::SoftBody& body, const Eigen::Affine3d& toSimulation,
                                 const Eigen::Affine3d& toWorld, const std::vector<float>& weights, bool allOne) {
  // The vector grows up to index i. This must come before the reference to entries[i] is taken,
  // because a resize can move the elements.
  if (entries.size() < i + 1) entries.resize(i + 1);
  MStatus s;
  const int n = geometry.exactCount(&s);
  if (!s) {
    QERR << "Could not get exact count from MItGeometry";
    QERR << "Failure checking existing entry cache in qEmbedder.";
    return s;
  }
  Entry& entry = entries[i];
  // Rebuilt when the point count, the body's mesh or its kind (tissue or
  // cloth) changed; moved input points keep their embedding. The same rest
  // mesh object of the same body kind needs no hash; a new one (a re-mesh or
  // a rebuilt world) is hashed once and compared.
  const std::shared_ptr<::TetMesh>& restMesh = body.getTetMeshPointer();
  // Two pointers share an owner when neither orders before the other, so this tests for the same
  // object without hashing it. A body with no rest mesh never counts as checked and goes to the
  // hash.
  const bool checked = restMesh && !entry.checkedMesh.owner_before(restMesh) &&
                       !restMesh.owner_before(entry.checkedMesh) && entry.checkedCloth == body.isCloth();
  const auto* tet = std::get_if<Orvane::TetMeshEmbedding>(&entry.embedding);
  auto* wrap = std::get_if<Orvane::StabilizedTriMeshWrap>(&entry.embedding);
  // These cheap tests come first: the cached embedding must be of the body's kind and must match
  // both its point count and its vertex count. Only if they pass is the mesh hashed.
  bool current =
      body.isCloth() ? wrap && static_cast<std::size_t>(n) == wrap->size() &&
                           wrap->numTriVerts() == static_cast<int>(body.getTriMeshPositions().cols())
                     : tet && static_cast<std::size_t>(n) == tet->size() && tet->numTetVerts() == body.numTetVertices();
  if (current && !checked) current = entry.hash == entryHash(n, body);
  if (!current) {
    entry = makeEmbedding(localToWorld, geometry, body, toSimulation);
    // The assignment replaced the variant, so the pointers taken before it are stale and must be
    // fetched again.
    tet = std::get_if<Orvane::TetMeshEmbedding>(&entry.embedding);
    wrap = std::get_if<Orvane::StabilizedTriMeshWrap>(&entry.embedding);
  }
  // Recorded after a match as well as after a rebuild, so the next evaluation with the same mesh
  // object skips the hash.
  entry.checkedMesh = restMesh;
  entry.checkedCloth = body.isCloth();

  // Read from right to left: simulation to world, then world to the geometry's object space. A
  // point that lands at world x = 12 under an object moved by 10 ends at x = 2.
  const Eigen::Affine3d T = qMaya::toAffine3d(localToWorld.inverse()) * toWorld;
  // A cloth's wrapped positions come whole from the wrap; a tissue's embedded
  // points are summed below, point by point, straight into the Maya points.
  if (wrap) {
    const std::vector<Eigen::Vector3d> wrapped = wrap->computePositions(body.getTriMeshPositions());
    entry.positions.resize(3, static_cast<Eigen::Index>(wrapped.size()));
    for (std::size_t k = 0; k < wrapped.size(); ++k) entry.positions.col(static_cast<Eigen::Index>(k)) = wrapped[k];
  } else {
    entry.positions.resize(3, 0);
  }
  // A cloth gets an empty map over a null pointer; the loop reads node positions only when there
  // are tet weights.
  const Eigen::Map<const Eigen::Matrix3Xd> nodes = wrap ? Eigen::Map<const Eigen::Matrix3Xd>(nullptr, 3, 0)
                                                        : body.getTetNodePositions();
  // The loop indexes the node array with the stored corners and does no bounds check, so a
  // differing node count has to stop here.
  if (tet && nodes.cols() != tet->numTetVerts())
    throw std::runtime_error("The embedding of " + std::to_string(tet->size()) + " points was built on " +
                             std::to_string(tet->numTetVerts()) + " tet nodes, but the body has " +
                             std::to_string(nodes.cols()));
  const auto count =
      Orvane::narrow<unsigned int>(wrap ? entry.positions.cols() : static_cast<Eigen::Index>(tet->size()));
  // At full weight every point is replaced, so the input points are not read.
  MPointArray& points = entry.points;
  // The shortcut also needs equal counts. If the embedding had fewer points than the geometry, the
  // rest would have to keep their input positions, which must then be read.
  if (allOne && count == static_cast<unsigned int>(n))
    s = points.setLength(count);
  else
    s = geometry.allPositions(points, MSpace::kObject);
  if (!s) {
    QERR << "Failed to get vertex positions from MItGeometry.";
    QERR << "Failed to set weighted positions in qEmbedder.";
    return s;
  }
  // Each point on its own, so the result does not depend on the split.
  const unsigned int last = std::min(count, points.length());
  const Eigen::Vector4f* tetWeights = tet ? tet->weights().data() : nullptr;
  const Eigen::Vector4i* tetCorners = tet ? tet->indices().data() : nullptr;
  const double* P = nodes.data();
  // An empty array has no element 0 to take the address of; the loop over zero points then never
  // uses the null pointer.
  MPoint* out = last ? &points[0] : nullptr;
  const Eigen::Matrix3d linear = T.linear();
  const Eigen::Vector3d shift = T.translation();
  tbb::parallel_for(tbb::blocked_range<unsigned int>(0, last, 4096), [&](const tbb::blocked_range<unsigned int>& r) {
    for (unsigned int k = r.begin(); k < r.end(); ++k) {
      Eigen::Vector3d embedded;
      if (tetWeights) {
        // The weighted sum of the four corners, in corner order.
        const Eigen::Vector4f& w = tetWeights[k];
        const Eigen::Vector4i& c = tetCorners[k];
        // Node positions lie three doubles apart, x, y, z per node, so corner 5 starts at P + 15.
        embedded = static_cast<double>(w[0]) * Eigen::Map<const Eigen::Vector3d>(P + 3 * c[0]);
        for (int j = 1; j < 4; ++j)
          embedded += static_cast<double>(w[j]) * Eigen::Map<const Eigen::Vector3d>(P + 3 * c[j]);
      } else {
        embedded = entry.positions.col(k);
      }
      const Eigen::Vector3d e = linear * embedded + shift;
      MPoint& p = out[k];
      if (allOne) {
        p.x = e.x();
        p.y = e.y();
        p.z = e.z();
      } else {
        // A point without a weight counts as 0 and keeps its input position. Otherwise the two are
        // mixed linearly: with w = 0.25, an embedded x of 8 and an input x of 4 give 2 + 3 = 5.
        const double w = k < weights.size() ? static_cast<double>(weights[k]) : 0.0;
        p.x = w * e.x() + (1 - w) * p.x;
        p.y = w * e.y() + (1 - w) * p.y;
        p.z = w * e.z() + (1 - w) * p.z;
      }
    }
  });
  // T already brought the points into object space, so they are written back in the space they
  // were read in.
  s = geometry.setAllPositions(points, MSpace::kObject);
  if (!s) {
    QERR << "Failure setting positions on MItGeometry.";
    QERR << "Failed to set weighted positions in qEmbedder.";
    return s;
  }
  return MStatus::kSuccess;
}
