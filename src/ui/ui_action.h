// UiAction: what a frontend asks of its session, sent on the session's
// unbounded action channel (sending never waits and fails only once the
// session has ended). Every frontend makes these from what its user did;
// the session's event loop applies them. Plain value; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/uuid.h"

namespace corvane::ui {

struct UiAction {
  // The input line as typed (a chat message or a slash command) with the
  // ids of files already in the conversation's upload store.
  struct SendMessage {
    std::string text;
    std::vector<util::Uuid> attachments;
    [[nodiscard]] bool operator==(const SendMessage&) const = default;
  };
  struct Stop {
    [[nodiscard]] bool operator==(const Stop&) const = default;
  };
  struct SwitchModel {
    std::string alias;
    [[nodiscard]] bool operator==(const SwitchModel&) const = default;
  };
  struct SwitchCwd {
    std::string path;  // unresolved, as the user gave it
    [[nodiscard]] bool operator==(const SwitchCwd&) const = default;
  };
  struct Select {
    std::string profile;
    std::string agent;
    std::map<std::string, std::string> subagent_models;  // sub-agent name -> model alias
    std::optional<std::string> model;                    // in place of the agent's own
    [[nodiscard]] bool operator==(const Select&) const = default;
  };
  struct Pause {
    [[nodiscard]] bool operator==(const Pause&) const = default;
  };
  struct Resume {
    [[nodiscard]] bool operator==(const Resume&) const = default;
  };

  std::variant<SendMessage, Stop, SwitchModel, SwitchCwd, Select, Pause, Resume> value;

  [[nodiscard]] bool operator==(const UiAction&) const = default;
};

}  // namespace corvane::ui
