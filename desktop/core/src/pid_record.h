// The pid file "sidecar.pid": which backend process a desktop program
// started, so that the next start can stop one left behind by a crash.
// Pure; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

struct PidRecord {
  std::filesystem::path exe;
  std::uint32_t pid = 0;

  // "pid=…" and "exe=…" lines, in either order, blank lines allowed, a
  // later line of a key replacing an earlier one; anything else gives none.
  [[nodiscard]] static std::optional<PidRecord> parse(std::string_view text);
  // "pid={pid}\nexe={exe}\n" (exe bytes that are not UTF-8 replaced).
  [[nodiscard]] std::string render() const;

  bool operator==(const PidRecord&) const = default;
};

// Whether the recorded process, whose executable the system reports as `exe`
// (the target of /proc/PID/exe; none when it cannot be read), is the
// recorded backend: the executable must be the recorded program itself
// (also when that file was replaced since it started), never merely a
// process that mentions it on its command line, and never we ourselves.
[[nodiscard]] bool is_our_sidecar(const std::optional<std::filesystem::path>& exe, const PidRecord& record, pid_t self);

}  // namespace corvane::desktop
