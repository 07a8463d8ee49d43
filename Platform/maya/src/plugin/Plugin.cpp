// Plug-in records, registration of types, data, commands and draw
// overrides, and loading and unloading of plug-in libraries.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <maya/MDrawRegistry.h>
#include <maya/MFnPlugin.h>

#include "Internal.h"

namespace mstandin {

namespace {
// Names no plug-in type may take: the built-in node and data types.
const char* kBuiltinTypes[] = {"dependNode", "dagNode", "transform", "joint", "mesh", "nurbsCurve", "nurbsSurface",
                               "locator", "uniformField", "gravityField", "objectSet", "shadingEngine", "time",
                               "animCurveTL", "animCurveTA", "decomposeMatrix", "multMatrix", "geometryFilter",
                               "deformer", "shape", "mesh", "nurbsCurve", "matrix", "doubleArray", "intArray",
                               "pointArray", "vectorArray", "string", "stringArray", "componentList"};

// n is a std::string, so the entries are compared by text and not by address.
bool builtinTypeName(const std::string& n) {
  return std::find(std::begin(kBuiltinTypes), std::end(kBuiltinTypes), n) != std::end(kBuiltinTypes);
}

// Built-in type ids lie in a block of their own.
bool builtinTypeId(unsigned int id) { return id >= 0x4d000000u && id < 0x4e000000u; }

// Node types and data types share one set of names and, below, one set of ids: a data type cannot
// take the name of a node type, nor the reverse.
bool typeNameTaken(const std::string& n) { return builtinTypeName(n) || findType(n) || findDataType(n); }
bool typeIdTaken(unsigned int id) { return builtinTypeId(id) || findType(id) || findDataType(id); }

// Null for a null object or one of another kind. The kind check is what makes the cast valid, and
// the MFnPlugin methods turn the null into kInvalidParameter.
PluginRec* pluginOf(const MObject& object) {
  Object* o = objectOf(object);
  return o && o->kind == Object::Kind::Plugin ? static_cast<PluginRec*>(o) : nullptr;
}
}  // namespace

// ---- hooks that force a registration or its removal to fail
std::vector<RegistrationFailure>& registrationFailures() {
  // Allocated once and never freed, so no destructor runs for it at program exit.
  static auto* v = new std::vector<RegistrationFailure>;
  return *v;
}

// Success means no failure is forced and the caller carries on. A hook matches by name, or by the
// running number of the call among those of its kind.
MStatus forcedFailure(const std::string& kind, const std::string& name) {
  for (RegistrationFailure& f : registrationFailures()) {
    if (f.kind != kind) continue;
    // Counts each call that reaches this hook, matching or not. For which "#2" the first call
    // makes count 1 and passes; the second makes it 2 and gets the hook's code.
    ++f.count;
    if (f.which == name || f.which == "#" + std::to_string(f.count)) return MStatus(f.code);
  }
  return MS::kSuccess;
}

namespace {
// Releases the attributes a failed initialize function added. The type is about to be freed, while
// the attribute records can still be held elsewhere and must not point back to it.
void detachAttributes(NodeType* t, std::size_t inherited) {
  for (std::size_t i = inherited; i < t->attrs.size(); ++i) {
    AttrDef* a = t->attrs[i];
    // An entry that belongs to another owner is left alone.
    if (a->ownerType != t) continue;
    a->ownerType = nullptr;
    a->index = -1;
    a->slot = -1;
    a->plainType = 0;  // the type goes: no inline read may find the attribute
    a->plainSlot = -1;
    a->plainNumber = ObjectHead::kOther;
    a->plainRoute = 0;
  }
}

// Shared by registerNode, registerShape and registerTransform. The type is built and initialized
// outside the scene's tables and entered only after init succeeds, so a failed registration leaves
// no entry behind.
MStatus registerNodeType(const std::string& name, unsigned int id, MCreatorFunction creator, MInitializeFunction init,
                         BaseKind base, MFn::Type fnType, const std::string& kind, const MString* classification,
                         MCreatorFunction uiCreator, MCreateXformMatrixFunction xformCreator) {
  // Asked before the arguments are checked, so an invalid registration also counts towards a
  // numbered hook.
  if (MStatus f = forcedFailure(kind, name); !f) return f;
  if (name.empty() || typeNameTaken(name) || typeIdTaken(id) || !creator || !init) return MS::kFailure;
  // Shapes need their UI's creator, transforms their matrix's.
  if ((base == BaseKind::Shape && !uiCreator) || (base == BaseKind::Transform && !xformCreator)) return MS::kFailure;
  // Owns the type until it is moved into the table; any earlier return frees it.
  auto type = std::make_unique<NodeType>();
  NodeType* t = type.get();
  // Has to come first: the assignments below replace what was taken over from the base type.
  inheritType(t, baseType(base));
  t->builtinType = false;
  t->name = name;
  t->id = id;
  t->fnType = fnType;
  t->creator = creator;
  t->init = init;
  t->uiCreator = uiCreator;
  t->xformCreator = xformCreator;
  t->classification = classification ? str(*classification) : std::string();
  Scene& sc = scene();
  // The plug-in whose entry point is now running, as set by callEntry.
  t->plugin = sc.loading;
  // Marks where the type's own attributes begin, so it is read after inheritType and before init.
  // With 40 inherited and 3 added, detachAttributes visits 40 to 42.
  const std::size_t inherited = t->attrs.size();
  NodeType* previous = sc.initializing;
  // init takes no argument, so this is how attributes added during the call find their type. The
  // previous value is restored even if init throws.
  sc.initializing = t;
  MStatus st = MS::kFailure;
  try {
    st = init();
  } catch (const std::exception& e) {
    display(Message::kError, "The initialize function of node type '" + name + "' threw: " + e.what());
    st = MS::kFailure;
  } catch (...) {
    display(Message::kError, "The initialize function of node type '" + name + "' threw");
    st = MS::kFailure;
  }
  sc.initializing = previous;
  if (!st) {
    detachAttributes(t, inherited);
    return st;
  }
  // t stays valid after the move below, which passes on ownership without moving the object.
  sc.typesById[id] = t;
  sc.types[name] = std::move(type);
  return MS::kSuccess;
}

// Counts only nodes in the scene. Nodes held just by undo records are not included, which is why
// deregisterNodeType retires the type record and does not free it.
std::size_t liveNodesOf(const NodeType* t) {
  std::size_t n = 0;
  for (const Ref<NodeRec>& node : scene().nodes)
    if (node->type == t) ++n;
  return n;
}
}  // namespace

MStatus deregisterNodeType(unsigned int id, bool forcedFailures) {
  NodeType* t = findType(id);
  // Built-in types cannot be removed.
  if (!t || t->builtinType) return MS::kFailure;
  if (forcedFailures)
    if (MStatus f = forcedFailure("deregisterNode", t->name); !f) return f;
  if (liveNodesOf(t)) return statusWith(MS::kFailure, "Nodes of type '" + t->name + "' are in use");
  Scene& sc = scene();
  sc.typesById.erase(id);
  // The type record stays allocated: dead nodes in undo records may still
  // point at it.
  sc.retiredTypes.push_back(std::move(sc.types[t->name]));
  // Erases the entry the move left empty. t->name is still readable, since the record now lives in
  // retiredTypes.
  sc.types.erase(t->name);
  return MS::kSuccess;
}

}  // namespace mstandin

