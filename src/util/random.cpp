/*
 * Fills a buffer by calling getrandom until every byte is written, since one call may return fewer
 * bytes than asked or be interrupted by a signal.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane::util {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "fatal: the system random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
  }
}

}  // namespace corvane::util
