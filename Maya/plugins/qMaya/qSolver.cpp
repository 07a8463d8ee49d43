/*
 * Runs a simulated creature as a Maya shape node: a pull on oSolved makes compute reset the world
 * to rest, build it, restore a state or step it, depending on the time asked for. A start frame
 * has to come first, since it turns the connected bodies, attachments and muscles into
 * `creatureBuilder`, the kept description, and `creature`, the world made from it. Later frames
 * refresh parameters and move that world on, with its hostTime telling which time it holds. When a
 * frame needs several substeps, the node evaluates its own output at the times between, so compute
 * re-enters itself and `creature` may have changed or gone when such a call returns.
 */
#include "Maya/plugins/qMaya/qSolver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <maya/MArrayDataHandle.h>
#include <maya/MColor.h>
#include <maya/MColorArray.h>
#include <maya/MComputation.h>
#include <maya/MDGContext.h>
#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPoint.h>
#include <maya/MRampAttribute.h>
#include <maya/MTime.h>
#include <maya/MViewport2Renderer.h>

#include "Core/ErrorHandling.h"
#include "Core/TriMeshView.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/qAttachmentData.h"
#include "Maya/plugins/qMaya/qCacheParamsData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qMuscleData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/plugins/qMaya/qSolverParamsData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/Fiber.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SimulationCache.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qSolver::kTypeName("qSolver");
// Viewport 2 finds a node's draw override through this classification together with the registrant
// id below, so both have to match what the override is registered with.
const MString qSolver::kDrawClassification("drawdb/geometry/qSolver");
const MString qSolver::kDrawRegistrantId("qSolverNodePlugin");
// Binary scene files store this id in place of the type name, so it has to stay the same for saved
// scenes to load.
const MTypeId qSolver::kTypeId(0x123B, 0x90);

// The attribute handles are static: initialize fills them once for the node type and all qSolver
// nodes share them. Until then they are null objects, so nothing may build a plug from them before
// the type is registered.
MObject qSolver::axa_iGeo;
MObject qSolver::axa_iAttachment;
MObject qSolver::axa_iMuscle;
MObject qSolver::ab_collisionDetection;
MObject qSolver::ad_collisionPointSpacing;
MObject qSolver::ae_integrator;
MObject qSolver::ai_maxNewtonIterations;
MObject qSolver::ai_substeps;
MObject qSolver::ad_framesPerSecond;
MObject qSolver::ad_stiffnessDamping;
MObject qSolver::ad_massDamping;
MObject qSolver::ac_gravity;
MObject qSolver::ad_gravityX;
MObject qSolver::ad_gravityY;
MObject qSolver::ad_gravityZ;
MObject qSolver::ax_iSolverParams;
MObject qSolver::ax_iCacheParams;
MObject qSolver::ab_showBones;
MObject qSolver::ab_showVolumes;
MObject qSolver::ae_showAttachments;
MObject qSolver::ae_showCollisions;
MObject qSolver::ae_showMaterials;
MObject qSolver::ab_showMuscleFibers;
MObject qSolver::ab_showAxes;
MObject qSolver::acr_attachmentColorRamp;
MObject qSolver::acr_collisionColorRamp;
MObject qSolver::acr_materialColorRamp;
MObject qSolver::ax_oSolved;
MObject qSolver::am_oCache;
MObject qSolver::ai_uniqueIntegerHi;
MObject qSolver::ai_uniqueIntegerLo;

// These are macros and not functions so that __FILE__ and __LINE__ name the place that logs.
#define QLOG(level) corelog::StreamLogger(level, __FILE__, __LINE__)
#define QERR QLOG(corelog::Verbosity_ERROR)
#define QWARN QLOG(corelog::Verbosity_WARNING)

namespace {

// Serves both as the attribute's maximum and as the clamp on evaluated values, so the two limits
// cannot drift apart.
constexpr int kMaxSubsteps = 250;

/// The status to hand on when a call reported success but gave nothing.
MStatus failedOr(const MStatus& s) { return s ? MStatus(MStatus::kFailure) : s; }

/// [lo, hi], a NaN giving lo.
double clampOrLow(double x, double lo, double hi) { return x >= lo ? std::min(x, hi) : lo; }

// Brings an evaluated count into the range the attribute shows: 0 becomes 1 and 1000 becomes 250.
int clampSubsteps(int substeps) { return std::clamp(substeps, 1, kMaxSubsteps); }

/// Twice Maya's finest time step (1/6000 s) in the UI unit.
double tick2() { return 2.0 * MTime(1.0, MTime::k6000FPS).asUnits(MTime::uiUnit()); }

// Gives the handle's plug-in data as a T, or null when the handle is empty or holds another type.
// The id comparison is what makes the static_cast valid. The record stays Maya's, so callers use
// the pointer during the evaluation and don't delete it; whether null is an error is left to them.
template <class T>
T* pluginDataAs(MDataHandle& handle) {
  MPxData* data = handle.asPluginData();
  return data && data->typeId() == T::kTypeId ? static_cast<T*>(data) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attributes

MStatus qSolver::initialize() {
  // One function set of each kind serves all the attributes. Each create() points it at the new
  // attribute, so the setters for an attribute have to run before the next create() on the same
  // function set.
  MFnTypedAttribute t;
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnCompoundAttribute c;
  MFnMessageAttribute m;

  // These inputs carry records that upstream nodes recompute, so nothing is saved with the scene.
  // With kDelete, breaking a connection removes its array element as well; otherwise the loops
  // over elementCount would meet elements with no source and, for bodies and muscles, fail on
  // them.
  const auto arrayInput = [&](MObject& handle, const char* name, const char* shortName, const MTypeId& type) {
    handle = t.create(name, shortName, type, MObject::kNullObj, &QSTATUS.status);
    QSTATUS = t.setStorable(false);
    QSTATUS = t.setArray(true);
    QSTATUS = t.setDisconnectBehavior(MFnAttribute::kDelete);
    QSTATUS = addAttribute(handle);
  };
  arrayInput(axa_iGeo, "iGeo", "iGo", qGeoData::kTypeId);
  arrayInput(axa_iAttachment, "iAttachment", "iC", qAttachmentData::kTypeId);
  arrayInput(axa_iMuscle, "iMuscle", "iM", qMuscleData::kTypeId);

  ab_collisionDetection = n.create("collisionDetection", "cde", MFnNumericData::kBoolean, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_collisionDetection);

  ad_collisionPointSpacing = n.create("collisionPointSpacing", "cPs", MFnNumericData::kDouble, 0.1, &QSTATUS.status);
  QSTATUS = n.setMin(1e-5);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ad_collisionPointSpacing);

  // The field numbers are passed to creature->step unchanged, and stepOnce replaces a number
  // outside 0 to 3 by 0. A new field therefore needs that range check widened too.
  ae_integrator = e.create("integrator", "inT", 0, &QSTATUS.status);
  QSTATUS = e.addField("BackwardEuler", 0);
  QSTATUS = e.addField("BDF2", 1);
  QSTATUS = e.addField("TR-BDF2", 2);
  QSTATUS = e.addField("QuasiStatic", 3);
  QSTATUS = e.setKeyable(true);
  QSTATUS = addAttribute(ae_integrator);

  ai_maxNewtonIterations = n.create("maxNewtonIterations", "newt", MFnNumericData::kInt, 10, &QSTATUS.status);
  QSTATUS = n.setMin(1);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ai_maxNewtonIterations);

