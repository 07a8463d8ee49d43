// The one scene of the process, its display log and node-added callbacks.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <maya/MMessage.h>
#include <maya/MPxData.h>

#include "Internal.h"
#include "draw/Draw.h"

namespace mstandin {

Scene::Scene() : state(MGlobal::kBatch) {}
Scene::~Scene() = default;

Scene* gScene = nullptr;

namespace {
// Evaluation frees and takes again geometry-sized blocks every frame. As a
// host application keeps the memory it frees, the C allocator is told to
// serve such blocks from its heap and keep the heap's top rather than map and
// hand back pages on every free (which costs more than the frame's copies).
void keepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest threshold the allocator accepts
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}
}  // namespace

Scene& makeScene() {
  // Never destroyed: plug-in objects may still refer to it while the
  // process exits.
  static Scene* s = [] {
    keepFreedMemory();
    gScene = new Scene;
    registerBuiltinTypes();
    createDefaultNodes();
    return gScene;
  }();
  return *s;
}

void display(Message::Severity severity, const std::string& text, const std::string& origin) {
  Scene& sc = scene();
  std::string shown = text;
  if (severity == Message::kError && sc.melLine > 0)
    shown = (sc.melFile.empty() ? "" : "file: " + sc.melFile + " ") + "line " + std::to_string(sc.melLine) + ": " + text;
  sc.messages.push_back({severity, shown, origin});
  if (!sc.echo) return;
  // Output waiting on stdout goes first, so that both streams redirected to
  // one file keep the order the records were made in.
  if (severity != Message::kInfo) std::fflush(stdout);
  switch (severity) {
    case Message::kError: std::fprintf(stderr, "// Error: %s\n", shown.c_str()); break;
    case Message::kWarning: std::fprintf(stderr, "// Warning: %s\n", shown.c_str()); break;
    case Message::kInfo: std::fprintf(stdout, "%s\n", shown.c_str()); break;
  }
}

void notImplemented(const char* member) {
  static std::mutex mutex;
  static auto* seen = new std::set<std::string>;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen->insert(member).second) return;
  }
  display(Message::kWarning, std::string("not implemented: ") + member);
}

void fireNodeAdded(NodeRec* node) {
  Scene& sc = scene();
  const std::vector<CallbackRec> callbacks = sc.callbacks;  // a callback may remove callbacks
  for (const CallbackRec& c : callbacks) {
    if (c.event != "nodeAdded") continue;
    if (c.filter != "dependNode" && c.filter != node->type->name) continue;
    MObject o = toMObject(node);
    try {
      reinterpret_cast<MMessage::MNodeFunction>(c.function)(o, c.clientData);
    } catch (...) {
      display(Message::kError, "A node-added callback threw; the exception was dropped");
    }
  }
}

PluginData::PluginData(DataTypeRec* t) : DataObj(MFn::kPluginData, MFnData::kPlugin), type(t) {
  scene().allPluginData.push_back(this);
}

PluginData::~PluginData() {
  auto& all = scene().allPluginData;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  MPxData* u = user;
  user = nullptr;
  try {
    delete u;
  } catch (...) {
    display(Message::kError, "A plug-in data destructor threw; the exception was dropped");
  }
}

void releasePluginObjects(PluginRec* plugin) {
  Scene& sc = scene();
  releasePluginDrawStates(plugin);
  for (NodeRec* n : std::vector<NodeRec*>(sc.allNodes)) {
    if (n->type->plugin != plugin || !n->user) continue;
    MPxNode* u = n->user;
    n->user = nullptr;
    try {
      delete u;
    } catch (...) {
      display(Message::kError, "A node's destructor threw; the exception was dropped");
    }
  }
  // Deleting one record may free others (a record holding a node holds its
  // slots), so every record stays alive until the loop is done.
  const std::vector<Ref<PluginData>> held(sc.allPluginData.begin(), sc.allPluginData.end());
  for (const Ref<PluginData>& r : held) {
    PluginData* d = r.get();
    if (!d->type || d->type->plugin != plugin || !d->user) continue;
    MPxData* u = d->user;
    d->user = nullptr;
    try {
      delete u;
    } catch (...) {
      display(Message::kError, "A plug-in data destructor threw; the exception was dropped");
    }
  }
}

DataObj* PluginData::clone() const {
  auto* c = new PluginData(type);
  if (user && type && type->creator) {
    try {
      c->user = static_cast<MPxData*>(type->creator());
      if (c->user) c->user->copy(*user);
    } catch (...) {
      display(Message::kError, "Copying plug-in data of type '" + type->name + "' threw");
    }
  }
  return c;
}

}  // namespace mstandin
