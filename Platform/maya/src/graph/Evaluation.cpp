// The evaluation-manager emulation (the plugs a node's dirt reached, handed
// to preEvaluation before its next compute) and long computations with
// progress and armed interrupts.
#include <maya/MComputation.h>
#include <maya/MEvaluationNode.h>

#include "Internal.h"
#include "maya_standin/TestHooks.h"

namespace mstandin {

namespace {
// The dirt of one node, frozen for one preEvaluation call. MEvaluationNode owns it through an
// untyped pointer and copies it whole, so a copy outlives the original.
struct EvaluationNodeImpl {
  MObject node;
  std::vector<MPlug> plugs;  // in dirtying order
};
EvaluationNodeImpl* E(const MEvaluationNode& n) { return static_cast<EvaluationNodeImpl*>(Access::fImpl(const_cast<MEvaluationNode&>(n))); }

const char* schedulingName(MPxNode::SchedulingType t) {
  switch (t) {
    case MPxNode::kParallel: return "parallel";
    case MPxNode::kSerial: return "serial";
    case MPxNode::kGloballySerial: return "globally serial";
    case MPxNode::kUntrusted: return "untrusted";
    default: return "default";
  }
}

struct ComputationImpl {
  bool running = false;
  int min = 0, max = 100, value = 0;
  MString status;
};
ComputationImpl* C(void* p) { return static_cast<ComputationImpl*>(p); }
}  // namespace

// Moves the node's recorded dirt into an evaluation and offers it to preEvaluation. callCompute
// comes here just before a compute when emDirty is not empty. A failed status or an exception is
// reported and the compute still goes ahead.
void runPreEvaluation(NodeRec* node) {
  Scene& sc = scene();
  MEvaluationNode evaluation = Access::make<MEvaluationNode>();
  auto* impl = new EvaluationNodeImpl;
  Access::fImpl(evaluation) = impl;
  impl->node = toMObject(node);
  for (const PlugKey& k : node->emDirty) impl->plugs.push_back(plugOf(k));
  // Emptied before the node's code runs: a compute of this node reached from inside preEvaluation
  // finds no old dirt and does not come back here, while dirt arriving meanwhile is kept for the
  // next compute.
  node->emDirty.clear();
  // With the emulation off the recorded dirt is already dropped, and the node is not called.
  if (!sc.emulateEM) return;
  try {
    if (!node->schedulingLogged) {
      node->schedulingLogged = true;
      display(Message::kInfo, node->name + ": scheduling " + schedulingName(node->user->schedulingType()));
    }
    const MStatus st = node->user->preEvaluation(MDGContext::current(), evaluation);
    if (!st) display(Message::kWarning, node->name + ": preEvaluation failed: " + str(st.errorString()));
  } catch (const std::exception& e) {
    display(Message::kError, node->name + ": preEvaluation threw: " + e.what());
  } catch (...) {
    display(Message::kError, node->name + ": preEvaluation threw an unknown exception");
  }
}

}  // namespace mstandin

using namespace mstandin;

// ---- MEvaluationNode
MEvaluationNode::MEvaluationNode() : fImpl(nullptr) {}
MEvaluationNode::MEvaluationNode(const MEvaluationNode& other)
    : fImpl(E(other) ? new EvaluationNodeImpl(*E(other)) : nullptr) {}
MEvaluationNode::~MEvaluationNode() { delete E(*this); }
MEvaluationNode& MEvaluationNode::operator=(const MEvaluationNode& other) {
  if (this != &other) {
    delete E(*this);
    fImpl = E(other) ? new EvaluationNodeImpl(*E(other)) : nullptr;
  }
  return *this;
}
MObject MEvaluationNode::dependencyNode(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, E(*this) ? MS::kSuccess : MS::kFailure);
  return E(*this) ? E(*this)->node : MObject();
}
// The status tells whether there is a record to search, not whether the plug was found: a clean
// attribute gives false with kSuccess, where dirtyPlug gives kNotFound.
bool MEvaluationNode::dirtyPlugExists(const MObject& attribute, MStatus* ReturnStatus) const {
  MStatus s;
  const bool found = !dirtyPlug(attribute, &s).isNull();
  setStatus(ReturnStatus, E(*this) ? MS::kSuccess : MS::kFailure);
  return found;
}
// Returns the first match in dirtying order, so of two dirtied elements of one array the earlier
// one is returned; the iterator reaches both.
MPlug MEvaluationNode::dirtyPlug(const MObject& attribute, MStatus* ReturnStatus) const {
  const EvaluationNodeImpl* impl = E(*this);
  if (!impl) {
    setStatus(ReturnStatus, MS::kFailure);
    return MPlug();
  }
  for (const MPlug& p : impl->plugs)
    if (p.attribute() == attribute) {
      setStatus(ReturnStatus, MS::kSuccess);
      return p;
    }
  setStatus(ReturnStatus, MS::kNotFound);
  return MPlug();
}
MEvaluationNodeIterator MEvaluationNode::iterator(MStatus* ReturnStatus) const {
  return MEvaluationNodeIterator(*this, ReturnStatus);
}

