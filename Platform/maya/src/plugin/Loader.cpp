// Loading and unloading plug-in libraries.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <maya/MFnPlugin.h>

#include "Internal.h"

namespace mstandin {

/// `forcedFailures`: whether the test hooks may refuse it (the plug-in's own
/// call), or not (the host removing what a plug-in left).
MStatus deregisterNodeType(unsigned int id, bool forcedFailures);

namespace {
// The signature of both initializePlugin and uninitializePlugin. dlsym gives an untyped address,
// so a mismatch with the library would not be detected.
typedef MStatus (*EntryPoint)(MObject);

// Returns the path of the library, or an empty string if there is none. A request with a slash is
// taken as it stands, with no search and no suffix. Any other gets .so if it lacks it, and is
// looked for in the scene's plug-in path first, then in the directories of the environment
// variable; the first hit wins.
std::string findPluginFile(const std::string& request) {
  namespace fs = std::filesystem;
  // Passing an error code keeps exists from throwing; a path that cannot be examined counts as not
  // found.
  std::error_code ec;
  if (request.find('/') != std::string::npos) return fs::exists(request, ec) ? request : std::string();
  const std::string file = request.size() > 3 && request.compare(request.size() - 3, 3, ".so") == 0 ? request
                                                                                                     : request + ".so";
  std::vector<std::string> dirs = scene().pluginPath;
  if (const char* env = std::getenv("MAYA_PLUG_IN_PATH")) {
    std::string s = env;
    std::size_t start = 0;
    // Empty parts are skipped. In "a::b" the parts start at 0, 2 and 3; the one at 2 has no
    // length, and start ends at 5, past the size of 4.
    while (start <= s.size()) {
      std::size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) dirs.push_back(s.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& d : dirs) {
    const fs::path p = fs::path(d) / file;
    if (fs::exists(p, ec)) return p.string();
  }
  return std::string();
}

std::string stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Matches the file stem or the exact path, so a library of the same stem in another directory also
// counts as this plug-in. The pointer is borrowed from the scene's list.
PluginRec* findPlugin(const std::string& nameOrPath) {
  const std::string name = stem(nameOrPath);
  for (const Ref<PluginRec>& p : scene().plugins)
    if (p->name == name || p->path == nameOrPath) return p.get();
  return nullptr;
}

MStatus callEntry(PluginRec* p, const char* symbol, bool& threw) {
  threw = false;
  // A built-in plug-in has no handle, so this fails for it.
  auto entry = p->handle ? reinterpret_cast<EntryPoint>(dlsym(p->handle, symbol)) : nullptr;
  if (!entry) return MS::kFailure;
  Scene& sc = scene();
  PluginRec* previous = sc.loading;
  // Registrations made during the call read this to learn their owner, which unloadPlugin later
  // uses to find leftovers. The previous value is put back because an entry point may itself load
  // a plug-in.
  sc.loading = p;
  MStatus st;
  // Exceptions end here, so loading is always restored. threw tells the caller that the message
  // has already been shown.
  try {
    st = entry(toMObject(p));
  } catch (const std::exception& e) {
    display(Message::kError, std::string(symbol) + " of plug-in '" + p->name + "' threw: " + e.what());
    st = MS::kFailure;
    threw = true;
  } catch (...) {
    display(Message::kError, std::string(symbol) + " of plug-in '" + p->name + "' threw");
    st = MS::kFailure;
    threw = true;
  }
  sc.loading = previous;
  return st;
}

// Plug-ins that the stand-in provides itself, loaded by name without a library.
bool builtinPlugin(const std::string& name) { return name == "matrixNodes"; }
}  // namespace

// Loads nothing: a file that exists counts as available even if loading it would fail.
bool pluginAvailable(const std::string& request) {
  return findPlugin(request) || builtinPlugin(request) || !findPluginFile(request).empty();
}

MStatus loadPlugin(const std::string& request, bool quiet) {
  if (PluginRec* p = findPlugin(request)) {
    (void)p;
    return MS::kSuccess;  // already loaded
  }
  Scene& sc = scene();
  if (builtinPlugin(request)) {
    // The record has neither path nor handle, so unloading it calls no entry point and closes no
    // library.
    auto* rec = new PluginRec;
    rec->name = request;
    rec->initialized = true;
    sc.plugins.push_back(Ref<PluginRec>(rec));
    registerMatrixNodeTypes();
    return MS::kSuccess;
  }
  const std::string path = findPluginFile(request);
  if (path.empty()) {
    display(Message::kError, "Plug-in '" + request + "' was not found on the plug-in path");
    return statusWith(MS::kNotFound, "Plug-in '" + request + "' was not found");
  }
  // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving references in others.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    display(Message::kError, "Cannot load plug-in '" + path + "': " + (why ? why : "unknown reason"));
    return statusWith(MS::kFailure, "Cannot load plug-in '" + path + "'");
  }
  // Both are required before a record is made, so on failure closing the library is all the
  // cleanup needed.
  if (!dlsym(handle, "initializePlugin") || !dlsym(handle, "uninitializePlugin")) {
    // Entry points compiled without C linkage are there under mangled names only.
    display(Message::kError, "Plug-in '" + path + "' has no entry points: it must export the C-linkage functions "
                                 "initializePlugin and uninitializePlugin (declare them PLUGIN_EXPORT)");
    dlclose(handle);
    return statusWith(MS::kFailure, "Plug-in '" + path + "' has no entry points");
  }
  Ref<PluginRec> rec(new PluginRec);
  rec->name = stem(path);
  rec->path = path;
  rec->handle = handle;
  // The symbol is the character array itself, so its address is the string. It is optional.
  if (auto* version = static_cast<const char*>(dlsym(handle, "MApiVersion"))) rec->apiVersion = version;
  // Listed before the entry point runs, so findPlugin already finds the plug-in while it
  // initializes.
  sc.plugins.push_back(rec);
  bool threw = false;
  MStatus st = callEntry(rec.get(), "initializePlugin", threw);
  if (!st) {
    // Registrations stay and the library stays mapped, so no creator dangles.
    rec->failed = true;
    if (!threw)
      display(Message::kError, "initializePlugin of plug-in '" + rec->name + "' failed: " + str(st.errorString()));
    return st;
  }
  rec->initialized = true;
  if (!quiet) display(Message::kInfo, "Loaded plug-in '" + rec->name + "'");
  return MS::kSuccess;
}

// The order matters: nodes leave the scene first, then undo records, then the plug-in's own
// cleanup runs, then leftovers and remaining objects go, and only then is the library closed. Each
// of these may still need code from the library.
MStatus unloadPlugin(const std::string& request, bool force) {
  PluginRec* p = findPlugin(request);
  if (!p) {
    display(Message::kError, "Plug-in '" + request + "' is not loaded");
    return MS::kFailure;
  }
  Scene& sc = scene();
  // Keeps the record alive to the end of the function, past the point where the scene's list drops
  // its reference.
  Ref<PluginRec> hold(p);
  // Gathered first, because the removals below take nodes out of the scene while this loop walks
  // its list.
  std::vector<NodeRec*> inUse;
  for (const Ref<NodeRec>& n : sc.nodes)
    if (n->type->plugin == p) inUse.push_back(n.get());
  if (!inUse.empty() && !force) {
    display(Message::kError, "Cannot unload plug-in '" + p->name + "': its nodes are in the scene");
    return MS::kFailure;
  }
  // All are marked before the first is removed, so every removal sees the whole group as dying.
  for (NodeRec* n : inUse) n->dying = true;
  for (NodeRec* n : inUse) removeFromScene(n);
  // Undo records may hold the plug-in's nodes and commands: drop them all.
  sc.undoQueue.clear();
  sc.undoPosition = 0;
  MStatus st = MS::kSuccess;
  if (p->handle) {
    bool threw = false;
    st = callEntry(p, "uninitializePlugin", threw);
    if (!st && !threw)
      display(Message::kError, "uninitializePlugin of plug-in '" + p->name + "' failed: " + str(st.errorString()));
  }
  // Whatever the plug-in left registered is removed here, with a warning each.
  for (auto it = sc.types.begin(); it != sc.types.end();) {
    NodeType* t = it->second.get();
    // Advanced before the entry is erased by deregisterNodeType, which would invalidate an
    // iterator still on it.
    ++it;
    if (t->plugin != p) continue;
    display(Message::kWarning, "Plug-in '" + p->name + "' left node type '" + t->name + "' registered; removed");
    // Passes false, so a forced failure cannot keep the type registered.
    deregisterNodeType(t->id, false);
  }
  for (auto it = sc.dataTypes.begin(); it != sc.dataTypes.end();) {
    DataTypeRec* d = it->second.get();
    ++it;
    if (d->plugin != p) continue;
    display(Message::kWarning, "Plug-in '" + p->name + "' left data type '" + d->name + "' registered; removed");
    // The record moves to the retired list and is not freed, so d and its name stay valid for the
    // erase that follows.
    sc.dataById.erase(d->id);
    sc.retiredData.push_back(std::move(sc.dataTypes[d->name]));
    sc.dataTypes.erase(d->name);
  }
  for (auto it = sc.commands.begin(); it != sc.commands.end();) {
    if (it->second.plugin != p) {
      ++it;
      continue;
    }
    display(Message::kWarning, "Plug-in '" + p->name + "' left command '" + it->first + "' registered; removed");
    it = sc.commands.erase(it);
  }
  for (auto it = sc.drawOverrides.begin(); it != sc.drawOverrides.end();) {
    if (it->plugin != p) {
      ++it;
      continue;
    }
    display(Message::kWarning,
            "Plug-in '" + p->name + "' left draw override '" + it->classification + "' registered; removed");
    it = sc.drawOverrides.erase(it);
  }
  for (auto it = sc.callbacks.begin(); it != sc.callbacks.end();) {
    if (it->plugin != p) {
      ++it;
      continue;
    }
    display(Message::kWarning, "Plug-in '" + p->name + "' left a callback registered; removed");
    it = sc.callbacks.erase(it);
  }
  // Objects made by the library must be gone before its code is unmapped.
  releasePluginObjects(p);
  if (p->handle) dlclose(p->handle);
  p->handle = nullptr;
  sc.plugins.erase(std::remove_if(sc.plugins.begin(), sc.plugins.end(),
                                  [p](const Ref<PluginRec>& r) { return r.get() == p; }),
                   sc.plugins.end());
  // The status of uninitializePlugin. A failure there is reported but does not stop the unloading.
  return st;
}

}  // namespace mstandin
