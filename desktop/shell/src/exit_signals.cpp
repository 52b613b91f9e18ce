/*
 * Turns SIGINT and SIGTERM into ordinary calls of a callback by means of a pipe. The handler
 * writes one byte, and a detached thread blocked on the other end reads it and runs the callback,
 * which may therefore lock or allocate as a handler may not.
 */
#include "exit_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace corvane::desktop::shell::exit_signals {
namespace {

// Set once; the handler reads only these.
std::atomic<int> g_read_end{-1};
std::atomic<int> g_write_end{-1};

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "corvane-desktop: %s\n", message);
  std::abort();
}

}  // namespace

void handle_signal(int) {
  const int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const char one = 1;
  // The write may change errno while the interrupted code is about to read its own.
  const int saved = errno;
  (void)!::write(fd, &one, 1);
  errno = saved;
}

std::expected<void, std::error_code> install(std::function<void()> on_signal) {
  int fds[2];
  // Blocking and close-on-exec: no child, the backend included, inherits them.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  int unset = -1;
  // Only the first call finds -1 here; a second install aborts the program.
  if (!g_read_end.compare_exchange_strong(unset, fds[0])) fatal("self-pipe stored once");
  // Stored before the handlers are registered, so that a signal finds the pipe ready; its byte
  // waits there until the thread reads.
  g_write_end.store(fds[1]);

  struct sigaction sa {};
  sa.sa_handler = handle_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  try {
    std::thread([on_signal = std::move(on_signal), fd = fds[0]] {
      pthread_setname_np(pthread_self(), "exit-signals");
      while (true) {
        char byte;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) {
          on_signal();
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          return;
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    fatal("exit-signals reader thread starts");
  }
  return {};
}

}  // namespace corvane::desktop::shell::exit_signals
