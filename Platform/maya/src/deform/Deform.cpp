// Deformers: binding shapes (orig shapes, chains, sets), unbinding, splicing,
// reordering; the default evaluation that calls deform; weights; the
// geometry-filter function set.
#include <algorithm>

#include <maya/MDataBlock.h>
#include <maya/MFnGeometryFilter.h>
#include <maya/MItGeometry.h>
#include <maya/MObjectArray.h>
#include <maya/MPxDeformerNode.h>

#include "Internal.h"

namespace mstandin {

// Keeps deformers wired between a shape's source geometry and its input plug, and evaluates them.
// The chain is not stored anywhere: chainOf reads it from the connections whenever binding,
// unbinding or reordering needs it, and the edits go through an EditLog. One multi index ties a
// deformer's data for one geometry together across input, outputGeom and weightList. On
// evaluation, deformerCompute copies the input geometry into the output slot and lets the filter's
// deform move the points there, with the weights gathered beforehand. The function set at the end
// answers its queries by following the same connections up or down to a shape.
bool isDeformer(const NodeRec* n) { return n && n->type->hasFn(MFn::kGeometryFilt); }

namespace {
AttrDef* A(NodeRec* n, const char* name) { return n->attribute(name); }

// Builds the plug key of one element of a top-level array. It only names the plug, so the element
// need not exist yet; callers that need a child fill steps[1] and raise depth to 2 themselves.
PlugKey element(NodeRec* n, const char* array, int index) {
  PlugKey k = topKey(n, A(n, array));
  k.steps[0].index = index;
  return k;
}
// Names input[index].inputGeom, the plug through which geometry number index enters the deformer.
// The -1 marks the child step as carrying no element index.
PlugKey inputGeom(NodeRec* d, int index) {
  PlugKey k = element(d, "input", index);
  k.steps[1] = Step{A(d, "inputGeom"), -1};
  k.depth = 2;
  return k;
}
// The geometry input of a shape: inMesh, or a curve's create.
PlugKey shapeInput(NodeRec* shape) {
  // Binding covers only meshes and curves, so a shape that is not a mesh is taken for a curve
  // here; check the type before calling.
  return topKey(shape, A(shape, shape->type->hasFn(MFn::kMesh) ? "inMesh" : "create"));
}
PlugKey shapeWorld(NodeRec* shape) {
  return element(shape, shape->type->hasFn(MFn::kMesh) ? "worldMesh" : "worldSpace", 0);
}

// Gives -1 when the array is missing or empty. It takes the last stored element for the highest
// index, so it relies on the elements being kept in index order.
int lastIndex(NodeRec* n, const char* array) {
  Slot* s = topSlot(n, A(n, array));
  return s && s->elements && !s->elements->empty() ? s->elements->back().logical : -1;
}

// One past the last geometry input that is connected: an element that an
// undone binding left behind is taken again, so a redo binds where the
// first binding did.
int nextGeometryIndex(NodeRec* d) {
  // Searches from the top down, so a gap below a connected input is not filled. With inputs 0 and
  // 1 connected and 2 left over without a source, the result is 2; with only input 1 connected it
  // is also 2.
  for (int k = lastIndex(d, "input"); k >= 0; --k)
    if (sourceConnection(inputGeom(d, k))) return k + 1;
  return 0;
}

// One position in a deformer chain. The index belongs to the deformer, not to the position: the
// same number selects its input, outputGeom and weightList elements, so it must travel with the
// deformer when the order changes.
struct Link {
  NodeRec* deformer;  // null for the chain's head (the orig shape or another source)
  int index;
};

// The chain that feeds a shape, from its head to the last deformer: the
// deformers with the index of the geometry each passes on.
std::vector<Link> chainOf(NodeRec* shape, PlugKey* head) {
  // The walk runs upstream from the shape, so the links are collected last deformer first and
  // reversed at the end. It passes through a deformer by assuming that outputGeom[i] is made from
  // input[i].
  std::vector<Link> chain;
  Connection* c = sourceConnection(shapeInput(shape));
  while (c && isDeformer(c->src.node) && c->src.steps[0].attr == A(c->src.node, "outputGeom") &&
         c->src.steps[0].index >= 0) {
    chain.push_back({c->src.node, c->src.steps[0].index});
    c = sourceConnection(inputGeom(c->src.node, c->src.steps[0].index));
  }
  std::reverse(chain.begin(), chain.end());
  // What stopped the walk is the head: the first source that is not a deformer's outputGeom
  // element, or an empty key when the chain starts at an unconnected plug. Callers test head.node
  // to tell the two apart.
  if (head) *head = c ? c->src : PlugKey();
  return chain;
}

// Where a chain position's output goes: the next deformer's input or the shape.
PlugKey consumer(const std::vector<Link>& chain, std::size_t i, NodeRec* shape) {
  // In a chain of two, position 0 feeds the input of position 1, and position 1 feeds the shape.
  return i + 1 < chain.size() ? inputGeom(chain[i + 1].deformer, chain[i + 1].index) : shapeInput(shape);
}

// The set is found by its connection from the deformer's message plug, not by its name, so
// renaming it does no harm. The first match wins; null means that the deformer has no set yet.
NodeRec* setOf(NodeRec* d) {
  for (Connection* c : d->out)
    if (c->src.steps[0].attr == A(d, "message") && c->dst.node->type->hasFn(MFn::kSet)) return c->dst.node;
  return nullptr;
}

// Makes a hidden sibling of the shape that holds the undeformed geometry, and hands back its world
// output as the new chain head. The head is replaced only on success, so on failure the caller
// still holds the old one.
MStatus makeOrig(EditLog& log, NodeRec* shape, PlugKey& head) {
  Ref<NodeRec> orig(createNodeRecord(shape->type, nullptr));
  if (!orig) return MS::kFailure;
  release(orig.get());
  orig->parent = shape->parent;
  MStatus s = log.add(orig.get(), shape->name + "Orig");
  if (!s) return s;
  DataObj* geometry = shape->type->hasFn(MFn::kMesh) ? static_cast<DataObj*>(shapeMesh(shape)) : shapeCurve(shape);
  if (geometry) {
    // The geometry is cloned because the shape's own data is about to be replaced by the deformed
    // result. The copy gives the chain its source when nothing feeds the orig shape.
    Ref<DataObj> copy(geometry->clone());
    Value v;
    v.setData(copy.get());
    log.setValue(topKey(orig.get(), A(orig.get(), shape->type->hasFn(MFn::kMesh) ? "outMesh" : "local")), v);
  }
  // As an intermediate object the orig shape stays out of the drawing: drawScene skips such nodes.
  Value on;
  on.setBool(true);
  log.setValue(topKey(orig.get(), A(orig.get(), "intermediateObject")), on);
  head = shapeWorld(orig.get());
  return MS::kSuccess;
}

// Picks the index after the last object group, without filling gaps: groups 0, 1 and 4 give 5, and
// a shape with no groups gives 0. The lookup does not create the array.
int freeObjectGroup(NodeRec* shape) {
  PlugKey k = element(shape, "instObjGroups", 0);
  k.steps[1] = Step{A(shape, "objectGroups"), -1};
  k.depth = 2;
  Slot* s = resolve(k, false);
  return s && s->elements && !s->elements->empty() ? s->elements->back().logical + 1 : 0;
}

// Names instObjGroups[0].objectGroups[index] on the shape. Binding connects this plug to the
// deformer's set, and unbinding looks for it again, so both must build it alike.
PlugKey objectGroup(NodeRec* shape, int index) {
  PlugKey k = element(shape, "instObjGroups", 0);
  k.steps[1] = Step{A(shape, "objectGroups"), index};
  k.depth = 2;
  return k;
}
}  // namespace

// Appends the deformer to the end of the shape's chain and records the membership in its set. A
// deformer may bind many shapes, one geometry index each, but the same shape only once. Failures
// after the checks return with the edits made so far still in the log.
MStatus bindDeformer(EditLog& log, NodeRec* d, NodeRec* shape) {
  if (!isDeformer(d)) return statusWith(MS::kInvalidParameter, "'" + d->name + "' is not a deformer");
  if (!shape || !(shape->type->hasFn(MFn::kMesh) || shape->type->hasFn(MFn::kNurbsCurve)))
    return statusWith(MS::kInvalidParameter, "No deformable geometry");
  PlugKey head;
  std::vector<Link> chain = chainOf(shape, &head);
  for (const Link& l : chain)
    if (l.deformer == d) return statusWith(MS::kFailure, "'" + shape->name + "' is already deformed by '" + d->name + "'");
  // A shape fed by a history node keeps it upstream of a new orig shape.
  const bool history = head.node && !head.node->type->hasFn(MFn::kGeometric);
  // Three cases meet here. With no source, a new orig shape holding a copy of the geometry becomes
  // the head. With a history node as source, the orig shape is made too and takes over that
  // connection. A head that is already geometry, such as the orig shape of an earlier binding, is
  // used as it is.
  if (!head.node || history) {
    // Keep the old source before makeOrig overwrites head; the two steps below need both ends.
    const PlugKey upstream = head;
    MStatus s = makeOrig(log, shape, head);
    if (s && history) s = log.disconnect(upstream, shapeInput(shape));
    if (s && history) s = log.connect(upstream, shapeInput(head.node));
    if (!s) return s;
  }
  // The new deformer goes last, next to the shape.
  const PlugKey feed = chain.empty() ? head : element(chain.back().deformer, "outputGeom", chain.back().index);
  // The index is chosen before the new input is connected, since nextGeometryIndex counts
  // connected inputs and would step past this one afterwards.
  const int k = nextGeometryIndex(d);
  // The shape's input is freed first, so that the new deformer's output can take it over in the
  // last step.
  MStatus s = log.disconnect(feed, shapeInput(shape));
  if (s) s = log.connect(feed, inputGeom(d, k));
  if (s) s = log.connect(element(d, "outputGeom", k), shapeInput(shape));
  if (!s) return s;
  // Its set: the deformer's message and the shape's object group.
  NodeRec* set = setOf(d);
  // The set is made at the first binding and shared by later ones, so a deformer on three shapes
  // has one set with three memberships.
  if (!set) {
    Ref<NodeRec> made(createNodeRecord(findType("objectSet"), nullptr));
    release(made.get());
    if (!(s = log.add(made.get(), d->name + "Set"))) return s;
    if (!(s = log.connect(topKey(d, A(d, "message")), element(made.get(), "usedBy", 0)))) return s;
    set = made.get();
  }
  // The group index must be found before the connection is made, and the same number is written to
  // groupId below.
  const int group = freeObjectGroup(shape);
  s = log.connect(objectGroup(shape, group), topKey(set, A(set, "dagSetMembers")));
  if (!s) return s;
  PlugKey gid = element(d, "input", k);
  gid.steps[1] = Step{A(d, "groupId"), -1};
  gid.depth = 2;
  Value v;
  // Stores the object group's index beside the geometry input. It is the only link from a geometry
  // index back to its membership: spliceAt reads it to find which connection to the set belongs to
  // this binding.
  v.setInt(group);
  return log.setValue(gid, v);
}

namespace {
// Takes chain position i out of the chain and drops the deformer's element
// index and the shape's membership in its set.
MStatus spliceAt(EditLog& log, std::vector<Link>& chain, std::size_t i, const PlugKey& head, NodeRec* shape) {
  NodeRec* d = chain[i].deformer;
  const int k = chain[i].index;
  // Both neighbours are worked out before anything is cut. For the middle of a chain of three,
  // from is the output of position 0 and to is the input of position 2; at the ends the head and
  // the shape stand in.
  const PlugKey from = i == 0 ? head : element(chain[i - 1].deformer, "outputGeom", chain[i - 1].index);
  const PlugKey to = consumer(chain, i, shape);
  MStatus s = log.disconnect(element(d, "outputGeom", k), to);
  if (s) s = log.disconnect(from, inputGeom(d, k));
  // Closes the gap by joining the two neighbours. A chain without a head has nothing to join, so
  // the consumer is left without a source.
  if (s && from.node) s = log.connect(from, to);
  if (!s) return s;
  PlugKey gid = element(d, "input", k);
  gid.steps[1] = Step{A(d, "groupId"), -1};
  gid.depth = 2;
  // Read the group index now: it lives under the input element that is removed further down.
  const int group = static_cast<int>(pull(gid)->asInt());
  if (NodeRec* set = setOf(d)) {
    const PlugKey member = objectGroup(shape, group);
    // Iterates over a copy because each disconnect changes the shape's list of outgoing
    // connections. The test on member leaves the shape's other groups in the same set alone.
    for (Connection* c : std::vector<Connection*>(shape->out))
      if (c->dst.node == set && member.contains(c->src)) log.disconnect(c->src, c->dst);
  }
  // All three arrays lose element k together. A weight list left behind would apply its old
  // weights to whatever geometry is bound at this index next.
  log.removeElement(element(d, "input", k));
  log.removeElement(element(d, "outputGeom", k));
  log.removeElement(element(d, "weightList", k));
  chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(i));
  return MS::kSuccess;
}
}  // namespace

