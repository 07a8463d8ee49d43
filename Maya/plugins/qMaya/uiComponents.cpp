#include "Maya/plugins/qMaya/uiComponents.h"

#include <maya/MGlobal.h>

#include <exception>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qSolverDrawData.h"
#include "Maya/plugins/qMaya/qWarpDisplay.h"

MStatus sourceCommandsScript() { return MGlobal::sourceFile("orvaneCommands"); }

MStatus sourceMenuScript() { return MGlobal::sourceFile("orvaneMenu"); }

void sourceDemoScript() {
  if (!MGlobal::sourceFile("orvaneDemo"))
    corelog::StreamLogger(corelog::Verbosity_WARNING, "uiComponents", __LINE__)
        << "Fail to load orvaneDemo.mel, orvane demos are not available.";
}

MStatus removeMenus() {
  for (const char* command : {"deleteUI -menu orvaneMainMenu;", "deleteUI -menu orvaneToolMenu;",
                              "deleteUI -menu orvaneTransferMenu;"}) {
    const MStatus s = MGlobal::executeCommand(command, false, false);
    if (!s) {
      corelog::StreamLogger(corelog::Verbosity_ERROR, "uiComponents", __LINE__) << "failure removing menu";
      return s;
    }
  }
  return MStatus::kSuccess;
}

void onSelectionChanged(void*) {
  // Nothing may escape into Maya's callback.
  try {
    qSolverDrawData::updateSelectionLists();
  } catch (const std::exception& e) {
    MGlobal::displayError(e.what());
  } catch (...) {
    MGlobal::displayError("Unexpected error while refreshing the solver's selection lists.");
  }
  qWarpDisplay::refreshSelectionHighlights();
}
