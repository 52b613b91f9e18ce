/*
 * Keeps a set of background processes and hands over their output in blocks. start() spawns a
 * child and a reader task; the reader fills the process's buffer and sends pokes, and
 * drain_outputs() takes the lines not delivered yet. The buffer and its counters are shared with
 * the reader under the process's mutex. The map and last_delivery have no lock, so calls on one
 * registry must not overlap. A process leaves the map through stop(), clear() or the drain that
 * reports its exit.
 */
#include "tools/shell/process_registry.h"

#include <signal.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "runtime/child.h"
#include "runtime/task.h"
#include "tools/shell/shell_command.h"
#include "tools/shell/terminal_text.h"
#include "util/descriptor_limit.h"
#include "util/line_buffer.h"

namespace corvane::tools::shell {

namespace asio = boost::asio;
using state::BgError;

namespace {

BgError unknown(std::uint32_t id) {
  return BgError{BgError::Code::UnknownId, fmt::format("no background process #{}", id)};
}

// The background processes alive in this program, whichever session keeps
// them: a place is taken before the spawn and given back when the process's
// record, and with it its descriptors, is gone.
std::atomic<std::size_t> g_alive{0};

// One place in g_alive, held for as long as the object lives; a move passes the place on, so each
// take() is matched by one release.
class AliveSlot {
 public:
  static std::optional<AliveSlot> take() {
    std::size_t now = g_alive.load();
    do {
      if (now >= PtyBgRegistry::max_processes()) return std::nullopt;
    } while (!g_alive.compare_exchange_weak(now, now + 1));
    return AliveSlot();
  }
  // The source no longer holds the place, so its destructor gives nothing back.
  AliveSlot(AliveSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  AliveSlot& operator=(AliveSlot&&) = delete;
  ~AliveSlot() {
    if (held_) g_alive.fetch_sub(1);
  }

 private:
  AliveSlot() = default;
  bool held_ = true;
};

// Shared by the registry's map and the reader's coroutine, so the record can outlive its removal
// from the map.
struct BgProcess {
  BgProcess(std::uint32_t id, const state::BgStartParams& p, std::size_t capacity, std::shared_ptr<runtime::Child> c,
            AliveSlot s)
      : slot(std::move(s)), id(id), command(p.command), label(p.label), cooldown(p.cooldown), child(std::move(c)),
        buffer(capacity) {}

  const AliveSlot slot;  // first: given back once the child and its descriptors are gone
  const std::uint32_t id;
  const std::string command;
  const std::optional<std::string> label;
  const std::chrono::milliseconds cooldown;
  const std::shared_ptr<runtime::Child> child;  // read by the reader; written and ended by the registry
  // Filled in after construction, because the reader itself takes a shared pointer to this record.
  std::optional<runtime::JoinHandle<void>> reader;
  // Empty before the first delivery and after reset_cooldowns(); new output is then due at once.
  std::optional<runtime::Clock::TimePoint> last_delivery;  // the registry's alone

  std::mutex mu;
  util::LineBuffer buffer;      // guarded by mu; its status turns Exited once the output is read
  // Goes on counting when the buffer drops old lines, which is how undelivered() knows how many
  // were lost.
  std::uint64_t pushed = 0;     // lines ever pushed; guarded by mu
  std::uint64_t delivered = 0;  // `pushed` at the last delivery; guarded by mu