// Looks for the deformer in the chain that feeds this shape, so other shapes it deforms keep their
// bindings. A deformer outside that chain is an error, not a silent success.
MStatus unbindDeformer(EditLog& log, NodeRec* d, NodeRec* shape) {
  PlugKey head;
  std::vector<Link> chain = chainOf(shape, &head);
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (chain[i].deformer == d) return spliceAt(log, chain, i, head, shape);
  return statusWith(MS::kInvalidParameter, "'" + shape->name + "' is not deformed by '" + d->name + "'");
}

// Takes the deformer out of the chains of the shapes it feeds. The shapes are gathered first,
// because unbinding changes the connection list being walked. It stops at the first failure and
// leaves the earlier unbindings in the log.
MStatus spliceDeformer(EditLog& log, NodeRec* d) {
  // Every shape downstream of one of the deformer's outputs.
  std::vector<NodeRec*> shapes;
  for (Connection* c : d->out)
    if (c->src.steps[0].attr == A(d, "outputGeom")) {
      NodeRec* n = c->dst.node;
      while (n && isDeformer(n)) {
        Connection* next = nullptr;
        for (Connection* o : n->out)
          if (o->src.steps[0].attr == A(n, "outputGeom") && o->src.steps[0].index == c->dst.steps[0].index) next = o;
        n = next ? next->dst.node : nullptr;
      }
      // A shape listed twice would make the second unbinding fail, since the first has already
      // taken the deformer out of its chain.
      if (n && std::find(shapes.begin(), shapes.end(), n) == shapes.end()) shapes.push_back(n);
    }
  for (NodeRec* shape : shapes)
    if (MStatus s = unbindDeformer(log, d, shape); !s) return s;
  return MS::kSuccess;
}

