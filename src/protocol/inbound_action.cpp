/*
 * Turns a parsed message into the session action it asks for, or none, by one compile-time branch
 * for each group of kinds.
 */
#include "protocol/inbound_action.h"

namespace corvane::protocol {

// The message is taken by value and visited as a non-const lvalue, so the branches can move
// strings and lists out of it.
std::optional<ui::UiAction> to_ui_action(InboundMessage message) {
  using A = std::optional<ui::UiAction>;
  return std::visit(
      [](auto& m) -> A {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, InboundMessage::SendMessage>) {
          return ui::classify_submission(m.text, std::move(m.attachments));
        } else if constexpr (std::is_same_v<M, InboundMessage::Select>) {
          return ui::UiAction{ui::UiAction::Select{ui::SelectRequest{std::move(m)}}};
        } else if constexpr (std::is_same_v<M, InboundMessage::Shutdown>) {
          return ui::UiAction{ui::UiAction::Command{"/exit"}};
        } else if constexpr (std::is_same_v<M, InboundMessage::Stop> || std::is_same_v<M, InboundMessage::Pause> ||
                             std::is_same_v<M, InboundMessage::Resume> ||
                             std::is_same_v<M, InboundMessage::SwitchModel> ||
                             std::is_same_v<M, InboundMessage::SwitchCwd>) {
          // These types are aliases of UiAction's own alternatives, so they need no conversion.
          return ui::UiAction{std::move(m)};  // the session's own kinds, as they came
        } else {
          // A kind added to the variant without a branch above ends up here and gives no action,
          // with no compile error to point it out.
          return std::nullopt;
        }
      },
      message.value);
}

}  // namespace corvane::protocol
