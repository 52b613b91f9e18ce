// Heap accounting for benchmarks: linking heap_count.cpp replaces the global
// operator new and delete of the benchmark program with ones that keep the
// bytes in use and their peak. Any thread.
#pragma once

#include <cstddef>

namespace corvane::bench {

// Bytes the program holds on the heap now.
[[nodiscard]] std::size_t heap_in_use();
// Starts a new peak from what is in use now; returns that.
std::size_t reset_heap_peak();
// The most held since the last reset.
[[nodiscard]] std::size_t heap_peak();

}  // namespace corvane::bench