// Moves one deformer so that it evaluates directly ahead of another on the same shape. With the
// chain a, b, c, placing c before a gives c, a, b. Geometry indices stay with their deformers, so
// weights and set memberships need no change.
MStatus reorderDeformers(EditLog& log, NodeRec* before, NodeRec* moved, NodeRec* shape) {
  PlugKey head;
  std::vector<Link> chain = chainOf(shape, &head);
  auto at = [&](NodeRec* n) {
    return std::find_if(chain.begin(), chain.end(), [n](const Link& l) { return l.deformer == n; });
  };
  if (at(before) == chain.end() || at(moved) == chain.end())
    return statusWith(MS::kInvalidParameter, "Both deformers must deform '" + shape->name + "'");
  // This must return early: with moved erased from the order, the search for before would find
  // nothing and the deformer would land at the end.
  if (before == moved) return MS::kSuccess;
  std::vector<Link> order = chain;
  const Link m = *at(moved);
  order.erase(std::find_if(order.begin(), order.end(), [moved](const Link& l) { return l.deformer == moved; }));
  order.insert(std::find_if(order.begin(), order.end(), [before](const Link& l) { return l.deformer == before; }), m);
  // Unwire the chain, then wire it again in the new order.
  for (std::size_t i = chain.size(); i-- > 0;) {
    const PlugKey from = i == 0 ? head : element(chain[i - 1].deformer, "outputGeom", chain[i - 1].index);
    if (MStatus s = log.disconnect(element(chain[i].deformer, "outputGeom", chain[i].index), consumer(chain, i, shape)); !s)
      return s;
    if (MStatus s = log.disconnect(from, inputGeom(chain[i].deformer, chain[i].index)); !s) return s;
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PlugKey from = i == 0 ? head : element(order[i - 1].deformer, "outputGeom", order[i - 1].index);
    if (MStatus s = log.connect(from, inputGeom(order[i].deformer, order[i].index)); !s) return s;
    if (MStatus s = log.connect(element(order[i].deformer, "outputGeom", order[i].index), consumer(order, i, shape)); !s)
      return s;
  }
  return MS::kSuccess;
}

