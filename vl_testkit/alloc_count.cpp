/*
 * Routes the replaced global new operators through one malloc-based allocator that shares two
 * atomics, a running count and a one-shot failure size.
 */
#include "vl_testkit/alloc_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> allocations{0};
std::atomic<size_t> failing{0};  // the size of the allocation to fail; 0: none

void* allocate(size_t n) {
  // Counted before the outcome is known, so a request that throws is included.
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (n != 0 && n == failing.load(std::memory_order_relaxed)) {
    size_t armed = n;
    // The exchange disarms the trigger, so when several threads request n bytes together, one
    // throws and the rest reach malloc.
    if (failing.compare_exchange_strong(armed, 0)) throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhaustion, so zero becomes one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace vl_testkit::alloc_count {
size_t total() { return allocations.load(std::memory_order_relaxed); }
void fail_next(size_t bytes) { failing.store(bytes); }
}  // namespace vl_testkit::alloc_count

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
