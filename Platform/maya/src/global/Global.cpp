// MGlobal, commands' results and messages, and the callback registries.
#include <algorithm>

#include <maya/MDGMessage.h>
#include <maya/MEventMessage.h>
#include <maya/MGlobal.h>
#include <maya/MMessage.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

#include "Internal.h"
#include "command/Args.h"

namespace mstandin {
// Carries the global calls, command results and callback registration on top of the one shared
// Scene. The executeCommand overloads pass through runCommandText to runMel with a local
// CommandResult, whose kind says which of its vectors to read. A command's setResult and
// appendToResult write to scene().result under the same rule. Callbacks are records in
// scene().callbacks, found again by their event string. The selection lives outside the Scene, in
// a list made on first use and never freed; writing to it directly fires no event, while
// setActiveSelectionList does.
MSelectionList& activeSelection() {
  static auto* list = new MSelectionList;
  return *list;
}

// Walks a copy of the registry, since a callback may add or remove entries and so invalidate
// iterators over the live vector. A callback added meanwhile is first called by the next event.
void fireEvent(const std::string& event) {
  const std::vector<CallbackRec> callbacks = scene().callbacks;
  for (const CallbackRec& c : callbacks) {
    // The prefix is the one addEventCallback stores, so "idle" matches "event:idle". It keeps
    // events apart from the "nodeAdded" and "nodeRemoved" records in the same registry.
    if (c.event != "event:" + event) continue;
    try {
      // Records hold the function as void*, so only the event string vouches for its real type.
      // The try block is inside the loop so that the callbacks after a throwing one still run.
      reinterpret_cast<MMessage::MBasicFunction>(c.function)(c.clientData);
    } catch (...) {
      display(Message::kError, "A '" + event + "' callback threw; the exception was dropped");
    }
  }
}
}  // namespace mstandin

using namespace mstandin;