// ---------------------------------------------------------------- evaluation

namespace {
// Reads one weight through the graph. An element that does not exist counts as 1.0, and looking it
// up does not create it.
float readWeight(NodeRec* n, unsigned int multiIndex, unsigned int v) {
  PlugKey k = element(n, "weightList", static_cast<int>(multiIndex));
  k.steps[1] = Step{A(n, "weights"), static_cast<int>(v)};
  k.depth = 2;
  if (!resolve(k, false)) return 1.0f;
  return static_cast<float>(pull(k)->asDouble());
}

// True when a slot's stored value cannot be taken as it stands: it is dirty, has a source that may
// drive it, or holds children.
bool needsPull(const Slot* s) { return (s->flags & (Slot::kDirty | Slot::kHasSource)) || s->children; }

// The evaluated weights of the first `count` points of geometry `index`, 1.0
// where unset, in one pass over the elements; empty when none is set. Weights
// at or beyond `count` stay out (weightValue reads them one by one).
void denseWeights(NodeRec* n, int index, std::size_t count, std::vector<float>& out) {
  out.clear();
  PlugKey k = element(n, "weightList", index);
  k.steps[1] = Step{A(n, "weights"), -1};
  k.depth = 2;
  Slot* arr = resolve(k, false);
  // An empty result tells deformerCompute to pass a null weight pointer, so a geometry without
  // painted weights costs no array.
  if (!arr) return;
  Slot* list = topSlot(n, k.steps[0].attr);
  Slot* entry = resolve(element(n, "weightList", index), false);
  constexpr std::uint8_t kStale = Slot::kDirty | Slot::kHasSource;
  // Staleness is checked at three levels, because a dirty or connected weightList, or its entry
  // for this geometry, can change the weights without marking the inner array.
  if (needsPull(arr) || (list->flags & kStale) || (entry->flags & kStale)) arr = pullTree(k);
  if (!arr->elements || arr->elements->empty()) return;
  out.assign(count, 1.0f);
  PlugKey e = k;
  for (std::size_t i = 0; arr->elements && i < arr->elements->size(); ++i) {
    {
      // A run of clean, unconnected elements without children: read straight.
      const Element* el = arr->elements->data() + i;
      const Element* end = arr->elements->data() + arr->elements->size();
      float* dst = out.data();
      for (; el != end && !needsPull(&el->slot); ++el) {
        // An index of -1 becomes 4294967295 as an unsigned number, so the single comparison with
        // count also throws it out.
        const auto l = static_cast<std::size_t>(static_cast<unsigned int>(el->logical));  // negative: past count
        if (l < count) dst[l] = static_cast<float>(el->slot.tag == Value::Double ? el->slot.u.d : el->slot.asDouble());
      }
      // Turns the pointer back into a position: i now stands at the element that ended the run and
      // needs evaluating.
      i = static_cast<std::size_t>(el - arr->elements->data());
      if (el == end) break;
    }
    const Element* el = &(*arr->elements)[i];
    // Checked before the pull, so elements outside the range are not evaluated at all.
    if (el->logical < 0 || static_cast<std::size_t>(el->logical) >= count) continue;
    if (needsPull(&el->slot)) {
      // Evaluating may move the elements: look again by position.
      e.steps[1].index = el->logical;
      const Slot* v = pullTree(e);
      // The index is taken from the key, not from el, which may point at moved memory after the
      // pull. The array is looked up again below for the same reason, and the loop ends if it is
      // gone.
      out[static_cast<std::size_t>(e.steps[1].index)] = static_cast<float>(v->asDouble());
      if (!(arr = resolve(k, false))) break;
      continue;
    }
    out[static_cast<std::size_t>(el->logical)] =
        static_cast<float>(el->slot.tag == Value::Double ? el->slot.u.d : el->slot.asDouble());
  }
}

// Data that is neither mesh nor curve has a count of 0, which yields no dense weights for it.
std::size_t pointCount(const DataObj* d) {
  if (d->dataType == MFnData::kMesh) return static_cast<const MeshData*>(d)->points().size();
  if (d->dataType == MFnData::kNurbsCurve) return static_cast<const CurveData*>(d)->cvs.size();
  return 0;
}
}  // namespace

