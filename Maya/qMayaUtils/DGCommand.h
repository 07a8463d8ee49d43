#pragma once
// Undoable command bases: doItImpl records every scene change on a modifier;
// the base executes it, undoes it when anything fails or throws, and gives
// Maya undo and redo for free.

#include <maya/MArgList.h>
#include <maya/MDGModifier.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

namespace qMaya {

class DGCommandBase : public MPxCommand {
public:
  DGCommandBase() = default;
  ~DGCommandBase() override = default;
  MStatus doIt(const MArgList& args) override;
  MStatus undoIt() override;
  MStatus redoIt() override;
  bool isUndoable() const override { return undoable; }
  /// The command's work: parse arguments, record changes, fill `selection`.
  virtual MStatus doItImpl(const MArgList& args) = 0;
  virtual MDGModifier* getModifier() = 0;

protected:
  bool undoable = true;
  MSelectionList selection;
};

class DGCommand : public DGCommandBase {
public:
  MDGModifier* getModifier() override { return &modifier; }

protected:
  MDGModifier modifier;
};

}  // namespace qMaya
