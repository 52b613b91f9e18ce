/*
 * Reads a process's times and memory from /proc as text and turns them into numbers. proc_file
 * fetches a whole file and the parsers pick fields out of it, so a process that has gone shows up
 * as empty text: -1 from cpu_ms, zeros from memory, a thread left out of thread_times.
 * settled_cpu_ms polls cpu_ms until the figure stops moving.
 */
#include "child_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace corvane::bench {

namespace {

// The whole of a small /proc file by plain read(2); empty when it cannot
// be read.
std::string proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(8192, '\0');
  std::size_t used = 0;
  for (ssize_t n; (n = ::read(fd, text.data() + used, text.size() - used)) > 0;) {
    used += static_cast<std::size_t>(n);
    // Growing as soon as the buffer is full keeps the next read from asking for 0 bytes, which
    // would return 0 and look like the end of the file.
    if (used == text.size()) text.resize(text.size() * 2);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

double status_kib(const std::string& status, std::string_view key) {
  const auto at = status.find(key);
  return at == std::string::npos ? 0.0 : std::strtod(status.c_str() + at + key.size(), nullptr);
}

}  // namespace

double cpu_ms(pid_t pid) {
  const std::string stat = proc_file(pid, "stat");
  // The name in parentheses may itself hold spaces or a ')', so fields are counted from the last
  // one.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state (field 3) ... utime (14), stime (15).
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Reads past fields 3 to 13, eleven words, so the next two numbers are utime and stime.
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  if (!(rest >> utime >> stime)) return -1;
  static const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return static_cast<double>(utime + stime) * tick_ms;
}

ThreadTimes thread_times(pid_t pid) {
  ThreadTimes out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (auto it = std::filesystem::directory_iterator(tasks, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto tid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    const std::string stat = proc_file(pid, ("task/" + name + "/schedstat").c_str());
    if (tid > 0 && !stat.empty()) out[tid] = std::strtod(stat.c_str(), nullptr);
  }
  return out;
}

std::optional<double> thread_ms_between(const ThreadTimes& before, const ThreadTimes& after) {
  double ns = 0;
  for (const auto& [tid, then] : before) {
    const auto now = after.find(tid);
    if (now == after.end()) return std::nullopt;
    ns += now->second - then;
  }
  for (const auto& [tid, now] : after) {
    // A thread that is new in after started from 0, so its whole time counts: {10: 5e6} then {10:
    // 7e6, 11: 1e6} gives 3 ms.
    if (!before.contains(tid)) ns += now;
  }
  return ns / 1e6;
}

Memory memory(pid_t pid) {
  const std::string status = proc_file(pid, "status");
  return {status_kib(status, "VmRSS:"), status_kib(status, "VmHWM:")};
}

double settled_cpu_ms(pid_t pid, const std::function<void(std::chrono::milliseconds)>& between,
                      std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kStep = std::chrono::milliseconds(50);
  const auto until = Clock::now() + limit;
  double last = cpu_ms(pid);
  auto same_since = Clock::now();
  while (Clock::now() < until) {
    between(kStep);
    const double now = cpu_ms(pid);
    if (now < 0) return -1;
    // A changed reading restarts the quiet period; with steps of 50 ms and a quiet of 300 ms,
    // about six equal readings in a row end the wait.
    if (now != last) {
      last = now;
      same_since = Clock::now();
    } else if (Clock::now() - same_since >= quiet) {
      return now;
    }
  }
  return -1;
}

}  // namespace corvane::bench
