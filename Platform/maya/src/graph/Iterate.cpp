// Walks of the graph from a node or plug, up- or downstream, breadth or
// depth first, over nodes or plugs; a filter on the node type, pruning.
#include <algorithm>
#include <cstdint>
#include <memory>

#include <maya/MItDependencyGraph.h>

#include "Internal.h"

using namespace mstandin;

namespace {
constexpr std::uint32_t kNone = ~0u;

struct Item {
  PlugKey plug;   // unset at node level
  NodeRec* node;
  std::uint32_t previous;  // the item the walk came from, kNone for the root
};

std::size_t hashKey(const PlugKey& k) {
  std::size_t h = reinterpret_cast<std::uintptr_t>(k.node) * 0x9E3779B97F4A7C15ull ^ k.depth;
  for (int i = 0; i < k.depth; ++i) {
    h = (h ^ reinterpret_cast<std::uintptr_t>(k.steps[i].attr)) * 0x100000001B3ull;
    h = (h ^ static_cast<std::uint32_t>(k.steps[i].index)) * 0x100000001B3ull;
  }
  return h ^ (h >> 29);
}

// A walk's state. Every item reached is kept once, in the order reached;
// the queue holds their positions. Walks of a rig reach thousands of plugs
// and start by the thousand, so the state is reused from walk to walk.
struct GraphIterImpl {
  PlugKey rootPlug;
  Ref<NodeRec> root;
  MFn::Type filter = MFn::kInvalid;
  bool downstream = true, breadth = false, plugLevel = false, pruneOnFilter = false;
  std::vector<Item> items;
  std::vector<std::uint32_t> queue;  // breadth first from `head`; depth first from the back
  std::size_t head = 0;
  // Which items were reached, by plug (plug level) or node: positions + 1 in
  // an open-addressed table at most half full, 0 free.
  std::vector<std::uint32_t> table;
  std::vector<PlugKey> around;  // scratch for one step
  std::vector<NodeRec*> aroundNodes;
  std::uint32_t current = kNone;
  bool done = true, pruned = false;

  std::size_t hashOf(const Item& it) const {
    return plugLevel ? hashKey(it.plug) : reinterpret_cast<std::uintptr_t>(it.node) * 0x9E3779B97F4A7C15ull >> 7;
  }
  bool same(const Item& a, const Item& b) const { return plugLevel ? a.plug == b.plug : a.node == b.node; }
  void grow() {
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, table.size() * 2), 0);
    old.swap(table);
    const std::size_t mask = table.size() - 1;
    for (std::uint32_t e : old)
      if (e) {
        std::size_t at = hashOf(items[e - 1]) & mask;
        while (table[at]) at = (at + 1) & mask;
        table[at] = e;
      }
  }
  /// Adds an item unless one of its plug (node) was reached; true when added.
  bool reach(const Item& it) {
    if (2 * (items.size() + 1) > table.size()) grow();
    const std::size_t mask = table.size() - 1;
    std::size_t at = hashOf(it) & mask;
    for (; table[at]; at = (at + 1) & mask)
      if (same(items[table[at] - 1], it)) return false;
    items.push_back(it);
    table[at] = static_cast<std::uint32_t>(items.size());
    return true;
  }
};
GraphIterImpl& G(void* p) { return *static_cast<GraphIterImpl*>(p); }

// Spare walk states of this thread, kept with their storage.
std::vector<std::unique_ptr<GraphIterImpl>>& sparePool() {
  thread_local std::vector<std::unique_ptr<GraphIterImpl>> pool;
  return pool;
}
GraphIterImpl* takeImpl() {
  auto& pool = sparePool();
  if (pool.empty()) return new GraphIterImpl;
  GraphIterImpl* g = pool.back().release();
  pool.pop_back();
  return g;
}
void returnImpl(GraphIterImpl* g) {
  g->root = Ref<NodeRec>();
  auto& pool = sparePool();
  // A walk of a huge graph does not keep its storage for good.
  if (pool.size() >= 4 || g->items.capacity() > (1u << 16)) {
    delete g;
    return;
  }
  g->pruneOnFilter = false;
  pool.emplace_back(g);
}

