/*
 * Sources the plug-in's MEL scripts, deletes its menus and keeps the selection highlights current.
 * On a selection change the solver lists and the warp lists are refreshed one after the other,
 * each through guardedRefresh, which is given the refresh and the function that empties what it
 * fills.
 */
#include "Maya/plugins/qMaya/uiComponents.h"

#include <maya/MGlobal.h>

#include <exception>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qSolverDrawData.h"
#include "Maya/plugins/qMaya/qWarpDraw.h"
#include "Maya/plugins/qMaya/qWarpDisplay.h"

MStatus sourceCommandsScript() { return MGlobal::sourceFile("orvaneCommands"); }

MStatus sourceMenuScript() { return MGlobal::sourceFile("orvaneMenu"); }

void sourceDemoScript() {
  // The failure ends here as a warning, whereas the command and menu scripts hand their status to
  // the caller.
  if (!MGlobal::sourceFile("orvaneDemo"))
    corelog::StreamLogger(corelog::Verbosity_WARNING, "uiComponents", __LINE__)
        << "Fail to load orvaneDemo.mel, orvane demos are not available.";
}

MStatus removeMenus() {
  for (const char* command : {"deleteUI -menu orvaneMainMenu;", "deleteUI -menu orvaneToolMenu;",
                              "deleteUI -menu orvaneTransferMenu;"}) {
    // The two false arguments turn off echoing and keep the deletion out of Maya's undo queue.
    const MStatus s = MGlobal::executeCommand(command, false, false);
    if (!s) {
      corelog::StreamLogger(corelog::Verbosity_ERROR, "uiComponents", __LINE__) << "failure removing menu";
      return s;
    }
  }
  return MStatus::kSuccess;
}

namespace {
/// Runs one selection refresh; an exception out of it is logged and empties
/// that refresh's lists, so that nothing escapes into Maya's event loop and
/// nothing is highlighted from a half-built list.
template <class Refresh, class Clear>
void guardedRefresh(Refresh refresh, Clear clear) {
  try {
    refresh();
    // Success leaves here, so clear runs only after an exception.
    return;
  } catch (const std::exception& e) {
    corelog::StreamLogger(corelog::Verbosity_ERROR, "uiComponents", __LINE__) << e.what();
  } catch (...) {
    corelog::StreamLogger(corelog::Verbosity_ERROR, "uiComponents", __LINE__)
        << "Unknown exception while refreshing the selection highlights.";
  }
  clear();
}
}  // namespace

void onSelectionChanged(void*) {
  // The lambda has to empty every list the refresh fills; one left out could keep a partial
  // selection after an exception.
  guardedRefresh(&qSolverDrawData::updateSelectionLists, [] {
    qSolverDrawData::selectedSoftBodyGeoNodes.clear();
    qSolverDrawData::selectedBoneGeoNodes.clear();
    qSolverDrawData::selectedAttachments.clear();
    qSolverDrawData::selectedTrainCars.clear();
  });
  guardedRefresh(&qWarpDisplay::refreshSelectionHighlights, [] { warpHighlights().clear(); });
}
