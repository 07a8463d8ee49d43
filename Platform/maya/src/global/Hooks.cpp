// The stand-in-only API: session, display log and test hooks.
#include <algorithm>
#include <cstdio>

#include <maya/MAngle.h>
#include <maya/MDistance.h>
#include <maya/MSelectionList.h>
#include <maya/MTime.h>

#include <fstream>
#include <sstream>

#include "command/Args.h"
#include "mel/Mel.h"
#include "scene/SceneFile.h"
#include "maya_standin/Messages.h"
#include "maya_standin/Session.h"
#include "maya_standin/TestHooks.h"

namespace MayaStandin {

using namespace mstandin;

namespace {
// Drives a session from outside: it runs MEL and script files, reads back the logs, resets the
// scene and sets up failures for tests. It works mainly on the shared scene(); the text of the
// last result is the one piece of state held here, written by executeMel and runScriptFile and
// read by lastResult. The log readers return copies, which outlive a later clear. newScene resets
// nodes, undo, time and units, but leaves the message log, the loaded plug-ins and the forced
// failures alone.
std::string gLastResult;

// Ignores the kind and walks all three vectors, which works because a result normally fills just
// one. Doubles keep six significant digits, so 0.1234567 reads "0.123457".
std::string resultText(const CommandResult& r) {
  std::string out;
  auto sep = [&] {
    if (!out.empty()) out += ' ';
  };
  for (long long v : r.ints) sep(), out += std::to_string(v);
  for (double v : r.doubles) {
    sep();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    out += buffer;
  }
  for (const std::string& v : r.strings) sep(), out += v;
  return out;
}

}  // namespace

// ---- Messages
std::vector<Message> messages() {
  // The public Message and the scene's own are separate types. Severities cross over by number, so
  // both enums must keep the same values.
  std::vector<Message> out;
  for (const auto& m : scene().messages)
    out.push_back({static_cast<Message::Severity>(m.severity), m.text, m.origin});
  return out;
}
std::vector<std::string> formattedMessages() {
  std::vector<std::string> out;
  for (const auto& m : scene().messages) {
    // The prefixes repeat those display() prints, so the two have to change together.
    switch (m.severity) {
      case mstandin::Message::kError: out.push_back("// Error: " + m.text); break;
      case mstandin::Message::kWarning: out.push_back("// Warning: " + m.text); break;
      default: out.push_back(m.text); break;
    }
  }
  return out;
}
void clearMessages() { scene().messages.clear(); }
// Turning echo off only stops the printing; display() still adds to the log.
void setEcho(bool echo) { scene().echo = echo; }

// ---- Session
void addPluginPath(const std::string& directory) { scene().pluginPath.push_back(directory); }
void addScriptPath(const std::string& directory) { scene().scriptPath.push_back(directory); }
MStatus loadPlugin(const std::string& nameOrPath, bool quiet) {
  // The namespace is needed: the bare name would call this function again. A failure sets the flag
  // even when quiet, and a later successful load does not reset it.
  MStatus s = mstandin::loadPlugin(nameOrPath, quiet);
  if (!s) scene().pluginLoadFailed = true;
  return s;
}
MStatus unloadPlugin(const std::string& name, bool force) { return mstandin::unloadPlugin(name, force); }
bool isPluginLoaded(const std::string& name) {
  for (const auto& p : scene().plugins)
    if (p->name == name) return true;
  return false;
}
MStatus executeMel(const std::string& text) {
  CommandResult r;
  MStatus s = runMel(text, true, true, &r);
  // A failed run empties the last result, so a caller cannot take the previous one for its own.
  gLastResult = s ? resultText(r) : std::string();
  return s;
}
std::string lastResult() { return gLastResult; }
MStatus sourceScript(const std::string& nameOrPath) { return sourceMel(nameOrPath); }
MStatus runScriptFile(const std::string& path) {
  // Binary mode hands the parser the file's bytes without line-end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    display(mstandin::Message::kError, "Cannot open script \"" + path + "\".");
    return MS::kNotFound;
  }
  std::stringstream text;
  text << in.rdbuf();
  mel::ParseResult parsed = mel::parseText(text.str());
  Scene& sc = scene();
  if (!parsed.script) {
    sc.melFile = path;
    sc.melLine = parsed.errorLine;
    display(mstandin::Message::kError, parsed.message);
    sc.melFile.clear();
    sc.melLine = 0;
    return MS::kFailure;
  }
  CommandResult r;
  MStatus s = mel::run(parsed.script, mel::Location{path, 0}, true, true, &r);
  gLastResult = s ? resultText(r) : std::string();
  return s;
}
void newScene() {
  Scene& sc = scene();
  sc.undoQueue.clear();
  sc.undoPosition = 0;
  sc.idleQueue.clear();
  sc.sceneName.clear();
  sc.sceneType = "orvaneAscii";
  // Cleared directly, so no SelectionChanged fires.
  activeSelection().clear();
  // All nodes are marked before the first is removed, so during any removal the others already
  // read as dying.
  for (const Ref<NodeRec>& n : sc.nodes) n->dying = true;
  // These second references keep the records alive while sc.nodes empties, for the clean-up that
  // follows. The loop ends only because removeFromScene takes each node out of sc.nodes.
  std::vector<Ref<NodeRec>> removed(sc.nodes.begin(), sc.nodes.end());
  while (!sc.nodes.empty()) removeFromScene(sc.nodes.back().get());
  // With the undo queue gone nothing brings these nodes back: they drop the
  // values they hold, since plug-in data naming its own node (an output
  // record naming its solver) or a shape's hold on its parent would keep
  // them and their user objects alive for the rest of the session.
  for (const Ref<NodeRec>& n : removed) {
    for (Slot& slot : n->slots) slot = Slot();
    for (Slot& slot : n->dynamicSlots) slot = Slot();
    n->awaiting.clear();
    n->parent = Ref<NodeRec>();
  }
  // Lets go of the old records before the default nodes are made.
  removed.clear();
  sc.unknownConnections.clear();
  sc.warnedCycles.clear();
  // Time, units and playback start again: frame 1, film, cm, degrees.
  sc.currentTicks = kTicksPerFilmFrame;
  sc.minTicks = kTicksPerFilmFrame;
  sc.maxTicks = 120 * kTicksPerFilmFrame;
  // A speed of 0 makes playbackFrames visit every frame.
  sc.playbackSpeed = 0.0;
  sc.playbackBy = 1.0;
  sc.playing = false;
  MTime::setUIUnit(MTime::kFilm);
  MDistance::setUIUnit(MDistance::kCentimeters);
  MAngle::setUIUnit(MAngle::kDegrees);
  // Comes last, so the default nodes are made in an emptied scene whose time and units are already
  // reset.
  createDefaultNodes();
}
bool pluginLoadFailed() { return scene().pluginLoadFailed; }

