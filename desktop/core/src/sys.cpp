#include "sys.h"

#include "text.h"

namespace corvane::desktop {

std::string RunOutput::combined() const {
  if (stderr_text.empty()) return stdout_text;
  if (stdout_text.empty()) return stderr_text;
  return stdout_text + "\n" + stderr_text;
}

ReadyOutcome wait_ready(Sys& sys, const WebTarget& target, std::chrono::milliseconds timeout, Child& child,
                        const std::atomic<bool>& stop) {
  using Kind = ReadyOutcome::Kind;
  const auto start = sys.now();
  const std::string probe_url = target.probe_url();
  while (!stop.load()) {
    // Before the exit: a backend that found the port taken ends at once.
    const PortOwner owner = sys.port_owner(child.pid(), target.bind.port);
    if (owner == PortOwner::Other) return {Kind::PortTaken, std::nullopt};
    if (auto state = child.try_wait(); state && *state) return {Kind::Exited, (*state)->code};
    const Probe p = owner == PortOwner::Child ? sys.probe(probe_url) : Probe::unreachable();
    if (p.kind == Probe::Kind::Status) {
      if (p.status == 200) return {Kind::Ready, std::nullopt};
      if (p.status == 401 || p.status == 403) return {Kind::TokenRejected, std::nullopt};
    }
    if (sys.now() - start >= timeout) return {Kind::TimedOut, std::nullopt};
    sys.sleep(std::chrono::milliseconds(150));
  }
  return {Kind::Stopped, std::nullopt};
}

std::string tail_lines(std::string_view text, std::size_t n) {
  if (n == 0) return {};
  const auto lines = split_lines(text);
  std::string out;
  const std::size_t first = lines.size() > n ? lines.size() - n : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out.append(lines[i]);
  }
  return redact_tokens(out);
}

}  // namespace corvane::desktop
