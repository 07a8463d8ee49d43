// Drawing on refresh: each drawable node's Viewport 2.0 override with the
// user-data lifetime Maya gives it, or the legacy viewport's draw calls;
// display style and status; the draw-dirty counters; the hooks.
#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>

#include <maya/MDagPath.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRegistry.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MFrameContext.h>
#include <maya/MHWGeometryUtilities.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>
#include <maya/MPointArray.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MUserData.h>
#include <maya/MViewport2Renderer.h>

#include "command/Args.h"
#include "draw/Draw.h"
#include "maya_standin/DrawLog.h"

using namespace mstandin;

namespace mstandin {

// Runs the plug-ins' drawing code on a refresh and keeps what it drew as text records. The
// process-wide DrawSettings hold the mode, the pass counter and the current targets, while a
// DrawState on each node holds its override, user data, shape UI and last recording. drawScene
// collects the live nodes, then sends each one that can be drawn through drawOverride or
// drawLegacy. Exceptions thrown by the drawing calls become error records, so one node cannot stop
// the rest. The hooks at the end change the settings and read the records back by node or for the
// whole frame.
DrawSettings& drawSettings() {
  static DrawSettings settings;
  return settings;
}

namespace {

// What an exception says, for an error record.
std::string whatOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// The pointer is cleared before the delete, so a destructor that calls back into the drawing code
// finds no half-destroyed object, and the object cannot be deleted twice. Null is accepted.
template <typename T>
void deleteGuarded(T*& object, const char* what) {
  T* o = object;
  object = nullptr;
  if (!o) return;
  try {
    delete o;
  } catch (...) {
    display(Message::kError, std::string("A ") + what + " destructor threw; the exception was dropped");
  }
}

bool drawing = false;  // a refresh is drawing: M3dView::refresh does not start another

}  // namespace

// The user data goes first, while the override that made it still exists.
DrawState::~DrawState() {
  deleteGuarded(data, "draw data");
  deleteGuarded(override, "draw override");
  deleteGuarded(ui, "shape UI");
}

// Creates the state on first use, so asking for it has a side effect. Code that only wants to
// look, such as drawLog, tests node->draw instead.
DrawState& drawStateOf(NodeRec* node) {
  if (!node->draw) node->draw = new DrawState;
  return *node->draw;
}

void releaseDrawState(NodeRec* node) {
  DrawSettings& st = drawSettings();
  if (node == st.current) {  // deleted by its own drawing code: released when that returns
    st.releaseCurrent = true;
    return;
  }
  DrawState* d = node->draw;
  // Detached before the delete, so plug-in destructors that reach the node no longer find the
  // state being destroyed.
  node->draw = nullptr;
  delete d;
}

// Covers state built by the plug-in's code and state on nodes of its types, which may differ: an
// override can come from another plug-in than the node type. The node list is copied because
// destructors run during the loop.
void releasePluginDrawStates(PluginRec* plugin) {
  for (NodeRec* n : std::vector<NodeRec*>(scene().allNodes))
    if (n->draw && (n->draw->plugin == plugin || n->type->plugin == plugin)) releaseDrawState(n);
}

namespace {

// The override creator registered for a node's draw classification (one of
// its ':'-separated parts); null when none.
const DrawOverrideRec* overrideFor(const NodeType* type) {
  const std::string& c = type->classification;
  if (c.empty()) return nullptr;
  std::size_t start = 0;
  // Takes the parts from left to right, and the first with a registered creator wins. For "a:bc"
  // the parts span 0 to 1 and 2 to 4; start then becomes 5, past the size of 4, and the loop ends.
  while (start <= c.size()) {
    std::size_t end = c.find(':', start);
    if (end == std::string::npos) end = c.size();
    for (const DrawOverrideRec& d : scene().drawOverrides)
      if (d.creator && d.classification.size() == end - start && c.compare(start, end - start, d.classification) == 0)
        return &d;
    start = end + 1;
  }
  return nullptr;
}

MDagPath pathTo(NodeRec* n) {
  MDagPath p;
  MDagPath::getAPathTo(toMObject(n), p);
  return p;
}

// Viewport 2.0: isBounded, boundingBox, prepareForDraw with the old data,
// addUIDrawables into the node's recording.
void drawOverride(NodeRec* n, const DrawOverrideRec& rec) {
  // A function rather than a string: the path is built only when an error needs it.
  auto path = [n] { return fullPath(n); };
  DrawState& ds = drawStateOf(n);
  // Another creator is registered than the one that made this override. Both old objects are
  // dropped, and an earlier creator failure no longer counts against the new one.
  if (ds.creator != rec.creator) {
    deleteGuarded(ds.data, "draw data");
    deleteGuarded(ds.override, "draw override");
    ds.creator = rec.creator;
    ds.plugin = rec.plugin;
    ds.creatorFailed = false;
  }
  // A creator that failed is not called again on later refreshes; only a change of creator clears
  // the flag.
  if (!ds.override && !ds.creatorFailed) {
    auto creator = reinterpret_cast<MHWRender::MDrawRegistry::DrawOverrideCreator>(rec.creator);
    try {
      ds.override = creator(toMObject(n));
      if (!ds.override)
        display(Message::kError, "The draw override creator of '" + rec.classification + "' made no override for '" +
                                      path() + "'");
    } catch (...) {
      display(Message::kError, "The draw override creator of '" + rec.classification + "' threw for '" + path() +
                                    "': " + whatOf(std::current_exception()));
    }
    ds.creatorFailed = !ds.override;  // one error per node
  }
  if (!ds.override) return;
  // Marks the node as drawn in this refresh, which is how drawFrame picks it. The legacy records
  // must be emptied too, because drawLog prefers them whenever there are any.
  ds.drawnPass = drawSettings().pass;
  ds.legacy.clear();
  ds.gl.clear();
  Recording& r = ds.recording;
  r.clear();
  r.owner = n;
  static const MDagPath camera;  // no camera: the drawing is not rendered
  const MDagPath objPath = pathTo(n);
  const MHWRender::MFrameContext frame;
  // Names the plug-in call in progress, so the one catch block below can say which of them threw.
  const char* stage = "isBounded";
  try {
    if (ds.override->isBounded(objPath, camera)) {
      stage = "boundingBox";
      const MBoundingBox box = ds.override->boundingBox(objPath, camera);
      Recording::Call& c = r.add(Recording::kBounds);
      // The box's minimum corner goes into d[0] to d[2] and its maximum corner into d[4] to d[6].
      c.d[0] = box.min().x, c.d[1] = box.min().y, c.d[2] = box.min().z;
      c.d[4] = box.max().x, c.d[5] = box.max().y, c.d[6] = box.max().z;
    }
    stage = "prepareForDraw";
    MUserData* old = ds.data;
    MUserData* fresh = ds.override->prepareForDraw(objPath, camera, frame, old);
    // The override may return the old data, changed or not, and then it lives on. If it returns
    // something else or null, the old object is deleted here. If it throws, ds.data still holds
    // the old object for the next refresh.
    if (old && fresh != old) deleteGuarded(old, "draw data");  // not returned again
    ds.data = fresh;
    stage = "hasUIDrawables";
    if (!drawSettings().prepareOnly && ds.override->hasUIDrawables()) {
      stage = "addUIDrawables";
      MHWRender::MUIDrawManager manager;
      void*& impl = Access::fImpl(manager);
      // The manager only borrows the node's recording. The pointer is taken back on the normal way
      // out and on a throw, before the manager is destroyed.
      impl = &r;
      try {
        ds.override->addUIDrawables(objPath, manager, frame, ds.data);
      } catch (...) {
        impl = nullptr;
        throw;
      }
      impl = nullptr;
    }
  } catch (...) {
    display(Message::kError,
            std::string(stage) + " of the draw override of '" + path() + "' threw: " + whatOf(std::current_exception()));
  }
  // Reached after an exception as well, so a throw between beginDrawable and endDrawable is
  // reported as unbalanced too.
  if (r.open > 0) {
    const std::string text = "Unbalanced beginDrawable/endDrawable in the drawing of '" + path() + "': " +
                              std::to_string(r.open) + " left open";
    r.addText(r.add(Recording::kError), text);
    display(Message::kError, text);
  }
  // Data marked for deletion after use lasts for one refresh, and the next prepareForDraw gets
  // null as its old data. Other data is kept and handed back.
  if (ds.data && ds.data->deleteAfterUse()) deleteGuarded(ds.data, "draw data");
}

// The legacy viewport's style for the frame context's style bits.
M3dView::DisplayStyle legacyStyle(unsigned int bits) {
  if (bits & MHWRender::MFrameContext::kBoundingBox) return M3dView::kBoundingBox;
  if (bits & MHWRender::MFrameContext::kFlatShaded) return M3dView::kFlatShaded;
  if (bits & MHWRender::MFrameContext::kGouraudShaded) return M3dView::kGouraudShaded;
  if (bits & MHWRender::MFrameContext::kWireFrame) return M3dView::kWireFrame;
  return M3dView::kPoints;
}

// The legacy viewport: a locator's draw, or a shape UI's draw requests each
// drawn in turn; M3dView and GL records go to the node.
void drawLegacy(NodeRec* n, const std::string& path) {
  auto* locator = n->type->base == BaseKind::Locator ? dynamic_cast<MPxLocatorNode*>(n->user) : nullptr;
  auto* shape = n->type->base == BaseKind::Shape && n->type->uiCreator ? dynamic_cast<MPxSurfaceShape*>(n->user) : nullptr;
  // Leaves before a draw state is made, so nodes with nothing to draw here stay without one.
  if (!locator && !shape) return;
  DrawState& ds = drawStateOf(n);
  ds.drawnPass = drawSettings().pass;
  ds.recording.clear();
  ds.legacy.clear();
  ds.gl.clear();
  DrawSettings& st = drawSettings();
  // While the targets are set, the view and GL records made by the plug-in land in this node's
  // state. The depth counters start at zero so that an imbalance is charged to the right node.
  st.legacyTarget = &ds.legacy;
  st.glTarget = &ds.gl;
  st.legacyNode = path;
  st.attribDepth = st.glDepth = 0;
  const MDagPath objPath = pathTo(n);
  M3dView view = M3dView::active3dView();
  const M3dView::DisplayStyle style = legacyStyle(st.style);
  const auto status = static_cast<M3dView::DisplayStatus>(MHWRender::MGeometryUtilities::displayStatus(objPath));
  const char* stage = "draw";
  try {
    if (locator) {
      locator->draw(view, objPath, style, status);
    } else {
      // The UI is made at the first drawing and kept. If the creator fails, ds.ui stays null, so
      // the next refresh tries again.
      if (!ds.ui) {
        stage = "the shape UI creator";
        ds.ui = static_cast<MPxSurfaceShapeUI*>(n->type->uiCreator());
        if (!ds.ui) throw std::runtime_error("it made no UI");
        Access::fShape(*ds.ui) = shape;
        // Remembered so that unloading this plug-in also releases the UI its code made.
        ds.plugin = n->type->plugin;
      }
      MDrawInfo info = makeDrawInfo(objPath, style, status, view, false);
      MDrawRequestQueue queue;
      stage = "getDrawRequests";
      ds.ui->getDrawRequests(info, false, queue);
      stage = "draw";
      // Each request is taken off the queue before it is drawn, and the loop runs until none is
      // left.
      while (!queue.isEmpty()) {
        const MDrawRequest request = queue.remove();
        ds.ui->draw(request, view);
      }
    }
  } catch (...) {
    glError(std::string(stage) + " of '" + path + "' threw: " + whatOf(std::current_exception()));
  }
  if (st.attribDepth > 0) glError("glPushAttrib without glPopAttrib in the drawing of '" + path + "'");
  if (st.glDepth > 0) glError("M3dView::beginGL without endGL in the drawing of '" + path + "'");
  // The targets point into the node's draw state, which drawScene may release right after this
  // returns, so they must not stay set.
  st.legacyTarget = nullptr;
  st.glTarget = nullptr;
  st.legacyNode.clear();
}

// A DAG attribute of a node: every DAG type inherits the base's definition,
// looked up by name once; a node without it falls back to its own.
AttrDef* dagAttribute(NodeRec* n, AttrDef* base, const char* name) {
  return topSlot(n, base) ? base : n->attribute(name);
}
AttrDef* baseDagAttribute(const char* name) {
  const NodeType* dag = baseType(BaseKind::DAG);
  auto it = dag->byName.find(name);
  return it == dag->byName.end() ? nullptr : it->second;
}

// Not intermediate, and visible with every ancestor.
bool drawable(NodeRec* n) {
  // Looked up once and kept in statics, because this runs for each candidate node on each refresh.
  static AttrDef* const intermediate = baseDagAttribute("intermediateObject");
  static AttrDef* const visibility = baseDagAttribute("visibility");
  if (AttrDef* a = dagAttribute(n, intermediate, "intermediateObject"))
    if (topSlot(n, a)->asBool()) return false;
  for (; n; n = n->parent.get())
    if (AttrDef* a = dagAttribute(n, visibility, "visibility"))
      if (!pullTop(n, a, topSlot(n, a))->asBool()) return false;
  return true;
}

}  // namespace

void drawScene() {
  // Drawing code that asks for a refresh comes back here and is turned away, so it cannot recurse
  // or disturb the pass under way.
  if (drawing) return;
  // The buffer of held nodes is kept for the next refresh, emptied on any exit.
  static std::vector<Ref<NodeRec>> all;
  // A local object whose destructor resets the shared state, so an exception leaves neither the
  // drawing flag set nor nodes held.
  struct Done {
    ~Done() {
      drawSettings().current = nullptr;
      drawSettings().releaseCurrent = false;
      all.clear();
      drawing = false;
    }
  } done;
  drawing = true;
  DrawSettings& st = drawSettings();
  ++st.pass;
  st.glLog.clear();  // each refresh starts a new log: it never grows over a playback
  // The drawable kinds of node, held while plug-in code runs.
  for (const Ref<NodeRec>& ref : scene().nodes) {
    NodeRec* n = ref.get();
    // Collects references instead of walking the scene's list while drawing, as plug-in code may
    // add or delete nodes. The reference keeps a deleted node's record in memory until the pass
    // ends.
    if (n->state == NodeState::Live && isDag(n) && (n->draw || n->user)) all.push_back(ref);
  }
  for (const Ref<NodeRec>& ref : all) {
    NodeRec* n = ref.get();
    // Tested again because the drawing code of an earlier node may have deleted this one.
    if (n->state != NodeState::Live) continue;
    const DrawOverrideRec* rec = st.legacy ? nullptr : overrideFor(n->type);
    if (!st.legacy && !rec) {
      if (n->draw && n->draw->override) {  // its creator was deregistered
        deleteGuarded(n->draw->data, "draw data");
        deleteGuarded(n->draw->override, "draw override");
        // With the creator cleared, registering even the same creator again counts as a change in
        // drawOverride, so a new override is made.
        n->draw->creator = nullptr;
      }
      continue;
    }
    // A hidden node keeps its state and its old pass number, so drawFrame leaves it out of this
    // frame.
    if (!drawable(n)) continue;
    // Marks the node whose code is running, so that releaseDrawState puts off deleting the state
    // still in use.
    st.current = n;
    if (st.legacy)
      drawLegacy(n, fullPath(n));
    else
      drawOverride(n, *rec);
    // Must be cleared before the postponed release below; otherwise releaseDrawState would take
    // the node for still drawing and postpone again.
    st.current = nullptr;
    if (st.releaseCurrent) {
      st.releaseCurrent = false;
      releaseDrawState(n);
    }
  }
}

bool drawingNow() { return drawing; }

}  // namespace mstandin

