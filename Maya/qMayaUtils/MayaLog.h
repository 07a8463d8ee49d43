#pragma once
// The "maya_script" log sink: each admitted log line goes to Maya's script
// editor as an error, warning or info line, prefixed "orvane ", and to a log
// file in the temporary directory.

#include <filesystem>
#include <fstream>

#include <maya/MStatus.h>
#include <maya/MString.h>

#include "Core/corelog.h"

namespace qMaya {

struct LogFile {
  bool enabled = false;
  std::filesystem::path path;
  std::ofstream stream;
};

/// The process's log file record, made on first use.
LogFile& logFile();

/// Adds the sink (verbosity notice) and opens the log file; the status is
/// that of opening the file, which the plug-in may ignore.
MStatus initializeMayaLogging();
void mayaScriptLogCallback(void* userData, const corelog::Message& message);
MStatus openLogFile(LogFile& file);
MStatus setLogFilePath(LogFile& file, const MString& path);
/// The sink's level as a row index of the level table, and the row's name.
int getMayaScriptVerbosity(MString& name);
/// Clamps the index to 0..8 and sets that row's verbosity, capped at INFO.
void setMayaScriptVerbosity(int index);

}  // namespace qMaya
