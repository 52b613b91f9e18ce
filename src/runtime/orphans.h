// This process as the reaper of what its commands leave behind. A command
// is ended with its process group, but a process that started a session of
// its own (`setsid`, a daemon) has left that group. As a child subreaper
// this process becomes the parent of every such orphan of its descendants;
// those that came from a command (Child marks what it starts, in the
// variable CORVANE_JOB) are killed once that command has ended, and all of
// them when the program ends. Every orphan is reaped, whoever started it
// (a browser an opener started is left to run, and reaped when it ends).
//
// Threads: any; the work is done on the runtime's process-killer thread.
#pragma once

#include <sys/types.h>

#include <functional>

namespace corvane::runtime {

// Once, at start, before other threads run: makes this process a child
// subreaper and drops a CORVANE_JOB it inherited, so that what it starts
// outside Child is never taken for a command's.
void adopt_orphans();

// For a process started outside Child whose starter waits for it itself:
// `start` runs (it returns the new pid, or -1) with the orphan reaper held
// off, and the reaper leaves that pid alone until release_own_child(pid).
[[nodiscard]] pid_t start_own_child(const std::function<pid_t()>& start);
void release_own_child(pid_t pid);

}  // namespace corvane::runtime
