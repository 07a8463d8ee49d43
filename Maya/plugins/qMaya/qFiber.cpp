/*
 * Turns a tissue arriving on iGeo into a muscle and leaves its points untouched. Each compute
 * serves one output: oGeo passes the incoming record on, oMuscle carries the two builders and the
 * current contraction settings. A start-frame record that holds a soft body builder also refills
 * the fibre builder from the painted values, and that builder then serves the later frames. The
 * builders, end vertex lists and matrix live on the node between computes, so approximateAsCurve
 * depends on an earlier start-frame compute. Losing one of the three main connections drops the
 * builders.
 */
#include "Maya/plugins/qMaya/qFiber.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MItGeometry.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qLineOfActionData.h"
#include "Maya/plugins/qMaya/qMuscleData.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qFiber::kTypeName("qFiber");
// Maya scene files identify a node by this id, so changing it would leave saved nodes unreadable.
const MTypeId qFiber::kTypeId(0x123B, 0x9C);

MObject qFiber::ad_strength;
MObject qFiber::ae_strengthExp;
MObject qFiber::ad_contractionLimit;
MObject qFiber::ad_excitation;
MObject qFiber::at_endPoints;
MObject qFiber::ab_enableMuscleGrowth;
MObject qFiber::ad_muscleGrowthScale;
MObject qFiber::ab_useLoaForMuscleGrowth;
MObject qFiber::ax_iGeo;
MObject qFiber::ax_oMuscle;
MObject qFiber::ax_oGeo;
MObject qFiber::ax_iLineOfActionData;

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that logs.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

