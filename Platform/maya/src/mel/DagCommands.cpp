// MEL commands of the DAG, geometry, selection and deformers: polyCube,
// polySphere, curve, spaceLocator, joint, uniformField, gravityField, rename,
// parent, xform, pointPosition, select, sets, deformer, reorderDeformers,
// referenceQuery.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <maya/MAngle.h>
#include <maya/MDistance.h>
#include <maya/MGlobal.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
using cmd::flag;
using cmd::has;
using cmd::syntax;
using cmd::error;
using cmd::number;
using cmd::strings;
using cmd::text;

// "pCube1" → "pCubeShape1"; "box" → "boxShape".
std::string shapeNameFor(const std::string& transform) {
  // Only trailing digits move behind "Shape", so digits inside a name stay put: "arm2_left10"
  // becomes "arm2_leftShape10". The cast is needed because std::isdigit is undefined for negative
  // char values. A name made of digits alone runs end down to 0, so "12" gives "Shape12".
  std::size_t end = transform.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(transform[end - 1]))) --end;
  return transform.substr(0, end) + "Shape" + transform.substr(end);
}

// A new record comes with a reference of its own. The Ref takes another and release drops the
// first, so the returned Ref is what keeps the record alive until log.add takes it in. An empty
// Ref comes back when creation yields nothing; no status is passed on.
Ref<NodeRec> record(const char* type) {
  Ref<NodeRec> n(createNodeRecord(findType(type), nullptr));
  if (n) release(n.get());
  return n;
}

// A transform named `name` with a shape of `shapeType` holding `geometry`.
MStatus makeShape(EditLog& log, const char* shapeType, const std::string& name, DataObj* geometry, NodeRec* parent,
                  Ref<NodeRec>& transform, Ref<NodeRec>& shape) {
  // Taking the Ref before anything can fail means each early return below lets go of freshly built
  // geometry. The pointer may be null, which makes a shape without data of its own.
  Ref<DataObj> hold(geometry);
  transform = record("transform");
  shape = record(shapeType);
  // Both parent links are set before the matching log.add, so each record enters the log with its
  // place in the hierarchy already fixed. The transform has to go in first because the shape hangs
  // below it.
  transform->parent = Ref<NodeRec>(parent);
  MStatus s = log.add(transform.get(), name);
  if (!s) return s;
  shape->parent = transform;
  // The shape's name comes from the record's name after the add, not from the requested one. If
  // the transform ended up as pCube2, the shape is asked for as pCubeShape2 and the pair stays
  // matched.
  if (!(s = log.add(shape.get(), shapeNameFor(transform->name)))) return s;
  if (geometry) {
    Value v;
    v.setData(geometry);
    // A mesh keeps its data on outMesh, any other shape type on local. Without geometry neither is
    // written, which leaves a history node free to feed the shape later.
    AttrDef* local = shape->attribute(shape->type->hasFn(MFn::kMesh) ? "outMesh" : "local");
    s = log.setValue(topKey(shape.get(), local), v);
  }
  return s;
}

// Writes the three children of a compound attribute one by one. The key starts at the compound,
// its second step names the child, and -1 means no array element. Values must already be in
// internal units, radians for angles. A failure on the second child leaves the first one written,
// so the caller has to roll the log back.
MStatus setTriple(EditLog& log, NodeRec* n, const char* attr, const double v[3]) {
  AttrDef* a = n->attribute(attr);
  for (int i = 0; i < 3; ++i) {
    PlugKey k = topKey(n, a);
    k.steps[1] = Step{a->children[static_cast<std::size_t>(i)], -1};
    k.depth = 2;
    Value x;
    x.setDouble(v[i]);
    if (MStatus s = log.setValue(k, x); !s) return s;
  }
  return MS::kSuccess;
}

// ---- transforms: a local matrix taken apart into the attributes that make it

MMatrix eulerXYZ(const double r[3]) {
  // MMatrix starts as identity, so just the four cells of each turning plane are filled. For the z
  // axis (2), i is 0 and j is 1; a quarter turn sets [0][1] to 1 and [1][0] to -1, which takes the
  // row vector (1,0,0) to (0,1,0).
  MMatrix m[3];
  for (int axis = 0; axis < 3; ++axis) {
    const double c = std::cos(r[axis]), s = std::sin(r[axis]);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    m[axis].matrix[i][i] = c;
    m[axis].matrix[j][j] = c;
    m[axis].matrix[i][j] = s;
    m[axis].matrix[j][i] = -s;
  }
  // Points are row vectors multiplied from the left, so this order turns about x first, then y,
  // then z. anglesOf relies on the same order to read the angles back.
  return m[0] * m[1] * m[2];
}

// The xyz angles of a rotation in the row-vector form Rx·Ry·Rz.
void anglesOf(const MMatrix& m, double r[3]) {
  // In Rx·Ry·Rz the cell [0][2] is minus the sine of the y angle. Rounding can push it slightly
  // past 1, where asin would return NaN, hence the clamp. The matrix must be a pure rotation,
  // without scale or mirror.
  r[1] = std::asin(std::max(-1.0, std::min(1.0, -m.matrix[0][2])));
  if (std::abs(m.matrix[0][2]) < 1 - 1e-12) {
    r[0] = std::atan2(m.matrix[1][2], m.matrix[2][2]);
    r[2] = std::atan2(m.matrix[0][1], m.matrix[0][0]);
  } else {
    // With y at ±90 degrees, x and z turn about the same line and just their combination can be
    // known. All of it is given to x and z is set to 0, which still rebuilds the same matrix. The
    // usual formula would call atan2 with both arguments near zero here.
    r[0] = std::atan2(-m.matrix[2][1], m.matrix[1][1]);
    r[2] = 0;
  }
}

