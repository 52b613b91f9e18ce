/*
 * Checks the path from message text to session action: each case goes through
 * InboundMessage::parse and then to_ui_action, so a change in either shows here. One test covers
 * the kinds one by one, the other compares typed commands with the messages that stand for them.
 */
#include "protocol/inbound_action.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::protocol {
namespace {

using A = ui::UiAction;

std::optional<A> action_of(std::string_view text) {
  // A text that fails to parse is reported here and then gives none. The report matters, since
  // none is also the right answer for several kinds.
  auto m = InboundMessage::parse(text);
  EXPECT_TRUE(m) << text;
  return m ? to_ui_action(std::move(*m)) : std::nullopt;
}

// A send_message of `text`, as a frontend's input box sends it.
std::optional<A> typed(std::string_view text) {
  // The JSON library does the escaping, so a text with a newline, such as " /stop\n", still makes
  // a valid message.
  return action_of(nlohmann::json{{"type", "send_message"}, {"text", text}}.dump());
}

TEST(ToUiAction, EveryKind) {
  const util::Uuid id = *util::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  struct Case {
    std::string text;
    std::optional<A> want;
  };
  // The first three cases share one kind but differ in text and attachments: plain text keeps its
  // ids, a slash command becomes a Command, and a command with attachments is refused. The path "
  // ~/x " shows that blanks reach the action untouched.
  const Case cases[] = {
      {R"({"type":"send_message","text":"hi","attachments":["67E55044-10B1-426F-9247-BB680E5FE0C8"]})",
       A{A::SendMessage{"hi", {id}}}},
      {R"({"type":"send_message","text":"/help"})", A{A::Command{"/help"}}},
      {R"({"type":"send_message","text":"/stop","attachments":["67e55044-10b1-426f-9247-bb680e5fe0c8"]})",
       A{A::Refused{"❌ Attachments can't be sent with a /command."}}},
      {R"({"type":"stop"})", A{A::Stop{}}},
      {R"({"type":"pause"})", A{A::Pause{}}},
      {R"({"type":"resume"})", A{A::Resume{}}},
      {R"({"type":"switch_model","alias":"fast"})", A{A::SwitchModel{"fast"}}},
      {R"({"type":"switch_cwd","path":" ~/x "})", A{A::SwitchCwd{" ~/x "}}},
      {R"({"type":"select","profile":"p","agent":"a","model":"m","subagent_models":{"r":"x"}})",
       A{A::Select{ui::SelectRequest{ui::SelectForm{"p", "a", "m", {{"r", "x"}}}}}}},
      {R"({"type":"shutdown"})", A{A::Command{"/exit"}}},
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

// What is typed and the message a button sends reach the session as one
// action.
TEST(ToUiAction, ATypedCommandIsTheActionOfItsMessage) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"/stop", R"({"type":"stop"})"},
      {" /stop\n", R"({"type":"stop"})"},
      {"/model fast", R"({"type":"switch_model","alias":"fast"})"},
      {"/exit", R"({"type":"shutdown"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto want = action_of(c.message);
    // Without this check a pair of empty results would compare equal and the case would pass with
    // no action on either side.
    ASSERT_TRUE(want);
    EXPECT_EQ(typed(c.text), want);
  }
}

}  // namespace
}  // namespace corvane::protocol
