#pragma once
// The plug-in's MEL scripts, its menus and the selection-changed callback.

#include <maya/MStatus.h>

MStatus sourceCommandsScript();
MStatus sourceMenuScript();
/// A missing demo script is only a warning.
void sourceDemoScript();
/// Deletes the three menus; stops at the first that cannot be deleted.
MStatus removeMenus();
/// Refreshes the solver's and the warp display's selection lists. A refresh
/// that throws is logged as an error and leaves its lists empty; the other
/// still runs, and nothing reaches Maya.
void onSelectionChanged(void* clientData);
