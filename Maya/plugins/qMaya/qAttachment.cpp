/*
 * Evaluates a Maya deformer that turns two incoming body records, its attributes and two painted
 * weight lists into one attachment builder, published on oAttachment. A pull on that output reads
 * the values into a Settings, clamps them, creates a builder if there is none or an end differs,
 * and compares and applies the settings when both ends are at the start frame. The builder lives
 * in the node between evaluations and is shared with the output record, so a holder of that record
 * sees later changes to it. Connecting or disconnecting either geometry input drops it, and the
 * next evaluation makes a new one.
 */
#include "Maya/plugins/qMaya/qAttachment.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MItGeometry.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qAttachmentData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/Bone.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qAttachment::kTypeName("qAttachment");
// Binary scenes identify the node type by this id, so it has to stay the same once scenes are
// saved and must differ from the ids of the other types under the same prefix, such as 0x98 for
// qAttachmentData.
const MTypeId qAttachment::kTypeId(0x123B, 0x97);

// These handles are null until initialize() has run; plugs and data block reads depend on them.
MObject qAttachment::ae_attachmentMode;
MObject qAttachment::af_stiffness;
MObject qAttachment::ae_stiffnessExp;
MObject qAttachment::ab_isHard;
MObject qAttachment::ab_maintainOffset;
MObject qAttachment::ae_correspondence;
MObject qAttachment::ab_show;
MObject qAttachment::ax_iGeo1;
MObject qAttachment::ax_iGeo2;
MObject qAttachment::ai_uniqueID;
MObject qAttachment::ax_oAttachment;

// A macro and not a function, so that __FILE__ and __LINE__ name the place that logs.
#define QLOG(level) corelog::StreamLogger(level, __FILE__, __LINE__)
#define QERR QLOG(corelog::Verbosity_ERROR)
#define QWARN QLOG(corelog::Verbosity_WARNING)

namespace {

// Works for either kind of body through its data mesh. A painted map needs one entry per vertex,
// so this is the number the map sizes are checked against.
std::size_t vertexCount(const Orvane::AttachmentBuilder::BodyRef& end) {
  return Orvane::getDataMesh(end).positions.size();
}

}  // namespace