  ai_substeps = n.create("substeps", "sub", MFnNumericData::kInt, 1, &QSTATUS.status);
  QSTATUS = n.setMin(1);
  QSTATUS = n.setMax(kMaxSubsteps);
  QSTATUS = n.setDefault(1);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ai_substeps);

  ad_framesPerSecond = n.create("framesPerSecond", "fPs", MFnNumericData::kDouble, 24.0, &QSTATUS.status);
  QSTATUS = n.setMin(1e-8);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ad_framesPerSecond);

  ad_stiffnessDamping = n.create("stiffnessDamping", "sdp", MFnNumericData::kDouble, 0.001, &QSTATUS.status);
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ad_stiffnessDamping);

  ad_massDamping = n.create("massDamping", "mdp", MFnNumericData::kDouble, 0.0, &QSTATUS.status);
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ad_massDamping);

  // The children have to be attached before the compound is added to the node, because adding the
  // parent registers its children along with it. That is why gravityChild has no addAttribute call
  // of its own.
  ac_gravity = c.create("gravity", "grav", &QSTATUS.status);
  const auto gravityChild = [&](MObject& handle, const char* name, const char* shortName, double value) {
    handle = n.create(name, shortName, MFnNumericData::kDouble, value, &QSTATUS.status);
    QSTATUS = n.setKeyable(true);
    QSTATUS = c.addChild(handle);
  };
  gravityChild(ad_gravityX, "gravityX", "grx", 0.0);
  gravityChild(ad_gravityY, "gravityY", "gry", -9.8);
  gravityChild(ad_gravityZ, "gravityZ", "grz", 0.0);
  QSTATUS = addAttribute(ac_gravity);

  ax_iSolverParams = t.create("iSolverParams", "isp", qSolverParamsData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_iSolverParams);

  ax_iCacheParams = t.create("iCacheParams", "icp", qCacheParamsData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_iCacheParams);

  const auto showSwitch = [&](MObject& handle, const char* name, const char* shortName) {
    handle = n.create(name, shortName, MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
    QSTATUS = n.setKeyable(true);
    QSTATUS = addAttribute(handle);
  };
  // Creates a display mode whose default is 1, "type". The `materials` flag chooses the list: 3
  // means strain in both, but 2 is youngsModulus for materials and stiffness for the others, so a
  // mode number can't be read without knowing which attribute it came from.
  const auto showMode = [&](MObject& handle, const char* name, const char* shortName, bool materials) {
    handle = e.create(name, shortName, 1, &QSTATUS.status);
    QSTATUS = e.addField("none", 0);
    QSTATUS = e.addField("type", 1);
    if (materials) {
      QSTATUS = e.addField("youngsModulus", 2);
      QSTATUS = e.addField("strain", 3);
      QSTATUS = e.addField("volumeChange", 4);
    } else {
      QSTATUS = e.addField("stiffness", 2);
      QSTATUS = e.addField("strain", 3);
    }
    QSTATUS = e.setKeyable(true);
    QSTATUS = addAttribute(handle);
  };
  showSwitch(ab_showBones, "showBones", "sBo");
  showSwitch(ab_showVolumes, "showTetMeshes", "sTM");
  showMode(ae_showAttachments, "showAttachments", "cM", false);
  showMode(ae_showCollisions, "showCollisions", "sCol", false);
  showMode(ae_showMaterials, "showMaterials", "smat", true);
  showSwitch(ab_showMuscleFibers, "showMuscleFibers", "sMF");
  showSwitch(ab_showAxes, "showAxes", "sAxes");

  // The ramps are created without entries here; postConstructor fills in the starting colours for
  // each new node.
  acr_attachmentColorRamp = MRampAttribute::createColorRamp("attachmentColorRamp", "acr", &QSTATUS.status);
  QSTATUS = addAttribute(acr_attachmentColorRamp);
  acr_collisionColorRamp = MRampAttribute::createColorRamp("collisionColorRamp", "ccr", &QSTATUS.status);
  QSTATUS = addAttribute(acr_collisionColorRamp);
  acr_materialColorRamp = MRampAttribute::createColorRamp("materialColorRamp", "mcr", &QSTATUS.status);
  QSTATUS = addAttribute(acr_materialColorRamp);

  // The output holds shared pointers to the live world, which mean nothing in a saved scene, so it
  // is not storable and is computed again after loading.
  ax_oSolved = t.create("oSolved", "oSd", qSolverOutputData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oSolved);

  // A message attribute is a connection point without a value, so it has no entry in the table of
  // inputs below.
  am_oCache = m.create("oCache", "oCV", &QSTATUS.status);
  QSTATUS = addAttribute(am_oCache);

  // Two int attributes hold the upper and lower half of one 64-bit counter. They stay storable, so
  // numbering carries on after a scene is reloaded, and they are kept out of the affects table, so
  // taking a new number doesn't make oSolved dirty.
  const auto counterHalf = [&](MObject& handle, const char* name, const char* shortName) {
    handle = n.create(name, shortName, MFnNumericData::kInt, 0, &QSTATUS.status);
    QSTATUS = n.setConnectable(false);
    QSTATUS = n.setHidden(true);
    QSTATUS = n.setKeyable(false);
    QSTATUS = addAttribute(handle);
  };
  counterHalf(ai_uniqueIntegerHi, "uniqueIntegerHi", "unH");
  counterHalf(ai_uniqueIntegerLo, "uniqueIntegerLo", "unL");

  // An input left out of this table can change without oSolved being recomputed. The display
  // switches and ramps are listed as well, so changing one also makes the output dirty for
  // whatever reads it. The text beside each handle is used in the error message.
  const std::pair<MObject*, const char*> inputs[] = {
      {&axa_iGeo, "axa_iGeo"},
      {&axa_iAttachment, "axa_iAttachment"},
      {&axa_iMuscle, "axa_iMuscle"},
      {&ax_iSolverParams, "ax_iSolverParams"},
      {&ax_iCacheParams, "ax_iCacheParams"},
      {&ab_collisionDetection, "ab_collisionDetection"},
      {&ad_collisionPointSpacing, "ad_collisionPointSpacing"},
      {&ae_integrator, "ae_integrator"},
      {&ai_maxNewtonIterations, "ai_maxNewtonIterations"},
      {&ai_substeps, "ai_substeps"},
      {&ad_framesPerSecond, "ad_framesPerSecond"},
      {&ad_massDamping, "ad_massDamping"},
      {&ad_stiffnessDamping, "ad_stiffnessDamping"},
      {&ac_gravity, "ac_gravity"},
      {&ab_showVolumes, "ab_showVolumes"},
      {&ab_showBones, "ab_showBones"},
      {&ae_showAttachments, "ae_showAttachments"},
      {&ae_showMaterials, "ae_showMaterials"},
      {&ae_showCollisions, "ae_showCollisions"},
      {&ab_showMuscleFibers, "ab_showMuscleFibers"},
      {&ab_showAxes, "ab_showAxes"},
      {&acr_materialColorRamp, "acr_materialColorRamp"},
      {&acr_attachmentColorRamp, "acr_attachmentColorRamp"},
      {&acr_collisionColorRamp, "acr_collisionColorRamp"},
  };
  for (const auto& [input, label] : inputs) {
    const MStatus s = attributeAffects(*input, ax_oSolved);
    if (!s) {
      QERR << "Failure: attributeAffects " << label << " to ax_oSolved";
      return s;
    }
  }
  return MStatus::kSuccess;
}

// ---------------------------------------------------------------------------
// The shape

qSolver::qSolver() : lastInstabilityTime(-std::numeric_limits<double>::infinity()) {
  // Fixes the bottom row that an affine transform must have; computeSolved fills the rest from the
  // solver parameters before the matrices are handed on.
  matrix.matrix().row(3) << 0, 0, 0, 1;
  inverseMatrix.matrix().row(3) << 0, 0, 0, 1;
}

qSolver::~qSolver() = default;

MString qSolver::nodeName() const { return MFnDependencyNode(thisMObject()).name(); }

// Gives each new node its default ramp colours. The work can't be done in the constructor, since
// the node has no MObject there and thisMObject() would give nothing to build plugs on. Values
// from a scene file are applied after this and replace the defaults.
void qSolver::postConstructor() {
  struct Entry {
    float position;
    MColor color;
  };
  const std::pair<const MObject*, std::vector<Entry>> ramps[] = {
      {&acr_materialColorRamp, {{0.0f, MColor(0, 0, 1)}, {0.5f, MColor(1, 0, 0)}, {1.0f, MColor(0, 1, 1)}}},
      {&acr_attachmentColorRamp, {{0.0f, MColor(0.079f, 0, 0.292f)}, {1.0f, MColor(1, 0, 0)}}},
      {&acr_collisionColorRamp, {{0.0f, MColor(0.024f, 0.303f, 0)}, {1.0f, MColor(1, 0.963f, 0)}}},
  };
  for (const auto& [attribute, entries] : ramps) {
    const MPlug ramp(thisMObject(), *attribute);
    for (unsigned i = 0; i < entries.size(); ++i) {
      // Asking for a logical index that doesn't exist yet creates that element once it is set, so
      // no separate resize is needed. The children of a ramp element are position, colour and
      // interpolation, in that order.
      MPlug element = ramp.elementByLogicalIndex(i);
      element.child(0).setFloat(entries[i].position);
      MPlug color = element.child(1);
      color.child(0).setFloat(entries[i].color.r);
      color.child(1).setFloat(entries[i].color.g);
      color.child(2).setFloat(entries[i].color.b);
      element.child(2).setInt(2);
    }
  }
}

