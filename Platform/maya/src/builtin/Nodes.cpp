// The built-in node types that rigs are made of: time, transforms and joints,
// meshes and curves, surfaces (for filters), locators, fields, sets and
// shading groups, and the matrix nodes of `loadPlugin matrixNodes`; the
// default nodes time1 and initialShadingGroup; the field function set.
#include <algorithm>
#include <cmath>
#include <utility>

#include <maya/MDataBlock.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnField.h>
#include <maya/MPointArray.h>
#include <maya/MVectorArray.h>

#include "Internal.h"

namespace mstandin {

namespace {
using namespace attrs;

// Built-in type ids lie in a block of their own.
constexpr unsigned int kBuiltinIds = 0x4d000000u;

// The scene's name map owns the new type and the id map only points to it, so each offset and name
// must be used once. The returned pointer is for adding attributes and a compute after
// registration.
NodeType* makeType(const char* name, unsigned int offset, BaseKind base, MFn::Type fn, std::vector<MFn::Type> also = {}) {
  auto type = std::make_unique<NodeType>();
  NodeType* t = type.get();
  inheritType(t, baseType(base));
  t->builtinType = true;
  t->name = name;
  t->id = kBuiltinIds + offset;
  t->fnType = fn;
  t->alsoFn = std::move(also);
  t->pxType = MPxNode::kDependNode;
  Scene& sc = scene();
  sc.typesById[t->id] = t;
  sc.types[name] = std::move(type);
  return t;
}

void add(NodeType* t, AttrDef* a) { addAttributeToType(t, a); }

// Marks a computed result: it can't be set from outside and isn't saved. The same pointer comes
// back, so the call can wrap a constructor.
AttrDef* output(AttrDef* a) {
  a->writable = false;
  a->storable = false;
  return a;
}

AttrDef* generic(const char* l, const char* s, bool array) {
  AttrDef* a = newAttribute(AttrKind::Generic, MFn::kGenericAttribute, l, s);
  a->array = array;
  a->builtin = true;
  return a;
}

// Wires a shape as input to local to world geometry, with world also depending on worldMatrix.
// That attribute must already come from the base type, since at() throws when the name is missing.
// The world output is an array, while the local one is read-only but keeps its storable setting.
void geometryShape(NodeType* t, MFnData::Type type, const char* in, const char* inShort, const char* local,
                   const char* localShort, const char* world, const char* worldShort) {
  AttrDef* i = typed(in, inShort, type, false);
  AttrDef* l = typed(local, localShort, type, false);
  l->writable = false;
  AttrDef* w = output(typed(world, worldShort, type, true));
  add(t, i);
  add(t, l);
  add(t, w);
  declareAffects(t, i, l);
  declareAffects(t, i, w);
  declareAffects(t, l, w);
  declareAffects(t, t->byName.at("worldMatrix"), w);
  t->builtinCompute = geometryCompute;
}

void field(NodeType* t, double magnitude, double dx, double dy, double dz) {
  AttrDef* m = numeric("magnitude", "mag", MFnNumericData::kDouble, magnitude);
  m->keyable = true;
  add(t, m);
  const char* dn[3] = {"directionX", "directionY", "directionZ"};
  const char* ds[3] = {"dx", "dy", "dz"};
  AttrDef* d = vector3("direction", "d", dn, ds, 0.0, MFnUnitAttribute::kInvalid);
  // vector3 takes one default for all three components, so it is called with 0 and each child's
  // default is then overwritten. Gravity ends up with (0, -1, 0) this way.
  storeNumber(d->children[0], d->children[0]->def, dx);
  storeNumber(d->children[1], d->children[1]->def, dy);
  storeNumber(d->children[2], d->children[2]->def, dz);
  add(t, d);
  add(t, numeric("attenuation", "att", MFnNumericData::kDouble, 0.0));
  add(t, numeric("maxDistance", "max", MFnNumericData::kDouble, -1.0));
}

void set(NodeType* t) {
  add(t, generic("dagSetMembers", "dsm", true));
  add(t, generic("dnSetMembers", "dnsm", true));
  AttrDef* used = newAttribute(AttrKind::Message, MFn::kMessageAttribute, "usedBy", "ub");
  used->array = true;
  used->builtin = true;
  add(t, used);
}

// ---- matrix nodes
MMatrix matrixOf(Slot* s) {
  // A missing slot, or one without matrix data, counts as the identity, so an unset input leaves a
  // product or decomposition neutral.
  DataObj* d = s ? dataOf(*s, MFnData::kMatrix) : nullptr;
  return d ? static_cast<MatrixData*>(d)->m : MMatrix();
}

// Writes a compound's three children and marks them clean one by one, then the parent. If one
// stayed dirty, a later read of it would still see a stale mark although its value is fresh.
void setTriple(NodeRec* n, AttrDef* a, const double v[3]) {
  for (int i = 0; i < 3; ++i) {
    PlugKey k = topKey(n, a);
    // The key from topKey names the compound itself. A second step and a depth of 2 make it name
    // the child.
    k.steps[1] = Step{a->children[i], -1};
    k.depth = 2;
    Slot* s = resolve(k, true);
    storeNumber(a->children[i], *s, v[i]);
    s->flags &= ~Slot::kDirty;
  }
  topSlot(n, a)->flags &= ~Slot::kDirty;
}

// Translation, rotation (xyz, radians) and scale of a matrix without shear.
MStatus decomposeCompute(NodeRec* n, const MPlug&, MDataBlock&) {
  // Row vectors put the translation in the fourth row. The first three rows are the rotated axes,
  // each multiplied by its scale.
  const MMatrix m = matrixOf(pull(topKey(n, n->attribute("inputMatrix"))));
  double t[3] = {m.matrix[3][0], m.matrix[3][1], m.matrix[3][2]}, s[3], r[3];
  double rows[3][3];
  for (int i = 0; i < 3; ++i) {
    // The length of a row is the scale of that axis: a row (0, 2, 0) gives scale 2 and the unit
    // row (0, 1, 0). A row of zero length stays zero instead of being divided by zero.
    s[i] = std::sqrt(m.matrix[i][0] * m.matrix[i][0] + m.matrix[i][1] * m.matrix[i][1] + m.matrix[i][2] * m.matrix[i][2]);
    for (int j = 0; j < 3; ++j) rows[i][j] = s[i] > 0 ? m.matrix[i][j] / s[i] : 0.0;
  }
  // rows = Rx·Ry·Rz in the row-vector convention.
  r[1] = std::asin(std::max(-1.0, std::min(1.0, -rows[0][2])));
  // Away from ±90 degrees in y, the cosine of y is a common positive factor that cancels in both
  // atan2 calls. A turn of 90 degrees about z has first row (0, 1, 0), so r[2] = atan2(1, 0),
  // which is pi/2.
  if (std::abs(rows[0][2]) < 1 - 1e-12) {
    r[0] = std::atan2(rows[1][2], rows[2][2]);
    r[2] = std::atan2(rows[0][1], rows[0][0]);
  } else {
    // With y at ±90 degrees, x and z turn about the same axis and only their combination is known.
    // z is fixed at 0 and x takes the whole turn.
    r[0] = std::atan2(-rows[2][1], rows[1][1]);
    r[2] = 0;
  }
  setTriple(n, n->attribute("outputTranslate"), t);
  setTriple(n, n->attribute("outputRotate"), r);
  setTriple(n, n->attribute("outputScale"), s);
  return MS::kSuccess;
}

// Multiplies the elements in their stored order, so with row vectors the first element acts first
// on a point. With no elements the product stays the identity.
MStatus multCompute(NodeRec* n, const MPlug&, MDataBlock&) {
  AttrDef* in = n->attribute("matrixIn");
  // pullTree brings the whole array up to date first, because the loop reads the element slots
  // directly and doesn't pull them.
  Slot* arr = pullTree(topKey(n, in));
  MMatrix product;
  if (arr->elements)
    for (const Element& e : *arr->elements) product = product * matrixOf(const_cast<Slot*>(&e.slot));
  Slot* out = topSlot(n, n->attribute("matrixSum"));
  auto* d = new MatrixData;
  d->m = product;
  out->setData(d);
  out->flags &= ~Slot::kDirty;
  return MS::kSuccess;
}
// ---- polygon primitives and their history nodes

MeshData* meshOf(std::vector<MPoint> points, std::vector<int> counts, std::vector<int> connects) {
  // counts holds the number of corners of each face and connects the point indices of all faces in
  // a row. The sum of counts must therefore equal the length of connects.
  auto* m = new MeshData;
  m->setPoints(std::move(points));
  m->writableTopology().counts = std::move(counts);
  m->writableTopology().connects = std::move(connects);
  return m;
}

int clampTo(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

double inputNumber(NodeRec* n, const char* name) { return pull(topKey(n, n->attribute(name)))->asDouble(); }
// Converting a double beyond the range of int is undefined, so the value is limited to a million
// either way first, and NaN or infinity becomes 0. The mesh builders then apply their own tighter
// limits: 1e12 subdivisions become 1e6 here and 1000 there.
int inputCount(NodeRec* n, const char* name) {
  const double d = inputNumber(n, name);
  return std::isfinite(d) ? static_cast<int>(std::max(-1e6, std::min(1e6, d))) : 0;
}

// Chooses the builder by type name, and a name other than polyCube or polySphere goes to the
// cylinder. A new primitive type needs its own branch here. The input names must match those given
// in registerPrimitiveTypes, since they are looked up as strings.
MStatus primitiveCompute(NodeRec* n, const MPlug&, MDataBlock&) {
  MeshData* mesh = nullptr;
  const std::string& type = n->type->name;
  if (type == "polyCube")
    mesh = cubeMesh(inputNumber(n, "width"), inputNumber(n, "height"), inputNumber(n, "depth"));
  else if (type == "polySphere")
    mesh = sphereMesh(inputNumber(n, "radius"), inputCount(n, "subdivisionsAxis"), inputCount(n, "subdivisionsHeight"));
  else
    mesh = cylinderMesh(inputNumber(n, "radius"), inputNumber(n, "height"), inputCount(n, "subdivisionsAxis"),
                        inputCount(n, "subdivisionsHeight"), inputCount(n, "subdivisionsCaps"));
  // Holds a reference of its own until the function returns, so the mesh stays alive while the
  // slot takes it over.
  Ref<DataObj> hold(mesh);
  Slot* out = topSlot(n, n->attribute("output"));
  out->setData(mesh);
  out->flags &= ~Slot::kDirty;
  return MS::kSuccess;
}

// A history node: its numbers make the mesh on `output`.
void primitiveType(const char* name, unsigned int offset, std::vector<AttrDef*> inputs) {
  NodeType* t = makeType(name, offset, BaseKind::DG, MFn::kInvalid);
  AttrDef* out = output(typed("output", "out", MFnData::kMesh, false));
  for (AttrDef* a : inputs) add(t, a);
  add(t, out);
  // Every input is declared to affect the mesh, so changing any one of them calls for a rebuild.
  // An input left out here would change without the output following.
  for (AttrDef* a : inputs) declareAffects(t, a, out);
  t->builtinCompute = primitiveCompute;
}
}  // namespace

MeshData* cubeMesh(double width, double height, double depth) {
  // The cube is centred on the origin, so each size is halved: a width of 1 runs from -0.5 to 0.5.
  // Even point indices have the negative x and odd ones the positive.
  const double w = 0.5 * width, h = 0.5 * height, d = 0.5 * depth;
  return meshOf({{-w, -h, d}, {w, -h, d}, {-w, h, d}, {w, h, d}, {-w, h, -d}, {w, h, -d}, {-w, -h, -d}, {w, -h, -d}},
                {4, 4, 4, 4, 4, 4}, {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6, 6, 7, 1, 0, 1, 7, 5, 3, 6, 0, 2, 4});
}

// Rings from the bottom pole up, each `axis` points around y; then the poles.
MeshData* sphereMesh(double r, int sx, int sy) {
  // Three points are the least that close a ring, and three steps in height leave two rings
  // between the poles. Smaller, zero or negative counts are raised to 3, which also keeps the
  // divisions below away from zero.
  sx = clampTo(sx, 3, 1000);
  sy = clampTo(sy, 3, 1000);
  const double pi = 3.14159265358979323846;
  std::vector<MPoint> pts;
  // The poles are left out of the rings, since there a whole ring would fall on one point. With sy
  // = 20 this makes 19 rings, and j = 10 gives phi = 0, the equator.
  for (int j = 1; j < sy; ++j) {
    const double phi = -0.5 * pi + pi * j / sy;
    for (int i = 0; i < sx; ++i) {
      const double theta = 2 * pi * i / sx;
      // The minus sign on z makes the points run counter-clockwise seen from above. The face lists
      // below rely on that to wind outwards.
      pts.emplace_back(r * std::cos(phi) * std::cos(theta), r * std::sin(phi), -r * std::cos(phi) * std::sin(theta));
    }
  }
  // The bottom pole's index is the number of ring points so far. With the default 20 by 20 that is
  // 380, the top pole is 381 and the mesh has 382 points.
  const int bottom = static_cast<int>(pts.size());
  pts.emplace_back(0, -r, 0);
  pts.emplace_back(0, r, 0);
  const int top = bottom + 1;
  std::vector<int> counts, connects;
  // Rings count from 0 here, although the loop that made them started at j = 1. The remainder
  // joins the last point of a ring back to its first, so i + 1 needs no special case.
  auto at = [sx](int ring, int i) { return ring * sx + (i % sx); };
  for (int i = 0; i < sx; ++i) {
    counts.push_back(3);
    connects.insert(connects.end(), {at(0, i), bottom, at(0, i + 1)});
  }
  // Quads join each ring to the next, which is one band fewer than there are rings. For sy = 20
  // that is 18 bands of 20 quads, and with the two pole fans the sphere has 400 faces.
  for (int j = 0; j + 1 < sy - 1; ++j)
    for (int i = 0; i < sx; ++i) {
      counts.push_back(4);
      connects.insert(connects.end(), {at(j, i), at(j, i + 1), at(j + 1, i + 1), at(j + 1, i)});
    }
  // Ring sy - 2 is the last one. This fan lists the pole last, whereas the bottom fan puts it
  // between the two ring points, so both face outwards.
  for (int i = 0; i < sx; ++i) {
    counts.push_back(3);
    connects.insert(connects.end(), {at(sy - 2, i), at(sy - 2, i + 1), top});
  }
  return meshOf(std::move(pts), std::move(counts), std::move(connects));
}

// Rings of `axis` points from y = -height/2 up; caps of one polygon each, or
// with `caps` rings, a fan round a centre and quads outwards.
MeshData* cylinderMesh(double r, double height, int sx, int sy, int caps) {
  // The body needs at least one band, but caps may be 0, which selects the single-polygon ends.
  // Negative counts are raised to these minimums.
  sx = clampTo(sx, 3, 1000);
  sy = clampTo(sy, 1, 1000);
  caps = clampTo(caps, 0, 1000);
  const double pi = 3.14159265358979323846;
  std::vector<MPoint> pts;
  // Appends sx points at the end of pts, so a caller that needs the ring's first index must read
  // pts.size() beforehand.
  auto ring = [&](double y, double radius) {
    for (int i = 0; i < sx; ++i) {
      const double theta = 2 * pi * i / sx;
      pts.emplace_back(radius * std::cos(theta), y, -radius * std::sin(theta));
    }
  };
  // The loop includes j = sy, so sy bands have sy + 1 rings. The defaults (20 around, 1 high, no
  // cap rings) give 40 points and 22 faces.
  for (int j = 0; j <= sy; ++j) ring(-0.5 * height + height * j / sy, r);
  std::vector<int> counts, connects;
  // The first argument is the index of a ring's first point and not a ring number as in
  // sphereMesh, because cap rings are appended after the body.
  auto at = [sx](int ringStart, int i) { return ringStart + (i % sx); };
  for (int j = 0; j < sy; ++j)
    for (int i = 0; i < sx; ++i) {
      counts.push_back(4);
      connects.insert(connects.end(), {at(j * sx, i), at(j * sx, i + 1), at((j + 1) * sx, i + 1), at((j + 1) * sx, i)});
    }
  // Each cap faces away from the body: the bottom one down, the top one up.
  for (int end = 0; end < 2; ++end) {
    const double y = end ? 0.5 * height : -0.5 * height;
    // The caps start from the body's own first and last rings, so they share those points and the
    // surface stays joined at the edge.
    const int rim = end ? sy * sx : 0;
    // Faces are passed in the order that looks down, and the top cap reverses them. Both ends can
    // then use the same index lists.
    auto face = [&](std::vector<int> f) {
      if (end) std::reverse(f.begin(), f.end());
      counts.push_back(static_cast<int>(f.size()));
      connects.insert(connects.end(), f.begin(), f.end());
    };
    if (caps == 0) {
      std::vector<int> f;
      // Ring points run counter-clockwise seen from above, so listing them backwards turns the
      // polygon downwards.
      for (int i = sx - 1; i >= 0; --i) f.push_back(rim + i);
      face(std::move(f));
      continue;
    }
    // Inner rings from the rim inwards, then the centre.
    int outer = rim;
    // With caps = 3 and radius 1 the inner rings have radii 2/3 and 1/3, and the centre closes the
    // last one. With caps = 1 the loop doesn't run and the fan starts at the rim.
    for (int k = 1; k < caps; ++k) {
      const int inner = static_cast<int>(pts.size());
      ring(y, r * (caps - k) / caps);
      for (int i = 0; i < sx; ++i) face({at(outer, i + 1), at(outer, i), at(inner, i), at(inner, i + 1)});
      outer = inner;
    }
    // At this point outer is the innermost ring, or the rim itself if no inner ring was made.
    const int centre = static_cast<int>(pts.size());
    pts.emplace_back(0, y, 0);
    for (int i = 0; i < sx; ++i) face({at(outer, i + 1), at(outer, i), centre});
  }
  return meshOf(std::move(pts), std::move(counts), std::move(connects));
}

namespace {
// The names here are the ones primitiveCompute asks for, and a type must declare each one its
// branch reads. Subdivisions are integer attributes, though they are read through a double.
void registerPrimitiveTypes() {
  using D = MFnNumericData;
  primitiveType("polyCube", 20,
                {numeric("width", "w", D::kDouble, 1.0), numeric("height", "h", D::kDouble, 1.0),
                 numeric("depth", "d", D::kDouble, 1.0)});
  primitiveType("polySphere", 21,
                {numeric("radius", "r", D::kDouble, 1.0), numeric("subdivisionsAxis", "sa", D::kInt, 20),
                 numeric("subdivisionsHeight", "sh", D::kInt, 20)});
  primitiveType("polyCylinder", 22,
                {numeric("radius", "r", D::kDouble, 1.0), numeric("height", "h", D::kDouble, 2.0),
                 numeric("subdivisionsAxis", "sa", D::kInt, 20), numeric("subdivisionsHeight", "sh", D::kInt, 1),
                 numeric("subdivisionsCaps", "sc", D::kInt, 0)});
}
}  // namespace

// Registers the types that createDefaultNodes looks up, so it has to run first. The offsets passed
// along must all differ, as they become the type ids.
void registerBuiltinTypes() {
  NodeType* time = makeType("time", 1, BaseKind::DG, MFn::kTime);
  AttrDef* outTime = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, "outTime", "o");
  outTime->unit = MFnUnitAttribute::kTime;
  outTime->def.setTicks(kTicksPerFilmFrame);
  outTime->builtin = true;
  output(outTime);
  add(time, outTime);
  // The index is read after add has placed the attribute in the type.
  time->affected[outTime->index] = 1;  // follows the current or context time
  time->builtinCompute = timeCompute;

