// Geometry: mesh and curve data objects, the mesh and curve function sets,
// the geometry and vertex iterators, closest points on meshes, components.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnComponent.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnNurbsCurveData.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MItGeometry.h>
#include <maya/MItMeshVertex.h>
#include <maya/MMeshIntersector.h>

#include "Internal.h"

namespace mstandin {

// ---------------------------------------------------------------- data objects

MeshData::MeshData()
    : DataObj(MFn::kMeshData, MFnData::kMesh),
      pts(std::make_shared<std::vector<MPoint>>()),
      topo(std::make_shared<MeshTopology>()) {}

// The copy shares points and topology through their shared pointers, so cloning a large mesh
// copies no vertex. The raw float cache is not carried over; rawPoints rebuilds it on demand. The
// result is a bare new object, so a caller must put it in a Ref or hand it to a slot or MObject.
DataObj* MeshData::clone() const {
  auto* c = new MeshData;
  c->pts = pts;  // shared until either side writes
  c->topo = topo;
  c->hasMatrix = hasMatrix;
  c->matrix = matrix;
  return c;
}

// Copy on write: after B = A.clone() both hold one vector with a use count of 2, and the first
// call here gives the caller's mesh its own copy and leaves the other mesh untouched. Fetch the
// reference again after a later clone, because writing through an old one would reach the points
// that are then shared.
std::vector<MPoint>& MeshData::writablePoints() {
  if (pts.use_count() > 1) pts = std::make_shared<std::vector<MPoint>>(*pts);
  rawValid = false;
  return *pts;
}

// Replaces all points without first duplicating a shared vector, which writablePoints would do
// only to have the copy overwritten. The existing buffer is reused only when this mesh is its sole
// holder and the size is unchanged.
void MeshData::assignPoints(const MPoint* from, std::size_t count) {
  if (pts.use_count() == 1 && pts->size() == count)
    std::copy(from, from + count, pts->begin());
  else
    pts = std::make_shared<std::vector<MPoint>>(from, from + count);
  rawValid = false;
}

// Copy on write as for the points. The raw cache stays valid because it holds positions only, with
// no connectivity.
MeshTopology& MeshData::writableTopology() {
  if (topo.use_count() > 1) topo = std::make_shared<MeshTopology>(*topo);
  return *topo;
}

// Installs a fresh vector, so meshes that shared the old one keep their points. The new size is
// not compared with the topology here; a caller that changes it must keep the connects in range,
// which check tests.
void MeshData::setPoints(std::vector<MPoint> points) {
  pts = std::make_shared<std::vector<MPoint>>(std::move(points));
  rawValid = false;
}

// Tests the rules the rest of the code indexes by: each count is at least 3, the counts sum to the
// number of connects, and each connect names an existing point. Counts of 4 and 3, for example,
// need exactly 7 connects. A mesh without points or faces passes.
MStatus MeshData::check() const {
  const std::size_t n = pts->size();
  std::size_t sum = 0;
  for (int c : topo->counts) {
    // Rejecting small and negative counts first also keeps the cast in the next line from turning
    // a negative count into a huge sum.
    if (c < 3) return statusWith(MS::kInvalidParameter, "A polygon needs at least three vertices");
    sum += static_cast<std::size_t>(c);
  }
  if (sum != topo->connects.size())
    return statusWith(MS::kInvalidParameter, "The polygon counts do not sum to the number of polygon connects");
  for (int v : topo->connects)
    if (v < 0 || static_cast<std::size_t>(v) >= n)
      return statusWith(MS::kInvalidParameter, "A polygon connect is out of the vertex range");
  return MS::kSuccess;
}

// Flattens the points to floats, with vertex i at offsets 3i to 3i + 2 and w dropped. The array is
// rebuilt only after rawValid was cleared, so code that replaces pts directly must clear that flag
// too. The returned pointer belongs to the mesh and may move at the next rebuild.
const float* MeshData::rawPoints() {
  if (!rawValid) {
    raw.resize(pts->size() * 3);
    for (std::size_t i = 0; i < pts->size(); ++i) {
      const MPoint& p = (*pts)[i];
      raw[3 * i] = static_cast<float>(p.x);
      raw[3 * i + 1] = static_cast<float>(p.y);
      raw[3 * i + 2] = static_cast<float>(p.z);
    }
    rawValid = true;
  }
  return raw.data();
}

// Unlike the mesh clone this copies the CVs themselves, so writes to either curve need no
// unsharing step.
DataObj* CurveData::clone() const {
  auto* c = new CurveData;
  c->cvs = cvs;
  c->degree = degree;
  c->hasMatrix = hasMatrix;
  c->matrix = matrix;
  return c;
}

namespace {
AttrDef* geometryAttr(NodeRec* n, const char* name) { return n ? n->attribute(name) : nullptr; }
}  // namespace

// Pulls the shape's outMesh value, which can run geometryCompute. The pointer is borrowed from the
// attribute's value, so a caller that keeps it across edits wraps it in a Ref. A null node,
// another node type or a slot without mesh data gives null.
MeshData* shapeMesh(NodeRec* n) {
  if (!n || !n->type->hasFn(MFn::kMesh)) return nullptr;
  AttrDef* a = geometryAttr(n, "outMesh");
  return a ? static_cast<MeshData*>(dataOf(*pull(topKey(n, a)), MFnData::kMesh)) : nullptr;
}

// The curve counterpart of shapeMesh, reading the attribute named local.
CurveData* shapeCurve(NodeRec* n) {
  if (!n || !n->type->hasFn(MFn::kNurbsCurve)) return nullptr;
  AttrDef* a = geometryAttr(n, "local");
  return a ? static_cast<CurveData*>(dataOf(*pull(topKey(n, a)), MFnData::kNurbsCurve)) : nullptr;
}

// Stores geometry straight into the shape's own output slot and tells dependents about it. The
// node must not be null, as its type is read at once. The data object is handed over rather than
// copied here, so callers that go on editing pass a clone.
MStatus setShapeGeometry(NodeRec* n, DataObj* data) {
  AttrDef* a = geometryAttr(n, n->type->hasFn(MFn::kMesh) ? "outMesh" : "local");
  if (!a) return MS::kInvalidParameter;
  Value v;
  v.setData(data);
  Slot* s = topSlot(n, a);
  if (!s) return MS::kInvalidParameter;
  // Assigns only the Value part of the slot, leaving the slot's other members, such as its flags
  // and its source, as they were.
  s->Value::operator=(v);
  // The value just stored is the current one, so the slot is marked clean before its dependents
  // are marked dirty.
  s->flags &= ~Slot::kDirty;
  propagateDirty(topKey(n, a), false, true);
  return MS::kSuccess;
}

// The built-in evaluation of meshes and curves: the local geometry is the
// connected input's (without its matrix) or the stored one; the world
// geometry shares it and carries the world matrix.
MStatus geometryCompute(NodeRec* n, const MPlug& plug, MDataBlock& block) {
  const PlugKey k = keyOf(plug);
  AttrDef* a = k.steps[0].attr;
  const bool mesh = n->type->hasFn(MFn::kMesh);
  const char* in = mesh ? "inMesh" : "create";
  const char* local = mesh ? "outMesh" : "local";
  const char* world = mesh ? "worldMesh" : "worldSpace";
  const MFnData::Type type = mesh ? MFnData::kMesh : MFnData::kNurbsCurve;
  AttrDef* inA = n->attribute(in);
  AttrDef* localA = n->attribute(local);
  AttrDef* worldA = n->attribute(world);
  // Local geometry: a connected input replaces the stored geometry, while an unconnected shape
  // keeps what is in the slot, which is where setShapeGeometry puts edits.
  if (a == localA) {
    Slot* s = topSlot(n, localA);
    if (topSlot(n, inA)->source) {
      DataObj* d = dataOf(*pull(topKey(n, inA)), type);
      // The slot is looked up again because the pull in between may evaluate other nodes, and the
      // pointer taken before it is not relied on.
      s = topSlot(n, localA);
      // When the connected input yields no geometry of the right type, the last stored geometry
      // stays in place.
      if (d) {
        DataObj* copy = d->clone();
        // Input taken from another shape's world output carries that shape's matrix. It is dropped
        // here, since this shape's own world matrix is attached in the world branch and local
        // geometry must carry none.
        if (mesh) static_cast<MeshData*>(copy)->hasMatrix = false;
        else static_cast<CurveData*>(copy)->hasMatrix = false;
        s->setData(copy);
      }
    }
    s->flags &= ~Slot::kDirty;
    return MS::kSuccess;
  }
  // World geometry: the local result is pulled first, then cloned and tagged with the matrix. The
  // points stay in local space; for a mesh the clone shares them, so moving the transform copies
  // no vertices.
  if (a == worldA) {
    DataObj* d = dataOf(*pull(topKey(n, localA)), type);
    const MMatrix m = worldMatrixOf(n);
    PlugKey wk = topKey(n, worldA);
    // The world attribute is addressed by element, and element 0 is the one filled here.
    wk.steps[0].index = 0;
    Slot* s = resolve(wk, true);
    if (d) {
      DataObj* copy = d->clone();
      if (mesh) {
        static_cast<MeshData*>(copy)->hasMatrix = true;
        static_cast<MeshData*>(copy)->matrix = m;
      } else {
        static_cast<CurveData*>(copy)->hasMatrix = true;
        static_cast<CurveData*>(copy)->matrix = m;
      }
      s->setData(copy);
    } else {
      // Without local geometry the element is emptied, so that readers do not get a stale shape.
      s->reset();
    }
    s->flags &= ~Slot::kDirty;
    // The flag is cleared on the element and on the attribute above it, as both now stand for a
    // computed value.
    topSlot(n, worldA)->flags &= ~Slot::kDirty;
    return MS::kSuccess;
  }
  // Other plugs, such as matrices, are left to the general DAG evaluation.
  return dagCompute(n, plug, block);
}

}  // namespace mstandin

using namespace mstandin;

// ---- MDataHandle geometry accessors
namespace {
// Null when the handle has no live slot or its data is of another type, so callers test one
// pointer only.
DataObj* handleData(const MDataHandle& h, MFnData::Type type) {
  Slot* s = Access::live(h);
  return s ? dataOf(*s, type) : nullptr;
}
// A copy of the geometry with its carried matrix baked into the points.
MObject transformed(DataObj* d) {
  if (!d) return MObject();
  DataObj* copy = d->clone();
  // Keeps the new clone referenced while its points are rewritten and until the returned MObject
  // refers to it.
  Ref<DataObj> hold(copy);
  if (copy->dataType == MFnData::kMesh) {
    auto* m = static_cast<MeshData*>(copy);
    // writablePoints is reached only when there is a matrix, so a mesh without one goes on sharing
    // its points with the source. With one, the copy is unshared first and the source keeps its
    // local points.
    if (m->hasMatrix)
      for (MPoint& p : m->writablePoints()) p = p * m->matrix;
    // The matrix is now in the points, so the flag is cleared to stop a reader applying it twice.
    // With a translation of 5 in x, point (1, 0, 0) becomes (6, 0, 0) and the result carries no
    // matrix.
    m->hasMatrix = false;
  } else {
    auto* c = static_cast<CurveData*>(copy);
    if (c->hasMatrix)
      for (MPoint& p : c->cvs) p = p * c->matrix;
    c->hasMatrix = false;
  }
  return toMObject(copy);
}
}  // namespace

MObject MDataHandle::asMeshTransformed() const { return transformed(handleData(*this, MFnData::kMesh)); }
MObject MDataHandle::asNurbsCurveTransformed() const { return transformed(handleData(*this, MFnData::kNurbsCurve)); }
// Returns a reference into the data object, so it lasts only as long as that object and its matrix
// do. Geometry without a matrix, or a handle without geometry, gives the shared identity.
const MMatrix& MDataHandle::geometryTransformMatrix() const {
  if (auto* m = static_cast<MeshData*>(handleData(*this, MFnData::kMesh)); m && m->hasMatrix) return m->matrix;
  if (auto* c = static_cast<CurveData*>(handleData(*this, MFnData::kNurbsCurve)); c && c->hasMatrix) return c->matrix;
  return MMatrix::identity;
}