// Records that iCacheParams has a source, which readCacheParams checks before touching that input.
// kUnknownParameter tells Maya to go on with its own handling of the connection.
MStatus qSolver::connectionMade(const MPlug& plug, const MPlug&, bool) {
  if (plug.attribute() == ax_iCacheParams) cacheInputConnected = true;
  return MStatus::kUnknownParameter;
}

// After a disconnect readCacheParams answers "no caching" again. computeSolved then notices the
// changed switch and marks the builder dirty.
MStatus qSolver::connectionBroken(const MPlug& plug, const MPlug&, bool) {
  if (plug.attribute() == ax_iCacheParams) cacheInputConnected = false;
  return MStatus::kUnknownParameter;
}

// Joins the creature's box with the unit cube from 0 to 1, so the node can be framed and picked
// before anything is built. A creature spanning (2,2,2) to (5,6,7) gives (0,0,0) to (5,6,7).
MBoundingBox qSolver::boundingBox() const {
  MBoundingBox box(MPoint(0, 0, 0), MPoint(1, 1, 1));
  if (creature) {
    const auto b = creature->getBoundingBox();
    MBoundingBox world(MPoint(b.min[0], b.min[1], b.min[2]), MPoint(b.max[0], b.max[1], b.max[2]));
    world.expand(MPoint(0, 0, 0));
    world.expand(MPoint(1, 1, 1));
    return world;
  }
  return box;
}

MSelectionMask qSolver::getShapeSelectionMask() const {
  return MSelectionMask(static_cast<MSelectionMask::SelectionType>(12));
}

// Raises the node's stored counter by one and returns the new value. Both plugs are found before
// either is written, so a failed lookup leaves the counter as it was; 0 is then returned to report
// the failure.
std::int64_t qSolver::nextUniqueInteger() {
  MFnDependencyNode fn(thisMObject());
  MStatus s;
  MPlug hiPlug = qMaya::findPlugByName(fn, "uniqueIntegerHi", &s);
  if (!s || hiPlug.isNull()) {
    QERR << "Cannot find uniqueIntegerHi plug";
    return 0;
  }
  const int hi = hiPlug.asInt();
  MPlug loPlug = qMaya::findPlugByName(fn, "uniqueIntegerLo", &s);
  if (!s || loPlug.isNull()) {
    QERR << "Cannot find uniqueIntegerLo plug";
    return 0;
  }
  const int lo = loPlug.asInt();
  const std::int64_t value = qMaya::joinHiLo(hi, lo) + 1;
  int newHi = 0, newLo = 0;
  qMaya::splitHiLo(value, newHi, newLo);
  hiPlug.setInt(newHi);
  loPlug.setInt(newLo);
  return value;
}

// Marks the description so that the next start frame starts from nothing. buildCreature makes a
// new world at each start frame anyway; what the mark changes is that the cached frames are not
// carried over. Until then the present world stays and can still be stepped. Without a world there
// are no frames to drop, so nothing is marked.
MStatus qSolver::invalidateCreatureBuilder() {
  if (creature && creatureBuilder) creatureBuilder->setDirty();
  return MStatus::kSuccess;
}

// ---------------------------------------------------------------------------
// Frame logic

MStatus qSolver::compute(const MPlug& plug, MDataBlock& block) {
  // Other plugs are left to Maya's default handling.
  if (plug.attribute() != ax_oSolved) return MStatus::kUnknownParameter;
  try {
    const MStatus solved = computeSolved(block);
    // A failed step has set the world's failure mark before it threw, so the
    // mark is looked at whatever the branch answered.
    if (creature && creature->hasNumericalFailure()) {
      // A reset to rest keeps the integrator's mark, so the next start frame
      // builds a new world instead.
      if (creatureBuilder) creatureBuilder->setDirty();
      // Playback would otherwise go on asking for frames from a world that can't give them.
      MStatus s = qMaya::setPlayState(false);
      if (!s) {
        QERR << "Failure issuing the stop playback command";
        return s;
      }
      qSolverParamsData* params = nullptr;
      // The parameters are read again because the pointer computeSolved worked with is local to
      // it; the time is needed for the message below.
      s = readSolverParams(block, params);
      if (!s) {
        QERR << "Failure reading qSolverParams";
        return s;
      }
      // NaN != NaN, so a NaN on either side counts as another time.
      if (!(params->time == lastInstabilityTime)) {
        // Remembering the time limits the message to one per failing time: two evaluations at
        // frame 12 log once, and a failure at frame 13 logs again.
        lastInstabilityTime = params->time;
        QERR << "Could not compute qSolver `" << nodeName() << "'. Solver has encountered instabilities.";
      }
      return solved;
    }
    if (!solved) return solved;
    // A good result forgets the last reported time, so a later failure at that same time is logged
    // anew.
    lastInstabilityTime = -std::numeric_limits<double>::infinity();
    return MStatus::kSuccess;
  } catch (const std::runtime_error& e) {
    // This handler has to stand before the one for std::exception, its base class, or it would
    // never be reached. The two differ in their answer: here the error is logged and the compute
    // still reports success, so a caller can't take success as proof that the world moved.
    QERR << "Exception thrown in qSolver `" << nodeName() << "':" << e.what();
    return MStatus::kSuccess;
  } catch (const std::exception& e) {
    // Any other standard exception (a failed narrowing, an allocation) must
    // not reach Maya either; it fails the compute.
    QERR << "Exception thrown in qSolver `" << nodeName() << "':" << e.what();
    return MStatus::kFailure;
  }
}

MStatus qSolver::computeSolved(MDataBlock& block) {
  qSolverParamsData* params = nullptr;
  MStatus s = readSolverParams(block, params);
  if (!s) {
    QERR << "Failure reading qSolverParams";
    return s;
  }
  // The matrices are stored before any branch is chosen, since writeSolvedOutput passes them on
  // even when the solver is disabled.
  matrix = qMaya::toAffine3d(params->matrix);
  inverseMatrix = qMaya::toAffine3d(params->inverseMatrix);

  bool caching = false;
  s = readCacheParams(block, caching);
  if (!s) {
    QERR << "Failure determining if caching is enabled.";
    return s;
  }
  // Switching caching on or off doesn't disturb the world in use. It makes the next start frame
  // build without the frames cached so far.
  if (caching != cachingEnabled) {
    if (creatureBuilder) creatureBuilder->setDirty();
    cachingEnabled = caching;
  }

  // Two separate notices: the first makes Maya ask for the bounding box again, the second tells
  // Viewport 2 that this node's geometry has to be redrawn.
  childChanged(kBoundingBoxChanged);
  MHWRender::MRenderer::setGeometryDrawDirty(thisMObject(), true);

  MStatus branch;
  if (!params->enable) {
    // A disabled solver leaves the world untouched and still hands it to the output.
    branch = MStatus::kSuccess;
  } else if (params->time <= params->startFrame - 1.0) {
    // Reached from one whole frame before the start and earlier. With a start frame of 1, time 0
    // resets to rest, while 0.5 falls through to the branches below. There may be no world yet,
    // which is not an error here.
    if (creature) creature->resetToRest();
    branch = MStatus::kSuccess;
  } else if (params->atStartFrame) {
    // A start frame that fails in any way leaves no world and a builder that
    // builds a new one, so no later frame steps a world the inputs no longer
    // describe.
    try {
      branch = buildAtStartFrame(block, *params, caching);
    } catch (...) {
      creature.reset();
      if (creatureBuilder) creatureBuilder->setDirty();
      // Passed on so that compute can choose its answer by the exception's type.
      throw;
    }
    if (!branch) {
      creature.reset();
      if (creatureBuilder) creatureBuilder->setDirty();
    }
  } else {
    branch = stepToTime(block, *params, caching);
  }

  // The output is written even when the branch failed, so readers get the current pointers,
  // including a null creature after a failed start frame, and don't keep an outdated set. A
  // failure to write takes precedence over the branch's own status.
  s = writeSolvedOutput(block, *params);
  if (!s) {
    QERR << "Failure writing solver output";
    return s;
  }
  return branch;
}

