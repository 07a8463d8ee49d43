// MEL commands of the DAG, geometry, selection and deformers: polyCube,
// polySphere, curve, spaceLocator, joint, uniformField, gravityField, rename,
// parent, select, sets, deformer, reorderDeformers, referenceQuery.
#include <algorithm>
#include <cmath>
#include <cstdlib>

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
  std::size_t end = transform.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(transform[end - 1]))) --end;
  return transform.substr(0, end) + "Shape" + transform.substr(end);
}

Ref<NodeRec> record(const char* type) {
  Ref<NodeRec> n(createNodeRecord(findType(type), nullptr));
  if (n) release(n.get());
  return n;
}

// A transform named `name` with a shape of `shapeType` holding `geometry`.
MStatus makeShape(EditLog& log, const char* shapeType, const std::string& name, DataObj* geometry, NodeRec* parent,
                  Ref<NodeRec>& transform, Ref<NodeRec>& shape) {
  Ref<DataObj> hold(geometry);
  transform = record("transform");
  shape = record(shapeType);
  transform->parent = Ref<NodeRec>(parent);
  MStatus s = log.add(transform.get(), name);
  if (!s) return s;
  shape->parent = transform;
  if (!(s = log.add(shape.get(), shapeNameFor(transform->name)))) return s;
  if (geometry) {
    Value v;
    v.setData(geometry);
    AttrDef* local = shape->attribute(shape->type->hasFn(MFn::kMesh) ? "outMesh" : "local");
    s = log.setValue(topKey(shape.get(), local), v);
  }
  return s;
}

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

MeshData* meshFrom(std::vector<MPoint> points, std::vector<int> counts, std::vector<int> connects) {
  auto* m = new MeshData;
  m->setPoints(std::move(points));
  m->writableTopology().counts = std::move(counts);
  m->writableTopology().connects = std::move(connects);
  return m;
}

MStatus finish(EditLog& log, MStatus s, const char* command) {
  if (!s) {
    log.rollback();
    return error(command, str(s.errorString()), s.statusCode());
  }
  log.commit();
  return s;
}

// ---- polyCube [-w] [-h] [-d] [-n]
MStatus polyCubeCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("w", "width", {MSyntax::kDouble}), flag("h", "height", {MSyntax::kDouble}),
                                flag("d", "depth", {MSyntax::kDouble}), flag("n", "name", {MSyntax::kString}),
                                flag("ch", "constructionHistory", {MSyntax::kBoolean})},
                               0, 0),
                        args, p);
  if (!s) return s;
  const double w = 0.5 * number(p, "w", 1), h = 0.5 * number(p, "h", 1), d = 0.5 * number(p, "d", 1);
  std::vector<MPoint> pts = {{-w, -h, d}, {w, -h, d}, {-w, h, d}, {w, h, d},
                             {-w, h, -d}, {w, h, -d}, {-w, -h, -d}, {w, -h, -d}};
  EditLog log;
  Ref<NodeRec> t, shape;
  s = makeShape(log, "mesh", has(p, "n") ? text(p, "n") : "pCube1",
                meshFrom(std::move(pts), {4, 4, 4, 4, 4, 4},
                         {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6, 6, 7, 1, 0, 1, 7, 5, 3, 6, 0, 2, 4}),
                nullptr, t, shape);
  if (!(s = finish(log, s, "polyCube"))) return s;
  strings(result, {t->name});
  return s;
}

