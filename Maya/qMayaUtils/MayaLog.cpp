/*
 * Feeds log messages to Maya and to one text file through a callback registered with the logging
 * core. initializeMayaLogging registers that callback before it opens the file, so notices about
 * the file itself pass through the sink too. The callback and the file functions meet in the
 * single record held by logFile(), whose stream is looked up for each message, so a new path
 * redirects the lines that follow. The two verbosity functions translate between the core's
 * numbers and rows of kLevels.
 */
#include "Maya/qMayaUtils/MayaLog.h"

#include <algorithm>
#include <random>
#include <string>
#include <system_error>

#include <maya/MGlobal.h>

#include "Core/Logging.h"

namespace qMaya {

namespace {
const char kSinkId[] = "maya_script";

struct Level {
  const char* name;
  int verbosity;
};
// Rows run from gravest to most detailed, and callers know a level by its row index. The loop
// bound 9 and the clamp limit 8 further down match these nine rows and must change with them.
const Level kLevels[] = {{"ERROR", -3}, {"WARNING", -2}, {"NOTICE", -1}, {"INFO", 0}, {"SHORT", 1},
                         {"PERF", 2},   {"DETAIL", 4},   {"DEBUG", 5},   {"TRACE", 8}};

const MString& levelName(int index) {
  static const std::vector<MString> names = [] {
    std::vector<MString> v;
    for (const Level& l : kLevels) v.emplace_back(l.name);
    return v;
  }();
  return names[static_cast<std::size_t>(index)];
}

/// A path as text in double quotes, with '&' before every '"' and '&'.
std::string quoted(const std::filesystem::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    // The text a"b becomes "a&"b", so a quote inside the path cannot be taken for the closing one.
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

/// Replaces each '%' with a random lower-case hexadecimal digit.
std::string uniqueName(std::string model) {
  static std::random_device device;
  std::mt19937_64 rng(device());
  const char* hex = "0123456789abcdef";
  for (char& c : model)
    if (c == '%') c = hex[rng() % 16];
  return model;
}
}  // namespace

LogFile& logFile() {
  static LogFile file;
  return file;
}

MStatus initializeMayaLogging() {
  // A plug-in loaded again in the same process keeps its sink and its file:
  // a second sink would show every line twice.
  if (Orvane::getLogCallbackVerbosity(kSinkId))
    return logFile().enabled && logFile().stream.good() ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kFailure);
  corelog::add_callback(kSinkId, &mayaScriptLogCallback, nullptr, corelog::Verbosity_NOTICE, nullptr, nullptr);
  return openLogFile(logFile());
}

void mayaScriptLogCallback(void*, const corelog::Message& message) {
  std::string text = "orvane ";
  text += message.preamble ? message.preamble : "";
  text += message.indentation ? message.indentation : "";
  text += message.prefix ? message.prefix : "";
  text += message.message ? message.message : "";
  const MString line(text.c_str());
  // Lower numbers are graver: -3 shows as an error, -2 as a warning, and -1 or more as plain
  // information.
  if (message.verbosity < corelog::Verbosity_WARNING)
    MGlobal::displayError(line);
  else if (message.verbosity == corelog::Verbosity_WARNING)
    MGlobal::displayWarning(line);
  else
    MGlobal::displayInfo(line);
  LogFile& file = logFile();
  if (file.enabled && file.stream.good()) {
    file.stream << text << '\n';
    // Flushed per line, so that the last messages are already handed to the system if Maya
    // crashes.
    file.stream.flush();
  }
}

MStatus openLogFile(LogFile& file) {
  file.enabled = true;
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  if (error) {
    // Without a temporary directory the plug-in loads without a log file.
    ORVANE_LOG(corelog::Verbosity_WARNING, "No log file will be written: no temporary directory ({})", error.message());
    return MStatus::kFailure;
  }
  // The sixteen random digits keep Maya sessions that share the temporary directory from
  // truncating each other's file.
  const std::filesystem::path path = directory / uniqueName("orvane-maya-log-%%%%-%%%%-%%%%-%%%%.txt");
  return setLogFilePath(file, MString(path.string().c_str()));
}

MStatus setLogFilePath(LogFile& file, const MString& path) {
  const std::filesystem::path next(path.asChar());
  // Reopening would truncate the file, so setting the current path again must leave the stream
  // alone.
  if (next == file.path) return MStatus::kSuccess;
  file.path = next;
  if (file.enabled) {
    // An open stream refuses a second open, and old error bits would distort the good() test
    // below.
    if (file.stream.is_open()) file.stream.close();
    file.stream.clear();
    file.stream.open(file.path, std::ios::out | std::ios::trunc);
  }
  if (!file.stream.good()) {
    ORVANE_LOG(corelog::Verbosity_WARNING, "No log file will be written: logging system could not open file {}",
               quoted(file.path));
    return MStatus::kFailure;
  }
  ORVANE_LOG(corelog::Verbosity_NOTICE, "Logging to file {}", quoted(file.path));
  return MStatus::kSuccess;
}

int getMayaScriptVerbosity(MString& name) {
  int index = 0;
  if (auto v = Orvane::getLogCallbackVerbosity(kSinkId)) {
    // Without a sink, or with a verbosity that has no row (3, for example), index stays 0 and the
    // first row is reported.
    for (int i = 0; i < 9; ++i)
      if (kLevels[i].verbosity == *v) {
        index = i;
        break;
      }
  }
  name = levelName(index);
  return index;
}

void setMayaScriptVerbosity(int index) {
  index = std::clamp(index, 0, 8);
  // Index 12 is clamped to 8, whose verbosity 8 is then capped to 0; getMayaScriptVerbosity
  // afterwards reports row 3, INFO.
  Orvane::setLogCallbackVerbosity(kSinkId, std::min(kLevels[index].verbosity, 0));
}

}  // namespace qMaya