// Evaluates outputGeom, one element or the whole array; a request for another attribute is
// answered with kUnknownParameter. A deform that throws is reported and does not fail the
// evaluation, so the output keeps the points as far as they were moved.
MStatus deformerCompute(NodeRec* n, const MPlug& plug, MDataBlock& block) {
  const PlugKey key = keyOf(plug);
  AttrDef* out = A(n, "outputGeom");
  if (key.steps[0].attr != out) return MS::kUnknownParameter;
  // A whole-array request evaluates every element that has an input.
  std::vector<int> indices;
  if (key.steps[0].index >= 0) {
    indices.push_back(key.steps[0].index);
  } else if (Slot* in = topSlot(n, A(n, "input")); in && in->elements) {
    for (const Element& e : *in->elements) indices.push_back(e.logical);
  }
  for (int i : indices) {
    DataObj* input = pull(inputGeom(n, i))->data();
    PlugKey ok = element(n, "outputGeom", i);
    Slot* os = resolve(ok, true);
    // Without input geometry the output is emptied but marked clean, so it is not computed again
    // on the next request.
    if (!input) {
      os->reset();
      os->flags &= ~Slot::kDirty;
      continue;
    }
    MMatrix localToWorld;
    if (input->dataType == MFnData::kMesh && static_cast<MeshData*>(input)->hasMatrix)
      localToWorld = static_cast<MeshData*>(input)->matrix;
    // Deform works on a clone, never on the input, which other consumers may share and which has
    // to stay undeformed for the next evaluation.
    DataObj* copy = input->clone();
    if (copy->dataType == MFnData::kMesh) static_cast<MeshData*>(copy)->hasMatrix = false;
    if (copy->dataType == MFnData::kNurbsCurve) static_cast<CurveData*>(copy)->hasMatrix = false;
    os->setData(copy);
    // A nodeState of 1 is Maya's HasNoEffect: the output is then the plain copy made above. The
    // same holds for a node without a geometry filter behind it.
    const bool hasNoEffect = pull(topKey(n, A(n, "nodeState")))->asInt() == 1;
    auto* filter = dynamic_cast<MPxGeometryFilter*>(n->user);
    if (!hasNoEffect && filter) {
      // A weighted deformer's weights are read once, before deform: its
      // weightValue calls then only index them, from any thread.
      auto* weighted = dynamic_cast<MPxDeformerNode*>(filter);
      // This vector owns the memory that the deformer's weight pointer refers to, so it must
      // outlive the deform call.
      std::vector<float> weights;
      const float* outerWeights = nullptr;
      unsigned int outerCount = 0, outerIndex = ~0u;
      if (weighted) {
        // The cap keeps the count within an unsigned int, in which the deformer holds it.
        const std::size_t count = std::min<std::size_t>(pointCount(copy), ~0u - 1u);
        denseWeights(n, i, count, weights);
        // The previous values are saved because deform can trigger another evaluation of the same
        // node, say for a second geometry. The inner run puts them back, and the outer one goes on
        // with its own weights.
        outerWeights = Access::fWeights(*weighted);
        outerCount = Access::fWeightCount(*weighted);
        outerIndex = Access::fWeightIndex(*weighted);
        Access::fWeights(*weighted) = weights.empty() ? nullptr : weights.data();
        Access::fWeightCount(*weighted) = static_cast<unsigned int>(count);
        Access::fWeightIndex(*weighted) = static_cast<unsigned int>(i);
      }
      // The slot is looked up again: pulling nodeState and the weights may have moved the elements
      // since os was taken.
      MDataHandle h = Access::makeHandle(resolve(ok, false), out, n, true);
      MItGeometry iter(h, static_cast<unsigned int>(i), false);
      // Exceptions from plug-in code stop here, so the weight pointer is restored below and does
      // not outlive the vector.
      try {
        filter->deform(block, iter, localToWorld, static_cast<unsigned int>(i));
      } catch (const std::exception& e) {
        display(Message::kError, n->name + ": deform threw: " + e.what());
      } catch (...) {
        display(Message::kError, n->name + ": deform threw an unknown exception");
      }
      if (weighted) {
        Access::fWeights(*weighted) = outerWeights;
        Access::fWeightCount(*weighted) = outerCount;
        Access::fWeightIndex(*weighted) = outerIndex;
      }
    }
    // Looked up afresh and tested for null, since deform may have moved or removed the element.
    if (Slot* done = resolve(ok, false)) done->flags &= ~Slot::kDirty;
  }
  if (Slot* arr = topSlot(n, out)) arr->flags &= ~Slot::kDirty;
  return MS::kSuccess;
}

}  // namespace mstandin

