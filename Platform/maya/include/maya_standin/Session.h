#pragma once
// The host side of the stand-in: the scene's search paths, plug-in loading,
// MEL execution as a top-level statement, and a fresh scene.

#include <string>
#include <vector>

#include <maya/MStatus.h>

namespace MayaStandin {

void addPluginPath(const std::string& directory);
void addScriptPath(const std::string& directory);
/// Loads a plug-in by name (searched on the plug-in path) or by path.
MStatus loadPlugin(const std::string& nameOrPath, bool quiet = false);
MStatus unloadPlugin(const std::string& name, bool force = false);
bool isPluginLoaded(const std::string& name);
/// Runs MEL as the command line or a script editor would: each top-level
/// undoable invocation becomes one undo entry. Errors are displayed with
/// their line; the first one stops the text.
MStatus executeMel(const std::string& text);
/// The last top-level statement's result as MEL prints it ("" when none).
std::string lastResult();
MStatus sourceScript(const std::string& nameOrPath);
/// Runs a script file as top-level statements (each undoable invocation one
/// undo entry); errors name the file and line.
MStatus runScriptFile(const std::string& path);
/// Deletes every node, empties the undo queue, the selection and the idle
/// queue; registrations and loaded plug-ins stay.
void newScene();
/// Replaces the scene by a scene file (`.omb` binary, else `.oma` text), as
/// `file -open` does. A file refused whole leaves the scene as it was.
MStatus openScene(const std::string& path);
/// Saves the scene (`.omb` binary, else `.oma` text) and names it so.
MStatus saveScene(const std::string& path);
/// True once a plug-in failed to load or initialize in this process.
bool pluginLoadFailed();

/// Playback as the host drives it: the current time in the UI unit (set as
/// `currentTime` sets it, outside undo), the play state, and `refresh`.
void setCurrentFrame(double frame);
bool isPlaying();
void setPlaying(bool playing);
void refresh();
/// The frames playback shows from `first` to `last` by `step`: each one at
/// playback speed 0 (play every frame); at a real-time speed s, with
/// evaluation taking no time, refresh k shows frame first + floor(k s) step,
/// so frames repeat below speed 1 (shown once) and are skipped above it.
std::vector<long> playbackFrames(long first, long last, long step);
/// The visible, non-intermediate mesh shapes, in creation order.
std::vector<std::string> exportableMeshes();
/// Writes a mesh's world points and polygons as OBJ; `node` is a mesh shape
/// or the transform above one. False, with an error record, when the node
/// has no mesh or the file cannot be written.
bool writeObj(const std::string& node, const std::string& path);

}  // namespace MayaStandin
