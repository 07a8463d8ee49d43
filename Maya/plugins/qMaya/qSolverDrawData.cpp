/*
 * Turns the solved creature of a solver node into points, lines, triangles and colours, then draws
 * them in the viewport or tests them for picking. updateSelectionLists sorts the active selection
 * into static lists that are shared by all instances and decide what is gathered. prepare copies
 * the solver output, maps engine objects back to their Maya nodes and runs the gatherers, which
 * fill the draw buffers. draw and select read those buffers afterwards without touching the graph
 * for geometry, so the order is selection lists, prepare, then draw or select. A buffer that
 * prepare leaves empty simply shows nothing of its kind.
 */
#include "Maya/plugins/qMaya/qSolverDrawData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

#include <maya/MColor.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MGlobal.h>
#include <maya/MHWGeometry.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MSelectionMask.h>
#include <maya/MUIDrawManager.h>

#include "Core/TriMeshView.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qAttachmentData.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/plugins/qMaya/qTissue.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Contacts.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/Fiber.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaUtils.h"

using Prim = MHWRender::MUIDrawManager;
using Render = MHWRender::MRenderItem;

namespace {
const MColor kAxisX(1.0f, 0.4f, 0.4f, 1.0f);
const MColor kAxisY(0.4f, 1.0f, 0.4f, 1.0f);
const MColor kAxisZ(0.4f, 0.4f, 1.0f, 1.0f);
const MColor kBonePoints(1, 1, 1, 1);
// Edges and faces of a bone are almost transparent while its points are opaque, so bones do not
// hide the tissue drawn around them.
const MColor kBoneEdges(1, 1, 1, 0.05f);
const MColor kBoneFaces(1, 1, 1, 0.03f);
// Stands for "no effect": fibres fade to it as their envelope falls to 0, and attachments of zero
// stiffness take it in any colour mode.
const MColor kGrey(0.23f, 0.23f, 0.23f, 1.0f);
const MColor kFiberRelaxed(0.45f, 0.0f, 0.0f, 1.0f);
const MColor kFiberExcited(1.0f, 1.0f, 0.0f, 1.0f);

// Selection types the legacy viewport adds items with.
constexpr auto kSolverMask = MSelectionMask::SelectionType(12);
// select hands these types to addSelection with each hit. Contacts, axes, bones, materials and tet
// meshes go in under the solver's type, while attachments and fibres have their own.
constexpr auto kAttachmentMask = MSelectionMask::SelectionType(33);
constexpr auto kFiberMask = MSelectionMask::SelectionType(34);

// A null colour array makes the draw manager use the colour set last, so an empty array must
// become null and not be passed as a per-vertex array of length zero.
const MColorArray* colorsOrNone(const MColorArray& colors) { return colors.length() ? &colors : nullptr; }

// Midpoint of a box, used as the pick point of an item. Corners (0,0,0) and (2,4,6) give (1,2,3).
MPoint centreOf(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
  const Eigen::Vector3d c = 0.5 * (lo + hi);
  return MPoint(c.x(), c.y(), c.z(), 1.0);
}

// Linear search that compares dependency nodes, so a DAG entry matches whichever path it was
// selected by. Entries that yield no node are passed over.
bool listed(const MSelectionList& list, const MObject& node) {
  for (unsigned i = 0; i < list.length(); ++i) {
    MObject o;
    if (list.getDependNode(i, o) && o == node) return true;
  }
  return false;
}

/// The builder whose tet-map node is the given node.
const Orvane::SoftBodyBuilder* builderOfTetNode(const qSolverDrawData::NodeMap& tetMap, const MObject& tet) {
  // The map runs from builder to node, so the reverse lookup has to walk it. Keys are untyped
  // pointers: the cast holds only while this map is filled from soft body builders, as prepare
  // does. A null node finds nothing because prepare never stores null values.
  for (const auto& [builder, node] : tetMap)
    if (node == tet) return static_cast<const Orvane::SoftBodyBuilder*>(builder);
  return nullptr;
}

void appendTriangles(qDrawMesh& mesh, const std::vector<Eigen::Vector3i>& triangles, unsigned vertexCount,
                     bool withFaces) {
  // Sized once and cut back to what was written: appending one index at a
  // time costs more than the loop itself on large meshes.
  unsigned faces = mesh.triangleIndices.length(), lines = mesh.lineIndices.length();
  // These lengths are upper limits, since skipped triangles write nothing. The running counters
  // faces and lines hold the true ends.
  if (withFaces) mesh.triangleIndices.setLength(faces + 3 * static_cast<unsigned>(triangles.size()));
  mesh.lineIndices.setLength(lines + 6 * static_cast<unsigned>(triangles.size()));
  for (const Eigen::Vector3i& t : triangles) {
    // A corrupt index would read past the positions when drawn.
    if ((t.array() < 0).any() || (t.array() >= static_cast<int>(vertexCount)).any()) continue;
    const unsigned a = t[0], b = t[1], c = t[2];
    if (withFaces) {
      mesh.triangleIndices[faces++] = a;
      mesh.triangleIndices[faces++] = b;
      mesh.triangleIndices[faces++] = c;
    }
    for (unsigned v : {a, b, b, c, c, a}) mesh.lineIndices[lines++] = v;
  }
  // Without this cut the slots reserved for skipped triangles would remain at the end and be drawn
  // as indices. With three triangles of which one is skipped, 9 reserved face indices shrink to 6.
  if (withFaces) mesh.triangleIndices.setLength(faces);
  mesh.lineIndices.setLength(lines);
}

/// Ten float steps towards +infinity, as ten calls of nextafter give them:
/// by the bits where no zero, infinity or NaN lies within reach.
float tenFloatStepsUp(float x) {
  // memcpy reads the bits without breaking the aliasing rules that a pointer cast would break.
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  constexpr std::uint32_t kInfinity = 0x7f800000u;
  // The margin of ten on both sides keeps the jump from crossing zero or reaching infinity, where
  // neighbouring bit patterns no longer mean neighbouring values. 1.0f has bits 0x3f800000 and
  // becomes 0x3f80000a, about 1.0000012.
  if (magnitude > 10 && magnitude < kInfinity - 10) {
    // For negative floats a larger bit pattern means a more negative value, so going up means
    // subtracting.
    bits = (bits & 0x80000000u) ? bits - 10 : bits + 10;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  }
  // Handles values near zero, near infinity, and infinity or NaN themselves, where nextafter
  // defines the result.
  for (int step = 0; step < 10; ++step) x = std::nextafter(x, std::numeric_limits<float>::infinity());
  return x;
}
}  // namespace

