// Counting heap for one program: replaces malloc and its relatives with glibc's own allocator
// plus a running count of the bytes held, so that a test or benchmark can state the peak heap of
// a call (through operator new, the kernel's guarded heap and any shared library alike).
//
// Include this header in exactly ONE translation unit of a program, and only in programs that
// are not built with a sanitizer (those bring an allocator of their own): check
// ocu_heap::kCounting before relying on the figures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(OCU_ASAN) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    !defined(__GLIBC__)
#define OCU_HEAP_COUNTER_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define OCU_HEAP_COUNTER_OFF 1
#endif
#endif

namespace ocu_heap {

#ifdef OCU_HEAP_COUNTER_OFF
constexpr bool kCounting = false;
#else
constexpr bool kCounting = true;
#endif

struct Counters {
  std::atomic<int64_t> current{0};  // usable bytes held now
  std::atomic<int64_t> peak{0};     // highest `current` since the last resetPeak
  std::atomic<int64_t> calls{0};    // allocations since the last resetPeak
  std::atomic<int64_t> largest{0};  // largest single allocation since the last resetPeak
};

inline Counters& counters() {
  static Counters c;  // constant-initialised: usable before any constructor runs
  return c;
}

inline void raise(std::atomic<int64_t>& slot, int64_t value) {
  int64_t seen = slot.load(std::memory_order_relaxed);
  while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

inline void added(size_t bytes) {
  Counters& c = counters();
  const int64_t now = c.current.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) +
                      static_cast<int64_t>(bytes);
  raise(c.peak, now);
  raise(c.largest, static_cast<int64_t>(bytes));
  c.calls.fetch_add(1, std::memory_order_relaxed);
}

inline void removed(size_t bytes) {
  counters().current.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

// What a measured stretch of code did to the heap.
struct Usage {
  int64_t peakAbove = 0;  // highest bytes held beyond what was held at the start
  int64_t calls = 0;      // allocations made
  int64_t largest = 0;    // largest single allocation
  int64_t leftOver = 0;   // bytes still held at the end beyond the start
};

// Measures the heap use of whatever runs between construction and finish().
class Scope {
 public:
  Scope() {
    Counters& c = counters();
    start_ = c.current.load();
    c.peak.store(start_);
    c.calls.store(0);
    c.largest.store(0);
  }
  Usage finish() const {
    Counters& c = counters();
    Usage u;
    u.peakAbove = c.peak.load() - start_;
    u.calls = c.calls.load();
    u.largest = c.largest.load();
    u.leftOver = c.current.load() - start_;
    return u;
  }

 private:
  int64_t start_ = 0;
};

}  // namespace ocu_heap

#ifndef OCU_HEAP_COUNTER_OFF
#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p != nullptr) ocu_heap::added(malloc_usable_size(p));
  return p;
}

void* calloc(size_t count, size_t n) {
  void* p = __libc_calloc(count, n);
  if (p != nullptr) ocu_heap::added(malloc_usable_size(p));
  return p;
}

void* realloc(void* old, size_t n) {
  const size_t before = old != nullptr ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  if (p == nullptr) {
    // glibc frees the block for a size of 0; after any other failure the old block stays.
    if (n == 0) ocu_heap::removed(before);
    return nullptr;
  }
  ocu_heap::removed(before);
  ocu_heap::added(malloc_usable_size(p));
  return p;
}

void free(void* p) {
  if (p == nullptr) return;
  ocu_heap::removed(malloc_usable_size(p));
  __libc_free(p);
}

void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  if (p != nullptr) ocu_heap::added(malloc_usable_size(p));
  return p;
}

void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void** out, size_t align, size_t n) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22;  // EINVAL
  void* p = memalign(align, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~size_t{4095}); }
}  // extern "C"
#endif
