// A file named like the media plugin, as a repository could hold one: when
// it is loaded, it leaves a mark (the file DECOY_MARK names). It never may be.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void mark_loaded() {
  if (const char* mark = std::getenv("DECOY_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
}