// Tells whether the mesh behind a geometry node is shown. A null node or one of another type
// counts as hidden, but a geometry node whose visibility cannot be found or read counts as
// visible, so a missing connection does not make the drawing vanish. The gatherers for tet meshes,
// materials, fibres and bones ask this; those for contacts and attachments do not.
bool isBodyMeshVisible(const MObject& node) {
  if (node.isNull()) return false;
  MFnDependencyNode geo(node);
  if (!isGeoNode(geo)) return false;
  // The geometry node has no visibility of its own to read here; the node that feeds its neutral
  // matrix stands in for the mesh.
  MStatus s;
  const MObject source = neutralMatrixSourceOfGeoNode(geo, &s);
  if (!s || source.isNull()) return true;
  const MPlug visibility = qMaya::findPlugByName(MFnDependencyNode(source), "visibility", &s);
  if (!s) return true;
  bool visible = true;
  return visibility.getValue(visible) ? visible : true;
}

// Collects bodies from two sources, tet nodes selected directly and geometry nodes in the
// selection, then builds one item per distinct body. Collecting first is what lets a body reached
// both ways be drawn once.
void qSolverDrawData::gatherTetMeshes(qSolverDrawData& data, const Orvane::Creature& world, const NodeMap& tetMap) {
  if (selectedTrainCars.length() == 0 && selectedSoftBodyGeoNodes.length() == 0) return;
  // Kept in the order of entry so that the drawing repeats between runs.
  std::vector<std::pair<std::shared_ptr<Orvane::SoftBody>, MObject>> entries;
  // Takes a body only if the creature holds it and it is not entered yet. The first tet node to
  // reach a body stays its item's node, which is what a pick will select.
  auto enter = [&](const std::shared_ptr<Orvane::SoftBody>& body, const MObject& tet) {
    if (!body || !world.hasSoftBody(body.get())) return;
    for (const auto& e : entries)
      if (e.first == body) return;
    entries.emplace_back(body, tet);
  };
  for (unsigned i = 0; i < selectedTrainCars.length(); ++i) {
    MObject car;
    if (!selectedTrainCars.getDependNode(i, car)) continue;
    MFnDependencyNode fn(car);
    // Other cars of the train, such as tissue or fibre nodes, do not bring up the tet mesh;
    // gatherMaterials and gatherFibers respond to those.
    if (!isTetNode(fn)) continue;
    MStatus s;
    const NodeTrain train = NodeTrain::fromCar(fn, &s);
    if (!s || !isBodyMeshVisible(train.geoNode())) continue;
    const Orvane::SoftBodyBuilder* builder = builderOfTetNode(tetMap, train.tet());
    if (!builder || builder->isCloth()) continue;
    enter(builder->getSoftBody(), train.tet());
  }
  for (unsigned i = 0; i < selectedSoftBodyGeoNodes.length(); ++i) {
    MObject geo;
    if (!selectedSoftBodyGeoNodes.getDependNode(i, geo) || !isBodyMeshVisible(geo)) continue;
    MFnDependencyNode fn(geo);
    MStatus s;
    const NodeTrain train = NodeTrain::fromGeoNode(fn, &s);
    if (!s || train.tet().isNull()) continue;
    auto* builder = const_cast<Orvane::SoftBodyBuilder*>(builderOfTetNode(tetMap, train.tet()));
    if (!builder || builder->isCloth()) continue;
    // A tissue under an enabled parent is solved inside the parent's body, so selecting its
    // geometry shows the root's tets.
    Orvane::SoftBodyBuilder* root = builder->findEnabledRoot();
    if (!root) continue;
    // A root other than the builder itself must also be among this solver's inputs with a tet
    // node, or it is passed over. The builder needs no such test, having just been found in the
    // map.
    if (root != builder && tetMap.find(root) == tetMap.end()) continue;
    // The node entered is the selected geometry's own tet node, even when the body belongs to the
    // root.
    enter(root->getSoftBody(), train.tet());
  }
  for (const auto& [body, tet] : entries) {
    // Filled in place: the draw arrays have no move and a copy costs a pass.
    qSolverDrawItem& item = data.tetMeshes.emplace_back();
    item.node = tet;
    const auto& box = body->getBoundingBox();
    item.center = centreOf(box.min, box.max);
    // A matrix with one column per tet node and the coordinates in its rows. The surface triangles
    // index these columns directly, so they need no offset.
    const auto positions = body->getTetNodePositions();
    const unsigned n = static_cast<unsigned>(positions.cols());
    item.mesh.positions.setLength(n);
    for (unsigned v = 0; v < n; ++v)
      item.mesh.positions.set(MPoint(positions(0, v), positions(1, v), positions(2, v)), v);
    appendTriangles(item.mesh, body->getTetMeshSurfaceTriangles(), n, true);
  }
}

// Gathers contact segments that touch a selected body or bone and sorts them into a hard and a
// soft buffer. Selected geometry is first resolved to engine objects, since contact sets name
// bodies and bones and not Maya nodes.
void qSolverDrawData::gatherCollisions(qSolverDrawData& data, const Orvane::CreatureBuilder& builder,
                                       const Orvane::Creature& world, MRampAttribute& ramp) {
  std::vector<const Orvane::SoftBody*> bodies;
  std::vector<const Orvane::Bone*> bones;
  // Gives null for a node that is not a qGeoNode or that has no record yet, so callers must test
  // the result.
  auto recordOf = [](const MObject& geo) -> const qGeoData* {
    auto* node = dynamic_cast<qGeoNode*>(qMaya::getUserNode(MFnDependencyNode(geo)));
    return node ? node->cachedRecord() : nullptr;
  };
  for (unsigned i = 0; i < selectedSoftBodyGeoNodes.length(); ++i) {
    MObject geo;
    if (!selectedSoftBodyGeoNodes.getDependNode(i, geo)) continue;
    const qGeoData* record = recordOf(geo);
    if (!record || !record->softBodyBuilder || !record->softBodyBuilder->isEnabled()) continue;
    // The lists hold bare addresses that are compared with those in the contact sets and never
    // dereferenced here, so they need no ownership.
    if (const auto body = builder.getSoftBody(record->softBodyBuilder.get())) bodies.push_back(body.get());
  }
  for (unsigned i = 0; i < selectedBoneGeoNodes.length(); ++i) {
    MObject geo;
    if (!selectedBoneGeoNodes.getDependNode(i, geo)) continue;
    const qGeoData* record = recordOf(geo);
    if (record && record->bone && record->bone->enabled()) bones.push_back(record->bone.get());
  }
  if (bodies.empty() && bones.empty()) return;
  auto has = [](const auto& list, const auto* item) { return std::find(list.begin(), list.end(), item) != list.end(); };
  MColor hardColour(0, 0, 0, 1), softColour(0, 0, 0, 1);
  // The two ends of the ramp mean the two kinds of contact: position 1 is hard, position 0 is
  // soft. The colours are read once, before the loops.
  ramp.getColorAtPosition(1.0f, hardColour);
  ramp.getColorAtPosition(0.0f, softColour);
  // Appends two points and two colours per contact, which keeps both arrays equal in length as
  // per-vertex colouring needs. drawContacts relies on consecutive pairs forming a segment.
  auto add = [&](bool hard, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    qDrawMesh& buffer = hard ? data.hardContacts : data.softContacts;
    const MColor& colour = hard ? hardColour : softColour;
    buffer.segmentPoints.append(MPoint(a.x(), a.y(), a.z()));
    buffer.segmentPoints.append(MPoint(b.x(), b.y(), b.z()));
    buffer.colors.append(colour);
    buffer.colors.append(colour);
  };
  for (const Orvane::ContactsTissueTissue* set : world.contacts.getTissueTissueContacts()) {
    // One selected side is enough, so a contact between a selected and an unselected tissue is
    // shown.
    if (!set || !(has(bodies, set->tissue1()) || has(bodies, set->tissue2()))) continue;
    const auto& a = set->arrays();
    // The arrays share one length; a shorter one never gets read past.
    const std::size_t n = std::min({set->size(), a.points1_.size(), a.points2_.size(), a.hard_.size()});
    for (std::size_t i = 0; i < n; ++i) add(a.hard_[i], a.points1_[i], a.points2_[i]);
  }
  for (const Orvane::ContactsTissueBones* set : world.contacts.getTissueBoneContacts()) {
    if (!set || !(has(bodies, set->tissue()) || has(bones, set->bone()))) continue;
    const auto& a = set->arrays();
    const std::size_t n = std::min({set->size(), a.tissuePoints_.size(), a.bonePoints_.size(), a.hard_.size()});
    for (std::size_t i = 0; i < n; ++i) add(a.hard_[i], a.tissuePoints_[i], a.bonePoints_[i]);
  }
}

