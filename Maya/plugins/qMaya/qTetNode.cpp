/*
 * Fills iTet with a tet mesh and passes a copy of it, moved into simulation space, to the body
 * builder that arrives on iGeo. computeImpl reads and clamps the settings, updateTetMesh decides
 * at an enabled start frame whether to read, reuse or build the mesh, and writeOutputs fills the
 * requested output. User, reused and new meshes alike pass through readTetMesh, which compares
 * them with the last one held. The cached hash, last settings, last positions and the handed-over
 * flag are shared state that saves repeated work, so they must stay in step with iTet and the two
 * mesh pointers.
 */
#include "Maya/plugins/qMaya/qTetNode.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <cstring>
#include <limits>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MIntArray.h>
#include <maya/MItGeometry.h>
#include <maya/MPointArray.h>

#include "Core/corelog.h"
#include "Halden/tetMesh.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qTetNode::kTypeName("qTet");
const MTypeId qTetNode::kTypeId(0x123B, 0x96);

MObject qTetNode::af_tetSize;
MObject qTetNode::af_surfaceRefinement;
MObject qTetNode::af_refinementPropagation;
MObject qTetNode::ae_fillInterior;
MObject qTetNode::ai_maxResolution;
MObject qTetNode::ai_cacheHash;
MObject qTetNode::am_iTet;
MObject qTetNode::ax_iGeo;
MObject qTetNode::am_oMesh;
MObject qTetNode::ax_oGeo;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {

// Equal as numbers; a NaN on either side differs.
bool same(float a, float b) { return a == b; }

// Folds b into a in an order-dependent way. The closing addition makes combine(0, 0) 0xe6546b64
// rather than 0, so zero values still move the hash and a list of one zero differs from an empty
// one.
std::uint64_t combine(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t m = 0xc6a4a7935bd1e995ull;
  std::uint64_t k = b * m;
  k ^= k >> 47;
  k *= m;
  a ^= k;
  a *= m;
  a += 0xe6546b64ull;
  return a;
}

// Gives 0.0 and -0.0 the same result, as same() treats them as equal though their bits differ;
// other values hash by their bits.
std::uint64_t hashFloat(float f) {
  if (f == 0.0f) return 0;
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof f, "32-bit float");
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

std::uint64_t hashInt(int i) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(i)); }

// A NaN fails the v > 0 test and becomes 0, as a negative value does; with hi at 15, 20 gives 15
// and -3 gives 0.
float clampFloat(float v, float hi) { return v > 0.0f ? std::min(v, hi) : 0.0f; }

}  // namespace

// Exact comparison, where a NaN weight makes even two identical sets differ and so counts as a
// change. The sizes are compared first, which keeps the loop's index inside both lists.
bool qTetNode::Parameters::operator==(const Parameters& o) const {
  if (!same(tetSize, o.tetSize) || !same(surfaceRefinement, o.surfaceRefinement) ||
      !same(refinementPropagation, o.refinementPropagation) || fillInterior != o.fillInterior ||
      maxResolution != o.maxResolution || weights.size() != o.weights.size())
    return false;
  for (size_t i = 0; i < weights.size(); ++i)
    if (!same(weights[i], o.weights[i])) return false;
  return true;
}