// ---- display style and status, draw dirt
namespace MHWRender {
// The style is copied at construction, so a later setDisplayStyle does not alter an existing
// context.
MFrameContext::MFrameContext() : fStyle(drawSettings().style) {}
MFrameContext::~MFrameContext() {}
unsigned int MFrameContext::getDisplayStyle() const { return fStyle; }
MDrawContext::MDrawContext() {}
MDrawContext::~MDrawContext() {}

// kLead for the last selected item, kActive for the other selected ones;
// a shape counts as selected when it or a DAG ancestor is.
DisplayStatus MGeometryUtilities::displayStatus(const MDagPath& path, MStatus* ReturnStatus) {
  NodeRec* n = nodeOf(path.node());
  if (!n) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return kNoStatus;
  }
  setStatus(ReturnStatus, MS::kSuccess);
  const MSelectionList& sel = activeSelection();
  const unsigned int count = sel.length();
  DisplayStatus status = kDormant;
  // Later matches overwrite earlier ones. With three items selected, a parent at position 1 gives
  // kActive; if the shape itself is at position 2, the last, the result becomes kLead.
  for (unsigned int i = 0; i < count; ++i) {
    MObject o;
    // An item without a dependency node is skipped, but it still counts towards the length that
    // decides which item is last.
    if (!sel.getDependNode(i, o)) continue;
    NodeRec* item = nodeOf(o);
    for (NodeRec* a = n; a; a = a->parent.get())
      if (a == item) status = i + 1 == count ? kLead : kActive;
  }
  return status;
}