// Builds one item per root tissue or cloth, holding its surface and embedded meshes as points and
// lines in one colour. Mode 1 takes the colour from the ramp by material type; in the other modes
// it stays white.
void qSolverDrawData::gatherMaterials(qSolverDrawData& data, const Orvane::CreatureBuilder& builder, int mode,
                                      MRampAttribute& ramp, const NodeMap& tissueMap) {
  if (selectedTrainCars.length() == 0 && selectedSoftBodyGeoNodes.length() == 0) return;
  for (const auto& softBodyBuilder : builder.getSoftBodyBuilders()) {
    // A sub-tissue under an enabled parent is drawn as part of the parent.
    if (!softBodyBuilder || !softBodyBuilder->isEnabled() ||
        softBodyBuilder->findEnabledRoot() != softBodyBuilder.get())
      continue;
    const auto body = builder.getSoftBody(softBodyBuilder.get());
    if (!body) continue;
    const auto found = tissueMap.find(softBodyBuilder.get());
    if (found == tissueMap.end() || found->second.isNull()) continue;
    const MObject node = found->second;
    MFnDependencyNode fn(node);
    MStatus s;
    const NodeTrain train = NodeTrain::fromCar(fn, &s);
    if (!s || !isBodyMeshVisible(train.geoNode())) continue;
    // The item appears if its tissue or cloth node, its geometry node or one of its material nodes
    // is selected. The loop over materials stops at the first match.
    bool shown = listed(selectedTrainCars, node) || listed(selectedSoftBodyGeoNodes, train.geoNode());
    const MObjectArray materialNodes = train.materials();
    for (unsigned m = 0; !shown && m < materialNodes.length(); ++m) shown = listed(selectedTrainCars, materialNodes[m]);
    if (!shown) continue;

    MColor colour(1, 1, 1, 1);
    if (mode == 1) {
      const int type = softBodyBuilder->getMaterialParameters().materialType;
      // Cloth gets ramp position 0 directly and is never passed to the tissue material lookup.
      const float position =
          type == Orvane::kMaterialCloth ? 0.0f : qTissue::findMaterialByEngineType(type).rampPosition;
      ramp.getColorAtPosition(position, colour);
    }
    qSolverDrawItem& item = data.materials.emplace_back();
    item.node = node;
    const auto& box = body->getBoundingBox();
    item.center = centreOf(box.min, box.max);
    auto addMesh = [&](const Orvane::EmbeddedTriMesh& mesh) {
      const unsigned offset = item.mesh.positions.length();
      const unsigned count = static_cast<unsigned>(mesh.positions().size());
      for (const Eigen::Vector3d& p : mesh.positions()) {
        item.mesh.positions.append(MPoint(p.x(), p.y(), p.z()));
        item.mesh.colors.append(colour);
      }
      // The lines go through a scratch mesh because appendTriangles checks indices against this
      // mesh's own vertex count. The offset may be added only after that check.
      qDrawMesh lines;
      appendTriangles(lines, mesh.triangles(), count, false);
      for (unsigned i = 0; i < lines.lineIndices.length(); ++i)
        item.mesh.lineIndices.append(lines.lineIndices[i] + offset);
    };
    addMesh(body->getTriMesh());
    for (const auto& embedded : body->getEmbeddedMeshes())
      if (embedded) addMesh(*embedded);
  }
}