MStatus qSolver::writeSolvedOutput(MDataBlock& block, const qSolverParamsData& params) {
  MStatus s;
  MFnPluginData fn;
  // A new data object is made for each evaluation. It shares the builder and the world and doesn't
  // copy them, so a reader that keeps an older output still sees the same creature as it moves on.
  const MObject dataObject = fn.create(qSolverOutputData::kTypeId, &s);
  if (!s) {
    QERR << "Error: creating MFnPluginData qSolverOutputData: qSolver";
    return s;
  }
  MPxData* data = fn.data(&s);
  if (!s || !data || data->typeId() != qSolverOutputData::kTypeId) {
    QERR << "Error: casting MFnPluginData qSolverOutputData: qSolver";
    // The create and data calls may report success and still leave no usable record; failedOr
    // turns that into a failure so the caller doesn't take it for a written output.
    return failedOr(s);
  }
  auto* out = static_cast<qSolverOutputData*>(data);
  out->time = params.time;
  out->startFrame = params.startFrame;
  out->atStartFrame = params.atStartFrame;
  out->enable = params.enable;
  out->matrix = matrix;
  out->inverseMatrix = inverseMatrix;
  out->creatureBuilder = creatureBuilder;
  out->creature = creature;
  out->showMaterials = block.inputValue(ae_showMaterials).asShort();
  // The node and the ramp attribute travel together, because a reader needs both to look up this
  // node's material colours.
  out->solverNode = thisMObject();
  out->materialColorRampAttribute = acr_materialColorRamp;

  MDataHandle handle = block.outputValue(ax_oSolved, &s);
  if (!s) {
    QERR << "Error: getting a handle for oSolved - qSolver";
    return s;
  }
  handle.set(dataObject);
  // Marks the plug as computed; left dirty, it would be computed again at the next pull.
  block.setClean(ax_oSolved);
  return MStatus::kSuccess;
}

// Pulls the parameter input, which evaluates its upstream node, and checks the record's type
// before casting. `params` is set on success alone. It points into data that Maya holds, so it is
// good for the present compute and must not be stored in the node.
MStatus qSolver::readSolverParams(MDataBlock& block, qSolverParamsData*& params) {
  MStatus s;
  MDataHandle handle = block.inputValue(ax_iSolverParams, &s);
  if (!s) {
    QERR << "Error: reading iSolverParams - " << nodeName();
    return s;
  }
  MPxData* data = handle.asPluginData();
  if (!data) {
    QERR << "Error: retrieving iSolverParams";
    return MStatus::kFailure;
  }
  if (data->typeId() != qSolverParamsData::kTypeId) {
    QERR << "Error: casting MPxData to qSolverParamsData";
    return MStatus::kFailure;
  }
  params = static_cast<qSolverParamsData*>(data);
  return MStatus::kSuccess;
}

MStatus qSolver::readCacheParams(MDataBlock& block, bool& caching) {
  // Set first, so an unconnected input and each error path leave caching off.
  caching = false;
  // An input without a source is normal and means no caching. Going on would reach the null-data
  // check below and fail the whole compute.
  if (!cacheInputConnected) return MStatus::kSuccess;
  MStatus s;
  MDataHandle handle = block.inputValue(ax_iCacheParams, &s);
  if (!s) {
    QERR << "Error: reading iCacheParams - " << nodeName();
    return s;
  }
  MPxData* data = handle.asPluginData();
  if (!data) {
    QERR << "Error: retrieving iCacheParams";
    return MStatus::kFailure;
  }
  if (data->typeId() != qCacheParamsData::kTypeId) {
    QERR << "Error: casting MPxData to qCacheParamsData";
    return MStatus::kFailure;
  }
  caching = static_cast<qCacheParamsData*>(data)->cachingEnabled;
  return MStatus::kSuccess;
}

// ---------------------------------------------------------------------------
// Building at the start frame

MStatus qSolver::buildAtStartFrame(MDataBlock& block, const qSolverParamsData& params, bool caching) {
  // The description has to be brought up to date first, since both the bone list and the new world
  // are taken from it.
  MStatus s = updateCreatureBuilder(block);
  if (!s) {
    QERR << "solver failed to build or update the creature description";
    return s;
  }
  if (!creatureBuilder) {
    QERR << "solver failed to build or update the creature description (null)";
    return MStatus::kFailure;
  }
  const std::vector<std::shared_ptr<Orvane::Bone>> bones = creatureBuilder->getEnabledBones();
  // Bone positions are kept by index in this list's order, and setBonePositions relies on the same
  // order later.
  storeBonePositions(bones);
  // There is no motion before the start frame, so the previous positions begin equal to the
  // present ones.
  previousBonePositions = bonePositions;
  s = buildCreature(caching);
  if (!s) {
    QERR << "solver failed to build or update creature dynamic";
    return s;
  }
  if (!creature) {
    QERR << "solver failed to build or update creature dynamic (null)";
    return MStatus::kFailure;
  }
  // The controls are written into fibres looked up through the builder, so this has to wait until
  // the world is built.
  s = updateMuscleParameters(block);
  if (!s) {
    QERR << "";
    return s;
  }
  // Compares the pointers in order, not just the number of bones. Positions are assigned by index,
  // so a different order would move one bone with another's vertices.
  if (creature->bones != bones) {
    QERR << "List of enabled creature bones doesn't match dynamic list of bones";
    return MStatus::kFailure;
  }
  // A weight of 0 takes the present positions in full.
  setBonePositions(bones, 0.0);
  creature->updateAttachmentVisualization();
  // From here on hostTime is the base for the distance checks in stepToTime and for the length of
  // the first step.
  creature->hostTime = params.startFrame;
  return MStatus::kSuccess;
}