MStatus qTetNode::initialize() {
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;

  af_tetSize = n.create("tetSize", "tetSz", MFnNumericData::kFloat, 10.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(af_tetSize);
  af_surfaceRefinement = n.create("surfaceRefinement", "sRef", MFnNumericData::kFloat, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(af_surfaceRefinement);
  af_refinementPropagation =
      n.create("refinementPropagation", "grAd", MFnNumericData::kFloat, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setMax(1.0);
  QSTATUS = addAttribute(af_refinementPropagation);
  // updateTetMesh tests these field values as numbers: 0 sets surfaceOnly, 2 sets emptyCavities
  // and 1, the default, sets neither.
  ae_fillInterior = e.create("fillInterior", "fI", 1, &QSTATUS.status);
  QSTATUS = e.setKeyable(true);
  QSTATUS = e.addField("Surface Only", 0);
  QSTATUS = e.addField("Filled Cavities", 1);
  QSTATUS = e.addField("Empty Cavities", 2);
  QSTATUS = addAttribute(ae_fillInterior);
  ai_maxResolution = n.create("maxResolution", "mR", MFnNumericData::kInt, 150, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(1);
  QSTATUS = addAttribute(ai_maxResolution);
  // Two 32-bit halves hold the 64-bit meshing hash. It stays storable, as iTet does, so a reopened
  // scene can match the hash and use the saved mesh without meshing.
  ai_cacheHash = n.create("cacheHash", "cHash", MFnNumericData::k2Int, 0, &QSTATUS.status);
  QSTATUS = n.setHidden(true);
  QSTATUS = addAttribute(ai_cacheHash);
  am_iTet = t.create("iTet", "iT", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(am_iTet);
  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iGeo);
  am_oMesh = t.create("oMesh", "oMh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(am_oMesh);
  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oGeo);

  // iTet counts as an input because a user mesh may arrive there, although updateTetMesh writes it
  // too. cacheHash is left out, so writing it does not dirty the outputs.
  QSTATUS = qMaya::attributeAffectsAll({af_tetSize, af_surfaceRefinement, af_refinementPropagation, ae_fillInterior,
                                        ai_maxResolution, am_iTet, ax_iGeo, weightList},
                                       {ax_oGeo, am_oMesh});
  return MStatus::kSuccess;
}

qTetNode::qTetNode() { resetTetMeshes(); }

// This setup waits for postConstructor because the node's MObject is not yet usable in the
// constructor.
void qTetNode::postConstructor() {
  MPxDeformerNode::postConstructor();
  const MObject self = thisMObject();
  MPlug(self, weightList).setKeyable(false);
  MPlug(self, weights).setKeyable(false);
  MPlug env(self, envelope);
  env.setKeyable(false);
  env.setLocked(true);
}

MString qTetNode::plugName(const MObject& attribute) const { return MPlug(thisMObject(), attribute).name(); }

// Drops both meshes together, since the simulation copy must have the tets of tetMesh. The zero
// matrix matches no affine transform, whose last element is 1, so the next readTetMesh sees the
// transform as new.
void qTetNode::resetTetMeshes() {
  tetMesh.reset();
  simulationTetMesh.reset();
  appliedTransform.setZero();
}

// A connected iTet switches the node to the user's mesh and bypasses meshing. Returning
// kUnknownParameter leaves Maya's own connection handling in place.
MStatus qTetNode::connectionMade(const MPlug& plug, const MPlug&, bool) {
  if (plug == am_iTet) userTetMesh = true;
  if (plug == am_iTet || plug == ax_iGeo) resetTetMeshes();
  return MStatus::kUnknownParameter;
}

MStatus qTetNode::connectionBroken(const MPlug& plug, const MPlug&, bool) {
  if (plug == am_iTet) {
    userTetMesh = false;
    // The detached mesh leaves iTet empty: a matching hash or unchanged
    // settings would otherwise keep the node from meshing again, and every
    // start frame would fail to read iTet.
    lastSurfacePositions.clear();
    userTetMeshDetached = true;
    // Both halves at 0 mean that there is no hash: meshingHash never returns 0, and updateTetMesh
    // rejects a stored 0.
    MPlug(thisMObject(), ai_cacheHash).child(0).setValue(0);
    MPlug(thisMObject(), ai_cacheHash).child(1).setValue(0);
  }
  if (plug == am_iTet || plug == ax_iGeo) resetTetMeshes();
  return MStatus::kUnknownParameter;
}

// Pairs iGeo with oGeo, so that Maya can join the neighbours directly when the node is removed
// from the chain; other plugs keep the deformer's own rule.
MPlug qTetNode::passThroughToOne(const MPlug& plug) const {
  if (plug == ax_iGeo) return MPlug(thisMObject(), ax_oGeo);
  if (plug == ax_oGeo) return MPlug(thisMObject(), ax_iGeo);
  return MPxDeformerNode::passThroughToOne(plug);
}

// Serves both outputs by the same path, so asking for oMesh alone can also mesh. Away from an
// enabled start frame the meshes held from before are written out as they are.
MStatus qTetNode::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != ax_oGeo && plug != am_oMesh) return MStatus::kUnknownParameter;
  MStatus s;
  MDataHandle in = block.inputValue(ax_iGeo, &s);
  if (!s) {
    QERR << "Error reading plug " << plugName(ax_iGeo);
    return s;
  }
  MPxData* data = in.asPluginData();
  if (!data || data->typeId() != qGeoData::kTypeId) return MStatus::kSuccess;
  auto* geo = static_cast<qGeoData*>(data);
  if (!geo->softBodyBuilder) {
    QERR << "Input from " << plugName(ax_iGeo) << " has no tissue on it, but it must.";
    return MStatus::kFailure;
  }
  Parameters p = readParameters(block);
  const Parameters read = p;
  p.tetSize = clampFloat(p.tetSize, 1e10f);
  p.surfaceRefinement = clampFloat(p.surfaceRefinement, 15.0f);
  p.refinementPropagation = clampFloat(p.refinementPropagation, 1.0f);
  p.maxResolution = std::max(p.maxResolution, 1);
  // Clamped values go back to the plugs, so the user sees what was used. A NaN read differs from
  // the 0 it was clamped to and is replaced as well.
  if (!same(p.tetSize, read.tetSize) || !same(p.surfaceRefinement, read.surfaceRefinement) ||
      !same(p.refinementPropagation, read.refinementPropagation) || p.maxResolution != read.maxResolution)
    writeParameters(block, p);
  // updateTetMesh takes the address of the first position, so an empty mesh must stop here.
  if (!geo->inputMesh || geo->inputMesh->positions.empty()) {
    QERR << "Cannot tetrahedralize a mesh with no vertices.";
    return MStatus::kFailure;
  }
  if (geo->enable && geo->atStartFrame && geo->softBodyBuilder->isEnabled()) {
    s = updateTetMesh(block, *geo, p);
    if (!s) return s;
  }
  return writeOutputs(plug, block, *geo);
}

// A failed read is logged and ends the reading, so the returned set has the values read so far and
// the struct's defaults for the rest. The weights come last and stay empty in that case.
qTetNode::Parameters qTetNode::readParameters(MDataBlock& block) {
  Parameters p;
  MStatus s;
  MDataHandle h = block.inputValue(af_tetSize, &s);
  if (!s) return QERR << "Error reading " << plugName(af_tetSize), p;
  p.tetSize = h.asFloat();
  h = block.inputValue(af_surfaceRefinement, &s);
  if (!s) return QERR << "Error reading " << plugName(af_surfaceRefinement), p;
  p.surfaceRefinement = h.asFloat();
  h = block.inputValue(af_refinementPropagation, &s);
  if (!s) return QERR << "Error reading " << plugName(af_refinementPropagation), p;
  p.refinementPropagation = h.asFloat();
  h = block.inputValue(ae_fillInterior, &s);
  if (!s) return QERR << "Error reading " << plugName(ae_fillInterior), p;
  p.fillInterior = h.asShort();
  h = block.inputValue(ai_maxResolution, &s);
  if (!s) return QERR << "Error reading " << plugName(ai_maxResolution), p;
  p.maxResolution = h.asInt();
  readDeformerWeights(block, p.weights);
  return p;
}

// Fills out with one painted weight per point of the input geometry. With no geometry or several
// it fails and leaves out as it was.
MStatus qTetNode::readDeformerWeights(MDataBlock& block, std::vector<float>& out) {
  MStatus s;
  MArrayDataHandle inputs = block.inputArrayValue(input, &s);
  if (!s) {
    QERR << "Error reading plug " << plugName(input);
    return s;
  }
  const unsigned int count = inputs.elementCount();
  if (count == 0) {
    QERR << "qTet plug " << plugName(input) << " array has no meshes. It must have exactly one.";
    return MStatus::kFailure;
  }
  if (count > 1) {
    QERR << "qTet plug " << plugName(input) << " array multiple meshes. It must have exactly one.";
    return MStatus::kFailure;
  }
  MDataHandle geometry = inputs.inputValue(&s).child(inputGeom);
  if (!s) {
    QERR << "Error accessing input array element iterator in " << plugName(input);
    return s;
  }
  MItGeometry it(geometry, true);
  const int n = it.count();
  out.resize(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = weightValue(block, 0, static_cast<unsigned int>(i));
  return MStatus::kSuccess;
}

MStatus qTetNode::writeParameters(MDataBlock& block, const Parameters& p) {
  MStatus s;
  const MObject* floats[] = {&af_tetSize, &af_surfaceRefinement, &af_refinementPropagation};
  const float values[] = {p.tetSize, p.surfaceRefinement, p.refinementPropagation};
  for (int i = 0; i < 3; ++i) {
    MDataHandle h = block.outputValue(*floats[i], &s);
    if (!s) return QERR << "Error writing " << plugName(*floats[i]), s;
    h.set(values[i]);
  }
  MDataHandle h = block.outputValue(ae_fillInterior, &s);
  if (!s) return QERR << "Error writing " << plugName(ae_fillInterior), s;
  h.set(static_cast<short>(p.fillInterior));
  h = block.outputValue(ai_maxResolution, &s);
  if (!s) return QERR << "Error writing " << plugName(ai_maxResolution), s;
  h.set(p.maxResolution);
  return MStatus::kSuccess;
}

// Hashes the settings and the weights in point order, then joins them to the surface's hash. 0 is
// kept for "no hash", so a result of 0 becomes 1. Reordering or adding a step changes the value
// and makes stored scenes mesh again.
std::uint64_t qTetNode::meshingHash(const Orvane::TriMeshView& surface, const Parameters& p) {
  std::uint64_t s = 0;
  s = combine(s, hashFloat(p.tetSize));
  s = combine(s, hashFloat(p.surfaceRefinement));
  s = combine(s, hashFloat(p.refinementPropagation));
  s = combine(s, hashInt(p.fillInterior));
  s = combine(s, hashInt(p.maxResolution));
  std::uint64_t w = 0;
  for (float weight : p.weights) w = combine(w, hashFloat(weight));
  s = combine(s, w);
  const std::uint64_t result = combine(surface.hash(), s);
  return result == 0 ? 1 : result;
}

// Leaves a usable mesh in tetMesh and simulationTetMesh, or fails. It tries in turn a user mesh, a
// repeated failure, a matching stored hash, the resolution check, unchanged input and, last, a new
// mesh.
MStatus qTetNode::updateTetMesh(MDataBlock& block, qGeoData& geo, const Parameters& p) {
  if (userTetMesh) return readTetMesh(block, geo);
  const Parameters previous = lastParameters;
  lastParameters = p;
  if (lastMeshingFailed && previous == p) {
    reportMeshingFailure();
    return MStatus::kFailure;
  }
  const Orvane::TriMeshView surface = geo.inputMesh->view();
  const std::uint64_t h = meshingHash(surface, p);
  MStatus s;
  {
    MDataHandle stored = block.inputValue(ai_cacheHash, &s);
    if (s) {
      const int2& halves = stored.asInt2();
      const auto value = static_cast<std::uint64_t>(qMaya::joinHiLo(halves[0], halves[1]));
      if (value == h && value != 0 && !userTetMeshDetached) {
        lastMeshingFailed = false;
        return readTetMesh(block, geo);
      }
    }
  }
  const std::vector<double> previousPositions = std::move(lastSurfacePositions);
  lastSurfacePositions.clear();
  for (const Eigen::Vector3d& v : geo.inputMesh->positions)
    lastSurfacePositions.insert(lastSurfacePositions.end(), {v.x(), v.y(), v.z()});

  Orvane::TetMeshRedGreen::Parameters options;
  options.tetSize = p.tetSize;
  options.surfaceOnly = p.fillInterior == 0;
  options.emptyCavities = p.fillInterior == 2;
  options.refinementPropagation = p.refinementPropagation;
  options.maxResolution = p.maxResolution;
  options.surfaceRefinement = p.surfaceRefinement;
  const auto& positions = geo.inputMesh->positions;
  // Views the positions as a matrix with one column per vertex, without a copy; it is valid as
  // long as inputMesh does not resize its positions.
  const Eigen::Map<const Eigen::Matrix3Xd> points(positions[0].data(), 3, static_cast<Eigen::Index>(positions.size()));
  bool failed = !Orvane::TetMeshRedGreen::checkResolution(points, options, resolutionReport);
  if (!failed) {
    // Positions are compared exactly, so a NaN coordinate counts as a change. When settings and
    // positions match the last attempt, iTet is read instead of meshing again.
    bool unchanged = previous == p && previousPositions.size() == lastSurfacePositions.size();
    for (size_t i = 0; unchanged && i < previousPositions.size(); ++i)
      unchanged = previousPositions[i] == lastSurfacePositions[i];
    if (unchanged) {
      lastMeshingFailed = false;
      return readTetMesh(block, geo);
    }
    const std::shared_ptr<::TetMesh> mesh = tetrahedralize(surface, p.weights, options, resolutionReport);
    if (!mesh) {
      failed = true;
    } else {
      // The mesh is stored before its hash: if storing fails, the return leaves no new hash that
      // names a mesh iTet does not hold.
      s = storeTetMesh(block, *mesh);
      if (!s) return s;
      int hi = 0, lo = 0;
      qMaya::splitHiLo(static_cast<std::int64_t>(meshingHash(surface, p)), hi, lo);
      MDataHandle out = block.outputValue(ai_cacheHash, &s);
      if (!s) {
        QERR << "Error getting handle to " << plugName(ai_cacheHash);
        return MStatus::kFailure;
      }
      out.set(hi, lo);
      out.setClean();
      lastMeshingFailed = false;
      userTetMeshDetached = false;
      return readTetMesh(block, geo);
    }
  }
  // The builder must not go on with a mesh from other settings. Clearing the flag too makes the
  // next success hand its mesh over, even if readTetMesh finds it equal to the one it holds.
  geo.softBodyBuilder->clearTetMesh();
  tetMeshHandedOver = false;
  reportMeshingFailure();
  lastMeshingFailed = true;
  return MStatus::kFailure;
}

// Turns each painted weight into a target size and squares it, since the mesher is given squared
// sizes. With tetSize 10 and surfaceRefinement 2, weight 0 gives 10 and then 100, weight 0.5 gives
// 5 and then 25, and weight 1 gives 2.5 and then 6.25.
std::shared_ptr<::TetMesh> qTetNode::tetrahedralize(const Orvane::TriMeshView& surface,
                                                          const std::vector<float>& weights,
                                                          const Orvane::TetMeshRedGreen::Parameters& options,
                                                          Orvane::TetMeshRedGreen::ResolutionCheck& report) {
  ++meshingRuns_;
  try {
    const int v = surface.numVertices();
    // Vertices without a weight count as 0 and get the full tetSize; weights beyond the vertex
    // count are ignored.
    std::vector<float> sizes(static_cast<size_t>(v), 0.0f);
    std::copy_n(weights.begin(), std::min(weights.size(), sizes.size()), sizes.begin());
    const float tetSize = static_cast<float>(options.tetSize);
    for (float& w : sizes) {
      const float e = tetSize * std::pow(0.5f, std::clamp(w, 0.0f, 1.0f) * options.surfaceRefinement);
      w = e * e;
    }
    return Orvane::TetMeshRedGreen::tetrahedralizeObject(surface, Orvane::Span<const float>(sizes.data(), sizes.size()),
                                                          options, report);
  } catch (const std::exception&) {
    // A standard exception ends here as a null mesh. Status 2 is not 1, so reportMeshingFailure
    // prints its general advice.
    report.status = 2;
    return nullptr;
  }
}

MStatus qTetNode::storeTetMesh(MDataBlock& block, const ::TetMesh& mesh) {
  MStatus s;
  MObject data = tetMeshToMayaMesh(mesh, &s);
  MDataHandle out = block.outputValue(am_iTet, &s);
  if (!s) {
    QERR << "Error getting handle to " << plugName(am_iTet);
    return MStatus::kFailure;
  }
  if (!out.set(data)) {
    QERR << "Error writing to  " << plugName(am_iTet);
    return MStatus::kFailure;
  }
  out.setClean();
  return MStatus::kSuccess;
}

// Loads iTet, keeps the held mesh if the new one is equal, and refreshes the simulation copy when
// the mesh or the transform has changed. Keeping an equal mesh also keeps the object already given
// to the builder.
MStatus qTetNode::readTetMesh(MDataBlock& block, const qGeoData& geo) {
  MStatus s;
  MDataHandle in = block.inputValue(am_iTet, &s);
  if (!s) {
    QERR << "Error reading " << plugName(am_iTet);
    return s;
  }
  Orvane::TriMeshData stored;
  // asMeshTransformed already applies the mesh's world matrix, so the points are then read in
  // object space to avoid applying a transform twice.
  MObject meshObject = in.asMeshTransformed();
  s = meshObject.isNull() ? MStatus(MStatus::kFailure)
                          : qMaya::extractTriMesh(MFnMesh(meshObject), MSpace::kObject, stored);
  if (!s) {
    QERR << "Reading TriMesh from Maya";
    return s;
  }
  const std::shared_ptr<::TetMesh> t = Orvane::makeTetMesh(stored.view());
  if (!t) {
    QERR << "qTet " << name() << " - the mesh in " << plugName(am_iTet)
         << " is not a tet mesh: its triangles must come four to a tet.";
    return MStatus::kFailure;
  }
  // Counts are compared first, so the loops below, which stop at the first difference, index
  // inside both meshes.
  bool changed = !tetMesh || tetMesh->getNumVertices() != t->getNumVertices() ||
                 tetMesh->getNumElements() != t->getNumElements();
  for (int i = 0; !changed && i < 3 * t->getNumVertices(); ++i)
    changed = !(tetMesh->getVertices()[i] == t->getVertices()[i]);
  for (int e = 0; !changed && e < t->getNumElements(); ++e)
    changed = !std::equal(t->getVertexIndices(e), t->getVertexIndices(e) + 4, tetMesh->getVertexIndices(e));
  if (changed) {
    resetTetMeshes();
    tetMesh = t;
  }
  if (!simulationTetMesh) {
    simulationTetMesh = std::make_shared<::TetMesh>(*tetMesh);
    changed = true;
  }
  const Eigen::Matrix4d m = geo.inverseMatrix.matrix();
  bool transformChanged = false;
  for (int i = 0; i < 16; ++i) transformChanged |= !(m.data()[i] == appliedTransform.data()[i]);
  appliedTransform = m;
  if (changed || transformChanged) {
    // Points are computed from tetMesh each time, not from the last simulation copy, so transforms
    // do not pile up. A matrix that moves by (0, -5, 0) takes vertex (1, 5, 0) to (1, 0, 0).
    double* out = simulationTetMesh->getVertices();
    for (int v = 0; v < tetMesh->getNumVertices(); ++v) {
      const Eigen::Vector3d p = tetMesh->getVertex(v);
      const Eigen::Vector3d q = m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
      out[3 * v] = q.x();
      out[3 * v + 1] = q.y();
      out[3 * v + 2] = q.z();
    }
    tetMeshHandedOver = false;
  }
  return MStatus::kSuccess;
}

MStatus qTetNode::writeOutputs(const MPlug& plug, MDataBlock& block, qGeoData& geo) {
  MStatus s;
  if (plug == ax_oGeo) {
    MFnPluginData fn;
    MObject object = fn.create(qGeoData::kTypeId, &s);
    if (!s) return QERR << "Error creating MFnPluginData qGeoData in " << name(), s;
    auto* out = dynamic_cast<qGeoData*>(fn.data(&s));
    if (!s || !out) return QERR << "Error casting MFnPluginData qGeoData in " << name(), MStatus(MStatus::kFailure);
    out->copy(geo);
    // A compute for oMesh leaves the flag false, so the hand-over then happens on the next oGeo
    // compute at a start frame.
    if (simulationTetMesh && geo.atStartFrame && !tetMeshHandedOver) {
      geo.softBodyBuilder->setTetMesh(simulationTetMesh.get());
      tetMeshHandedOver = true;
    }
    geo.changed = false;
    MDataHandle h = block.outputValue(ax_oGeo, &s);
    if (!s) return QERR << "Error getting handle to " << plugName(ax_oGeo), s;
    s = h.set(object);
    if (!s) return QERR << "Error writing to " << plugName(ax_oGeo), s;
    h.setClean();
    return MStatus::kSuccess;
  }
  // oMesh shows tetMesh itself, not the copy in simulation space. With no mesh yet the output is
  // left unwritten.
  if (tetMesh) {
    MObject data = tetMeshToMayaMesh(*tetMesh, &s);
    MDataHandle h = block.outputValue(am_oMesh, &s);
    if (!s) return QERR << "Error getting handle to " << plugName(am_oMesh), s;
    s = h.set(data);
    if (!s) return QERR << "Error writing to " << plugName(am_oMesh), s;
    h.setClean();
  }
  return MStatus::kSuccess;
}

// Builds the message from the last resolutionReport. Status 1 with a required resolution of 240
// suggests both a larger Tet Size and a Max Resolution of 240; a required value of 0 leaves the
// second suggestion out.
void qTetNode::reportMeshingFailure() {
  MString text = "Tet meshing failed in the qTet node " + name() + ".\n";
  // A suggestion saturated at the largest int is no suggestion.
  if (resolutionReport.status == 1) {
    text += "Max Resolution is too small for the requested Tet Size and/or Surface Refinement.\n";
    text += "Increase Tet Size to ";
    text += resolutionReport.suggestedTetSize;
    if (resolutionReport.requiredResolution > 0 &&
        resolutionReport.requiredResolution != std::numeric_limits<std::int32_t>::max()) {
      text += ", or Max Resolution to ";
      text += static_cast<double>(resolutionReport.requiredResolution);
      text += ".\n";
    } else {
      text += ".\n";
    }
  } else {
    text += "Try increasing Tet Size or Max Resolution, or decreasing Surface Refinement, or checking for incorrect "
            "inputs to the node.";
  }
  QERR << text;
}
