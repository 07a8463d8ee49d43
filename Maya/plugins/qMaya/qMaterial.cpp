/*
 * Lays this node's material values over the per-vertex maps and attaches them to the geometry
 * record that passes from iGeo to oGeo. A request for oGeo goes through computeImpl to
 * applyMaterial, which copies the record and points the copy at this node's maps. At the start
 * frame it also gathers the settings with readValues and the painting with readWeights, and calls
 * rebuildMaps if either, or the upstream maps, differ from the last build. lastWeights, lastValues
 * and lastUpstreamMaps remember that build, so they must change together with the maps.
 * connectionBroken spoils the first two to force the next rebuild.
 */
#include "Maya/plugins/qMaya/qMaterial.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MItGeometry.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qMaterial::kTypeName("qMaterial");
// Maya binary scene files identify a node by this id, so changing it would stop saved scenes from
// finding the type.
const MTypeId qMaterial::kTypeId(0x123B, 0x9a);

// These handles are shared by all nodes of the type and stay null until initialize fills them.
MObject qMaterial::ad_youngsModulus;
MObject qMaterial::ae_youngsModulusExp;
MObject qMaterial::ad_poissonsRatio;
MObject qMaterial::ad_volumeConservation;
MObject qMaterial::ae_volumeConservationExp;
MObject qMaterial::ad_massDensity;
MObject qMaterial::ad_tensileStiffness;
MObject qMaterial::ae_tensileStiffnessExp;
MObject qMaterial::ad_shearStiffness;
MObject qMaterial::ae_shearStiffnessExp;
MObject qMaterial::ad_bendStiffness;
MObject qMaterial::ae_bendStiffnessExp;
MObject qMaterial::ad_clothMassDensity;
MObject qMaterial::ad_restScale;
MObject qMaterial::ad_pressure;
MObject qMaterial::ad_surfaceTension;
MObject qMaterial::ax_iGeo;
MObject qMaterial::ax_oGeo;

// The loggers are macros so that __FILE__ and __LINE__ name the place of the message.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QWARN corelog::StreamLogger(corelog::Verbosity_WARNING, __FILE__, __LINE__)