  // REQUIRES: mu held.
  [[nodiscard]] bool exited() const { return std::holds_alternative<util::PtyExited>(buffer.status); }
  [[nodiscard]] std::int32_t exit_code() const {
    const auto* e = std::get_if<util::PtyExited>(&buffer.status);
    // The 0 for a running process is no exit code; read it together with exited().
    return e ? e->code : 0;
  }
  // The lines not delivered yet. REQUIRES: mu held.
  [[nodiscard]] std::vector<std::string> undelivered() const {
    const std::uint64_t fresh = pushed - delivered;
    // With 1500 fresh lines and 1000 in the buffer, the result is a note about 500 lost lines
    // followed by the 1000 kept.
    const std::size_t kept = std::min<std::uint64_t>(fresh, buffer.lines.size());
    std::vector<std::string> out;
    if (fresh > kept) out.push_back(fmt::format("[… {} earlier lines were not kept …]", fresh - kept));
    out.insert(out.end(), buffer.lines.end() - static_cast<std::ptrdiff_t>(kept), buffer.lines.end());
    return out;
  }
  [[nodiscard]] ui::BgListEntry entry() {
    // Takes mu itself, so a caller must not hold it already: std::mutex is not recursive.
    std::lock_guard lock(mu);
    return ui::BgListEntry{
        id, command, label, exited(), exit_code(), child->pid(), cooldown, buffer.lines.size(), buffer.cap};
  }
  // Ends the reader and the process group.
  void end() {
    if (reader) reader->abort();
    child->terminate();
  }
};

// While a poke or a partial line waits, the reader looks at the clock this often.
constexpr std::chrono::milliseconds kCheckEvery{100};

// Reads the process's output into its buffer until the end, poking the
// session for news at most once per kPokeInterval; the exit is news too.
asio::awaitable<void> read_output(std::shared_ptr<BgProcess> p, state::BgPokeSender poke, runtime::Clock& clock) {
  // The coroutine owns a share of p but only refers to clock, which has to outlive it.
  TerminalText text;
  std::optional<runtime::Clock::TimePoint> last_poke;
  bool poke_pending = false;
  auto last_output = clock.now();

  auto try_poke = [&] {
    const auto now = clock.now();
    if (last_poke && now - *last_poke < PtyBgRegistry::kPokeInterval) {
      // Too soon after the last poke: the news is remembered, and the read loop sends it once the
      // interval is over.
      poke_pending = true;
      return;
    }
    (void)poke.send(state::BgPoke{});
    last_poke = now;
    poke_pending = false;
  };
  auto record = [&](std::vector<std::string> lines) {
    // No new lines means no news, so nothing is poked.
    if (lines.empty()) return;
    {
      std::lock_guard lock(p->mu);
      for (auto& line : lines) p->buffer.push_line(std::move(line));
      // Raised under the same lock as the pushes, so undelivered() never finds the count and the
      // lines out of step. Moving the strings out leaves the vector's size as it was.
      p->pushed += lines.size();
    }
    // The lock is released by now, so whoever acts on the poke can take it to drain.
    try_poke();
  };

  for (;;) {
    // Not one conditional expression: g++ 12 miscompiles co_await inside ?:.
    std::optional<std::string> chunk;
    // A plain read could wait without end while a poke or a prompt is due. With neither waiting
    // there is no clock to watch, and the reader sleeps until output comes.
    if (poke_pending || text.has_partial()) {
      // The read deadline is steady_clock time, while poke intervals are measured on the clock
      // passed in.
      chunk = co_await p->child->read(std::chrono::steady_clock::now() + kCheckEvery);
    } else {
      chunk = co_await p->child->read();
    }
    if (!chunk) break;
    const auto now = clock.now();
    if (!chunk->empty()) {
      last_output = now;
      record(text.feed(*chunk));
    } else if (text.has_partial() && now - last_output >= PtyBgRegistry::kPokeInterval) {
      // A prompt waits for an answer without ending its line: show it.
      record(text.finish());
    }
    if (poke_pending) try_poke();
  }
  // The last lines have to be recorded before the status turns Exited: a drain removes an exited
  // process, and lines added later would reach nobody.
  record(text.finish());
  const auto status = p->child->exit_status().value_or(runtime::ExitStatus{-1, std::nullopt});
  {
    std::lock_guard lock(p->mu);
    p->buffer.status = util::PtyExited{status.code};
  }
  // The exit poke keeps to the interval as well, but waits here, since the loop that sends pending
  // pokes has ended.
  for (;;) {
    const auto now = clock.now();
    if (!last_poke || now - *last_poke >= PtyBgRegistry::kPokeInterval) break;
    co_await clock.sleep_until(*last_poke + PtyBgRegistry::kPokeInterval);
  }
  (void)poke.send(state::BgPoke{});
}

}  // namespace

struct PtyBgRegistry::Impl {
  Impl(ShellKind s, const asio::any_io_executor& e, runtime::Clock& c, std::size_t cap)
      : shell(std::move(s)), ex(e), clock(c), line_capacity(cap) {}

