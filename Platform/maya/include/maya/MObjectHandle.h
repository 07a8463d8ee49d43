#pragma once
// A handle that does not keep its object alive: isAlive() tells whether the
// object still exists, isValid() whether it is also still in the scene.

#include <maya/MObject.h>
#include <maya/MTypes.h>

class MObjectHandle {
public:
  MObjectHandle();
  MObjectHandle(const MObject& object);
  MObjectHandle(const MObjectHandle& other);
  ~MObjectHandle();
  MObjectHandle& operator=(const MObjectHandle& other);
  MObjectHandle& operator=(const MObject& object);
  MObject object() const;
  const MObject& objectRef() const;
  bool isValid() const;
  bool isAlive() const;
  unsigned int hashCode() const;
  bool operator==(const MObject& object) const;
  bool operator==(const MObjectHandle& other) const;
  bool operator!=(const MObject& object) const;
  bool operator!=(const MObjectHandle& other) const;

private:
  friend struct mstandin::Access;
  mstandin::WeakBlock* fWeak;
  mutable MObject fCache;
};