// ---- polySphere [-r] [-sx] [-sy] [-n]: rings from the bottom pole up
MStatus polySphereCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("r", "radius", {MSyntax::kDouble}), flag("sx", "subdivisionsX", {MSyntax::kLong}),
                                flag("sy", "subdivisionsY", {MSyntax::kLong}), flag("n", "name", {MSyntax::kString}),
                                flag("ch", "constructionHistory", {MSyntax::kBoolean})},
                               0, 0),
                        args, p);
  if (!s) return s;
  const double r = number(p, "r", 1);
  const int sx = static_cast<int>(number(p, "sx", 20)), sy = static_cast<int>(number(p, "sy", 20));
  if (sx < 3 || sy < 3 || sx > 1000 || sy > 1000) return error("polySphere", "Subdivisions must lie in 3 … 1000", MS::kInvalidParameter);
  const double pi = 3.14159265358979323846;
  std::vector<MPoint> pts;
  for (int j = 1; j < sy; ++j) {
    const double phi = -0.5 * pi + pi * j / sy;
    for (int i = 0; i < sx; ++i) {
      const double theta = 2 * pi * i / sx;
      pts.emplace_back(r * std::cos(phi) * std::cos(theta), r * std::sin(phi), -r * std::cos(phi) * std::sin(theta));
    }
  }
  const int bottom = static_cast<int>(pts.size());
  pts.emplace_back(0, -r, 0);
  pts.emplace_back(0, r, 0);
  const int top = bottom + 1;
  std::vector<int> counts, connects;
  auto at = [sx](int ring, int i) { return ring * sx + (i % sx); };
  for (int i = 0; i < sx; ++i) {
    counts.push_back(3);
    connects.insert(connects.end(), {at(0, i), bottom, at(0, i + 1)});
  }
  for (int j = 0; j + 1 < sy - 1; ++j)
    for (int i = 0; i < sx; ++i) {
      counts.push_back(4);
      connects.insert(connects.end(), {at(j, i), at(j, i + 1), at(j + 1, i + 1), at(j + 1, i)});
    }
  for (int i = 0; i < sx; ++i) {
    counts.push_back(3);
    connects.insert(connects.end(), {at(sy - 2, i), at(sy - 2, i + 1), top});
  }
  EditLog log;
  Ref<NodeRec> t, shape;
  s = makeShape(log, "mesh", has(p, "n") ? text(p, "n") : "pSphere1", meshFrom(std::move(pts), counts, connects), nullptr,
                t, shape);
  if (!(s = finish(log, s, "polySphere"))) return s;
  strings(result, {t->name});
  return s;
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
  Ref<DataObj> hold(c);
  c->degree = degree;
  if (auto it = p.uses.find("p"); it != p.uses.end())
    for (const auto& use : it->second) {
      MPoint q;
      for (int i = 0; i < 3; ++i) {
        const Arg& a = use[static_cast<std::size_t>(i)];
        q[static_cast<unsigned int>(i)] = MDistance::uiToInternal(a.kind == Arg::Int ? static_cast<double>(a.i) : a.d);
      }
      c->cvs.push_back(q);
    }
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
    if (parent) at = at * worldMatrixOf(parent).inverse();
    const double v[3] = {at.x, at.y, at.z};
    s = setTriple(log, j.get(), "translate", v);
  }
  if (!(s = finish(log, s, "joint"))) return s;
  MSelectionList now;
  now.add(toMObject(j.get()));
  MSelectionList before = active;
  MGlobal::setActiveSelectionList(now);
  recordUndo([before] { MGlobal::setActiveSelectionList(before); }, [now] { MGlobal::setActiveSelectionList(now); });
  result.kind = CommandResult::String;
  result.strings = {j->name};
  return s;
}

// ---- uniformField / gravityField [-m] [-dx -dy -dz] [-n]
MStatus fieldCmd(const char* type, const std::vector<Arg>& args, CommandResult& result) {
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
  result.strings = {n->name};
  return s;
}

