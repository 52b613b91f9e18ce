// The token of one sub-agent run: the delegate tool holds it while its
// sub-agent works and drops it on every way out. Dropping it stops the run's
// pause watcher and takes the run off the UI state. Move-only; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "runtime/task.h"

namespace corvane::state {

class TurnControl;

class SubAgentRunGuard {
 public:
  SubAgentRunGuard(SubAgentRunGuard&& other) noexcept;
  SubAgentRunGuard& operator=(SubAgentRunGuard&& other) noexcept;
  SubAgentRunGuard(const SubAgentRunGuard&) = delete;
  SubAgentRunGuard& operator=(const SubAgentRunGuard&) = delete;
  ~SubAgentRunGuard();

 private:
  friend class TurnControl;
  SubAgentRunGuard(std::weak_ptr<TurnControl> manager, std::uint64_t run,
                   std::optional<runtime::JoinHandle<void>> watcher);
  void end();

  std::weak_ptr<TurnControl> manager_;  // never keeps a finished session alive
  std::uint64_t run_ = 0;               // 0: moved from, nothing to end
  std::optional<runtime::JoinHandle<void>> watcher_;
};

}  // namespace corvane::state
