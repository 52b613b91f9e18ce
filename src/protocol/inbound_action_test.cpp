#include "protocol/inbound_action.h"

#include <gtest/gtest.h>

namespace corvane::protocol {
namespace {

std::optional<ui::UiAction> action_of(std::string_view text) {
  auto m = InboundMessage::parse(text);
  EXPECT_TRUE(m) << text;
  return m ? to_ui_action(std::move(*m)) : std::nullopt;
}

TEST(ToUiAction, EveryKind) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    std::string text;
    std::optional<ui::UiAction> want;
  };
  const Case cases[] = {
      {R"({"type":"send_message","text":"hi","attachments":["67E55044-10B1-426F-9247-BB680E5FE0C8"]})",
       ui::UiAction{ui::UiAction::SendMessage{"hi", {id}}}},
      {R"({"type":"stop"})", ui::UiAction{ui::UiAction::Stop{}}},
      {R"({"type":"pause"})", ui::UiAction{ui::UiAction::Pause{}}},
      {R"({"type":"resume"})", ui::UiAction{ui::UiAction::Resume{}}},
      {R"({"type":"switch_model","alias":"fast"})", ui::UiAction{ui::UiAction::SwitchModel{"fast"}}},
      {R"({"type":"switch_cwd","path":" ~/x "})", ui::UiAction{ui::UiAction::SwitchCwd{" ~/x "}}},
      {R"({"type":"select","profile":"p","agent":"a","model":"m","subagent_models":{"r":"x"}})",
       ui::UiAction{ui::UiAction::Select{"p", "a", {{"r", "x"}}, "m"}}},
      {R"({"type":"shutdown"})", ui::UiAction{ui::UiAction::SendMessage{"/exit", {}}}},
      {R"({"type":"attach"})", std::nullopt},
      {R"({"type":"list_dir","path":"/"})", std::nullopt},
      {R"({"type":"request_conversations"})", std::nullopt},
      {R"({"type":"request_recent_dirs"})", std::nullopt},
      {R"({"type":"kill_session","convo":"c"})", std::nullopt},
      {R"({"type":"sync_anchor"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(action_of(c.text), c.want);
  }
}

}  // namespace
}  // namespace corvane::protocol
