/*
 * Reads, writes and checks the small record that ties a process id to its executable. parse and
 * render share one text form. is_our_sidecar then compares a parsed record with the executable the
 * system reports for that id, so a matching id alone is not enough.
 */
#include "pid_record.h"

#include <charconv>

#include <fmt/format.h>

#include "text.h"

namespace corvane::desktop {
namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be used up: "42x" leaves end short, 4294967296 is out of range, and a lone
  // "+" leaves nothing to parse.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<PidRecord> PidRecord::parse(std::string_view text) {
  std::optional<std::uint32_t> pid;
  std::optional<std::string> exe;
  for (const std::string_view line : split_lines(text)) {
    if (trim(line).empty()) continue;
    if (line.starts_with("pid=")) {
      pid = parse_pid(line.substr(4));
      if (!pid) return std::nullopt;
    } else if (line.starts_with("exe=")) {
      if (line.size() == 4) return std::nullopt;
      // Kept untrimmed, since a path may end in a space.
      exe = std::string(line.substr(4));
    } else {
      return std::nullopt;
    }
  }
  if (!pid || !exe) return std::nullopt;
  return PidRecord{std::filesystem::path(std::move(*exe)), *pid};
}

std::string PidRecord::render() const { return fmt::format("pid={}\nexe={}\n", pid, lossy_utf8(exe.native())); }

bool is_our_sidecar(const std::optional<std::filesystem::path>& exe, const PidRecord& record, pid_t self) {
  const auto pid = static_cast<pid_t>(record.pid);
  // The range test comes before the comparison with self: 4294967295 would be cast to -1.
  if (!exe || record.pid == 0 || record.pid > 2147483647u || pid == self || record.exe.empty()) return false;
  // The system appends " (deleted)" once the running file has been
  // replaced, as an update of the program does.
  const std::string& running = exe->native();
  const std::string& recorded = record.exe.native();
  return running == recorded || running == recorded + " (deleted)";
}

}  // namespace corvane::desktop
