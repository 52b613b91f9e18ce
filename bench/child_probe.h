// A running child seen from /proc: its processor time and its resident
// memory, and a wait until it has stopped working. Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace corvane::bench {

// User and system time of the whole process (its ended threads included),
// in milliseconds; the kernel counts it in clock ticks (10 ms here). -1
// when it cannot be read.
[[nodiscard]] double cpu_ms(pid_t pid);

// Each live thread's own processor time in nanoseconds (schedstat), by
// thread id: finer than the clock ticks, but a thread that ends takes its
// time with it.
using ThreadTimes = std::map<pid_t, double>;
[[nodiscard]] ThreadTimes thread_times(pid_t pid);

// The processor time the threads took from `before` to `after` in
// milliseconds; none when a thread of `before` has ended in between (its
// time is then lost).
[[nodiscard]] std::optional<double> thread_ms_between(const ThreadTimes& before, const ThreadTimes& after);

struct Memory {
  double rss_kib = 0;  // VmRSS
  double hwm_kib = 0;  // VmHWM, the peak
};
[[nodiscard]] Memory memory(pid_t pid);

// The processor time once it has not grown for `quiet`, calling `between`
// with the time to spend between two readings (a caller that must keep
// reading the child's output does that there, or the child blocks on it
// and only looks idle). -1 when it kept working for `limit`.
[[nodiscard]] double settled_cpu_ms(pid_t pid, const std::function<void(std::chrono::milliseconds)>& between,
                                    std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace corvane::bench