// Translation, rotation and scale of a matrix without shear: M = S·R·T.
struct Parts {
  // Lengths are in internal units and angles in radians; callers convert to and from UI units.
  double t[3], r[3], s[3];
  MMatrix rotation;  // R alone
};
Parts partsOf(const MMatrix& m) {
  Parts p;
  MMatrix rot;
  for (int i = 0; i < 3; ++i) {
    p.t[i] = m.matrix[3][i];
    // Scale multiplies the rows, so each row's length is that axis' scale: a row (0,2,0) gives
    // scale 2 and the direction (0,1,0). A row of zero length has no direction and would divide by
    // zero, so it takes the identity row and keeps scale 0.
    p.s[i] = std::sqrt(m.matrix[i][0] * m.matrix[i][0] + m.matrix[i][1] * m.matrix[i][1] + m.matrix[i][2] * m.matrix[i][2]);
    for (int j = 0; j < 3; ++j) rot.matrix[i][j] = p.s[i] > 0 ? m.matrix[i][j] / p.s[i] : (i == j ? 1.0 : 0.0);
  }
  // The mirror always goes to x, whichever axis caused it, because the matrix cannot tell them
  // apart. A scale of (1,-1,1) comes back as (-1,1,1) with a half turn about z: diag(-1,1,1) times
  // diag(-1,-1,1) is again diag(1,-1,1). Without this step anglesOf would get a matrix that is no
  // rotation.
  if (rot.det3x3() < 0) {  // a mirror: one negative scale
    p.s[0] = -p.s[0];
    for (int j = 0; j < 3; ++j) rot.matrix[0][j] = -rot.matrix[0][j];
  }
  p.rotation = rot;
  anglesOf(rot, p.r);
  return p;
}

// The fallback covers node types that lack the attribute or whose attribute is not a compound of
// three. The value read is in internal units.
double componentOf(NodeRec* n, const char* attr, int i, double fallback) {
  AttrDef* a = n->attribute(attr);
  if (!a || a->children.size() != 3) return fallback;
  PlugKey k = topKey(n, a);
  k.steps[1] = Step{a->children[static_cast<std::size_t>(i)], -1};
  k.depth = 2;
  return pull(k)->asDouble();
}
// A missing attribute counts as three zero angles, so the result is then the identity and drops
// out of the products in localParts.
MMatrix axisOf(NodeRec* n, const char* attr) {
  const double r[3] = {componentOf(n, attr, 0, 0), componentOf(n, attr, 1, 0), componentOf(n, attr, 2, 0)};
  return eulerXYZ(r);
}

// The translate, rotate and scale that make `local` on transform `n`, whose
// rotate axis (or a joint's orient) stays as it is.
Parts localParts(NodeRec* n, const MMatrix& local) {
  Parts p = partsOf(local);
  // transform: S·RA·R·T, so R = RA⁻¹·(RA·R); joint: S·R·JO·T, so R = (R·JO)·JO⁻¹.
  const MMatrix rot = n->type->hasFn(MFn::kJoint) ? p.rotation * axisOf(n, "jointOrient").transpose()
                                                  : axisOf(n, "rotateAxis").transpose() * p.rotation;
  // From here r holds the values for the rotate attribute, while rotation is still the whole local
  // rotation including the axis or orient. The two agree just when that extra rotation is the
  // identity.
  anglesOf(rot, p.r);
  return p;
}

// Sets the chosen parts (t, r, s) of a transform from `local` through `log`.
MStatus setLocal(EditLog& log, NodeRec* n, const MMatrix& local, bool t, bool r, bool s) {
  // The matrix is taken apart as a whole even if one part is wanted, since scale has to be removed
  // before angles can be read. Parts not chosen get no write at all, so their attributes keep
  // their values.
  const Parts p = localParts(n, local);
  MStatus st;
  if (t && !(st = setTriple(log, n, "translate", p.t))) return st;
  if (r && !(st = setTriple(log, n, "rotate", p.r))) return st;
  if (s && !(st = setTriple(log, n, "scale", p.s))) return st;
  return st;
}

// The common end of the editing commands: one failed step takes back everything done through the
// log, so a command applies whole or not at all. Commands may return without it as long as they
// have not edited anything yet. The status comes in by value, so its message is still at hand
// after the rollback.
MStatus finish(EditLog& log, MStatus s, const char* command) {
  if (!s) {
    log.rollback();
    return error(command, str(s.errorString()), s.statusCode());
  }
  log.commit();
  return s;
}

// A polygon primitive: its transform and shape and, with construction
// history, the history node whose output feeds the shape. The new transform
// becomes the selection; the result names the transform and the history node.
MStatus makePrimitive(const ParsedArgs& p, const char* command, const char* defaultName, const char* historyType,
                      const std::vector<std::pair<const char*, double>>& values, MeshData* (*build)(const std::vector<double>&),
                      CommandResult& result) {
  // The order of values has two readers: the names go to attributes of the history node, and the
  // bare numbers go by position to build. For a cube, v[0] is width, v[1] height and v[2] depth.
  // Reordering a caller's list means changing its lambda too.
  std::vector<double> numbers;
  for (const auto& v : values) numbers.push_back(v.second);
  const bool history = cmd::boolean(p, "ch", true);
  EditLog log;
  Ref<NodeRec> t, shape, made;
  // With history the shape starts without data and its mesh arrives through the connection made
  // below. Without history, build runs at once and the result is stored on the shape, so no third
  // node is made.
  MStatus s = makeShape(log, "mesh", has(p, "n") ? text(p, "n") : defaultName, history ? nullptr : build(numbers), nullptr,
                        t, shape);
  if (s && history) {
    made = record(historyType);
    s = log.add(made.get(), "");
    for (std::size_t i = 0; s && i < values.size(); ++i) {
      Value v;
      // Counts travel as doubles as well, since the value list has a single number type; 20
      // subdivisions are set as 20.0.
      v.setDouble(values[i].second);
      s = log.setValue(topKey(made.get(), made->attribute(values[i].first)), v);
    }
    if (s) s = log.connect(topKey(made.get(), made->attribute("output")), topKey(shape.get(), shape->attribute("inMesh")));
  }
  // The selection is touched after this point alone, so a failed command leaves it as it was.
  if (!(s = finish(log, s, command))) return s;
  MSelectionList before, now;
  MGlobal::getActiveSelectionList(before);
  now.add(toMObject(t.get()));
  MGlobal::setActiveSelectionList(now);
  // Selection changes do not go through the EditLog, so they need an undo step of their own. The
  // lambdas hold copies of both lists, because the locals are gone by the time undo or redo runs.
  recordUndo([before] { MGlobal::setActiveSelectionList(before); }, [now] { MGlobal::setActiveSelectionList(now); });
  if (history)
    strings(result, {t->name, made->name});
  else
    strings(result, {t->name});
  return s;
}

