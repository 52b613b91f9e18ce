#include "tools/shell/bg_registry.h"

#include <fmt/format.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <variant>

#include "runtime/child.h"
#include "runtime/task.h"
#include "tools/shell/shell_command.h"
#include "tools/shell/terminal_text.h"
#include "util/line_buffer.h"

namespace corvane::tools::shell {

namespace asio = boost::asio;

std::string BgError::to_string() const {
  switch (code) {
    case Code::UnknownId:
      return context + fmt::format("no background process #{}", id);
    case Code::AlreadyExited:
      return context + fmt::format("background process #{} has already exited", id);
    case Code::Spawn:
      return context + "cannot start the background process: " + detail;
    case Code::Write:
      return context + fmt::format("cannot send to background process #{}: {}", id, detail);
  }
  return context + detail;
}

namespace detail {

struct BgProcess {
  BgProcess(std::uint32_t id, const StartParams& p, std::shared_ptr<runtime::Child> c)
      : id(id), command(p.command), label(p.label), cooldown(p.cooldown), child(std::move(c)),
        buffer(p.line_capacity) {}

  const std::uint32_t id;
  const std::string command;
  const std::optional<std::string> label;
  const std::chrono::milliseconds cooldown;
  const std::shared_ptr<runtime::Child> child;  // read by the reader; written and ended by the registry
  std::optional<runtime::JoinHandle<void>> reader;
  std::optional<runtime::Clock::TimePoint> last_delivery;  // the registry's alone

  std::mutex mu;
  util::LineBuffer buffer;     // guarded by mu; its status turns Exited once the output is read
  std::uint64_t pushed = 0;     // lines ever pushed; guarded by mu
  std::uint64_t delivered = 0;  // `pushed` at the last delivery; guarded by mu