using namespace mstandin;

// ---- MFnPlugin
MFnPlugin::MFnPlugin() {}
MFnPlugin::MFnPlugin(MObject& object, const char* vendor, const char* version, const char* requiredApiVersion,
                     MStatus* ReturnStatus) {
  fObject = object;
  // Vendor and version are written to the shared plug-in record, not to this object, so another
  // MFnPlugin on the same plug-in reads them too. Null strings become "Unknown", and
  // requiredApiVersion is ignored.
  PluginRec* p = pluginOf(object);
  if (p) {
    p->vendor = vendor ? vendor : "Unknown";
    p->version = version ? version : "Unknown";
    (void)requiredApiVersion;
  }
  setStatus(ReturnStatus, p ? MS::kSuccess : MS::kInvalidParameter);
}
MFnPlugin::~MFnPlugin() {}
MFn::Type MFnPlugin::type() const { return MFn::kPlugin; }
MString MFnPlugin::vendor(MStatus* ReturnStatus) const {
  PluginRec* p = pluginOf(fObject);
  setStatus(ReturnStatus, p ? MS::kSuccess : MS::kInvalidParameter);
  return p ? mstr(p->vendor) : MString();
}
MString MFnPlugin::version(MStatus* ReturnStatus) const {
  PluginRec* p = pluginOf(fObject);
  setStatus(ReturnStatus, p ? MS::kSuccess : MS::kInvalidParameter);
  return p ? mstr(p->version) : MString();
}
// Gives the string the loader read from the library's MApiVersion symbol, not the version asked
// for in the constructor.
MString MFnPlugin::apiVersion(MStatus* ReturnStatus) const {
  PluginRec* p = pluginOf(fObject);
  setStatus(ReturnStatus, p ? MS::kSuccess : MS::kInvalidParameter);
  return p ? mstr(p->apiVersion) : MString();
}
MString MFnPlugin::name(MStatus* ReturnStatus) const {
  PluginRec* p = pluginOf(fObject);
  setStatus(ReturnStatus, p ? MS::kSuccess : MS::kInvalidParameter);
  return p ? mstr(p->name) : MString();
}
MString MFnPlugin::loadPath(MStatus* ReturnStatus) const {
  PluginRec* p = pluginOf(fObject);
  setStatus(ReturnStatus, p ? MS::kSuccess : MS::kInvalidParameter);
  // The directory only: "/opt/plug/foo.so" gives "/opt/plug". A built-in plug-in has no path and
  // gives an empty string.
  return p ? mstr(std::filesystem::path(p->path).parent_path().string()) : MString();
}
MStatus MFnPlugin::setName(const MString& newName, bool) {
  PluginRec* p = pluginOf(fObject);
  if (!p || newName.length() == 0) return MS::kInvalidParameter;
  // findPlugin compares against this name, so afterwards the plug-in is found by its new name or
  // its full path.
  p->name = str(newName);
  return MS::kSuccess;
}
MStatus MFnPlugin::setVersion(const MString& newVersion) {
  PluginRec* p = pluginOf(fObject);
  if (!p) return MS::kInvalidParameter;
  p->version = str(newVersion);
  return MS::kSuccess;
}
MStatus MFnPlugin::registerCommand(const MString& commandName, MCreatorFunction creatorFunction,
                                   MCreateSyntaxFunction createSyntaxFunction) {
  const std::string name = str(commandName);
  if (MStatus f = forcedFailure("registerCommand", name); !f) return f;
  Scene& sc = scene();
  // A name already in use is refused and not replaced, whether it belongs to a registered command
  // or a built-in one.
  if (name.empty() || !creatorFunction || sc.commands.count(name) || builtinCommand(name)) return MS::kFailure;
  sc.commands[name] = CommandRec{name, creatorFunction, createSyntaxFunction, sc.loading};
  return MS::kSuccess;
}
MStatus MFnPlugin::deregisterCommand(const MString& commandName) {
  const std::string name = str(commandName);
  Scene& sc = scene();
  // Checked before the hook, so an unknown command does not advance a hook's count;
  // registerCommand asks the hook first.
  if (!sc.commands.count(name)) return MS::kFailure;
  if (MStatus f = forcedFailure("deregisterCommand", name); !f) return f;
  sc.commands.erase(name);
  return MS::kSuccess;
}
MStatus MFnPlugin::registerNode(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction,
                                MInitializeFunction initFunction, MPxNode::Type type, const MString* classification) {
  BaseKind base;
  MFn::Type fn;
  // Picks the base type to inherit from and the function type to report. Deformers and geometry
  // filters report the same function type but inherit from different bases.
  switch (type) {
    case MPxNode::kDependNode: base = BaseKind::DG; fn = MFn::kPluginDependNode; break;
    case MPxNode::kDeformerNode: base = BaseKind::Deformer; fn = MFn::kPluginDeformerNode; break;
    case MPxNode::kGeometryFilter: base = BaseKind::GeometryFilter; fn = MFn::kPluginDeformerNode; break;
    case MPxNode::kLocatorNode: base = BaseKind::Locator; fn = MFn::kPluginLocatorNode; break;
    default:
      notImplemented("MFnPlugin::registerNode of this node kind");
      return MS::kNotImplemented;
  }
  // The two null creators are for shapes and transforms, the only bases for which registerNodeType
  // requires them.
  return registerNodeType(str(typeName), typeId.id(), creatorFunction, initFunction, base, fn, "registerNode",
                          classification, nullptr, nullptr);
}
MStatus MFnPlugin::registerShape(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction,
                                 MInitializeFunction initFunction, MCreatorFunction uiCreatorFunction,
                                 const MString* classification) {
  // Passes its own hook kind, so a failure can be forced for shapes apart from other nodes. A null
  // UI creator is refused in registerNodeType.
  return registerNodeType(str(typeName), typeId.id(), creatorFunction, initFunction, BaseKind::Shape,
                          MFn::kPluginShape, "registerShape", classification, uiCreatorFunction, nullptr);
}
MStatus MFnPlugin::registerTransform(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction,
                                     MInitializeFunction initFunction, MCreateXformMatrixFunction xformCreatorFunction,
                                     const MTypeId&, const MString* classification) {
  // The id of the matrix type is not used; only its creator is stored, and it must not be null.
  return registerNodeType(str(typeName), typeId.id(), creatorFunction, initFunction, BaseKind::Transform,
                          MFn::kPluginTransformNode, "registerTransform", classification, nullptr, xformCreatorFunction);
}
// Also the way to remove shape and transform types. True lets the hooks refuse, unlike the cleanup
// in unloadPlugin.
MStatus MFnPlugin::deregisterNode(const MTypeId& typeId) { return deregisterNodeType(typeId.id(), true); }
MStatus MFnPlugin::registerData(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction,
                                MPxData::Type type) {
  const std::string name = str(typeName);
  if (MStatus f = forcedFailure("registerData", name); !f) return f;
  // The id and name must be free among node types as well as data types.
  if (name.empty() || typeNameTaken(name) || typeIdTaken(typeId.id()) || !creatorFunction) return MS::kFailure;
  Scene& sc = scene();
  auto rec = std::make_unique<DataTypeRec>();
  rec->name = name;
  rec->id = typeId.id();
  rec->creator = creatorFunction;
  rec->kind = type;
  rec->plugin = sc.loading;
  // The raw pointer must be taken before the next line moves rec away and leaves it null.
  sc.dataById[rec->id] = rec.get();
  sc.dataTypes[name] = std::move(rec);
  return MS::kSuccess;
}
MStatus MFnPlugin::deregisterData(const MTypeId& typeId) {
  DataTypeRec* d = findDataType(typeId.id());
  if (!d) return MS::kFailure;
  // Asked before either table changes, so a forced failure leaves the type fully registered.
  if (MStatus f = forcedFailure("deregisterData", d->name); !f) return f;
  Scene& sc = scene();
  sc.dataById.erase(d->id);
  // Kept allocated: data objects of the type may outlive the registration.
  sc.retiredData.push_back(std::move(sc.dataTypes[d->name]));
  // d->name is still valid here, because the record was moved to the retired list and not freed.
  sc.dataTypes.erase(d->name);
  return MS::kSuccess;
}