namespace {

using Property = Orvane::MaterialProperty;
// A property's enumerator is its position both in Values and in the arrays of qMaterialMaps, so
// the two have to keep the same order.
constexpr std::size_t index(Property p) { return static_cast<std::size_t>(p); }

// The single-precision 0.001 by which the biharmonic model scales Young's modulus.
constexpr double kBiharmonicScale = 0.0010000000474974513;

// Equal element by element; a NaN is unequal.
template <class A>
bool sameElements(const A& a, const A& b) {
  // The length test matters for lastWeights, which is empty before the first build and after a
  // broken connection: an empty vector never equals the weights of a body that has vertices.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Creates one double setting and registers it. min and max are ignored unless their flag is set.
// The attribute is not keyable, so it needs the channel box flag to be shown there at all.
MStatus addDouble(MObject& attribute, const char* longName, const char* shortName, double value, bool hasMin,
                  double min, bool hasMax = false, double max = 0.0) {
  MFnNumericAttribute n;
  attribute = n.create(longName, shortName, MFnNumericData::kDouble, value, &QSTATUS.status);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  if (hasMin) QSTATUS = n.setMin(min);
  if (hasMax) QSTATUS = n.setMax(max);
  QSTATUS = MPxNode::addAttribute(attribute);
  return MStatus::kSuccess;
}

// Creates the power of ten that goes with a mantissa setting. readValues uses the enum's stored
// number directly as the exponent, so each field's value must be the exponent itself, not its
// position in the menu. The default range takes the common field list and another range, such as
// that of the bend stiffness, has its fields made for it.
MStatus addExponent(MObject& attribute, const char* longName, const char* shortName, short value, int first = 0,
                    int end = 13) {
  MFnEnumAttribute e;
  attribute = e.create(longName, shortName, value, &QSTATUS.status);
  if (first == 0 && end == 13)
    QSTATUS = qMaya::addExponentEnumFields(e, false);
  else
    QSTATUS = qMaya::addExponentEnumFieldRange(e, first, end, false);
  QSTATUS = e.setKeyable(false);
  QSTATUS = e.setChannelBox(true);
  QSTATUS = MPxNode::addAttribute(attribute);
  return MStatus::kSuccess;
}

// Sets the flags on the plugs of one node, not on the attributes, so other nodes of the type keep
// showing the settings.
MStatus hidePlugs(const MObject& node, std::initializer_list<const MObject*> attributes) {
  for (const MObject* attribute : attributes) {
    MPlug plug(node, *attribute);
    QSTATUS = plug.setKeyable(false);
    QSTATUS = plug.setChannelBox(false);
  }
  return MStatus::kSuccess;
}

}  // namespace

MStatus qMaterial::initialize() {
  addDouble(ad_youngsModulus, "youngsModulus", "yM", 12.0, true, 0.0);
  addExponent(ae_youngsModulusExp, "youngsModulusExp", "yme", 3);
  // The limits are the same numbers that readValues passes when it reads the ratio, so a change to
  // one belongs in both. The default goes through float and is therefore the single-precision 0.4.
  addDouble(ad_poissonsRatio, "poissonsRatio", "pR", static_cast<double>(0.4f), true, -0.99, true, 0.499);
  addDouble(ad_volumeConservation, "volumeConservation", "iCN", 0.0, true, 0.0);
  addExponent(ae_volumeConservationExp, "volumeConservationExp", "iCNexp", 6);
  addDouble(ad_massDensity, "massDensity", "mD", 1060.0, true, 0.0);
  addDouble(ad_tensileStiffness, "tensileStiffness", "tSt", 5.0, true, 0.0);
  addExponent(ae_tensileStiffnessExp, "tensileStiffnessExp", "tse", 3);
  addDouble(ad_shearStiffness, "shearStiffness", "sSt", 5.0, true, 0.0);
  addExponent(ae_shearStiffnessExp, "shearStiffnessExp", "sse", 2);
  addDouble(ad_bendStiffness, "bendStiffness", "bSt", 1.0, true, 0.0);
  addExponent(ae_bendStiffnessExp, "bendStiffnessExp", "bSe", -5, -10, 11);
  addDouble(ad_clothMassDensity, "clothMassDensity", "cmD", static_cast<double>(0.1f), true, 0.0);
  addDouble(ad_restScale, "restScale", "rSt", 1.0, true, 0.0);
  // Pressure and surface tension have no lower limit, so negative values can be entered; the
  // minimum passed here is ignored.
  addDouble(ad_pressure, "pressure", "pW", 0.0, false, 0.0);
  addDouble(ad_surfaceTension, "surfaceTension", "sT", 0.0, false, 0.0);

  MFnTypedAttribute t;
  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  // The record is computed data and is not saved with the scene. With kReset the input falls back
  // to its default when its connection is removed, instead of keeping the last record.
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iGeo);
  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oGeo);

  // Any setting, the incoming record, the painted weights or the envelope makes oGeo dirty. A new
  // setting must be added here as well, or editing it would not trigger a compute.
  QSTATUS = qMaya::attributeAffectsAll(
      {ad_youngsModulus, ae_youngsModulusExp, ad_poissonsRatio, ad_volumeConservation, ae_volumeConservationExp,
       ad_massDensity, ad_tensileStiffness, ae_tensileStiffnessExp, ad_shearStiffness, ae_shearStiffnessExp,
       ad_bendStiffness, ae_bendStiffnessExp, ad_clothMassDensity, ad_restScale, ad_pressure, ad_surfaceTension,
       ax_iGeo, weightList, envelope},
      {ax_oGeo});
  return MStatus::kSuccess;
}

// The maps object is created once and lives as long as the node holds it; rebuilds rewrite its
// contents in place, so records that refer to it stay attached. The -1 fill is only a starting
// value: lastWeights is empty, which already forces the first build for a body with vertices.
qMaterial::qMaterial() : maps(std::make_shared<qMaterialMaps>()) { lastValues.fill(-1.0); }