// %g keeps six significant digits and drops trailing zeros, so 1000 prints as "1000" and not
// "1000.000000". The longest output, such as -1.23457e+308, fits the buffer easily.
std::string formatNumber(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// Both bounds are allowed values. A flag that was not given reads as lo and therefore passes; the
// command supplies its real default when it reads the flag again, as polySphere does with 20.
MStatus inRange(const char* command, const ParsedArgs& p, const char* f, const char* what, double lo, double hi) {
  const double v = number(p, f, lo);
  if (v < lo || v > hi)
    return error(command, std::string(what) + " must lie in " + formatNumber(lo) + " … " + formatNumber(hi),
                 MS::kInvalidParameter);
  return MS::kSuccess;
}

// ---- polyCube [-w] [-h] [-d] [-n] [-ch]
MStatus polyCubeCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("w", "width", {MSyntax::kDouble}), flag("h", "height", {MSyntax::kDouble}),
                                flag("d", "depth", {MSyntax::kDouble}), flag("n", "name", {MSyntax::kString}),
                                flag("ch", "constructionHistory", {MSyntax::kBoolean})},
                               0, 0),
                        args, p);
  if (!s) return s;
  return makePrimitive(p, "polyCube", "pCube1", "polyCube",
                       {{"width", number(p, "w", 1)}, {"height", number(p, "h", 1)}, {"depth", number(p, "d", 1)}},
                       [](const std::vector<double>& v) { return cubeMesh(v[0], v[1], v[2]); }, result);
}

// ---- polySphere [-r] [-sx] [-sy] [-n] [-ch]: rings from the bottom pole up
MStatus polySphereCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("r", "radius", {MSyntax::kDouble}), flag("sx", "subdivisionsX", {MSyntax::kLong}),
                                flag("sy", "subdivisionsY", {MSyntax::kLong}), flag("n", "name", {MSyntax::kString}),
                                flag("ch", "constructionHistory", {MSyntax::kBoolean})},
                               0, 0),
                        args, p);
  if (!s) return s;
  // The chain stops at the first failure with s holding that error. The check has to come before
  // makePrimitive, which uses the counts without testing them.
  if (!(s = inRange("polySphere", p, "sx", "Subdivisions", 3, 1000)) || !(s = inRange("polySphere", p, "sy", "Subdivisions", 3, 1000)))
    return s;
  return makePrimitive(p, "polySphere", "pSphere1", "polySphere",
                       {{"radius", number(p, "r", 1)}, {"subdivisionsAxis", number(p, "sx", 20)},
                        {"subdivisionsHeight", number(p, "sy", 20)}},
                       [](const std::vector<double>& v) {
                         // The counts were parsed as whole numbers and held to 3 … 1000 above, so
                         // the trip through double is exact and the casts lose nothing.
                         return sphereMesh(v[0], static_cast<int>(v[1]), static_cast<int>(v[2]));
                       },
                       result);
}

// ---- polyCylinder [-r] [-h] [-sx] [-sy] [-sz] [-n] [-ch]: around y, centred
MStatus polyCylinderCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("r", "radius", {MSyntax::kDouble}), flag("h", "height", {MSyntax::kDouble}),
                                flag("sx", "subdivisionsX", {MSyntax::kLong}), flag("sy", "subdivisionsY", {MSyntax::kLong}),
                                flag("sz", "subdivisionsZ", {MSyntax::kLong}), flag("n", "name", {MSyntax::kString}),
                                flag("ch", "constructionHistory", {MSyntax::kBoolean})},
                               0, 0),
                        args, p);
  if (!s) return s;
  // The lower bounds differ by meaning: a ring needs three sides to enclose an area, the height
  // needs at least one band, and the caps may have no subdivisions at all.
  if (!(s = inRange("polyCylinder", p, "sx", "Subdivisions around the axis", 3, 1000)) ||
      !(s = inRange("polyCylinder", p, "sy", "Subdivisions along the height", 1, 1000)) ||
      !(s = inRange("polyCylinder", p, "sz", "Subdivisions of the caps", 0, 1000)))
    return s;
  return makePrimitive(p, "polyCylinder", "pCylinder1", "polyCylinder",
                       {{"radius", number(p, "r", 1)}, {"height", number(p, "h", 2)}, {"subdivisionsAxis", number(p, "sx", 20)},
                        {"subdivisionsHeight", number(p, "sy", 1)}, {"subdivisionsCaps", number(p, "sz", 0)}},
                       [](const std::vector<double>& v) {
                         // The positions follow the list above: radius, height, then the counts
                         // around the axis, along the height and on the caps. Swapping two counts
                         // would still compile and give a wrong mesh.
                         return cylinderMesh(v[0], v[1], static_cast<int>(v[2]), static_cast<int>(v[3]), static_cast<int>(v[4]));
                       },
                       result);
}

// ---- curve [-d 1|3] -p x y z ... [-n]
MStatus curveCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("d", "degree", {MSyntax::kLong}),
                                flag("p", "point", {MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble}, true),
                                flag("k", "knot", {MSyntax::kDouble}, true), flag("n", "name", {MSyntax::kString})},
                               0, 0),
                        args, p);
  if (!s) return s;
  const int degree = static_cast<int>(number(p, "d", 3));
  if (degree != 1 && degree != 3) return error("curve", "Only degree 1 and 3 curves are supported", MS::kInvalidParameter);
  auto* c = new CurveData;
  // Owns the curve through the error returns below. makeShape wraps the same pointer in a Ref of
  // its own, which works because the count belongs to the object and not to the Ref.
  Ref<DataObj> hold(c);
  c->degree = degree;
  if (auto it = p.uses.find("p"); it != p.uses.end())
    for (const auto& use : it->second) {
      // Each use of -p adds one control vertex, in the order given on the command line.
      MPoint q;
      for (int i = 0; i < 3; ++i) {
        // A point written as "0 1 2" arrives as integers and one written as "0.5 1 2" as a mix, so
        // each argument is read by its own kind. The conversion to internal centimetres follows:
        // with metres as the UI unit, 1 is stored as 100.
        const Arg& a = use[static_cast<std::size_t>(i)];
        q[static_cast<unsigned int>(i)] = MDistance::uiToInternal(a.kind == Arg::Int ? static_cast<double>(a.i) : a.d);
      }
      c->cvs.push_back(q);
    }
  // A curve of degree d needs d + 1 control vertices to form one span: two for a line, four for a
  // cubic. Leaving out -p fails here too, with zero points, before any node is made.
  if (static_cast<int>(c->cvs.size()) < degree + 1)
    return error("curve", "A degree " + std::to_string(degree) + " curve needs at least " + std::to_string(degree + 1) + " points",
                 MS::kInvalidParameter);
  EditLog log;
  Ref<NodeRec> t, shape;
  s = makeShape(log, "nurbsCurve", has(p, "n") ? text(p, "n") : "curve1", c, nullptr, t, shape);
  if (!(s = finish(log, s, "curve"))) return s;
  result.kind = CommandResult::String;
  result.strings = {t->name};
  return s;
}