using namespace mstandin;

// The default for filters that do not override compute. Without a node record behind the object it
// reports failure.
MStatus MPxGeometryFilter::compute(const MPlug& plug, MDataBlock& dataBlock) {
  NodeRec* n = Access::fNode(*this);
  if (!n) return MS::kFailure;
  return deformerCompute(n, plug, dataBlock);
}

// Reads a single weight by way of readWeight, creating nothing; an object without a node record
// gets the neutral weight 1.0.
float MPxDeformerNode::slowWeightValue(MDataBlock&, unsigned int multiIndex, unsigned int wtIndex) {
  NodeRec* n = Access::fNode(*this);
  return n ? readWeight(n, multiIndex, wtIndex) : 1.0f;
}

// ---- MFnGeometryFilter
namespace {
// The common entry check of the function set. The node must be a deformer and live, so an object
// whose node has since been deleted is refused on each call. The status is set in both outcomes.
NodeRec* GF(const MFnBase& fn, MStatus* status) {
  NodeRec* n = nodeOf(fn.object());
  const bool ok = isDeformer(n) && n->state == NodeState::Live;
  setStatus(status, ok ? MS::kSuccess : MS::kInvalidParameter);
  return ok ? n : nullptr;
}
// Follows a geometry plug downstream through later deformers to a shape.
NodeRec* downstreamShape(PlugKey from) {
  for (int guard = 0; guard < 1000; ++guard) {
    Connection* next = nullptr;
    for (Connection* c : from.node->out)
      if (c->src == from) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    NodeRec* n = next->dst.node;
    if (!isDeformer(n)) return n->type->hasFn(MFn::kShape) ? n : nullptr;
    from = element(n, "outputGeom", next->dst.steps[0].index);
  }
  return nullptr;
}
// Walks a deformer input upstream through earlier deformers to a shape.
NodeRec* upstreamShape(NodeRec* d, int index) {
  for (int guard = 0; guard < 1000; ++guard) {
    Connection* c = sourceConnection(inputGeom(d, index));
    if (!c) return nullptr;
    NodeRec* n = c->src.node;
    if (!isDeformer(n)) return n->type->hasFn(MFn::kShape) ? n : nullptr;
    d = n;
    index = c->src.steps[0].index;
  }
  return nullptr;
}
// Merges the indices of both arrays, sorted and without duplicates: outputs 0 and inputs 0 and 2
// give 0, 2. An input whose output element does not exist is thereby still counted.
std::vector<int> outputIndices(NodeRec* d) {
  std::vector<int> out;
  if (Slot* s = topSlot(d, A(d, "outputGeom")); s && s->elements)
    for (const Element& e : *s->elements) out.push_back(e.logical);
  if (Slot* s = topSlot(d, A(d, "input")); s && s->elements)
    for (const Element& e : *s->elements)
      if (std::find(out.begin(), out.end(), e.logical) == out.end()) out.push_back(e.logical);
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace
MFnGeometryFilter::MFnGeometryFilter() {}
// The object is kept even when it is not a deformer. The status tells the caller, and the methods
// check again on use.
MFnGeometryFilter::MFnGeometryFilter(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  GF(*this, ReturnStatus);
}
MFnGeometryFilter::~MFnGeometryFilter() {}
MFn::Type MFnGeometryFilter::type() const { return MFn::kGeometryFilt; }
// Appends in index order and leaves out indices with no shape upstream, so a position in the
// result need not equal the geometry index. The array is emptied even on failure.
MStatus MFnGeometryFilter::getInputGeometry(MObjectArray& objects) const {
  MStatus s;
  NodeRec* d = GF(*this, &s);
  objects.clear();
  if (!d) return s;
  for (int i : outputIndices(d))
    if (NodeRec* shape = upstreamShape(d, i)) objects.append(toMObject(shape));
  return MS::kSuccess;
}
MStatus MFnGeometryFilter::getOutputGeometry(MObjectArray& objects) const {
  MStatus s;
  NodeRec* d = GF(*this, &s);
  objects.clear();
  if (!d) return s;
  for (int i : outputIndices(d))
    if (NodeRec* shape = downstreamShape(element(d, "outputGeom", i))) objects.append(toMObject(shape));
  return MS::kSuccess;
}
MObject MFnGeometryFilter::inputShapeAtIndex(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* d = GF(*this, ReturnStatus);
  NodeRec* shape = d ? upstreamShape(d, static_cast<int>(index)) : nullptr;
  // Overrides the status only when the deformer itself was fine, so a bad object and an index
  // without a shape both end as kInvalidParameter.
  if (d && !shape) setStatus(ReturnStatus, MS::kInvalidParameter);
  return toMObject(shape);
}
MObject MFnGeometryFilter::outputShapeAtIndex(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* d = GF(*this, ReturnStatus);
  NodeRec* shape = d ? downstreamShape(element(d, "outputGeom", static_cast<int>(index))) : nullptr;
  if (d && !shape) setStatus(ReturnStatus, MS::kInvalidParameter);
  return toMObject(shape);
}
// Returns 0 on failure, which is also a valid index; only the status tells them apart.
unsigned int MFnGeometryFilter::indexForOutputShape(const MObject& shape, MStatus* ReturnStatus) const {
  NodeRec* d = GF(*this, ReturnStatus);
  NodeRec* target = nodeOf(shape);
  if (d && target)
    for (int i : outputIndices(d))
      if (downstreamShape(element(d, "outputGeom", i)) == target) return static_cast<unsigned int>(i);
  setStatus(ReturnStatus, MS::kInvalidParameter);
  return 0;
}
MStatus MFnGeometryFilter::getPathAtIndex(unsigned int index, MDagPath& path) const {
  MStatus s;
  MObject shape = outputShapeAtIndex(index, &s);
  return s ? MDagPath::getAPathTo(shape, path) : s;
}
unsigned int MFnGeometryFilter::numOutputConnections(MStatus* ReturnStatus) const {
  NodeRec* d = GF(*this, ReturnStatus);
  if (!d) return 0;
  unsigned int n = 0;
  for (int i : outputIndices(d))
    if (downstreamShape(element(d, "outputGeom", i))) ++n;
  return n;
}
// Counts only outputs that reach a shape. With indices 0, 3 and 5, where 3 leads nowhere,
// connection 1 is index 5. The order of the && matters: k advances only after the shape test has
// passed.
unsigned int MFnGeometryFilter::indexForOutputConnection(unsigned int connectionIndex, MStatus* ReturnStatus) const {
  NodeRec* d = GF(*this, ReturnStatus);
  if (!d) return 0;
  unsigned int k = 0;
  for (int i : outputIndices(d))
    if (downstreamShape(element(d, "outputGeom", i)) && k++ == connectionIndex) return static_cast<unsigned int>(i);
  setStatus(ReturnStatus, MS::kInvalidParameter);
  return 0;
}
// A deformer without a set gives the object for a null node while the status stays at success.
MObject MFnGeometryFilter::deformerSet(MStatus* ReturnStatus) const {
  NodeRec* d = GF(*this, ReturnStatus);
  return d ? toMObject(setOf(d)) : MObject();
}
// The value is pulled, so an animated or connected envelope is evaluated. The 0.0 on failure
// equals a real envelope of 0, so check the status.
float MFnGeometryFilter::envelope(MStatus* ReturnStatus) const {
  NodeRec* d = GF(*this, ReturnStatus);
  return d ? static_cast<float>(pull(topKey(d, A(d, "envelope")))->asDouble()) : 0.0f;
}
MStatus MFnGeometryFilter::setEnvelope(float envelope) {
  NodeRec* d = GF(*this, nullptr);
  if (!d) return MS::kInvalidParameter;
  Value v;
  v.setDouble(envelope);
  return setPlugValue(topKey(d, A(d, "envelope")), v, true);
}
