// The `file` command and the session's scene-file calls.
#include "maya_standin/Session.h"
#include "mel/Mel.h"
#include "scene/SceneFile.h"

namespace mstandin::mel {

namespace {
// Shared by `file -open` and openScene. The name and type are set after the load has succeeded, so
// a refused file leaves the previous name, and the fresh scene that open makes cannot wipe the new
// one.
MStatus openAndName(const std::string& path) {
  MStatus s = file::open(path);
  if (!s) return s;
  file::Format format;
  // With an empty type the extension decides and the call cannot fail: "a.omb" gives the binary
  // form, any other name the text form.
  file::formatOf("", path, format);
  Scene& sc = scene();
  sc.sceneName = path;
  sc.sceneType = file::formatName(format);
  return MS::kSuccess;
}
}  // namespace

// ---- file [-new] [-rename path] [-save [-type t]] [-open] [-force] [path]; file -q -sceneName | -type
MStatus fileCommand(const std::vector<Arg>& args, CommandResult& result) {
  using namespace cmd;
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("n", "new"), flag("rn", "rename", {MSyntax::kString}), flag("s", "save"),
                                flag("o", "open"), flag("f", "force"), flag("typ", "type", {MSyntax::kString}),
                                flag("sn", "sceneName")},
                               0, 1, true),
                        args, p);
  if (!s) return s;
  Scene& sc = scene();
  result.kind = CommandResult::String;
  // A query is answered before the edit flags are looked at, so none of them acts beside -query.
  // When both are asked for, -type wins over -sceneName.
  if (p.query) {
    if (has(p, "typ")) {
      result.kind = CommandResult::StringArray;
      result.strings = {sc.sceneType};
    } else if (has(p, "sn")) {
      result.strings = {sc.sceneName};
    } else {
      return error("file", "Query -sceneName or -type", MS::kInvalidParameter);
    }
    return MS::kSuccess;
  }
  // The flags are tried in a fixed order: -new ends the command before -open is seen, and -open
  // before -rename and -save.
  if (has(p, "n")) {
    MayaStandin::newScene();
    result.strings = {""};
    return MS::kSuccess;
  }
  if (has(p, "o")) {
    if (p.objects.empty()) return error("file", "Give the file to open", MS::kInvalidParameter);
    if (!(s = openAndName(p.objects[0]))) return s;
    result.strings = {p.objects[0]};
    return MS::kSuccess;
  }
  // A type given with -rename or -save must agree with the name's extension;
  // given alone it is the form of a name without one.
  std::string type;
  file::Format format;
  if (has(p, "typ")) {
    // The last use counts when the flag is repeated. The type is checked here, before the scene's
    // name or type changes.
    type = uses(p, "typ").back().text();
    if (!file::formatOf(type, "", format)) return error("file", "Unknown file type: " + type, MS::kInvalidParameter);
  }
  std::string why;
  if (has(p, "rn")) {
    const std::string name = uses(p, "rn").back().text();
    if (name.empty()) return error("file", "Give a file name", MS::kInvalidParameter);
    // Tested before the name is stored, so a contradiction such as "a.oma" with the binary type
    // leaves the scene as it was.
    if (!type.empty() && !file::saveFormat(name, type, sc.sceneType, format, why))
      return error("file", why, MS::kInvalidParameter);
    sc.sceneName = name;
    if (file::suffixOf(name) == file::Suffix::Ascii || file::suffixOf(name) == file::Suffix::Binary || !type.empty()) {
      // Cannot fail here: the extension is one of the two known ones, or the type has passed the
      // check above. A name without an extension and without -type skips this, and the scene keeps
      // its type.
      file::saveFormat(name, "", type.empty() ? sc.sceneType : type, format, why);
      sc.sceneType = file::formatName(format);
    }
    if (!has(p, "s")) {
      result.strings = {name};
      return MS::kSuccess;
    }
  } else if (!type.empty() && !has(p, "s")) {
    sc.sceneType = type;
  }
  if (has(p, "s")) {
    if (sc.sceneName.empty()) return error("file", "The scene has no name: give one with -rename", MS::kInvalidParameter);
    // The extension decides first, then the given type, then the scene's present type. This comes
    // before the save so that a refused name writes nothing.
    if (!file::saveFormat(sc.sceneName, type, sc.sceneType, format, why)) return error("file", why, MS::kInvalidParameter);
    if (!(s = file::save(sc.sceneName, format))) return s;
    // Set once the file is written, so a failed save does not change the recorded type.
    sc.sceneType = file::formatName(format);
    result.strings = {sc.sceneName};
    return MS::kSuccess;
  }
  if (!has(p, "typ")) return error("file", "Give -new, -open, -rename, -save or -query", MS::kInvalidParameter);
  result.strings = {sc.sceneType};
  return MS::kSuccess;
}

}  // namespace mstandin::mel

namespace MayaStandin {

MStatus openScene(const std::string& path) { return mstandin::mel::openAndName(path); }

// No fallback type is passed, so a path without an extension is written as text whatever type the
// scene had. Name and type follow after the save has succeeded.
MStatus saveScene(const std::string& path) {
  using namespace mstandin;
  file::Format format;
  std::string why;
  if (!file::saveFormat(path, "", "", format, why)) {
    display(Message::kError, why);
    return MS::kInvalidParameter;
  }
  MStatus s = file::save(path, format);
  if (!s) return s;
  Scene& sc = scene();
  sc.sceneName = path;
  sc.sceneType = file::formatName(format);
  return MS::kSuccess;
}

}  // namespace MayaStandin