MStatus qFiber::initialize() {
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;

  ad_strength = n.create("strength", "stR", MFnNumericData::kDouble, 12.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(ad_strength);

  // The value is used as a power of ten by readStrength; the default 3 together with the default
  // strength 12 gives 12 * 10^3 = 12000.
  ae_strengthExp = e.create("strengthExp", "stE", 3, &QSTATUS.status);
  QSTATUS = e.setKeyable(true);
  QSTATUS = qMaya::addExponentEnumFields(e, false);
  QSTATUS = addAttribute(ae_strengthExp);

  ad_contractionLimit = n.create("contractionLimit", "clim", MFnNumericData::kDouble, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setMax(1.0);
  QSTATUS = addAttribute(ad_contractionLimit);

  ad_excitation = n.create("excitation", "eX", MFnNumericData::kDouble, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setMax(1.0);
  QSTATUS = addAttribute(ad_excitation);

  // Not connectable but still storable, as attributes are by default, so the painted values are
  // saved with the scene. The array holds one value per vertex, and readEndPoints corrects its
  // length when the mesh has changed.
  at_endPoints = t.create("endPoints", "epts", MFnData::kDoubleArray, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setConnectable(false);
  QSTATUS = addAttribute(at_endPoints);

  ab_enableMuscleGrowth = n.create("enableMuscleGrowth", "eMg", MFnNumericData::kBoolean, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_enableMuscleGrowth);

  ad_muscleGrowthScale = n.create("muscleGrowthScale", "mG", MFnNumericData::kDouble, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(ad_muscleGrowthScale);

  ab_useLoaForMuscleGrowth = n.create("useLoaForMuscleGrowth", "uLF", MFnNumericData::kBoolean, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_useLoaForMuscleGrowth);

  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  // On disconnection the plug falls back to its default, a null object, so computeImpl doesn't go
  // on working with the last tissue's record.
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iGeo);

  ax_oMuscle = t.create("oMuscle", "oMus", qMuscleData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oMuscle);

  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oGeo);

  ax_iLineOfActionData =
      t.create("iLineOfActionData", "iLoAd", qLineOfActionData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setConnectable(true);
  QSTATUS = t.setStorable(false);
  // The same reset lets readLineOfAction return null once the line of action is unplugged, which
  // switches hasLineOfAction off in the next muscle record.
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iLineOfActionData);

  // Has to come after every addAttribute above, since Maya accepts dependencies only between
  // attributes the node already has. weightList and envelope are inherited from the deformer;
  // without them here, painting the falloff or moving the envelope would not dirty the outputs. A
  // new input read in computeImpl must be listed too.
  QSTATUS = qMaya::attributeAffectsAll({ad_strength, ae_strengthExp, ad_contractionLimit, ad_excitation, ax_iGeo,
                                        at_endPoints, ax_iLineOfActionData, weightList, envelope,
                                        ab_enableMuscleGrowth, ad_muscleGrowthScale, ab_useLoaForMuscleGrowth},
                                       {ax_oGeo, ax_oMuscle});
  return MStatus::kSuccess;
}

// This can't be done in the constructor, because the node's MObject doesn't exist until
// construction is over.
void qFiber::postConstructor() {
  MPxDeformerNode::postConstructor();
  const MObject self = thisMObject();
  MPlug(self, weightList).setKeyable(false);
  MPlug(self, weights).setKeyable(false);
}

// Pairs iGeo with oGeo in both directions, so that Maya can join the upstream tissue to the
// downstream node when this one is deleted. Other plugs get the base answer.
MPlug qFiber::passThroughToOne(const MPlug& plug) const {
  if (plug == ax_iGeo) return MPlug(thisMObject(), ax_oGeo);
  if (plug == ax_oGeo) return MPlug(thisMObject(), ax_iGeo);
  return MPxNode::passThroughToOne(plug);
}

bool qFiber::releaseIfDisconnected() {
  const MObject self = thisMObject();
  if (MPlug(self, ax_iGeo).isConnected() && MPlug(self, ax_oGeo).isConnected() &&
      MPlug(self, ax_oMuscle).isConnected())
    return false;
  // Resetting drops this node's share only; a muscle record written earlier holds its own shared
  // pointers. The end vertex lists stay as they were, so approximateAsCurve tests the builders as
  // well as the lists.
  fiberBuilder.reset();
  softBodyBuilder.reset();
  return true;
}

// Called once per requested plug, so a start frame on which both outputs are pulled refills the
// fibre builder twice from the same inputs. Unknown plugs are refused before the connection test,
// so a request for one can't release the builders.
MStatus qFiber::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != ax_oGeo && plug != ax_oMuscle) return MStatus::kUnknownParameter;
  if (releaseIfDisconnected()) return MStatus::kFailure;

  MDataHandle in = block.inputValue(ax_iGeo, &QSTATUS.status);
  MPxData* data = in.asPluginData();
  // The type id is compared before the static_cast below, which has no check of its own.
  if (!data || data->typeId() != qGeoData::kTypeId) {
    QERR << typeName() << ":" << name() << " cannot compute because iGeo";
    return MStatus::kFailure;
  }
  auto* input = static_cast<qGeoData*>(data);
  // Taken on every compute, not just at the start frame, so approximateAsCurve places the
  // start-frame end vertices with the latest matrix.
  S = input->matrix;
  // On other frames the builders stay as they are, so repainting endPoints or falloff later has no
  // effect on the fibre until the start frame is computed again. The plain settings below still go
  // out on each oMuscle compute.
  if (input->atStartFrame && input->softBodyBuilder) {
    updateFiberBuilder(block, input->softBodyBuilder);
    // Stored after the update, so if reading the inputs throws, the node keeps the soft body
    // builder it had.
    softBodyBuilder = input->softBodyBuilder;
  }

  if (plug == ax_oGeo) {
    writeOutputGeo(block, *input);
  } else {
    const qLineOfActionData* lineOfAction = readLineOfAction(block);
    const float excitation = qMaya::inputDoubleClampedAsFloat(block, ad_excitation, 0.0f, 1.0f, &QSTATUS.status);
    const float strength = readStrength(block);
    const float limit = qMaya::inputDoubleClampedAsFloat(block, ad_contractionLimit, 0.0f, 1.0f, &QSTATUS.status);
    const bool growth = qMaya::inputBool(block, ab_enableMuscleGrowth, &QSTATUS.status);
    const double growthScale = qMaya::inputDoubleAtLeast(block, ad_muscleGrowthScale, 0.0, &QSTATUS.status);
    const bool useLineOfAction = qMaya::inputBool(block, ab_useLoaForMuscleGrowth, &QSTATUS.status);
    const float env = qMaya::inputFloat(block, envelope, &QSTATUS.status);
    writeMuscleData(block, env, excitation, strength, limit, growth, growthScale, useLineOfAction, lineOfAction);
  }
  return MStatus::kSuccess;
}

// Returns null when nothing is connected or the data is of another type; callers take null to mean
// a muscle without a line of action. The pointer belongs to the data block, so it is used within
// the same compute and not kept.
const qLineOfActionData* qFiber::readLineOfAction(MDataBlock& block) {
  MDataHandle h = block.inputValue(ax_iLineOfActionData, &QSTATUS.status);
  MPxData* data = h.asPluginData();
  return data && data->typeId() == qLineOfActionData::kTypeId ? static_cast<const qLineOfActionData*>(data)
                                                               : nullptr;
}

int qFiber::inputVertexCount(MDataBlock& block) {
  // Here input is the deformer's inherited array attribute, not the record that computeImpl calls
  // by the same name.
  MArrayDataHandle inputs = block.inputArrayValue(input, &QSTATUS.status);
  if (inputs.elementCount() != 1)
    throw std::runtime_error(std::string("input geometry array length != 1 - qFiber ") + name().asChar());
  MDataHandle geometry = inputs.inputValue(&QSTATUS.status).child(inputGeom);
  // The second argument opens the geometry read-only, as it is only counted.
  MItGeometry it(geometry, true);
  return std::max(it.count(), 0);
}

// Sorts the vertices into the two ends by their painted value and leaves out those in between.
// Values 0.05, 0.5 and 0.95 give head {0} and tail {2}. Both lists come out in ascending vertex
// order, and either may be empty.
void qFiber::readEndPoints(MDataBlock& block, std::vector<int>& head, std::vector<int>& tail) {
  const int n = inputVertexCount(block);
  MDataHandle h = block.inputValue(at_endPoints, &QSTATUS.status);
  MFnDoubleArrayData fn(h.data(), &QSTATUS.status);
  MDoubleArray values = fn.array(&QSTATUS.status);
  if (static_cast<int>(values.length()) != n) {
    // The mesh has gained or lost vertices since painting. With 3 stored values and 5 vertices,
    // indices 3 and 4 are filled with 0.5; with more values than vertices the surplus is cut off
    // and the loop is skipped. The result goes back into the block, so the next read finds a
    // matching length.
    const unsigned int old = values.length();
    QSTATUS = values.setLength(static_cast<unsigned int>(n));
    // Vertices added at the end belong to neither end.
    for (unsigned int i = old; i < static_cast<unsigned int>(n); ++i) values[i] = 0.5;
    MFnDoubleArrayData written;
    MObject object = written.create(values, &QSTATUS.status);
    MDataHandle out = block.outputValue(at_endPoints, &QSTATUS.status);
    QSTATUS = out.set(object);
  }
  head.clear();
  tail.clear();
  head.reserve(100);
  tail.reserve(100);
  // The thresholds are 0.1 and 0.9 as single-precision values.
  const double headLimit = static_cast<double>(0.1f), tailLimit = static_cast<double>(0.9f);
  for (int i = 0; i < n; ++i) {
    const double v = values[static_cast<unsigned int>(i)];
    if (v <= headLimit)
      head.push_back(i);
    else if (v >= tailLimit)
      tail.push_back(i);
  }
}

// Fills one weight per vertex from the deformer's own painted weights under geometry index 0. The
// envelope is not multiplied in; it travels separately in the muscle record.
void qFiber::readFalloff(MDataBlock& block, std::vector<float>& falloff) {
  const int n = inputVertexCount(block);
  falloff.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) falloff[static_cast<std::size_t>(i)] = weightValue(block, 0, static_cast<unsigned>(i));
}