namespace {
const qGeoData* recordOfGeoNode(const MObject& geo) {
  auto* node = dynamic_cast<qGeoNode*>(qMaya::getUserNode(MFnDependencyNode(geo)));
  return node ? node->cachedRecord() : nullptr;
}

// Rounds to float precision while keeping the MPoint type. The attachment code needs this, as it
// compares the rounded ends and then moves one by float steps.
MPoint floatPoint(const Eigen::Vector3d& p) {
  return MPoint(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
}
}  // namespace

// Builds one item per fibre with a short segment through each usable surface vertex, along the
// fibre direction as the solved body has turned it. Colour carries the activation, length the
// falloff.
void qSolverDrawData::gatherFibers(qSolverDrawData& data, float lengthScale, const Orvane::CreatureBuilder& builder,
                                   const NodeMap& fiberMap) {
  if (selectedSoftBodyGeoNodes.length() == 0 && selectedTrainCars.length() == 0) return;
  const auto& world = builder.getCreature();
  for (const auto& softBodyBuilder : builder.getSoftBodyBuilders()) {
    if (!softBodyBuilder || !softBodyBuilder->isEnabled() || !softBodyBuilder->hasFibers()) continue;
    // For a sub-tissue, the solved state and the box come from the enabled root, while the surface
    // and the fibres stay its own.
    const auto root = softBodyBuilder->getEnabledRootSoftBody();
    if (!root || !world || !world->hasSoftBody(root.get())) continue;
    const auto surface = softBodyBuilder->getEmbeddedTriMesh();
    if (!surface) continue;
    const auto& box = root->getBoundingBox();
    const MPoint centre = centreOf(box.min, box.max);
    const auto& points = surface->positions();
    // Half the length of a segment, scaled by the root mean square edge length so that fibres suit
    // the density of the mesh. A mean squared edge of 0.0004 gives an edge of 0.02, a half length
    // of 0.004 and a segment of 0.008.
    const double half =
        0.2 * lengthScale * std::sqrt(Orvane::TriMeshView(points, surface->triangles()).meanSquaredEdgeLength());
    const auto& gradients = root->getDeformationGradients();
    const auto& tets = surface->embedding().tetIndices();
    for (const auto& fiberBuilder : softBodyBuilder->getFibers()) {
      if (!fiberBuilder) continue;
      const auto fiber = fiberBuilder->getFiber();
      if (!fiber) continue;
      const auto found = fiberMap.find(fiberBuilder.get());
      if (found == fiberMap.end() || found->second.isNull()) continue;
      const MObject fiberNode = found->second;
      MStatus s;
      MFnDependencyNode fn(fiberNode);
      const MObject geo = geoNodeUpstreamOfCar(fn, &s);
      if (!s) continue;
      // A hidden geometry ends the loop over this builder's remaining fibres too, not just this
      // one. The test comes before the selection test, so a selected fibre on a hidden mesh is not
      // drawn.
      if (!isBodyMeshVisible(geo)) break;
      if (!listed(selectedTrainCars, fiberNode) && !listed(selectedSoftBodyGeoNodes, geo)) continue;
      qSolverDrawItem& item = data.fibers.emplace_back();
      item.node = fiberNode;
      item.center = centre;
      const auto directions = fiberBuilder->getDirections();
      const auto& falloff = fiberBuilder->getFalloff();
      // Vertices the fibre, the embedding or the body hold no data for draw
      // nothing rather than read past an array of another size.
      std::size_t n = std::min({points.size(), static_cast<std::size_t>(directions.cols()), tets.size()});
      // An empty falloff means full length everywhere; without this test it would cut the count to
      // zero.
      if (!falloff.empty()) n = std::min(n, falloff.size());
      MPointArray& ends = item.mesh.segmentPoints;
      ends.setLength(static_cast<unsigned>(2 * n));
      unsigned written = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t tet = tets[i];
        // A vertex whose tet index is negative or beyond the gradients has no deformation to
        // follow and gets no segment.
        if (tet < 0 || static_cast<std::size_t>(tet) >= gradients.size()) continue;
        // The deformation gradient of the enclosing tet carries the rest direction into the solved
        // pose. It also stretches it, which the normalising below removes, so length shows falloff
        // and not strain.
        Eigen::Vector3d u = gradients[static_cast<std::size_t>(tet)] *
                            directions.col(static_cast<Eigen::Index>(i)).cast<double>();
        const double length = u.norm();
        if (length > 0) u /= length;
        u *= half;
        if (!falloff.empty()) u *= falloff[i];
        // A zero direction or a falloff of 0 leaves no component above the limit, and the vertex
        // is dropped instead of drawing a segment with equal ends.
        if (!(u.cwiseAbs().array() > 1e-12).any()) continue;
        const Eigen::Vector3d& p = points[i];
        ends.set(written++, (p + u).x(), (p + u).y(), (p + u).z());
        ends.set(written++, (p - u).x(), (p - u).y(), (p - u).z());
      }
      // Cuts the array to what was written, since the loop may have skipped vertices. Left-over
      // entries would otherwise be drawn as segments.
      ends.setLength(written);
      const Orvane::LineOfActionState* line = fiber->getLineOfAction();
      // Excitation from the line of action, if there is one, adds to the fibre's own, and the sum
      // is held within 0 to 1: 0.7 and 0.5 give 1.
      const float k = std::clamp((line ? line->outputExcitation : 0.0f) + fiber->excitation, 0.0f, 1.0f);
      const float v = fiber->envelope;
      // Blends linearly from dark red to yellow. At k = 0.5 red is 0.725, green 0.5 and blue 0.
      const MColor active = kFiberRelaxed * (1 - k) + kFiberExcited * k;
      // One colour serves the whole fibre, and drawFiber reads just this first entry. At envelope
      // 0 it is plain grey, whatever the excitation.
      item.mesh.colors.append(active * v + kGrey * (1 - v));
    }
  }
}

