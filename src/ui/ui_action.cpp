#include "ui/ui_action.h"

#include "util/text.h"

namespace corvane::ui {

namespace {

constexpr std::string_view kAttachWithCommand = "❌ Attachments can't be sent with a /command.";

// The action of a text that is no message; none for a message.
std::optional<UiAction> command_of(std::string_view text) {
  const std::string_view t = util::trim_whitespace(text);
  // Case-sensitive and without arguments: "/stop now" is a command line.
  if (t == "/stop") return UiAction{UiAction::Stop{}};
  if (t == "/pause") return UiAction{UiAction::Pause{.typed = true}};
  if (t == "/resume") return UiAction{UiAction::Resume{.typed = true}};
  if (auto select = classify_select(t)) return UiAction{UiAction::Select{SelectRequest{std::move(*select)}}};
  if (t.size() > 6 && t.starts_with("/model") && util::whitespace_length(t.substr(6)) > 0) {
    const std::string_view alias = util::trim_whitespace(t.substr(6));
    if (!alias.empty()) return UiAction{UiAction::SwitchModel{std::string(alias)}};
  }
  // Untrimmed: a text with blanks before its "/" is a message.
  if (!text.empty() && text.front() == '/') return UiAction{UiAction::Command{std::string(text)}};
  return std::nullopt;
}

}  // namespace

std::optional<SelectSubmission> classify_select(std::string_view trimmed) {
  if (trimmed.size() < 6) return std::nullopt;
  bool profile = false;
  std::string_view rest;
  if (trimmed.size() >= 8 && trimmed.starts_with("/profile")) {
    profile = true;
    rest = trimmed.substr(8);
  } else if (trimmed.starts_with("/agent")) {
    rest = trimmed.substr(6);
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && util::whitespace_length(rest) == 0) return std::nullopt;
  const std::string_view name = util::trim_whitespace(rest);
  if (name.empty()) {
    if (profile) return SelectSubmission{SelectSubmission::ListProfiles{}};
    return SelectSubmission{SelectSubmission::ListAgents{}};
  }
  if (profile) return SelectSubmission{SelectSubmission::Profile{std::string(name)}};
  return SelectSubmission{SelectSubmission::Agent{std::string(name)}};
}

UiAction classify_submission(std::string_view text, std::vector<util::Uuid> attachment_ids) {
  if (auto command = command_of(text)) {
    // A typed "/stop" sent with files does not stop either.
    if (!attachment_ids.empty()) return UiAction{UiAction::Refused{std::string(kAttachWithCommand)}};
    return std::move(*command);
  }
  return UiAction{UiAction::SendMessage{std::string(text), std::move(attachment_ids)}};
}

}  // namespace corvane::ui
