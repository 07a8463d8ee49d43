#include "Core/PrimitiveArray.h"

#include <cstdlib>

#include <tbb/scalable_allocator.h>

namespace Orvane {

namespace {
// The address sanitizer only watches the C allocator's blocks: sanitized
// builds use it, so that out-of-bounds accesses to the arrays are caught.
#if defined(__SANITIZE_ADDRESS__)
void* rawMalloc(std::size_t bytes) { return std::malloc(bytes); }
void rawFree(void* pointer) { std::free(pointer); }
void* rawRealloc(void* pointer, std::size_t bytes) { return std::realloc(pointer, bytes); }
#else
void* rawMalloc(std::size_t bytes) { return scalable_malloc(bytes); }
void rawFree(void* pointer) { scalable_free(pointer); }
void* rawRealloc(void* pointer, std::size_t bytes) { return scalable_realloc(pointer, bytes); }
#endif
}  // namespace

void* scalableMalloc(std::size_t bytes) {
  void* pointer = rawMalloc(bytes);
  if (pointer == nullptr && bytes != 0) throw std::bad_alloc();
  return pointer;
}

void scalableFree(void* pointer) {
  if (pointer != nullptr) rawFree(pointer);
}

void* scalableRealloc(void* pointer, std::size_t bytes) {
  if (bytes == 0) {
    scalableFree(pointer);
    return nullptr;
  }
  // On failure realloc leaves the old block as it was, so the caller's array
  // still owns valid memory when the exception leaves.
  void* grown = rawRealloc(pointer, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

}  // namespace Orvane