// ---- MGlobal
MGlobal::MMayaState MGlobal::mayaState(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return scene().state;
}
MString MGlobal::mayaVersion() { return MString("2016"); }
// Has to agree with mayaVersion(): release 2016 is 201600 in API form.
int MGlobal::apiVersion() { return 201600; }
namespace {
/// Runs a plug-in's MEL. Without undo nothing is recorded: not even into the
/// edit of a command that is running it.
MStatus runCommandText(const MString& command, bool displayEnabled, bool undoEnabled, CommandResult* result) {
  if (undoEnabled) return runMel(str(command), displayEnabled, true, result);
  Scene& sc = scene();
  UndoActions dropped;
  // The local list goes on top of the recorder stack to catch the actions of this run, and is
  // discarded with them on return.
  sc.recorders.push_back(&dropped);
  // Pops on each way out, exceptions included. It is declared after the list it guards, so it is
  // destroyed first and the stack never keeps a pointer to a dead local.
  struct Pop {
    Scene& sc;
    ~Pop() { sc.recorders.pop_back(); }
  } pop{sc};
  return runMel(str(command), displayEnabled, false, result);
}
}  // namespace
MStatus MGlobal::executeCommand(const MString& command, bool displayEnabled, bool undoEnabled) {
  return runCommandText(command, displayEnabled, undoEnabled, nullptr);
}
namespace {
// Shared path of the typed overloads. A command that fails returns its own status without calling
// take, so the caller's result stays untouched. When take returns false the kind did not fit: that
// gives kFailure although the command has run and its effects remain.
template <typename F>
MStatus runWithResult(const MString& command, bool displayEnabled, bool undoEnabled, F take) {
  CommandResult r;
  MStatus s = runCommandText(command, displayEnabled, undoEnabled, &r);
  if (!s) return s;
  return take(r) ? MStatus(MS::kSuccess) : MStatus(MS::kFailure);
}
}  // namespace
MStatus MGlobal::executeCommand(const MString& command, int& result, bool displayEnabled, bool undoEnabled) {
  return runWithResult(command, displayEnabled, undoEnabled, [&](const CommandResult& r) {
    // Strict on kind: a Double is refused rather than truncated. An Int result without a value
    // reads as 0.
    if (r.kind != CommandResult::Int) return false;
    result = static_cast<int>(r.ints.empty() ? 0 : r.ints[0]);
    return true;
  });
}
MStatus MGlobal::executeCommand(const MString& command, double& result, bool displayEnabled, bool undoEnabled) {
  return runWithResult(command, displayEnabled, undoEnabled, [&](const CommandResult& r) {
    // An integer widens, so a command returning 3 gives 3.0 here, whereas the int overload refuses
    // a Double.
    if (r.kind == CommandResult::Int) {
      result = static_cast<double>(r.ints.empty() ? 0 : r.ints[0]);
      return true;
    }
    if (r.kind != CommandResult::Double) return false;
    result = r.doubles.empty() ? 0.0 : r.doubles[0];
    return true;
  });
}
MStatus MGlobal::executeCommand(const MString& command, MString& result, bool displayEnabled, bool undoEnabled) {
  return runWithResult(command, displayEnabled, undoEnabled, [&](const CommandResult& r) {
    if (r.kind != CommandResult::String) return false;
    result = mstr(r.strings.empty() ? std::string() : r.strings[0]);
    return true;
  });
}
MStatus MGlobal::executeCommand(const MString& command, MIntArray& result, bool displayEnabled, bool undoEnabled) {
  return runWithResult(command, displayEnabled, undoEnabled, [&](const CommandResult& r) {
    // A single value passes as an array of one element. The kind is checked before clear(), so a
    // mismatch leaves the caller's array as it was.
    if (r.kind != CommandResult::IntArray && r.kind != CommandResult::Int) return false;
    result.clear();
    for (long long v : r.ints) result.append(static_cast<int>(v));
    return true;
  });
}
MStatus MGlobal::executeCommand(const MString& command, MDoubleArray& result, bool displayEnabled, bool undoEnabled) {
  return runWithResult(command, displayEnabled, undoEnabled, [&](const CommandResult& r) {
    // Unlike the scalar double overload, this one does not widen: Int and IntArray results are
    // refused.
    if (r.kind != CommandResult::DoubleArray && r.kind != CommandResult::Double) return false;
    result.clear();
    for (double v : r.doubles) result.append(v);
    return true;
  });
}
MStatus MGlobal::executeCommand(const MString& command, MStringArray& result, bool displayEnabled, bool undoEnabled) {
  return runWithResult(command, displayEnabled, undoEnabled, [&](const CommandResult& r) {
    if (r.kind != CommandResult::StringArray && r.kind != CommandResult::String) return false;
    result.clear();
    for (const std::string& v : r.strings) result.append(mstr(v));
    return true;
  });
}
// Takes every kind, where the typed overloads refuse a mismatch. Arrays are joined with single
// spaces, so {1, 2, 3} becomes "1 2 3", and a command without a result gives an empty string.
// Success is reported only through ReturnStatus.
MString MGlobal::executeCommandStringResult(const MString& command, bool displayEnabled, bool undoEnabled,
                                            MStatus* ReturnStatus) {
  CommandResult r;
  MStatus s = runCommandText(command, displayEnabled, undoEnabled, &r);
  setStatus(ReturnStatus, s);
  std::string out;
  switch (r.kind) {
    case CommandResult::Int:
    case CommandResult::IntArray:
      for (std::size_t i = 0; i < r.ints.size(); ++i) out += (i ? " " : "") + std::to_string(r.ints[i]);
      break;
    case CommandResult::Double:
    case CommandResult::DoubleArray:
      // MString formats the number, because std::to_string would print fixed decimals, such as
      // 0.500000 for 0.5.
      for (std::size_t i = 0; i < r.doubles.size(); ++i) out += (i ? " " : "") + str(MString() + r.doubles[i]);
      break;
    case CommandResult::String:
    case CommandResult::StringArray:
      for (std::size_t i = 0; i < r.strings.size(); ++i) out += (i ? " " : "") + r.strings[i];
      break;
    default: break;
  }
  return mstr(out);
}
// Only queues the text, so success says nothing about how the command will fare. flushIdle runs it
// later, in queue order.
MStatus MGlobal::executeCommandOnIdle(const MString& command, bool) {
  scene().idleQueue.push_back(str(command));
  return MS::kSuccess;
}
MStatus MGlobal::sourceFile(const MString& fileName) { return sourceMel(str(fileName)); }
void MGlobal::displayInfo(const MString& theMessage) { display(Message::kInfo, str(theMessage)); }
void MGlobal::displayWarning(const MString& theWarning) { display(Message::kWarning, str(theWarning)); }
void MGlobal::displayError(const MString& theError) { display(Message::kError, str(theError)); }
MStatus MGlobal::getActiveSelectionList(MSelectionList& dest, bool) {
  dest = activeSelection();
  return MS::kSuccess;
}
MStatus MGlobal::setActiveSelectionList(const MSelectionList& src, MGlobal::ListAdjustment listAdjustment) {
  MSelectionList& active = activeSelection();
  switch (listAdjustment) {
    case kReplaceList: active = src; break;
    case kXORWithList: active.merge(src, MSelectionList::kXORWithList); break;
    case kRemoveFromList: active.merge(src, MSelectionList::kRemoveFromList); break;
    // Other adjustments add to the selection, using merge's default strategy.
    default: active.merge(src); break;
  }
  // Fired after the list has changed, so callbacks read the new selection. It fires even when
  // nothing differs, for example when an empty selection is cleared.
  fireEvent("SelectionChanged");
  return MS::kSuccess;
}
MStatus MGlobal::selectByName(const MString& name, MGlobal::ListAdjustment listAdjustment) {
  // The name is resolved into a separate list first; if that fails, the active selection is
  // unchanged and no event fires.
  MSelectionList l;
  MStatus s = l.add(name);
  if (!s) return s;
  return setActiveSelectionList(l, listAdjustment);
}
MStatus MGlobal::getSelectionListByName(const MString& name, MSelectionList& list) {
  // The old contents go before the lookup, so they are lost even when the name cannot be added.
  list.clear();
  return list.add(name);
}
MStatus MGlobal::clearSelectionList() { return setActiveSelectionList(MSelectionList(), kReplaceList); }
bool MGlobal::isUndoing() { return false; }
bool MGlobal::isRedoing() { return false; }