// ---- MFnMeshData, MFnNurbsCurveData
MObject MFnMeshData::create(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  // The new mesh is empty. Passing this object as the owner to MFnMesh::create fills it in place
  // through placeMesh.
  fObject = toMObject(new MeshData);
  return fObject;
}
// A mesh that carries no matrix is not an error: it reports success and the identity.
MMatrix MFnMeshData::matrix(MStatus* ReturnStatus) const {
  Object* o = objectOf(fObject);
  auto* d = o && o->kind == Object::Kind::Data && static_cast<DataObj*>(o)->dataType == MFnData::kMesh
                ? static_cast<MeshData*>(o)
                : nullptr;
  setStatus(ReturnStatus, d ? MS::kSuccess : MS::kInvalidParameter);
  return d && d->hasMatrix ? d->matrix : MMatrix();
}
// Only records the matrix; the points are left alone. It takes effect when the data is read in
// kWorld or through asMeshTransformed.
MStatus MFnMeshData::setMatrix(const MMatrix& matrix) {
  Object* o = objectOf(fObject);
  if (!o || o->kind != Object::Kind::Data || static_cast<DataObj*>(o)->dataType != MFnData::kMesh)
    return MS::kInvalidParameter;
  static_cast<MeshData*>(o)->hasMatrix = true;
  static_cast<MeshData*>(o)->matrix = matrix;
  return MS::kSuccess;
}
MObject MFnNurbsCurveData::create(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  // The new curve is filled in later by a create call that names this object as the owner;
  // placeCurve then copies the CVs and the degree into it.
  fObject = toMObject(new CurveData);
  return fObject;
}

// ---- MFnMesh
namespace {
// The mesh an MFnMesh works on: a data object, or a mesh shape's geometry.
// `world` is the matrix that kWorld applies.
// The geometry a function set works on, of data type T (a data object of that
// type, or a live shape whose geometry `ofShape` gives); `world` as above.
template <typename Data, MFnData::Type T, Data* (*ofShape)(NodeRec*)>
Data* geometryOf(const MFnBase& fn, MMatrix* world, MStatus* status) {
  Object* o = objectOf(fn.object());
  Data* d = nullptr;
  MMatrix m;
  // A data object has no place in the DAG, so the matrix it carries serves as its world matrix, or
  // the identity if it carries none.
  if (o && o->kind == Object::Kind::Data && static_cast<DataObj*>(o)->dataType == T) {
    d = static_cast<Data*>(o);
    if (d->hasMatrix) m = d->matrix;
  } else if (o && o->kind == Object::Kind::Node && static_cast<NodeRec*>(o)->state == NodeState::Live) {
    // Only live nodes are evaluated; a pending or deleted shape ends up as null with
    // kInvalidParameter. For a shape the world matrix comes from the node and not from the data.
    d = ofShape(static_cast<NodeRec*>(o));
    m = worldMatrixOf(static_cast<NodeRec*>(o));
  }
  // Written even on failure, where it is the identity.
  if (world) *world = m;
  setStatus(status, d ? MS::kSuccess : MS::kInvalidParameter);
  return d;
}

// Gives the mesh behind a function set; world may be null when no space conversion is needed. For
// a shape the result is the stored geometry itself, so changing it directly would skip the dirty
// propagation. writePoints therefore edits a clone and goes through setShapeGeometry.
MeshData* meshOf(const MFnBase& fn, MMatrix* world, MStatus* status) {
  return geometryOf<MeshData, MFnData::kMesh, shapeMesh>(fn, world, status);
}

MStatus buildMesh(MeshData& d, int numVertices, int numPolygons, std::vector<MPoint> points, const MIntArray& counts,
                  const MIntArray& connects) {
  // The declared sizes must agree with the arrays before anything is stored. The sign tests come
  // first, so the casts see no negative number.
  if (numVertices < 0 || numPolygons < 0 || static_cast<std::size_t>(numVertices) != points.size() ||
      static_cast<unsigned int>(numPolygons) != counts.length())
    return statusWith(MS::kInvalidParameter, "The vertex or polygon count does not match the arrays");
  // The mesh is filled before its faces are checked, so after a failure it may hold bad topology.
  // Both create functions then drop it without placing it anywhere.
  d.setPoints(std::move(points));
  MeshTopology& t = d.writableTopology();
  // Each array is copied once, without a default fill first, then checked as
  // MeshData::check checks, in its order.
  const unsigned int nc = counts.length(), nv = connects.length();
  const int* c = nc ? &counts[0] : nullptr;  // a mesh without faces has no first count
  const int* v = nv ? &connects[0] : nullptr;
  t.counts.assign(c, c + nc);
  t.connects.assign(v, v + nv);
  // Starts at the smallest legal count, so it ends below 3 exactly when some polygon has too few
  // vertices. One test after the loop replaces a branch for each face.
  int fewest = 3;
  std::size_t sum = 0;
  for (const int k : t.counts) {
    fewest = std::min(fewest, k);
    // A negative count would wrap to a large value here, but the test on fewest returns before the
    // sum is used.
    sum += static_cast<unsigned int>(k);
  }
  if (fewest < 3) return statusWith(MS::kInvalidParameter, "A polygon needs at least three vertices");
  if (sum != nv)
    return statusWith(MS::kInvalidParameter, "The polygon counts do not sum to the number of polygon connects");
  const unsigned int range = static_cast<unsigned int>(numVertices);
  unsigned int outside = 0;
  // One unsigned comparison covers both ends of the range: with 4 vertices, index 4 fails, and so
  // does -1, which becomes 4294967295. The results are or-ed together so that the loop has no
  // early exit.
  for (const int k : t.connects) outside |= static_cast<unsigned int>(static_cast<unsigned int>(k) >= range);
  if (outside) return statusWith(MS::kInvalidParameter, "A polygon connect is out of the vertex range");
  return MS::kSuccess;
}

// Puts a new mesh where `parentOrOwner` says: into a mesh data object, under
// a transform, or under a new polySurface transform. Returns what MFnMesh::create returns.
MObject placeMesh(MFnMesh& fn, Ref<DataObj> made, const MObject& parentOrOwner, MStatus* status) {
  Object* o = objectOf(parentOrOwner);
  if (o && o->kind == Object::Kind::Data) {
    if (static_cast<DataObj*>(o)->dataType != MFnData::kMesh) {
      setStatus(status, MS::kInvalidParameter);
      return MObject();
    }
    auto* owner = static_cast<MeshData*>(o);
    auto* m = static_cast<MeshData*>(made.get());
    // The owner takes over the shared vectors without copying points and keeps its own matrix
    // setting.
    owner->pts = m->pts;
    owner->topo = m->topo;
    // pts was replaced directly, past the methods that do this, so the float cache must be
    // invalidated by hand.
    owner->rawValid = false;
    fn.setObject(parentOrOwner);
    setStatus(status, MS::kSuccess);
    return parentOrOwner;
  }
  NodeRec* parent = nodeOf(parentOrOwner);
  // A null object is allowed and asks for a new transform. An object that is not null must name a
  // node that has not been deleted.
  if (!parentOrOwner.isNull() && (!parent || parent->state == NodeState::Deleted)) {
    setStatus(status, MS::kInvalidParameter);
    return MObject();
  }
  MStatus s;
  Ref<NodeRec> top;
  Ref<NodeRec> shape = newDagNode(findType("mesh"), parent, &top, &s);
  if (!shape) {
    setStatus(status, s);
    return MObject();
  }
  if (parent && parent->state == NodeState::Pending) {
    // Under a transform that a modifier has yet to add: the shape joins with it.
    setShapeGeometry(shape.get(), made.get());
    // The parent holds the shape until it joins the scene itself. Geometry was set before this, so
    // the shape is complete when that happens.
    parent->awaiting.push_back(shape);
    fn.setObject(toMObject(shape.get()));
    setStatus(status, MS::kSuccess);
    return toMObject(shape.get());
  }
  // top differs from the shape when a transform was made for it. That transform joins first, so
  // its child is added under a node already in the scene.
  if (top.get() != shape.get()) addToScene(top.get(), "polySurface1");
  addToScene(shape.get(), "");
  setShapeGeometry(shape.get(), made.get());
  fn.setObject(toMObject(shape.get()));
  setStatus(status, MS::kSuccess);
  // The caller gets the topmost node made, while the function set is attached to the shape, so
  // later calls on it work on the mesh.
  return toMObject(top.get());
}

// Divides each point by its w, so stored points have w = 1 and later code can read x, y and z
// alone: (2, 4, 6, 2) is stored as (1, 2, 3, 1).
std::vector<MPoint> pointsOf(const MPointArray& a) {
  std::vector<MPoint> out;
  out.reserve(a.length());
  for (unsigned int i = 0; i < a.length(); ++i) {
    out.push_back(a[i]);
    out.back().cartesianize();
  }
  return out;
}
std::vector<MPoint> pointsOf(const MFloatPointArray& a) {
  std::vector<MPoint> out(a.length());
  for (unsigned int i = 0; i < a.length(); ++i) {
    out[i] = MPoint(a[i]);
    out[i].cartesianize();
  }
  return out;
}
}  // namespace