// ---- spaceLocator [-p x y z] [-n]
MStatus spaceLocatorCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("p", "position", {MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble}),
                                flag("n", "name", {MSyntax::kString})},
                               0, 0),
                        args, p);
  if (!s) return s;
  EditLog log;
  Ref<NodeRec> t, shape;
  s = makeShape(log, "locator", has(p, "n") ? text(p, "n") : "locator1", nullptr, nullptr, t, shape);
  if (s && has(p, "p")) {
    const double v[3] = {MDistance::uiToInternal(number(p, "p", 0, 0)), MDistance::uiToInternal(number(p, "p", 0, 1)),
                         MDistance::uiToInternal(number(p, "p", 0, 2))};
    // The position goes to the shape's localPosition, so the transform itself is not moved and its
    // translate keeps its default.
    s = setTriple(log, shape.get(), "localPosition", v);
  }
  if (!(s = finish(log, s, "spaceLocator"))) return s;
  strings(result, {t->name});
  return s;
}

// ---- joint [-p x y z] [-n]: under the selected joint, which it then replaces in the selection
MStatus jointCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("p", "position", {MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble}),
                                flag("n", "name", {MSyntax::kString})},
                               0, 0),
                        args, p);
  if (!s) return s;
  MSelectionList active;
  MGlobal::getActiveSelectionList(active);
  // Each joint in the list overwrites the one before, so the last selected joint becomes the
  // parent. Other nodes are passed over, and with no joint selected the new one has no parent.
  NodeRec* parent = nullptr;
  for (unsigned int i = 0; i < active.length(); ++i) {
    MObject o;
    active.getDependNode(i, o);
    if (NodeRec* n = nodeOf(o); n && n->type->hasFn(MFn::kJoint)) parent = n;
  }
  EditLog log;
  Ref<NodeRec> j = record("joint");
  j->parent = Ref<NodeRec>(parent);
  s = log.add(j.get(), has(p, "n") ? text(p, "n") : "joint1");
  if (s && has(p, "p")) {
    // The position is in world space: take away the parents' world matrix.
    MPoint at(MDistance::uiToInternal(number(p, "p", 0, 0)), MDistance::uiToInternal(number(p, "p", 0, 1)),
              MDistance::uiToInternal(number(p, "p", 0, 2)));
    // With the parent's world matrix moved 5 along x and not turned, -p 7 0 0 gives a translate of
    // 2 0 0. Multiplying on the right matches the row-vector convention used throughout.
    if (parent) at = at * worldMatrixOf(parent).inverse();
    const double v[3] = {at.x, at.y, at.z};
    s = setTriple(log, j.get(), "translate", v);
  }
  if (!(s = finish(log, s, "joint"))) return s;
  MSelectionList now;
  now.add(toMObject(j.get()));
  // The list read at the start serves as the undo state; it was taken before the new joint
  // existed.
  MSelectionList before = active;
  MGlobal::setActiveSelectionList(now);
  recordUndo([before] { MGlobal::setActiveSelectionList(before); }, [now] { MGlobal::setActiveSelectionList(now); });
  result.kind = CommandResult::String;
  result.strings = {j->name};
  return s;
}

// ---- uniformField / gravityField [-m] [-dx -dy -dz] [-n]
MStatus fieldCmd(const char* type, const std::vector<Arg>& args, CommandResult& result) {
  // Shared by both field commands; the node type also serves as the command name in errors and,
  // with "1" added, as the default node name, as in gravityField1.
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("m", "magnitude", {MSyntax::kDouble}), flag("dx", "directionX", {MSyntax::kDouble}),
                                flag("dy", "directionY", {MSyntax::kDouble}), flag("dz", "directionZ", {MSyntax::kDouble}),
                                flag("n", "name", {MSyntax::kString})},
                               0, 0),
                        args, p);
  if (!s) return s;
  EditLog log;
  Ref<NodeRec> f = record(type);
  s = log.add(f.get(), has(p, "n") ? text(p, "n") : std::string(type) + "1");
  // s is captured by reference, so after one failed write the later calls do nothing and finish
  // reports the first error. A flag that was not given leaves the attribute at the type's own
  // default.
  auto set = [&](const char* attr, const char* fl) {
    if (!s || !has(p, fl)) return;
    AttrDef* a = f->attribute(attr);
    Value v;
    v.setDouble(number(p, fl, 0));
    s = log.setValue(keyFor(f.get(), a), v);
  };
  set("magnitude", "m");
  set("directionX", "dx");
  set("directionY", "dy");
  set("directionZ", "dz");
  if (!(s = finish(log, s, type))) return s;
  strings(result, {f->name});
  return s;
}
MStatus uniformFieldCmd(const std::vector<Arg>& args, CommandResult& result) { return fieldCmd("uniformField", args, result); }
MStatus gravityFieldCmd(const std::vector<Arg>& args, CommandResult& result) { return fieldCmd("gravityField", args, result); }

// Succeeds just when exactly one node matches. Otherwise it returns null and puts the reason in s,
// so callers test the pointer and return s. On success s is not touched.
NodeRec* named(const std::string& command, const std::string& name, MStatus& s) {
  std::vector<NodeRec*> found = findNodes(name);
  if (found.size() == 1) return found[0];
  s = error(command, found.empty() ? "No object matches name: " + name : "More than one object matches name: " + name,
            MS::kInvalidParameter);
  return nullptr;
}

