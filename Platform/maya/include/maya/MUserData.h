#pragma once
// Data that a draw override keeps between draws.

#include <maya/MTypes.h>

class MUserData {
public:
  MUserData(bool deleteAfterUse);
  virtual ~MUserData();
  bool deleteAfterUse() const;
  void setDeleteAfterUse(bool deleteAfterUse);

private:
  bool fDeleteAfterUse;
};