MStatus qSolver::updateCreatureBuilder(MDataBlock& block) {
  // The builder is made once and kept from one start frame to the next, so an unchanged body
  // doesn't have to be described again.
  if (!creatureBuilder) {
    QLOG(corelog::Verbosity_DETAIL) << "Creating CreatureBuilder.";
    creatureBuilder = std::make_shared<Orvane::CreatureBuilder>("Creature");
  }
  const MString name = nodeName();
  const auto logCounts = [&](const char* what, int erased, int added, int dirtied) {
    QLOG(corelog::Verbosity_DETAIL) << name << " - Updated " << what << ":"
                                    << "  num_erased = " << erased << ", num_added = " << added
                                    << ", num_dirtied = " << dirtied << ".";
  };

  // Gather the body records.
  MStatus s;
  MArrayDataHandle geoArray = block.inputArrayValue(axa_iGeo, &s);
  if (!s) {
    QERR << "Error: getting a handle iGeo - qSolver";
    return s;
  }
  const unsigned geoCount = geoArray.elementCount(&s);
  if (!s) {
    QERR << "Error: getting the tissue element count - qSolver";
    return s;
  }
  std::vector<qGeoData*> softBodyRecords, boneRecords;
  for (unsigned i = 0; i < geoCount; ++i) {
    MDataHandle element = geoArray.inputValue(&s);
    if (!s) {
      QERR << "Error: getting a handle on the h_iGeo_ele attribute - qSolver";
      return s;
    }
    // A body element of the wrong type fails the update, whereas an attachment element of the
    // wrong type is logged and passed over.
    qGeoData* geo = pluginDataAs<qGeoData>(element);
    if (!geo) {
      QERR << "iGeo input to qSolver is not a geo data";
      return MStatus::kFailure;
    }
    // A record with a soft body is treated as one even if it also has a bone; a record with
    // neither takes no part.
    if (geo->softBodyBuilder)
      softBodyRecords.push_back(geo);
    else if (geo->bone)
      boneRecords.push_back(geo);
    geoArray.next();
  }

  // Bodies.
  std::vector<std::shared_ptr<Orvane::SoftBodyBuilder>> tissues;
  for (qGeoData* geo : softBodyRecords) tissues.push_back(geo->softBodyBuilder);
  // The pair comes back as added, then erased, while logCounts takes erased first.
  auto [added, erased] = creatureBuilder->setTissues(tissues);
  // Parents are set after all tissues are registered, so the order of the inputs doesn't matter.
  // An expired parent link locks to null and the tissue then has no parent. A cycle returns before
  // any `changed` flag is cleared, so the next attempt still sees the same changes.
  for (qGeoData* geo : softBodyRecords) {
    const std::shared_ptr<Orvane::SoftBodyBuilder> parent = geo->parentTissue.lock();
    if (!geo->softBodyBuilder->setParent(parent.get())) {
      QERR << "subtissue connections form a cycle - invalid state - " << geo->softBodyBuilder->getName();
      return MStatus::kFailure;
    }
  }
  int dirtied = 0;
  // `changed` is a one-time signal from the body's record: it is used here and cleared, so the
  // next start frame doesn't dirty the same tissue again. forceRefresh treats each record as
  // changed. The maps are applied before the tissue is marked for rebuilding.
  for (qGeoData* geo : softBodyRecords) {
    if (!geo->changed && !forceRefresh) continue;
    applyMaterialMaps(*geo);
    creatureBuilder->dirtyTissue(*geo->softBodyBuilder);
    geo->changed = false;
    ++dirtied;
  }
  if (erased > 0 || added > 0 || dirtied > 0) {
    // Dropping the world here also drops its cached frames, because buildCreature has no old
    // creature to take them from.
    creature.reset();
    logCounts("tissues", erased, added, dirtied);
  }

  // Bones.
  std::vector<std::shared_ptr<Orvane::Bone>> bones;
  for (qGeoData* geo : boneRecords) bones.push_back(geo->bone);
  std::tie(added, erased) = creatureBuilder->setBones(bones);
  dirtied = 0;
  // A changed bone makes the attachments that use it dirty; the tissues keep their own state.
  for (qGeoData* geo : boneRecords) {
    if (!geo->changed && !forceRefresh) continue;
    creatureBuilder->dirtyBoneAttachments(geo->bone.get());
    geo->changed = false;
    ++dirtied;
  }
  if (erased > 0 || added > 0 || dirtied > 0) {
    creature.reset();
    logCounts("bones", erased, added, dirtied);
  }

  // Attachments: an element without an attachment record (or one without a
  // builder) takes no part.
  MArrayDataHandle attachmentArray = block.inputArrayValue(axa_iAttachment, &s);
  if (!s) {
    QERR << "Error: getting a handle on iAttachment - qSolver";
    return s;
  }
  const unsigned attachmentCount = attachmentArray.elementCount(&s);
  if (!s) {
    QERR << "Error: getting the number of attachments - qSolver";
    return s;
  }
  std::vector<qAttachmentData*> attachmentRecords;
  for (unsigned i = 0; i < attachmentCount; ++i) {
    MDataHandle element = attachmentArray.inputValue(&s);
    if (!s) {
      QERR << "Error: getting a handle on the iAttachment_ele attribute - qSolver";
      return s;
    }
    qAttachmentData* record = pluginDataAs<qAttachmentData>(element);
    if (!record)
      QERR << "Error: attachment input to qSolver is not a attachment";
    else if (record->builder)
      attachmentRecords.push_back(record);
    attachmentArray.next();
  }
  std::vector<std::shared_ptr<Orvane::AttachmentBuilder>> attachmentBuilders;
  for (qAttachmentData* record : attachmentRecords) attachmentBuilders.push_back(record->builder);
  // The builder list is handed over whole, so a connection removed since the last start frame
  // shows up as an erased entry.
  std::tie(added, erased) = creatureBuilder->setAttachments(attachmentBuilders);
  dirtied = 0;
  for (qAttachmentData* record : attachmentRecords) {
    if (!record->changed && !forceRefresh) continue;
    creatureBuilder->dirtyAttachment(record->builder.get());
    record->changed = false;
    ++dirtied;
  }
  if (erased > 0 || added > 0 || dirtied > 0) {
    creature.reset();
    logCounts("attachments", erased, added, dirtied);
  }

  // Fibres, grouped by their tissue in input order.
  std::vector<qMuscleData*> muscles;
  s = gatherMuscleData(block, muscles);
  if (!s) return s;
  // A list of pairs keeps the order of the inputs, which a map keyed by pointer would not. Fibres
  // a on T1, b on T2 and c on T1 give T1 with {a, c}, then T2 with {b}.
  std::vector<std::pair<const Orvane::SoftBodyBuilder*, std::vector<std::shared_ptr<Orvane::FiberBuilder>>>> groups;
  for (qMuscleData* muscle : muscles) {
    if (!muscle->softBodyBuilder || !muscle->fiberBuilder) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == muscle->softBodyBuilder.get(); });
    if (it == groups.end()) {
      groups.emplace_back(muscle->softBodyBuilder.get(), std::vector<std::shared_ptr<Orvane::FiberBuilder>>());
      // Adding to the vector may move its storage and make `it` invalid, so it is pointed at the
      // new last entry.
      it = groups.end() - 1;
    }
    it->second.push_back(muscle->fiberBuilder);
  }
  // Each known tissue takes its group and removes it from the list, and a tissue without one loses
  // the fibres of an earlier build. Whatever remains afterwards belongs to tissues that aren't
  // connected to this solver.
  for (const std::shared_ptr<Orvane::SoftBodyBuilder>& tissue : creatureBuilder->getSoftBodyBuilders()) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == tissue.get(); });
    if (it != groups.end()) {
      tissue->setFibers(std::move(it->second));
      groups.erase(it);
    } else {
      tissue->clearFibers();
    }
  }
  // A group is created together with its first fibre, so front() is valid on both levels when the
  // message is put together.
  if (!groups.empty()) {
    QERR << "Tissue " << groups.front().first->getName() << " has a qFiber ("
         << groups.front().second.front()->getName() << ") on it that feeds into qSolver (" << name
         << ") but that tissue is not connected to the solver. "
         << "The dependency graph is in an invalid state";
    return MStatus::kFailure;
  }
  // Cleared once everything has gone through, so an update that failed earlier repeats the full
  // refresh.
  forceRefresh = false;
  return MStatus::kSuccess;
}

