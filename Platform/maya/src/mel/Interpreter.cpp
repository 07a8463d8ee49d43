// Running MEL: statements, plug-in command invocations, sourcing and the
// undo queue's entries.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>

#include "maya_standin/TestHooks.h"
#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
constexpr int kMaxDepth = 64;

bool errorSince(std::size_t mark) {
  const auto& m = scene().messages;
  for (std::size_t i = mark; i < m.size(); ++i)
    if (m[i].severity == Message::kError) return true;
  return false;
}

MStatus forcedMelFailure(const std::string& statementText) {
  for (const auto& [pattern, code] : scene().failMel)
    if (statementText.find(pattern) != std::string::npos) return MStatus(code);
  return MS::kSuccess;
}

std::string statementText(const Node& n) {
  std::string s = n.name;
  for (const Arg& a : n.args) s += " " + a.text();
  return s;
}

MStatus runPluginCommand(const CommandRec& rec, const std::vector<Arg>& args, CommandResult& result, bool undoable) {
  Scene& sc = scene();
  void* made = nullptr;
  try {
    made = rec.creator();
  } catch (...) {
    display(Message::kError, "The creator of command '" + rec.name + "' threw");
    return MS::kFailure;
  }
  if (!made) {
    display(Message::kError, "The creator of command '" + rec.name + "' returned nothing");
    return MS::kFailure;
  }
  MPxCommand* cmd = static_cast<MPxCommand*>(made);
  MArgList list;
  argsOf(list).args = args;
  const std::string previous = sc.currentCommand;
  sc.currentCommand = rec.name;
  sc.result.clear();
  MStatus st;
  try {
    st = cmd->doIt(list);
  } catch (const std::exception& e) {
    display(Message::kError, rec.name + ": " + e.what());
    st = MS::kFailure;
  } catch (...) {
    display(Message::kError, rec.name + ": an unknown exception ended the command");
    st = MS::kFailure;
  }
  sc.currentCommand = previous;
  result = sc.result;
  bool keep = false;
  try {
    keep = st && cmd->isUndoable();
  } catch (...) {
  }
  if (keep && undoable) {
    auto entry = std::make_unique<UndoEntry>();
    entry->label = rec.name;
    entry->undo = [cmd] {
      try {
        cmd->undoIt();
      } catch (...) {
        display(Message::kError, "undoIt threw; the exception was dropped");
      }
    };
    entry->redo = [cmd] {
      try {
        cmd->redoIt();
      } catch (...) {
        display(Message::kError, "redoIt threw; the exception was dropped");
      }
    };
    entry->release = [cmd] { delete cmd; };
    sc.undoQueue.resize(sc.undoPosition);
    sc.undoQueue.push_back(std::move(entry));
    sc.undoPosition = sc.undoQueue.size();
  } else if (keep && !sc.recorders.empty()) {
    // Inside another edit's recording: its undo runs this command's.
    std::shared_ptr<MPxCommand> owned(cmd);
    recordUndo([owned] { owned->undoIt(); }, [owned] { owned->redoIt(); });
  } else {
    delete cmd;
  }
  return st;
}

MStatus runCommand(const Node& n, CommandResult& result, bool undoable) {
  if (MStatus f = forcedMelFailure(statementText(n)); !f) {
    display(Message::kError, "'" + n.name + "' was made to fail");
    return f;
  }
  if (Builtin b = findBuiltin(n.name)) {
    result.clear();
    return b(n.args, result);
  }
  auto& cmds = scene().commands;
  auto it = cmds.find(n.name);
  if (it != cmds.end()) {
    const CommandRec rec = it->second;  // the command may unload its own plug-in
    return runPluginCommand(rec, n.args, result, undoable);
  }
  display(Message::kError, "Cannot find procedure \"" + n.name + "\".");
  return MS::kFailure;
}
}  // namespace