// Combines the keyable mantissa and the exponent into one number: strength 2.5 with exponent 4
// gives 25000. Negative strengths are raised to 0 first.
float qFiber::readStrength(MDataBlock& block) {
  const float strength = qMaya::inputDoubleAtLeastAsFloat(block, ad_strength, 0.0f, &QSTATUS.status);
  const short exponent = qMaya::inputShort(block, ae_strengthExp, &QSTATUS.status);
  return strength * std::pow(10.0f, static_cast<float>(exponent));
}

void qFiber::updateFiberBuilder(MDataBlock& block, const std::shared_ptr<Orvane::SoftBodyBuilder>& softBody) {
  // Built once with a placeholder name and no ends, then refilled in place by the setters below.
  // Muscle records share this same object, so they see the new settings without being handed a new
  // pointer.
  if (!fiberBuilder)
    fiberBuilder = std::make_shared<Orvane::FiberBuilder>("muscle_default_name", softBody->getSurfaceMesh(),
                                                          std::vector<int>(), std::vector<int>());
  readEndPoints(block, headVertices, tailVertices);
  fiberBuilder->setHeadVertices(headVertices);
  fiberBuilder->setTailVertices(tailVertices);
  std::vector<float> falloff;
  readFalloff(block, falloff);
  fiberBuilder->setFalloff(std::move(falloff));
  fiberBuilder->setStrength(readStrength(block));
  fiberBuilder->setContractionLimit(
      qMaya::inputDoubleClampedAsFloat(block, ad_contractionLimit, 0.0f, 1.0f, &QSTATUS.status));
  // Stays empty without a line of action and is passed on all the same, so that a spec set at an
  // earlier start frame doesn't survive a disconnection.
  boost::optional<Orvane::LineOfActionSpec> lineSettings;
  if (const qLineOfActionData* lineOfAction = readLineOfAction(block)) lineSettings = lineOfAction->settings();
  fiberBuilder->setLineOfActionSpec(lineSettings);
  // Set each time because the node may have been renamed since the builder was made.
  fiberBuilder->setName(name().asChar());
}

