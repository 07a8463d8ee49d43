#pragma once
// Hooks for tests and the host: forced failures, the environment, and
// captures of what the scene did. Also reachable from MEL as `orvaneTest`.

#include <cstddef>
#include <string>
#include <vector>

#include <maya/MGlobal.h>
#include <maya/MStatus.h>

class MDGModifier;

namespace MayaStandin {

/// Makes a (de)registration fail with `code`. `kind` is one of registerData,
/// registerNode, registerShape, registerTransform, registerCommand,
/// registerDrawOverride, deregisterData, deregisterNode, deregisterCommand,
/// deregisterDrawOverride, removeCallback, addAttribute (a node type's
/// initialize adding an attribute); `which` is the registered name (a
/// callback's id; "type.longName" for addAttribute) or "#n" for the n-th such
/// call from now on.
void failRegistration(const std::string& kind, const std::string& which, MStatus::MStatusCode code);
/// Makes every MEL statement whose text contains `pattern` fail with `code`.
void failMel(const std::string& pattern, MStatus::MStatusCode code);
/// Ends every forced failure above, and shows the scripts hideScript hid.
void clearFailures();
/// A failed status carrying `detail` as its errorString().
MStatus statusWithDetail(MStatus::MStatusCode code, const std::string& detail);

void setMayaState(MGlobal::MMayaState state);
/// Forgets every MEL procedure and global and top-level variable.
void resetMel();
/// Caps each top-level script's loop iterations, procedure calls and
/// commands together (0: no cap), the arrays (elements) and strings (bytes)
/// it may build, and the bytes all MEL values alive may hold together (0: no
/// cap), for running untrusted text.
void setMelLimits(unsigned long long steps, std::size_t arrayElements = std::size_t(1) << 24,
                  std::size_t stringBytes = std::size_t(1) << 26, std::size_t valueBytes = std::size_t(1) << 29);
/// Bounds the heap that all the plug-in data read from one scene file may
/// hold (1 GiB unless set): a value that would go past it is refused with a
/// warning and its plug keeps its default.
void setPluginDataBudget(std::size_t bytes);
/// Scripts with this name are not found by sourcing.
void hideScript(const std::string& name);
bool markReferenced(const std::string& node);
/// Replaces the active selection as a click would: SelectionChanged fires once.
bool userSelect(const std::vector<std::string>& names);

struct ComputeEntry {
  std::string node, plug;
  double time;
  int status;
};
void setComputeLogging(bool on);
/// Makes MComputation::isInterruptRequested answer true from its `checks`-th
/// call on inside an interruptible computation, until the outermost one ends.
void armInterrupt(int checks);
/// The evaluation-manager emulation: preEvaluation gets each node's dirtied
/// plugs before its next compute, in place of setDependentsDirty.
void setEvaluationManager(bool on);
bool evaluationManager();
void setPlaybackSpeed(double speed);
std::vector<ComputeEntry> computeLog();
void clearComputeLog();

/// Paintable attributes as "nodeType.attribute attrType deformer|plain".
std::vector<std::string> paintables();
std::vector<std::string> menus();
/// The labels of a menu's items, in creation order.
std::vector<std::string> menuItems(const std::string& menu);
/// Runs the commands queued for idle time, in order.
void flushIdle();
/// Whether idle commands run after each top-level statement (on by default;
/// the host turns it off for --no-idle-flush).
void setIdleFlush(bool afterEachStatement);
std::size_t undoQueueLength();
/// The MEL lines queued on a modifier (commandToExecute), in order.
std::vector<std::string> queuedMel(const MDGModifier& modifier);
/// The scene as text: nodes in creation order with their non-default
/// storable values and locks, then every connection in connection order.
std::string graphDump();

}  // namespace MayaStandin
