// A backend left running by a desktop program that crashed: found through
// the pid file at the next start, stopped (SIGINT, then SIGKILL after 3 s)
// when the recorded process really runs the recorded program, and the pid
// file removed. Runs on the supervisor's thread.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "sys.h"

namespace corvane::desktop {

// A pid file that cannot be read is left as it is; one that reads is
// removed whatever it holds ("failed to remove stale pidfile: …" logged).
void clear_stale_sidecar(Sys& sys, const std::filesystem::path& pidfile, pid_t self);

}  // namespace corvane::desktop
