#pragma once
// The engine entry points of the loaded plug-in, for benchmarks that call a
// world the plug-in made.
//
// The plug-in carries its own copy of the engine, and a call compiled into
// the benchmark runs the benchmark's copy, whose process-wide state is not
// the plug-in's: its sparse solver knows none of the factorizations that the
// plug-in's world holds, so each of its solves gives up the earlier factors
// at once and factors again, which is other work than the plug-in's frames
// do. A world the plug-in made is stepped and cached through these.

#include <dlfcn.h>

#include <type_traits>

#include "Tavrin/Creature.h"

namespace benchplugin {

struct Engine {
  void (*step)(Orvane::Creature*, double, double, bool, int) = nullptr;
  void (*storeFrame)(Orvane::Creature*, double) = nullptr;
  bool (*restoreFrame)(Orvane::Creature*, double) = nullptr;
  void (*clearCache)(Orvane::Creature*, double, double, double) = nullptr;
  bool ready() const { return step && storeFrame && restoreFrame && clearCache; }
};

/// The entry points of the plug-in at `path`, which must be loaded already;
/// all null otherwise. Found once.
inline const Engine& engine(const char* path) {
  static const Engine found = [path] {
    Engine e;
    void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return e;
    const auto find = [module](auto& entry, const char* name) {
      entry = reinterpret_cast<std::decay_t<decltype(entry)>>(dlsym(module, name));
    };
    find(e.step, "_ZN6Orvane8Creature4stepEddbi");
    find(e.storeFrame, "_ZN6Orvane8Creature10storeFrameEd");
    find(e.restoreFrame, "_ZN6Orvane8Creature12restoreFrameEd");
    find(e.clearCache, "_ZN6Orvane8Creature10clearCacheEddd");
    return e;
  }();
  return found;
}

}  // namespace benchplugin