bool passes(const GraphIterImpl& g, NodeRec* n) { return g.filter == MFn::kInvalid || n->hasFn(g.filter); }

bool onType(const NodeType* t, const AttrDef* a) {
  return a && !a->ownerNode && a->index >= 0 && a->index < static_cast<int>(t->attrs.size()) && t->attrs[a->index] == a;
}

// The plugs one step away from p, in the order: downstream the plugs p
// affects then the connections out of p; upstream the connections into p
// then the attributes (by index) that affect p's attribute or its top-level one.
void neighbours(GraphIterImpl& g, const PlugKey& p, std::vector<PlugKey>& out) {
  out.clear();
  NodeRec* n = p.node;
  if (g.downstream) {
    affectedPlugs(p, out);
    for (Connection* c : n->out)
      if (p.contains(c->src) || c->src.contains(p)) out.push_back(c->dst);
    return;
  }
  for (Connection* c : n->in)
    if (p.contains(c->dst) || c->dst.contains(p)) out.push_back(c->src);
  NodeType* t = n->type;
  const AttrDef* own = p.attr();
  const AttrDef* top = p.depth ? p.steps[0].attr : nullptr;
  static const std::vector<int> none;
  const std::vector<int>& first = onType(t, own) ? affectingAttributes(t, own->index) : none;
  const std::vector<int>& second = top != own && onType(t, top) ? affectingAttributes(t, top->index) : none;
  // Both lists ascend: merged, each attribute once.
  std::size_t i = 0, j = 0;
  while (i < first.size() || j < second.size()) {
    int a;
    if (j == second.size() || (i < first.size() && first[i] < second[j]))
      a = first[i++];
    else if (i == first.size() || second[j] < first[i])
      a = second[j++];
    else {
      a = first[i++];
      ++j;
    }
    out.push_back(keyFor(n, t->attrs[static_cast<std::size_t>(a)]));
  }
}

void nodeNeighbours(const GraphIterImpl& g, NodeRec* n, std::vector<NodeRec*>& out) {
  out.clear();
  for (Connection* c : g.downstream ? n->out : n->in) {
    NodeRec* m = g.downstream ? c->dst.node : c->src.node;
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  }
}

void expand(GraphIterImpl& g, std::uint32_t from) {
  const std::size_t before = g.items.size();
  if (g.plugLevel) {
    const PlugKey at = g.items[from].plug;
    neighbours(g, at, g.around);
    for (const PlugKey& k : g.around) g.reach(Item{k, k.node, from});
  } else {
    nodeNeighbours(g, g.items[from].node, g.aroundNodes);
    for (NodeRec* m : g.aroundNodes) g.reach(Item{PlugKey(), m, kNone});
  }
  const auto added = static_cast<std::uint32_t>(g.items.size());
  if (g.breadth) {
    for (auto i = static_cast<std::uint32_t>(before); i < added; ++i) g.queue.push_back(i);
  } else {
    // Depth first: the new items go before the rest, in their order.
    for (auto i = added; i-- > static_cast<std::uint32_t>(before);) g.queue.push_back(i);
  }
}

// Moves to the next item the filter lets through; items the filter stops
// end their branch when pruning on the filter.
void advance(GraphIterImpl& g) {
  for (;;) {
    std::uint32_t i;
    if (g.breadth) {
      if (g.head == g.queue.size()) break;
      i = g.queue[g.head++];
    } else {
      if (g.queue.empty()) break;
      i = g.queue.back();
      g.queue.pop_back();
    }
    if (!passes(g, g.items[i].node)) {
      if (!g.pruneOnFilter) expand(g, i);
      continue;
    }
    g.current = i;
    g.pruned = false;
    g.done = false;
    return;
  }
  g.done = true;
}

void start(GraphIterImpl& g) {
  g.items.clear();
  g.queue.clear();
  g.head = 0;
  std::fill(g.table.begin(), g.table.end(), 0u);
  g.current = kNone;
  g.done = !g.root;
  g.pruned = false;
  if (!g.root) return;
  // The root is reached first; at plug level a walk from a node has no plug.
  g.reach(Item{g.plugLevel ? g.rootPlug : PlugKey(), g.root.get(), kNone});
  g.current = 0;
}
}  // namespace