MStatus qSolver::buildCreature(bool caching) {
  if (!creatureBuilder) return MStatus::kFailure;
  // This is where a dirty mark takes effect: with the creature gone, the branch that rescues the
  // cached frames is skipped.
  if (creatureBuilder->needsBuild()) creature.reset();
  Orvane::SimulationCache cache;
  cache.tolerance = 1e-6;
  cache.version = 1.7f;
  if (caching && creature) {
    // The frames have to be moved out before the old creature is released below. Tolerance and
    // version come along from the same creature, so the frames keep the settings they were stored
    // with.
    cache.frames = std::move(creature->cache.frames);
    creature->cache.frames.clear();
    cache.tolerance = creature->cache.tolerance;
    cache.version = creature->cache.version;
  }
  // This node lets go of the old world before the new one is built. An earlier output may still
  // hold it through its shared pointer.
  creature.reset();
  QLOG(corelog::Verbosity_DETAIL) << "Creating dynamic data structures from input.";
  try {
    creature = creatureBuilder->build();
    // Without carried frames the new creature keeps the cache it was built with.
    if (!cache.frames.empty()) creature->setCache(cache);
  } catch (const std::exception& e) {
    // An exception while building becomes a failure status here; computeSolved then marks the
    // builder dirty, so the next start frame tries a full build.
    QERR << "failed to create creature due to exception: " << e.what();
    creature.reset();
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

void qSolver::applyMaterialMaps(qGeoData& geo) {
  // Locking keeps the maps alive for the length of this call. The checks that follow must not
  // return when they fail, because the last line uses both pointers.
  const std::shared_ptr<qMaterialMaps> maps = geo.materialMaps.lock();
  if (!geo.softBodyBuilder)
    Orvane::throwCheckFailure("geo.hasTissue() || geo.hasCloth()", "Cannot apply material to a non-soft-body node");
  if (!maps) Orvane::throwCheckFailure("materialMaps", "No material map on GeoData");
  geo.softBodyBuilder->setMaterialMaps(maps->pointers());
}

// Collects the muscle records in input order, for grouping fibres at the start frame and for
// refreshing their controls before steps. Reading each element evaluates its muscle node. The
// first bad element ends the call, and `records` may then be partly filled, so callers use it
// after success only. The pointers belong to the data block.
MStatus qSolver::gatherMuscleData(MDataBlock& block, std::vector<qMuscleData*>& records) {
  records.clear();
  const MString name = nodeName();
  MStatus s;
  MArrayDataHandle array = block.inputArrayValue(axa_iMuscle, &s);
  if (!s) {
    QERR << name << " - failure getting a handle to iMuscle";
    return s;
  }
  const unsigned count = array.elementCount(&s);
  if (!s) {
    QERR << name << " - getting the muscle element count";
    return s;
  }
  records.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    MDataHandle element = array.inputValue(&s);
    if (!s) {
      QERR << name << " - failure getting a handle on the h_iMuscle_ele attribute";
      return s;
    }
    qMuscleData* muscle = pluginDataAs<qMuscleData>(element);
    if (!muscle) {
      QERR << name << " - muscle array element didn't cast to a muscle data struct";
      return MStatus::kFailure;
    }
    records.push_back(muscle);
    array.next();
  }
  return MStatus::kSuccess;
}

// Copies the current control values from the muscle records into the built fibres, without
// rebuilding anything. A muscle with no fibre builder, or whose fibre isn't in the world, is
// skipped, and having no builder at all counts as success.
MStatus qSolver::updateMuscleParameters(MDataBlock& block) {
  std::vector<qMuscleData*> muscles;
  const MStatus s = gatherMuscleData(block, muscles);
  if (!s) return s;
  if (!creatureBuilder) return MStatus::kSuccess;
  for (qMuscleData* muscle : muscles) {
    if (!muscle->fiberBuilder) continue;
    const std::shared_ptr<Orvane::Fiber> fiber = creatureBuilder->getFiber(*muscle->fiberBuilder);
    if (!fiber) continue;
    fiber->envelope = muscle->envelope;
    fiber->excitation = muscle->excitation;
    fiber->strength = muscle->strength;
    fiber->contractionLimit = muscle->contractionLimit;
    fiber->setMuscleGrowthEnabled(muscle->muscleGrowthEnabled);
    fiber->setMuscleGrowthScale(muscle->muscleGrowthScale);
    fiber->setUseLineOfActionForGrowth(muscle->useLineOfActionForGrowth);
    // Without a line of action the fibre keeps the values it was last given.
    if (muscle->hasLineOfAction) {
      fiber->setLineOfActionScalar(muscle->lineOfActionLength);
      const auto& v = muscle->lineOfActionValues;
      fiber->setLineOfActionVector(Orvane::LineOfActionOptions{v[0], v[1], v[2], v[3], v[4]});
    }
  }
  return MStatus::kSuccess;
}

// Only pulls the attachment inputs; nothing read here is used directly. The first element that
// can't be read ends the pass with a failure, unlike in updateTissueParameters.
MStatus qSolver::updateAttachmentParameters(MDataBlock& block) {
  MStatus s;
  MArrayDataHandle array = block.inputArrayValue(axa_iAttachment, &s);
  if (!s) {
    QERR << "Error: getting a handle iAttachment - qSolver";
    return s;
  }
  const unsigned count = array.elementCount(&s);
  if (!s) {
    QERR << "Error: getting the number of attachments - qSolver";
    return s;
  }
  for (unsigned i = 0; i < count; ++i) {
    // Reading each element brings its attachment node up to date; an element
    // without a record was reported at the start frame and takes no part.
    array.inputValue(&s);
    if (!s) {
      QERR << "Error: getting a handle on the iAttachment attribute " << i << " - qSolver";
      return s;
    }
    array.next();
  }
  return MStatus::kSuccess;
}

MStatus qSolver::updateTissueParameters(MDataBlock& block) {
  MStatus s;
  MArrayDataHandle array = block.inputArrayValue(axa_iGeo, &s);
  if (!s) {
    QERR << "Error: getting a handle iGeo - qSolver";
    return s;
  }
  const unsigned count = array.elementCount(&s);
  if (!s) {
    QERR << "Error: getting the tissue element count - qSolver";
    return s;
  }
  // The pull evaluates every body chain at the current time; an element that
  // cannot be read is reported and passed, so the others are still pulled.
  for (unsigned i = 0; i < count; ++i) {
    MDataHandle element = array.inputValue(&s);
    if (!s) QERR << "Error: getting a handle on the iGeo element " << i << " - qSolver";
    else element.asPluginData();
    array.next();
  }
  return MStatus::kSuccess;
}

// Copies the present vertices of each bone into bonePositions, one inner list per bone in the
// order given. The narrowing guards the bone count, which has to fit an int.
void qSolver::storeBonePositions(const std::vector<std::shared_ptr<Orvane::Bone>>& bones) {
  bonePositions.resize(static_cast<std::size_t>(Orvane::narrow<int>(bones.size())));
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const Orvane::TriMeshView view = bones[i]->currentMeshView();
    const int n = view.numVertices();
    bonePositions[i].resize(static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v) bonePositions[i][static_cast<std::size_t>(v)] = view.positions.col(v);
  }
}

// Places each bone at a blend of two stored poses: x = 0 gives the present one and x = 1 the
// previous one. A coordinate that was 2 and is now 6 becomes 0.25 * 2 + 0.75 * 6 = 5 at x = 0.25.
// Bones beyond the stored list are left alone.
void qSolver::setBonePositions(const std::vector<std::shared_ptr<Orvane::Bone>>& bones, double x) {
  for (std::size_t i = 0; i < bones.size() && i < bonePositions.size(); ++i) {
    const std::vector<Eigen::Vector3d>& now = bonePositions[i];
    // If the earlier pose is missing or has another number of vertices, the present one stands in
    // for it, and the blend then gives the present pose for any x.
    const std::vector<Eigen::Vector3d>& before =
        i < previousBonePositions.size() && previousBonePositions[i].size() == now.size() ? previousBonePositions[i]
                                                                                            : now;
    Eigen::Matrix3Xd p(3, static_cast<Eigen::Index>(now.size()));
    for (std::size_t v = 0; v < now.size(); ++v)
      p.col(static_cast<Eigen::Index>(v)) = x * before[v] + (1.0 - x) * now[v];
    bones[i]->setPositions(p);
  }
}

// ---------------------------------------------------------------------------
// Time advance