  makeType("transform", 2, BaseKind::Transform, MFn::kTransform);
  NodeType* joint = makeType("joint", 3, BaseKind::Transform, MFn::kJoint);
  const char* jn[3] = {"jointOrientX", "jointOrientY", "jointOrientZ"};
  const char* js[3] = {"jox", "joy", "joz"};
  add(joint, vector3("jointOrient", "jo", jn, js, 0.0, MFnUnitAttribute::kAngle));
  // The joint's extra rotation enters its local matrix and so the world matrix and both inverses.
  // The four names come from the transform base, and at() throws if one is missing.
  for (const char* out : {"matrix", "inverseMatrix", "worldMatrix", "worldInverseMatrix"})
    declareAffects(joint, joint->byName.at("jointOrient"), joint->byName.at(out));

  NodeType* mesh = makeType("mesh", 4, BaseKind::Shape, MFn::kMesh, {MFn::kSurface, MFn::kGeometric});
  geometryShape(mesh, MFnData::kMesh, "inMesh", "i", "outMesh", "o", "worldMesh", "w");
  NodeType* curve = makeType("nurbsCurve", 5, BaseKind::Shape, MFn::kNurbsCurve, {MFn::kCurve, MFn::kGeometric});
  geometryShape(curve, MFnData::kNurbsCurve, "create", "cr", "local", "l", "worldSpace", "ws");
  makeType("nurbsSurface", 6, BaseKind::Shape, MFn::kNurbsSurface, {MFn::kSurface, MFn::kGeometric});
  makeType("locator", 7, BaseKind::Locator, MFn::kLocator);

