/*
 * Passes requests from the code that adds them to the code that draws them.
 */
#pragma once
// The legacy draw requests of one draw.

#include <maya/MDrawRequest.h>
#include <maya/MTypes.h>

class MDrawRequestQueue {
public:
  MDrawRequestQueue();
  MDrawRequestQueue(const MDrawRequestQueue& other);
  ~MDrawRequestQueue();
  MDrawRequestQueue& operator=(const MDrawRequestQueue& other);
  bool isEmpty() const;
  void add(MDrawRequest& request);
  // Returns no status, so test isEmpty() first.
  MDrawRequest remove();

private:
  friend struct mstandin::Access;
  void* fImpl;
};