// Finds the attachments that the selection reaches through a body, a bone or their own node, then
// builds one item each with segments between the proxies. Mode 1 colours by type and hardness,
// mode 2 by stiffness on a logarithmic scale, and other modes leave black.
void qSolverDrawData::gatherAttachments(qSolverDrawData& data, const Orvane::CreatureBuilder& builder,
                                        const Orvane::Creature& world, int mode, MRampAttribute& ramp,
                                        const NodeMap& attachmentMap) {
  if (selectedSoftBodyGeoNodes.length() == 0 && selectedBoneGeoNodes.length() == 0 &&
      selectedAttachments.length() == 0)
    return;
  const auto all = builder.getAttachmentBuilders();
  // The range covers all attachments of the builder and not just the chosen ones, so a colour in
  // mode 2 does not change with the selection. Zero, negative, infinite and NaN stiffness are left
  // out, as they would spoil the logarithms.
  float largest = 0, smallest = std::numeric_limits<float>::infinity();
  for (const auto& b : all) {
    const float k = b ? b->getStiffness() : 0.0f;
    if (!std::isfinite(k) || !(k > 0)) continue;
    largest = std::max(largest, k);
    smallest = std::min(smallest, k);
  }
  const double logMax = std::log(static_cast<double>(largest));
  const double logMin = std::log(static_cast<double>(smallest));

  std::set<const Orvane::AttachmentBuilder*> chosen;
  // All three routes below pass through here, so they share the same conditions: set to show,
  // valid, built and held by the creature. The set absorbs an attachment reached more than once,
  // for example from both of its ends.
  auto choose = [&](const std::shared_ptr<Orvane::AttachmentBuilder>& b) {
    if (!b || !b->displaySettings().show || !b->isValid()) return;
    const auto built = builder.getAttachment(b.get());
    if (built && world.hasAttachment(built.get())) chosen.insert(b.get());
  };
  for (unsigned i = 0; i < selectedSoftBodyGeoNodes.length(); ++i) {
    MObject geo;
    if (!selectedSoftBodyGeoNodes.getDependNode(i, geo)) continue;
    const qGeoData* record = recordOfGeoNode(geo);
    if (!record || !record->softBodyBuilder || !record->softBodyBuilder->isEnabled()) continue;
    for (const auto& b : builder.getAttachmentsOfSoftBody(record->softBodyBuilder.get())) choose(b);
  }
  for (unsigned i = 0; i < selectedBoneGeoNodes.length(); ++i) {
    MObject geo;
    if (!selectedBoneGeoNodes.getDependNode(i, geo)) continue;
    const qGeoData* record = recordOfGeoNode(geo);
    if (!record || !record->bone) continue;
    for (const auto& b : builder.getAttachmentsOfBone(record->bone.get())) choose(b);
  }
  // Directly selected attachments are matched through their node, because the selection knows
  // nodes and the builder knows engine objects.
  for (const auto& b : all) {
    if (!b) continue;
    const auto found = attachmentMap.find(b.get());
    if (found != attachmentMap.end() && listed(selectedAttachments, found->second)) choose(b);
  }

  // The registry's order, so that the drawing repeats between runs.
  for (const auto& b : all) {
    if (!b || !chosen.count(b.get())) continue;
    const auto type = b->getType();
    if (type == Orvane::AttachmentType::NONE) continue;
    const auto attachment = builder.getAttachment(b.get());
    if (!attachment) continue;
    const Orvane::Attachment& a = *attachment;
    qSolverAttachmentDrawItem& item = data.attachments.emplace_back();
    const auto found = attachmentMap.find(b.get());
    // An attachment with no known node keeps the item's node as it was constructed. When that is
    // null, select picks the solver shape in its place.
    if (found != attachmentMap.end()) item.node = found->second;
    item.hard = a.isHard();
    const float k = a.getStiffness();
    const auto P = a.sourceProxies(), Q = a.targetProxies();
    const auto R = a.targetDisplayPoints(), S = a.sourceDisplayPoints();
    const auto w = a.proxyWeights();
    // The display points are optional on both sides. Their presence decides how many segments each
    // proxy gets and how many points enter the centre.
    const bool withS = S.cols() > 0, withR = R.cols() > 0;
    // Arrays of unequal length are read only as far as all of them reach.
    auto reach = [&](Eigen::Index count) {
      Eigen::Index n = std::min(count, std::min(P.cols(), Q.cols()));
      if (withS) n = std::min(n, S.cols());
      if (withR) n = std::min(n, R.cols());
      return n;
    };

    const Eigen::Index n = reach(P.cols());
    if (n > 0) {
      Eigen::Vector3d sum = Eigen::Vector3d::Zero();
      for (Eigen::Index i = 0; i < n; ++i) {
        sum += P.col(i) + Q.col(i);
        if (withS) sum += S.col(i);
        if (withR) sum += R.col(i);
      }
      // The flags count as 0 or 1, so this divides by the number of points summed. Four proxies
      // with one set of display points give 4 * 3 = 12.
      sum /= static_cast<double>(n) * (2 + withS + withR);
      item.center = MPoint(sum.x(), sum.y(), sum.z(), 1.0);
    }

    MColor colour(0, 0, 0, 1);
    if (mode == 1) {
      const bool fixed = type == Orvane::AttachmentType::FIXED;
      // Fixed attachments take the upper part of the ramp, at 1.0 if hard and 0.7 if soft; the
      // others take 0.2 and 0.0.
      ramp.getColorAtPosition(fixed ? (item.hard ? 1.0f : 0.7f) : (item.hard ? 0.2f : 0.0f), colour);
    } else if (mode == 2) {
      // Places the stiffness between the logarithms of the limits. With limits 1 and 10000, a
      // stiffness of 100 lands at 0.5, where a linear scale would put it near 0.01.
      double position = (std::log(static_cast<double>(k)) - logMin) / (logMax - logMin);
      // Equal limits give 0/0, and a scene without a positive finite stiffness gives a quotient of
      // infinities. Both are NaN, which clamp would pass on, so it is turned into 0 first.
      position = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
      ramp.getColorAtPosition(static_cast<float>(position), colour);
    }
    // Comes after both modes so that it overrides the ramp colour.
    if (k == 0.0f) colour = kGrey;

    const Eigen::Index m = reach(static_cast<Eigen::Index>(w.size()));
    // Exact size, not an upper limit: the loop below writes two ends for one to three segments per
    // proxy. Ten proxies with both sets of display points need 2 * 10 * 3 = 60 entries.
    const unsigned ends = static_cast<unsigned>(2 * m * (1 + withS + withR));
    item.mesh.segmentPoints.setLength(ends);
    item.mesh.colors.setLength(ends);
    unsigned written = 0;
    // Writes both ends and their colours at the same positions in the two arrays. Coordinates
    // within 1e-5 on all three axes count as coincident.
    auto segment = [&](const Eigen::Vector3d& from, const Eigen::Vector3d& to, float weight) {
      const MPoint a0 = floatPoint(from);
      MPoint a1 = floatPoint(to);
      if (std::abs(a1.x - a0.x) <= 1e-5 && std::abs(a1.y - a0.y) <= 1e-5 && std::abs(a1.z - a0.z) <= 1e-5) {
        // Coincident ends would draw nothing.
        a1.x = tenFloatStepsUp(static_cast<float>(a1.x));
      }
      MColor c = colour;
      // The proxy's weight becomes the opacity, so weakly weighted proxies fade out while the hue
      // still shows the mode.
      c.a = weight;
      item.mesh.segmentPoints[written] = a0;
      item.mesh.colors[written++] = c;
      item.mesh.segmentPoints[written] = a1;
      item.mesh.colors[written++] = c;
    };
    for (Eigen::Index i = 0; i < m; ++i) {
      const float weight = w[static_cast<std::size_t>(i)];
      // With all arrays present the segments form a chain: source display point, source proxy,
      // target proxy, target display point.
      segment(P.col(i), Q.col(i), weight);
      if (withS) segment(P.col(i), S.col(i), weight);
      if (withR) segment(Q.col(i), R.col(i), weight);
    }
  }
}

// Builds one item per enabled bone whose node or geometry node is selected. The points and
// triangles come from the bone in the geometry node's cached record.
void qSolverDrawData::gatherBones(qSolverDrawData& data, const Orvane::CreatureBuilder& builder,
                                  const NodeMap& boneMap) {
  if (selectedTrainCars.length() == 0 && selectedBoneGeoNodes.length() == 0) return;
  for (const auto& bone : builder.getBones()) {
    if (!bone) continue;
    const auto found = boneMap.find(bone.get());
    if (found == boneMap.end() || found->second.isNull()) continue;
    const MObject boneNode = found->second;
    MFnDependencyNode fn(boneNode);
    MStatus s;
    const MObject geo = geoNodeUpstreamOfCar(fn, &s);
    if (!s || !isBodyMeshVisible(geo)) continue;
    auto* geoNode = dynamic_cast<qGeoNode*>(qMaya::getUserNode(MFnDependencyNode(geo)));
    if (!geoNode) continue;
    const qGeoData* record = geoNode->cachedRecord();
    if (!record || !record->bone || !record->bone->enabled()) continue;
    if (!listed(selectedTrainCars, boneNode) && !listed(selectedBoneGeoNodes, geo)) continue;
    const Orvane::Bone& b = *record->bone;
    qSolverDrawItem& item = data.bones.emplace_back();
    item.node = boneNode;
    const auto& vertices = b.vertexPositions();
    // Starts the box inside out, so the first vertex sets both corners and no special case is
    // needed for it.
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
    Eigen::Vector3d hi = -lo;
    for (const Eigen::Vector3d& p : vertices) {
      lo = lo.cwiseMin(p);
      hi = hi.cwiseMax(p);
      item.mesh.positions.append(MPoint(p.x(), p.y(), p.z()));
    }
    // A bone without vertices leaves the box inside out, so the origin is used instead.
    item.center = vertices.empty() ? MPoint(0, 0, 0, 1) : centreOf(lo, hi);
    appendTriangles(item.mesh, b.triangles(), static_cast<unsigned>(vertices.size()), true);
  }
}

