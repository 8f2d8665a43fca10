// Counts every operator new of the test program that links vl_testkit_alloc_count (it replaces
// the global allocation functions, so link it into one test binary of its own), and fails one
// allocation on demand.
#pragma once

#include <cstddef>

namespace vl_testkit::alloc_count {

// Allocations made by the whole program so far.
size_t total();

// The next allocation of exactly `bytes`, on any thread, throws std::bad_alloc.
void fail_next(size_t bytes);

// Allocations made since this scope began.
struct Scope {
  size_t start = total();
  size_t count() const { return total() - start; }
};

}  // namespace vl_testkit::alloc_count