qMaterial::~qMaterial() = default;

// The node's MObject is not available in the constructor, so plug flags are set here. The weights
// and the envelope are inherited attributes, and setting them through plugs changes them for this
// node only.
void qMaterial::postConstructor() {
  MPxDeformerNode::postConstructor();
  const MObject self = thisMObject();
  MPlug(self, weightList).setKeyable(false);
  MPlug(self, weights).setKeyable(false);
  MPlug env(self, envelope);
  env.setKeyable(false);
  env.setChannelBox(true);
}

// Losing either record connection makes the remembered build invalid: the empty weights and the
// huge values match no ordinary settings, so the next start-frame compute rebuilds the maps.
// Writing iGeo's own value back is a set without a new value, meant to dirty what depends on it.
// kUnknownParameter tells Maya that its default handling of the disconnection should still run.
MStatus qMaterial::connectionBroken(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_oGeo || plug == ax_iGeo) {
    lastWeights.clear();
    lastValues.fill(static_cast<double>(std::numeric_limits<float>::max()));
    MPlug in(thisMObject(), ax_iGeo);
    const MObject current = in.asMObject();
    in.setMObject(current);
  }
  return MStatus::kUnknownParameter;
}

// Pairs iGeo with oGeo so that Maya can join the neighbours directly when this node is deleted
// from the middle of a chain. Other plugs keep the deformer's own pairing.
MPlug qMaterial::passThroughToOne(const MPlug& plug) const {
  if (plug == ax_iGeo) return MPlug(thisMObject(), ax_oGeo);
  if (plug == ax_oGeo) return MPlug(thisMObject(), ax_iGeo);
  return MPxDeformerNode::passThroughToOne(plug);
}

MStatus qMaterial::computeImpl(const MPlug& plug, MDataBlock& block) {
  // kUnknownParameter is Maya's answer for a plug that is not computed here.
  if (plug != ax_oGeo) return MStatus::kUnknownParameter;
  return applyMaterial(block);
}

// Elements beyond the shorter of the two vectors are left alone. A weight of 0 keeps the old entry
// and 1 replaces it: with w = 0.25, an entry of 100 and a value of 200 give 0.75 * 100 + 0.25 *
// 200 = 125.
void qMaterial::blendMap(const std::vector<float>& vertexWeights, std::vector<float>& map, float value) {
  const std::size_t n = std::min(vertexWeights.size(), map.size());
  const float* w = vertexWeights.data();
  float* m = map.data();
  for (std::size_t i = 0; i < n; ++i) m[i] = (1.0f - w[i]) * m[i] + w[i] * value;
}

// Rest scale, pressure and surface tension are in neither this group nor the tissue group, so they
// stay visible whichever group is hidden.
MStatus qMaterial::hideClothAttributes(const MObject& node) {
  return hidePlugs(node, {&ad_tensileStiffness, &ae_tensileStiffnessExp, &ad_shearStiffness, &ae_shearStiffnessExp,
                          &ad_bendStiffness, &ae_bendStiffnessExp, &ad_clothMassDensity});
}

MStatus qMaterial::hideTissueAttributes(const MObject& node) {
  return hidePlugs(node, {&ad_youngsModulus, &ae_youngsModulusExp, &ad_poissonsRatio, &ad_massDensity,
                          &ad_volumeConservation, &ae_volumeConservationExp});
}

