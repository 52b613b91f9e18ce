/*
 * Replaces global operator new and delete with versions that store each block's size in front of
 * it, so that a delete can subtract the right amount. An allocation raises the total in use and,
 * where that passes the peak, the peak too; the functions at the end read or reset these two
 * atomics.
 */
#include "heap_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_heap{0};
std::atomic<std::size_t> g_peak{0};

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// With a 16-byte header, a request for 100 takes 116 from malloc, notes 100 at the start and
// returns the address 16 bytes in, still aligned for ordinary types.
void* counted_alloc(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = g_heap.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop also ends once another thread has stored a higher
  // one.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_heap.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The size passed in is ignored; the header has it.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace corvane::bench {

std::size_t heap_in_use() { return g_heap.load(); }

std::size_t reset_heap_peak() {
  const std::size_t now = g_heap.load();
  g_peak.store(now);
  return now;
}

std::size_t heap_peak() { return g_peak.load(); }

}  // namespace corvane::bench
