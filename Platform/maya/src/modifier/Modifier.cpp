// Graph modifiers: ordered edits that run, stop at a failure, and undo.
#include <memory>

#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MFnDependencyNode.h>

#include "Internal.h"
#include "maya_standin/TestHooks.h"

namespace mstandin {

namespace {
// Queues scene edits as objects and runs them on request. The MDGModifier and MDagModifier methods
// check their arguments and append an Op to the ModifierImpl behind fImpl; the scene changes only
// when doIt walks the queue. doIt runs the ops in order from the index executed and stops at the
// first failure, and undoIt walks back over the ones that ran, newest first. Most ops capture the
// state they replace inside their own doIt, so an undoIt relies on its doIt having run and on
// later ops having been undone before it.
struct Op {
  virtual ~Op() = default;
  virtual MStatus doIt() = 0;
  virtual void undoIt() = 0;
};

struct CreateOp : Op {
  // The record is made when the edit is queued; doIt and undoIt only put it in the scene and take
  // it out. Holding the Ref keeps one and the same record across undo and redo.
  Ref<NodeRec> node;
  std::string name;  // chosen at the first doIt, reused on redo
  MStatus doIt() override {
    MStatus s = addToScene(node.get(), name);
    // Copied only on success: after a failed first run the name is still empty, and the retry
    // passes the empty name again.
    if (s) name = node->name;
    return s;
  }
  void undoIt() override { removeFromScene(node.get()); }
};

// A connection kept by value. It has to outlive the Connection object, which is gone once the
// plugs are disconnected, and the serial is handed back to connectPlugs on undo.
struct SavedConnection {
  MPlug src, dst;
  std::uint64_t serial;
};

// Deletes a node: a DAG node with its descendants, a deformer spliced out
// of its chains first.
struct DeleteOp : Op {
  Ref<NodeRec> node;
  std::unique_ptr<EditLog> log;
  MStatus doIt() override {
    // Tested when the op runs, not when it is queued, since an earlier op in the same queue may
    // have created or deleted the node.
    if (node->state != NodeState::Live) return statusWith(MS::kInvalidParameter, "The node is not in the scene");
    std::vector<NodeRec*> all = dagSubtree(node.get());
    // The whole subtree is checked before the first change, so one locked descendant refuses the
    // delete and leaves the scene as it was.
    for (NodeRec* n : all)
      if (n->locked) return statusWith(MS::kFailure, "The node is locked");
    log.reset(new EditLog);
    // Splices and removals go into the same log, so one rollback takes back both.
    for (NodeRec* n : all)
      if (isDeformer(n)) spliceDeformer(*log, n);
    for (auto it = all.rbegin(); it != all.rend(); ++it) log->remove(*it);
    return MS::kSuccess;
  }
  void undoIt() override {
    // The log is null when doIt refused the delete. Resetting it afterwards makes a second undo do
    // nothing.
    if (log) log->rollback();
    log.reset();
  }
};

// Creates a DAG node (and the transform a parentless shape gets).
struct CreateDagOp : Op {
  Ref<NodeRec> node, top;
  std::string topName;
  MStatus doIt() override {
    // top and node are the same record when no extra transform was made; the comparison keeps that
    // record from being added twice.
    if (top.get() != node.get()) {
      MStatus s = addToScene(top.get(), topName);
      if (!s) return s;
      topName = top->name;
    }
    // A record in the Deleted state, as on a redo, is added under the name it had; otherwise the
    // empty name is passed, as in the first run of CreateOp.
    return addToScene(node.get(), node->state == NodeState::Deleted ? node->name : "");
  }
  void undoIt() override {
    // Works from the bottom up: the shapes under the node, then the node, then the transform above
    // it.
    removeAwaiting(node.get());
    removeFromScene(node.get());
    if (top.get() != node.get()) removeFromScene(top.get());
  }
  // Shapes made under the new node after its creation was queued leave with it.
  static void removeAwaiting(NodeRec* n) {
    for (auto it = n->awaiting.rbegin(); it != n->awaiting.rend(); ++it) removeFromScene(it->get());
  }
};

struct ReparentOp : Op {
  Ref<NodeRec> node, to, from;
  std::string name;
  MStatus doIt() override {
    // Parent and name are read here and not at queueing, because an earlier op in the queue may
    // have moved or renamed the node.
    from = node->parent;
    name = node->name;
    return reparentNode(node.get(), to.get());
  }
  void undoIt() override {
    reparentNode(node.get(), from.get());
    // Set after the move back, so a name that either move altered is restored as well.
    renameNode(node.get(), name);
  }
};

struct RenameOp : Op {
  Ref<NodeRec> node;
  std::string from, to;
  MStatus doIt() override {
    // Read on each run, so undo returns to the name the node had just before this run.
    from = node->name;
    return renameNode(node.get(), to);
  }
  void undoIt() override { renameNode(node.get(), from); }
};

struct ConnectOp : Op {
  MPlug src, dst;
  // The destination connectPlugs reports it really used, which may differ from dst. Undo has to
  // cut this one.
  MPlug made;
  bool connected = false;
  SlotSnapshot before;
  MStatus doIt() override {
    const PlugKey d = keyOf(dst);
    if (Connection* c = sourceConnection(d); c && c->src == keyOf(src)) {
      connected = false;  // already there: a no-op, and nothing to undo
      return MS::kSuccess;
    }
    // Taken before connecting, and from the slot that destinationFor picks for this source, so
    // undo can give the destination its former content.
    before = snapshotSlot(destinationFor(keyOf(src), d));
    PlugKey m;
    MStatus s = connectPlugs(keyOf(src), d, false, &m);
    if (s) {
      made = plugOf(m);
      connected = true;
    }
    return s;
  }
  void undoIt() override {
    if (!connected) return;
    // The reverse of doIt: first cut the connection, then put back the slot as it was before the
    // connection existed.
    disconnectPlugs(keyOf(src), keyOf(made));
    restoreSlot(before);
  }
};

struct DisconnectOp : Op {
  MPlug src, dst;
  bool disconnected = false;
  std::uint64_t serial = 0;
  MStatus doIt() override {
    Connection* c = sourceConnection(keyOf(dst));
    // Acts only if the source now feeding dst is src. Otherwise the op succeeds without a change,
    // and undo has nothing to do.
    disconnected = c && c->src == keyOf(src);
    // Has to be read before disconnectPlugs runs, since c points to the connection that call ends.
    serial = disconnected ? c->serial : 0;
    return disconnected ? disconnectPlugs(keyOf(src), keyOf(dst)) : MStatus(MS::kSuccess);
  }
  void undoIt() override {
    if (disconnected) connectPlugs(keyOf(src), keyOf(dst), true, nullptr, serial);
  }
};

// Makes a copy for undo. A data object is cloned, so a later change made in place to the live
// object cannot reach the saved one; other values are plainly assigned.
Value snapshot(const Value& v) {
  Value out;
  if (DataObj* d = v.data())
    out.setData(d->clone());
  else
    out = v;
  return out;
}

struct SetValueOp : Op {
  MPlug plug;
  Value value;
  Value old;
  bool existed = true;
  MStatus doIt() override {
    const PlugKey k = keyOf(plug);
    Slot* s = resolve(k, false);
    // A null slot means the element did not exist before the edit. Undo then erases the element
    // instead of writing an old value back.
    existed = s != nullptr;
    // Must come before setPlugValue, which overwrites the slot.
    if (s) old = snapshot(*s);
    return setPlugValue(k, value, true);
  }
  void undoIt() override {
    const PlugKey k = keyOf(plug);
    if (existed) {
      setPlugValue(k, old, false);
    } else if (Slot* arr = resolve([&] {
                 // Index -1 in the last step addresses the array itself. For element 5 at depth 2,
                 // steps[1].index goes from 5 to -1, the array's slot is resolved, and the element
                 // whose logical index is 5 is erased from it.
                 PlugKey a = k;
                 a.steps[k.depth - 1].index = -1;
                 return a;
               }(), false);
               arr && arr->elements) {
      auto& v = *arr->elements;
      v.erase(std::remove_if(v.begin(), v.end(), [&](const Element& e) { return e.logical == k.index(); }), v.end());
      PlugKey a = k;
      a.steps[k.depth - 1].index = -1;
      // Sent from the array, because the element's own slot is gone by now.
      propagateDirty(a, false, true);
    }
  }
};

struct RemoveElementOp : Op {
  MPlug plug;
  bool breakConnections;
  Value old;
  std::vector<SavedConnection> connections;
  bool removed = false;
  MStatus doIt() override {
    const PlugKey k = keyOf(plug);
    // A negative index means the plug is not an array element, so there is nothing to remove.
    if (k.index() < 0) return MS::kInvalidParameter;
    Slot* s = resolve(k, false);
    // Cleared before the early returns, so a redo that finds no element does not leave a true from
    // an earlier run for undoIt to act on.
    removed = false;
    if (!s) return MS::kSuccess;
    connections.clear();
    std::vector<Connection*> touching;
    // Gathers the connections at the element or at plugs inside it, in both directions. They are
    // collected first and cut later, as cutting them changes the lists being walked.
    for (Connection* c : k.node->in)
      if (k.contains(c->dst)) touching.push_back(c);
    for (Connection* c : k.node->out)
      if (k.contains(c->src)) touching.push_back(c);
    // Refuses before anything has changed, so a failed run needs no undo.
    if (!touching.empty() && !breakConnections)
      return statusWith(MS::kFailure, "'" + k.name() + "' is connected");
    old = snapshot(*s);
    // Plugs and serials are copied out while the Connection objects still exist; the next loop
    // ends them.
    for (Connection* c : touching) connections.push_back({plugOf(c->src), plugOf(c->dst), c->serial});
    for (const SavedConnection& c : connections) disconnectPlugs(keyOf(c.src), keyOf(c.dst));
    PlugKey a = k;
    a.steps[k.depth - 1].index = -1;
    if (Slot* arr = resolve(a, false); arr && arr->elements) {
      auto& v = *arr->elements;
      // Matches by logical index, not by position: with elements 0, 3 and 7, removing 3 erases the
      // second entry and leaves 0 and 7 with their indices.
      v.erase(std::remove_if(v.begin(), v.end(), [&](const Element& e) { return e.logical == k.index(); }), v.end());
    }
    propagateDirty(a, false, true);
    removed = true;
    return MS::kSuccess;
  }
  void undoIt() override {
    if (!removed) return;
    const PlugKey k = keyOf(plug);
    // resolve with true makes the missing slot again. Only the Value part is assigned; the other
    // members of the slot are left as resolve set them.
    if (Slot* s = resolve(k, true)) s->Value::operator=(old);
    for (const SavedConnection& c : connections) connectPlugs(keyOf(c.src), keyOf(c.dst), true, nullptr, c.serial);
    // Comes last, so the outgoing connections are back when the dirty state spreads.
    propagateDirty(k, false, true);
  }
};

struct MelOp : Op {
  std::string text;
  UndoActions undo;
  bool ran = false;
  MStatus doIt() override {
    undo.clear();
    Scene& sc = scene();
    // recordUndo appends to the last recorder on this stack, so edits made while the text runs
    // land in this op's list and not in an outer one. The pop must follow on success and failure
    // alike.
    sc.recorders.push_back(&undo);
    MStatus s = runMel(text, false, false, nullptr);
    sc.recorders.pop_back();
    ran = true;
    if (!s) {
      // MDGModifier::doIt does not count a failed op as executed, so undoIt will not be called for
      // it. What the command did before failing is taken back here, newest first.
      for (auto it = undo.rbegin(); it != undo.rend(); ++it) it->first();
      undo.clear();
      ran = false;
    }
    return s;
  }
  void undoIt() override {
    // Runs the undo half of each pair. The redo half is not needed, because doIt runs the text
    // again and records anew.
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) it->first();
    undo.clear();
  }
};

// Adds a dynamic attribute; undo takes it off again. Undo runs in the
// reverse order of the edits, so the attribute is the node's last one then.
struct AddAttributeOp : Op {
  Ref<NodeRec> node;
  MObject attribute;
  bool added = false;
  MStatus doIt() override {
    const MStatus s = MFnDependencyNode(toMObject(node.get())).addAttribute(attribute);
    added = bool(s);
    return s;
  }
  void undoIt() override {
    NodeRec* n = node.get();
    AttrDef* def = attrOf(attribute);
    // Only the last dynamic slot can be popped, so undo backs out if the attribute was not added
    // or is no longer at the end.
    if (!added || !def || n->dynamicAttrs.empty() || n->dynamicAttrs.back() != def) return;
    n->unindexLastDynamic();
    n->dynamicSlots.pop_back();
    // MDGModifier::addAttribute refuses an attribute that has an owner; clearing it lets this one
    // be added again, as a redo does.
    def->ownerNode = nullptr;
    for (AttrDef* c : def->children) c->ownerNode = nullptr;
    added = false;
  }
};

struct LockOp : Op {
  Ref<NodeRec> node;
  bool state, old = false;
  MStatus doIt() override {
    // Read at run time so that stacked edits unwind. Locking and then unlocking an unlocked node
    // saves false, then true; undone in reverse, the node is set to true and ends at false.
    old = node->locked;
    node->locked = state;
    return MS::kSuccess;
  }
  void undoIt() override { node->locked = old; }
};
}  // namespace