// ---- parent child... parent; parent -w child...
MStatus parentCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("w", "world"), flag("r", "relative"), flag("s", "shape")}, 1), args, p);
  if (!s) return s;
  const bool world = has(p, "w");
  if (!world && p.objects.size() < 2) return error("parent", "Give the objects and then their new parent", MS::kInvalidParameter);
  NodeRec* parent = nullptr;
  if (!world && !(parent = named("parent", p.objects.back(), s))) return s;
  EditLog log;
  std::vector<std::string> names;
  const std::size_t count = world ? p.objects.size() : p.objects.size() - 1;
  for (std::size_t i = 0; s && i < count; ++i) {
    NodeRec* child = named("parent", p.objects[i], s);
    if (!child) break;
    s = log.reparent(child, parent);
    names.push_back(child->name);
  }
  if (!(s = finish(log, s, "parent"))) return s;
  strings(result, names);
  return s;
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
    const std::string nodePart = o.substr(0, o.find('.'));
    if (nodePart.find_first_of("*?") == std::string::npos && findNodes(nodePart).size() > 1)
      return error("select", "More than one object matches name: " + nodePart, MS::kInvalidParameter);
    s = items.add(mstr(o));
    if (!s) return error("select", str(s.errorString()), MS::kInvalidParameter);
  }
  MSelectionList before;
  MGlobal::getActiveSelectionList(before);
  MGlobal::ListAdjustment how = MGlobal::kReplaceList;
  if (has(p, "add") || has(p, "af")) how = MGlobal::kAddToList;
  if (has(p, "d")) how = MGlobal::kRemoveFromList;
  if (has(p, "tgl")) how = MGlobal::kXORWithList;
  if (has(p, "cl")) items.clear(), how = MGlobal::kReplaceList;
  MGlobal::setActiveSelectionList(items, how);
  MSelectionList after;
  MGlobal::getActiveSelectionList(after);
  recordUndo([before] { MGlobal::setActiveSelectionList(before); }, [after] { MGlobal::setActiveSelectionList(after); });
  return MS::kSuccess;
}

// The shapes named by objects (a shape, or a transform's one shape).
bool shapesOf(const std::string& command, const std::vector<std::string>& names, std::vector<NodeRec*>& out, MStatus& s) {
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
  const char* target = has(p, "fe") ? "fe" : has(p, "add") ? "add" : has(p, "rm") ? "rm" : nullptr;
  if (has(p, "e")) {
    if (!target) return error("sets", "Give -forceElement, -add or -rm with -e", MS::kInvalidParameter);
    if (!(set = named("sets", text(p, target), s))) return s;
    if (!set->type->hasFn(MFn::kSet)) return error("sets", "'" + set->name + "' is not a set", MS::kInvalidParameter);
  } else {
    Ref<NodeRec> made = record("objectSet");
    if (!(s = log.add(made.get(), has(p, "n") ? text(p, "n") : "set1"))) return finish(log, s, "sets");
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
    NodeRec* shape = shapeBelow(n, nullptr);
    NodeRec* item = shape ? shape : n;
    PlugKey group = topKey(item, item->attribute("instObjGroups"));
    group.steps[0].index = 0;
    // Forcing moves the object out of the other shading groups first.
    for (Connection* c : std::vector<Connection*>(item->out))
      if (group.contains(c->src) && c->dst.node->type->hasFn(MFn::kShadingEngine) && target && std::string(target) == "fe")
        log.disconnect(c->src, c->dst);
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
  std::vector<NodeRec*> shapes;
  if (!shapesOf("deformer", geometry, shapes, s)) return s;
  if (!d) {
    Ref<NodeRec> made(createNodeRecord(findType(text(p, "typ")), &s));
    if (!made) return error("deformer", "Cannot create a node of type " + text(p, "typ"), s.statusCode());
    release(made.get());
    if (!(s = log.add(made.get(), has(p, "n") ? text(p, "n") : ""))) return finish(log, s, "deformer");
    d = made.get();
  }
  for (NodeRec* shape : shapes) {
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
  NodeRec* moved = before ? named("reorderDeformers", p.objects[1], s) : nullptr;
  if (!moved) return s;
  std::vector<NodeRec*> shapes;
  if (!shapesOf("reorderDeformers", std::vector<std::string>(p.objects.begin() + 2, p.objects.end()), shapes, s)) return s;
  EditLog log;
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
const Entry kDagBuiltins[] = {
    {"polyCube", polyCubeCmd},       {"polySphere", polySphereCmd},         {"curve", curveCmd},
    {"spaceLocator", spaceLocatorCmd}, {"joint", jointCmd},                 {"uniformField", uniformFieldCmd},
    {"gravityField", gravityFieldCmd}, {"rename", renameCmd},               {"parent", parentCmd},
    {"select", selectCmd},           {"sets", setsCmd},                     {"deformer", deformerCmd},
    {"reorderDeformers", reorderDeformersCmd}, {"referenceQuery", referenceQueryCmd},
};
}  // namespace

Builtin findDagBuiltin(const std::string& name) {
  for (const Entry& e : kDagBuiltins)
    if (name == e.name) return e.fn;
  return nullptr;
}

}  // namespace mstandin::mel