// ---- MDrawRegistry
namespace MHWRender {
MStatus MDrawRegistry::registerDrawOverrideCreator(const MString& drawClassification, const MString& registrantId,
                                                   MDrawRegistry::DrawOverrideCreator creator) {
  const std::string c = str(drawClassification), r = str(registrantId);
  if (MStatus f = forcedFailure("registerDrawOverride", c); !f) return f;
  Scene& sc = scene();
  if (!creator || c.empty()) return MS::kFailure;
  // The pair of classification and registrant must be unique; the same classification may appear
  // again under another registrant.
  for (const DrawOverrideRec& d : sc.drawOverrides)
    if (d.classification == c && d.registrant == r) return MS::kFailure;
  // The creator is stored as an untyped pointer and has to be cast back to DrawOverrideCreator
  // before it is called.
  sc.drawOverrides.push_back({c, r, reinterpret_cast<void*>(creator), sc.loading});
  return MS::kSuccess;
}
MStatus MDrawRegistry::deregisterDrawOverrideCreator(const MString& drawClassification, const MString& registrantId) {
  const std::string c = str(drawClassification), r = str(registrantId);
  Scene& sc = scene();
  auto it = std::find_if(sc.drawOverrides.begin(), sc.drawOverrides.end(),
                         [&](const DrawOverrideRec& d) { return d.classification == c && d.registrant == r; });
  if (it == sc.drawOverrides.end()) return MS::kFailure;
  // Reached only when the pair was found, so a failed lookup does not advance a hook's count.
  if (MStatus f = forcedFailure("deregisterDrawOverride", c); !f) return f;
  sc.drawOverrides.erase(it);
  return MS::kSuccess;
}
}  // namespace MHWRender
