#include "protocol/inbound_action.h"

namespace corvane::protocol {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::optional<ui::UiAction> to_ui_action(InboundMessage message) {
  using A = std::optional<ui::UiAction>;
  return std::visit(
      Overloaded{
          [](InboundMessage::SendMessage& m) -> A {
            // The session takes the ids as the text of their usual form.
            std::vector<std::string> ids;
            for (const auto& id : m.attachments) ids.push_back(id.to_string());
            return ui::UiAction{ui::UiAction::SendMessage{std::move(m.text), std::move(ids)}};
          },
          [](InboundMessage::Stop&) -> A { return ui::UiAction{ui::UiAction::Stop{}}; },
          [](InboundMessage::Pause&) -> A { return ui::UiAction{ui::UiAction::Pause{}}; },
          [](InboundMessage::Resume&) -> A { return ui::UiAction{ui::UiAction::Resume{}}; },
          [](InboundMessage::SwitchModel& m) -> A { return ui::UiAction{ui::UiAction::SwitchModel{std::move(m.alias)}}; },
          [](InboundMessage::SwitchCwd& m) -> A { return ui::UiAction{ui::UiAction::SwitchCwd{std::move(m.path)}}; },
          [](InboundMessage::Select& m) -> A {
            A action(std::in_place, ui::UiAction{ui::UiAction::Select{}});
            auto& select = std::get<ui::UiAction::Select>(action->value);
            select.profile = std::move(m.profile);
            select.agent = std::move(m.agent);
            select.subagent_models.swap(m.subagent_models);
            select.model = std::move(m.model);
            return action;
          },
          [](InboundMessage::Shutdown&) -> A { return ui::UiAction{ui::UiAction::SendMessage{"/exit", {}}}; },
          [](auto&) -> A { return std::nullopt; },
      },
      message.value);
}

}  // namespace corvane::protocol