// The function sets n, e and t act on the attribute they created last, so the setters for an
// attribute must follow its own create call and precede the next one.
MStatus qAttachment::initialize() {
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;

  // readInputGeos switches on these field values and throws on an unknown one, so a new mode needs
  // a case there as well.
  ae_attachmentMode = e.create("attachmentMode", "cM", 1, &QSTATUS.status);
  QSTATUS = e.addField("none", 0);
  QSTATUS = e.addField("fixed", 1);
  QSTATUS = e.addField("sliding", 2);
  QSTATUS = e.setChannelBox(true);
  QSTATUS = addAttribute(ae_attachmentMode);

  // With the default exponent of 8 and an envelope of 1, this default gives an effective stiffness
  // of 1.0 * 10^8 * 1 = 1e8.
  af_stiffness = n.create("stiffness", "stf", MFnNumericData::kFloat, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(af_stiffness);

  ae_stiffnessExp = e.create("stiffnessExp", "stE", 8, &QSTATUS.status);
  QSTATUS = e.setKeyable(true);
  QSTATUS = qMaya::addExponentEnumFields(e, false);
  QSTATUS = addAttribute(ae_stiffnessExp);

  ab_isHard = n.create("isHard", "HarD", MFnNumericData::kBoolean, 0.0, &QSTATUS.status);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = n.setHidden(true);
  QSTATUS = addAttribute(ab_isHard);

  ab_maintainOffset = n.create("maintainOffset", "mOff", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_maintainOffset);

  // readInputGeos accepts just 0 and 1 here and hands the number on unchanged as the
  // correspondence style.
  ae_correspondence = e.create("correspondence", "corr", 0, &QSTATUS.status);
  QSTATUS = e.addField("worldSpace", 0);
  QSTATUS = e.addField("vertexID", 1);
  QSTATUS = e.setKeyable(false);
  QSTATUS = e.setChannelBox(true);
  QSTATUS = addAttribute(ae_correspondence);

  ab_show = n.create("show", "sAtt", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_show);

  // Not stored, because the record comes from upstream on evaluation. The reset on disconnect
  // brings back the null default, which computeImpl takes as nothing to attach instead of working
  // on a stale record.
  ax_iGeo1 = t.create("iGeo1", "iGo1", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iGeo1);

  ax_iGeo2 = t.create("iGeo2", "iGo2", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iGeo2);

  ai_uniqueID = n.create("uniqueID", "uID", MFnNumericData::k2Int, 0.0, &QSTATUS.status);
  QSTATUS = n.setHidden(true);
  QSTATUS = addAttribute(ai_uniqueID);

  ax_oAttachment = t.create("oAttachment", "oC", qAttachmentData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oAttachment);

  // An attribute missing from the first list would not dirty oAttachment when it changes. The
  // inherited weightList and envelope are listed because the maps and the stiffness are derived
  // from them.
  QSTATUS = qMaya::attributeAffectsAll({ae_attachmentMode, af_stiffness, ae_stiffnessExp, ab_isHard,
                                        ae_correspondence, ab_maintainOffset, ax_iGeo1, ax_iGeo2, weightList,
                                        envelope, ab_show, ai_uniqueID},
                                       {ax_oAttachment});
  return MStatus::kSuccess;
}

// The plug flags are set here and not in a constructor, because thisMObject() is not valid until
// Maya has attached the node.
void qAttachment::postConstructor() {
  MPxDeformerNode::postConstructor();
  const MObject self = thisMObject();
  MPlug(self, weightList).setKeyable(false);
  MPlug(self, weights).setKeyable(false);
}

// A new connection may bring another body, so the builder made for the old one is dropped and
// computeAttachment creates a fresh one. Returning kUnknownParameter leaves Maya to do its default
// connection handling.
MStatus qAttachment::connectionMade(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo1 || plug == ax_iGeo2) builder.reset();
  return MStatus::kUnknownParameter;
}

// Mirrors connectionMade: the node lets go of a builder whose end is no longer connected, while
// output records that share it keep it alive.
MStatus qAttachment::connectionBroken(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo1 || plug == ax_iGeo2) builder.reset();
  return MStatus::kUnknownParameter;
}

std::uint8_t qAttachment::regionByte(float weight) {
  // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
  if (!(weight > 0.0f)) return 0;
  // Has to come before the cast, since converting a float beyond the byte range is undefined.
  // Below this limit the sum stays under 256: 254.6 + 0.5 = 255.1 becomes 255, and 127.4 + 0.5 =
  // 127.9 becomes 127.
  if (weight >= 255.0f) return 255;
  return static_cast<std::uint8_t>(weight + 0.5f);
}

MStatus qAttachment::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != ax_oAttachment) return MStatus::kUnknownParameter;
  MStatus s;
  MDataHandle in1 = block.inputValue(ax_iGeo1, &s);
  if (!s) {
    QERR << "Error: Failed to read ax_iGeo1.";
    return s;
  }
  MDataHandle in2 = block.inputValue(ax_iGeo2, &s);
  if (!s) {
    QERR << "Error: Failed to read ax_iGeo2.";
    return s;
  }
  // With one end unconnected the node is merely incomplete: nothing is computed, oAttachment is
  // not written and the status stays success.
  if (in1.asPluginData() && in2.asPluginData()) {
    s = computeAttachment(block);
    if (!s) QERR << "Error: Failed to compute attachment - qAttachment - " << name();
  }
  block.setClean(ax_oAttachment);
  return s;
}