  field(makeType("uniformField", 8, BaseKind::Transform, MFn::kUniformField, {MFn::kField}), 1.0, 1.0, 0.0, 0.0);
  field(makeType("gravityField", 9, BaseKind::Transform, MFn::kGravity, {MFn::kField}), 9.8, 0.0, -1.0, 0.0);
  set(makeType("objectSet", 10, BaseKind::DG, MFn::kSet));
  set(makeType("shadingEngine", 11, BaseKind::DG, MFn::kShadingEngine, {MFn::kSet}));
  // The two curve types take offsets 14 and 15, which is why the next one used is 16.
  registerAnimCurveTypes(kBuiltinIds + 14);
  // Stands in for the nodes of types no loaded plug-in registers.
  makeType("unknown", 16, BaseKind::DG, MFn::kInvalid);
  makeType("unknownDag", 31, BaseKind::DAG, MFn::kInvalid);  // one a file gives a parent or children
  registerPrimitiveTypes();
}

void registerMatrixNodeTypes() {
  // Makes a repeated call harmless. The two types are registered together, so finding the first
  // stands for both.
  if (findType("decomposeMatrix")) return;
  NodeType* d = makeType("decomposeMatrix", 12, BaseKind::DG, MFn::kInvalid);
  AttrDef* in = matrixAttr("inputMatrix", "imat", false);
  add(d, in);
  const char* tn[3] = {"outputTranslateX", "outputTranslateY", "outputTranslateZ"};
  const char* ts[3] = {"otx", "oty", "otz"};
  const char* rn[3] = {"outputRotateX", "outputRotateY", "outputRotateZ"};
  const char* rs[3] = {"orx", "ory", "orz"};
  const char* sn[3] = {"outputScaleX", "outputScaleY", "outputScaleZ"};
  const char* ss[3] = {"osx", "osy", "osz"};
  // Scale defaults to 1 and the others to 0, which describes an identity matrix, the same result
  // decomposeCompute gives for an unset input.
  for (AttrDef* out : {vector3("outputTranslate", "ot", tn, ts, 0.0, MFnUnitAttribute::kDistance),
                       vector3("outputRotate", "or", rn, rs, 0.0, MFnUnitAttribute::kAngle),
                       vector3("outputScale", "os", sn, ss, 1.0, MFnUnitAttribute::kInvalid)}) {
    output(out);
    add(d, out);
    declareAffects(d, in, out);
  }
  d->builtinCompute = decomposeCompute;

  NodeType* m = makeType("multMatrix", 13, BaseKind::DG, MFn::kInvalid);
  AttrDef* mi = matrixAttr("matrixIn", "i", true);
  AttrDef* sum = output(matrixAttr("matrixSum", "o", false));
  add(m, mi);
  add(m, sum);
  declareAffects(m, mi, sum);
  m->builtinCompute = multCompute;
}

void createDefaultNodes() {
  const std::pair<const char*, const char*> defaults[] = {{"time", "time1"},
                                                          {"shadingEngine", "initialShadingGroup"}};
  for (const auto& [type, name] : defaults) {
    // A node that already has the name is kept, so calling this again adds no duplicates.
    if (findNode(name)) continue;
    // The Ref takes its reference before release gives one up, so the record stays alive until
    // addToScene has it.
    Ref<NodeRec> n(createNodeRecord(findType(type), nullptr));
    release(n.get());
    addToScene(n.get(), name);
  }
}

}  // namespace mstandin