// ---- rename old new
MStatus renameCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({}, 2, 2), args, p);
  if (!s) return s;
  NodeRec* n = named("rename", p.objects[0], s);
  if (!n) return s;
  EditLog log;
  s = log.rename(n, p.objects[1]);
  if (!(s = finish(log, s, "rename"))) return s;
  result.kind = CommandResult::String;
  // The name is read back from the node rather than echoed from the argument, so the caller learns
  // the name the node really has after the rename.
  result.strings = {n->name};
  return s;
}

// ---- parent [-a | -r] [-s] child... parent; parent -w child...: by default
// a child keeps its place in the world; -r keeps its local transform.
MStatus parentCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("w", "world"), flag("a", "absolute"), flag("r", "relative"), flag("s", "shape")}, 1),
                        args, p);
  if (!s) return s;
  if (has(p, "a") && has(p, "r")) return error("parent", "Give -absolute or -relative, not both", MS::kInvalidParameter);
  const bool world = has(p, "w");
  // Keeping the world place is the default, so -a has no effect beyond the conflict check above.
  const bool keepWorld = !has(p, "r");
  if (!world && p.objects.size() < 2) return error("parent", "Give the objects and then their new parent", MS::kInvalidParameter);
  NodeRec* parent = nullptr;
  if (!world && !(parent = named("parent", p.objects.back(), s))) return s;
  if (parent && !isDag(parent)) return error("parent", "'" + parent->name + "' is not a DAG node", MS::kInvalidParameter);
  EditLog log;
  std::vector<std::string> names;
  // With -w every object is a child; otherwise the last one is the parent and is left out, so "a b
  // c" moves a and b under c.
  const std::size_t count = world ? p.objects.size() : p.objects.size() - 1;
  for (std::size_t i = 0; s && i < count; ++i) {
    NodeRec* child = named("parent", p.objects[i], s);
    // Leaving the loop with s set makes finish roll back the children already moved, so a wrong
    // third name also undoes the first two.
    if (!child) break;
    if (!isDag(child)) {
      s = error("parent", "'" + child->name + "' is not a DAG node", MS::kInvalidParameter);
      break;
    }
    // A shape has no translate, rotate or scale to correct, so it just changes parent.
    const bool adjust = keepWorld && child->type->hasFn(MFn::kTransform);
    // This has to be read before reparent, since afterwards the child's world matrix already
    // includes the new parent.
    const MMatrix before = adjust ? worldMatrixOf(child) : MMatrix();
    if (!(s = log.reparent(child, parent))) break;
    if (adjust) {
      const MMatrix parentWorld = parent ? worldMatrixOf(parent) : MMatrix();
      // World is local times parent, so the new local matrix is the old world matrix times the
      // inverse of the parent's. A child at x 5 put under a parent at x 3 gets a translate of 2.
      // Under the world the parent matrix is the identity and the old world matrix becomes the
      // local one.
      s = setLocal(log, child, before * parentWorld.inverse(), true, true, true);
    }
    names.push_back(child->name);
  }
  if (!(s = finish(log, s, "parent"))) return s;
  strings(result, names);
  return s;
}

// The one transform an object names (a transform, or a shape's parent).
NodeRec* transformNamed(const std::string& command, const std::string& name, MStatus& s) {
  // Null with s set covers both failures: a name that does not match exactly one node, and a node
  // without the transform function set, such as a shape.
  NodeRec* n = named(command, name, s);
  if (n && !n->type->hasFn(MFn::kTransform)) {
    s = error(command, "'" + name + "' is not a transform", MS::kInvalidParameter);
    return nullptr;
  }
  return n;
}

