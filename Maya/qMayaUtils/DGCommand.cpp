/*
 * Runs a command whose edits sit on one modifier: doItImpl prepares them, redoIt executes them and
 * undoIt reverts them. A failed status or an exception makes the guard undo the modifier.
 */
#include "Maya/qMayaUtils/DGCommand.h"

#include <exception>

#include <maya/MStringArray.h>

#include "Maya/qMayaUtils/StatusChecker.h"

namespace qMaya {

namespace {
/// Undoes the modifier when the scope is left, unless committed.
class Rollback {
public:
  explicit Rollback(MDGModifier* m) : modifier_(m) {}
  ~Rollback() {
    if (!committed_ && modifier_) modifier_->undoIt();
  }
  void commit() { committed_ = true; }

private:
  MDGModifier* modifier_;
  bool committed_ = false;
};
}  // namespace

MStatus DGCommandBase::doIt(const MArgList& args) {
  // Declared outside the try block, so an error is displayed before the destructor rolls back.
  Rollback rollback(getModifier());
  try {
    MStatus result = doItImpl(args);
    // The first run uses the same virtual call as a later redo, so an override takes part in both.
    if (result) result = redoIt();
    if (result) {
      rollback.commit();
      if (selection.length() > 0) {
        MStringArray strings;
        QSTATUS = selection.getSelectionStrings(strings);
        setResult(strings);
      }
    }
    return result;
  } catch (const mstatus_exception& e) {
    displayError(e.what());
    return e.status;
  } catch (const std::exception& e) {
    displayError(e.what());
    return MStatus::kFailure;
  } catch (...) {
    displayError("Unexpected error occurred during command execution.");
    return MStatus::kFailure;
  }
}

MStatus DGCommandBase::undoIt() { return getModifier()->undoIt(); }

MStatus DGCommandBase::redoIt() { return getModifier()->doIt(); }

}  // namespace qMaya
