// A frontend's command to its session. Every frontend (web socket, stdio,
// terminal, a remote device) sends these on the session's one unbounded
// channel; the session's event loop (agent/) reads them. The session ends
// when every sender of that channel is gone. Plain values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::ui {

struct UiAction {
  // Typed text ("/stop", "/model x", a slash command or a message) and the
  // ids of files uploaded for it, in order.
  struct SendMessage {
    std::string text;
    std::vector<std::string> attachment_ids;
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
    std::string path;
    [[nodiscard]] bool operator==(const SwitchCwd&) const = default;
  };
  // A profile and agent picked in a frontend, with sub-agent model choices
  // (sub-agent name to model alias) and optionally a model.
  struct Select {
    std::string profile;
    std::string agent;
    std::map<std::string, std::string> subagent_models;
    std::optional<std::string> model;
    [[nodiscard]] bool operator==(const Select&) const = default;
  };
  // Pause or resume the sub-agent run shown.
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