// Runs one evaluation from input to output record. Each failing step logs and returns its status
// at once, so the output is written only after the earlier checked steps have succeeded.
MStatus qAttachment::computeAttachment(MDataBlock& block) {
  Settings settings;
  bool atStartFrame = true;
  MStatus s = readInputGeos(block, settings, atStartFrame);
  if (!s) {
    QERR << "Error: Failed to read input data block - qAttachment - " << name();
    return s;
  }
  // Clamping must precede the comparison with the builder, which holds clamped values; a raw
  // weight of -0.2 against a stored 0 would count as a change at each start-frame evaluation.
  clampSettings(settings);
  updateChannelBox(settings);
  const bool show = qMaya::inputBool(block, ab_show, &s);
  if (!s) {
    QERR << "Error: Failed to read \"show\" attribute - qAttachment - " << name();
    return s;
  }

  // The same bodies may have changed their meshes under the painted maps;
  // the maps are taken only at the start frame, and never onto another size.
  if (atStartFrame && builder && !endsDiffer(settings, *builder)) {
    // Covers a builder that is kept; createBuilder makes the same check for a new one.
    if (vertexCount(settings.source) != settings.sourceWeights.size()) {
      QERR << "Error: source weight map size doesn't match source mesh size - qAttachment - " << name();
      return MStatus::kFailure;
    }
    if (vertexCount(settings.target) != settings.targetRegion.size()) {
      QERR << "Error: target weight map size doesn't match target mesh size - qAttachment - " << name();
      return MStatus::kFailure;
    }
  }
  bool created = false;
  // From here on the builder is not null, which the calls below rely on.
  if (!builder || endsDiffer(settings, *builder)) {
    s = createBuilder(settings);
    if (!s) {
      QERR << "Error: Failed to create initial attachment - qAttachment - " << name();
      return s;
    }
    created = true;
  }
  bool changed = created;
  if (atStartFrame) {
    changed = settingsDiffer(settings, *builder);
    if (changed) {
      s = applySettings(settings);
      if (!s) {
        QERR << "Error: Failed to update attachment - qAttachment - " << name();
        return s;
      }
    }
    // The name is not among the values settingsDiffer compares, so it is passed on separately and
    // a renamed node does not count as changed for that reason alone.
    builder->setName(name().asChar());
  }
  // Runs at any frame, so an animated stiffness or envelope takes effect during the simulation
  // too.
  updateDynamicAttachment(settings);
  builder->displaySettings().show = show;
  s = writeOutput(block, builder, changed);
  if (!s) {
    QERR << "Error: Failed to write attachment output block - qAttachment - " << name();
    return s;
  }
  return MStatus::kSuccess;
}

