#include "stale_sidecar.h"

#include <fmt/format.h>

#include "log.h"
#include "pid_record.h"

namespace corvane::desktop {
namespace {

constexpr std::string_view kTarget = "corvane_desktop_core::controller";
constexpr auto kGrace = std::chrono::seconds(3);
constexpr auto kPoll = std::chrono::milliseconds(150);

}  // namespace

void clear_stale_sidecar(Sys& sys, const std::filesystem::path& pidfile, pid_t self) {
  const auto text = sys.read(pidfile);
  if (!text || !*text) return;
  if (const auto record = PidRecord::parse(**text)) {
    const auto ours = [&] { return is_our_sidecar(sys.exe_of(record->pid), *record, self); };
    if (ours()) {
      sys.signal(record->pid, false);
      const auto signalled = sys.now();
      bool gone = false;
      while (sys.now() - signalled < kGrace) {
        sys.sleep(kPoll);
        if (!ours()) {
          gone = true;
          break;
        }
      }
      // Asked once more: the id may have gone to another process meanwhile.
      if (!gone && ours()) sys.signal(record->pid, true);
    }
  }
  if (auto removed = sys.remove(pidfile); !removed) {
    log::warn(kTarget, fmt::format("failed to remove stale pidfile: {}", removed.error().text));
  }
}

}  // namespace corvane::desktop
