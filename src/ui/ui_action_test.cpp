/*
 * Runs classify_submission over one table of submitted texts, some with an upload, and compares
 * each whole UiAction with the expected one. The comparison goes through the defaulted equality of
 * the nested types, so the alternative held, its text and its upload ids must all match.
 * classify_select is reached only through it.
 */
#include "ui/ui_action.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using A = UiAction;
using S = SelectSubmission;

A select(S s) { return A{A::Select{SelectRequest{std::move(s)}}}; }

// Some rows pin where trimming counts: "/model   " trims to six characters, has no alias and so
// becomes a Command that keeps its three blanks, while " /help" is a message because its untrimmed
// first character is no slash.
TEST(ClassifySubmission, Table) {
  const util::Uuid upload = *util::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  const A refused{A::Refused{"❌ Attachments can't be sent with a /command."}};
  struct Case {
    std::string_view text;
    std::vector<util::Uuid> uploads;
    A want;
  };
  const Case cases[] = {
      {"  /stop \n", {}, A{A::Stop{}}},
      {"/pause", {}, A{A::Pause{.typed = true}}},
      {"/resume", {}, A{A::Resume{.typed = true}}},
      {"/STOP", {}, A{A::Command{"/STOP"}}},
      {"/stop now", {}, A{A::Command{"/stop now"}}},
      {"/profile", {}, select(S{S::ListProfiles{}})},
      {"/profile  work ", {}, select(S{S::Profile{"work"}})},
      {"/profiles", {}, A{A::Command{"/profiles"}}},
      {"/agent", {}, select(S{S::ListAgents{}})},
      {"/agent\tcoder", {}, select(S{S::Agent{"coder"}})},
      {"/agentx", {}, A{A::Command{"/agentx"}}},
      {"/model", {}, A{A::Command{"/model"}}},
      {"/model   ", {}, A{A::Command{"/model   "}}},
      {"/modelx", {}, A{A::Command{"/modelx"}}},
      {"/model my alias ", {}, A{A::SwitchModel{"my alias"}}},
      {"/help", {}, A{A::Command{"/help"}}},
      {"/exit", {}, A{A::Command{"/exit"}}},
      {" /help", {}, A{A::SendMessage{" /help", {}}}},
      {"", {}, A{A::SendMessage{"", {}}}},
      // Image tokens stay in the text: staging them is the session's.
      {"look [img:./a.png] here", {}, A{A::SendMessage{"look [img:./a.png] here", {}}}},
      {"[img:pic.png]", {}, A{A::SendMessage{"[img:pic.png]", {}}}},
      // Uploads go with a message and nothing else.
      {"what is this?", {upload}, A{A::SendMessage{"what is this?", {upload}}}},
      {"/stop", {upload}, refused},
      {"/pause", {upload}, refused},
      {"/model fast", {upload}, refused},
      {"/agent", {upload}, refused},
      {"/help", {upload}, refused},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the one assertion below.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_submission(c.text, c.uploads), c.want);
  }
}

}  // namespace
}  // namespace corvane::ui
