/*
 * Maps a parsed inbound message to the session action it stands for, or to nothing when its kind
 * has none. One std::visit over the message's variant picks a lambda by the held type, and strings
 * are moved out of the by-value message. Shutdown becomes a sent message with the text "/exit" and
 * no attachments.
 */
#include "ui/wire/inbound_action.h"

namespace corvane::ui::wire {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::optional<UiAction> to_ui_action(InboundMessage message) {
  using A = std::optional<UiAction>;
  // The generic auto& lambda loses to one naming the exact type, so it catches just the kinds
  // without their own. A newly added kind would compile and yield nullopt until it gets a lambda
  // here.
  return std::visit(
      Overloaded{
          [](InboundMessage::SendMessage& m) -> A {
            // The session takes the ids as the text of their usual form.
            std::vector<std::string> ids;
            for (const auto& id : m.attachments) ids.push_back(id.to_string());
            return UiAction{UiAction::SendMessage{std::move(m.text), std::move(ids)}};
          },
          [](InboundMessage::Stop&) -> A { return UiAction{UiAction::Stop{}}; },
          [](InboundMessage::Pause&) -> A { return UiAction{UiAction::Pause{}}; },
          [](InboundMessage::Resume&) -> A { return UiAction{UiAction::Resume{}}; },
          [](InboundMessage::SwitchModel& m) -> A { return UiAction{UiAction::SwitchModel{std::move(m.alias)}}; },
          [](InboundMessage::SwitchCwd& m) -> A { return UiAction{UiAction::SwitchCwd{std::move(m.path)}}; },
          [](InboundMessage::Select& m) -> A {
            A action(std::in_place, UiAction{UiAction::Select{}});
            auto& select = std::get<UiAction::Select>(action->value);
            select.profile = std::move(m.profile);
            select.agent = std::move(m.agent);
            select.subagent_models.swap(m.subagent_models);
            select.model = std::move(m.model);
            return action;
          },
          [](InboundMessage::Shutdown&) -> A { return UiAction{UiAction::SendMessage{"/exit", {}}}; },
          [](auto&) -> A { return std::nullopt; },
      },
      message.value);
}

}  // namespace corvane::ui::wire