// Fills settings from the data block without touching the builder. Read errors return a status,
// while an unknown mode or correspondence value leaves through an exception that the callers here
// do not catch.
MStatus qAttachment::readInputGeos(MDataBlock& block, Settings& settings, bool& atStartFrame) {
  atStartFrame = true;
  MStatus s;
  // Only read: the geometry records are shared with the bodies' own chains,
  // whose change flags the solver must still see.
  struct End {
    const MObject* attribute;
    const char* label;
    Orvane::AttachmentBuilder::BodyRef* body;
  } ends[] = {{&ax_iGeo1, "iGeo1", &settings.source}, {&ax_iGeo2, "iGeo2", &settings.target}};
  // Both geometry inputs go through the same checks; the table row decides whether the body lands
  // in source or target.
  for (const End& end : ends) {
    MDataHandle h = block.inputValue(*end.attribute, &s);
    if (!s) {
      QERR << "Error: reading " << end.label << " from block - qAttachment";
      return s;
    }
    MPxData* data = h.asPluginData();
    // The type id is checked first because the static_cast below does no checking of its own.
    if (!data || data->typeId() != qGeoData::kTypeId) {
      QERR << end.label << " is null - qAttachment";
      return MStatus::kFailure;
    }
    const auto* geo = static_cast<const qGeoData*>(data);
    if (!geo->softBodyBuilder && !geo->bone) {
      QERR << end.label << " tissue & bone are both null - qAttachment";
      return MStatus::kFailure;
    }
    // A soft body takes precedence if a record carries both. The reference is a raw pointer, so
    // ownership stays with the geometry record.
    if (geo->softBodyBuilder)
      *end.body = geo->softBodyBuilder.get();
    else
      *end.body = geo->bone.get();
    // One end past its start frame is enough to make this false, and the painted maps are then not
    // read.
    atStartFrame = atStartFrame && geo->atStartFrame;
  }

  const short mode = qMaya::inputShort(block, ae_attachmentMode, &s);
  if (!s) {
    QERR << "Error: reading attachmentMode from block - qAttachment " << name();
    return s;
  }
  const float env = qMaya::inputFloatAtLeast(block, envelope, 0.0f, &s);
  if (!s) {
    QERR << "Error: reading envelope from block - qAttachment " << name();
    return s;
  }
  const float stiffness = qMaya::inputFloatAtLeast(block, af_stiffness, 0.0f, &s);
  if (!s) {
    QERR << "Error: reading stiffness from block - qAttachment " << name();
    return s;
  }
  const short exponent = qMaya::inputShort(block, ae_stiffnessExp, &s);
  if (!s) {
    QERR << "Error: retrieving stiffnessExp attribute: qAttachment";
    return s;
  }
  settings.isHard = qMaya::inputBool(block, ab_isHard, &s);
  if (!s) {
    QERR << "Error: reading isHard from block - qAttachment " << name();
    return s;
  }
  // For example, stiffness 2.5 with exponent 3 and envelope 0.5 gives 2.5 * 1000 * 0.5 = 1250. An
  // envelope of 0 gives stiffness 0, which makes clampSettings turn isHard off.
  settings.stiffness = stiffness * std::pow(10.0f, static_cast<float>(exponent)) * env;
  switch (mode) {
    case 0: settings.type = Orvane::AttachmentType::NONE; break;
    case 1: settings.type = Orvane::AttachmentType::FIXED; break;
    case 2: settings.type = Orvane::AttachmentType::SLIDING; break;
    default: throw std::runtime_error("invalid attachment mode");
  }
  const short correspondence = qMaya::inputShort(block, ae_correspondence, &s);
  if (!s) {
    QERR << "Error: reading correspondenceStyle from block - qAttachment";
    return s;
  }
  if (correspondence != 0 && correspondence != 1) throw std::runtime_error("invalid correspondence style");
  settings.correspondence = correspondence;
  // The sense is inverted: maintainOffset on means noOffset is false, which the builder receives
  // as a remove-offset value of 0.
  settings.noOffset = !qMaya::inputBool(block, ab_maintainOffset, &s);
  if (!s) {
    QERR << "Error: reading maintainOffset from block - qAttachment";
    return s;
  }
  MDataHandle id = block.inputValue(ai_uniqueID, &s);
  if (!s) {
    QERR << "Error: reading uniqueID from block - qAttachment";
    return s;
  }
  const int2& pair = id.asInt2();
  settings.uniqueId = static_cast<std::uint64_t>(qMaya::joinHiLo(pair[1], pair[0]));

  MArrayDataHandle inputs = block.inputArrayValue(input, &s);
  if (!s) {
    QERR << "Error: reading input from block - qAttachment";
    return s;
  }
  // Exactly two deformed geometries are expected, the first for the source map and the second for
  // the target map.
  if (inputs.elementCount() != 2) {
    QERR << "wrong number of input geometries - qAttachment";
    return MStatus::kFailure;
  }
  int counts[2] = {0, 0};
  for (unsigned int position = 0; position < 2; ++position) {
    // The array handle already stands on its first element, so it advances only before the second.
    if (position > 0) inputs.next();
    MDataHandle element = inputs.inputValue(&s);
    if (!s) {
      QERR << "Error: reading input geom array element " << position << "- qAttachment";
      return s;
    }
    MDataHandle geometry = element.child(inputGeom);
    // Opened read-only, as only the point count is needed to size the map.
    MItGeometry it(geometry, true);
    counts[position] = std::max(it.count(), 0);
  }
  const auto n = static_cast<std::size_t>(counts[0]), m = static_cast<std::size_t>(counts[1]);
  // The maps get their full size at any frame, so the size checks in createBuilder still work when
  // the weights are not read. Away from the start frame they hold zeros and must not be compared
  // with the builder's maps.
  settings.sourceWeights.assign(n, 0.0f);
  settings.targetRegion.assign(m, 0);
  if (atStartFrame) {
    // The weight list index matches the geometry: list 0 is kept as floats for the source, list 1
    // is rounded to bytes for the target.
    for (std::size_t i = 0; i < n; ++i) settings.sourceWeights[i] = weightValue(block, 0, static_cast<unsigned>(i));
    for (std::size_t i = 0; i < m; ++i)
      settings.targetRegion[i] = regionByte(weightValue(block, 1, static_cast<unsigned>(i)));
  }
  return MStatus::kSuccess;
}

