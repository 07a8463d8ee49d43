#pragma once
// The plug-in's MEL scripts, its menus and the selection-changed callback.

#include <maya/MStatus.h>

MStatus sourceCommandsScript();
MStatus sourceMenuScript();
/// A missing demo script is only a warning.
void sourceDemoScript();
/// Deletes the three menus; stops at the first that cannot be deleted.
MStatus removeMenus();
void onSelectionChanged(void* clientData);