  const ShellKind shell;
  const asio::any_io_executor ex;
  runtime::Clock& clock;
  const std::size_t line_capacity;
  // Only counts up, so the id of a removed process is reported as unknown instead of reaching a
  // newer one.
  std::uint32_t next_id = 1;
  // Ordered by id, so list() and drain_outputs() go in the order of starting.
  std::map<std::uint32_t, std::shared_ptr<BgProcess>> processes;
};

PtyBgRegistry::PtyBgRegistry(ShellKind shell, const asio::any_io_executor& ex, runtime::Clock& clock,
                             std::size_t line_capacity)
    : impl_(std::make_unique<Impl>(std::move(shell), ex, clock, line_capacity)) {}

// Dropping the map alone would not end anything: the readers hold shares of the records too.
PtyBgRegistry::~PtyBgRegistry() { clear(); }

std::size_t PtyBgRegistry::max_processes_under(std::uint64_t limit) {
  // Leaves half of the descriptors to the rest of the program. The division rounds down, so a very
  // low limit can give 0, and start() then refuses every process.
  return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxProcesses, limit / 2 / kDescriptorsEach));
}

std::size_t PtyBgRegistry::max_processes() {
  // Worked out once per program; a later change of the descriptor limit does not move it.
  static const std::size_t bound = max_processes_under(util::descriptor_limit());
  return bound;
}

std::expected<ui::BgListEntry, BgError> PtyBgRegistry::start(state::BgStartParams params, state::BgPokeSender poke) {
  // Taken before the spawn; if that fails, the slot's destructor gives the place back on return.
  auto slot = AliveSlot::take();
  if (!slot) {
    return std::unexpected(BgError{
        BgError::Code::TooMany,
        fmt::format("cannot start the background process: {} background processes are running already, the most "
                    "Corvane keeps at once. Stop one that is no longer needed (action `stop`), then start this one.",
                    max_processes())});
  }
  std::optional<std::filesystem::path> cwd;
  if (!params.cwd.empty()) cwd = params.cwd;
  auto spawned = runtime::Child::spawn(impl_->ex, shell_spawn(impl_->shell, params.command, params.env, cwd));
  if (!spawned) {
    return std::unexpected(
        BgError{BgError::Code::Spawn, "cannot start the background process: " + spawned.error().to_string()});
  }
  // Counted only after a successful spawn, so a failed start uses up no id.
  const std::uint32_t id = impl_->next_id++;
  auto p = std::make_shared<BgProcess>(id, params, impl_->line_capacity,
                                       std::make_shared<runtime::Child>(std::move(*spawned)), std::move(*slot));
  // From here on the reader may already be pushing lines, which is why entry() below reads under
  // the lock.
  p->reader.emplace(runtime::spawn(impl_->ex, read_output(p, std::move(poke), impl_->clock)));
  impl_->processes.emplace(id, p);
  return p->entry();
}

std::expected<state::BgStopResult, BgError> PtyBgRegistry::stop(std::uint32_t id) {
  auto it = impl_->processes.find(id);
  if (it == impl_->processes.end()) return std::unexpected(unknown(id));
  auto p = it->second;
  // Only the map's share goes here; p keeps the record alive until this call returns.
  impl_->processes.erase(it);
  state::BgStopResult out;
  {
    std::lock_guard lock(p->mu);
    out.output = p->undelivered();
    // A process still running is reported as ended by SIGTERM, 128 + 15 = 143, without waiting for
    // its real status.
    out.exit_code = p->exited() ? p->exit_code() : 128 + SIGTERM;
  }
  p->end();
  return out;
}