// Changes settings in place and always returns success, since out-of-range values are corrected
// with a warning and not treated as errors.
MStatus qAttachment::clampSettings(Settings& settings) {
  std::string negative;
  for (std::size_t i = 0; i < settings.sourceWeights.size(); ++i) {
    if (!(settings.sourceWeights[i] < 0.0f)) continue;
    settings.sourceWeights[i] = 0.0f;
    // Gathers the indices for one single warning: negative weights on vertices 3 and 7 give "3,
    // 7".
    negative += (negative.empty() ? "" : ", ") + std::to_string(i);
  }
  if (!negative.empty())
    QWARN << "Attachment " << name() << " source weightmap has negative values on vertices: " << negative
          << ". Clamping values to zero.";
  if (settings.stiffness < 0.0f) {
    settings.stiffness = 0.0f;
    QWARN << "Attachment " << name() << " has negative stiffness. Clamping to zero.";
  }
  // Tested after the stiffness clamp, so a value just raised to 0 also loses isHard.
  if (settings.stiffness == 0.0f && settings.isHard) {
    settings.isHard = false;
    QWARN << "Attachment " << name() << " cannot have stiffness 0 and isHard=true. Using isHard=false.";
  }
  return MStatus::kSuccess;
}

void qAttachment::updateChannelBox(const Settings& settings) {
  // which() is the index of the alternative a body reference holds, so this depends on the order
  // of types in BodyRef. The two plugs show in the channel box only for a fixed attachment from
  // the first kind to the second.
  const bool visible = settings.type == Orvane::AttachmentType::FIXED && settings.source.which() == 0 &&
                       settings.target.which() == 1;
  MPlug(thisMObject(), ae_correspondence).setChannelBox(visible);
  MPlug(thisMObject(), ab_maintainOffset).setChannelBox(visible);
}

// Each end is compared with its own counterpart, so swapping two different bodies counts as a
// difference.
bool qAttachment::endsDiffer(const Settings& settings, const Orvane::AttachmentBuilder& builder) {
  return !(builder.getSource() == settings.source) || !(builder.getTarget() == settings.target);
}

// Compares exactly, without a tolerance, because the builder should hold the very values applied
// earlier. The cheap scalar tests come first and the per-vertex loops later.
bool qAttachment::settingsDiffer(const Settings& settings, const Orvane::AttachmentBuilder& b) {
  if (settings.type != b.getType()) return true;
  if (!(settings.stiffness == b.getStiffness())) return true;
  if (settings.isHard != b.getIsHard()) return true;
  if (endsDiffer(settings, b)) return true;
  const auto source = b.getSourceRegion();
  // The size test keeps the loop below within both arrays.
  if (source.size() != settings.sourceWeights.size()) return true;
  for (std::size_t i = 0; i < settings.sourceWeights.size(); ++i)
    if (!(settings.sourceWeights[i] == source[i])) return true;
  const auto target = b.getTargetRegion();
  if (target.size() != settings.targetRegion.size()) return true;
  for (std::size_t i = 0; i < settings.targetRegion.size(); ++i)
    if (settings.targetRegion[i] != target[i]) return true;
  if (settings.correspondence != b.getCorrespondenceStyle()) return true;
  // Uses the same 0 or 1 mapping as applySettings; the two must agree or this would report a
  // difference each time.
  return (settings.noOffset ? 1 : 0) != b.getRemoveOffset();
}