MStatus qSolver::stepToTime(MDataBlock& block, const qSolverParamsData& params, bool caching) {
  // The world is null until a start frame has succeeded, so jumping straight into the middle of a
  // shot ends here.
  if (!creature) {
    QERR << "Failure in creature solver. Creature is null.";
    return MStatus::kFailure;
  }
  // With no soft bodies there is nothing to solve, and any time counts as reached.
  if (creature->softBodies.empty()) return MStatus::kSuccess;
  const double t = params.time;
  if (!std::isfinite(t)) {
    QERR << "Cannot advance sim to a time that is not a number - " << nodeName();
    return MStatus::kFailure;
  }

  MStatus s;
  // The inputs are pulled at the block's own time, even if the request turns out to need no step.
  // The member pointers let the three passes share one error path.
  for (auto pass : {&qSolver::updateMuscleParameters, &qSolver::updateAttachmentParameters,
                    &qSolver::updateTissueParameters}) {
    s = (this->*pass)(block);
    if (!s) {
      QERR << "";
      return s;
    }
  }

  FrameRequest request{};
  request.t = t;
  // The frame interval is open on the left, so a whole time belongs to the frame that ends there.
  // 10.25 gives 10 and 11, while exactly 10 gives 9 and 10.
  request.nextFrame = std::ceil(t);
  request.prevFrame = request.nextFrame - 1.0;
  // On a whole frame the block already holds the settings for the frame's end. At a time in
  // between they have to be read at that end, so that all substeps of a frame work with the same
  // count and rate.
  if (request.nextFrame == t) {
    request.fps = clampOrLow(block.inputValue(ad_framesPerSecond).asDouble(), 1e-10, 1e10);
    request.substeps = clampSubsteps(block.inputValue(ai_substeps).asInt());
  } else {
    s = readTimeSettings(t, request.substeps, request.fps);
    if (!s) {
      QERR << "";
      return s;
    }
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  request.current = creature->hostTime;
  // NaN stands for "no such state", and the calculations below depend on how it behaves.
  request.cachedBefore = nan;
  request.cachedAtOrAfter = nan;
  if (caching) std::tie(request.cachedBefore, request.cachedAtOrAfter) = creature->getCachedTimesAround(t);

  const double dC = std::abs(request.current - t);
  const double dB = std::abs(request.cachedBefore - t);
  const double dA = std::abs(request.cachedAtOrAfter - t);
  // fmin ignores a NaN operand, so missing cached states drop out and the distance to the current
  // state always remains. In the next line a comparison with NaN is false, so a missing state
  // can't be chosen. On equal distances the later cached state wins, then the earlier one, then
  // the current one.
  const double m = std::fmin(std::fmin(dB, dA), dC);
  const double target = m == dA ? request.cachedAtOrAfter : m == dB ? request.cachedBefore : request.current;
  // The nearest state is used as it is when it lies within half a substep and no farther away than
  // either end of the frame. With 4 substeps, a state at 10.4 serves a request for 10.5, since 0.1
  // is below 0.125. For a whole time the distance to the frame's end is 0, so only an exact match
  // will do and a whole frame never shows a neighbouring state.
  const double d = std::abs(t - target);
  if (d <= 0.5 / request.substeps + 1e-6 && d <= t - request.prevFrame && d <= request.nextFrame - t)
    return restoreState(target, caching);
  return advanceToTime(block, params, request, caching);
}

MStatus qSolver::restoreState(double x, bool caching) {
  // A nested evaluation may have released the world.
  if (!creature) {
    QERR << "Failure in creature solver. Creature is null.";
    return MStatus::kFailure;
  }
  // The world is already there, so this works without a cache too.
  if (qMaya::uiTimeValue(x) == qMaya::uiTimeValue(creature->hostTime)) return MStatus::kSuccess;
  if (caching) {
    if (!creature->restoreFrame(x)) {
      QERR << "Failure loading cache from known cached frame - " << nodeName();
      return MStatus::kFailure;
    }
    return MStatus::kSuccess;
  }
  // Without a cache the world's own time is the one state that can be reached, and that case has
  // returned above.
  QERR << "Failure putting creature into state on frame " << x << " - " << nodeName();
  return MStatus::kFailure;
}

MStatus qSolver::readTimeSettings(double x, int& substeps, double& fps) {
  // Each read in a context of its own copies the graph's state at that time;
  // the nested evaluations of a frame's substeps all read the frame's end,
  // which the frame itself has read, and nothing edits the graph meanwhile.
  if (substepFrameSettings.frame == std::ceil(x)) {
    // While frame 11 runs its substeps, a nested request at 10.25 also rounds up to 11 and is
    // answered here.
    substeps = substepFrameSettings.substeps;
    fps = substepFrameSettings.fps;
    return MStatus::kSuccess;
  }
  // The values are read in a context of their own because the running block belongs to the
  // requested time, which may lie inside the frame.
  const MDGContext context(MTime(std::ceil(x), MTime::uiUnit()));
  MStatus s;
  const int rawSubsteps = MPlug(thisMObject(), ai_substeps).asInt(context, &s);
  if (!s) {
    QERR << "failure reading substeps plug";
    return s;
  }
  // Limits bind only values set on the attribute; a connection or key may
  // bring any number, and 0 would divide by zero below.
  substeps = clampSubsteps(rawSubsteps);
  const double rawFps = MPlug(thisMObject(), ad_framesPerSecond).asDouble(context, &s);
  if (!s) {
    QERR << "failure reading fps plug";
    return s;
  }
  // A NaN rate becomes the lower limit, so the step length computed from it stays finite.
  fps = clampOrLow(rawFps, 1e-10, 1e10);
  return MStatus::kSuccess;
}

MStatus qSolver::advanceToTime(MDataBlock& block, const qSolverParamsData& params, const FrameRequest& r,
                               bool caching) {
  // The start is the latest state before the requested time. The current state counts only when
  // the request lies after it, and fmax and fmin skip missing cached times. For t = 12 with the
  // world at 11 and no cache, start is 11 and end is 12. For t = 8 the start is NaN, which is
  // refused below as a step backwards.
  const double start = r.t > r.current ? std::fmax(r.cachedBefore, r.current) : r.cachedBefore;
  const double end = std::fmin(r.nextFrame, r.cachedAtOrAfter);
  const MString name = nodeName();
  if (!std::isfinite(start)) {
    QWARN << "Cannot advance sim backwards in time - " << name;
    return MStatus::kFailure;
  }
  // A world inside the frame before the previous one (an interrupted advance
  // stops between substeps) is caught up below; only a state a whole frame
  // or more behind the previous frame is a jump.
  if (start <= r.prevFrame - 1.0) {
    // For t = 12 the previous frame is 11: a state at 10 is refused here, one at 10.5 is caught up
    // further down. The playback speed serves to choose the wording of the warning. Maya uses 0
    // for playing every frame, so the hint is added for other speeds.
    double speed = 0.0;
    const MStatus s = qMaya::getPlaybackSpeed(speed);
    if (!s) {
      QERR << "queryPlaybackSpeed failure";
      return s;
    }
    std::string message = std::string("Cannot advance more than one frame - ") + name.asChar();
    if (speed != 0.0)
      message += ". Maya playback speed is not set to \"Play every frame\". Please change it in "
                 "\"Preferences.Settings.Time Slider\".";
    QWARN << message;
    return MStatus::kFailure;
  }
  // The start lies inside the frame being asked for, so its substeps can be run directly.
  if (start >= r.prevFrame) return runSubsteps(block, params, start, r.t, end, caching);

  // Goes through the graph to finish the previous frame, then asks for the requested time again.
  // From 10.5 with t = 12 this evaluates 11 and then 12, and the second nested call finds its
  // start inside the frame.
  MStatus s = evaluateSolvedAt(r.prevFrame);
  if (!s) {
    QERR << "Failure computing on frame " << r.prevFrame;
    return s;
  }
  // The world's own time is the proof that the previous frame was reached, because compute can
  // report success after a logged exception. The nested call may also have released the world.
  if (creature && creature->hostTime == r.prevFrame) {
    s = evaluateSolvedAt(r.t);
    if (!s) {
      QERR << "Failure computing on frame " << r.t;
      return s;
    }
    return MStatus::kSuccess;
  }
  QERR << "Failure advancing sim up to frame " << r.prevFrame << " - " << name;
  return MStatus::kFailure;
}

// Moves from the state at fLeft to fMid, on a grid of substeps that spans fLeft to fRight. A
// single substep is solved here; several are made by evaluating the node at each grid time, and
// those nested calls come back to this method with one substep each.
MStatus qSolver::runSubsteps(MDataBlock& block, const qSolverParamsData& params, double fLeft, double fMid,
                             double fRight, bool caching) {
  if (fLeft >= fMid) {
    QERR << "Precondition failed: ! fLeft >= fMid";
    return MStatus::kFailure;
  }
  if (fMid > fRight) {
    QERR << "Precondition failed: ! fMid > fRight";
    return MStatus::kFailure;
  }
  // Both ends have to lie in one frame, since a single set of time settings is used. 10.25 to 11
  // passes, because both sides give 11; 10 to 12 doesn't.
  if (std::ceil(fRight) != std::floor(fLeft) + 1) {
    QERR << "Precondition failed: std::ceil(fRight) == std::floor(fLeft)+1";
    return MStatus::kFailure;
  }
  int substeps = 1;
  double fps = 24.0;
  MStatus s = readTimeSettings(std::ceil(fRight), substeps, fps);
  if (!s) {
    QERR << "";
    return s;
  }
  const double T = fRight - fLeft;
  const double tk2 = tick2();
  // The number of substeps that fill the interval. From 10.25 to 11 with 4 per frame this is
  // ceil(3 - tk2) = 3. The small allowance stops a rounding error just above 3 from adding a
  // fourth substep.
  const int n = static_cast<int>(std::ceil(substeps * T - tk2));
  if (n < 1) {
    QWARN << "Expected to take a timestep, but none was necessary - " << nodeName();
    return MStatus::kSuccess;
  }
  // The number of those substeps needed to get to fMid, rounded to the nearest: 10.5 in the same
  // interval gives round(3 * 0.25 / 0.75) = 1. A is the exact grid time of that substep.
  const int k = static_cast<int>(std::round(n * (fMid - fLeft) / T));
  const double A = (1.0 - double(k) / n) * fLeft + (double(k) / n) * fRight;
  if (k == 0) {
    QWARN << "Expected to take a timestep, but none was necessary - " << nodeName();
    return MStatus::kSuccess;
  }
  // One substep lands on the requested time, so this evaluation solves it itself, with inputs its
  // block already holds for that time.
  if (k == 1 && std::abs(qMaya::uiTimeValue(fMid) - qMaya::uiTimeValue(A)) < tk2) {
    // The start may be a cached state and not the one the world holds now, so the world has to be
    // put there before it steps.
    s = restoreState(fLeft, caching);
    if (!s) {
      QERR << "";
      return s;
    }
    // Converts a share of the interval in frames to seconds. With T = 0.75, n = 3 and 24 frames
    // per second it is 0.75 / 72, or 1/96 of a second.
    const double dt = T / (n * fps);
    s = stepOnce(block, params, dt, A, caching);
    // The cached range is published before the step's status is looked at, so it is up to date
    // after a failed step as well. An empty cache gives NaN and is shown as 0 to -1, a range whose
    // end lies before its start.
    if (caching && creature) {
      auto [first, last] = creature->getCacheTimeRange();
      if (std::isnan(first) || std::isnan(last)) std::tie(first, last) = std::make_pair(0.0, -1.0);
      setCachedFrameRange(thisMObject(), first, last);
    }
    if (!s) {
      QERR << "";
      return s;
    }
    return MStatus::kSuccess;
  }

  // Keeps this frame's settings in the node while its substeps run, for readTimeSettings to find.
  // The destructor puts back the earlier ones on each way out, exceptions included, so a nested
  // run can't leave its settings behind for the outer one.
  struct SettingsScope {
    TimeSettings& held;
    const TimeSettings before;
    SettingsScope(TimeSettings& h, const TimeSettings& now) : held(h), before(h) { held = now; }
    ~SettingsScope() { held = before; }
  } settingsScope(substepFrameSettings, TimeSettings{std::ceil(fRight), substeps, fps});
  MComputation computation;
  qMaya::setProgressRange(computation, 1, k + 1);
  // The computation has to be interruptible for the ESC test below to work. Each return inside the
  // loop ends it first.
  computation.beginComputation(false, true, true);
  for (int i = 1; i <= k; ++i) {
    qMaya::setProgress(computation, i);
    // The test comes between substeps, so the world is left at the last finished one and a later
    // request can carry on from there.
    if (computation.isInterruptRequested()) {
      QWARN << "Computation interrupted by user (ESC has been hit) - " << nodeName();
      computation.endComputation();
      return MStatus::kFailure;
    }
    // At i == n the weight is exactly 1, so the last grid time is fRight itself with no rounding.
    // Between 10 and 11 with n = 4, i = 2 gives 10.5.
    const float w = static_cast<float>(i) / static_cast<float>(n);
    const double ti = (1.0f - w) * fLeft + w * fRight;
    // Catching up the frame before the previous one runs inside the nested
    // evaluation of the previous frame, whose last substep is that very
    // evaluation: asked for again it would be a cycle, so it steps here.
    const MDGContext context = block.context();
    MTime running;
    if (i == k && !context.isNormal() && context.getTime(running) &&
        running.as(MTime::uiUnit()) == qMaya::uiTimeValue(ti)) {
      s = stepOnce(block, params, T / (n * fps), ti, caching);
      if (caching && creature) {
        auto [first, last] = creature->getCacheTimeRange();
        if (std::isnan(first) || std::isnan(last)) std::tie(first, last) = std::make_pair(0.0, -1.0);
        setCachedFrameRange(thisMObject(), first, last);
      }
    } else {
      // A nested evaluation reads all animated inputs at ti, which the present block can't do.
      // With 4 substeps from 10, asking for 10.25 re-enters compute, finds the world 0.25 away,
      // more than half a substep, and takes the single-step branch. The next request, for 10.5,
      // starts from 10.25 with 3 substeps left and again needs one.
      s = evaluateSolvedAt(qMaya::uiTimeValue(ti));
    }
    if (!s) {
      QERR << "Failure computing on frame " << ti;
      computation.endComputation();
      return s;
    }
  }
  computation.endComputation();
  return MStatus::kSuccess;
}

// Takes one timestep of dt seconds and leaves the world at `target`. Inputs and settings are read
// from the block first and then written to the creature, since they may be animated; hostTime
// moves on only after the step has succeeded, so a failed step doesn't claim the new time.
MStatus qSolver::stepOnce(MDataBlock& block, const qSolverParamsData& params, double dt, double target,
                          bool caching) {
  (void)params;
  if (!creature) {
    QERR << "Failure in creature solver. Creature is null.";
    return MStatus::kFailure;
  }
  const auto started = std::chrono::steady_clock::now();
  MStatus s;
  for (auto pass : {&qSolver::updateMuscleParameters, &qSolver::updateAttachmentParameters,
                    &qSolver::updateTissueParameters}) {
    s = (this->*pass)(block);
    if (!s) {
      QERR << "";
      return s;
    }
  }
  const bool collisions = qMaya::inputBool(block, ab_collisionDetection, &s);
  if (!s) {
    QERR << "Failed to read collisionDetection attribute";
    return s;
  }
  const double spacing = qMaya::inputDoubleClamped(block, ad_collisionPointSpacing, 1e-6, 1e99, &s);
  if (!s) {
    QERR << "Failed to read collisionPointSpacing attribute";
    return s;
  }
  short integrator = qMaya::inputShort(block, ae_integrator, &s);
  if (!s) {
    QERR << "Failed to read integrator attribute";
    return s;
  }
  const int iterations = block.inputValue(ai_maxNewtonIterations).asInt();
  const double massDamping = qMaya::inputDoubleAtLeast(block, ad_massDamping, 0.0, &s);
  if (!s) {
    QERR << "Failed to read massDamping attribute";
    return s;
  }
  const double stiffnessDamping = qMaya::inputDoubleAtLeast(block, ad_stiffnessDamping, 0.0, &s);
  if (!s) {
    QERR << "Failed to read stiffnessDamping attribute";
    return s;
  }
  MDataHandle gravity = block.inputValue(ac_gravity, &s);
  if (!s) {
    QERR << "Error: getting a handle on gravity - qSolver";
    return s;
  }
  const Eigen::Vector3d g(gravity.child(ad_gravityX).asDouble(), gravity.child(ad_gravityY).asDouble(),
                          gravity.child(ad_gravityZ).asDouble());
  // The cast makes one comparison cover both ends: -1 becomes 65535 and is caught along with 4.
  if (static_cast<unsigned short>(integrator) > 3) {
    QWARN << "Invalid integrator type: " << integrator << ". Using BackwardEuler.";
    integrator = 0;
  }
  creature->setGravity(g);
  creature->setMassDamping(massDamping);
  creature->setStiffnessDamping(stiffnessDamping);
  // A connected value may be 0 or negative, and the solver still gets at least one iteration.
  creature->maxNewtonIterations = std::max(1, iterations);
  creature->setCollisionPointSpacing(spacing);

  const double R = qMaya::uiTimeValue(target);
  try {
    // The first length is in seconds and the second in UI time units: a quarter frame at 24 frames
    // per second is 1/96 and 0.25.
    creature->step(dt, R - creature->hostTime, collisions, integrator);
    creature->hostTime = R;
    // Stored after the step, so the cache holds the finished state under the time that stepToTime
    // will look for.
    if (caching) creature->storeFrame(R);
  } catch (const std::exception& e) {
    // The exception becomes a status here, and compute then asks the creature whether the failure
    // was numerical.
    QERR << "Creature timestep failed due to exception: " << e.what();
    return MStatus::kFailure;
  }
  std::swap(bonePositions, previousBonePositions);
  const float elapsed = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
  QLOG(corelog::Verbosity_INFO) << "Single timestep complete; step to frame " << R << "; wall clock time "
                                << elapsed << "s";
  return MStatus::kSuccess;
}

// Pulls this node's own output at time x for the effect it has: compute runs in that context and
// moves the shared world. The result is thrown away, and success says the evaluation ran, not that
// the world reached x, so a caller that depends on this checks hostTime.
MStatus qSolver::evaluateSolvedAt(double x) {
  const MDGContext context(MTime(x, MTime::uiUnit()));
  const MPlug plug(thisMObject(), ax_oSolved);
  MStatus s;
  MDataHandle handle = qMaya::plugAsDataHandleInContext(plug, context, &s);
  handle.asPluginData();
  // A data handle taken from a plug belongs to the caller and has to be released through that
  // plug, or its data leaks with each nested evaluation.
  plug.destructHandle(handle);
  return s;
}
