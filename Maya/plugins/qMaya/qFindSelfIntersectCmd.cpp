/*
 * Turns every call into an error that names the replacement; the syntax still accepts objects and
 * -help, but doIt ignores its arguments, so even a help request fails.
 */
#include "Maya/plugins/qMaya/qFindSelfIntersectCmd.h"

const MString qFindSelfIntersectCmd::kCommandName("qFindSelfIntersections");
const char* const qFindSelfIntersectCmd::kDeprecationText =
    "\nqFindSelfIntersections is deprecated.\nUse \"qFindIntersections -xo\" instead.\n";

MSyntax qFindSelfIntersectCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

MStatus qFindSelfIntersectCmd::doIt(const MArgList&) {
  displayError(kDeprecationText);
  return MStatus::kFailure;
}
