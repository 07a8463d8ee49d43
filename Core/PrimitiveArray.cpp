#include "Core/PrimitiveArray.h"

#include <tbb/scalable_allocator.h>

namespace Orvane {

void* scalableMalloc(std::size_t bytes) {
  void* pointer = scalable_malloc(bytes);
  if (pointer == nullptr && bytes != 0) throw std::bad_alloc();
  return pointer;
}

void scalableFree(void* pointer) {
  if (pointer != nullptr) scalable_free(pointer);
}

void* scalableRealloc(void* pointer, std::size_t bytes) {
  if (bytes == 0) {
    scalableFree(pointer);
    return nullptr;
  }
  // On failure realloc leaves the old block as it was, so the caller's array
  // still owns valid memory when the exception leaves.
  void* grown = scalable_realloc(pointer, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

}  // namespace Orvane