MFnMesh::MFnMesh() {}
// The object is kept even when it is not a mesh; later calls then fail through meshOf. For a shape
// this test already pulls the geometry, so construction can trigger an evaluation.
MFnMesh::MFnMesh(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, meshOf(*this, nullptr, nullptr) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnMesh::MFnMesh(const MDagPath& path, MStatus* ReturnStatus) : MFnMesh(path.node(), ReturnStatus) {}
MFnMesh::~MFnMesh() {}
MFn::Type MFnMesh::type() const { return MFn::kMesh; }
MObject MFnMesh::create(int numVertices, int numPolygons, const MPointArray& vertexArray, const MIntArray& polygonCounts,
                        const MIntArray& polygonConnects, const MObject& parentOrOwner, MStatus* ReturnStatus) {
  // The mesh is built and checked before any node exists, so bad arrays leave the scene unchanged
  // and the Ref frees the partial mesh.
  Ref<DataObj> made(new MeshData);
  MStatus s = buildMesh(*static_cast<MeshData*>(made.get()), numVertices, numPolygons, pointsOf(vertexArray),
                        polygonCounts, polygonConnects);
  if (!s) {
    display(Message::kError, "MFnMesh::create: " + str(s.errorString()));
    setStatus(ReturnStatus, s);
    return MObject();
  }
  return placeMesh(*this, made, parentOrOwner, ReturnStatus);
}
MObject MFnMesh::create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                        const MIntArray& polygonCounts, const MIntArray& polygonConnects, const MObject& parentOrOwner,
                        MStatus* ReturnStatus) {
  Ref<DataObj> made(new MeshData);
  MStatus s = buildMesh(*static_cast<MeshData*>(made.get()), numVertices, numPolygons, pointsOf(vertexArray),
                        polygonCounts, polygonConnects);
  if (!s) {
    display(Message::kError, "MFnMesh::create: " + str(s.errorString()));
    setStatus(ReturnStatus, s);
    return MObject();
  }
  return placeMesh(*this, made, parentOrOwner, ReturnStatus);
}
MObject MFnMesh::copy(const MObject& source, const MObject& parentOrOwner, MStatus* ReturnStatus) {
  MFnMesh from(source);
  MeshData* d = meshOf(from, nullptr, ReturnStatus);
  if (!d) return MObject();
  // The clone shares points and topology with the source until one of them is written, so a copy
  // is cheap at first.
  Ref<DataObj> made(d->clone());
  // The new mesh gets its place from where it is put, so the source's carried matrix must not come
  // along.
  static_cast<MeshData*>(made.get())->hasMatrix = false;
  return placeMesh(*this, made, parentOrOwner, ReturnStatus);
}
int MFnMesh::numVertices(MStatus* ReturnStatus) const {
  MeshData* d = meshOf(*this, nullptr, ReturnStatus);
  return d ? static_cast<int>(d->points().size()) : 0;
}
int MFnMesh::numPolygons(MStatus* ReturnStatus) const {
  MeshData* d = meshOf(*this, nullptr, ReturnStatus);
  return d ? static_cast<int>(d->topology().counts.size()) : 0;
}
// Edges are not stored, so each call derives them: every polygon side is listed with its lower
// vertex first, then sorted, and duplicates are dropped. Triangles 0 1 2 and 0 2 3 have six sides,
// of which 0-2 occurs twice, giving 5 edges.
int MFnMesh::numEdges(MStatus* ReturnStatus) const {
  MeshData* d = meshOf(*this, nullptr, ReturnStatus);
  if (!d) return 0;
  std::vector<std::pair<int, int>> edges;
  const MeshTopology& t = d->topology();
  std::size_t at = 0;
  for (int c : t.counts) {
    for (int i = 0; i < c; ++i) {
      // The modulo joins the last corner back to the first.
      int a = t.connects[at + i], b = t.connects[at + (i + 1) % c];
      edges.emplace_back(std::min(a, b), std::max(a, b));
    }
    at += static_cast<std::size_t>(c);
  }
  std::sort(edges.begin(), edges.end());
  return static_cast<int>(std::unique(edges.begin(), edges.end()) - edges.begin());
}
int MFnMesh::numFaceVertices(MStatus* ReturnStatus) const {
  MeshData* d = meshOf(*this, nullptr, ReturnStatus);
  return d ? static_cast<int>(d->topology().connects.size()) : 0;
}
MStatus MFnMesh::getPoints(MPointArray& vertexArray, MSpace::Space space) const {
  MStatus s;
  MMatrix world;
  MeshData* d = meshOf(*this, &world, &s);
  if (!d) return s;
  const std::vector<MPoint>& pts = d->points();
  vertexArray.setLength(static_cast<unsigned int>(pts.size()));
  // With an identity matrix kWorld equals kObject, and the plain copy below serves both.
  if (space == MSpace::kWorld && world != MMatrix::identity) {
    for (std::size_t i = 0; i < pts.size(); ++i) vertexArray[static_cast<unsigned int>(i)] = pts[i] * world;
  } else if (!pts.empty()) {
    // Reached only for a mesh with points, since an empty array has no element 0 to take the
    // address of.
    std::copy(pts.begin(), pts.end(), &vertexArray[0]);
  }
  return MS::kSuccess;
}
MStatus MFnMesh::getPoints(MFloatPointArray& vertexArray, MSpace::Space space) const {
  MPointArray points;
  MStatus s = getPoints(points, space);
  if (!s) return s;
  vertexArray.setLength(points.length());
  for (unsigned int i = 0; i < points.length(); ++i)
    vertexArray[i] = MFloatPoint(static_cast<float>(points[i].x), static_cast<float>(points[i].y),
                                 static_cast<float>(points[i].z));
  return MS::kSuccess;
}
namespace {
// The common path of both setPoints overloads. The point count must stay that of the mesh, because
// the topology is kept and its connects index these points.
MStatus writePoints(MFnMesh& fn, std::vector<MPoint> points, MSpace::Space space) {
  MStatus s;
  MMatrix world;
  MeshData* d = meshOf(fn, &world, &s);
  if (!d) return s;
  if (points.size() != d->points().size()) return statusWith(MS::kInvalidParameter, "The point count does not match the mesh");
  if (space == MSpace::kWorld && world != MMatrix::identity) {
    // Meshes store local points, so world positions are taken back through the inverse first.
    const MMatrix inverse = world.inverse();
    for (MPoint& p : points) p = p * inverse;
  }
  Object* o = objectOf(fn.object());
  // o cannot be null here: meshOf succeeded, so the object is either mesh data or a live shape.
  // Data is changed in place, and other holders of the same object see the change.
  if (o->kind == Object::Kind::Data) {
    d->setPoints(std::move(points));
    return MS::kSuccess;
  }
  // A shape keeps the change in its own geometry.
  Ref<DataObj> copy(d->clone());
  // The clone shares the topology and only its points are replaced. Going through setShapeGeometry
  // then marks the shape's dependents dirty.
  static_cast<MeshData*>(copy.get())->setPoints(std::move(points));
  return setShapeGeometry(static_cast<NodeRec*>(o), copy.get());
}
}  // namespace
MStatus MFnMesh::setPoints(const MPointArray& vertexArray, MSpace::Space space) {
  return writePoints(*this, pointsOf(vertexArray), space);
}
MStatus MFnMesh::setPoints(const MFloatPointArray& vertexArray, MSpace::Space space) {
  return writePoints(*this, pointsOf(vertexArray), space);
}
MStatus MFnMesh::getPoint(int vertexId, MPoint& position, MSpace::Space space) const {
  MStatus s;
  MMatrix world;
  MeshData* d = meshOf(*this, &world, &s);
  if (!d) return s;
  if (vertexId < 0 || static_cast<std::size_t>(vertexId) >= d->points().size()) return MS::kInvalidParameter;
  position = d->points()[static_cast<std::size_t>(vertexId)];
  if (space == MSpace::kWorld) position = position * world;
  return MS::kSuccess;
}
// Reads and rewrites all points to change one, so its cost grows with the size of the mesh. For
// many vertices a single setPoints is far cheaper.
MStatus MFnMesh::setPoint(int vertexId, const MPoint& position, MSpace::Space space) {
  MPointArray all;
  MStatus s = getPoints(all, space);
  if (!s) return s;
  if (vertexId < 0 || static_cast<unsigned int>(vertexId) >= all.length()) return MS::kInvalidParameter;
  all[static_cast<unsigned int>(vertexId)] = position;
  return setPoints(all, space);
}
// The floats are object-space positions, three per vertex, owned by the mesh. Ask again after
// changing points, as the old array then holds the old positions or may have moved.
const float* MFnMesh::getRawPoints(MStatus* ReturnStatus) {
  MeshData* d = meshOf(*this, nullptr, ReturnStatus);
  return d ? d->rawPoints() : nullptr;
}
MStatus MFnMesh::getPolygonVertices(int polygonId, MIntArray& vertexList) const {
  MStatus s;
  MeshData* d = meshOf(*this, nullptr, &s);
  if (!d) return s;
  const MeshTopology& t = d->topology();
  if (polygonId < 0 || static_cast<std::size_t>(polygonId) >= t.counts.size()) return MS::kInvalidParameter;
  // The connects of all polygons lie end to end, so a polygon starts at the sum of the counts
  // before it. With counts 4 and 3, polygon 1 covers entries 4 to 6.
  std::size_t at = 0;
  for (int i = 0; i < polygonId; ++i) at += static_cast<std::size_t>(t.counts[i]);
  vertexList.setLength(static_cast<unsigned int>(t.counts[polygonId]));
  for (int i = 0; i < t.counts[polygonId]; ++i) vertexList[static_cast<unsigned int>(i)] = t.connects[at + i];
  return MS::kSuccess;
}
MStatus MFnMesh::getVertices(MIntArray& vertexCount, MIntArray& vertexList) const {
  MStatus s;
  MeshData* d = meshOf(*this, nullptr, &s);
  if (!d) return s;
  const MeshTopology& t = d->topology();
  vertexCount.setLength(static_cast<unsigned int>(t.counts.size()));
  for (std::size_t i = 0; i < t.counts.size(); ++i) vertexCount[static_cast<unsigned int>(i)] = t.counts[i];
  vertexList.setLength(static_cast<unsigned int>(t.connects.size()));
  for (std::size_t i = 0; i < t.connects.size(); ++i) vertexList[static_cast<unsigned int>(i)] = t.connects[i];
  return MS::kSuccess;
}
MStatus MFnMesh::getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const {
  MStatus s;
  MeshData* d = meshOf(*this, nullptr, &s);
  if (!d) return s;
  const MeshTopology& t = d->topology();
  triangleCounts.setLength(static_cast<unsigned int>(t.counts.size()));
  triangleVertices.clear();
  std::size_t at = 0;
  for (std::size_t f = 0; f < t.counts.size(); ++f) {
    const int c = t.counts[f];
    // A polygon with c corners gives c - 2 triangles. The quad 4 5 6 7 yields 4 5 6 and 4 6 7.
    triangleCounts[static_cast<unsigned int>(f)] = c - 2;
    for (int i = 1; i + 1 < c; ++i) {  // a fan from the polygon's first vertex
      triangleVertices.append(t.connects[at]);
      triangleVertices.append(t.connects[at + i]);
      triangleVertices.append(t.connects[at + i + 1]);
    }
    at += static_cast<std::size_t>(c);
  }
  return MS::kSuccess;
}
// The same fan in the same order as getTriangles, but as corner positions within the polygon: a
// quad gives 0 1 2 and 0 2 3 whatever its vertices are. The two index arrays therefore run in
// parallel.
MStatus MFnMesh::getTriangleOffsets(MIntArray& triangleCounts, MIntArray& triangleIndices) const {
  MStatus s;
  MeshData* d = meshOf(*this, nullptr, &s);
  if (!d) return s;
  const MeshTopology& t = d->topology();
  triangleCounts.setLength(static_cast<unsigned int>(t.counts.size()));
  triangleIndices.clear();
  for (std::size_t f = 0; f < t.counts.size(); ++f) {
    const int c = t.counts[f];
    triangleCounts[static_cast<unsigned int>(f)] = c - 2;
    for (int i = 1; i + 1 < c; ++i) {
      triangleIndices.append(0);
      triangleIndices.append(i);
      triangleIndices.append(i + 1);
    }
  }
  return MS::kSuccess;
}
namespace {
// The result is not normalized: its length is twice the polygon's area, so summing it over faces
// weights them by size. The unit square (0,0), (1,0), (1,1), (0,1) in the xy plane gives (0, 0,
// 2). The offset is where the polygon starts in connects.
MVector polygonNormal(const MeshData& d, std::size_t at, int count) {
  MVector n(0, 0, 0);
  const auto& p = d.points();
  const auto& c = d.topology().connects;
  for (int i = 0; i < count; ++i) {  // Newell's sum: exact for planar polygons
    const MPoint& a = p[static_cast<std::size_t>(c[at + i])];
    const MPoint& b = p[static_cast<std::size_t>(c[at + (i + 1) % count])];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}
MVector toSpace(const MVector& v, MSpace::Space space, const MMatrix& world) {
  if (space != MSpace::kWorld || world == MMatrix::identity) return v;
  // Normals need the inverse transpose to stay perpendicular under uneven scaling. Scaling x by 2
  // turns the normal (1, 1, 0) into (0.5, 1, 0), which is still at right angles to the surface
  // direction (1, -1, 0), now (2, -1, 0).
  const MMatrix it = world.inverse().transpose();
  // Only the upper 3 by 3 part is used, so translation has no effect on a normal. The length
  // changes, and callers normalize afterwards.
  return MVector(v.x * it.matrix[0][0] + v.y * it.matrix[1][0] + v.z * it.matrix[2][0],
                 v.x * it.matrix[0][1] + v.y * it.matrix[1][1] + v.z * it.matrix[2][1],
                 v.x * it.matrix[0][2] + v.y * it.matrix[1][2] + v.z * it.matrix[2][2]);
}
}  // namespace
MStatus MFnMesh::getVertexNormals(bool, MFloatVectorArray& normals, MSpace::Space space) const {
  MStatus s;
  MMatrix world;
  MeshData* d = meshOf(*this, &world, &s);
  if (!d) return s;
  // One sum per vertex, filled in a single pass over the polygons. Large faces count for more, as
  // polygonNormal scales with area, and a vertex that no polygon uses keeps a zero sum.
  std::vector<MVector> sum(d->points().size(), MVector(0, 0, 0));
  const MeshTopology& t = d->topology();
  std::size_t at = 0;
  for (int c : t.counts) {
    MVector n = polygonNormal(*d, at, c);
    for (int i = 0; i < c; ++i) sum[static_cast<std::size_t>(t.connects[at + i])] += n;
    at += static_cast<std::size_t>(c);
  }
  normals.setLength(static_cast<unsigned int>(sum.size()));
  for (std::size_t i = 0; i < sum.size(); ++i) {
    // The sum goes to the target space first and is normalized last, as the matrix may change its
    // length.
    MVector n = toSpace(sum[i], space, world);
    n.normalize();
    normals[static_cast<unsigned int>(i)] = MFloatVector(n);
  }
  return MS::kSuccess;
}
MStatus MFnMesh::getPolygonNormal(int polygonId, MVector& normal, MSpace::Space space) const {
  MStatus s;
  MMatrix world;
  MeshData* d = meshOf(*this, &world, &s);
  if (!d) return s;
  const MeshTopology& t = d->topology();
  if (polygonId < 0 || static_cast<std::size_t>(polygonId) >= t.counts.size()) return MS::kInvalidParameter;
  std::size_t at = 0;
  for (int i = 0; i < polygonId; ++i) at += static_cast<std::size_t>(t.counts[i]);
  normal = toSpace(polygonNormal(*d, at, t.counts[polygonId]), space, world);
  normal.normalize();
  return MS::kSuccess;
}
// There is nothing to rebuild, since edits reach the geometry when they are made. The call only
// reports whether a mesh is attached.
MStatus MFnMesh::updateSurface() { return meshOf(*this, nullptr, nullptr) ? MS::kSuccess : MS::kInvalidParameter; }

// ---- closest points on triangles, shared by the intersector and MFnMesh
namespace mstandin {
namespace {
// Corner indices into the tree's points, plus where the triangle came from. The tree reorders its
// triangles, so the face and the index within it must travel with each one.
struct Triangle {
  int a, b, c;
  int face;
  int indexInFace;
};

// Splits polygons by the same fan as getTriangles, so indexInFace counts triangles in that order:
// 0 and 1 for a quad.
std::vector<Triangle> fanTriangles(const MeshTopology& t) {
  std::vector<Triangle> out;
  std::size_t at = 0;
  for (std::size_t f = 0; f < t.counts.size(); ++f) {
    const int c = t.counts[f];
    for (int i = 1; i + 1 < c; ++i)
      out.push_back({t.connects[at], t.connects[at + i], t.connects[at + i + 1], static_cast<int>(f), i - 1});
    at += static_cast<std::size_t>(c);
  }
  return out;
}

// The closest point of triangle abc to p, with its barycentric weights of b and c.
MVector closestOnTriangle(const MVector& p, const MVector& a, const MVector& b, const MVector& c, double& v, double& w) {
  // The plane is divided into regions nearest to a corner, an edge or the interior, and dot
  // products tell which one p falls in. Corners and edges are tested first; what is left projects
  // into the interior.
  const MVector ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab * ap, d2 = ac * ap;
  // The comma expression sets both weights before the corner is returned. Here p lies behind a
  // along both edges, so a is nearest.
  if (d1 <= 0 && d2 <= 0) return v = 0, w = 0, a;
  const MVector bp = p - b;
  const double d3 = ab * bp, d4 = ac * bp;
  if (d3 >= 0 && d4 <= d3) return v = 1, w = 0, b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    // Edge ab: v is the share of the way from a to b. With a at the origin, b = (1, 0, 0), c = (0,
    // 1, 0) and p = (0.3, -1, 0), d1 is 0.3 and d3 is -0.7, so v = 0.3.
    v = d1 / (d1 - d3);
    w = 0;
    return a + v * ab;
  }
  const MVector cp = p - c;
  const double d5 = ab * cp, d6 = ac * cp;
  if (d6 >= 0 && d5 <= d6) return v = 0, w = 1, c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    w = d2 / (d2 - d6);
    v = 0;
    return a + w * ac;
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    // Edge bc: w runs from 0 at b to 1 at c, and a has no weight, so v is the remainder.
    w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    v = 1 - w;
    return b + w * (c - b);
  }
  // Interior: va, vb and vc are proportional to the corner weights. For the same triangle and p =
  // (0.25, 0.25, 1) they are 0.5, 0.25 and 0.25, and the point is (0.25, 0.25, 0).
  const double denom = 1.0 / (va + vb + vc);
  v = vb * denom;
  w = vc * denom;
  return a + ab * v + ac * w;
}

// A bounding-volume tree over triangles, built once, read by many threads.
struct TriangleTree {
  struct Box {
    double lo[3], hi[3];
  };
  struct Node {
    Box box;
    int first, count;  // leaf: triangles [first, first + count); inner: count 0, children first, first + 1
  };
  std::vector<MVector> points;
  // build changes the order of this array so that each leaf covers a contiguous range. A position
  // in it says nothing about the face; use the fields of the triangle.
  std::vector<Triangle> triangles;
  // Node 0 is the root. The children of an inner node are neighbours, so one index is enough to
  // reach both.
  std::vector<Node> nodes;

