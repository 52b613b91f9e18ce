// Test helpers of the web server's units: live sessions over real state
// managers (no agent: a test adds the chat rows itself) and the commands
// the sessions were sent.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "state/state_manager.h"
#include "ui/ui_action.h"
#include "webserver/registry.h"

namespace corvane::test {

class FakeSessions {
 public:
  // Makes a session with a current conversation of its own (`convo` is
  // not loaded: a test that needs the id checks the session's own).
  webserver::SessionFactory factory() {
    return [this](const std::optional<util::Uuid>&) -> std::expected<webserver::LiveSession, std::string> {
      if (fail) return std::unexpected(std::string("cannot load"));
      auto state = state::StateManager::create({});
      state->conversations().create_conversation("c", "or", "claude", "/tmp");
      state->facts().set_session_cwd("/tmp");
      webserver::LiveSession s;
      s.state = state;
      s.id = *state->conversations().get_current_conversation_id();
      s.model_alias = "sonnet";
      s.send = [this, state](ui::UiAction action) {
        std::lock_guard lock(mu);
        sent.push_back({state, std::move(action)});
        return !closed;
      };
      std::lock_guard lock(mu);
      made.push_back(state);
      return s;
    };
  }

  std::vector<ui::UiAction> sent_to(const std::shared_ptr<state::StateManager>& state) {
    std::lock_guard lock(mu);
    std::vector<ui::UiAction> out;
    for (auto& [s, a] : sent) {
      if (s == state) out.push_back(a);
    }
    return out;
  }

  std::mutex mu;
  std::vector<std::pair<std::shared_ptr<state::StateManager>, ui::UiAction>> sent;  // guarded by mu
  std::vector<std::shared_ptr<state::StateManager>> made;                           // guarded by mu
  bool fail = false;
  bool closed = false;
};

inline const ui::UiAction kExit{ui::UiAction::Command{"/exit"}};

}  // namespace corvane::test
