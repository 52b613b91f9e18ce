// The session's background processes.
#include "state/bg_processes.h"

#include <utility>

#include <fmt/format.h>

namespace corvane::state {

namespace {

// Also used when there is no registry, since then no id can be known.
BgError no_such_process(std::uint32_t id) {
  return BgError{BgError::Code::UnknownId, fmt::format("no background process #{}", id)};
}

}  // namespace

// The poke channel is checked before the registry, so NotReady wins when both are missing.
std::expected<ui::BgListEntry, BgError> BgProcesses::start_bg(BgStartParams params) {
  std::optional<BgPokeSender> poke;
  {
    // The sender is copied under a shared lock, so starts don't block each other here, and the
    // lock is gone before bg_mu_ is taken.
    std::shared_lock lock(bg_notify_mu_);
    poke = bg_notify_tx_;
  }
  if (!poke)
    return std::unexpected(BgError{BgError::Code::NotReady, "bg notify channel not attached (agent loop not ready)"});
  auto started = with_registry([&](BgRegistry* registry) -> std::expected<ui::BgListEntry, BgError> {
    if (registry == nullptr) {
      return std::unexpected(BgError{BgError::Code::Spawn, "background processes are not available in this session"});
    }
    return registry->start(std::move(params), std::move(*poke));
  });
  // This must wait until with_registry has returned: it takes bg_mu_ again, and std::mutex is not
  // recursive.
  if (started) update_bg_state();
  return started;
}

std::expected<BgStopResult, BgError> BgProcesses::stop_bg(std::uint32_t id) {
  auto stopped = with_registry([&](BgRegistry* registry) -> std::expected<BgStopResult, BgError> {
    if (registry == nullptr) return std::unexpected(no_such_process(id));
    return registry->stop(id);
  });
  if (stopped) update_bg_state();
  return stopped;
}

std::vector<ui::BgListEntry> BgProcesses::list_bg() const {
  return with_registry([](const BgRegistry* registry) {
    return registry != nullptr ? registry->list() : std::vector<ui::BgListEntry>();
  });
}

void BgProcesses::clear_bg() {
  with_registry([](BgRegistry* registry) {
    if (registry != nullptr) registry->clear();
  });
  // Runs without a registry too, and then publishes a zero count and no rows.
  update_bg_state();
}

std::expected<void, BgError> BgProcesses::send_bg_line(std::uint32_t id, std::string_view line) {
  return with_registry([&](BgRegistry* registry) -> std::expected<void, BgError> {
    if (registry == nullptr) return std::unexpected(no_such_process(id));
    return registry->send_line(id, line);
  });
}

void BgProcesses::update_bg_state() {
  // Count and rows are read under one lock, so they describe the same moment. The session is
  // changed only after that lock is released.
  auto [running, rows] = with_registry([](const BgRegistry* registry) {
    if (registry == nullptr) return std::pair(std::uint64_t{0}, std::vector<ui::BgListEntry>());
    return std::pair(registry->running_count(), registry->list());
  });
  ui::BgState shown = ui::BgState::of(rows, running);
  session_.mutate([&](ui::AppState& s) { s.bg = std::move(shown); });
}

void BgProcesses::attach_bg_notify(BgPokeSender tx) {
  std::optional<BgPokeSender> old;  // dropped outside the lock
  // Locals are destroyed in reverse order, so the lock, declared after old, is released first and
  // the previous sender is destroyed after it.
  std::unique_lock lock(bg_notify_mu_);
  old = std::exchange(bg_notify_tx_, std::move(tx));
}

void BgProcesses::detach_bg_notify() {
  // Declared before the lock for the same reason as in attach_bg_notify. After a detach, start_bg
  // fails until a new sender is attached.
  std::optional<BgPokeSender> old;
  std::unique_lock lock(bg_notify_mu_);
  old = std::exchange(bg_notify_tx_, std::nullopt);
}

std::uint64_t BgProcesses::bg_running_count() const {
  return with_registry([](const BgRegistry* registry) { return registry != nullptr ? registry->running_count() : 0; });
}

void BgProcesses::reset_bg_cooldowns() {
  with_registry([](BgRegistry* registry) {
    if (registry != nullptr) registry->reset_cooldowns();
  });
}

std::optional<runtime::Clock::TimePoint> BgProcesses::next_bg_poke_deadline() const {
  // The time is read before the lock, so the clock is never called while bg_mu_ is held.
  const auto now = clock_.now();
  return with_registry([&](const BgRegistry* registry) -> std::optional<runtime::Clock::TimePoint> {
    if (registry == nullptr) return std::nullopt;
    return registry->next_poke_deadline(now);
  });
}

std::optional<SyntheticTurn> BgProcesses::drain_bg_output_into_synthetic_turn() {
  const auto now = clock_.now();
  auto blocks = with_registry([&](BgRegistry* registry) -> std::optional<std::vector<DrainedBlock>> {
    if (registry == nullptr) return std::nullopt;
    return registry->drain_outputs(now);
  });
  // A missing registry and an empty drain end alike: no turn, and nothing published to the UI.
  if (!blocks || blocks->empty()) return std::nullopt;
  update_bg_state();
  return synthetic_turn_of(*blocks);
}

}  // namespace corvane::state
