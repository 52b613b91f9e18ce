#include "util/free_memory.h"

// Any C library header says which library it is: without one, __GLIBC__
// is not defined yet, and the calls below would be left out unseen.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::util {

void give_back_free_memory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void share_one_heap() {
#if defined(__GLIBC__)
  (void)::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace corvane::util