  Box boxOf(const Triangle& t) const {
    Box b;
    for (int k = 0; k < 3; ++k) {
      const double x[3] = {points[t.a][k], points[t.b][k], points[t.c][k]};
      b.lo[k] = std::min({x[0], x[1], x[2]});
      b.hi[k] = std::max({x[0], x[1], x[2]});
    }
    return b;
  }
  // With no triangles the node list stays empty, a case that closest checks for. points and
  // triangles must be filled before this is called.
  void build() {
    nodes.clear();
    if (triangles.empty()) return;
    nodes.push_back({});
    split(0, 0, static_cast<int>(triangles.size()));
  }
  // Fits a box around the range, then halves it until at most four triangles are left. The node is
  // passed by index because the recursion appends to nodes, which may move the array and would
  // break a reference.
  void split(int node, int first, int count) {
    Box b = boxOf(triangles[first]);
    for (int i = first + 1; i < first + count; ++i) {
      Box t = boxOf(triangles[i]);
      for (int k = 0; k < 3; ++k) {
        b.lo[k] = std::min(b.lo[k], t.lo[k]);
        b.hi[k] = std::max(b.hi[k], t.hi[k]);
      }
    }
    nodes[node].box = b;
    if (count <= 4) {
      nodes[node].first = first;
      nodes[node].count = count;
      return;
    }
    // Cutting across the longest side of the box keeps the halves compact, which lets a search
    // skip more of them.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (b.hi[k] - b.lo[k] > b.hi[axis] - b.lo[axis]) axis = k;
    // The sum of the three corners is three times the centroid, which sorts the same way without a
    // division.
    auto centre = [&](const Triangle& t) { return points[t.a][axis] + points[t.b][axis] + points[t.c][axis]; };
    // Only puts the median in place, with smaller centres before it and larger ones after, which
    // is cheaper than a full sort. Splitting by number keeps the tree balanced even when centres
    // coincide: 10 triangles become 5 and 5, then 2 and 3 each.
    std::nth_element(triangles.begin() + first, triangles.begin() + first + count / 2, triangles.begin() + first + count,
                     [&](const Triangle& x, const Triangle& y) { return centre(x) < centre(y); });
    // Both children are appended before either is split, as otherwise the left subtree would come
    // between them and first + 1 would not be the right child.
    const int left = static_cast<int>(nodes.size());
    nodes.push_back({});
    nodes.push_back({});
    nodes[node].first = left;
    nodes[node].count = 0;
    split(left, first, count / 2);
    split(left + 1, first + count / 2, count - count / 2);
  }
  // Squared distance from p to the box, 0 when p is inside. No triangle in the box can be nearer
  // than this. For a box from 0 to 1 on each axis and p = (3, 0.5, 2) it is 4 + 0 + 1 = 5.
  static double boxDistance2(const Box& b, const MVector& p) {
    double d = 0;
    for (int k = 0; k < 3; ++k) {
      const double e = p[k] < b.lo[k] ? b.lo[k] - p[k] : (p[k] > b.hi[k] ? p[k] - b.hi[k] : 0.0);
      d += e * e;
    }
    return d;
  }
  // The closest triangle: ties go to the lower triangle index, so that the
  // answer does not depend on the order of the walk.
  bool closest(const MVector& p, MVector& best, int& bestTriangle, double& v, double& w) const {
    double bestD = std::numeric_limits<double>::infinity();
    bestTriangle = -1;
    // The walk keeps its own stack of node indices and only reads the tree, so several threads can
    // search the same one.
    std::vector<int> stack{0};
    while (!stack.empty() && !nodes.empty()) {
      const Node& n = nodes[static_cast<std::size_t>(stack.back())];
      stack.pop_back();
      // Only strictly farther boxes are skipped. A box at exactly the best distance may hold a
      // triangle that ties, and it has to be seen.
      if (boxDistance2(n.box, p) > bestD) continue;
      if (n.count == 0) {
        stack.push_back(n.first);
        stack.push_back(n.first + 1);
        continue;
      }
      for (int i = n.first; i < n.first + n.count; ++i) {
        const Triangle& t = triangles[static_cast<std::size_t>(i)];
        double tv, tw;
        const MVector q = closestOnTriangle(p, points[t.a], points[t.b], points[t.c], tv, tw);
        const double d = (q - p) * (q - p);
        const int order = t.face * 65536 + t.indexInFace;
        if (d < bestD || (d == bestD && bestTriangle >= 0 && order < triangles[bestTriangle].face * 65536 + triangles[bestTriangle].indexInFace)) {
          bestD = d;
          best = q;
          bestTriangle = i;
          v = tv;
          w = tw;
        }
      }
    }
    // False only when no triangle was accepted, as with an empty tree; best and the weights are
    // then not set.
    return bestTriangle >= 0;
  }
};

// Copies the points and triangles out of the mesh, so the tree stays usable without it. Later
// edits to the mesh do not show until the tree is filled again.
void fillTree(TriangleTree& tree, const MeshData& d) {
  tree.points.clear();
  for (const MPoint& p : d.points()) tree.points.emplace_back(p.x, p.y, p.z);
  tree.triangles = fanTriangles(d.topology());
  tree.build();
}
}  // namespace
}  // namespace mstandin

MStatus MFnMesh::getClosestPoint(const MPoint& toThisPoint, MPoint& theClosestPoint, MSpace::Space space,
                                 int* closestPolygon) const {
  MStatus s;
  MMatrix world;
  MeshData* d = meshOf(*this, &world, &s);
  if (!d) return s;
  const bool inWorld = space == MSpace::kWorld && world != MMatrix::identity;
  // The tree holds object-space points, so a world query is brought there, and the answer is taken
  // back to world below.
  const MPoint local = inWorld ? toThisPoint * world.inverse() : toThisPoint;
  TriangleTree tree;
  // The tree is built anew on each call, which costs far more than the search itself. For many
  // queries on one mesh, MMeshIntersector builds it once and keeps it.
  fillTree(tree, *d);
  MVector best;
  int triangle = -1;
  double v = 0, w = 0;
  if (!tree.closest(MVector(local.x, local.y, local.z), best, triangle, v, w)) return MS::kFailure;
  theClosestPoint = MPoint(best.x, best.y, best.z);
  if (inWorld) theClosestPoint = theClosestPoint * world;
  // triangle is a position in the reordered array, so the polygon number has to come from the
  // triangle's own record.
  if (closestPolygon) *closestPolygon = tree.triangles[static_cast<std::size_t>(triangle)].face;
  return MS::kSuccess;
}