// ---- MPxCommand
namespace {
// State behind the untyped fImpl pointer, one per command object, made by the constructor and
// deleted by the destructor. The command's result is not kept here but in the scene, see R().
struct CommandImpl {
  MString commandString;
  bool history = false;
};
CommandImpl& C(void* p) { return *static_cast<CommandImpl*>(p); }
// One result for the whole scene: two command objects alive at once write to the same place.
CommandResult& R() { return scene().result; }
}  // namespace
MPxCommand::MPxCommand() : fImpl(new CommandImpl) {}
MPxCommand::~MPxCommand() { delete static_cast<CommandImpl*>(fImpl); }
MStatus MPxCommand::doIt(const MArgList&) { return MS::kSuccess; }
MStatus MPxCommand::undoIt() { return MS::kSuccess; }
MStatus MPxCommand::redoIt() { return MS::kSuccess; }
bool MPxCommand::isUndoable() const { return false; }
bool MPxCommand::hasSyntax() const { return true; }
// Looks the syntax up by the scene's current command name, not by this object, so the answer
// depends on which command is current. An unregistered name, or a command without a syntax
// function, gives an empty MSyntax.
MSyntax MPxCommand::syntax() const {
  CommandRec* c = nullptr;
  auto& cmds = scene().commands;
  auto it = cmds.find(scene().currentCommand);
  if (it != cmds.end()) c = &it->second;
  return c && c->syntax ? c->syntax() : MSyntax();
}
bool MPxCommand::isHistoryOn() const { return C(fImpl).history; }
MString MPxCommand::commandString() const { return C(fImpl).commandString; }
MStatus MPxCommand::setHistoryOn(bool state) {
  C(fImpl).history = state;
  return MS::kSuccess;
}
MStatus MPxCommand::setCommandString(const MString& text) {
  C(fImpl).commandString = text;
  return MS::kSuccess;
}
MStatus MPxCommand::setUndoable(bool) { return MS::kSuccess; }
void MPxCommand::clearResult() { R().clear(); }
void MPxCommand::setResult(unsigned int value) { setResult(static_cast<int>(value)); }
// Replaces the earlier result. Kind and vector have to be set together, as in the overloads below,
// because readers choose the vector by the kind.
void MPxCommand::setResult(int value) {
  R().clear();
  R().kind = CommandResult::Int;
  R().ints.push_back(value);
}
void MPxCommand::setResult(double value) {
  R().clear();
  R().kind = CommandResult::Double;
  R().doubles.push_back(value);
}
// There is no boolean kind: true is stored as the Int 1 and reads back through the int overload.
void MPxCommand::setResult(bool value) { setResult(value ? 1 : 0); }
// Needed because a string literal would otherwise pick the bool overload: pointer to bool is a
// standard conversion and beats the user-defined one to MString.
void MPxCommand::setResult(const char* value) { setResult(MString(value)); }
void MPxCommand::setResult(const MString& value) {
  R().clear();
  R().kind = CommandResult::String;
  R().strings.push_back(str(value));
}
// An empty array still sets the kind, so it can be told from having no result at all.
void MPxCommand::setResult(const MIntArray& value) {
  R().clear();
  R().kind = CommandResult::IntArray;
  for (unsigned int i = 0; i < value.length(); ++i) R().ints.push_back(value[i]);
}
void MPxCommand::setResult(const MDoubleArray& value) {
  R().clear();
  R().kind = CommandResult::DoubleArray;
  for (unsigned int i = 0; i < value.length(); ++i) R().doubles.push_back(value[i]);
}
void MPxCommand::setResult(const MStringArray& value) {
  R().clear();
  R().kind = CommandResult::StringArray;
  for (unsigned int i = 0; i < value.length(); ++i) R().strings.push_back(str(value[i]));
}
// Turns a single Int into an array and keeps its value: setResult(1) then appendToResult(2) leaves
// {1, 2}. If the result is of another kind, such as a String, the value is dropped and the result
// stays as it was.
void MPxCommand::appendToResult(int value) {
  if (R().kind == CommandResult::None || R().kind == CommandResult::Int) R().kind = CommandResult::IntArray;
  if (R().kind != CommandResult::IntArray) return;
  R().ints.push_back(value);
}
void MPxCommand::appendToResult(double value) {
  if (R().kind == CommandResult::None || R().kind == CommandResult::Double) R().kind = CommandResult::DoubleArray;
  if (R().kind != CommandResult::DoubleArray) return;
  R().doubles.push_back(value);
}
void MPxCommand::appendToResult(bool value) { appendToResult(value ? 1 : 0); }
void MPxCommand::appendToResult(const char* value) { appendToResult(MString(value)); }
void MPxCommand::appendToResult(const MString& value) {
  if (R().kind == CommandResult::None || R().kind == CommandResult::String) R().kind = CommandResult::StringArray;
  if (R().kind != CommandResult::StringArray) return;
  R().strings.push_back(str(value));
}
// Appends one by one, so an empty array changes nothing: a result of kind None stays None, while
// setResult with an empty array makes it a StringArray.
void MPxCommand::appendToResult(const MStringArray& value) {
  for (unsigned int i = 0; i < value.length(); ++i) appendToResult(value[i]);
}
// Goes by kind, not length: one value appended to an empty result already counts as an array.
bool MPxCommand::isCurrentResultArray() {
  const auto k = R().kind;
  return k == CommandResult::IntArray || k == CommandResult::DoubleArray || k == CommandResult::StringArray;
}
// Arrays report their element type; isCurrentResultArray tells them from single values.
MPxCommand::MResultType MPxCommand::currentResultType() {
  switch (R().kind) {
    case CommandResult::Int:
    case CommandResult::IntArray: return kLong;
    case CommandResult::Double:
    case CommandResult::DoubleArray: return kDouble;
    case CommandResult::String:
    case CommandResult::StringArray: return kString;
    default: return kNoArg;
  }
}
// Looks at the integer vector alone, so an array gives its first element and a Double result gives
// 0 with kFailure.
int MPxCommand::currentIntResult(MStatus* ReturnStatus) {
  const bool ok = !R().ints.empty();
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kFailure);
  return ok ? static_cast<int>(R().ints[0]) : 0;
}
double MPxCommand::currentDoubleResult(MStatus* ReturnStatus) {
  const bool ok = !R().doubles.empty();
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kFailure);
  return ok ? R().doubles[0] : 0.0;
}
MString MPxCommand::currentStringResult(MStatus* ReturnStatus) {
  const bool ok = !R().strings.empty();
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kFailure);
  return ok ? mstr(R().strings[0]) : MString();
}
namespace {
// Gives "name: text" while a command is current. Outside one the name is empty and the text stays
// bare, which avoids a leading ": ".
std::string withName(const MString& text, bool addDisplayName) {
  return addDisplayName && !scene().currentCommand.empty() ? scene().currentCommand + ": " + str(text) : str(text);
}
}  // namespace
void MPxCommand::displayInfo(const MString& theInfo, bool addDisplayName) {
  // The command name is also passed as the origin, so the log records it even when the text has no
  // prefix.
  display(Message::kInfo, withName(theInfo, addDisplayName), scene().currentCommand);
}
void MPxCommand::displayWarning(const MString& theWarning, bool addDisplayName) {
  display(Message::kWarning, withName(theWarning, addDisplayName), scene().currentCommand);
}
void MPxCommand::displayError(const MString& theError, bool addDisplayName) {
  display(Message::kError, withName(theError, addDisplayName), scene().currentCommand);
}

