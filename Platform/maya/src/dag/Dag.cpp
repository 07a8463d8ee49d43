// The DAG: parents and children, paths and their names, transform and world
// matrices, boxes; DAG paths and the DAG node function set.
#include <algorithm>
#include <cmath>

#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDagNode.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPxSurfaceShape.h>

#include "Internal.h"

namespace mstandin {

// ---------------------------------------------------------------- links and names

std::string fullPath(const NodeRec* n) {
  // Builds the name from the node upwards, putting ancestors in front: "b" under "a" becomes "|b"
  // and then "|a|b". A null node gives an empty string.
  std::string out;
  for (const NodeRec* walk = n; walk; walk = walk->parent.get()) out = "|" + walk->name + out;
  return out;
}

// Tries the bare name first and adds one ancestor for each failed lookup. With an "s" under both
// "a" and "b", "s" finds two nodes, so the first one becomes "a|s". The node must not be null.
std::string partialPath(const NodeRec* n) {
  // The shortest suffix of the full path that names this node alone.
  std::string suffix = n->name;
  for (const NodeRec* walk = n->parent.get();; walk = walk->parent.get()) {
    const std::vector<NodeRec*> found = findNodes(suffix);
    if (found.size() == 1 && found[0] == n) return suffix;
    // No ancestor is left to add. The leading bar turns the suffix into the full path, which tells
    // "|a|s" from "|b|a|s".
    if (!walk) return "|" + suffix;
    suffix = walk->name + "|" + suffix;
  }
}

std::vector<NodeRec*> dagSubtree(NodeRec* n) {
  // The list is both result and work queue: nodes appended in the loop are visited later, so the
  // order is level by level with n first. The outer loop uses an index because push_back may move
  // the elements.
  std::vector<NodeRec*> out{n};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (NodeRec* c : out[i]->children) out.push_back(c);
  return out;
}

bool isIntermediate(NodeRec* n) {
  AttrDef* a = n->attribute("intermediateObject");
  // Reads the stored slot and does not pull the plug. A node without the attribute or the slot
  // counts as not intermediate.
  Slot* s = a ? topSlot(n, a) : nullptr;
  return s && s->asBool();
}

namespace {
AttrDef* attrNamed(NodeRec* n, const char* name) { return n->attribute(name); }

bool isShape(const NodeRec* n) { return n->type->hasFn(MFn::kShape); }
}  // namespace

// Finds the one shape that a node stands for. A shape stands for itself, even an intermediate one;
// for other nodes just the direct children are searched, and intermediate shapes are passed over.
NodeRec* shapeBelow(NodeRec* n, MStatus* status) {
  if (!n || !isDag(n)) {
    setStatus(status, MS::kInvalidParameter);
    return nullptr;
  }
  if (isShape(n)) {
    setStatus(status, MS::kSuccess);
    return n;
  }
  NodeRec* found = nullptr;
  int count = 0;
  for (NodeRec* c : n->children)
    if (isShape(c) && !isIntermediate(c)) {
      found = c;
      ++count;
    }
  // Two candidates are as much a failure as none, since found would merely hold the last one seen.
  if (count != 1) {
    setStatus(status, statusWith(MS::kFailure, count == 0 ? "'" + n->name + "' has no shape below it"
                                                          : "'" + n->name + "' has several shapes below it"));
    return nullptr;
  }
  setStatus(status, MS::kSuccess);
  return found;
}

void dirtyWorldMatrices(NodeRec* n) {
  // Looked up once, on the first call, so the DAG base type must already have these attributes by
  // then; at() throws if one is missing.
  static AttrDef* world = baseType(BaseKind::DAG)->byName.at("worldMatrix");
  static AttrDef* parentM = baseType(BaseKind::DAG)->byName.at("parentMatrix");
  static AttrDef* worldInverse = baseType(BaseKind::DAG)->byName.at("worldInverseMatrix");
  // These three depend on the ancestors. The local matrix does not, so it is left as it is.
  propagateDirty(topKey(n, world), false, false);
  propagateDirty(topKey(n, parentM), false, false);
  propagateDirty(topKey(n, worldInverse), false, false);
}

// Moves a node under another transform, or to the world when parent is null. All checks come
// before the first change, so a refused move leaves the tree as it was.
MStatus reparentNode(NodeRec* child, NodeRec* parent) {
  if (!isDag(child) || child->state != NodeState::Live) return MS::kInvalidParameter;
  if (parent && (!isDag(parent) || parent->state != NodeState::Live || isShape(parent)))
    return statusWith(MS::kInvalidParameter, "A DAG node can only be parented under a transform");
  // Climbs from the new parent to the root. Meeting the child on the way would mean a loop, and
  // upward walks such as fullPath would then not end.
  for (NodeRec* walk = parent; walk; walk = walk->parent.get())
    if (walk == child) return statusWith(MS::kInvalidParameter, "A node cannot be parented under itself or its descendants");
  if (isShape(child) && !parent) return statusWith(MS::kInvalidParameter, "A shape needs a transform above it");
  // Nothing to do, so the node keeps its name and its place among its siblings.
  if (child->parent.get() == parent) return MS::kSuccess;
  if (child->parent) {
    auto& siblings = child->parent->children;
    // Must come before the parent is replaced, because child->parent is the way to the old list.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
  }
  child->parent = Ref<NodeRec>(parent);
  if (parent) parent->children.push_back(child);
  renameNode(child, child->name);  // a new sibling may hold the name
  // Comes after the relinking, because dagCompute reads n->parent to work out the new values.
  dirtyWorldMatrices(child);
  return MS::kSuccess;
}

// Makes the record and points it at its parent, but does not touch the parent's children or add
// anything to the scene; MFnDagNode::create calls addToScene afterwards. A shape without a parent
// gets a new transform above it.
Ref<NodeRec> newDagNode(NodeType* type, NodeRec* parent, Ref<NodeRec>* top, MStatus* status) {
  if (!type || !type->hasFn(MFn::kDagNode)) {
    setStatus(status, MS::kInvalidParameter);
    return Ref<NodeRec>();
  }
  if (parent && (!isDag(parent) || isShape(parent))) {
    setStatus(status, statusWith(MS::kInvalidParameter, "A DAG node can only be created under a transform"));
    return Ref<NodeRec>();
  }
  // The transform first, so that creation order lists parents before children.
  Ref<NodeRec> holder(parent);
  if (!parent && type->hasFn(MFn::kShape)) {
    Ref<NodeRec> t(createNodeRecord(findType("transform"), status));
    if (!t) return Ref<NodeRec>();
    // The release follows the Ref taking hold, so the Ref is what keeps the record alive from here
    // on.
    release(t.get());
    holder = t;
  }
  Ref<NodeRec> made(createNodeRecord(type, status));
  if (!made) return made;
  release(made.get());
  made->parent = holder;
  // The holder differs from parent just when a transform was made above. So top is that transform
  // for a shape created without a parent, and the new node itself in the other cases.
  if (top) *top = holder && holder.get() != parent ? holder : made;
  setStatus(status, MS::kSuccess);
  return made;
}

// ---------------------------------------------------------------- matrices

namespace {
// Angles are in radians and points are row vectors, so row i is where axis i ends up. A quarter
// turn here takes +Y to +Z. Cells not written keep their identity values.
MMatrix rotationX(double a) {
  MMatrix m;
  const double c = std::cos(a), s = std::sin(a);
  m.matrix[1][1] = c;
  m.matrix[1][2] = s;
  m.matrix[2][1] = -s;
  m.matrix[2][2] = c;
  return m;
}
// The sine signs sit the other way round from X and Z: a quarter turn takes +Z to +X and +X to -Z.
MMatrix rotationY(double a) {
  MMatrix m;
  const double c = std::cos(a), s = std::sin(a);
  m.matrix[0][0] = c;
  m.matrix[0][2] = -s;
  m.matrix[2][0] = s;
  m.matrix[2][2] = c;
  return m;
}
MMatrix rotationZ(double a) {
  MMatrix m;
  const double c = std::cos(a), s = std::sin(a);
  m.matrix[0][0] = c;
  m.matrix[0][1] = s;
  m.matrix[1][0] = -s;
  m.matrix[1][1] = c;
  return m;
}

// The three children of a compound plug, evaluated.
bool triple(NodeRec* n, const char* name, double out[3]) {
  AttrDef* a = attrNamed(n, name);
  // Returns before out is written, so the caller's defaults stand; localMatrixOf relies on this
  // for a scale of 1.
  if (!a || a->children.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    PlugKey k = topKey(n, a);
    // Addresses a child of the compound: step 0 is the compound, step 1 the child with no element
    // index, hence depth 2.
    k.steps[1] = Step{a->children[i], -1};
    k.depth = 2;
    out[i] = pull(k)->asDouble();
  }
  return true;
}

// A missing slot, or one without matrix data, reads as the identity, so products built from it
// still work.
MMatrix matrixIn(Slot* s) {
  DataObj* d = s ? dataOf(*s, MFnData::kMatrix) : nullptr;
  return d ? static_cast<MatrixData*>(d)->m : MMatrix();
}

void storeMatrix(NodeRec* n, AttrDef* a, int index, const MMatrix& m) {
  PlugKey k = topKey(n, a);
  // An index of -1 means a plain plug; 0 or more picks an element of an array such as worldMatrix.
  k.steps[0].index = index;
  Slot* s = resolve(k, true);
  if (!s) return;
  auto* d = new MatrixData;
  d->m = m;
  s->setData(d);
  // The value was just computed, so it is marked clean. For an array element the flag on the
  // array's own slot is cleared as well.
  s->flags &= ~Slot::kDirty;
  if (index >= 0)
    if (Slot* arr = topSlot(n, a)) arr->flags &= ~Slot::kDirty;
}

MMatrix plugMatrix(NodeRec* n, AttrDef* a, int index) {
  PlugKey k = topKey(n, a);
  k.steps[0].index = index;
  return matrixIn(pull(k));
}
}  // namespace

/// S·R(rotateAxis)·R(rotate, xyz)·T for transforms; S·R·R(jointOrient)·T for joints.
MMatrix localMatrixOf(NodeRec* n) {
  if (!n->type->hasFn(MFn::kTransform)) return MMatrix();
  double t[3] = {0, 0, 0}, r[3] = {0, 0, 0}, sc[3] = {1, 1, 1}, ra[3] = {0, 0, 0}, jo[3] = {0, 0, 0};
  triple(n, "translate", t);
  triple(n, "rotate", r);
  triple(n, "scale", sc);
  const bool joint = n->type->hasFn(MFn::kJoint);
  if (joint)
    triple(n, "jointOrient", jo);
  else
    triple(n, "rotateAxis", ra);
  MMatrix s;
  for (int i = 0; i < 3; ++i) s.matrix[i][i] = sc[i];
  const MMatrix rotate = rotationX(r[0]) * rotationY(r[1]) * rotationZ(r[2]);
  MMatrix translate;
  // With row vectors the offset belongs in the last row.
  for (int i = 0; i < 3; ++i) translate.matrix[3][i] = t[i];
  // Factors apply from left to right. With scale 2 and a translation of 5 in x, the point (1, 0,
  // 0) goes to (2, 0, 0) and then to (7, 0, 0). Translating first would scale the offset too.
  if (joint) return s * rotate * (rotationX(jo[0]) * rotationY(jo[1]) * rotationZ(jo[2])) * translate;
  return s * (rotationX(ra[0]) * rotationY(ra[1]) * rotationZ(ra[2])) * rotate * translate;
}

MMatrix worldMatrixOf(NodeRec* n) {
  if (!isDag(n)) return MMatrix();
  static AttrDef* world = baseType(BaseKind::DAG)->byName.at("worldMatrix");
  // Pulls the plug instead of multiplying here. dagCompute fills it and calls back to this
  // function for the parent.
  return plugMatrix(n, world, 0);
}

/// The built-in evaluation of DAG nodes: local, world and parent matrices.
MStatus dagCompute(NodeRec* n, const MPlug& plug, MDataBlock&) {
  const PlugKey k = keyOf(plug);
  AttrDef* a = k.steps[0].attr;
  const std::string& name = a->longName;
  if (name == "matrix" || name == "inverseMatrix") {
    const MMatrix local = localMatrixOf(n);
    storeMatrix(n, attrNamed(n, "matrix"), -1, local);
    storeMatrix(n, attrNamed(n, "inverseMatrix"), -1, local.inverse());
    return MS::kSuccess;
  }
  if (name == "worldMatrix" || name == "parentMatrix" || name == "worldInverseMatrix") {
    // Climbs the tree by recursion: pulling the parent's world matrix may compute that node in
    // turn, up to a node without a parent, where the identity ends it.
    const MMatrix parentWorld = n->parent ? worldMatrixOf(n->parent.get()) : MMatrix();
    MMatrix local;
    // Uses the "matrix" plug, so a stored local matrix can be shared. Other DAG nodes keep the
    // identity and end up with the parent's world matrix.
    if (n->type->hasFn(MFn::kTransform)) local = plugMatrix(n, attrNamed(n, "matrix"), -1);
    // Local comes first because points are row vectors: an offset of 1 in x under a parent offset
    // of 10 lands at 11.
    storeMatrix(n, attrNamed(n, "worldMatrix"), 0, local * parentWorld);
    storeMatrix(n, attrNamed(n, "parentMatrix"), 0, parentWorld);
    storeMatrix(n, attrNamed(n, "worldInverseMatrix"), 0, (local * parentWorld).inverse());
    return MS::kSuccess;
  }
  // Tells the caller that this plug is not one of the built-in matrices.
  return MS::kUnknownParameter;
}

// ---------------------------------------------------------------- boxes

MBoundingBox boxOf(NodeRec* n) {
  MBoundingBox box;
  if (n->user) {
    if (auto* shape = dynamic_cast<MPxSurfaceShape*>(n->user)) return shape->boundingBox();
    if (auto* locator = dynamic_cast<MPxLocatorNode*>(n->user)) return locator->boundingBox();
    // Other user nodes get a unit cube around the origin, except user transforms, which go on to
    // be measured by their children.
    if (!n->type->hasFn(MFn::kTransform)) return MBoundingBox(MPoint(-0.5, -0.5, -0.5), MPoint(0.5, 0.5, 0.5));
  }
  if (MeshData* mesh = shapeMesh(n)) {
    for (const MPoint& p : mesh->points()) box.expand(p);
    return box;
  }
  if (CurveData* curve = shapeCurve(n)) {
    for (const MPoint& p : curve->cvs) box.expand(p);
    return box;
  }
  if (n->type->hasFn(MFn::kLocator)) return MBoundingBox(MPoint(-1, -1, -1), MPoint(1, 1, 1));
  for (NodeRec* c : n->children) {
    MBoundingBox child = boxOf(c);
    // Brings the child's box into this node's space: a box from -1 to 1 in x under an offset of 5
    // becomes 4 to 6. Shapes have no transform of their own and are added as they are.
    if (c->type->hasFn(MFn::kTransform)) child.transformUsing(localMatrixOf(c));
    // Leaves out boxes with a negative width or with both corners at the origin. Without this, a
    // group with no content would stretch the result to the origin.
    if (child.width() >= 0 && !(child.min() == child.max() && child.min() == MPoint())) box.expand(child);
  }
  return box;
}

}  // namespace mstandin