// ---- MMeshIntersector
namespace {
// A snapshot made by create: the search tree and the matrix with its inverse, computed once so
// that each query needs only multiplications. created stays false until a create succeeds.
struct IntersectorImpl {
  TriangleTree tree;
  MMatrix matrix, inverse;
  bool created = false;
};
IntersectorImpl& X(void* p) { return *static_cast<IntersectorImpl*>(p); }
}  // namespace
// Indices of -1 mark a point that no query has filled.
MPointOnMesh::MPointOnMesh() : fFace(-1), fTriangle(-1), fU(0), fV(0) {}
MPointOnMesh::MPointOnMesh(const MPointOnMesh& other) = default;
MPointOnMesh& MPointOnMesh::operator=(const MPointOnMesh& other) = default;
const MFloatPoint& MPointOnMesh::getPoint() const { return fPoint; }
const MFloatVector& MPointOnMesh::getNormal() const { return fNormal; }
int MPointOnMesh::faceIndex() const { return fFace; }
int MPointOnMesh::triangleIndex() const { return fTriangle; }
// u is the weight of the triangle's first corner and v that of the second; the third weight is 1 -
// u - v.
void MPointOnMesh::getBarycentricCoords(float& u, float& v) const {
  u = fU;
  v = fV;
}
MMeshIntersector::MMeshIntersector() : fImpl(new IntersectorImpl) {}
MMeshIntersector::~MMeshIntersector() { delete static_cast<IntersectorImpl*>(fImpl); }
// Space is set by the matrix argument alone, and a matrix carried by the mesh data is not used.
// Calling it again replaces the tree. After a failed call the earlier contents remain, as nothing
// is changed before the mesh is found.
MStatus MMeshIntersector::create(MObject& meshObject, const MMatrix& matrix) {
  MStatus s;
  MFnMesh fn(meshObject, &s);
  MeshData* d = s ? meshOf(fn, nullptr, &s) : nullptr;
  if (!d) return MS::kInvalidParameter;
  IntersectorImpl& x = X(fImpl);
  fillTree(x.tree, *d);
  x.matrix = matrix;
  x.inverse = matrix.inverse();
  x.created = true;
  return MS::kSuccess;
}
bool MMeshIntersector::isCreated(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return X(fImpl).created;
}
MStatus MMeshIntersector::getClosestPoint(MPoint& point, MPointOnMesh& meshPoint, double maxDistance) const {
  const IntersectorImpl& x = X(fImpl);
  if (!x.created) return MS::kFailure;
  // The query point is in world space; the search runs in object space.
  const MPoint local = point * x.inverse;
  MVector best;
  int triangle = -1;
  double v = 0, w = 0;
  if (!x.tree.closest(MVector(local.x, local.y, local.z), best, triangle, v, w)) return MS::kFailure;
  const MPoint bestWorld = MPoint(best.x, best.y, best.z) * x.matrix;
  // maxDistance is measured in world space, so the hit is transformed before the comparison. A hit
  // beyond it counts as a failure, and meshPoint is left as it was.
  if (bestWorld.distanceTo(point) > maxDistance) return MS::kFailure;
  const Triangle& t = x.tree.triangles[static_cast<std::size_t>(triangle)];
  const MVector& a = x.tree.points[static_cast<std::size_t>(t.a)];
  // Normal of the flat triangle, its direction given by the order of the corners. It is computed
  // from object-space points and stored, like the hit point below, in object space.
  MVector n = (x.tree.points[static_cast<std::size_t>(t.b)] - a) ^ (x.tree.points[static_cast<std::size_t>(t.c)] - a);
  n.normalize();
  Access::fPoint(meshPoint) = MFloatPoint(static_cast<float>(best.x), static_cast<float>(best.y), static_cast<float>(best.z));
  Access::fNormal(meshPoint) = MFloatVector(n);
  Access::fFace(meshPoint) = t.face;
  Access::fTriangle(meshPoint) = t.indexInFace;
  // closest returns the weights of the second and third corners, so the first is what remains of
  // 1. That one is stored as u and the second as v.
  Access::fU(meshPoint) = static_cast<float>(1.0 - v - w);
  Access::fV(meshPoint) = static_cast<float>(v);
  return MS::kSuccess;
}

