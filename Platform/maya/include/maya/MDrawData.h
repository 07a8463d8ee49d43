#pragma once
// Geometry attached to a legacy draw request.

#include <maya/MTypes.h>

class MDrawData {
public:
  MDrawData();
  MDrawData(const MDrawData& other);
  ~MDrawData();
  MDrawData& operator=(const MDrawData& other);
  void* geometry();

private:
  friend struct mstandin::Access;
  void* fGeometry;
};