void qMaterial::rebuildMaps(const std::vector<float>& vertexWeights, const qMaterialMaps* upstream,
                            const Values& values, const Orvane::SoftBodyBuilder& builder) {
  const std::size_t n = vertexWeights.size();
  // Without upstream maps this stays true, so the branch for differing lengths can dereference
  // upstream freely.
  bool sameSize = true;
  if (upstream)
    for (const auto& map : upstream->maps) sameSize = sameSize && map.size() == n;
  if (!sameSize) {
    // Upstream maps of another length (a stale upstream node): copy, then
    // blend what the weights cover.
    for (auto& map : maps->maps) map.resize(n);
    maps->assignFrom(upstream, builder);
    for (std::size_t k = 0; k < values.size(); ++k)
      blendMap(vertexWeights, maps->maps[k], static_cast<float>(values[k]));
    // The whole upstream set is kept, with its own lengths, so that the next equals call compares
    // like with like and an unchanged upstream does not cause another rebuild.
    lastUpstreamMaps = *upstream;
    return;
  }
  // The copy of the maps before this node, the copy kept for the next
  // comparison and the blend, in one pass per map.
  const float* w = vertexWeights.data();
  const Orvane::MaterialValues& defaults = builder.getMaterialDefaults();
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Narrowed once per map, so that the blend runs in single precision just as in blendMap.
    const float value = static_cast<float>(values[k]);
    std::vector<float>& out = maps->maps[k];
    out.resize(n);
    float* m = out.data();
    if (upstream) {
      std::vector<float>& kept = lastUpstreamMaps.maps[k];
      // Must have its full length before the raw pointer is taken, since the loop writes through
      // that pointer.
      kept.resize(n);
      const float* u = upstream->maps[k].data();
      float* c = kept.data();
      for (std::size_t i = 0; i < n; ++i) {
        const float before = u[i];
        c[i] = before;
        // Reads the upstream entry, never this node's previous result, so repeated rebuilds do not
        // pile up. An upstream 1000 under a value of 3000 at weight 0.5 gives 2000 each time.
        m[i] = (1.0f - w[i]) * before + w[i] * value;
      }
    } else {
      // With no upstream maps the builder's default stands in for the layer below. applyMaterial
      // passes weights of 1 in this case, so the result is the node's own value.
      const float before = defaults[k];
      for (std::size_t i = 0; i < n; ++i) m[i] = (1.0f - w[i]) * before + w[i] * value;
      // Swapping with an empty vector frees the storage and leaves the kept map empty, which is
      // what allEmpty looks for in applyMaterial while there is still no upstream.
      std::vector<float>().swap(lastUpstreamMaps.maps[k]);
    }
  }
}

void qMaterial::readWeights(MDataBlock& block, std::vector<float>& out) {
  // One pass over the painted elements of geometry 0 (unset ones stay 1, as
  // weightValue gives them); elements beyond the surface's points are ignored.
  MStatus s;
  MArrayDataHandle list = block.inputArrayValue(weightList, &s);
  // If geometry 0 has no entry, nothing has been painted and the weights stay as the caller filled
  // them.
  if (!s || !list.jumpToElement(0)) return;
  MDataHandle entry = list.inputValue(&s);
  if (!s) return;
  MArrayDataHandle painted(entry.child(weights));
  const unsigned int count = painted.elementCount(&s);
  for (unsigned int e = 0; s && e < count; ++e) {
    if (!painted.jumpToArrayElement(e)) break;
    // The array is sparse: e counts the stored elements, while the logical index is the vertex
    // number. If only vertices 5 and 9 are painted, e runs over 0 and 1 and v is 5 and then 9.
    const unsigned int v = painted.elementIndex(&s);
    if (!s) break;
    if (v < out.size()) out[v] = painted.inputValue(&s).asFloat();
  }
}

