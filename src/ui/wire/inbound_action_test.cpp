/*
 * Feeds JSON texts through InboundMessage::parse and to_ui_action and compares the resulting
 * action with the one wanted. Kinds that have no action must parse and still give nullopt.
 */
#include "ui/wire/inbound_action.h"

#include <gtest/gtest.h>

namespace corvane::ui::wire {
namespace {

// A text that does not parse also returns nullopt, but the EXPECT_TRUE has failed the test by
// then, so a case wanting nullopt cannot pass on a parse error.
std::optional<UiAction> action_of(std::string_view text) {
  auto m = InboundMessage::parse(text);
  EXPECT_TRUE(m) << text;
  return m ? to_ui_action(std::move(*m)) : std::nullopt;
}

TEST(ToUiAction, EveryKind) {
  // Lower case, while the send_message case supplies the same id in upper case: the action must
  // carry what to_string writes, not the text received.
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    std::string text;
    std::optional<UiAction> want;
  };
  const Case cases[] = {
      {R"({"type":"send_message","text":"hi","attachments":["67E55044-10B1-426F-9247-BB680E5FE0C8"]})",
       UiAction{UiAction::SendMessage{"hi", {id}}}},
      {R"({"type":"stop"})", UiAction{UiAction::Stop{}}},
      {R"({"type":"pause"})", UiAction{UiAction::Pause{}}},
      {R"({"type":"resume"})", UiAction{UiAction::Resume{}}},
      {R"({"type":"switch_model","alias":"fast"})", UiAction{UiAction::SwitchModel{"fast"}}},
      {R"({"type":"switch_cwd","path":" ~/x "})", UiAction{UiAction::SwitchCwd{" ~/x "}}},
      {R"({"type":"select","profile":"p","agent":"a","model":"m","subagent_models":{"r":"x"}})",
       UiAction{UiAction::Select{"p", "a", {{"r", "x"}}, "m"}}},
      {R"({"type":"shutdown"})", UiAction{UiAction::SendMessage{"/exit", {}}}},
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
}  // namespace corvane::ui::wire