// ---- MEvaluationNodeIterator
MEvaluationNodeIterator::MEvaluationNodeIterator() : fNode(nullptr), fIndex(0) {}
// Keeps the address of the node, not a copy, so the evaluation node must outlive the iterator.
MEvaluationNodeIterator::MEvaluationNodeIterator(const MEvaluationNode& node, MStatus* ReturnStatus)
    : fNode(&node), fIndex(0) {
  setStatus(ReturnStatus, MS::kSuccess);
}
MEvaluationNodeIterator::MEvaluationNodeIterator(const MEvaluationNodeIterator& other) = default;
MEvaluationNodeIterator::~MEvaluationNodeIterator() {}
MEvaluationNodeIterator& MEvaluationNodeIterator::operator=(const MEvaluationNodeIterator& other) = default;
MPlug MEvaluationNodeIterator::plug(MStatus* ReturnStatus) const {
  const EvaluationNodeImpl* impl = fNode ? E(*fNode) : nullptr;
  const bool ok = impl && fIndex < impl->plugs.size();
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kFailure);
  return ok ? impl->plugs[fIndex] : MPlug();
}
bool MEvaluationNodeIterator::isDone(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  const EvaluationNodeImpl* impl = fNode ? E(*fNode) : nullptr;
  return !impl || fIndex >= impl->plugs.size();
}
// Steps without a bound: past the end, plug returns a null plug with kFailure and isDone is true.
MStatus MEvaluationNodeIterator::next() {
  ++fIndex;
  return MS::kSuccess;
}
MStatus MEvaluationNodeIterator::reset() {
  fIndex = 0;
  return MS::kSuccess;
}

// ---- MComputation
MComputation::MComputation() : fImpl(new ComputationImpl) {}
// Ending first takes a still running computation off the scene's stack when the object goes out of
// scope.
MComputation::~MComputation() {
  endComputation();
  delete C(fImpl);
}
// Pushes the interruptable flag on the scene's stack, one entry per running computation. A second
// begin on a running object fails and pushes nothing, so one end matches it.
MStatus MComputation::beginComputation(bool, bool isInterruptable, bool) {
  ComputationImpl* c = C(fImpl);
  if (c->running) return MS::kFailure;
  c->running = true;
  scene().computations.push_back(isInterruptable);
  return MS::kSuccess;
}
// Does nothing unless running, so an explicit end followed by the destructor pops once. It pops
// the last entry, which expects nested computations to end in reverse order.
void MComputation::endComputation() {
  ComputationImpl* c = C(fImpl);
  if (!c->running) return;
  c->running = false;
  Scene& sc = scene();
  if (!sc.computations.empty()) sc.computations.pop_back();
  if (sc.computations.empty()) {  // an armed interrupt lasts one outermost computation
    sc.interruptAfter = 0;
    sc.interruptChecks = 0;
  }
}
// Counts a check only while this object runs, the innermost computation is interruptable and an
// interrupt is armed. Armed with 3, the first two checks give false, the third and later ones
// true.
bool MComputation::isInterruptRequested() {
  Scene& sc = scene();
  if (!C(fImpl)->running || sc.computations.empty() || !sc.computations.back() || sc.interruptAfter <= 0) return false;
  return ++sc.interruptChecks >= sc.interruptAfter;
}
// Equal bounds are accepted. The current value is not clamped to the new range.
MStatus MComputation::setProgressRange(const int minValue, const int maxValue) {
  if (minValue > maxValue) return MS::kInvalidParameter;
  C(fImpl)->min = minValue;
  C(fImpl)->max = maxValue;
  return MS::kSuccess;
}
MStatus MComputation::setProgress(const int value) {
  C(fImpl)->value = value;
  return MS::kSuccess;
}
int MComputation::progress() const { return C(fImpl)->value; }
int MComputation::progressMin() const { return C(fImpl)->min; }
int MComputation::progressMax() const { return C(fImpl)->max; }
MStatus MComputation::setProgressStatus(const MString& status) {
  C(fImpl)->status = status;
  return MS::kSuccess;
}

// ---- hooks
namespace MayaStandin {
// Zero or a negative count disarms. The count of checks restarts, so earlier checks do not shorten
// the new wait.
void armInterrupt(int checks) {
  Scene& sc = scene();
  sc.interruptAfter = checks > 0 ? checks : 0;
  sc.interruptChecks = 0;
}
// Switching off drops the dirt recorded on the scene's nodes, so that switching on again does not
// hand preEvaluation plugs from the earlier period.
void setEvaluationManager(bool on) {
  Scene& sc = scene();
  sc.emulateEM = on;
  if (!on)
    for (const Ref<NodeRec>& n : sc.nodes) n->emDirty.clear();
}
bool evaluationManager() { return scene().emulateEM; }
// A negative speed becomes 0, and so does NaN, for which the comparison is false.
void setPlaybackSpeed(double speed) { scene().playbackSpeed = speed >= 0 ? speed : 0.0; }
}  // namespace MayaStandin
