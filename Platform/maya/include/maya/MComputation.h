/*
 * Brackets a long task between beginComputation and endComputation. In between, the task sets its
 * progress within a range and polls isInterruptRequested.
 */
#pragma once
// A long computation that may show progress and be interrupted.

#include <maya/MString.h>
#include <maya/MTypes.h>

class MComputation {
public:
  MComputation();
  virtual ~MComputation();
  MStatus beginComputation(bool showProgressBar = false, bool isInterruptable = false, bool useWaitCursor = true);
  void endComputation();
  bool isInterruptRequested();
  MStatus setProgressRange(const int minValue, const int maxValue);
  MStatus setProgress(const int value);
  int progress() const;
  int progressMin() const;
  int progressMax() const;
  MStatus setProgressStatus(const MString& status);

private:
  // Copying is private, so outside code cannot end up with two objects for one computation.
  MComputation(const MComputation& other);
  MComputation& operator=(const MComputation& other);
  void* fImpl;
};