// ---- callbacks
namespace {
// The names addEventCallback accepts and getEventNames lists. A name added here can be registered
// for, but its callbacks run only if something calls fireEvent with the same spelling.
const char* kEvents[] = {"SelectionChanged", "timeChanged", "idle", "SceneOpened", "NewSceneOpened",
                         "SceneSaved", "Undo", "Redo", "playbackRangeChanged", "DagObjectCreated"};

MCallbackId addCallback(const std::string& event, void* function, void* clientData, const std::string& filter,
                        MStatus* status) {
  Scene& sc = scene();
  // A null function is refused here because the dispatchers call the pointer without testing it.
  // An id of 0 means failure.
  if (!function) {
    setStatus(status, MS::kInvalidParameter);
    return 0;
  }
  const MCallbackId id = sc.nextCallback++;
  // Filled by position, so the order must follow the fields of CallbackRec.
  sc.callbacks.push_back({id, event, function, clientData, filter, sc.loading});
  setStatus(status, MS::kSuccess);
  return id;
}
}  // namespace
MStatus MMessage::removeCallback(MCallbackId id) {
  auto& cbs = scene().callbacks;
  auto it = std::find_if(cbs.begin(), cbs.end(), [id](const CallbackRec& c) { return c.id == id; });
  if (it == cbs.end()) return MS::kFailure;
  // Asked only for a known id and before the erase, so a forced failure leaves the callback
  // registered.
  if (MStatus f = forcedFailure("removeCallback", std::to_string(id)); !f) return f;
  cbs.erase(it);
  return MS::kSuccess;
}
MCallbackId MMessage::currentCallbackId(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kFailure);
  return 0;
}
MCallbackId MEventMessage::addEventCallback(const MString& eventName, MMessage::MBasicFunction func, void* clientData,
                                            MStatus* ReturnStatus) {
  const std::string name = str(eventName);
  // The match is exact, case included: "timechanged" is refused and nothing is stored.
  if (std::find(std::begin(kEvents), std::end(kEvents), name) == std::end(kEvents)) {
    setStatus(ReturnStatus, MS::kFailure);
    return 0;
  }
  return addCallback("event:" + name, reinterpret_cast<void*>(func), clientData, "", ReturnStatus);
}
MStatus MEventMessage::getEventNames(MStringArray& eventNames) {
  eventNames.clear();
  for (const char* e : kEvents) eventNames.append(e);
  return MS::kSuccess;
}
MCallbackId MDGMessage::addNodeAddedCallback(MMessage::MNodeFunction func, const MString& nodeType, void* clientData,
                                             MStatus* ReturnStatus) {
  // The node type becomes the filter. fireNodeAdded compares it with the node's own type name, and
  // "dependNode" lets every type through.
  return addCallback("nodeAdded", reinterpret_cast<void*>(func), clientData, str(nodeType), ReturnStatus);
}
MCallbackId MDGMessage::addNodeRemovedCallback(MMessage::MNodeFunction func, const MString& nodeType, void* clientData,
                                               MStatus* ReturnStatus) {
  return addCallback("nodeRemoved", reinterpret_cast<void*>(func), clientData, str(nodeType), ReturnStatus);
}