// ---- components
namespace {
// Null for a null object or one of another kind, which lets callers treat a missing component and
// a wrong one alike.
ComponentObj* componentOf(const MObject& o) {
  Object* x = objectOf(o);
  return x && x->kind == Object::Kind::Component ? static_cast<ComponentObj*>(x) : nullptr;
}
ComponentObj* C(const MFnBase& fn, MStatus* status) {
  ComponentObj* c = componentOf(fn.object());
  setStatus(status, c ? MS::kSuccess : MS::kInvalidParameter);
  return c;
}
}  // namespace
MFnComponent::MFnComponent() {}
MFnComponent::MFnComponent(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, componentOf(object) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnComponent::~MFnComponent() {}
MFn::Type MFnComponent::type() const { return MFn::kComponent; }
// A complete component stands for a range and reports completeCount; otherwise the listed elements
// are counted, duplicates included.
int MFnComponent::elementCount(MStatus* ReturnStatus) const {
  ComponentObj* c = C(*this, ReturnStatus);
  return c ? (c->complete ? c->completeCount : static_cast<int>(c->elements.size())) : 0;
}
MFn::Type MFnComponent::componentType(MStatus* ReturnStatus) const {
  ComponentObj* c = C(*this, ReturnStatus);
  return c ? c->fnType : MFn::kInvalid;
}
bool MFnComponent::isEmpty(MStatus* ReturnStatus) const { return elementCount(ReturnStatus) == 0; }
bool MFnComponent::isComplete(MStatus* ReturnStatus) const {
  ComponentObj* c = C(*this, ReturnStatus);
  return c && c->complete;
}
// Changes only the flag. The element list and the complete count stay as they are, so clearing it
// brings the listed elements back into use.
MStatus MFnComponent::setComplete(bool complete) {
  ComponentObj* c = C(*this, nullptr);
  if (!c) return MS::kInvalidParameter;
  c->complete = complete;
  return MS::kSuccess;
}
bool MFnComponent::hasWeights(MStatus* ReturnStatus) const {
  C(*this, ReturnStatus);
  return false;
}
MFnSingleIndexedComponent::MFnSingleIndexedComponent() {}
MFnSingleIndexedComponent::MFnSingleIndexedComponent(const MObject& object, MStatus* ReturnStatus)
    : MFnComponent(object, ReturnStatus) {}
MFnSingleIndexedComponent::~MFnSingleIndexedComponent() {}
MFn::Type MFnSingleIndexedComponent::type() const { return MFn::kSingleIndexedComponent; }
// Accepts just the component kinds addressed by a single index: mesh vertices, edges and polygons,
// and curve CVs. On a refusal the function set keeps the object it had.
MObject MFnSingleIndexedComponent::create(MFn::Type componentType, MStatus* ReturnStatus) {
  if (componentType != MFn::kMeshVertComponent && componentType != MFn::kMeshEdgeComponent &&
      componentType != MFn::kMeshPolygonComponent && componentType != MFn::kCurveCVComponent) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  fObject = toMObject(new ComponentObj(componentType));
  setStatus(ReturnStatus, MS::kSuccess);
  return fObject;
}
// Elements keep the order in which they are added, and duplicates are not removed. There is no
// upper bound to check, as a component does not know its geometry.
MStatus MFnSingleIndexedComponent::addElement(int element) {
  ComponentObj* c = C(*this, nullptr);
  if (!c || element < 0) return MS::kInvalidParameter;
  c->elements.push_back(element);
  return MS::kSuccess;
}
// Stops at the first bad index; the elements before it have already been added and stay.
MStatus MFnSingleIndexedComponent::addElements(MIntArray& elements) {
  for (unsigned int i = 0; i < elements.length(); ++i)
    if (MStatus s = addElement(elements[i]); !s) return s;
  return MS::kSuccess;
}
int MFnSingleIndexedComponent::element(int index, MStatus* ReturnStatus) const {
  ComponentObj* c = C(*this, ReturnStatus);
  if (!c) return -1;
  // A complete component stores no list: its elements are 0 to completeCount - 1, so the element
  // at an index is the index itself.
  if (c->complete) return index >= 0 && index < c->completeCount ? index : -1;
  if (index < 0 || static_cast<std::size_t>(index) >= c->elements.size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return -1;
  }
  return c->elements[static_cast<std::size_t>(index)];
}
// Writes out the range of a complete component, so callers get the same kind of list in both
// cases. A count of 3 gives 0, 1, 2.
MStatus MFnSingleIndexedComponent::getElements(MIntArray& elements) const {
  ComponentObj* c = C(*this, nullptr);
  if (!c) return MS::kInvalidParameter;
  elements.clear();
  if (c->complete)
    for (int i = 0; i < c->completeCount; ++i) elements.append(i);
  else
    for (int e : c->elements) elements.append(e);
  return MS::kSuccess;
}
MStatus MFnSingleIndexedComponent::setCompleteData(int numElements) {
  ComponentObj* c = C(*this, nullptr);
  if (!c || numElements < 0) return MS::kInvalidParameter;
  c->complete = true;
  c->completeCount = numElements;
  return MS::kSuccess;
}
MStatus MFnSingleIndexedComponent::getCompleteData(int& numElements) const {
  ComponentObj* c = C(*this, nullptr);
  if (!c) return MS::kInvalidParameter;
  // A component that is not complete reports success with a count of 0.
  numElements = c->complete ? c->completeCount : 0;
  return MS::kSuccess;
}

// ---- MItGeometry: the points of a mesh or curve in a data handle or shape
namespace {
struct GeometryIterImpl {
  Ref<DataObj> data;      // what the iterator reads and writes
  Ref<NodeRec> shape;     // set when iterating a shape: writes go back to it
  MMatrix world;          // what kWorld applies
  std::vector<int> only;  // the component's indices, empty for all
  std::size_t pos = 0;
  bool readOnly = true;
};
GeometryIterImpl& G(void* p) { return *static_cast<GeometryIterImpl*>(p); }

// Points for writing. For a mesh this unshares the vector and drops the float cache, so code that
// only reads goes through readPointsIn to avoid a needless copy.
std::vector<MPoint>* pointsIn(DataObj* d) {
  if (!d) return nullptr;
  if (d->dataType == MFnData::kMesh) return &static_cast<MeshData*>(d)->writablePoints();
  if (d->dataType == MFnData::kNurbsCurve) return &static_cast<CurveData*>(d)->cvs;
  return nullptr;
}
const std::vector<MPoint>* readPointsIn(DataObj* d) {
  if (!d) return nullptr;
  if (d->dataType == MFnData::kMesh) return &static_cast<MeshData*>(d)->points();
  if (d->dataType == MFnData::kNurbsCurve) return &static_cast<CurveData*>(d)->cvs;
  return nullptr;
}
// The matrix the data carries, or the identity. fromHandle uses it as the world matrix, since a
// handle has no node to ask.
MMatrix carried(DataObj* d) {
  if (d && d->dataType == MFnData::kMesh && static_cast<MeshData*>(d)->hasMatrix) return static_cast<MeshData*>(d)->matrix;
  if (d && d->dataType == MFnData::kNurbsCurve && static_cast<CurveData*>(d)->hasMatrix)
    return static_cast<CurveData*>(d)->matrix;
  return MMatrix();
}
void fromHandle(GeometryIterImpl& g, MDataHandle& h, bool readOnly, MStatus* status) {
  Slot* s = Access::live(h);
  DataObj* d = s ? s->data() : nullptr;
  // Anything but a mesh or curve is refused. The iterator then holds no data, so its count is 0
  // and isDone is true at once.
  if (!readPointsIn(d)) {
    setStatus(status, MS::kInvalidParameter);
    return;
  }
  // Refers to the handle's own object and not to a clone, so positions written through the
  // iterator land directly in the data block's geometry.
  g.data = Ref<DataObj>(d);
  g.world = carried(d);
  g.readOnly = readOnly;
  setStatus(status, MS::kSuccess);
}
void fromShape(GeometryIterImpl& g, NodeRec* n, const MObject& component, MStatus* status) {
  DataObj* d = n ? static_cast<DataObj*>(shapeMesh(n)) : nullptr;
  // The mesh is tried first and then the curve; each accessor returns null for the other node
  // type.
  if (!d && n) d = shapeCurve(n);
  if (!d) {
    setStatus(status, MS::kInvalidParameter);
    return;
  }
  // Works on a clone, so the shape's stored geometry does not change until writeBack hands over a
  // new version and marks the dependents dirty.
  g.data = Ref<DataObj>(d->clone());
  g.shape = Ref<NodeRec>(n);
  g.world = worldMatrixOf(n);
  g.readOnly = false;
  // A null or complete component leaves the list empty, which the iterator reads as all points.
  if (ComponentObj* c = componentOf(component); c && !c->complete) g.only = c->elements;
  setStatus(status, MS::kSuccess);
}
std::size_t iterCount(const GeometryIterImpl& g) {
  const auto* p = readPointsIn(g.data.get());
  return !p ? 0 : (g.only.empty() ? p->size() : g.only.size());
}
// Turns the position of the iterator into a point number. With a component of 7 and 2, position 1
// is point 2. The position must be below iterCount, as it is not checked here.
std::size_t pointIndex(const GeometryIterImpl& g) { return g.only.empty() ? g.pos : static_cast<std::size_t>(g.only[g.pos]); }
// Does nothing when iterating a handle, as the data was then edited in place. The shape receives a
// clone, so it and the iterator do not end up holding the same object.
void writeBack(GeometryIterImpl& g) {
  if (g.shape) setShapeGeometry(g.shape.get(), g.data->clone());
}
}  // namespace
MItGeometry::MItGeometry(MDataHandle& dataHandle, unsigned int, bool readOnly, MStatus* ReturnStatus)
    : fImpl(new GeometryIterImpl) {
  fromHandle(G(fImpl), dataHandle, readOnly, ReturnStatus);
}
MItGeometry::MItGeometry(MDataHandle& dataHandle, bool readOnly, MStatus* ReturnStatus) : fImpl(new GeometryIterImpl) {
  fromHandle(G(fImpl), dataHandle, readOnly, ReturnStatus);
}
MItGeometry::MItGeometry(const MDagPath& dagPath, MStatus* ReturnStatus) : fImpl(new GeometryIterImpl) {
  fromShape(G(fImpl), nodeOf(dagPath.node()), MObject(), ReturnStatus);
}
MItGeometry::MItGeometry(const MDagPath& dagPath, MObject& component, MStatus* ReturnStatus) : fImpl(new GeometryIterImpl) {
  fromShape(G(fImpl), nodeOf(dagPath.node()), component, ReturnStatus);
}
MItGeometry::MItGeometry(MObject& dagObject, MStatus* ReturnStatus) : fImpl(new GeometryIterImpl) {
  fromShape(G(fImpl), nodeOf(dagObject), MObject(), ReturnStatus);
}
MItGeometry::~MItGeometry() { delete static_cast<GeometryIterImpl*>(fImpl); }
bool MItGeometry::isDone(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return G(fImpl).pos >= iterCount(G(fImpl));
}
// Stops at the end, so further calls are harmless and isDone stays true.
MStatus MItGeometry::next() {
  GeometryIterImpl& g = G(fImpl);
  if (g.pos < iterCount(g)) ++g.pos;
  return MS::kSuccess;
}
MStatus MItGeometry::reset() {
  G(fImpl).pos = 0;
  return MS::kSuccess;
}
// The matrix is applied on reading only; the stored points are local. Past the end it returns a
// default point with kFailure.
MPoint MItGeometry::position(MSpace::Space space, MStatus* ReturnStatus) const {
  GeometryIterImpl& g = G(fImpl);
  const auto* p = readPointsIn(g.data.get());
  if (!p || g.pos >= iterCount(g)) {
    setStatus(ReturnStatus, MS::kFailure);
    return MPoint();
  }
  setStatus(ReturnStatus, MS::kSuccess);
  const MPoint& q = (*p)[pointIndex(g)];
  return space == MSpace::kWorld ? q * g.world : q;
}
MStatus MItGeometry::setPosition(const MPoint& point, MSpace::Space space) {
  GeometryIterImpl& g = G(fImpl);
  if (g.readOnly) return MS::kFailure;
  auto* p = pointsIn(g.data.get());
  if (!p || g.pos >= iterCount(g)) return MS::kFailure;
  (*p)[pointIndex(g)] = space == MSpace::kWorld ? point * g.world.inverse() : point;
  // Each call on a shape clones the data and dirties its dependents. For a mesh the clone shares
  // the points, so the next setPosition has to copy them all again. Use setAllPositions to move
  // many points.
  writeBack(g);
  return MS::kSuccess;
}
MVector MItGeometry::normal(MSpace::Space, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return MVector(0, 0, 0);
}
// Gives the point's number in the geometry, which differs from the iterator's position when a
// component restricts it.
int MItGeometry::index(MStatus* ReturnStatus) const {
  GeometryIterImpl& g = G(fImpl);
  const bool ok = g.pos < iterCount(g);
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kFailure);
  return ok ? static_cast<int>(pointIndex(g)) : -1;
}
int MItGeometry::count(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return static_cast<int>(iterCount(G(fImpl)));
}
int MItGeometry::exactCount(MStatus* ReturnStatus) { return count(ReturnStatus); }
MObject MItGeometry::currentItem(MStatus* ReturnStatus) {
  GeometryIterImpl& g = G(fImpl);
  if (g.pos >= iterCount(g)) {
    setStatus(ReturnStatus, MS::kFailure);
    return MObject();
  }
  // Builds a new component with the current point as its single element; the data type decides
  // between mesh vertex and curve CV.
  auto* c = new ComponentObj(g.data->dataType == MFnData::kMesh ? MFn::kMeshVertComponent : MFn::kCurveCVComponent);
  c->elements.push_back(static_cast<int>(pointIndex(g)));
  setStatus(ReturnStatus, MS::kSuccess);
  return toMObject(c);
}
MObject MItGeometry::component(MStatus* ReturnStatus) { return currentItem(ReturnStatus); }
MStatus MItGeometry::allPositions(MPointArray& points, MSpace::Space space) {
  GeometryIterImpl& g = G(fImpl);
  const auto* p = readPointsIn(g.data.get());
  if (!p) return MS::kFailure;
  const std::size_t n = iterCount(g);
  const bool world = space == MSpace::kWorld && g.world != MMatrix::identity;
  if (g.only.empty() && !world) {
    Access::fImpl(points)->assign(p->begin(), p->end());  // one copy, no default fill first
    return MS::kSuccess;
  }
  // The output has one entry per iterated point in iteration order, so with a component entry i
  // belongs to point only[i].
  points.setLength(static_cast<unsigned int>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const MPoint& q = (*p)[g.only.empty() ? i : static_cast<std::size_t>(g.only[i])];
    points[static_cast<unsigned int>(i)] = world ? q * g.world : q;
  }
  return MS::kSuccess;
}
MStatus MItGeometry::setAllPositions(const MPointArray& points, MSpace::Space space) {
  GeometryIterImpl& g = G(fImpl);
  if (g.readOnly || !g.data) return MS::kFailure;
  const std::size_t n = iterCount(g);
  // The array must match the iterated points, not the whole geometry: a component of two vertices
  // takes two positions.
  if (points.length() != n) return MS::kInvalidParameter;
  const bool world = space == MSpace::kWorld && g.world != MMatrix::identity;
  // The fast path needs the incoming array to be the complete new point list in local space, so
  // components, world positions and curves take the general loop.
  if (g.only.empty() && !world && g.data->dataType == MFnData::kMesh) {
    // Every point replaced: nothing of the shared points needs copying first.
    static_cast<MeshData*>(g.data.get())->assignPoints(Access::fImpl(const_cast<MPointArray&>(points))->data(), n);
  } else {
    auto* p = pointsIn(g.data.get());
    // The inverse is computed once, outside the loop, and only when it is used.
    const MMatrix inverse = world ? g.world.inverse() : MMatrix();
    for (std::size_t i = 0; i < n; ++i)
      (*p)[g.only.empty() ? i : static_cast<std::size_t>(g.only[i])] =
          world ? points[static_cast<unsigned int>(i)] * inverse : points[static_cast<unsigned int>(i)];
  }
  // The shape is updated once for the whole array, so its dependents are dirtied a single time.
  writeBack(g);
  return MS::kSuccess;
}