// ---- TestHooks
void failRegistration(const std::string& kind, const std::string& which, MStatus::MStatusCode code) {
  registrationFailures().push_back({kind, which, code, 0});
}
void failMel(const std::string& pattern, MStatus::MStatusCode code) { scene().failMel.emplace_back(pattern, code); }
void clearFailures() {
  registrationFailures().clear();
  scene().failMel.clear();
  scene().hiddenScripts.clear();
}
MStatus statusWithDetail(MStatus::MStatusCode code, const std::string& detail) { return statusWith(code, detail); }
void setMayaState(MGlobal::MMayaState state) { scene().state = state; }
void resetMel() { mel::resetInterpreter(); }
void setMelLimits(unsigned long long steps, std::size_t arrayElements, std::size_t stringBytes, std::size_t valueBytes) {
  mel::setLimits(mel::Limits{steps, arrayElements, stringBytes, valueBytes});
}
void hideScript(const std::string& name) { scene().hiddenScripts.push_back(name); }
void setPluginDataBudget(std::size_t bytes) { scene().pluginDataBudget = bytes; }
bool markReferenced(const std::string& node) {
  NodeRec* n = findNode(node);
  if (n) n->referenced = true;
  return n != nullptr;
}
// Resolves all names first: one that cannot be added returns false with the selection unchanged.
// An empty list clears the selection, and SelectionChanged still fires.
bool userSelect(const std::vector<std::string>& names) {
  MSelectionList list;
  for (const std::string& n : names)
    if (!list.add(mstr(n))) return false;
  return MGlobal::setActiveSelectionList(list, MGlobal::kReplaceList) == MS::kSuccess;
}
void setComputeLogging(bool on) { scene().logComputes = on; }
std::vector<ComputeEntry> computeLog() {
  std::vector<ComputeEntry> out;
  for (const auto& c : scene().computeLog) out.push_back({c.node, c.plug, c.time, static_cast<int>(c.status)});
  return out;
}
void clearComputeLog() { scene().computeLog.clear(); }
std::vector<std::string> paintables() {
  std::vector<std::string> out;
  for (const auto& p : scene().paintables)
    out.push_back(p.nodeType + "." + p.attribute + " " + p.attrType + " " + (p.deformer ? "deformer" : "plain"));
  return out;
}
std::vector<std::string> menus() { return scene().menus; }
std::vector<std::string> menuItems(const std::string& menu) {
  std::vector<std::string> out;
  for (const auto& [owner, label] : scene().menuItems)
    if (owner == menu) out.push_back(label);
  return out;
}
void flushIdle() {
  Scene& sc = scene();
  if (sc.flushingIdle) return;  // commands queued while flushing run in this same flush
  sc.flushingIdle = true;
  while (!sc.idleQueue.empty()) {
    // Copied and taken off the queue before it runs, since the command may itself append to the
    // queue and move its storage.
    const std::string command = sc.idleQueue.front();
    sc.idleQueue.erase(sc.idleQueue.begin());
    // Runs without display but with undo. The status is ignored, so a failing command does not
    // hold up those behind it.
    runMel(command, false, true, nullptr);
  }
  sc.flushingIdle = false;
}
void setIdleFlush(bool afterEachStatement) { scene().idleFlush = afterEachStatement; }
// Reports the position in the undo queue, not the number of entries it holds.
std::size_t undoQueueLength() { return scene().undoPosition; }
std::string graphDump() { return mstandin::file::writeAscii(false); }

}  // namespace MayaStandin