// Definitions of the static lists. A call to updateSelectionLists replaces their content for all
// solvers at once, and buffers gathered earlier do not change until the next prepare.
MSelectionList qSolverDrawData::selectedSoftBodyGeoNodes;
MSelectionList qSolverDrawData::selectedBoneGeoNodes;
MSelectionList qSolverDrawData::selectedAttachments;
MSelectionList qSolverDrawData::selectedTrainCars;

// Sorts a geometry node by the mode of its train: modes 0 and 2 go to the soft bodies, mode 1 to
// the bones. A node whose train cannot be built is ignored, but an unknown mode throws, and
// updateSelectionLists lets that pass on to its caller.
void qSolverDrawData::addGeoNodeToSelectionLists(const MObject& geo) {
  MStatus s;
  MFnDependencyNode fn(geo, &s);
  if (!s) return;
  const NodeTrain train = NodeTrain::fromGeoNode(fn, &s);
  if (!s) return;
  switch (geoNodeMode(train)) {
    case 0:
    case 2: selectedSoftBodyGeoNodes.add(geo); break;
    case 1: selectedBoneGeoNodes.add(geo); break;
    default: throw std::invalid_argument("Invalid GeoData mode.");
  }
}

// Rebuilds the four lists from Maya's active selection. An object is tested as a train car, as an
// attachment, then as the shape or transform of a geometry, and the first match settles it. What
// remains is followed downstream to geometry nodes.
void qSolverDrawData::updateSelectionLists() {
  MSelectionList active;
  // The lists are cleared only after this succeeds, so a failed read keeps the previous selection.
  if (!MGlobal::getActiveSelectionList(active)) return;
  selectedSoftBodyGeoNodes.clear();
  selectedBoneGeoNodes.clear();
  selectedAttachments.clear();
  selectedTrainCars.clear();
  for (unsigned i = 0; i < active.length(); ++i) {
    MObject object;
    if (!active.getDependNode(i, object) || object.isNull()) continue;
    MFnDependencyNode fn(object);
    // Geometry nodes are kept out of the car list because the gatherers look for them in the soft
    // body and bone lists.
    if (isTrainCar(fn) && !isGeoNode(fn)) {
      selectedTrainCars.add(object);
      continue;
    }
    if (isAttachmentNode(fn)) {
      selectedAttachments.add(object);
      continue;
    }
    const bool solverShape = isSolverNode(fn);
    // Solver shapes and transforms skip this step and go to the downstream search, which brings in
    // all the geometry they feed instead of one mesh.
    if (!solverShape && !isSolverTransformNode(fn) && object.hasFn(MFn::kDagNode)) {
      MFnDagNode dag(object);
      MStatus s;
      const MObject geo = geoNodeOfShape(dag, &s);
      if (s && !geo.isNull()) {
        addGeoNodeToSelectionLists(geo);
        continue;
      }
    }
    // A solver (through its transform) or any other node: every geometry
    // node it feeds.
    MObject root = object;
    // A selected solver shape is replaced by its parent, so that shape and transform start the
    // search from the same node.
    if (solverShape) root = qMaya::getParent(MFnDagNode(object));
    if (root.isNull()) continue;
    MObjectArray downstream;
    if (!qMaya::getDownstreamNodes(MFnDependencyNode(root), downstream)) continue;
    const MObjectArray geos = qMaya::filterByTypeId(downstream, qGeoNode::kTypeId);
    for (unsigned g = 0; g < geos.length(); ++g) addGeoNodeToSelectionLists(geos[g]);
  }
}

// Empties the drawing only. The copied solver output and the show flags stay as they are.
void qSolverDrawData::clearBuffers() {
  bones.clear();
  materials.clear();
  tetMeshes.clear();
  fibers.clear();
  attachments.clear();
  softContacts = qDrawMesh();
  hardContacts = qDrawMesh();
}