using namespace mstandin;

// ---- MFnField
namespace {
// Checks on each call that the object is still a live field node, since it may have been deleted
// after the function set was attached. Returns null and reports kInvalidParameter otherwise. The
// status pointer may be null, as in setMagnitude.
NodeRec* F(const MFnBase& fn, MStatus* status) {
  NodeRec* n = nodeOf(fn.object());
  const bool ok = n && n->type->hasFn(MFn::kField) && n->state == NodeState::Live;
  setStatus(status, ok ? MS::kSuccess : MS::kInvalidParameter);
  return ok ? n : nullptr;
}
// Pulls the plug, so a connected or dirty value is brought up to date before it is read. An
// attribute the node lacks reads as 0. The key comes from keyFor because directionX and its
// siblings sit inside a compound.
double number(NodeRec* n, const char* name) {
  AttrDef* a = n->attribute(name);
  if (!a) return 0.0;
  PlugKey k = keyFor(n, a);
  return pull(k)->asDouble();
}
}  // namespace
MFnField::MFnField() {}
MFnField::MFnField(const MObject& object, MStatus* ReturnStatus) {
  // The object is stored even when the check fails. Later calls run the check again and report the
  // failure themselves.
  fObject = object;
  F(*this, ReturnStatus);
}
MFnField::MFnField(const MDagPath& path, MStatus* ReturnStatus) : MFnField(path.node(), ReturnStatus) {}
MFnField::~MFnField() {}
MFn::Type MFnField::type() const { return MFn::kField; }
// Gives one force per point, the same for all of them except under gravity, where it grows with
// the mass. Gravity's defaults and a mass of 2 give (0, -19.6, 0).
MStatus MFnField::getForceAtPoint(const MPointArray& point, const MVectorArray& velocity, const MDoubleArray& mass,
                                  MVectorArray& force, double) {
  MStatus s;
  NodeRec* n = F(*this, &s);
  if (!n) return s;
  const bool gravity = n->type->hasFn(MFn::kGravity);
  // Only gravity reads mass, so other fields accept a mass array of any length. On a mismatch the
  // force array is left as it was.
  if (gravity && mass.length() != point.length())
    return statusWith(MS::kInvalidParameter, "Gravity needs one mass per point");
  (void)velocity;
  MVector d(number(n, "directionX"), number(n, "directionY"), number(n, "directionZ"));
  // Only the heading of the direction counts, as its length is divided out. A zero direction can't
  // be normalized and stays zero, which makes every force zero.
  if (d.length() > 0) d.normalize();
  const MVector f = d * number(n, "magnitude");
  force.setLength(point.length());
  for (unsigned int i = 0; i < point.length(); ++i) force[i] = gravity ? f * mass[i] : f;
  return MS::kSuccess;
}
double MFnField::magnitude(MStatus* ReturnStatus) const {
  NodeRec* n = F(*this, ReturnStatus);
  return n ? number(n, "magnitude") : 0.0;
}
MStatus MFnField::setMagnitude(double magnitude) {
  NodeRec* n = F(*this, nullptr);
  if (!n) return MS::kInvalidParameter;
  Value v;
  v.setDouble(magnitude);
  // The value goes through the plug, so the result is the status of setting it and can be a
  // failure even on a valid field.
  return setPlugValue(topKey(n, n->attribute("magnitude")), v, true);
}
double MFnField::attenuation(MStatus* ReturnStatus) const {
  NodeRec* n = F(*this, ReturnStatus);
  return n ? number(n, "attenuation") : 0.0;
}
double MFnField::maxDistance(MStatus* ReturnStatus) const {
  NodeRec* n = F(*this, ReturnStatus);
  return n ? number(n, "maxDistance") : 0.0;
}
bool MFnField::perVertex(MStatus* ReturnStatus) const {
  // Called only to fill in the status, as the answer is the same for every field.
  F(*this, ReturnStatus);
  return false;
}
