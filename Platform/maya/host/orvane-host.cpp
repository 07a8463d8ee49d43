// orvane-host: loads plug-ins into the headless stand-in, runs MEL from the
// command line and from scripts, and unloads the plug-ins again.
//
// Exit codes: 0 success; 1 an uncaught MEL error; 2 a plug-in failed to load
// or initialize; 3 playback stopped early; 4 an error record with
// --fail-on-error; 5 a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <maya/MGlobal.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "Picture.h"

namespace {
// Printed by both help() and usage(). Nothing ties it to the option chain in main, so a new option
// has to be added in both places.
const char kUsage[] =
    "usage: orvane-host [--plugin NAME|PATH]... [--plugin-path DIR]... [--script-path DIR]... [--interactive]\n"
    "                   [--open SCENE] [-c \"MEL\"]... [SCRIPT.mel]... [--frames A-B[:STEP]] [--out DIR]\n"
    "                   [--export NODE,...|all] [--draw] [--legacy-draw] [--em] [--save SCENE]\n"
    "                   [--display-style N] [--interrupt-frame F:K] [--no-idle-flush] [--fail-on-error] [--quiet]\n"
    "                   [--after \"MEL\"]... [--picture] [--picture-size WxH] [--picture-view front|iso] [--help]\n";

int help() {
  std::fputs(kUsage, stdout);
  return 0;
}

int usage(const std::string& why) {
  // Flushing first keeps earlier output ahead of the error text when both streams go to the same
  // place.
  std::fflush(stdout);
  std::fprintf(stderr, "orvane-host: %s\n%s", why.c_str(), kUsage);
  return 5;
}

// Scripts and -c texts share one list, so they run in command-line order: `-c A x.mel -c B` runs
// A, then x.mel, then B.
struct Step {
  bool isScript;
  std::string text;
};

// The defaults make an empty range, so given() stays false until parseFrames succeeds. A single
// frame such as 5-5 counts as given.
struct Frames {
  long first = 0, last = -1, step = 1;
  bool given() const { return last >= first; }
};

// A number of at most six digits with an optional sign: frames stay far
// from overflow and a run stays bounded.
bool parseInt(const char*& p, long& out) {
  const char* start = p;
  if (*p == '-' || *p == '+') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  // The sign is not counted: -999999 passes, 1000000 and a lone "-" do not. On failure p has
  // already moved but out is unchanged.
  if (p == digits || p - digits > 6) return false;
  out = std::strtol(start, nullptr, 10);
  return true;
}

bool parseFrames(const std::string& text, Frames& out) {
  // A-B[:STEP] with A <= B and STEP >= 1, all integers.
  const char* p = text.c_str();
  // The first '-' after a number is the separator, so "-5--1" reads as -5 to -1. If the text ends
  // early, the comparison fails and the function returns before p is read again.
  if (!parseInt(p, out.first) || *p++ != '-' || !parseInt(p, out.last) || out.last < out.first) return false;
  // Reset so that a repeated --frames does not inherit the step of an earlier one.
  out.step = 1;
  if (*p == ':' && (!parseInt(++p, out.step) || out.step < 1)) return false;
  return *p == '\0';
}

// F:K with K >= 1.
bool parseInterrupt(const std::string& text, long& frame, long& checks) {
  const char* p = text.c_str();
  // The last test refuses trailing text, so "12:3" gives frame 12 and 3 checks while "12:3x"
  // fails.
  return parseInt(p, frame) && *p++ == ':' && parseInt(p, checks) && checks >= 1 && *p == '\0';
}

std::vector<std::string> splitNames(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  // The added comma closes the last name, so no extra push is needed after the loop. Empty pieces
  // are dropped: "a,,b" gives a and b, and "," gives an empty list, which main refuses for
  // --export.
  for (char c : list + ",") {
    if (c != ',') {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
  }
  return out;
}

std::string frameName(long frame) {
  char buffer[32];
  // Pads to a width of four, sign included: 7 becomes 0007, -5 becomes -005, and 12345 keeps its
  // five digits.
  std::snprintf(buffer, sizeof buffer, "%04ld", frame);
  return buffer;
}

// Appends the display records since the last call to DIR/messages.log.
void appendMessages(const std::string& dir, std::size_t& written) {
  const std::vector<std::string> lines = MayaStandin::formattedMessages();
  // `written` is the caller's count of lines already in the file. It moves on only as lines are
  // written, so passing the same variable each time avoids repeats.
  if (dir.empty() || written >= lines.size()) return;
  std::ofstream f(dir + "/messages.log", std::ios::app);
  for (; written < lines.size(); ++written) f << lines[written] << "\n";
}

// An exported name as a file name: DAG separators become underscores.
std::string fileSafe(std::string name) {
  for (char& c : name)
    if (c == '|' || c == '/' || c == ':') c = '_';
  return name;
}
}  // namespace

// Runs in fixed phases: parse, load plug-ins, open the scene, run the steps, play back, run the
// --after steps, save, unload. exitCode decides which later phases still run, but unloading and
// the final log append happen after any failure past the parsing.
int main(int argc, char** argv) {
  std::vector<std::string> plugins;
  std::vector<Step> steps;
  // Run after playback, before the scene is saved.
  std::vector<std::string> afterSteps;
  bool interactive = false, idleFlush = true, failOnError = false, quiet = false, em = false, draw = false;
  Frames frames;
  std::string outDir, exportList, openPath, savePath;
  long interruptFrame = 0, interruptChecks = 0;
  bool interrupt = false;
  orvanehost::PictureOptions picture;
  std::string pictureWhy;
  // Search paths, display style and legacy drawing take effect while parsing, and the rest is
  // stored. Plug-ins load only after the loop, so a --plugin-path may follow the --plugin that
  // needs it.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      // Takes the next argument whatever it looks like, so `-c --quiet` runs "--quiet" as MEL.
      // Moving i keeps the loop from reading the value as an option.
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help") {
      return help();
    } else if (a == "--plugin") {
      if (!value(v)) return usage("--plugin needs a name or path");
      plugins.push_back(v);
    } else if (a == "--plugin-path") {
      if (!value(v)) return usage("--plugin-path needs a directory");
      MayaStandin::addPluginPath(v);
    } else if (a == "--script-path") {
      if (!value(v)) return usage("--script-path needs a directory");
      MayaStandin::addScriptPath(v);
    } else if (a == "-c") {
      if (!value(v)) return usage("-c needs MEL text");
      steps.push_back({false, v});
    } else if (a == "--after") {
      if (!value(v)) return usage("--after needs MEL text");
      afterSteps.push_back(v);
    } else if (a == "--interactive") {
      interactive = true;
    } else if (a == "--no-idle-flush") {
      idleFlush = false;
    } else if (a == "--fail-on-error") {
      failOnError = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--frames") {
      if (!value(v) || !parseFrames(v, frames)) return usage("--frames needs A-B[:STEP] with A <= B and STEP >= 1");
    } else if (a == "--out") {
      if (!value(v) || v.empty()) return usage("--out needs a directory");
      outDir = v;
    } else if (a == "--export") {
      if (!value(v) || splitNames(v).empty()) return usage("--export needs NODE,... or all");
      exportList = v;
    } else if (a == "--interrupt-frame") {
      if (!value(v) || !parseInterrupt(v, interruptFrame, interruptChecks))
        return usage("--interrupt-frame needs F:K with K >= 1");
      interrupt = true;
    } else if (a == "--em") {
      em = true;
    } else if (a == "--display-style") {
      // Display style bits: 1 Gouraud shaded, 2 wireframe, 4 bounding box, 256 flat shaded, ...
      if (!value(v) || v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos ||
          !MayaStandin::setDisplayStyle(static_cast<unsigned int>(std::stoul(v))))
        return usage("--display-style needs display style bits (1, 2, 4, 256, ... or a sum of them)");
    } else if (a == "--open" || a == "--save") {
      if (!value(v) || v.empty()) return usage(a + " needs a scene file");
      (a == "--open" ? openPath : savePath) = v;
    } else if (a == "--draw") {
      draw = true;
    } else if (a == "--legacy-draw") {
      MayaStandin::setLegacyDraw(true);
    } else if (const int taken = orvanehost::readPictureOption(argc, argv, i, picture, pictureWhy)) {
      // Zero falls through to the branches below. This test has to come before the one for a
      // leading '-', which would report picture options as unknown.
      if (taken < 0) return usage(pictureWhy);
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      steps.push_back({true, a});
    }
  }
  // Checked after the loop so that --out may stand anywhere on the command line.
  if (!exportList.empty() && outDir.empty()) return usage("--export needs --out");
  if (draw && outDir.empty()) return usage("--draw needs --out");
  if (picture.enabled && outDir.empty()) return usage("--picture needs --out");

  // These settings are made before any plug-in loads, so plug-in initialization already runs under
  // them.
  MayaStandin::setEcho(true);
  if (interactive) MayaStandin::setMayaState(MGlobal::kInteractive);
  MayaStandin::setIdleFlush(idleFlush);
  MayaStandin::setEvaluationManager(em);
  std::size_t logged = 0;
  if (!outDir.empty()) {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing.
    std::filesystem::create_directories(outDir, ec);
    if (draw) std::filesystem::create_directories(outDir + "/draw", ec);
    if (picture.enabled) std::filesystem::create_directories(outDir + "/pictures", ec);
    // Empties the log left by an earlier run, since appendMessages only appends. This matches
    // `logged` starting at 0.
    std::ofstream(outDir + "/messages.log", std::ios::trunc);
  }

  int exitCode = 0;
  std::vector<std::string> loaded;
  for (const std::string& p : plugins) {
    if (!MayaStandin::loadPlugin(p, quiet)) {
      exitCode = 2;
      break;
    }
    // Holds only the plug-ins that loaded, so a failed one is not unloaded at the end.
    loaded.push_back(p);
  }
  if (exitCode == 0 && !openPath.empty() && !MayaStandin::openScene(openPath)) exitCode = 1;
  if (exitCode == 0) {
    for (const Step& s : steps) {
      const MStatus st = s.isScript ? MayaStandin::runScriptFile(s.text) : MayaStandin::executeMel(s.text);
      if (!st) {
        // A step can fail because of a plug-in load of its own, which is reported as 2 instead of
        // 1.
        exitCode = MayaStandin::pluginLoadFailed() ? 2 : 1;
        break;
      }
      if (!s.isScript && !quiet && !MayaStandin::lastResult().empty())
        std::printf("// Result: %s //\n", MayaStandin::lastResult().c_str());
      // Idle work queued by one step is done before the next step starts.
      if (idleFlush) MayaStandin::flushIdle();
    }
  }
  // The MEL steps as -c runs them: the first failure ends the run.
  auto runMel = [&](const std::string& text) {
    if (!MayaStandin::executeMel(text)) {
      // This can replace a 3 from stopped playback, and the scene is then not saved.
      exitCode = MayaStandin::pluginLoadFailed() ? 2 : 1;
      return false;
    }
    if (!quiet && !MayaStandin::lastResult().empty()) std::printf("// Result: %s //\n", MayaStandin::lastResult().c_str());
    if (idleFlush) MayaStandin::flushIdle();
    return true;
  };
  if (exitCode == 0 && frames.given()) {
    if (!outDir.empty() && exportList.empty())
      MGlobal::displayWarning("--frames with --out and no --export: no OBJ files will be written");
    // Each frame: the time, idle commands, refresh, then the files.
    MayaStandin::setPlaying(true);
    // One renderer serves the whole playback because its first render fixes the camera, so all
    // frames share one view.
    std::unique_ptr<orvanehost::PictureRenderer> pictures;
    if (picture.enabled) pictures = std::make_unique<orvanehost::PictureRenderer>(picture);
    MayaStandin::PictureScene pictured;
    // Left empty for "all", because the mesh list is then asked for again at each frame and can
    // change during playback.
    const std::vector<std::string> named = exportList == "all" ? std::vector<std::string>() : splitNames(exportList);
    for (long f : MayaStandin::playbackFrames(frames.first, frames.last, frames.step)) {
      // Armed before the time changes, so the checks made while this frame is evaluated count
      // towards K. If F is not among the frames played, as with 4 in 1-9:2, nothing is armed.
      if (interrupt && f == interruptFrame) MayaStandin::armInterrupt(static_cast<int>(interruptChecks));
      MayaStandin::setCurrentFrame(static_cast<double>(f));
      if (idleFlush) MayaStandin::flushIdle();
      MayaStandin::refresh();
      if (!exportList.empty())
        for (const std::string& n : exportList == "all" ? MayaStandin::exportableMeshes() : named)
          MayaStandin::writeObj(n, outDir + "/" + fileSafe(n) + "." + frameName(f) + ".obj");
      if (draw) std::ofstream(outDir + "/draw/" + frameName(f) + ".txt", std::ios::trunc) << MayaStandin::drawFrame();
      if (pictures) orvanehost::writePicture(*pictures, pictured, outDir + "/pictures/" + frameName(f) + ".png");
      // Comes after the frame's files, so records made while writing them are logged with this
      // frame.
      appendMessages(outDir, logged);
      // Tested last, so the frame at which playback stopped still has its files written.
      if (!MayaStandin::isPlaying()) {
        MGlobal::displayWarning(("playback stopped at frame " + std::to_string(f)).c_str());
        exitCode = 3;
        break;
      }
    }
    MayaStandin::setPlaying(false);
    if (idleFlush) MayaStandin::flushIdle();
  }
  // A playback a plug-in stopped still runs the --after steps and ends with the scene saved.
  if (exitCode == 0 || exitCode == 3)
    for (const std::string& text : afterSteps)
      if (!runMel(text)) break;
  // A failed save turns a 3 into a 1.
  if ((exitCode == 0 || exitCode == 3) && !savePath.empty() && !MayaStandin::saveScene(savePath)) exitCode = 1;
  // Unloads in reverse order, so a plug-in goes before those loaded ahead of it, which it may rely
  // on.
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) MayaStandin::unloadPlugin(*it, true);
  // Picks up records made since the last frame, including those from --after steps, saving and
  // unloading.
  appendMessages(outDir, logged);
  // Only a run that otherwise succeeded becomes 4; an earlier failure keeps its own code. It comes
  // after unloading so that errors raised there count too.
  if (exitCode == 0 && failOnError)
    for (const MayaStandin::Message& m : MayaStandin::messages())
      if (m.severity == MayaStandin::Message::kError) exitCode = 4;
  std::fflush(stdout);
  return exitCode;
}
