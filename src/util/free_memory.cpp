#include "util/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::util {

void give_back_free_memory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace corvane::util