// ---- MItMeshVertex
namespace {
// State of a vertex iterator. mesh refers to the geometry itself and not to a clone, and shape is
// set only when it belongs to a node. vertices lists the vertex numbers to visit, and pos is a
// position in that list.
struct VertexIterImpl {
  Ref<MeshData> mesh;
  Ref<NodeRec> shape;
  MMatrix world;
  std::vector<int> vertices;
  std::size_t pos = 0;
};
VertexIterImpl& V(void* p) { return *static_cast<VertexIterImpl*>(p); }
void vertexIter(VertexIterImpl& it, MeshData* d, NodeRec* shape, const MObject& component, MStatus* status) {
  if (!d) {
    setStatus(status, MS::kInvalidParameter);
    return;
  }
  it.mesh = Ref<MeshData>(d);
  it.shape = Ref<NodeRec>(shape);
  // A shape's matrix comes from its node; bare mesh data uses the one it carries, if any.
  it.world = shape ? worldMatrixOf(shape) : (d->hasMatrix ? d->matrix : MMatrix());
  ComponentObj* c = componentOf(component);
  if (c && !c->complete) {
    // An incomplete component is visited in its own order, duplicates included. Without a
    // component, or with a complete one, the list is filled with 0 to n - 1.
    it.vertices = c->elements;
  } else {
    it.vertices.resize(d->points().size());
    std::iota(it.vertices.begin(), it.vertices.end(), 0);
  }
  setStatus(status, MS::kSuccess);
}
}  // namespace
MItMeshVertex::MItMeshVertex(MObject& polyObject, MStatus* ReturnStatus) : fImpl(new VertexIterImpl) {
  MFnMesh fn(polyObject);
  vertexIter(V(fImpl), meshOf(fn, nullptr, nullptr), nodeOf(polyObject), MObject(), ReturnStatus);
}
MItMeshVertex::MItMeshVertex(const MDagPath& polyObject, MObject& component, MStatus* ReturnStatus)
    : fImpl(new VertexIterImpl) {
  NodeRec* n = nodeOf(polyObject.node());
  vertexIter(V(fImpl), n ? shapeMesh(n) : nullptr, n, component, ReturnStatus);
}
MItMeshVertex::~MItMeshVertex() { delete static_cast<VertexIterImpl*>(fImpl); }
bool MItMeshVertex::isDone(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return V(fImpl).pos >= V(fImpl).vertices.size();
}
MStatus MItMeshVertex::next() {
  if (V(fImpl).pos < V(fImpl).vertices.size()) ++V(fImpl).pos;
  return MS::kSuccess;
}
MStatus MItMeshVertex::reset() {
  V(fImpl).pos = 0;
  return MS::kSuccess;
}
int MItMeshVertex::count(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return V(fImpl).mesh ? static_cast<int>(V(fImpl).mesh->points().size()) : 0;
}
int MItMeshVertex::index(MStatus* ReturnStatus) {
  VertexIterImpl& it = V(fImpl);
  const bool ok = it.pos < it.vertices.size();
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kFailure);
  return ok ? it.vertices[it.pos] : -1;
}
// Jumps to any vertex of the mesh and widens the iteration to all of them, so that position and
// vertex number agree. An iterator over 5 and 9 that stands on 9 reports 9 as previous for
// setIndex(3), and next then goes to 4.
MStatus MItMeshVertex::setIndex(int index, int& prevIndex) {
  VertexIterImpl& it = V(fImpl);
  if (!it.mesh || index < 0 || static_cast<std::size_t>(index) >= it.mesh->points().size()) return MS::kInvalidParameter;
  prevIndex = it.pos < it.vertices.size() ? it.vertices[it.pos] : -1;
  it.vertices.resize(it.mesh->points().size());
  std::iota(it.vertices.begin(), it.vertices.end(), 0);
  it.pos = static_cast<std::size_t>(index);
  return MS::kSuccess;
}
// index sets the status and yields -1 past the end, so one test covers the range.
MPoint MItMeshVertex::position(MSpace::Space space, MStatus* ReturnStatus) {
  const int i = index(ReturnStatus);
  if (i < 0) return MPoint();
  const MPoint& p = V(fImpl).mesh->points()[static_cast<std::size_t>(i)];
  return space == MSpace::kWorld ? p * V(fImpl).world : p;
}
MStatus MItMeshVertex::setPosition(const MPoint& point, MSpace::Space space) {
  VertexIterImpl& it = V(fImpl);
  const int i = index(nullptr);
  if (i < 0) return MS::kFailure;
  // The write goes to a clone, which unshares its points first, so other meshes that share the old
  // vector keep their positions.
  Ref<DataObj> copy(it.mesh->clone());
  auto* m = static_cast<MeshData*>(copy.get());
  m->writablePoints()[static_cast<std::size_t>(i)] = space == MSpace::kWorld ? point * it.world.inverse() : point;
  if (it.shape) {
    setShapeGeometry(it.shape.get(), m);
    // The shape may now hold another data object, so the iterator fetches the current one; staying
    // on the old mesh would make later reads return old points.
    it.mesh = Ref<MeshData>(shapeMesh(it.shape.get()));
  } else {
    // Bare data takes over the new vector but remains the same object, so its other holders see
    // the change. The cache flag is cleared by hand because pts is set directly.
    it.mesh->pts = m->pts;
    it.mesh->rawValid = false;
  }
  return MS::kSuccess;
}
// The same area-weighted sum as MFnMesh::getVertexNormals, for one vertex. It scans all polygons
// on each call, so for a whole mesh the function set's version is much faster.
MStatus MItMeshVertex::getNormal(MVector& normal, MSpace::Space space) {
  const int i = index(nullptr);
  if (i < 0) return MS::kFailure;
  MVector sum(0, 0, 0);
  const MeshTopology& t = V(fImpl).mesh->topology();
  std::size_t at = 0;
  for (int c : t.counts) {
    for (int k = 0; k < c; ++k)
      if (t.connects[at + k] == i) {
        sum += polygonNormal(*V(fImpl).mesh, at, c);
        // A polygon counts once, even if it uses the vertex at several corners.
        break;
      }
    at += static_cast<std::size_t>(c);
  }
  normal = toSpace(sum, space, V(fImpl).world);
  normal.normalize();
  return MS::kSuccess;
}
MStatus MItMeshVertex::getConnectedVertices(MIntArray& vertexList) {
  const int i = index(nullptr);
  if (i < 0) return MS::kFailure;
  std::vector<int> out;
  const MeshTopology& t = V(fImpl).mesh->topology();
  std::size_t at = 0;
  for (int c : t.counts) {
    for (int k = 0; k < c; ++k)
      if (t.connects[at + k] == i) {
        out.push_back(t.connects[at + (k + 1) % c]);
        // Adding c before the modulo keeps the previous corner from going negative: for corner 0
        // of a triangle it is (0 + 3 - 1) % 3 = 2.
        out.push_back(t.connects[at + (k + c - 1) % c]);
      }
    at += static_cast<std::size_t>(c);
  }
  // Two faces along a shared edge both report the same neighbour, so duplicates are removed. The
  // result is in ascending vertex order, not in order around the vertex.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  vertexList.clear();
  for (int v : out) vertexList.append(v);
  return MS::kSuccess;
}
// Lists each polygon that uses the vertex once, in ascending order. A vertex without faces gives
// an empty list and success.
MStatus MItMeshVertex::getConnectedFaces(MIntArray& faceList) {
  const int i = index(nullptr);
  if (i < 0) return MS::kFailure;
  faceList.clear();
  const MeshTopology& t = V(fImpl).mesh->topology();
  std::size_t at = 0;
  for (std::size_t f = 0; f < t.counts.size(); ++f) {
    const int c = t.counts[f];
    for (int k = 0; k < c; ++k)
      if (t.connects[at + k] == i) {
        faceList.append(static_cast<int>(f));
        break;
      }
    at += static_cast<std::size_t>(c);
  }
  return MS::kSuccess;
}
bool MItMeshVertex::onBoundary(MStatus* ReturnStatus) {
  const int i = index(ReturnStatus);
  if (i < 0) return false;
  // A vertex is on the boundary when an edge at it belongs to one polygon only.
  std::vector<std::pair<int, int>> edges;
  const MeshTopology& t = V(fImpl).mesh->topology();
  std::size_t at = 0;
  for (int c : t.counts) {
    for (int k = 0; k < c; ++k) {
      const int a = t.connects[at + k], b = t.connects[at + (k + 1) % c];
      if (a == i || b == i) edges.emplace_back(std::min(a, b), std::max(a, b));
    }
    at += static_cast<std::size_t>(c);
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t k = 0; k < edges.size(); ++k) {
    // After sorting, equal edges are neighbours, so an edge unlike both neighbours has one
    // polygon. In triangles 0 1 2 and 0 2 3, vertex 0 has edges 0-1, 0-2, 0-2 and 0-3; 0-1 is
    // single, so it is on the boundary. A vertex without edges gives false.
    const bool single = (k == 0 || edges[k - 1] != edges[k]) && (k + 1 == edges.size() || edges[k + 1] != edges[k]);
    if (single) return true;
  }
  return false;
}
MObject MItMeshVertex::currentItem(MStatus* ReturnStatus) {
  const int i = index(ReturnStatus);
  if (i < 0) return MObject();
  auto* c = new ComponentObj(MFn::kMeshVertComponent);
  c->elements.push_back(i);
  return toMObject(c);
}

// ---- MFnNurbsCurve: open curves of degree 1 or 3 on uniform knots
namespace {
CurveData* curveOf(const MFnBase& fn, MMatrix* world, MStatus* status) {
  return geometryOf<CurveData, MFnData::kNurbsCurve, shapeCurve>(fn, world, status);
}

// The knots in the API's form (cvs + degree - 1 of them): clamped and uniform,
// 0 … spans.
std::vector<double> knotsOf(const CurveData& d) {
  // Five CVs of degree 3 give 2 spans and the knots 0 0 0 1 2 2 2, which is 5 + 3 - 1 = 7 values.
  // Repeating the end knots makes the curve start and end on its first and last CV.
  const int n = static_cast<int>(d.cvs.size()), p = d.degree, spans = n - p;
  std::vector<double> k;
  for (int i = 0; i < p; ++i) k.push_back(0);
  for (int i = 1; i < spans; ++i) k.push_back(i);
  for (int i = 0; i < p; ++i) k.push_back(spans);
  return k;
}

// De Boor's evaluation at parameter t in [0, spans].
MPoint curvePoint(const CurveData& d, double t) {
  // Needs at least degree + 1 CVs, that is one span or more, which MFnNurbsCurve::create enforces.
  const int n = static_cast<int>(d.cvs.size()), p = d.degree, spans = n - p;
  t = std::min(std::max(t, 0.0), static_cast<double>(spans));
  std::vector<double> knots(1, 0.0);  // the full vector: one more knot at each end
  for (double x : knotsOf(d)) knots.push_back(x);
  knots.push_back(spans);
  // The limit of spans - 1 puts the end of the curve in the last span instead of past it. With
  // degree 3 and 2 spans, t = 2 gives span 4, between knots 1 and 2.
  int span = std::min(static_cast<int>(std::floor(t)), spans - 1) + p;  // knots[span] <= t < knots[span + 1]
  std::vector<MPoint> dp(static_cast<std::size_t>(p + 1));
  // Only these degree + 1 CVs influence the span; the rounds below blend them down to one point.
  for (int j = 0; j <= p; ++j) dp[static_cast<std::size_t>(j)] = d.cvs[static_cast<std::size_t>(span - p + j)];
  for (int r = 1; r <= p; ++r)
    for (int j = p; j >= r; --j) {
      // j runs downwards because each entry is blended with the one before it, which must still
      // hold the value of the previous round.
      const int i = span - p + j;
      const double denom = knots[static_cast<std::size_t>(i + p - r + 1)] - knots[static_cast<std::size_t>(i)];
      const double a = denom == 0 ? 0 : (t - knots[static_cast<std::size_t>(i)]) / denom;
      const MPoint& lo = dp[static_cast<std::size_t>(j - 1)];
      const MPoint& hi = dp[static_cast<std::size_t>(j)];
      // Blends x, y and z only; the CVs were divided by w when stored, so the curve is treated as
      // non-rational.
      dp[static_cast<std::size_t>(j)] = MPoint(lo.x + a * (hi.x - lo.x), lo.y + a * (hi.y - lo.y), lo.z + a * (hi.z - lo.z));
    }
  return dp[static_cast<std::size_t>(p)];
}

// Compares the straight chord from a to b with the path through the midpoint. If the detour adds
// more than the tolerance, both halves are measured separately, each with half of it, so that the
// allowance does not grow with the number of pieces. The depth limit ends the recursion for very
// small tolerances.
double segmentLength(const CurveData& d, double a, double b, const MMatrix& m, int depth, double tolerance) {
  const MPoint pa = curvePoint(d, a) * m, pb = curvePoint(d, b) * m, pm = curvePoint(d, 0.5 * (a + b)) * m;
  const double chord = pa.distanceTo(pb), polyline = pa.distanceTo(pm) + pm.distanceTo(pb);
  if (depth > 18 || polyline - chord <= tolerance) return polyline;
  return segmentLength(d, a, 0.5 * (a + b), m, depth + 1, tolerance * 0.5) +
         segmentLength(d, 0.5 * (a + b), b, m, depth + 1, tolerance * 0.5);
}

double curveLength(const CurveData& d, double upTo, const MMatrix& m, double tolerance) {
  const int spans = static_cast<int>(d.cvs.size()) - d.degree;
  double total = 0;
  // Each span is a polynomial piece of its own, so measuring starts afresh at the whole
  // parameters. On a curve of 3 spans, upTo = 2.5 covers 0 to 1, 1 to 2 and 2 to 2.5; an upTo of 0
  // gives length 0.
  for (int s = 0; s < spans && s < upTo; ++s) {
    const double b = std::min(upTo, s + 1.0);
    if (d.degree == 1)  // straight between CVs: exact
      total += (curvePoint(d, s) * m).distanceTo(curvePoint(d, b) * m);
    else
      total += segmentLength(d, s, b, m, 0, tolerance);
  }
  return total;
}

MObject placeCurve(MFnNurbsCurve& fn, Ref<DataObj> made, const MObject& parentOrOwner, MStatus* status) {
  Object* o = objectOf(parentOrOwner);
  if (o && o->kind == Object::Kind::Data) {
    if (static_cast<DataObj*>(o)->dataType != MFnData::kNurbsCurve) {
      setStatus(status, MS::kInvalidParameter);
      return MObject();
    }
    auto* owner = static_cast<CurveData*>(o);
    // The owner receives a copy of the CVs and the degree and keeps its own matrix setting.
    owner->cvs = static_cast<CurveData*>(made.get())->cvs;
    owner->degree = static_cast<CurveData*>(made.get())->degree;
    fn.setObject(parentOrOwner);
    setStatus(status, MS::kSuccess);
    return parentOrOwner;
  }
  NodeRec* parent = nodeOf(parentOrOwner);
  // Stricter than placeMesh: the parent must already be live, so a transform that is still pending
  // is refused.
  if (!parentOrOwner.isNull() && (!parent || parent->state != NodeState::Live)) {
    setStatus(status, MS::kInvalidParameter);
    return MObject();
  }
  MStatus s;
  Ref<NodeRec> top;
  Ref<NodeRec> shape = newDagNode(findType("nurbsCurve"), parent, &top, &s);
  if (!shape) {
    setStatus(status, s);
    return MObject();
  }
  if (top.get() != shape.get()) addToScene(top.get(), "curve1");
  // The shape is named after its transform without the trailing digits: curve3 gives curveShape1.
  // The transform is added first, so its name is settled by the time it is read. Under an existing
  // parent the name is left empty.
  addToScene(shape.get(), top.get() != shape.get() ? top->name.substr(0, top->name.find_last_not_of("0123456789") + 1) + "Shape1" : "");
  setShapeGeometry(shape.get(), made.get());
  fn.setObject(toMObject(shape.get()));
  setStatus(status, MS::kSuccess);
  return toMObject(top.get());
}
}  // namespace

