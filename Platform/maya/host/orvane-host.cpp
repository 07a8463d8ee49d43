// orvane-host: loads plug-ins into the headless stand-in, runs MEL from the
// command line and from scripts, and unloads the plug-ins again.
//
// Exit codes: 0 success; 1 an uncaught MEL error; 2 a plug-in failed to load
// or initialize; 3 playback stopped early; 4 an error record with
// --fail-on-error; 5 a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <maya/MGlobal.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

namespace {
const char kUsage[] =
    "usage: orvane-host [--plugin NAME|PATH]... [--plugin-path DIR]... [--script-path DIR]... [--interactive]\n"
    "                   [--open SCENE] [-c \"MEL\"]... [SCRIPT.mel]... [--frames A-B[:STEP]] [--out DIR]\n"
    "                   [--export NODE,...|all] [--draw] [--legacy-draw] [--em] [--save SCENE]\n"
    "                   [--display-style N] [--interrupt-frame F:K] [--no-idle-flush] [--fail-on-error] [--quiet]\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "orvane-host: %s\n%s", why.c_str(), kUsage);
  return 5;
}

struct Step {
  bool isScript;
  std::string text;
};

bool parseFrames(const std::string& spec) {
  // A-B[:STEP] with A <= B and STEP >= 1, all integers.
  char* end = nullptr;
  const long a = std::strtol(spec.c_str(), &end, 10);
  if (end == spec.c_str() || *end != '-') return false;
  const char* p = end + 1;
  const long b = std::strtol(p, &end, 10);
  if (end == p || b < a) return false;
  if (*end == ':') {
    p = end + 1;
    const long step = std::strtol(p, &end, 10);
    if (end == p || step < 1) return false;
  }
  return *end == '\0';
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> plugins;
  std::vector<Step> steps;
  bool interactive = false, idleFlush = true, failOnError = false, quiet = false;
  std::vector<std::string> later;  // options whose behaviour arrives with playback, files and drawing
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--plugin") {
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
    } else if (a == "--interactive") {
      interactive = true;
    } else if (a == "--no-idle-flush") {
      idleFlush = false;
    } else if (a == "--fail-on-error") {
      failOnError = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--frames") {
      if (!value(v) || !parseFrames(v)) return usage("--frames needs A-B[:STEP] with A <= B and STEP >= 1");
      later.push_back(a);
    } else if (a == "--display-style") {
      if (!value(v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
        return usage("--display-style needs a number");
      later.push_back(a);
    } else if (a == "--open" || a == "--out" || a == "--export" || a == "--save" || a == "--interrupt-frame") {
      if (!value(v)) return usage(a + " needs a value");
      later.push_back(a);
    } else if (a == "--draw" || a == "--legacy-draw" || a == "--em") {
      later.push_back(a);
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      steps.push_back({true, a});
    }
  }
  if (!later.empty()) return usage(later.front() + " is not available in this build");

  MayaStandin::setEcho(true);
  if (interactive) MayaStandin::setMayaState(MGlobal::kInteractive);

  int exitCode = 0;
  std::vector<std::string> loaded;
  for (const std::string& p : plugins) {
    if (!MayaStandin::loadPlugin(p, quiet)) {
      exitCode = 2;
      break;
    }
    loaded.push_back(p);
  }
  if (exitCode == 0) {
    for (const Step& s : steps) {
      const MStatus st = s.isScript ? MayaStandin::runScriptFile(s.text) : MayaStandin::executeMel(s.text);
      if (!st) {
        exitCode = MayaStandin::pluginLoadFailed() ? 2 : 1;
        break;
      }
      if (!s.isScript && !quiet && !MayaStandin::lastResult().empty())
        std::printf("// Result: %s //\n", MayaStandin::lastResult().c_str());
      if (idleFlush) MayaStandin::flushIdle();
    }
  }
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) MayaStandin::unloadPlugin(*it, true);
  if (exitCode == 0 && failOnError)
    for (const MayaStandin::Message& m : MayaStandin::messages())
      if (m.severity == MayaStandin::Message::kError) exitCode = 4;
  std::fflush(stdout);
  return exitCode;
}