  // REQUIRES: mu held.
  [[nodiscard]] bool exited() const { return std::holds_alternative<util::PtyExited>(buffer.status); }
  [[nodiscard]] std::int32_t exit_code() const {
    const auto* e = std::get_if<util::PtyExited>(&buffer.status);
    return e ? e->code : 0;
  }
  // The lines not delivered yet. REQUIRES: mu held.
  [[nodiscard]] std::vector<std::string> undelivered() const {
    const std::uint64_t fresh = pushed - delivered;
    const std::size_t kept = std::min<std::uint64_t>(fresh, buffer.lines.size());
    std::vector<std::string> out;
    if (fresh > kept) out.push_back(fmt::format("[… {} earlier lines were not kept …]", fresh - kept));
    out.insert(out.end(), buffer.lines.end() - static_cast<std::ptrdiff_t>(kept), buffer.lines.end());
    return out;
  }
  [[nodiscard]] BgListEntry entry() {
    std::lock_guard lock(mu);
    return BgListEntry{id,          command,          label, exited(), exit_code(), child->pid(), cooldown,
                       buffer.lines.size(), buffer.cap};
  }
};

namespace {

// While a poke or a partial line waits, the reader looks at the clock this often.
constexpr std::chrono::milliseconds kCheckEvery{100};

// Reads the process's output into its buffer until the end, poking the
// session for news at most once per kPokeInterval; the exit is news too.
asio::awaitable<void> read_output(std::shared_ptr<BgProcess> p, BgPokeSender poke, runtime::Clock& clock) {
  TerminalText text;
  std::optional<runtime::Clock::TimePoint> last_poke;
  bool poke_pending = false;
  auto last_output = clock.now();

  auto try_poke = [&] {
    const auto now = clock.now();
    if (last_poke && now - *last_poke < BgRegistry::kPokeInterval) {
      poke_pending = true;
      return;
    }
    (void)poke.send(BgPoke{});
    last_poke = now;
    poke_pending = false;
  };
  auto record = [&](std::vector<std::string> lines) {
    if (lines.empty()) return;
    {
      std::lock_guard lock(p->mu);
      for (auto& line : lines) p->buffer.push_line(std::move(line));
      p->pushed += lines.size();
    }
    try_poke();
  };

  for (;;) {
    const bool waiting = poke_pending || text.has_partial();
    // Not one conditional expression: g++ 12 miscompiles co_await inside ?:.
    std::optional<std::string> chunk;
    if (waiting) {
      chunk = co_await p->child->read(std::chrono::steady_clock::now() + kCheckEvery);
    } else {
      chunk = co_await p->child->read();
    }
    if (!chunk) break;
    const auto now = clock.now();
    if (!chunk->empty()) {
      last_output = now;
      record(text.feed(*chunk));
    } else if (text.has_partial() && now - last_output >= BgRegistry::kPokeInterval) {
      // A prompt waits for an answer without ending its line: show it.
      record(text.finish());
    }
    if (poke_pending) try_poke();
  }
  record(text.finish());
  const auto status = p->child->exit_status().value_or(runtime::ExitStatus{-1, std::nullopt});
  {
    std::lock_guard lock(p->mu);
    p->buffer.status = util::PtyExited{status.code};
  }
  for (;;) {
    const auto now = clock.now();
    if (!last_poke || now - *last_poke >= BgRegistry::kPokeInterval) break;
    co_await clock.sleep_until(*last_poke + BgRegistry::kPokeInterval);
  }
  (void)poke.send(BgPoke{});
}

void end(BgProcess& p) {
  if (p.reader) p.reader->abort();
  p.child->terminate();
}

}  // namespace
}  // namespace detail

BgRegistry::BgRegistry(runtime::Clock& clock) : clock_(clock) {}

BgRegistry::~BgRegistry() { clear(); }

std::expected<BgListEntry, BgError> BgRegistry::start(StartParams params, BgPokeSender poke,
                                                    const asio::any_io_executor& ex) {
  auto spawned = runtime::Child::spawn(ex, shell_spawn(params.shell, params.command, params.env,
                                                                     params.cwd));
  if (!spawned) return std::unexpected(BgError{BgError::Code::Spawn, 0, spawned.error().to_string(), {}});
  const std::uint32_t id = next_id_++;
  auto p = std::make_shared<detail::BgProcess>(id, params, std::make_shared<runtime::Child>(std::move(*spawned)));
  p->reader.emplace(runtime::spawn(ex, detail::read_output(p, std::move(poke), clock_)));
  processes_.emplace(id, p);
  return p->entry();
}

std::expected<BgStopped, BgError> BgRegistry::stop(std::uint32_t id) {
  auto it = processes_.find(id);
  if (it == processes_.end()) return std::unexpected(BgError{BgError::Code::UnknownId, id, {}, {}});
  auto p = it->second;
  processes_.erase(it);
  BgStopped out{p->id, p->command, p->label, {}, std::nullopt};
  {
    std::lock_guard lock(p->mu);
    out.lines = p->undelivered();
    if (p->exited()) out.exit_code = p->exit_code();
  }
  detail::end(*p);
  return out;
}

std::vector<BgListEntry> BgRegistry::list() const {
  std::vector<BgListEntry> out;
  out.reserve(processes_.size());
  for (const auto& [id, p] : processes_) out.push_back(p->entry());
  return out;
}

void BgRegistry::clear() {
  for (auto& [id, p] : processes_) detail::end(*p);
  processes_.clear();
}

std::expected<void, BgError> BgRegistry::send_line(std::uint32_t id, std::string_view line) {
  auto it = processes_.find(id);
  if (it == processes_.end()) return std::unexpected(BgError{BgError::Code::UnknownId, id, {}, {}});
  detail::BgProcess& p = *it->second;
  {
    std::lock_guard lock(p.mu);
    if (p.exited()) return std::unexpected(BgError{BgError::Code::AlreadyExited, id, {}, {}});
  }
  std::string bytes(line);
  if (!bytes.ends_with('\r')) bytes += '\r';
  if (auto written = p.child->write_input(bytes); !written) {
    return std::unexpected(BgError{BgError::Code::Write, id, written.error().to_string(), {}});
  }
  return {};
}

std::size_t BgRegistry::running_count() const {
  std::size_t n = 0;
  for (const auto& [id, p] : processes_) {
    std::lock_guard lock(p->mu);
    n += p->exited() ? 0 : 1;
  }
  return n;
}

std::optional<BgRegistry::TimePoint> BgRegistry::next_poke_deadline(TimePoint now) const {
  std::optional<TimePoint> earliest;
  for (const auto& [id, p] : processes_) {
    if (!p->last_delivery) continue;
    std::lock_guard lock(p->mu);
    if (p->exited() || p->pushed == p->delivered) continue;
    const TimePoint due = *p->last_delivery + p->cooldown;
    if (due > now && (!earliest || due < *earliest)) earliest = due;
  }
  return earliest;
}

std::optional<std::vector<DrainedBlock>> BgRegistry::drain_outputs(TimePoint now) {
  std::vector<DrainedBlock> blocks;
  for (auto it = processes_.begin(); it != processes_.end();) {
    detail::BgProcess& p = *it->second;
    std::unique_lock lock(p.mu);
    const bool exited = p.exited();
    const bool cooled = !p.last_delivery || now >= *p.last_delivery + p.cooldown;
    if (!exited && (p.pushed == p.delivered || !cooled)) {
      ++it;
      continue;
    }
    blocks.push_back(DrainedBlock{p.id, p.command, p.label, p.undelivered(), exited, p.exit_code()});
    p.delivered = p.pushed;
    p.last_delivery = now;
    lock.unlock();
    it = exited ? processes_.erase(it) : std::next(it);
  }
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

void BgRegistry::reset_cooldowns() {
  for (auto& [id, p] : processes_) p->last_delivery.reset();
}

}  // namespace corvane::tools::shell