// Ops below executed have run and the rest are pending, so executed stays between 0 and
// ops.size().
struct ModifierImpl {
  std::vector<std::unique_ptr<Op>> ops;
  std::size_t executed = 0;
};

// Hands an undo/redo pair to the innermost recorder. With no recorder active the pair is dropped.
void recordUndo(std::function<void()> undo, std::function<void()> redo) {
  Scene& sc = scene();
  if (!sc.recorders.empty()) sc.recorders.back()->emplace_back(std::move(undo), std::move(redo));
}

}  // namespace mstandin

using namespace mstandin;

namespace {
ModifierImpl& M(void* p) { return *static_cast<ModifierImpl*>(p); }

// The ops index steps[k.depth - 1], so a plug of depth 0 must be turned away before it is queued.
bool plugUsable(const MPlug& p) {
  const PlugKey k = keyOf(p);
  return k.node && k.depth > 0;
}
}  // namespace

MDGModifier::MDGModifier() : fImpl(new ModifierImpl) {}
// fImpl is a void pointer; without the cast, delete would not run the destructor that frees the
// queued ops.
MDGModifier::~MDGModifier() { delete static_cast<ModifierImpl*>(fImpl); }

MObject MDGModifier::createNode(const MTypeId& typeId, MStatus* ReturnStatus) {
  MStatus s;
  Ref<NodeRec> n = newDependNode(typeId.id(), &s);
  if (!n) {
    setStatus(ReturnStatus, s);
    return MObject();
  }
  auto op = std::make_unique<CreateOp>();
  op->node = n;
  M(fImpl).ops.push_back(std::move(op));
  setStatus(ReturnStatus, MS::kSuccess);
  // The record exists already, though not yet in the scene, so the caller can queue more edits on
  // it before doIt.
  return toMObject(n.get());
}
MObject MDGModifier::createNode(const MString& type, MStatus* ReturnStatus) {
  NodeType* t = findType(str(type));
  if (!t) {
    display(Message::kError, "Unknown node type: " + str(type));
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  return createNode(MTypeId(t->id), ReturnStatus);
}
MStatus MDGModifier::deleteNode(const MObject& node) {
  NodeRec* n = nodeOf(node);
  if (!n) return MS::kInvalidParameter;
  // Whether the node is live or locked is left to DeleteOp::doIt, since ops queued earlier can
  // still change that.
  auto op = std::make_unique<DeleteOp>();
  op->node = Ref<NodeRec>(n);
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
MStatus MDGModifier::renameNode(const MObject& node, const MString& newName) {
  NodeRec* n = nodeOf(node);
  if (!n || newName.length() == 0) return MS::kInvalidParameter;
  auto op = std::make_unique<RenameOp>();
  op->node = Ref<NodeRec>(n);
  op->to = str(newName);
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
MStatus MDGModifier::setNodeLockState(const MObject& node, bool newState) {
  NodeRec* n = nodeOf(node);
  if (!n) return MS::kInvalidParameter;
  auto op = std::make_unique<LockOp>();
  op->node = Ref<NodeRec>(n);
  op->state = newState;
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
MStatus MDGModifier::connect(const MObject& sourceNode, const MObject& sourceAttr, const MObject& destNode,
                             const MObject& destAttr) {
  return connect(MPlug(sourceNode, sourceAttr), MPlug(destNode, destAttr));
}
MStatus MDGModifier::connect(const MPlug& source, const MPlug& dest) {
  if (!plugUsable(source) || !plugUsable(dest)) return MS::kInvalidParameter;
  // Checked against the scene as it is now; the effect of edits still pending in the queue is not
  // seen.
  MStatus s = checkConnectable(keyOf(source), keyOf(dest));
  if (!s) return s;
  auto op = std::make_unique<ConnectOp>();
  op->src = source;
  op->dst = dest;
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
MStatus MDGModifier::disconnect(const MObject& sourceNode, const MObject& sourceAttr, const MObject& destNode,
                                const MObject& destAttr) {
  return disconnect(MPlug(sourceNode, sourceAttr), MPlug(destNode, destAttr));
}
MStatus MDGModifier::disconnect(const MPlug& source, const MPlug& dest) {
  if (!plugUsable(source) || !plugUsable(dest)) return MS::kInvalidParameter;
  // Whether the connection exists is not checked here but when the op runs, so a connection queued
  // earlier in the same modifier can be cut.
  auto op = std::make_unique<DisconnectOp>();
  op->src = source;
  op->dst = dest;
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
MStatus MDGModifier::addAttribute(const MObject& node, const MObject& attribute) {
  NodeRec* n = nodeOf(node);
  AttrDef* a = attrOf(attribute);
  // Accepts only a top-level attribute that belongs to no type and no node yet.
  if (!n || !a || a->parent || a->ownerType || a->ownerNode) return MS::kInvalidParameter;
  auto op = std::make_unique<AddAttributeOp>();
  op->node = Ref<NodeRec>(n);
  op->attribute = attribute;
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
MStatus MDGModifier::removeAttribute(const MObject&, const MObject&) {
  notImplemented("MDGModifier::removeAttribute");
  return MS::kNotImplemented;
}
namespace {
MStatus queueValue(void* impl, const MPlug& plug, const Value& v) {
  if (!plugUsable(plug)) return MS::kInvalidParameter;
  auto op = std::make_unique<SetValueOp>();
  op->plug = plug;
  op->value = v;
  M(impl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
// Bool, integer and floating values are all queued as a double, which holds every 32-bit int
// exactly.
Value number(double d) {
  Value v;
  v.setDouble(d);
  return v;
}
}  // namespace
MStatus MDGModifier::newPlugValue(const MPlug& plug, const MObject& plugValue) {
  Object* o = objectOf(plugValue);
  // A null object is let through and queues an empty Value; an object that is not data is refused,
  // which makes the cast below valid.
  if (o && o->kind != Object::Kind::Data) return MS::kInvalidParameter;
  Value v;
  if (o) v.setData(static_cast<DataObj*>(o));
  // Tests the value in its paired form but queues it unconverted. An unusable plug skips the test,
  // because queueValue rejects it.
  if (plugUsable(plug) && !accepts(keyOf(plug).attr(), numericDataAsPair(keyOf(plug).attr(), v))) {
    display(Message::kError, "'" + keyOf(plug).name() + "' does not accept this data");
    return MS::kInvalidParameter;
  }
  return queueValue(fImpl, plug, v);
}
MStatus MDGModifier::newPlugValueBool(const MPlug& plug, bool plugValue) { return queueValue(fImpl, plug, number(plugValue)); }
MStatus MDGModifier::newPlugValueChar(const MPlug& plug, char plugValue) { return queueValue(fImpl, plug, number(plugValue)); }
MStatus MDGModifier::newPlugValueDouble(const MPlug& plug, double plugValue) {
  return queueValue(fImpl, plug, number(plugValue));
}
MStatus MDGModifier::newPlugValueFloat(const MPlug& plug, float plugValue) {
  return queueValue(fImpl, plug, number(plugValue));
}
MStatus MDGModifier::newPlugValueInt(const MPlug& plug, int plugValue) { return queueValue(fImpl, plug, number(plugValue)); }
MStatus MDGModifier::newPlugValueShort(const MPlug& plug, short plugValue) {
  return queueValue(fImpl, plug, number(plugValue));
}
MStatus MDGModifier::newPlugValueString(const MPlug& plug, const MString& plugValue) {
  auto* d = new StringData;
  d->text = plugValue;
  Value v;
  v.setData(d);
  return queueValue(fImpl, plug, v);
}
MStatus MDGModifier::newPlugValueMTime(const MPlug& plug, const MTime& plugValue) {
  return queueValue(fImpl, plug, number(static_cast<double>(Access::fTicks(const_cast<MTime&>(plugValue)))));
}
MStatus MDGModifier::newPlugValueMDistance(const MPlug& plug, const MDistance& plugValue) {
  // Stored in centimetres whatever unit the caller used: 1 metre is queued as 100.
  return queueValue(fImpl, plug, number(plugValue.as(MDistance::kCentimeters)));
}
MStatus MDGModifier::newPlugValueMAngle(const MPlug& plug, const MAngle& plugValue) {
  // Stored in radians: 90 degrees is queued as about 1.5708.
  return queueValue(fImpl, plug, number(plugValue.asRadians()));
}
MStatus MDGModifier::removeMultiInstance(const MPlug& plug, bool breakConnections) {
  if (!plugUsable(plug) || keyOf(plug).index() < 0) return MS::kInvalidParameter;
  auto op = std::make_unique<RemoveElementOp>();
  op->plug = plug;
  op->breakConnections = breakConnections;
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
MStatus MDGModifier::commandToExecute(const MString& command) {
  if (command.length() == 0) return MS::kInvalidParameter;
  // The text is not parsed here; an error in it shows only when the op runs.
  auto op = std::make_unique<MelOp>();
  op->text = str(command);
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
std::vector<std::string> MayaStandin::queuedMel(const MDGModifier& modifier) {
  std::vector<std::string> out;
  // Lists ops that have run as well as pending ones, in queue order.
  for (const auto& op : M(Access::fImpl(const_cast<MDGModifier&>(modifier))).ops)
    if (const auto* mel = dynamic_cast<const MelOp*>(op.get())) out.push_back(mel->text);
  return out;
}
MStatus MDGModifier::pythonCommandToExecute(const MString&) {
  display(Message::kError, "python is not supported");
  return MS::kFailure;
}
MStatus MDGModifier::doIt() {
  ModifierImpl& m = M(fImpl);
  // Resumes where the last call stopped. If the second of three ops fails, executed is 1, and the
  // next call starts with that op without running the first again. Ops queued after a complete
  // doIt are run alone by the next one.
  while (m.executed < m.ops.size()) {
    MStatus s = m.ops[m.executed]->doIt();
    if (!s) return s;  // stays pending; a later doIt retries it
    ++m.executed;
  }
  return MS::kSuccess;
}
MStatus MDGModifier::undoIt() {
  // The count drops before each call, so with three executed the ops at 2, 1 and 0 are undone.
  // They stay in the queue, and a later doIt runs them all again.
  ModifierImpl& m = M(fImpl);
  while (m.executed > 0) m.ops[--m.executed]->undoIt();
  return MS::kSuccess;
}

MDagModifier::MDagModifier() {}
MDagModifier::~MDagModifier() {}
MObject MDagModifier::createNode(const MTypeId& typeId, const MObject& parent, MStatus* ReturnStatus) {
  NodeType* t = findType(typeId.id());
  // A type that is not a DAG node, given without a parent, takes the plain path. With a parent it
  // goes on to newDagNode.
  if (t && parent.isNull() && !t->hasFn(MFn::kDagNode)) return MDGModifier::createNode(typeId, ReturnStatus);
  NodeRec* p = nodeOf(parent);
  // A parent that is not null but yields no node is an error, and is not treated as no parent.
  if (!t || (!parent.isNull() && !p)) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  MStatus s;
  auto op = std::make_unique<CreateDagOp>();
  op->node = newDagNode(t, p, &op->top, &s);
  if (!op->node) {
    setStatus(ReturnStatus, s);
    return MObject();
  }
  if (t->hasFn(MFn::kMesh) && op->top.get() != op->node.get()) op->topName = "polySurface1";
  // For a shape without a parent this is the transform made above it, not the shape; otherwise it
  // is the node itself.
  MObject made = toMObject(op->top.get());
  M(fImpl).ops.push_back(std::move(op));
  setStatus(ReturnStatus, MS::kSuccess);
  return made;
}
MObject MDagModifier::createNode(const MString& type, const MObject& parent, MStatus* ReturnStatus) {
  NodeType* t = findType(str(type));
  if (!t) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  return createNode(MTypeId(t->id), parent, ReturnStatus);
}
MStatus MDagModifier::reparentNode(const MObject& node, const MObject& newParent) {
  NodeRec* n = nodeOf(node);
  NodeRec* p = nodeOf(newParent);
  // A null newParent is accepted and queued as a null target; only a non-null object without a
  // node is refused.
  if (!n || !isDag(n) || (!newParent.isNull() && !p)) return MS::kInvalidParameter;
  auto op = std::make_unique<ReparentOp>();
  op->node = Ref<NodeRec>(n);
  op->to = Ref<NodeRec>(p);
  M(fImpl).ops.push_back(std::move(op));
  return MS::kSuccess;
}