// Refreshes the copy of the solver output, the show flags and the buffers for one solver. Buffers
// are cleared first, so any early return leaves nothing from an earlier solve to be drawn.
void qSolverDrawData::prepare(const MDagPath& path, unsigned int, int) {
  clearBuffers();
  MStatus s;
  const MObject node = path.node(&s);
  if (!s || node.isNull()) return;
  const MFnDependencyNode solver(node);
  if (!isSolverNode(solver)) return;
  MObject value;
  const MPlug solved = qMaya::findPlugByName(solver, "oSolved", &s);
  // Reading the plug makes Maya evaluate the solver if its output is dirty, so what is copied
  // below matches the current inputs.
  if (!s || !solved.getValue(value) || value.isNull()) return;
  MFnPluginData data(value, &s);
  MPxData* record = s ? data.data(&s) : nullptr;
  // The type id must match before copy is called with a record of unknown type.
  if (!s || !record || record->typeId() != qSolverOutputData::kTypeId) return;
  output.copy(*record);
  if (!output.creatureBuilder || !output.creature) return;

  // An attribute that is not found leaves the member at its earlier value; the same holds for mode
  // below.
  auto flag = [&](const char* name, bool& out) {
    const MPlug p = qMaya::findPlugByName(solver, name, &s);
    if (s) out = p.asBool();
  };
  // These attributes are enumerations read as short. Zero switches the drawing off, and other
  // values go to the gatherers as the colour mode.
  auto mode = [&](const char* name, int& out) {
    const MPlug p = qMaya::findPlugByName(solver, name, &s);
    if (s) out = p.asShort();
  };
  flag("showAxes", showAxes);
  flag("showBones", showBones);
  flag("showTetMeshes", showTetMeshes);
  flag("showMuscleFibers", showMuscleFibers);
  mode("showAttachments", showAttachments);
  mode("showCollisions", showCollisions);
  mode("showMaterials", showMaterials);
  // Every gatherer draws only what the selection names: with nothing selected
  // the node maps would be walked for nothing.
  if (selectedSoftBodyGeoNodes.length() == 0 && selectedBoneGeoNodes.length() == 0 &&
      selectedAttachments.length() == 0 && selectedTrainCars.length() == 0)
    return;

  // These maps lead from engine objects to the Maya nodes they came from. They are built anew in
  // each call and do not outlive it, so their raw keys need to stay valid only while output holds
  // the objects.
  NodeMap boneMap, tissueMap, tetMap, fiberMap, attachmentMap;
  MPlug inputs = qMaya::findPlugByName(solver, "iGeo", &s);
  // Walks by physical index, which visits existing elements without gaps even if the logical
  // indices are sparse. A missing plug fails the test on s and the loop never starts.
  for (unsigned i = 0; s && i < inputs.numElements(); ++i) {
    const MPlug element = inputs.elementByPhysicalIndex(i);
    MFnPluginData fn;
    MStatus read;
    MPxData* geoData = qMaya::getPluginData(element, fn, &read);
    // This type check is what makes the static_cast below valid.
    if (!read || !geoData || geoData->typeId() != qGeoData::kTypeId) continue;
    const auto* geo = static_cast<const qGeoData*>(geoData);
    MObject car;
    // The node plugged into the element is the car from which the whole train is worked out. An
    // element with no incoming connection is skipped.
    if (!qMaya::getSourceNode(element, car)) continue;
    MFnDependencyNode carFn(car);
    MStatus built;
    const NodeTrain train = NodeTrain::fromCar(carFn, &built);
    if (!built) continue;
    // Null keys and null nodes are not entered. If two elements carry the same builder, the later
    // one replaces the node of the earlier.
    auto enter = [](NodeMap& map, const void* key, const MObject& value) {
      if (key && !value.isNull()) map[key] = value;
    };
    if (geo->bone) enter(boneMap, geo->bone.get(), train.bone());
    if (const auto& builder = geo->softBodyBuilder) {
      // tissueMap holds the cloth node for cloth and the tissue node otherwise, so gatherMaterials
      // can look up both kinds in the same way.
      enter(tissueMap, builder.get(), builder->isCloth() ? train.cloth() : train.tissue());
      enter(tetMap, builder.get(), train.tet());
    }
    if ((geo->hasTissue() || geo->hasCloth()) && train.hasFiber()) {
      const MObjectArray fiberNodes = train.fibers();
      for (unsigned f = 0; f < fiberNodes.length(); ++f) {
        auto* fiber = dynamic_cast<qFiber*>(qMaya::getUserNode(MFnDependencyNode(fiberNodes[f])));
        if (fiber && fiber->getFiberBuilder()) enter(fiberMap, fiber->getFiberBuilder().get(), fiberNodes[f]);
      }
    }
  }
  MPlug attachments = qMaya::findPlugByName(solver, "iAttachment", &s);
  for (unsigned i = 0; s && i < attachments.numElements(); ++i) {
    const MPlug element = attachments.elementByPhysicalIndex(i);
    MFnPluginData fn;
    MStatus read;
    MPxData* value = qMaya::getPluginData(element, fn, &read);
    if (!read || !value || value->typeId() != qAttachmentData::kTypeId) continue;
    const auto* record = static_cast<const qAttachmentData*>(value);
    MObject source;
    if (!record->builder || !qMaya::getSourceNode(element, source) || source.isNull()) continue;
    // The source node becomes the item's node, which select adds to the selection when the
    // attachment is picked.
    attachmentMap[record->builder.get()] = source;
  }
  try {
    // The order matters when a gatherer throws: the kinds after it are not gathered in this call.
    if (showTetMeshes) gatherTetMeshes(*this, *output.creature, tetMap);
    if (showBones) gatherBones(*this, *output.creatureBuilder, boneMap);
    if (showMaterials) {
      // The ramp is opened only when its kind is shown, as are the two below, so a hidden kind
      // costs no lookup.
      MRampAttribute ramp(qMaya::findPlugByName(solver, "materialColorRamp"));
      gatherMaterials(*this, *output.creatureBuilder, showMaterials, ramp, tissueMap);
    }
    if (showMuscleFibers) gatherFibers(*this, 1.0f, *output.creatureBuilder, fiberMap);
    if (showAttachments) {
      MRampAttribute ramp(qMaya::findPlugByName(solver, "attachmentColorRamp"));
      gatherAttachments(*this, *output.creatureBuilder, *output.creature, showAttachments, ramp, attachmentMap);
    }
    if (showCollisions) {
      MRampAttribute ramp(qMaya::findPlugByName(solver, "collisionColorRamp"));
      gatherCollisions(*this, *output.creatureBuilder, *output.creature, ramp);
    }
  } catch (const std::exception& e) {
    // What was gathered before stays; nothing may escape into the draw callback.
    corelog::log(corelog::Verbosity_ERROR, "qSolverDrawData", __LINE__, "%s", e.what());
  } catch (...) {
    corelog::log(corelog::Verbosity_ERROR, "qSolverDrawData", __LINE__, "%s",
                 "unexpected error while gathering the solver drawing");
  }
}

// Draws the three axes one unit long in the shape's own space, with the length written at the end
// of the x axis. A selected solver draws them at the higher priority of active lines.
void qSolverDrawData::drawAxes(OrvaneDrawManager& m, bool selected) const {
  m.begin();
  m.setLineStyle(Prim::kSolid);
  m.setDepthPriority(selected ? Render::sActiveLineDepthPriority : Render::sDormantWireDepthPriority);
  m.setLineWidth(2);
  const MPoint origin(0, 0, 0);
  m.setColor(kAxisX);
  m.line(origin, MPoint(1, 0, 0));
  m.text(MPoint(1, 0, 0), "1m", Prim::kLeft);
  m.setColor(kAxisY);
  m.line(origin, MPoint(0, 1, 0));
  m.setColor(kAxisZ);
  m.line(origin, MPoint(0, 0, 1));
  m.end();
}

void qSolverDrawData::drawContacts(OrvaneDrawManager& m) const {
  m.begin();
  m.setPointSize(8);
  m.setLineWidth(2);
  m.setLineStyle(Prim::kDotted);
  // Both buffers are drawn twice from the same array, once as pairs forming lines and once as
  // single points that mark the ends. Hard and soft differ only in their colours here, not in line
  // style.
  for (const qDrawMesh* contacts : {&hardContacts, &softContacts}) {
    m.setDepthPriority(Render::sDormantWireDepthPriority);
    m.mesh(Prim::kLines, contacts->segmentPoints, nullptr, colorsOrNone(contacts->colors), nullptr);
    m.setDepthPriority(Render::sDormantPointDepthPriority);
    m.mesh(Prim::kPoints, contacts->segmentPoints, nullptr, colorsOrNone(contacts->colors), nullptr);
  }
  m.end();
}

// Points use the positions directly, while lines and triangles reach the same array through their
// indices. Colours are set before each call because no per-vertex colours are passed.
void qSolverDrawData::drawBone(OrvaneDrawManager& m, const qSolverDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(2);
  m.setColor(kBonePoints);
  m.setDepthPriority(Render::sDormantPointDepthPriority);
  m.mesh(Prim::kPoints, b.positions, nullptr, nullptr, nullptr);
  m.setColor(kBoneEdges);
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kLines, b.positions, nullptr, nullptr, &b.lineIndices);
  m.setColor(kBoneFaces);
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kTriangles, b.positions, nullptr, nullptr, &b.triangleIndices);
  m.end();
}