MStatus run(const Node& script, const Location& where, bool topLevel, bool undoable, CommandResult* result) {
  Scene& sc = scene();
  if (sc.melDepth >= kMaxDepth) {
    display(Message::kError, "MEL nesting is deeper than " + std::to_string(kMaxDepth) + " levels");
    return MS::kFailure;
  }
  ++sc.melDepth;
  const std::string oldFile = sc.melFile;
  const int oldLine = sc.melLine;
  MStatus st;
  CommandResult last;
  for (const auto& stmt : script.children) {
    sc.melFile = where.file;
    sc.melLine = stmt->line + (where.line > 0 ? where.line - 1 : 0);
    const std::size_t mark = sc.messages.size();
    UndoActions recorded;
    const bool record = topLevel && undoable;
    if (record) sc.recorders.push_back(&recorded);
    last.clear();
    st = runCommand(*stmt, last, undoable && topLevel);
    if (record) sc.recorders.pop_back();
    if (record && !recorded.empty()) {
      if (st) {
        auto entry = std::make_unique<UndoEntry>();
        entry->label = stmt->name;
        auto shared = std::make_shared<UndoActions>(std::move(recorded));
        entry->undo = [shared] {
          for (auto it = shared->rbegin(); it != shared->rend(); ++it) it->first();
        };
        entry->redo = [shared] {
          for (auto& a : *shared) a.second();
        };
        sc.undoQueue.resize(sc.undoPosition);
        sc.undoQueue.push_back(std::move(entry));
        sc.undoPosition = sc.undoQueue.size();
      } else {
        for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) it->first();
      }
    }
    if (!st) {
      if (!errorSince(mark)) display(Message::kError, "Command '" + stmt->name + "' failed");
      break;
    }
    // Idle commands run once a top-level statement is over, never inside an evaluation.
    if (topLevel && sc.melDepth == 1 && sc.evalDepth == 0 && sc.idleFlush && !sc.idleQueue.empty())
      MayaStandin::flushIdle();
  }
  sc.melFile = oldFile;
  sc.melLine = oldLine;
  --sc.melDepth;
  if (result) *result = last;
  return st;
}

}  // namespace mstandin::mel

namespace mstandin {

MStatus runMel(const std::string& text, bool, bool undoable, CommandResult* result) {
  mel::ParseResult parsed = mel::parse(mel::lex(text));
  Scene& sc = scene();
  if (!parsed.script) {
    const int old = sc.melLine;
    sc.melLine = 0;
    display(Message::kError, parsed.error);
    sc.melLine = old;
    return MS::kFailure;
  }
  // Nested calls record into the edit that runs them; only a top-level call
  // makes its own undo entry.
  const bool topLevel = sc.melDepth == 0 || undoable;
  return mel::run(*parsed.script, mel::Location{}, topLevel, undoable, result);
}

namespace {
std::string findScript(const std::string& name) {
  namespace fs = std::filesystem;
  Scene& sc = scene();
  const std::string base = fs::path(name).filename().string();
  for (const std::string& h : sc.hiddenScripts)
    if (h == name || h == base || h + ".mel" == base) return std::string();
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    if (fs::is_regular_file(name, ec)) return name;
    if (fs::is_regular_file(name + ".mel", ec)) return name + ".mel";
    return std::string();
  }
  std::vector<std::string> dirs = sc.scriptPath;
  if (const char* env = std::getenv("MAYA_SCRIPT_PATH")) {
    std::string s = env;
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) dirs.push_back(s.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& d : dirs)
    for (const std::string& f : {name, name + ".mel"}) {
      const fs::path p = fs::path(d) / f;
      if (fs::is_regular_file(p, ec)) return p.string();
    }
  return std::string();
}
}  // namespace

MStatus sourceMel(const std::string& name) {
  const std::string path = findScript(name);
  if (path.empty()) {
    display(Message::kError, "Cannot find file \"" + name + "\" for source statement.");
    return MS::kNotFound;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) {
    display(Message::kError, "Cannot read file \"" + path + "\".");
    return MS::kFailure;
  }
  mel::ParseResult parsed = mel::parse(mel::lex(text.str()));
  Scene& sc = scene();
  if (!parsed.script) {
    const std::string oldFile = sc.melFile;
    const int oldLine = sc.melLine;
    sc.melFile = path;
    sc.melLine = parsed.errorLine;
    display(Message::kError, parsed.error.substr(parsed.error.find(": ") + 2));
    sc.melFile = oldFile;
    sc.melLine = oldLine;
    return MS::kFailure;
  }
  return mel::run(*parsed.script, mel::Location{path, 0}, false, false, nullptr);
}

}  // namespace mstandin