// ---- xform [-q] [-ws | -os] [-t x y z] [-ro x y z] [-s x y z] [-m] objects
// (the active list when none are named); values in UI units.
MStatus xformCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  const std::vector<MSyntax::MArgType> three = {MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble};
  SyntaxImpl sx = syntax({flag("t", "translation", three), flag("ro", "rotation", three), flag("s", "scale", three),
                          flag("m", "matrix"), flag("ws", "worldSpace"), flag("os", "objectSpace")},
                         0, 0xffffffffu, true);
  MStatus s = parseArgs(sx, args, p);
  if (!s) return s;
  if (has(p, "ws") && has(p, "os")) return error("xform", "Give -worldSpace or -objectSpace, not both", MS::kInvalidParameter);
  const bool ws = has(p, "ws");
  std::vector<std::string> names = p.objects;
  // The selection is turned into names so that it takes the same path as typed objects. DAG nodes
  // use a partial path because a bare name may match several nodes, which named refuses. A
  // selected node that is not a transform makes the whole command fail.
  if (names.empty()) {
    MSelectionList& active = activeSelection();
    for (unsigned int i = 0; i < active.length(); ++i) {
      MObject o;
      active.getDependNode(i, o);
      if (NodeRec* n = nodeOf(o)) names.push_back(isDag(n) ? partialPath(n) : n->name);
    }
  }
  if (names.empty()) return error("xform", "Name a transform or select one", MS::kInvalidParameter);
  // All names are resolved before the first query or edit, so one wrong name means nothing is
  // changed.
  std::vector<NodeRec*> nodes;
  for (const std::string& name : names) {
    NodeRec* n = transformNamed("xform", name, s);
    if (!n) return s;
    nodes.push_back(n);
  }
  if (p.query) {
    // The bools add up as 0 or 1 each. Exactly one may be asked for because the result is a flat
    // list of numbers without labels.
    const int asked = has(p, "t") + has(p, "ro") + has(p, "s") + has(p, "m");
    if (asked != 1) return error("xform", "Query one of -translation, -rotation, -scale or -matrix", MS::kInvalidParameter);
    result.kind = CommandResult::DoubleArray;
    for (NodeRec* n : nodes) {
      const MMatrix local = localMatrixOf(n);
      const MMatrix m = ws ? worldMatrixOf(n) : local;
      if (has(p, "m")) {
        // The matrix is listed row by row, so entry 6 is [1][2]. Entries 12 to 14 are the
        // translation in row 3 and are lengths, so just these are converted to UI units.
        for (int i = 0; i < 16; ++i)
          result.doubles.push_back(i >= 12 && i < 15 ? MDistance::internalToUI(m.matrix[3][i - 12]) : m.matrix[i / 4][i % 4]);
        continue;
      }
      double v[3];
      // These parts are used for world space. In object space the attributes are read directly,
      // because taking a matrix apart can return other numbers for the same pose: a rotate of 370
      // degrees would come back as 10.
      const Parts parts = partsOf(m);
      for (int i = 0; i < 3; ++i) {
        if (has(p, "t"))
          v[i] = MDistance::internalToUI(ws ? parts.t[i] : componentOf(n, "translate", i, 0));
        else if (has(p, "ro"))
          v[i] = MAngle(ws ? parts.r[i] : componentOf(n, "rotate", i, 0)).as(MAngle::uiUnit());
        else
          v[i] = ws ? parts.s[i] : componentOf(n, "scale", i, 1);
      }
      // Several objects give one run of numbers, three per object in the order named.
      result.doubles.insert(result.doubles.end(), v, v + 3);
    }
    return MS::kSuccess;
  }
  if (has(p, "m")) return error("xform", "-matrix can only be queried here", MS::kInvalidParameter);
  auto given = [&](const char* f, int i) { return number(p, f, 0, static_cast<unsigned int>(i)); };
  EditLog log;
  for (NodeRec* n : nodes) {
    // Object space values are the attributes themselves, so they are written after unit conversion
    // without any matrix work. On a failed write the break leads to finish, which takes back the
    // earlier objects as well.
    if (!ws) {
      double v[3];
      if (has(p, "t")) {
        for (int i = 0; i < 3; ++i) v[i] = MDistance::uiToInternal(given("t", i));
        if (!(s = setTriple(log, n, "translate", v))) break;
      }
      if (has(p, "ro")) {
        for (int i = 0; i < 3; ++i) v[i] = MAngle(given("ro", i), MAngle::uiUnit()).asRadians();
        if (!(s = setTriple(log, n, "rotate", v))) break;
      }
      if (has(p, "s")) {
        for (int i = 0; i < 3; ++i) v[i] = given("s", i);
        if (!(s = setTriple(log, n, "scale", v))) break;
      }
      continue;
    }
    // In world space: the world matrix with the given parts replaced, brought
    // back under the parent; only the given attributes change.
    Parts w = partsOf(worldMatrixOf(n));
    // The rotation is kept as a matrix, so when -ro is not given it goes into the new world matrix
    // without a detour through angles.
    MMatrix rotation = w.rotation;
    if (has(p, "t"))
      for (int i = 0; i < 3; ++i) w.t[i] = MDistance::uiToInternal(given("t", i));
    if (has(p, "ro")) {
      double r[3];
      for (int i = 0; i < 3; ++i) r[i] = MAngle(given("ro", i), MAngle::uiUnit()).asRadians();
      rotation = eulerXYZ(r);
    }
    if (has(p, "s"))
      for (int i = 0; i < 3; ++i) w.s[i] = given("s", i);
    // Builds S·R·T directly: scaling row i of the rotation is the same as multiplying by S from
    // the left, and row 3 takes the translation. With no rotation and a scale of (2,1,1), row 0
    // becomes (2,0,0).
    MMatrix world = rotation;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) world.matrix[i][j] *= w.s[i];
      world.matrix[3][i] = w.t[i];
    }
    // A top-level node has no parent matrix to take away, so the identity stands in. With a parent
    // at x 4 and no turn, a world x of 10 is written as a translate of 6.
    const MMatrix parentWorld = n->parent ? worldMatrixOf(n->parent.get()) : MMatrix();
    if (!(s = setLocal(log, n, world * parentWorld.inverse(), has(p, "t"), has(p, "ro"), has(p, "s")))) break;
  }
  return finish(log, s, "xform");
}

// ---- pointPosition [-w | -l] shape.vtx[i] | shape.cv[i]: where a vertex is, in UI units
MStatus pointPositionCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("w", "world"), flag("l", "local")}, 1, 1), args, p);
  if (!s) return s;
  if (has(p, "w") && has(p, "l")) return error("pointPosition", "Give -world or -local, not both", MS::kInvalidParameter);
  const std::string& name = p.objects[0];
  // For "pCube1.vtx[12]" the dot is at 6 and the bracket at 10, so kind becomes "vtx" and digits
  // "12". The bracket search starts at the dot; a name with no dot is refused just below, and that
  // test comes before name.back(), which must not see an empty string.
  const std::size_t dot = name.find('.');
  const std::size_t open = name.find('[', dot == std::string::npos ? 0 : dot);
  if (dot == std::string::npos || open == std::string::npos || name.back() != ']')
    return error("pointPosition", "Name one vertex or control vertex, as in pCube1.vtx[0]: " + name, MS::kInvalidParameter);
  const std::string kind = name.substr(dot + 1, open - dot - 1);
  const std::string digits = name.substr(open + 1, name.size() - open - 2);
  // Allowing digits alone refuses ranges such as 0:3 and wildcards. At most nine digits means the
  // largest value is 999999999, which fits even a 32-bit unsigned long, so std::stoul cannot
  // throw.
  if ((kind != "vtx" && kind != "cv") || digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return error("pointPosition", "Name one vertex or control vertex, as in pCube1.vtx[0]: " + name, MS::kInvalidParameter);
  const std::size_t index = std::stoul(digits);
  NodeRec* n = named("pointPosition", name.substr(0, dot), s);
  if (!n) return s;
  // Either a transform or its shape may be named. A null shape, or one of the wrong kind for vtx
  // or cv, leaves points null and ends in the error below.
  NodeRec* shape = isDag(n) ? shapeBelow(n, nullptr) : nullptr;
  const std::vector<MPoint>* points = nullptr;
  if (shape && kind == "vtx")
    if (MeshData* m = shapeMesh(shape)) points = &m->points();
  if (shape && kind == "cv")
    if (CurveData* c = shapeCurve(shape)) points = &c->cvs;
  if (!points) return error("pointPosition", "'" + name.substr(0, dot) + "' has no " + (kind == "vtx" ? "mesh" : "curve"), MS::kInvalidParameter);
  if (index >= points->size())
    return error("pointPosition", name + " is past the last of " + std::to_string(points->size()) + " points", MS::kInvalidParameter);
  MPoint at = (*points)[index];
  // World space is the default, so -w matters just for the conflict check. The shape's matrix is
  // used and the point is a copy, so the stored geometry stays unchanged.
  if (!has(p, "l")) at = at * worldMatrixOf(shape);
  result.kind = CommandResult::DoubleArray;
  result.doubles = {MDistance::internalToUI(at.x), MDistance::internalToUI(at.y), MDistance::internalToUI(at.z)};
  return MS::kSuccess;
}

