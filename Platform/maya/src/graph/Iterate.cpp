// Walks of the graph from a node or plug, up- or downstream, breadth or
// depth first, over nodes or plugs; a filter on the node type, pruning.
#include <algorithm>
#include <deque>

#include <maya/MItDependencyGraph.h>

#include "Internal.h"

using namespace mstandin;

namespace {
struct Item {
  PlugKey plug;     // unset at node level
  NodeRec* node;
  PlugKey previous;  // the plug the walk came from
};

struct GraphIterImpl {
  PlugKey rootPlug;
  Ref<NodeRec> root;
  MFn::Type filter = MFn::kInvalid;
  bool downstream = true, breadth = false, plugLevel = false, pruneOnFilter = false;
  std::deque<Item> pending;
  std::vector<PlugKey> seenPlugs;
  std::vector<NodeRec*> seenNodes;
  Item current{};
  bool done = true, pruned = false;
};
GraphIterImpl& G(void* p) { return *static_cast<GraphIterImpl*>(p); }

bool passes(const GraphIterImpl& g, NodeRec* n) { return g.filter == MFn::kInvalid || n->hasFn(g.filter); }

// The plugs one step away from p.
std::vector<PlugKey> neighbours(const GraphIterImpl& g, const PlugKey& p) {
  std::vector<PlugKey> out;
  NodeRec* n = p.node;
  if (g.downstream) {
    affectedPlugs(p, out);
    for (Connection* c : n->out)
      if (p.contains(c->src) || c->src.contains(p)) out.push_back(c->dst);
  } else {
    for (Connection* c : n->in)
      if (p.contains(c->dst) || c->dst.contains(p)) out.push_back(c->src);
    const NodeType* t = n->type;
    for (std::size_t a = 0; a < t->affects.size(); ++a)
      for (AttrDef* b : t->affects[a])
        if (b == p.attr() || (p.depth && b == p.steps[0].attr)) out.push_back(keyFor(n, t->attrs[a]));
  }
  return out;
}

std::vector<NodeRec*> nodeNeighbours(const GraphIterImpl& g, NodeRec* n) {
  std::vector<NodeRec*> out;
  for (Connection* c : g.downstream ? n->out : n->in) {
    NodeRec* m = g.downstream ? c->dst.node : c->src.node;
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  }
  return out;
}

void expand(GraphIterImpl& g, const Item& from) {
  std::vector<Item> next;
  if (g.plugLevel) {
    for (const PlugKey& k : neighbours(g, from.plug))
      if (std::find(g.seenPlugs.begin(), g.seenPlugs.end(), k) == g.seenPlugs.end()) {
        g.seenPlugs.push_back(k);
        next.push_back({k, k.node, from.plug});
      }
  } else {
    for (NodeRec* m : nodeNeighbours(g, from.node))
      if (std::find(g.seenNodes.begin(), g.seenNodes.end(), m) == g.seenNodes.end()) {
        g.seenNodes.push_back(m);
        next.push_back({PlugKey(), m, PlugKey()});
      }
  }
  if (g.breadth)
    g.pending.insert(g.pending.end(), next.begin(), next.end());
  else
    g.pending.insert(g.pending.begin(), next.begin(), next.end());
}

// Moves to the next item the filter lets through; items the filter stops
// end their branch when pruning on the filter.
void advance(GraphIterImpl& g) {
  while (!g.pending.empty()) {
    Item it = g.pending.front();
    g.pending.pop_front();
    if (!passes(g, it.node)) {
      if (!g.pruneOnFilter) expand(g, it);
      continue;
    }
    g.current = it;
    g.pruned = false;
    g.done = false;
    return;
  }
  g.done = true;
}

void start(GraphIterImpl& g) {
  g.pending.clear();
  g.seenPlugs.clear();
  g.seenNodes.clear();
  Item first{g.rootPlug, g.root.get(), PlugKey()};
  if (g.plugLevel && g.rootPlug.node) g.seenPlugs.push_back(g.rootPlug);
  g.seenNodes.push_back(g.root.get());
  g.current = first;
  g.done = !g.root;
  g.pruned = false;
}
}  // namespace

MItDependencyGraph::MItDependencyGraph(MObject& rootNode, MFn::Type filter, MItDependencyGraph::Direction direction,
                                       MItDependencyGraph::Traversal traversal, MItDependencyGraph::Level level,
                                       MStatus* ReturnStatus)
    : fImpl(new GraphIterImpl) {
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
    : fImpl(new GraphIterImpl) {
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
MItDependencyGraph::~MItDependencyGraph() { delete static_cast<GraphIterImpl*>(fImpl); }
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
  return g.done ? MObject() : toMObject(g.current.node);
}
MPlug MItDependencyGraph::thisPlug(MStatus* ReturnStatus) {
  GraphIterImpl& g = G(fImpl);
  setStatus(ReturnStatus, g.done || !g.current.plug.node ? MS::kFailure : MS::kSuccess);
  return g.done ? MPlug() : plugOf(g.current.plug);
}
MPlug MItDependencyGraph::previousPlug(MStatus* ReturnStatus) {
  GraphIterImpl& g = G(fImpl);
  setStatus(ReturnStatus, MS::kSuccess);
  return plugOf(g.current.previous);
}
MObject MItDependencyGraph::rootNode(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return toMObject(G(fImpl).root.get());
}
MPlug MItDependencyGraph::rootPlug(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return plugOf(G(fImpl).rootPlug);
}
