// Texts for the user that come from outside the session while the terminal
// UI runs (an MCP server's authorisation prompt and its link, at start or
// when a refresh was refused): shown as system rows of the UI's session,
// never written over the screen. Texts that come before the session is
// there are held and shown once it is.
//
// Threads: any thread, at any time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::state {
class StateManager;
}

namespace corvane::tui {

class PromptRelay {
 public:
  void say(std::string_view text);
  // From now on texts go to `state`, the held ones first; null: held again.
  void attach(std::shared_ptr<state::StateManager> state);

 private:
  std::mutex mu_;  // guards both
  std::vector<std::string> held_;
  std::shared_ptr<state::StateManager> state_;
};

}  // namespace corvane::tui