// ---- select [-r | -add | -d | -tgl | -cl] objects...; -r alone clears
MStatus selectCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("r", "replace"), flag("add", "add"), flag("af", "addFirst"), flag("d", "deselect"),
                                flag("tgl", "toggle"), flag("cl", "clear"), flag("ne", "noExpand")}),
                        args, p);
  if (!s) return s;
  MSelectionList items;
  for (const std::string& o : p.objects) {
    // Cuts off a component, so "pCube1.vtx[0]" is checked as "pCube1"; without a dot, find returns
    // npos and substr keeps the whole name. Names with * or ? are meant to match several nodes and
    // skip the check.
    const std::string nodePart = o.substr(0, o.find('.'));
    if (nodePart.find_first_of("*?") == std::string::npos && findNodes(nodePart).size() > 1)
      return error("select", "More than one object matches name: " + nodePart, MS::kInvalidParameter);
    s = items.add(mstr(o));
    if (!s) return error("select", str(s.errorString()), MS::kInvalidParameter);
  }
  MSelectionList before;
  MGlobal::getActiveSelectionList(before);
  // Later tests override earlier ones, so with conflicting flags the order of strength is clear,
  // toggle, deselect, add, replace. With no flags and no objects an empty list replaces the
  // selection, which clears it.
  MGlobal::ListAdjustment how = MGlobal::kReplaceList;
  if (has(p, "add") || has(p, "af")) how = MGlobal::kAddToList;
  if (has(p, "d")) how = MGlobal::kRemoveFromList;
  if (has(p, "tgl")) how = MGlobal::kXORWithList;
  // Objects given along with -cl are dropped here, though they were looked up above and a wrong
  // name still fails.
  if (has(p, "cl")) items.clear(), how = MGlobal::kReplaceList;
  MGlobal::setActiveSelectionList(items, how);
  // The resulting list is read back because after an add or toggle it differs from items. Redo
  // sets this list outright; toggling again would depend on what is selected at that moment.
  MSelectionList after;
  MGlobal::getActiveSelectionList(after);
  recordUndo([before] { MGlobal::setActiveSelectionList(before); }, [after] { MGlobal::setActiveSelectionList(after); });
  return MS::kSuccess;
}

// The shapes named by objects (a shape, or a transform's one shape).
bool shapesOf(const std::string& command, const std::vector<std::string>& names, std::vector<NodeRec*>& out, MStatus& s) {
  // Stops at the first name that fails, with s set and out perhaps partly filled, so callers
  // return at once and do not use the list.
  for (const std::string& name : names) {
    NodeRec* n = named(command, name, s);
    if (!n) return false;
    NodeRec* shape = isDag(n) ? shapeBelow(n, nullptr) : nullptr;
    if (!shape || !(shape->type->hasFn(MFn::kMesh) || shape->type->hasFn(MFn::kNurbsCurve))) {
      s = error(command, "No deformable geometry below '" + name + "'", MS::kInvalidParameter);
      return false;
    }
    out.push_back(shape);
  }
  return true;
}

// ---- sets [-n name] objects; sets -e (-forceElement | -add | -rm) set objects
MStatus setsCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("e", "edit"), flag("fe", "forceElement", {MSyntax::kString}),
                                flag("add", "add", {MSyntax::kString}), flag("rm", "remove", {MSyntax::kString}),
                                flag("n", "name", {MSyntax::kString}), flag("em", "empty")}),
                        args, p);
  if (!s) return s;
  EditLog log;
  NodeRec* set = nullptr;
  // Records which editing flag was given, and its argument names the set; the plain objects are
  // the members, as in sets -e -add set1 pCube1. If several are given, -fe wins over -add and -add
  // over -rm.
  const char* target = has(p, "fe") ? "fe" : has(p, "add") ? "add" : has(p, "rm") ? "rm" : nullptr;
  if (has(p, "e")) {
    if (!target) return error("sets", "Give -forceElement, -add or -rm with -e", MS::kInvalidParameter);
    if (!(set = named("sets", text(p, target), s))) return s;
    if (!set->type->hasFn(MFn::kSet)) return error("sets", "'" + set->name + "' is not a set", MS::kInvalidParameter);
  } else {
    Ref<NodeRec> made = record("objectSet");
    if (!(s = log.add(made.get(), has(p, "n") ? text(p, "n") : "set1"))) return finish(log, s, "sets");
    // The raw pointer is used after made goes out of scope, so it counts on the log keeping the
    // added record alive.
    set = made.get();
  }
  for (const std::string& name : p.objects) {
    NodeRec* n = named("sets", name, s);
    if (!n) return finish(log, s, "sets");
    if (!isDag(n)) {
      PlugKey member = topKey(set, set->attribute("dnSetMembers"));
      if (target && std::string(target) == "rm") continue;
      s = log.connect(topKey(n, n->attribute("message")), member);
      continue;
    }
    // Naming a transform puts its shape into the set; a transform with no shape below it becomes a
    // member itself.
    NodeRec* shape = shapeBelow(n, nullptr);
    NodeRec* item = shape ? shape : n;
    PlugKey group = topKey(item, item->attribute("instObjGroups"));
    // Membership runs from element 0 of instObjGroups, and the contains tests below also catch
    // connections from plugs beneath it. The loops walk a copy of item->out because disconnecting
    // changes that list while it is being read. Forcing cuts connections to shading engines alone,
    // so membership in ordinary sets survives.
    group.steps[0].index = 0;
    // Forcing moves the object out of the other shading groups first.
    for (Connection* c : std::vector<Connection*>(item->out))
      if (group.contains(c->src) && c->dst.node->type->hasFn(MFn::kShadingEngine) && target && std::string(target) == "fe")
        log.disconnect(c->src, c->dst);
    // Removal cuts just the connections that end in this set and then skips the connect below,
    // which would put the object straight back.
    if (target && std::string(target) == "rm") {
      for (Connection* c : std::vector<Connection*>(item->out))
        if (group.contains(c->src) && c->dst.node == set) log.disconnect(c->src, c->dst);
      continue;
    }
    s = log.connect(group, topKey(set, set->attribute("dagSetMembers")));
    if (!s) break;
  }
  if (!(s = finish(log, s, "sets"))) return s;
  result.kind = CommandResult::String;
  result.strings = {set->name};
  return s;
}