MRenderer* MRenderer::theRenderer(bool) {
  static MRenderer renderer;
  return &renderer;
}
// Only counts the call, for drawDirtyCount to report; it starts no refresh. The count is kept in
// the draw state, which is created here if the node has none.
MStatus MRenderer::setGeometryDrawDirty(MObject obj, bool) {
  NodeRec* n = nodeOf(obj);
  if (!n) return MS::kInvalidParameter;
  ++drawStateOf(n).drawDirty;
  return MS::kSuccess;
}
}  // namespace MHWRender

// Counted in the same way, under its own counter; the kind of change is ignored.
MStatus MPxSurfaceShape::childChanged(MPxSurfaceShape::MChildChanged) {
  NodeRec* n = Access::fNode(*this);
  if (!n) return MS::kFailure;
  ++drawStateOf(n).childChanged;
  return MS::kSuccess;
}

// ---- hooks
namespace MayaStandin {

// Refuses a style of 0 and bits outside the known mask, and leaves the current style as it was.
// For example, 0x400 has no bit inside 0x3FF and is refused.
bool setDisplayStyle(unsigned int style) {
  constexpr unsigned int known = 0x3FF;  // kGouraudShaded .. kShadeActiveOnly
  if (style == 0 || (style & ~known)) return false;
  drawSettings().style = style;
  return true;
}
unsigned int displayStyle() { return drawSettings().style; }
void setLegacyDraw(bool legacy) { drawSettings().legacy = legacy; }
void setPrepareOnly(bool prepareOnly) { drawSettings().prepareOnly = prepareOnly; }

// Gives the records of the node's last drawing. Both viewport paths clear the other's records, so
// the two are not mixed. An unknown or never drawn node gives an empty list.
std::vector<std::string> drawLog(const std::string& node) {
  NodeRec* n = findNode(node);
  if (!n || !n->draw) return {};
  return n->draw->legacy.empty() ? n->draw->recording.lines() : n->draw->legacy;
}
std::vector<std::string> recordedCalls(const MHWRender::MUIDrawManager& manager) {
  // A manager that recorded nothing yet has no recording.
  auto* r = static_cast<Recording*>(Access::fImpl(const_cast<MHWRender::MUIDrawManager&>(manager)));
  return r ? r->lines() : std::vector<std::string>();
}
void clearRecording(MHWRender::MUIDrawManager& manager) {
  if (auto* r = static_cast<Recording*>(Access::fImpl(manager))) r->clear();
}
std::vector<std::string> glLog() { return drawSettings().glLog; }
void clearGlLog() { drawSettings().glLog.clear(); }

// Lists the nodes drawn in the latest pass, each path followed by its records indented by two
// spaces. While the pass counter is 0 the text is empty.
std::string drawFrame() {
  std::vector<std::pair<std::string, NodeRec*>> drawn;
  for (const Ref<NodeRec>& n : scene().nodes)
    if (n->state == NodeState::Live && n->draw && n->draw->drawnPass == drawSettings().pass && drawSettings().pass)
      drawn.emplace_back(fullPath(n.get()), n.get());
  // Sorting by path makes the text independent of the order in which the scene holds its nodes.
  std::sort(drawn.begin(), drawn.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [path, n] : drawn) {
    out += path + "\n";
    for (const std::string& line : n->draw->legacy.empty() ? n->draw->recording.lines() : n->draw->legacy)
      out += "  " + line + "\n";
  }
  return out;
}

void setSelectHits(int hits) { drawSettings().selectHits = hits; }

// Calls the shape UI's select outside a refresh and returns what it added to the selection. The UI
// is the one drawLegacy uses, made here if no drawing has done so. If select throws, the names
// added up to then are still returned.
std::vector<std::string> legacySelect(const std::string& node) {
  std::vector<std::string> added;
  NodeRec* n = findNode(node);
  if (!n || n->type->base != BaseKind::Shape || !n->type->uiCreator) return added;
  auto* shape = dynamic_cast<MPxSurfaceShape*>(n->user);
  if (!shape) return added;
  DrawState& ds = drawStateOf(n);
  DrawSettings& st = drawSettings();
  // Catches view records made during the selection in a throwaway list, so those of the node's
  // last drawing survive.
  std::vector<std::string> legacy;
  st.legacyTarget = &legacy;
  st.selectionTarget = &added;
  try {
    if (!ds.ui) {
      ds.ui = static_cast<MPxSurfaceShapeUI*>(n->type->uiCreator());
      if (!ds.ui) throw std::runtime_error("it made no UI");
      Access::fShape(*ds.ui) = shape;
      ds.plugin = n->type->plugin;
    }
    MSelectInfo info = selectInfo(node, static_cast<int>(legacyStyle(st.style)), M3dView::kDormant, true);
    MSelectionList list;
    MPointArray points;
    ds.ui->select(info, list, points);
  } catch (...) {
    glError("select of '" + node + "' threw: " + whatOf(std::current_exception()));
  }
  // Both targets point at local variables and must be cleared before this function returns.
  st.legacyTarget = nullptr;
  st.selectionTarget = nullptr;
  return added;
}

// Gives 0 for an unknown node as well as for one that has no draw state; releasing the state also
// loses the count.
int drawDirtyCount(const std::string& node) {
  NodeRec* n = findNode(node);
  return n && n->draw ? n->draw->drawDirty : 0;
}
int childChangedCount(const std::string& node) {
  NodeRec* n = findNode(node);
  return n && n->draw ? n->draw->childChanged : 0;
}

}  // namespace MayaStandin