MItDependencyGraph::MItDependencyGraph(MObject& rootNode, MFn::Type filter, MItDependencyGraph::Direction direction,
                                       MItDependencyGraph::Traversal traversal, MItDependencyGraph::Level level,
                                       MStatus* ReturnStatus)
    : fImpl(takeImpl()) {
  GraphIterImpl& g = G(fImpl);
  NodeRec* n = nodeOf(rootNode);
  g.root = Ref<NodeRec>(n);
  g.filter = filter;
  g.downstream = direction == kDownstream;
  g.breadth = traversal == kBreadthFirst;
  g.plugLevel = false;  // from a node the walk goes node by node
  (void)level;
  start(g);
  setStatus(ReturnStatus, n && n->state == NodeState::Live ? MS::kSuccess : MS::kInvalidParameter);
}
MItDependencyGraph::MItDependencyGraph(MPlug& rootPlug, MFn::Type filter, MItDependencyGraph::Direction direction,
                                       MItDependencyGraph::Traversal traversal, MItDependencyGraph::Level level,
                                       MStatus* ReturnStatus)
    : fImpl(takeImpl()) {
  GraphIterImpl& g = G(fImpl);
  const PlugKey k = keyOf(rootPlug);
  g.rootPlug = k;
  g.root = Ref<NodeRec>(k.node);
  g.filter = filter;
  g.downstream = direction == kDownstream;
  g.breadth = traversal == kBreadthFirst;
  g.plugLevel = level == kPlugLevel;
  start(g);
  setStatus(ReturnStatus, k.node && k.depth && k.node->state == NodeState::Live ? MS::kSuccess : MS::kInvalidParameter);
}
MItDependencyGraph::~MItDependencyGraph() { returnImpl(static_cast<GraphIterImpl*>(fImpl)); }
bool MItDependencyGraph::isDone(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return G(fImpl).done;
}
MStatus MItDependencyGraph::next() {
  GraphIterImpl& g = G(fImpl);
  if (g.done) return MS::kFailure;
  if (!g.pruned) expand(g, g.current);
  advance(g);
  return MS::kSuccess;
}
MStatus MItDependencyGraph::prune() {
  G(fImpl).pruned = true;
  return MS::kSuccess;
}
MStatus MItDependencyGraph::reset() {
  start(G(fImpl));
  return MS::kSuccess;
}
MStatus MItDependencyGraph::enablePruningOnFilter() {
  G(fImpl).pruneOnFilter = true;
  return MS::kSuccess;
}
MStatus MItDependencyGraph::disablePruningOnFilter() {
  G(fImpl).pruneOnFilter = false;
  return MS::kSuccess;
}
bool MItDependencyGraph::isPruningOnFilter(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return G(fImpl).pruneOnFilter;
}
MObject MItDependencyGraph::currentItem(MStatus* ReturnStatus) { return thisNode(ReturnStatus); }
MObject MItDependencyGraph::thisNode(MStatus* ReturnStatus) {
  GraphIterImpl& g = G(fImpl);
  setStatus(ReturnStatus, g.done ? MS::kFailure : MS::kSuccess);
  return g.done ? MObject() : toMObject(g.items[g.current].node);
}
MPlug MItDependencyGraph::thisPlug(MStatus* ReturnStatus) {
  GraphIterImpl& g = G(fImpl);
  setStatus(ReturnStatus, g.done || !g.items[g.current].plug.node ? MS::kFailure : MS::kSuccess);
  return g.done ? MPlug() : plugOf(g.items[g.current].plug);
}
MPlug MItDependencyGraph::previousPlug(MStatus* ReturnStatus) {
  GraphIterImpl& g = G(fImpl);
  setStatus(ReturnStatus, MS::kSuccess);
  const std::uint32_t from = g.current == kNone ? kNone : g.items[g.current].previous;
  return from == kNone ? MPlug() : plugOf(g.items[from].plug);
}
MObject MItDependencyGraph::rootNode(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return toMObject(G(fImpl).root.get());
}
MPlug MItDependencyGraph::rootPlug(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return plugOf(G(fImpl).rootPlug);
}