MFnNurbsCurve::MFnNurbsCurve() {}
MFnNurbsCurve::MFnNurbsCurve(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, curveOf(*this, nullptr, nullptr) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnNurbsCurve::MFnNurbsCurve(const MDagPath& path, MStatus* ReturnStatus) : MFnNurbsCurve(path.node(), ReturnStatus) {}
MFnNurbsCurve::~MFnNurbsCurve() {}
MFn::Type MFnNurbsCurve::type() const { return MFn::kNurbsCurve; }
MObject MFnNurbsCurve::create(const MPointArray& controlVertices, const MDoubleArray& knotSequences, unsigned int degree,
                              MFnNurbsCurve::Form form, bool, bool, const MObject& parentOrOwner, MStatus* ReturnStatus) {
  const unsigned int n = controlVertices.length();
  // Demanding degree + 1 CVs ensures at least one span, which curvePoint relies on. Four CVs of
  // degree 3 need 4 + 3 - 1 = 6 knots.
  if ((degree != 1 && degree != 3) || form != kOpen || n < degree + 1 || knotSequences.length() != n + degree - 1) {
    display(Message::kError, "MFnNurbsCurve::create: only open curves of degree 1 or 3 with cvs + degree - 1 knots");
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  Ref<DataObj> made(new CurveData);
  auto* c = static_cast<CurveData*>(made.get());
  // Only the degree and the CVs are stored. The knot values are not kept; evaluation and getKnots
  // use the uniform ones from knotsOf.
  c->degree = static_cast<int>(degree);
  c->cvs = pointsOf(controlVertices);
  return placeCurve(*this, made, parentOrOwner, ReturnStatus);
}
MObject MFnNurbsCurve::createWithEditPoints(const MPointArray& editPoints, unsigned int degree, MFnNurbsCurve::Form form,
                                            bool create2D, bool createRational, bool, const MObject& parentOrOwner,
                                            MStatus* ReturnStatus) {
  if (degree != 1) {
    notImplemented("MFnNurbsCurve::createWithEditPoints of degree 3");
    setStatus(ReturnStatus, MS::kNotImplemented);
    return MObject();
  }
  MDoubleArray knots;
  // At degree 1 the curve passes through its CVs, so the edit points serve as CVs directly. The
  // knot count is then n + 1 - 1, one knot per point.
  for (unsigned int i = 0; i < editPoints.length(); ++i) knots.append(i);
  return create(editPoints, knots, degree, form, create2D, createRational, parentOrOwner, ReturnStatus);
}
int MFnNurbsCurve::numCVs(MStatus* ReturnStatus) const {
  CurveData* d = curveOf(*this, nullptr, ReturnStatus);
  return d ? static_cast<int>(d->cvs.size()) : 0;
}
// Seven CVs of degree 3 make 4 spans. This is also the end of the parameter range, as each span is
// one unit long.
int MFnNurbsCurve::numSpans(MStatus* ReturnStatus) const {
  CurveData* d = curveOf(*this, nullptr, ReturnStatus);
  return d ? static_cast<int>(d->cvs.size()) - d->degree : 0;
}
int MFnNurbsCurve::numKnots(MStatus* ReturnStatus) const {
  CurveData* d = curveOf(*this, nullptr, ReturnStatus);
  return d ? static_cast<int>(d->cvs.size()) + d->degree - 1 : 0;
}
int MFnNurbsCurve::degree(MStatus* ReturnStatus) const {
  CurveData* d = curveOf(*this, nullptr, ReturnStatus);
  return d ? d->degree : 0;
}
MFnNurbsCurve::Form MFnNurbsCurve::form(MStatus* ReturnStatus) const {
  return curveOf(*this, nullptr, ReturnStatus) ? kOpen : kInvalid;
}
MStatus MFnNurbsCurve::getCVs(MPointArray& array, MSpace::Space space) const {
  MStatus s;
  MMatrix m;
  CurveData* d = curveOf(*this, &m, &s);
  if (!d) return s;
  array.setLength(static_cast<unsigned int>(d->cvs.size()));
  for (std::size_t i = 0; i < d->cvs.size(); ++i)
    array[static_cast<unsigned int>(i)] = space == MSpace::kWorld ? d->cvs[i] * m : d->cvs[i];
  return MS::kSuccess;
}
MStatus MFnNurbsCurve::setCVs(const MPointArray& array, MSpace::Space space) {
  MStatus s;
  MMatrix m;
  CurveData* d = curveOf(*this, &m, &s);
  if (!d) return s;
  if (array.length() != d->cvs.size()) return MS::kInvalidParameter;
  // All new CVs are worked out on a clone, then copied into a data object or handed to the shape,
  // so a shape's stored curve changes only through setShapeGeometry.
  Ref<DataObj> copy(d->clone());
  auto* c = static_cast<CurveData*>(copy.get());
  const MMatrix inverse = m.inverse();
  for (unsigned int i = 0; i < array.length(); ++i) c->cvs[i] = space == MSpace::kWorld ? array[i] * inverse : array[i];
  Object* o = objectOf(fObject);
  if (o->kind == Object::Kind::Data) {
    d->cvs = c->cvs;
    return MS::kSuccess;
  }
  return setShapeGeometry(static_cast<NodeRec*>(o), c);
}
MStatus MFnNurbsCurve::getCV(unsigned int index, MPoint& point, MSpace::Space space) const {
  MPointArray all;
  MStatus s = getCVs(all, space);
  if (!s) return s;
  if (index >= all.length()) return MS::kInvalidParameter;
  point = all[index];
  return MS::kSuccess;
}
// Goes through all CVs in the given space and back, like MFnMesh::setPoint; use setCVs to change
// several.
MStatus MFnNurbsCurve::setCV(unsigned int index, const MPoint& point, MSpace::Space space) {
  MPointArray all;
  MStatus s = getCVs(all, space);
  if (!s) return s;
  if (index >= all.length()) return MS::kInvalidParameter;
  all[index] = point;
  return setCVs(all, space);
}
MStatus MFnNurbsCurve::getKnots(MDoubleArray& array) const {
  MStatus s;
  CurveData* d = curveOf(*this, nullptr, &s);
  if (!d) return s;
  array.clear();
  for (double k : knotsOf(*d)) array.append(k);
  return MS::kSuccess;
}
MStatus MFnNurbsCurve::getKnotDomain(double& start, double& end) const {
  MStatus s;
  CurveData* d = curveOf(*this, nullptr, &s);
  if (!d) return s;
  start = 0;
  end = static_cast<double>(d->cvs.size()) - d->degree;
  return MS::kSuccess;
}
MStatus MFnNurbsCurve::getPointAtParam(double param, MPoint& point, MSpace::Space space) const {
  MStatus s;
  MMatrix m;
  CurveData* d = curveOf(*this, &m, &s);
  if (!d) return s;
  // Parameters outside the domain are reported as errors here, whereas curvePoint itself would
  // clamp them to the ends.
  if (param < 0 || param > static_cast<double>(d->cvs.size()) - d->degree) return MS::kInvalidParameter;
  point = curvePoint(*d, param);
  if (space == MSpace::kWorld) point = point * m;
  return MS::kSuccess;
}
MVector MFnNurbsCurve::tangent(double param, MSpace::Space space, MStatus* ReturnStatus) const {
  MMatrix m;
  CurveData* d = curveOf(*this, &m, ReturnStatus);
  if (!d) return MVector();
  // The tangent is a difference of two nearby points, with a step that grows with the parameter
  // range so that it does not vanish in rounding. At the ends the clamp makes it one-sided: at
  // param 0 it uses 0 and h.
  const double spans = static_cast<double>(d->cvs.size()) - d->degree, h = 1e-6 * std::max(1.0, spans);
  const double a = std::max(0.0, param - h), b = std::min(spans, param + h);
  MPoint pa = curvePoint(*d, a), pb = curvePoint(*d, b);
  // Both points are transformed before they are subtracted, so the translation in the matrix
  // cancels and scaling is accounted for.
  if (space == MSpace::kWorld) {
    pa = pa * m;
    pb = pb * m;
  }
  MVector t = pb - pa;
  t.normalize();
  return t;
}
MPoint MFnNurbsCurve::closestPoint(const MPoint& toThisPoint, double* param, double tolerance, MSpace::Space space,
                                   MStatus* ReturnStatus) const {
  MMatrix m;
  CurveData* d = curveOf(*this, &m, ReturnStatus);
  if (!d) return MPoint();
  const MMatrix use = space == MSpace::kWorld ? m : MMatrix();
  const double spans = static_cast<double>(d->cvs.size()) - d->degree;
  // Sample, then refine around the best sample by golden-section steps.
  const int samples = 64 * static_cast<int>(spans);
  double best = 0, bestD = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= samples; ++i) {
    const double t = spans * i / samples;
    const double dd = (curvePoint(*d, t) * use).distanceTo(toThisPoint);
    // Strict comparison, so of equally near samples the one with the lowest parameter wins.
    if (dd < bestD) bestD = dd, best = t;
  }
  // The bracket reaches one sample step to each side of the best sample, cut off at the ends of
  // the curve.
  double lo = std::max(0.0, best - spans / samples), hi = std::min(spans, best + spans / samples);
  const double g = 0.5 * (std::sqrt(5.0) - 1);
  while (hi - lo > std::max(tolerance, 1e-12) * 1e-3) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    // Keeps the part of the bracket around the nearer of two inner points, shrinking it by a
    // factor of about 0.618 each time.
    if ((curvePoint(*d, a) * use).distanceTo(toThisPoint) < (curvePoint(*d, b) * use).distanceTo(toThisPoint))
      hi = b;
    else
      lo = a;
  }
  const double t = 0.5 * (lo + hi);
  if (param) *param = t;
  return curvePoint(*d, t) * use;
}
double MFnNurbsCurve::length(double tolerance, MStatus* ReturnStatus) const {
  MMatrix m;
  CurveData* d = curveOf(*this, &m, ReturnStatus);
  if (!d) return 0.0;
  return curveLength(*d, static_cast<double>(d->cvs.size()) - d->degree, MMatrix(), tolerance);
}
// Length grows with the parameter, so the parameter is found by bisection. Each step measures the
// curve from its start, which makes the call costly. A length of 0 or less converges to the start
// and one beyond the whole curve to its end, without an error.
double MFnNurbsCurve::findParamFromLength(double partLength, MStatus* ReturnStatus) const {
  CurveData* d = curveOf(*this, nullptr, ReturnStatus);
  if (!d) return 0.0;
  const double spans = static_cast<double>(d->cvs.size()) - d->degree;
  double lo = 0, hi = spans;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    // Uses the identity matrix like length, so both measure the curve by its local CVs.
    if (curveLength(*d, mid, MMatrix(), 1e-9) < partLength)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}
// As with MFnMesh::updateSurface, edits have already been stored, so this only checks that a curve
// is attached.
MStatus MFnNurbsCurve::updateCurve() { return curveOf(*this, nullptr, nullptr) ? MS::kSuccess : MS::kInvalidParameter; }
