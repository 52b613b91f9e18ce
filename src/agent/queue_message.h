// What a session's event loop hands its agent loop: one QueueMessage per
// thing to run, in the order the user asked for them, and the notice the
// agent loop gives after each. Plain values; any thread.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "storage/attachment.h"
#include "ui/ui_action.h"

namespace corvane::agent {

struct QueueMessage {
  // A user message with its staged attachments.
  struct Message {
    std::string text;
    std::vector<storage::Attachment> attachments;
    [[nodiscard]] bool operator==(const Message&) const = default;
  };
  // The frontends' actions that run in their turn, as they sent them.
  using Command = ui::UiAction::Command;
  // Shows the stop notice; always run, never discarded.
  using Stop = ui::UiAction::Stop;
  using SwitchModel = ui::UiAction::SwitchModel;
  using SwitchCwd = ui::UiAction::SwitchCwd;
  using Select = ui::UiAction::Select;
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
