#pragma once
// Memory kept for reuse (freed pool blocks, IRP packets on a lookaside
// list) is poisoned under AddressSanitizer, so that a use after its free is
// still reported.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ZELV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELV_ASAN 1
#endif
#endif
#if defined(ZELV_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace emu {

inline void PoisonKept([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) {
#if defined(ZELV_ASAN)
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

inline void UnpoisonReused([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) {
#if defined(ZELV_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

}  // namespace emu