void qFiber::writeMuscleData(MDataBlock& block, float envelopeValue, float excitation, float strength,
                             float contractionLimit, bool growth, double growthScale, bool useLineOfAction,
                             const qLineOfActionData* lineOfAction) {
  MDataHandle out = block.outputValue(ax_oMuscle, &QSTATUS.status);
  MPxData* existing = out.asPluginData();
  // A record already held by the output is reused and overwritten in place; a new one is created
  // when there is none or it has another type. The object variable stays null on reuse, which is
  // how the end of the method knows whether a new object must be stored.
  qMuscleData* record = existing && existing->typeId() == qMuscleData::kTypeId ? static_cast<qMuscleData*>(existing)
                                                                                : nullptr;
  MObject object;
  if (!record) {
    MFnPluginData fn;
    object = fn.create(qMuscleData::kTypeId, &QSTATUS.status);
    record = dynamic_cast<qMuscleData*>(fn.data(&QSTATUS.status));
    if (!record) QSTATUS = MStatus(MStatus::kFailure);
  }
  // Both pointers are still empty if no start frame has been computed since the node was made or
  // last released, so a reader has to test them.
  record->softBodyBuilder = softBodyBuilder;
  record->fiberBuilder = fiberBuilder;
  record->envelope = envelopeValue;
  record->excitation = excitation;
  record->strength = strength;
  record->contractionLimit = contractionLimit;
  record->muscleGrowthEnabled = growth;
  record->muscleGrowthScale = growthScale;
  record->useLineOfActionForGrowth = useLineOfAction;
  record->hasLineOfAction = lineOfAction != nullptr;
  // Without a line of action the length and values of a reused record keep their old contents, so
  // readers must look at hasLineOfAction first.
  if (lineOfAction) {
    record->lineOfActionLength = lineOfAction->length;
    record->lineOfActionValues = {lineOfAction->maxExcitation, lineOfAction->stretchBias,
                                  lineOfAction->posSensitivity, lineOfAction->velSensitivity,
                                  lineOfAction->accSensitivity};
  }
  if (!object.isNull()) QSTATUS = out.set(object);
  // Needed on the reuse path in particular, where nothing is set on the handle and the plug would
  // otherwise not be marked up to date here.
  QSTATUS = block.setClean(ax_oMuscle);
}