using namespace mstandin;

// ---- MDagPath: with no instancing, a path is its last node.
namespace {
// What fImpl points to in an MDagPath. The Ref keeps the record in memory while a path names it,
// but the node may leave the scene meanwhile, so methods go through live() before using it.
struct PathImpl {
  Ref<NodeRec> node;
};
PathImpl& P(void* p) { return *static_cast<PathImpl*>(p); }
// Gives the path's node, or null with a failure status if the path is empty or its node is not
// Live. Most methods below pass the caller's status pointer straight in here.
NodeRec* live(const MDagPath& path, MStatus* status) {
  NodeRec* n = P(Access::fImpl(const_cast<MDagPath&>(path))).node.get();
  const bool ok = n && n->state == NodeState::Live;
  setStatus(status, ok ? MS::kSuccess : MS::kInvalidParameter);
  return ok ? n : nullptr;
}
}  // namespace

MDagPath::MDagPath() : fImpl(new PathImpl) {}
// Copies the holder itself, so a later push or pop on one path does not move the other.
MDagPath::MDagPath(const MDagPath& other) : fImpl(new PathImpl(P(other.fImpl))) {}
MDagPath::~MDagPath() { delete static_cast<PathImpl*>(fImpl); }
MDagPath& MDagPath::operator=(const MDagPath& other) {
  P(fImpl) = P(other.fImpl);
  return *this;
}
// Compares records without asking whether they are live, so two empty paths are equal.
bool MDagPath::operator==(const MDagPath& other) const { return P(fImpl).node.get() == P(other.fImpl).node.get(); }
bool MDagPath::hasFn(MFn::Type type, MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  return n && n->hasFn(type);
}
MFn::Type MDagPath::apiType(MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  return n ? n->fnType : MFn::kInvalid;
}
bool MDagPath::isValid(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  // The answer is in the return value and the status stays at success; passing null keeps live()
  // from overwriting it.
  return live(*this, nullptr) != nullptr;
}
MObject MDagPath::node(MStatus* ReturnStatus) const { return toMObject(live(*this, ReturnStatus)); }
// Climbs until it meets a transform, starting with the node itself, so a path to a transform
// returns that transform.
MObject MDagPath::transform(MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  while (n && !n->type->hasFn(MFn::kTransform)) n = n->parent.get();
  if (!n) setStatus(ReturnStatus, MS::kInvalidParameter);
  return toMObject(n);
}
unsigned int MDagPath::length(MStatus* ReturnStatus) const {
  unsigned int count = 0;
  for (NodeRec* n = live(*this, ReturnStatus); n; n = n->parent.get()) ++count;
  // Counts the steps below the top node: "|a" has length 0 and "|a|b" has length 1. A path that is
  // not live also gives 0.
  return count ? count - 1 : 0;
}
MStatus MDagPath::extendToShape() {
  MStatus s;
  NodeRec* n = live(*this, &s);
  if (!n) return s;
  NodeRec* shape = shapeBelow(n, &s);
  if (!shape) return s;
  // Reached once a single shape has been found; on failure the path stays where it was. A path
  // already at a shape stays there.
  P(fImpl).node = Ref<NodeRec>(shape);
  return MS::kSuccess;
}
// The index counts shapes and skips child transforms, because k advances only after the type test.
// Intermediate shapes count too, unlike in extendToShape.
MStatus MDagPath::extendToShapeDirectlyBelow(unsigned int index) {
  MStatus s;
  NodeRec* n = live(*this, &s);
  if (!n) return s;
  unsigned int k = 0;
  for (NodeRec* c : n->children)
    if (c->type->hasFn(MFn::kShape) && k++ == index) {
      P(fImpl).node = Ref<NodeRec>(c);
      return MS::kSuccess;
    }
  return MS::kInvalidParameter;
}
MStatus MDagPath::numberOfShapesDirectlyBelow(unsigned int& count) const {
  MStatus s;
  NodeRec* n = live(*this, &s);
  // Reset before the check, so the caller reads 0 on failure.
  count = 0;
  if (!n) return s;
  for (NodeRec* c : n->children)
    if (c->type->hasFn(MFn::kShape)) ++count;
  return MS::kSuccess;
}
unsigned int MDagPath::childCount(MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  return n ? static_cast<unsigned int>(n->children.size()) : 0u;
}
MObject MDagPath::child(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  if (!n || index >= n->children.size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  return toMObject(n->children[index]);
}
MStatus MDagPath::push(const MObject& child) {
  NodeRec* n = live(*this, nullptr);
  NodeRec* c = nodeOf(child);
  // On an empty path n is null, which matches the parent of a top-level node, so a path can be
  // built downwards from the world.
  if (!c || c->parent.get() != n) return MS::kInvalidParameter;
  P(fImpl).node = Ref<NodeRec>(c);
  return MS::kSuccess;
}
// Climbs with a local pointer and writes the path at the end, so a count that is too large changes
// nothing. The top node cannot be popped: on "|a|b" a count of 1 works and 2 fails.
MStatus MDagPath::pop(unsigned int count) {
  NodeRec* n = live(*this, nullptr);
  for (unsigned int i = 0; i < count; ++i) {
    if (!n || !n->parent) return MS::kInvalidParameter;
    n = n->parent.get();
  }
  P(fImpl).node = Ref<NodeRec>(n);
  return MS::kSuccess;
}
MString MDagPath::fullPathName(MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  return n ? mstr(fullPath(n)) : MString();
}
MString MDagPath::partialPathName(MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  return n ? mstr(partialPath(n)) : MString();
}
MMatrix MDagPath::inclusiveMatrix(MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  return n ? worldMatrixOf(n) : MMatrix();
}
// The space the node sits in: the world matrix of its parent, or the identity for a top-level
// node.
MMatrix MDagPath::exclusiveMatrix(MStatus* ReturnStatus) const {
  NodeRec* n = live(*this, ReturnStatus);
  return n && n->parent ? worldMatrixOf(n->parent.get()) : MMatrix();
}
MMatrix MDagPath::inclusiveMatrixInverse(MStatus* ReturnStatus) const { return inclusiveMatrix(ReturnStatus).inverse(); }
MMatrix MDagPath::exclusiveMatrixInverse(MStatus* ReturnStatus) const { return exclusiveMatrix(ReturnStatus).inverse(); }
bool MDagPath::isInstanced(MStatus* ReturnStatus) const {
  // Called for the status alone; the answer is fixed because a node has a single parent.
  live(*this, ReturnStatus);
  return false;
}
unsigned int MDagPath::instanceNumber(MStatus* ReturnStatus) const {
  live(*this, ReturnStatus);
  return 0;
}
// A node is hidden if it or an ancestor is switched off, so the walk stops at the first false. The
// values are pulled, so driven visibility is evaluated. Nodes without the attribute do not hide
// anything.
bool MDagPath::isVisible(MStatus* ReturnStatus) const {
  for (NodeRec* n = live(*this, ReturnStatus); n; n = n->parent.get()) {
    AttrDef* v = n->attribute("visibility");
    if (v && !pull(topKey(n, v))->asBool()) return false;
  }
  return true;
}
// The node must be a live DAG node; otherwise path is left unchanged.
MStatus MDagPath::getAPathTo(const MObject& node, MDagPath& path) {
  NodeRec* n = nodeOf(node);
  if (!n || !isDag(n) || n->state != NodeState::Live) return MS::kInvalidParameter;
  P(Access::fImpl(path)).node = Ref<NodeRec>(n);
  return MS::kSuccess;
}
MStatus MDagPath::getAllPathsTo(const MObject& node, MDagPathArray& paths) {
  // Cleared first, so a failure leaves an empty array. On success it holds one path.
  paths.clear();
  MDagPath p;
  MStatus s = getAPathTo(node, p);
  if (s) paths.append(p);
  return s;
}

// ---- MFnDagNode
namespace {
// Looser than live(): a node that is not Live passes as long as it is not Deleted. Methods that
// need a place in the scene test for Live themselves.
NodeRec* D(const MFnDagNode& fn, MStatus* status) {
  NodeRec* n = nodeOf(fn.object());
  const bool ok = n && isDag(n) && n->state != NodeState::Deleted;
  setStatus(status, ok ? MS::kSuccess : MS::kInvalidParameter);
  return ok ? n : nullptr;
}
}  // namespace

MFnDagNode::MFnDagNode() : fPath(nullptr) {}
MFnDagNode::MFnDagNode(const MObject& object, MStatus* ReturnStatus) : fPath(nullptr) {
  setStatus(ReturnStatus, setObject(object));
}
MFnDagNode::MFnDagNode(const MDagPath& path, MStatus* ReturnStatus) : fPath(nullptr) {
  // A path that is not live hands over a null object here, so the outcome rests on how setObject
  // takes it.
  setStatus(ReturnStatus, setObject(path.node()));
}
MFnDagNode::~MFnDagNode() {}
MFn::Type MFnDagNode::type() const { return MFn::kDagNode; }
// Creates a node and adds it to the scene. A null parent means the world, while a parent object
// that does not lead to a live node is an error.
MObject MFnDagNode::create(const MTypeId& typeId, const MObject& parent, MStatus* ReturnStatus) {
  NodeType* t = findType(typeId.id());
  NodeRec* p = nodeOf(parent);
  if (!t || (!parent.isNull() && (!p || p->state != NodeState::Live))) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  MStatus s;
  Ref<NodeRec> top;
  Ref<NodeRec> n = newDagNode(t, p, &top, &s);
  if (!n) {
    setStatus(ReturnStatus, s);
    return MObject();
  }
  // The new transform enters the scene before the shape that hangs below it.
  if (top.get() != n.get()) addToScene(top.get(), "");
  s = addToScene(n.get(), "");
  setStatus(ReturnStatus, s);
  if (!s) return MObject();
  // For a shape created without a parent, the function set holds the shape while the caller gets
  // the transform above it. In other cases both are the same node.
  fObject = toMObject(n.get());
  return toMObject(top.get());
}
MObject MFnDagNode::create(const MString& type, const MObject& parent, MStatus* ReturnStatus) {
  NodeType* t = findType(str(type));
  if (!t) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  return create(MTypeId(t->id), parent, ReturnStatus);
}
MObject MFnDagNode::create(const MString& type, const MString& name, const MObject& parent, MStatus* ReturnStatus) {
  MObject top = create(type, parent, ReturnStatus);
  // Uses fObject rather than top, so for a shape with a new transform the name goes to the shape.
  // An empty name leaves the one it was given.
  if (NodeRec* n = nodeOf(fObject); n && name.length()) renameNode(n, str(name));
  return top;
}
unsigned int MFnDagNode::parentCount(MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  return n && n->parent ? 1u : 0u;
}
MObject MFnDagNode::parent(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  if (!n) return MObject();
  // A node has at most one parent, so 0 is the sole valid index.
  if (index != 0) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  return toMObject(n->parent.get());  // null: the world
}
unsigned int MFnDagNode::childCount(MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  return n ? static_cast<unsigned int>(n->children.size()) : 0u;
}
MObject MFnDagNode::child(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  if (!n || index >= n->children.size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  return toMObject(n->children[index]);
}
MStatus MFnDagNode::addChild(MObject& child, unsigned int, bool) {
  NodeRec* n = D(*this, nullptr);
  NodeRec* c = nodeOf(child);
  if (!n || !c) return MS::kInvalidParameter;
  // A child that already has a parent is moved, not shared. reparentNode does the remaining checks
  // and puts it last in the list.
  return reparentNode(c, n);
}
MStatus MFnDagNode::removeChild(MObject& child) {
  NodeRec* n = D(*this, nullptr);
  NodeRec* c = nodeOf(child);
  if (!n || !c || c->parent.get() != n) return MS::kInvalidParameter;
  // Removing means moving to the world, so it fails for a shape, which reparentNode does not
  // accept without a transform.
  return reparentNode(c, nullptr);
}
bool MFnDagNode::hasChild(MObject& node, MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  NodeRec* c = nodeOf(node);
  return n && c && c->parent.get() == n && c->state == NodeState::Live;
}
bool MFnDagNode::hasParent(MObject& node, MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  return n && n->parent.get() == nodeOf(node);
}
MStatus MFnDagNode::getPath(MDagPath& path) const {
  MStatus s;
  NodeRec* n = D(*this, &s);
  if (!n) return s;
  // getAPathTo asks for a Live node, so this can fail for a node that D accepted.
  return MDagPath::getAPathTo(toMObject(n), path);
}
MDagPath MFnDagNode::dagPath(MStatus* ReturnStatus) const {
  MDagPath p;
  setStatus(ReturnStatus, getPath(p));
  return p;
}
MString MFnDagNode::fullPathName(MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  // D also accepts nodes that are not Live; for those the name is empty though the status is
  // success.
  return n && n->state == NodeState::Live ? mstr(fullPath(n)) : MString();
}
MString MFnDagNode::partialPathName(MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  return n && n->state == NodeState::Live ? mstr(partialPath(n)) : MString();
}
MMatrix MFnDagNode::transformationMatrix(MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  return n ? localMatrixOf(n) : MMatrix();
}
MBoundingBox MFnDagNode::boundingBox(MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  // Measured in the node's own space; apply transformationMatrix to get it in the parent's.
  return n ? boxOf(n) : MBoundingBox();
}
bool MFnDagNode::isIntermediateObject(MStatus* ReturnStatus) const {
  NodeRec* n = D(*this, ReturnStatus);
  return n && isIntermediate(n);
}
MStatus MFnDagNode::setIntermediateObject(bool isIntermediate) {
  NodeRec* n = D(*this, nullptr);
  AttrDef* a = n ? n->attribute("intermediateObject") : nullptr;
  if (!a) return MS::kInvalidParameter;
  Value v;
  v.setBool(isIntermediate);
  // Writes the attribute that isIntermediate reads, so shapeBelow passes over the shape once this
  // is true.
  return setPlugValue(topKey(n, a), v, false);
}
bool MFnDagNode::isInstanced(bool, MStatus* ReturnStatus) const {
  D(*this, ReturnStatus);
  return false;
}