// Colours are per vertex, so no current colour is set. The lines look up positions and colours
// with the same indices, which is why gatherMaterials appends one colour per point.
void qSolverDrawData::drawMaterial(OrvaneDrawManager& m, const qSolverDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(3);
  m.mesh(Prim::kPoints, b.positions, nullptr, colorsOrNone(b.colors), nullptr);
  m.mesh(Prim::kLines, b.positions, nullptr, colorsOrNone(b.colors), &b.lineIndices);
  m.end();
}

void qSolverDrawData::drawFiber(OrvaneDrawManager& m, const qSolverDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setDepthPriority(Render::sActiveLineDepthPriority);
  // A fibre without a colour entry would be drawn in whatever colour the manager holds at that
  // moment.
  if (b.colors.length()) m.setColor(b.colors[0]);
  m.setLineStyle(Prim::kSolid);
  m.setLineWidth(2);
  m.mesh(Prim::kLines, b.segmentPoints, nullptr, nullptr, nullptr);
  m.end();
}

void qSolverDrawData::drawAttachment(OrvaneDrawManager& m, const qSolverAttachmentDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(8);
  m.setLineWidth(2);
  // Line style shows hardness in all colour modes: dotted for hard, short dashes for soft.
  m.setLineStyle(item.hard ? Prim::kDotted : Prim::kShortDashed);
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kLines, b.segmentPoints, nullptr, colorsOrNone(b.colors), nullptr);
  m.setDepthPriority(Render::sDormantPointDepthPriority);
  m.mesh(Prim::kPoints, b.segmentPoints, nullptr, colorsOrNone(b.colors), nullptr);
  m.end();
}

void qSolverDrawData::drawTetMesh(OrvaneDrawManager& m, const qSolverDrawItem& item, float alpha) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(2);
  m.setLineWidth(2);
  m.setColor(MColor(0, 0, 0, 1));
  m.setDepthPriority(Render::sDormantPointDepthPriority);
  m.mesh(Prim::kPoints, b.positions, nullptr, nullptr, nullptr);
  // Edges are 4.5 times as opaque as faces. An alpha of 0.07 gives 0.315 for edges, and 0.03 gives
  // 0.135.
  m.setColor(MColor(0, 0, 0, 4.5f * alpha));
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kLines, b.positions, nullptr, nullptr, &b.lineIndices);
  m.setColor(MColor(1, 1, 1, alpha));
  m.setDepthPriority(Render::sDormantFilledDepthPriority);
  m.mesh(Prim::kTriangles, b.positions, nullptr, nullptr, &b.triangleIndices);
  m.end();
}

// Draws what prepare gathered and changes nothing. The show flags for bones, tissues and so on
// were applied while gathering, so here only the axes are tested.
void qSolverDrawData::draw(OrvaneDrawManager& m, const MDagPath&, unsigned int, int displayStatus) const {
  const bool selected = qMaya::isActiveOrLead(displayStatus);
  if (showAxes) drawAxes(m, selected);
  drawContacts(m);
  for (const auto& item : bones) drawBone(m, item);
  for (const auto& item : materials) drawMaterial(m, item);
  for (const auto& item : fibers) drawFiber(m, item);
  for (const auto& item : attachments) drawAttachment(m, item);
  // The fill of tet meshes is a little denser when the solver itself is selected.
  const float alpha = selected ? 0.07f : 0.03f;
  for (const auto& item : tetMeshes) drawTetMesh(m, item, alpha);
}

// Picks in the legacy viewport by repeating the drawing inside beginSelect and endSelect. Going
// through the same draw functions keeps the pickable area equal to what is seen, so a change to
// one of them changes picking too. Returns true if anything was hit.
bool qSolverDrawData::select(OrvaneDrawManager& m, const MPxSurfaceShapeUI& ui, MSelectInfo& selectInfo,
                             MSelectionList& selectionList, MPointArray& worldSpaceSelectPoints) {
  const MMatrix matrix = selectInfo.selectPath().inclusiveMatrix();
  M3dView view = selectInfo.view();
  bool added = false;
  auto add = [&](const MObject& node, const MPoint& point, MSelectionMask::SelectionType type) {
    MSelectionList item;
    // An item without a node stands for the solver, so the shape's own path is added.
    if (node.isNull())
      item.add(selectInfo.selectPath());
    else
      item.add(node);
    // Item centres are in the shape's space, and Maya expects the select point in world space,
    // hence the matrix.
    selectInfo.addSelection(item, point * matrix, selectionList, worldSpaceSelectPoints, MSelectionMask(type),
                            false);
    added = true;
  };

  MPoint centre(0, 0, 0, 1);
  if (ui.surfaceShape()) centre = ui.surfaceShape()->boundingBox().center();
  view.beginSelect();
  // Axes and contacts are tested together in one pass, because a hit on either means the solver
  // shape.
  if (showAxes) drawAxes(m, false);
  drawContacts(m);
  if (view.endSelect() > 0) add(MObject::kNullObj, centre, kSolverMask);

  // Each item gets a pass of its own, so that a hit can be traced to its node. This costs one
  // selection pass per item.
  auto each = [&](const auto& items, MSelectionMask::SelectionType type, auto drawItem) {
    for (const auto& item : items) {
      view.beginSelect();
      drawItem(item);
      if (view.endSelect() > 0) add(item.node, item.center, type);
    }
  };
  each(attachments, kAttachmentMask, [&](const qSolverAttachmentDrawItem& i) { drawAttachment(m, i); });
  each(tetMeshes, kSolverMask, [&](const qSolverDrawItem& i) { drawTetMesh(m, i, 0.03f); });
  each(fibers, kFiberMask, [&](const qSolverDrawItem& i) { drawFiber(m, i); });
  each(materials, kSolverMask, [&](const qSolverDrawItem& i) { drawMaterial(m, i); });
  each(bones, kSolverMask, [&](const qSolverDrawItem& i) { drawBone(m, i); });
  return added;
}

// Starts from the node's own box, or from an empty one if that cannot be read, and always takes in
// the unit cube from the origin. Without that the axes, which reach to 1 on each axis, could be
// culled while still in view.
MBoundingBox qSolverDrawData::boundingBox(const MDagPath& objPath, const MDagPath&) {
  MStatus s;
  const MFnDagNode fn(objPath, &s);
  MBoundingBox box = s ? fn.boundingBox(&s) : MBoundingBox();
  if (!s) box = MBoundingBox();
  box.expand(MPoint(0, 0, 0));
  box.expand(MPoint(1, 1, 1));
  return box;
}