// Reads the settings and joins each mantissa with its exponent. The output is written only after
// every read has succeeded, so a failure leaves v untouched.
MStatus qMaterial::readValues(MDataBlock& block, bool biharmonic, Values& v) {
  MStatus s;
// The statement is expanded without braces so that the constant it declares remains visible below;
// the macro therefore cannot be the body of an unbraced if.
#define READ(statement, message) \
  statement;                     \
  if (!s) {                      \
    QERR << message;             \
    return s;                    \
  }
  READ(const double youngs = qMaya::inputDoubleAtLeast(block, ad_youngsModulus, 0.0, &s),
       "Error: reading youngsModulus: qMaterial")
  READ(const short youngsExp = qMaya::inputShort(block, ae_youngsModulusExp, &s),
       "Error: retrieving youngsModulusExp attribute: qMaterial")
  READ(const double poisson = qMaya::inputDoubleClamped(block, ad_poissonsRatio, -0.99, 0.499, &s),
       "Error: retrieving poissonsRatio attribute: qMaterial")
  READ(const double density = qMaya::inputDoubleAtLeast(block, ad_massDensity, 0.0, &s),
       "Error: retrieving density attribute: qMaterial")
  READ(const double volume = qMaya::inputDoubleClamped(block, ad_volumeConservation, 0.0, 50.0, &s),
       "Error: retrieving volumeConservatoin attribute: qMaterial")
  READ(const short volumeExp = qMaya::inputShort(block, ae_volumeConservationExp, &s),
       "Error: retrieving volumeConservationExp attribute: qMaterial")
  READ(const double tensile = qMaya::inputDoubleAtLeast(block, ad_tensileStiffness, 0.0, &s),
       "Error: retrieving tensileStiffness attribute: qMaterial")
  READ(const short tensileExp = qMaya::inputShort(block, ae_tensileStiffnessExp, &s),
       "Error: retrieving tensileStiffnessExp attribute: qMaterial")
  READ(const double shear = qMaya::inputDoubleAtLeast(block, ad_shearStiffness, 0.0, &s),
       "Error: retrieving shearStiffness attribute: qMaterial")
  READ(const short shearExp = qMaya::inputShort(block, ae_shearStiffnessExp, &s),
       "Error: retrieving shearStiffnessExp attribute: qMaterial")
  READ(const double bend = qMaya::inputDoubleAtLeast(block, ad_bendStiffness, 0.0, &s),
       "Error: retrieving bendStiffness attribute: qMaterial")
  READ(const short bendExp = qMaya::inputShort(block, ae_bendStiffnessExp, &s),
       "Error: retrieving bendStiffnessExp attribute: qMaterial")
  READ(const double clothDensity = qMaya::inputDoubleAtLeast(block, ad_clothMassDensity, 0.0, &s),
       "Error: retrieving clothDensity attribute: qMaterial")
  READ(const double restScale = qMaya::inputDoubleAtLeast(block, ad_restScale, 0.0, &s),
       "Error: retrieving restScale attribute: qMaterial")
  READ(const double pressure = qMaya::inputDouble(block, ad_pressure, &s),
       "Error: retrieving pressure attribute: qMaterial")
  READ(const double surfaceTension = qMaya::inputDouble(block, ad_surfaceTension, &s),
       "Error: retrieving surfaceTension attribute: qMaterial")
#undef READ
  const auto scaled = [](double mantissa, short exponent) { return mantissa * std::pow(10.0, exponent); };
  // With the defaults 12 and 3 this is 12 * 10^3 = 12000, or about 12 for the biharmonic model.
  v[index(Property::youngsModulus)] = scaled(youngs, youngsExp) * (biharmonic ? kBiharmonicScale : 1.0);
  v[index(Property::poissonsRatio)] = poisson;
  v[index(Property::massDensity)] = density;
  v[index(Property::tensileStiffness)] = scaled(tensile, tensileExp);
  v[index(Property::shearStiffness)] = scaled(shear, shearExp);
  // Negative exponents are normal here: the defaults 1 and -5 give 0.00001.
  v[index(Property::bendStiffness)] = scaled(bend, bendExp);
  v[index(Property::clothMassDensity)] = clothDensity;
  // The limits 0 and 50 were passed for the mantissa, before the exponent applies, so with the
  // default exponent 6 the largest product is 50 * 10^6.
  v[index(Property::volumeConservation)] = scaled(volume, volumeExp);
  v[index(Property::restScale)] = restScale;
  v[index(Property::pressure)] = pressure;
  v[index(Property::surfaceTension)] = surfaceTension;
  return MStatus::kSuccess;
}