// Checks both maps before replacing the builder, so a mismatch leaves any earlier builder in place
// and the next evaluation tries again.
MStatus qAttachment::createBuilder(const Settings& settings) {
  if (vertexCount(settings.source) != settings.sourceWeights.size()) {
    QERR << "Error: source weight map size doesn't match source mesh size - qAttachment - " << name();
    return MStatus::kFailure;
  }
  if (vertexCount(settings.target) != settings.targetRegion.size()) {
    QERR << "Error: target weight map size doesn't match target mesh size - qAttachment - " << name();
    return MStatus::kFailure;
  }
  // The constructor does not take the offset, correspondence or unique id; applySettings below
  // supplies them.
  builder = std::make_shared<Orvane::AttachmentBuilder>(name().asChar(), settings.source, settings.target,
                                                        settings.sourceWeights, settings.targetRegion,
                                                        settings.stiffness, settings.type);
  builder->setIsHard(settings.isHard);
  const MStatus s = applySettings(settings);
  if (!s) QERR << "Failure updating attachment after initial constructor - " << name();
  return s;
}

// Needs an existing builder. Both sizes are checked before the first setter, so a failure leaves
// the builder as it was and not half updated.
MStatus qAttachment::applySettings(const Settings& settings) {
  if (vertexCount(builder->getSource()) != settings.sourceWeights.size()) {
    QERR << "Error: source weight map size doesn't match attachment map size - qAttachment - " << name();
    return MStatus::kFailure;
  }
  if (vertexCount(builder->getTarget()) != settings.targetRegion.size()) {
    QERR << "Error: target weight map size doesn't match attachment map size - qAttachment - " << name();
    return MStatus::kFailure;
  }
  builder->setName(name().asChar());
  builder->setStiffness(settings.stiffness);
  builder->setIsHard(settings.isHard);
  builder->setType(settings.type);
  builder->setSourceRegion(settings.sourceWeights);
  builder->setTargetRegion(settings.targetRegion);
  builder->setRemoveOffset(settings.noOffset ? 1 : 0);
  builder->setCorrespondenceStyle(settings.correspondence);
  builder->setUniqueId(settings.uniqueId);
  return MStatus::kSuccess;
}

// Sets the stiffness on the attachment already built, if there is one, and not on the builder,
// whose own value waits for applySettings. Before the first build the pointer is null and nothing
// happens.
MStatus qAttachment::updateDynamicAttachment(const Settings& settings) {
  if (const std::shared_ptr<Orvane::Attachment>& built = builder->getAttachment())
    built->setStiffness(settings.stiffness);
  return MStatus::kSuccess;
}

// Creates a new record for each evaluation and shares the builder with it, copying only the
// pointer.
MStatus qAttachment::writeOutput(MDataBlock& block, const std::shared_ptr<Orvane::AttachmentBuilder>& b,
                                 bool changed) {
  MStatus s;
  MFnPluginData fn;
  MObject object = fn.create(qAttachmentData::kTypeId, &s);
  if (!s) {
    QERR << "Error: creating MFnPluginData qAttachmentData: qAttachment - " << name();
    return s;
  }
  auto* data = dynamic_cast<qAttachmentData*>(fn.data(&s));
  if (!s || !data) {
    QERR << "Error: casting MFnPluginData qAttachmentData: qAttachment - " << name();
    // A failed cast can come with a good status, which must not be returned as success.
    return s ? MStatus(MStatus::kFailure) : s;
  }
  data->builder = b;
  data->changed = changed;
  MDataHandle out = block.outputValue(ax_oAttachment, &s);
  if (!s) {
    QERR << "Error: getting a handle on the oqAttachment attribute - qAttachment - " << name();
    return s;
  }
  out.set(object);
  return MStatus::kSuccess;
}
