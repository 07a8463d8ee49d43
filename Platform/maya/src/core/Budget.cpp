// The allocation budget: the library's replacements of the global operator
// new and delete count, on a thread whose budget scope is active, the heap its
// allocations hold, and refuse one that would go past what is left. Outside a
// scope they are malloc and free.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "Internal.h"

namespace mstandin {

namespace {
// Initial-exec: the library is always loaded with the program, and the
// operators read this on every allocation.
__attribute__((tls_model("initial-exec"))) thread_local AllocationBudget* tActive = nullptr;
}  // namespace

AllocationBudget::AllocationBudget(std::size_t limit) : limit_(limit), outer_(tActive) { tActive = this; }
AllocationBudget::~AllocationBudget() { tActive = outer_; }

bool AllocationBudget::take(std::size_t bytes) {
  if (!fits(bytes)) return false;
  held_ += bytes;
  peak_ = held_ > peak_ ? held_ : peak_;
  return true;
}

void AllocationBudget::give(std::size_t bytes) { held_ = bytes > held_ ? 0 : held_ - bytes; }

AllocationBudget* AllocationBudget::active() { return tActive; }

}  // namespace mstandin

// Under the address sanitizer its own operators serve the program: the
// budget then counts nothing.
#if defined(__SANITIZE_ADDRESS__)
#define MSTANDIN_COUNTED_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MSTANDIN_COUNTED_HEAP 0
#endif
#endif
#ifndef MSTANDIN_COUNTED_HEAP
#define MSTANDIN_COUNTED_HEAP 1
#endif

#if MSTANDIN_COUNTED_HEAP
void* operator new(std::size_t n) {
  mstandin::AllocationBudget* budget = mstandin::tActive;
  if (budget && !budget->fits(n)) throw std::bad_alloc();
  for (;;) {
    if (void* p = std::malloc(n ? n : 1)) {
      if (budget && !budget->take(malloc_usable_size(p))) {
        std::free(p);
        throw std::bad_alloc();
      }
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* operator new[](std::size_t n) { return ::operator new(n); }

void operator delete(void* p) noexcept {
  if (!p) return;
  if (mstandin::AllocationBudget* budget = mstandin::tActive) budget->give(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#endif