MStatus qMaterial::applyMaterial(MDataBlock& block) {
  MStatus s;
  MDataHandle in = block.inputValue(ax_iGeo, &s);
  if (!s) {
    QERR << "Error: reading iGeo from block - qMaterial";
    return s;
  }
  MPxData* inData = in.asPluginData();
  // A missing or foreign record ends the compute quietly. The type id test is also what makes the
  // cast below valid.
  if (!inData || inData->typeId() != qGeoData::kTypeId) return MStatus::kSuccess;
  auto* inGeo = static_cast<qGeoData*>(inData);

  MObject outObject;
  qGeoData* output = qGeoData::makeOutputCopy(*inGeo, outObject, "qMaterial", s);
  if (!output) return s;
  // Done at every frame, not just the start frame, so the node below finds these maps as they were
  // last built.
  output->materialMaps = maps;

  if (inGeo->atStartFrame) {
    // A material needs a tissue or a cloth to describe; a bone's record has neither.
    const std::shared_ptr<Orvane::SoftBodyBuilder> builder = inGeo->softBodyBuilder;
    if (!builder) {
      QERR << "qMaterial " << name() << " - input from iGeo has no tissue or cloth on it, but it must.";
      return MStatus::kFailure;
    }
    const float env = block.inputValue(envelope).asFloat();
    Values values;
    // The material type comes from the builder, because it decides how Young's modulus is scaled.
    s = readValues(block, builder->getMaterialParameters().materialType == Orvane::kMaterialBiharmonic, values);
    if (!s) return s;

    MArrayDataHandle inputs = block.inputArrayValue(input, &s);
    if (!s) {
      QERR << "Error: reading input from block - qMaterial";
      return s;
    }
    if (inputs.elementCount() != 1) {
      QERR << "Error: input geometry array length != 1 - qMaterial";
      return MStatus::kSuccess;
    }
    MDataHandle element = inputs.inputValue(&s);
    if (!s) {
      QERR << "Error: reading element from input array - qMaterial";
      return s;
    }
    MDataHandle geometry = element.child(inputGeom);
    MItGeometry it(geometry, true);
    const int n = it.count();
    const auto& surface = builder->getSurfaceMesh();
    // A builder without a surface counts as having no vertices, so it only agrees with an empty
    // input geometry.
    const std::size_t bodyVertices = surface ? surface->positions.size() : 0;
    // Weights are indexed by the points of the deformed geometry and maps by the vertices of the
    // body's surface, so a blend makes sense only if the counts agree.
    if (n < 0 || static_cast<std::size_t>(n) != bodyVertices) {
      QWARN << "Warning: material node " << name() << " sees different mesh in iGeo and iGeom";
      return MStatus::kSuccess;
    }

    // Taken from the input record, since the output copy already refers to this node's own maps.
    // The lock yields null when no material node precedes this one or its maps are gone, and this
    // node then acts as the first of the chain.
    const std::shared_ptr<qMaterialMaps> upstream = inGeo->materialMaps.lock();
    std::vector<float> vertexWeights(static_cast<std::size_t>(n), 1.0f);
    // The first material node of a chain covers the whole body.
    if (upstream) {
      readWeights(block, vertexWeights);
      // Unpainted vertices hold 1 and so end up at the envelope itself; a painted 0.5 under an
      // envelope of 0.5 becomes 0.25.
      for (float& w : vertexWeights) w *= env;
    }

    // Upstream is compared by content against a kept copy because its node rewrites the same maps
    // object in place, so an unchanged pointer would prove nothing.
    const bool unchanged = sameElements(vertexWeights, lastWeights) && sameElements(values, lastValues) &&
                           (upstream ? upstream->equals(lastUpstreamMaps) : lastUpstreamMaps.allEmpty());
    if (!unchanged) {
      rebuildMaps(vertexWeights, upstream.get(), values, *builder);
      // The weights are moved, not copied, so this has to follow rebuildMaps and vertexWeights
      // must not be read afterwards.
      lastWeights = std::move(vertexWeights);
      lastValues = values;
      ++rebuilds_;
      output->changed = true;
      inGeo->changed = false;
    }
  }

  MDataHandle out = block.outputValue(ax_oGeo, &s);
  if (!s) {
    QERR << "Error: getting a handle on the oGeo attribute - qMaterial";
    return s;
  }
  // The new record is published only here, after the maps are up to date.
  out.set(outObject);
  block.setClean(ax_oGeo);
  return MStatus::kSuccess;
}