std::vector<ui::BgListEntry> PtyBgRegistry::list() const {
  std::vector<ui::BgListEntry> out;
  out.reserve(impl_->processes.size());
  for (const auto& [id, p] : impl_->processes) out.push_back(p->entry());
  return out;
}

void PtyBgRegistry::clear() {
  // Lines not delivered yet are dropped with the records.
  for (auto& [id, p] : impl_->processes) p->end();
  impl_->processes.clear();
}

std::expected<void, BgError> PtyBgRegistry::send_line(std::uint32_t id, std::string_view line) {
  auto it = impl_->processes.find(id);
  if (it == impl_->processes.end()) return std::unexpected(unknown(id));
  BgProcess& p = *it->second;
  {
    std::lock_guard lock(p.mu);
    if (p.exited()) {
      return std::unexpected(
          BgError{BgError::Code::Exited, fmt::format("background process #{} has already exited", id)});
    }
  }
  std::string bytes(line);
  // The terminal takes a carriage return as Enter; a line that already ends in one gets no second.
  if (!bytes.ends_with('\r')) bytes += '\r';
  if (auto written = p.child->write_input(bytes); !written) {
    return std::unexpected(BgError{BgError::Code::Write, fmt::format("cannot send to background process #{}: {}", id,
                                                                     written.error().to_string())});
  }
  return {};
}

std::uint64_t PtyBgRegistry::running_count() const {
  std::uint64_t n = 0;
  for (const auto& [id, p] : impl_->processes) {
    std::lock_guard lock(p->mu);
    n += p->exited() ? 0 : 1;
  }
  return n;
}

std::optional<PtyBgRegistry::TimePoint> PtyBgRegistry::next_poke_deadline(TimePoint now) const {
  std::optional<TimePoint> earliest;
  for (const auto& [id, p] : impl_->processes) {
    // Without an earlier delivery there is no cooldown to wait for: a drain takes new output at
    // once.
    if (!p->last_delivery) continue;
    std::lock_guard lock(p->mu);
    if (p->exited() || p->pushed == p->delivered) continue;
    const TimePoint due = *p->last_delivery + p->cooldown;
    // Only times still ahead count. A delivery at 10 s with a cooldown of 5 s is due at 15 s:
    // asked at 12 s this gives 15 s, asked at 15 s nothing, as a drain would deliver right then.
    if (due > now && (!earliest || due < *earliest)) earliest = due;
  }
  return earliest;
}

std::optional<std::vector<state::DrainedBlock>> PtyBgRegistry::drain_outputs(TimePoint now) {
  std::vector<state::DrainedBlock> blocks;
  auto& processes = impl_->processes;
  for (auto it = processes.begin(); it != processes.end();) {
    BgProcess& p = *it->second;
    std::unique_lock lock(p.mu);
    const bool exited = p.exited();
    const bool cooled = !p.last_delivery || now >= *p.last_delivery + p.cooldown;
    // A running process needs both new lines and a finished cooldown. An exited one is taken at
    // once, even without new lines, so that its exit is reported.
    if (!exited && (p.pushed == p.delivered || !cooled)) {
      ++it;
      continue;
    }
    blocks.push_back(state::DrainedBlock{p.id, p.command, p.label, p.undelivered(), exited, p.exit_code()});
    // Set under the lock that covered undelivered(), so a line pushed afterwards counts as new.
    p.delivered = p.pushed;
    p.last_delivery = now;
    // Erasing may destroy the record and its mutex, so the lock has to be released first.
    lock.unlock();
    it = exited ? processes.erase(it) : std::next(it);
  }
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

void PtyBgRegistry::reset_cooldowns() {
  // Only the waiting time is forgotten; the counters stay, so no line is delivered twice.
  for (auto& [id, p] : impl_->processes) p->last_delivery.reset();
}

}  // namespace corvane::tools::shell