void qFiber::writeOutputGeo(MDataBlock& block, qGeoData& in) {
  MDataHandle out = block.outputValue(ax_oGeo, &QSTATUS.status);
  MPxData* existing = out.asPluginData();
  qGeoData* record = existing && existing->typeId() == qGeoData::kTypeId ? static_cast<qGeoData*>(existing) : nullptr;
  MObject object;
  if (!record) {
    MFnPluginData fn;
    object = fn.create(qGeoData::kTypeId, &QSTATUS.status);
    record = dynamic_cast<qGeoData*>(fn.data(&QSTATUS.status));
    if (!record) QSTATUS = MStatus(MStatus::kFailure);
  }
  record->copy(in);
  if (!object.isNull()) QSTATUS = out.set(object);
  QSTATUS = block.setClean(ax_oGeo);
  // Clears the flag on the incoming record itself, after the copy has been taken, so the copy is
  // made while the flag still has the value it arrived with. A compute of oMuscle doesn't touch
  // it.
  in.changed = false;
}

MStatus qFiber::approximateAsCurve(std::vector<Eigen::Vector3d>& points) {
  points.clear();
  if (!fiberBuilder || !softBodyBuilder) {
    MObject keep;
    // Reading the plug's value makes Maya compute oMuscle if it is dirty, which may fill both
    // builders. The value itself is not used, and the test is repeated because the compute may
    // fail or fall on a later frame.
    MPlug(thisMObject(), ax_oMuscle).getValue(keep);
  }
  if (!fiberBuilder || !softBodyBuilder) {
    QERR << "Cannot approximate muscle as curve - qFiber hasn't computed yet.";
    return MStatus::kFailure;
  }
  // Also guards the averages below, which divide by the size of each list.
  if (headVertices.empty() || tailVertices.empty()) {
    QERR << "Cannot approximate muscle as curve - no stored endpoints.";
    return MStatus::kFailure;
  }
  const std::shared_ptr<Orvane::TriMeshData>& surface = softBodyBuilder->getSurfaceMesh();
  const int n = surface ? static_cast<int>(surface->positions.size()) : 0;
  // The lists were cached at a start frame while the surface is read now, so each index is checked
  // against the current positions. All checks come before the first push_back, so a failure
  // returns with points empty.
  for (const std::vector<int>* list : {&headVertices, &tailVertices})
    for (int v : *list)
      if (v < 0 || v >= n) {
        QERR << "Cannot approximate muscle as curve - cached endpoints are inconsistent with the mesh.";
        return MStatus::kFailure;
      }
  for (const std::vector<int>* list : {&headVertices, &tailVertices}) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (int v : *list) sum += surface->positions[static_cast<std::size_t>(v)];
    // The centroid is taken in the mesh's own space and then transformed: head vertices at (0,0,0)
    // and (2,0,0) average to (1,0,0), and S moves that one point.
    points.push_back(S * (sum / static_cast<double>(list->size())));
  }
  return MStatus::kSuccess;
}
