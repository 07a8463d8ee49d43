// Graph edits with their inverses, for commands that change the scene in
// several steps and undo them as one.
#include <algorithm>

#include "Internal.h"

namespace mstandin {

namespace {
// One connection as kept for undo. The serial is handed back on reconnecting, so the connection
// regains its place in the order.
struct Saved {
  MPlug src, dst;
  std::uint64_t serial;
};

std::vector<Saved> connectionsOf(NodeRec* n) {
  std::vector<Connection*> all(n->in.begin(), n->in.end());
  all.insert(all.end(), n->out.begin(), n->out.end());
  // Sorting by serial puts the connections in the order they are later restored in. It also places
  // a connection from the node to itself, which is in both lists, next to its duplicate for unique
  // to remove.
  std::sort(all.begin(), all.end(), [](Connection* a, Connection* b) { return a->serial < b->serial; });
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<Saved> out;
  for (Connection* c : all) out.push_back({plugOf(c->src), plugOf(c->dst), c->serial});
  return out;
}

// The outermost array element on a plug's path that does not exist yet: a
// connection from the plug makes it, and its undo takes it away again.
SlotSnapshot missingElement(const PlugKey& k) {
  // Tries ever longer prefixes of the path. For a[2].b[0] where a[2] is missing, the result is
  // a[2], which covers b[0] as well. When nothing is missing the node stays null, and connect
  // tests for that.
  SlotSnapshot out;
  for (std::uint8_t d = 1; d <= k.depth; ++d) {
    if (k.steps[d - 1].index < 0) continue;
    PlugKey prefix;
    prefix.node = k.node;
    prefix.depth = d;
    for (std::uint8_t i = 0; i < d; ++i) prefix.steps[i] = k.steps[i];
    if (!resolve(prefix, false)) {
      out.key = prefix;
      out.node = Ref<NodeRec>(k.node);
      return out;
    }
  }
  return out;
}

Value copyOf(const Slot* s) {
  Value v;
  if (!s) return v;
  // Data is cloned, so a later change to the object in the slot cannot alter the saved value. A
  // null slot gives an empty value.
  if (DataObj* d = s->data())
    v.setData(d->clone());
  else
    v = *s;
  return v;
}
}  // namespace

// Destruction neither commits nor rolls back. Edits in a log that is dropped without either stay
// in the scene with no undo step.
EditLog::~EditLog() = default;

MStatus EditLog::connect(const PlugKey& src, const PlugKey& dst, PlugKey* made) {
  // All three snapshots must be taken before connectPlugs, which may create the very elements they
  // record as missing.
  const SlotSnapshot before = snapshotSlot(destinationFor(src, dst));
  const SlotSnapshot source = missingElement(src);
  // The element that holds the destination (input[k] of inputGeom) goes too.
  const SlotSnapshot target = missingElement(destinationFor(src, dst));
  PlugKey m;
  MStatus s = connectPlugs(src, dst, false, &m);
  if (!s) return s;
  if (made) *made = m;
  // connectPlugs reports in m the destination it really used. Undo and redo work on that one, not
  // on the dst passed in.
  MPlug sp = plugOf(src), dp = plugOf(m);
  steps_.emplace_back(
      [sp, dp, before, source, target] {
        // The connection goes first, then the old destination value returns, and last the elements
        // that connecting made are taken away.
        disconnectPlugs(keyOf(sp), keyOf(dp));
        restoreSlot(before);
        if (source.node) restoreSlot(source);
        if (target.node) restoreSlot(target);
      },
      [sp, dp] { connectPlugs(keyOf(sp), keyOf(dp), true, nullptr); });
  return s;
}

MStatus EditLog::disconnect(const PlugKey& src, const PlugKey& dst) {
  Connection* c = sourceConnection(dst);
  // When dst is fed by another plug or by none there is nothing to undo, so this succeeds without
  // a step.
  if (!c || c->src != src) return MS::kSuccess;
  // Read while the connection still exists, so that undo can restore it under the same serial.
  const std::uint64_t serial = c->serial;
  MPlug sp = plugOf(src), dp = plugOf(dst);
  MStatus s = disconnectPlugs(src, dst);
  steps_.emplace_back([sp, dp, serial] { connectPlugs(keyOf(sp), keyOf(dp), true, nullptr, serial); },
                      [sp, dp] { disconnectPlugs(keyOf(sp), keyOf(dp)); });
  return s;
}

MStatus EditLog::add(NodeRec* node, const std::string& name) {
  MStatus s = addToScene(node, name);
  if (!s) return s;
  // The steps hold this reference, which keeps the node alive while undo has it out of the scene.
  Ref<NodeRec> n(node);
  steps_.emplace_back([n] { removeFromScene(n.get()); }, [n] { addToScene(n.get(), n->name); });
  return s;
}

MStatus EditLog::remove(NodeRec* node) {
  if (node->state != NodeState::Live) return MS::kInvalidParameter;
  if (node->locked) return statusWith(MS::kFailure, "Cannot delete locked node '" + node->name + "'");
  // Collected before removal, while the node still has its connections. The shared pointer lets
  // copies of the step use one list.
  auto saved = std::make_shared<std::vector<Saved>>(connectionsOf(node));
  Ref<NodeRec> n(node);
  MStatus s = removeFromScene(node);
  steps_.emplace_back(
      [n, saved] {
        // The node has to be back in the scene before its connections can be made again.
        addToScene(n.get(), n->name);
        for (const Saved& c : *saved) connectPlugs(keyOf(c.src), keyOf(c.dst), true, nullptr, c.serial);
      },
      [n] { removeFromScene(n.get()); });
  return s;
}

MStatus EditLog::setValue(const PlugKey& key, const Value& value) {
  Slot* old = resolve(key, false);
  const bool existed = old != nullptr;
  // Copied before the write below replaces the slot's content.
  const Value before = copyOf(old);
  MStatus s = setPlugValue(key, value, true);
  if (!s) return s;
  MPlug p = plugOf(key);
  steps_.emplace_back(
      [p, before, existed] {
        const PlugKey k = keyOf(p);
        if (existed) {
          setPlugValue(k, before, false);
          return;
        }
        PlugKey arr = k;
        arr.steps[k.depth - 1].index = -1;
        if (Slot* a = resolve(arr, false); a && a->elements) {
          auto& v = *a->elements;
          v.erase(std::remove_if(v.begin(), v.end(), [&](const Element& e) { return e.logical == k.index(); }), v.end());
        }
        propagateDirty(arr, false, true);
      },
      [p, value] { setPlugValue(keyOf(p), value, true); });
  return s;
}

MStatus EditLog::removeElement(const PlugKey& key) {
  if (key.index() < 0) return MS::kInvalidParameter;
  Slot* s = resolve(key, false);
  // An element that does not exist is already gone, so this counts as success.
  if (!s) return MS::kSuccess;
  // Connections to the element or below it go first.
  std::vector<std::pair<PlugKey, PlugKey>> touching;
  // The pairs are gathered first because disconnecting changes the lists being walked. A
  // connection inside the element is found twice, and the second disconnect simply finds nothing
  // to do.
  for (Connection* c : key.node->in)
    if (key.contains(c->dst)) touching.emplace_back(c->src, c->dst);
  for (Connection* c : key.node->out)
    if (key.contains(c->src)) touching.emplace_back(c->src, c->dst);
  // Each disconnect logs its own step ahead of the element's. Undo runs backwards, so the element
  // is back before its connections are.
  for (const auto& [a, b] : touching) disconnect(a, b);
  const SlotSnapshot before = snapshotSlot(key);
  MPlug p = plugOf(key);
  auto erase = [p] {
    const PlugKey k = keyOf(p);
    PlugKey a = k;
    // Index -1 in the last step names the array itself.
    a.steps[k.depth - 1].index = -1;
    if (Slot* as = resolve(a, false); as && as->elements) {
      auto& v = *as->elements;
      // Matching is by logical index and the others keep theirs: erasing 1 from 0, 1, 2 leaves 0
      // and 2.
      v.erase(std::remove_if(v.begin(), v.end(), [&](const Element& e) { return e.logical == k.index(); }), v.end());
    }
    propagateDirty(a, false, true);
  };
  erase();
  steps_.emplace_back([before] { restoreSlot(before); }, erase);
  return MS::kSuccess;
}

MStatus EditLog::reparent(NodeRec* child, NodeRec* parent) {
  Ref<NodeRec> c(child), old(child->parent), to(parent);
  // Undo puts this name back after the move, in case reparenting changed it.
  const std::string oldName = child->name;
  MStatus s = reparentNode(child, parent);
  if (!s) return s;
  steps_.emplace_back(
      [c, old, oldName] {
        reparentNode(c.get(), old.get());
        renameNode(c.get(), oldName);
      },
      [c, to] { reparentNode(c.get(), to.get()); });
  return s;
}

MStatus EditLog::rename(NodeRec* node, const std::string& name) {
  const std::string from = node->name;
  MStatus s = renameNode(node, name);
  if (!s) return s;
  Ref<NodeRec> n(node);
  // Read after the call, so redo asks for the name the node ended up with, even if that is not the
  // one requested.
  const std::string to = node->name;
  steps_.emplace_back([n, from] { renameNode(n.get(), from); }, [n, to] { renameNode(n.get(), to); });
  return s;
}

void EditLog::commit() {
  // An empty log leaves no entry in the undo history.
  if (steps_.empty()) return;
  // The steps move into one list shared by the undo and redo functions. The log is empty
  // afterwards, so a later rollback has nothing to run.
  auto steps = std::make_shared<std::vector<std::pair<std::function<void()>, std::function<void()>>>>(std::move(steps_));
  recordUndo(
      [steps] {
        // Later edits build on earlier ones, so their inverses run last to first.
        for (auto it = steps->rbegin(); it != steps->rend(); ++it) it->first();
      },
      [steps] {
        for (auto& step : *steps) step.second();
      });
}

void EditLog::rollback() {
  // The steps stay in the log, which lets redo run them again.
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) it->first();
}

void EditLog::redo() {
  for (auto& step : steps_) step.second();
}

}  // namespace mstandin
