// What a session's event loop hands its agent loop: one QueueMessage per
// thing to run, in the order the user asked for them, and the notice the
// agent loop gives after each. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage/attachment.h"
#include "ui/ui_action.h"

namespace corvane::agent {

// A selection typed as a command.
struct SelectSubmission {
  struct ListProfiles {
    [[nodiscard]] bool operator==(const ListProfiles&) const = default;
  };
  struct Profile {
    std::string name;
    [[nodiscard]] bool operator==(const Profile&) const = default;
  };
  struct ListAgents {
    [[nodiscard]] bool operator==(const ListAgents&) const = default;
  };
  struct Agent {
    std::string name;
    [[nodiscard]] bool operator==(const Agent&) const = default;
  };
  std::variant<ListProfiles, Profile, ListAgents, Agent> value;
  [[nodiscard]] bool operator==(const SelectSubmission&) const = default;
};

// A selection as a frontend's picker sends it.
struct SelectForm {
  std::string profile;
  std::string agent;
  std::optional<std::string> model;
  std::map<std::string, std::string> subagent_models;
  [[nodiscard]] bool operator==(const SelectForm&) const = default;
};

struct SelectRequest {
  std::variant<SelectForm, SelectSubmission> value;
  [[nodiscard]] bool operator==(const SelectRequest&) const = default;
};

struct QueueMessage {
  // A user message with its staged attachments.
  struct Message {
    std::string text;
    std::vector<storage::Attachment> attachments;
    [[nodiscard]] bool operator==(const Message&) const = default;
  };
  // A slash-command line as typed.
  struct Command {
    std::string line;
    [[nodiscard]] bool operator==(const Command&) const = default;
  };
  // Shows the stop notice; always run, never discarded.
  using Stop = ui::UiAction::Stop;
  // As the frontends ask for them.
  using SwitchModel = ui::UiAction::SwitchModel;
  using SwitchCwd = ui::UiAction::SwitchCwd;
  struct Select {
    SelectRequest request;
    [[nodiscard]] bool operator==(const Select&) const = default;
  };
  // Background output may be due: answered by a background turn if so.
  struct BackgroundPoke {
    [[nodiscard]] bool operator==(const BackgroundPoke&) const = default;
  };

  std::variant<Message, Command, Stop, SwitchModel, SwitchCwd, Select, BackgroundPoke> value;
  [[nodiscard]] bool operator==(const QueueMessage&) const = default;
};

// Sent after every item the agent loop ran.
enum class CompletionResult {
  Completed,    // a turn ended "ok"
  Stopped,      // a turn ended "stopped", and after every Stop
  Failed,       // a turn ended "error", or an item crashed
  CommandDone,  // a command, switch or selection ended, whatever its result
};

}  // namespace corvane::agent