// ---- deformer -type T [-n name] objects; deformer -e [-rm] -g object D
MStatus deformerCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("typ", "type", {MSyntax::kString}), flag("n", "name", {MSyntax::kString}),
                                flag("e", "edit"), flag("rm", "remove"), flag("g", "geometry", {MSyntax::kString}, true)}),
                        args, p);
  if (!s) return s;
  EditLog log;
  NodeRec* d = nullptr;
  std::vector<std::string> geometry;
  if (auto it = p.uses.find("g"); it != p.uses.end())
    for (const auto& use : it->second) geometry.push_back(use[0].text());
  // In edit mode the one plain object is the deformer and the geometry comes from -g. When
  // creating, the plain objects are the geometry and replace whatever -g collected.
  if (has(p, "e")) {
    if (p.objects.size() != 1) return error("deformer", "Give the deformer to edit", MS::kInvalidParameter);
    if (!(d = named("deformer", p.objects[0], s))) return s;
    if (!isDeformer(d)) return error("deformer", "'" + d->name + "' is not a deformer", MS::kInvalidParameter);
  } else {
    geometry = p.objects;
    NodeType* t = findType(text(p, "typ"));
    if (!t || !(t->base == BaseKind::GeometryFilter || t->base == BaseKind::Deformer))
      return error("deformer", "'" + text(p, "typ") + "' is not a deformer type", MS::kInvalidParameter);
    if (geometry.empty()) return error("deformer", "Give the geometry to deform", MS::kInvalidParameter);
  }
  // The geometry is resolved before a deformer is made, so a wrong name leaves no new node behind.
  std::vector<NodeRec*> shapes;
  if (!shapesOf("deformer", geometry, shapes, s)) return s;
  if (!d) {
    // Unlike record, this passes the status along, so a failed creation can report its code. The
    // release plays the same part as in record.
    Ref<NodeRec> made(createNodeRecord(findType(text(p, "typ")), &s));
    if (!made) return error("deformer", "Cannot create a node of type " + text(p, "typ"), s.statusCode());
    release(made.get());
    if (!(s = log.add(made.get(), has(p, "n") ? text(p, "n") : ""))) return finish(log, s, "deformer");
    d = made.get();
  }
  for (NodeRec* shape : shapes) {
    // Each shape is bound or unbound on its own. If one fails, the rollback in finish covers the
    // shapes before it and a newly made deformer.
    s = has(p, "rm") ? unbindDeformer(log, d, shape) : bindDeformer(log, d, shape);
    if (!s) break;
  }
  if (!(s = finish(log, s, "deformer"))) return s;
  strings(result, {d->name});
  return s;
}

// ---- reorderDeformers d1 d2 objects: d2 goes just before d1
MStatus reorderDeformersCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({}, 3), args, p);
  if (!s) return s;
  NodeRec* before = named("reorderDeformers", p.objects[0], s);
  // Skipping the second lookup after a failed first one keeps the first error in s, and the single
  // null test below then covers both.
  NodeRec* moved = before ? named("reorderDeformers", p.objects[1], s) : nullptr;
  if (!moved) return s;
  std::vector<NodeRec*> shapes;
  // At least three objects are required by the syntax, so the list from index 2 on is never empty.
  if (!shapesOf("reorderDeformers", std::vector<std::string>(p.objects.begin() + 2, p.objects.end()), shapes, s)) return s;
  EditLog log;
  // The order is changed shape by shape, and a failure on one takes back the change on the others.
  for (NodeRec* shape : shapes)
    if (!(s = reorderDeformers(log, before, moved, shape))) break;
  return finish(log, s, "reorderDeformers");
}

// ---- referenceQuery -isNodeReferenced node
MStatus referenceQueryCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("inr", "isNodeReferenced")}, 1, 1), args, p);
  if (!s) return s;
  if (!has(p, "inr")) return error("referenceQuery", "Only -isNodeReferenced is supported", MS::kInvalidParameter);
  NodeRec* n = named("referenceQuery", p.objects[0], s);
  if (!n) return s;
  result.kind = CommandResult::Int;
  result.ints = {n->referenced ? 1 : 0};
  return MS::kSuccess;
}

struct Entry {
  const char* name;
  Builtin fn;
};
// Adding a command takes a function with the Builtin signature and a row here. The order of rows
// has no effect because the names all differ.
const Entry kDagBuiltins[] = {
    {"polyCube", polyCubeCmd},       {"polySphere", polySphereCmd},         {"polyCylinder", polyCylinderCmd},
    {"curve", curveCmd},
    {"spaceLocator", spaceLocatorCmd}, {"joint", jointCmd},                 {"uniformField", uniformFieldCmd},
    {"gravityField", gravityFieldCmd}, {"rename", renameCmd},               {"parent", parentCmd},
    {"select", selectCmd},           {"sets", setsCmd},                     {"deformer", deformerCmd},
    {"reorderDeformers", reorderDeformersCmd}, {"referenceQuery", referenceQueryCmd},
    {"xform", xformCmd},             {"pointPosition", pointPositionCmd},
};
}  // namespace

// The one function here visible outside the unnamed namespace. It compares whole names, case
// included, and returns null for a name that is not in the table.
Builtin findDagBuiltin(const std::string& name) {
  for (const Entry& e : kDagBuiltins)
    if (name == e.name) return e.fn;
  return nullptr;
}

}  // namespace mstandin::mel
