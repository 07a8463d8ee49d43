// Evaluation at another time: context stores that stand in for every live
// node's slots while a request at a time runs, the time the graph evaluates
// at, and the current time with the built-in computations that follow it.
#include <cmath>

#include <maya/MDGContext.h>

#include "Internal.h"

namespace mstandin {

namespace {
// A copy of a slot tree. For a fresh store (`links`): values and connections
// as they are; connected plugs and computed outputs dirty so they evaluate
// again. Otherwise a detached copy: the values alone, clean.
void cloneSlot(Slot& dst, const Slot& src, const NodeType* type, const AttrDef* a, bool links) {
  constexpr std::uint8_t kLinkFlags = Slot::kDirty | Slot::kHasSource | Slot::kIsSource;
  dst.Value::operator=(static_cast<const Value&>(src));
  dst.flags = links ? src.flags : static_cast<std::uint8_t>(src.flags & ~kLinkFlags);
  dst.busy = 0;
  dst.failedPass = 0;
  dst.source = links ? src.source : nullptr;
  if (src.children) {
    dst.children.reset(new Slot[a->children.size()]);
    for (std::size_t i = 0; i < a->children.size(); ++i)
      cloneSlot(dst.children[i], src.children[i], type, a->children[i], links);
  }
  if (src.elements) {
    dst.elements.reset(new Elements);
    dst.elements->reserve(src.elements->size());
    for (const Element& e : *src.elements) {
      dst.elements->push_back(Element{e.logical, Slot()});
      Slot& el = dst.elements->back().slot;
      el.Value::operator=(static_cast<const Value&>(e.slot));
      el.flags = links ? e.slot.flags : static_cast<std::uint8_t>(e.slot.flags & ~kLinkFlags);
      el.source = links ? e.slot.source : nullptr;
      if (e.slot.children) {
        el.children.reset(new Slot[a->children.size()]);
        for (std::size_t i = 0; i < a->children.size(); ++i)
          cloneSlot(el.children[i], e.slot.children[i], type, a->children[i], links);
      }
      if (links && (el.source || isOutputDirtyAtStart(type, a))) markSlotDirty(&el, a);
    }
  }
  if (links && (dst.source || isOutputDirtyAtStart(type, a))) markSlotDirty(&dst, a);
}

TopSlots cloneSlots(NodeRec* n, const Slots& typed, const DynamicSlots& dynamic) {
  TopSlots out;
  out.typed.resize(typed.size());
  for (std::size_t i = 0; i < typed.size(); ++i) cloneSlot(out.typed[i], typed[i], n->type, n->type->topLevel[i], true);
  for (std::size_t i = 0; i < dynamic.size(); ++i) {
    out.dynamic.emplace_back();
    cloneSlot(out.dynamic.back(), dynamic[i], n->type, n->dynamicAttrs[i], true);
  }
  return out;
}

void swapSlots(NodeRec* n, TopSlots& with) {
  n->slots.swap(with.typed);
  n->dynamicSlots.swap(with.dynamic);
}

// A fresh store at `ticks`, made from the normal slots.
void pushStore(std::int64_t ticks) {
  Scene& sc = scene();
  auto store = std::make_unique<ContextStore>();
  store->ticks = ticks;
  if (sc.stores.empty()) {
    store->saved.reserve(sc.nodes.size());
    for (const Ref<NodeRec>& n : sc.nodes)
      if (n->state == NodeState::Live) store->saved.emplace_back(n, cloneSlots(n.get(), n->slots, n->dynamicSlots));
  } else {
    const auto& normal = sc.stores.front()->saved;
    store->saved.reserve(normal.size());
    for (const auto& entry : normal)
      store->saved.emplace_back(entry.first, cloneSlots(entry.first.get(), entry.second.typed, entry.second.dynamic));
  }
  for (auto& entry : store->saved) swapSlots(entry.first.get(), entry.second);
  sc.stores.push_back(std::move(store));
}

// Puts back what the innermost store displaced and drops the store.
void popStore() {
  Scene& sc = scene();
  std::unique_ptr<ContextStore> store = std::move(sc.stores.back());
  sc.stores.pop_back();
  for (auto& entry : store->saved) swapSlots(entry.first.get(), entry.second);
}
}  // namespace

void detachSlot(Slot& dst, const Slot& src, const AttrDef* a) { cloneSlot(dst, src, nullptr, a, false); }

std::int64_t evalTicks() {
  const Scene& sc = scene();
  return sc.stores.empty() ? sc.currentTicks : sc.stores.back()->ticks;
}

double ticksToUi(std::int64_t ticks) {
  MTime t;
  Access::fTicks(t) = ticks;
  return t.as(MTime::uiUnit());
}

ContextScope::ContextScope(const MDGContext& context) {
  if (context.isNormal()) return;
  Scene& sc = scene();
  MTime when;
  context.getTime(when);
  const std::int64_t ticks = Access::fTicks(when);
  if (sc.contextDepth >= kMaxContextDepth) {
    if (!sc.contextCapReported) {
      sc.contextCapReported = true;
      display(Message::kError, "Evaluation at another time is nested deeper than " +
                                   std::to_string(kMaxContextDepth) + " levels");
    }
    status_ = MS::kFailure;
    return;
  }
  ++sc.contextDepth;
  counted_ = true;
  if (!sc.stores.empty() && sc.stores.back()->ticks == ticks) return;  // nested at the same time: reuse
  pushStore(ticks);
  pushed_ = true;
}

ContextScope::~ContextScope() {
  Scene& sc = scene();
  if (pushed_) popStore();
  if (counted_ && --sc.contextDepth == 0) sc.contextCapReported = false;
}

void setCurrentTime(std::int64_t ticks) {
  Scene& sc = scene();
  sc.currentTicks = ticks;
  // Time-driven nodes: time1 and animation curves; what they drive follows.
  std::vector<NodeRec*> driven;
  for (const Ref<NodeRec>& n : sc.nodes)
    if (n->state == NodeState::Live && n->type->builtinCompute == timeCompute) driven.push_back(n.get());
  for (NodeRec* n : driven)
    for (AttrDef* a : n->type->topLevel)
      if (isOutputDirtyAtStart(n->type, a)) propagateDirty(topKey(n, a), false, false);
  fireEvent("timeChanged");
}

}  // namespace mstandin

using namespace mstandin;

// ---- MDGContext
MDGContext MDGContext::fsNormal;
MDGContext::MDGContext(const MTime& when) : fTicks(Access::fTicks(const_cast<MTime&>(when))), fNormal(false) {}
bool MDGContext::isNormal(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return fNormal;
}
bool MDGContext::isCurrent(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  const Scene& sc = scene();
  if (sc.stores.empty()) return fNormal;
  return !fNormal && fTicks == sc.stores.back()->ticks;
}
MStatus MDGContext::getTime(MTime& outTime) const {
  outTime = MTime();
  Access::fTicks(outTime) = fNormal ? scene().currentTicks : fTicks;
  return MS::kSuccess;
}
MDGContext MDGContext::current() {
  const Scene& sc = scene();
  if (sc.stores.empty()) return fsNormal;
  MTime t;
  Access::fTicks(t) = sc.stores.back()->ticks;
  return MDGContext(t);
}
