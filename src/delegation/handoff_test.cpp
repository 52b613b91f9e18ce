/*
 * Checks the hand-off from its parts up to the whole. The plain tests call classify, has_work,
 * last_assistant_text, render_transcript and format_result directly and pin their byte limits and
 * wording. The PipelineHandoffBuild fixture then runs build on a test loop, with a scripted model
 * behind the summariser and a log capture beside it. Its tests compare results with format_result,
 * whose own wording is checked separately, so a change of wording breaks few places.
 */
#include "delegation/handoff.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delegation/delegate_test_support.h"
#include "llm/testing/scripted_model.h"
#include "runtime/test_loop.h"
#include "testing/log_capture.h"
#include "util/text.h"

namespace corvane::delegation::handoff {
namespace {

using llm::Message;
using test::call;

// Tool results travel in user messages, so this is how a history shows that a tool returned. An
// empty text still makes a result.
Message result(std::string id, std::string text) {
  return Message::user({llm::ToolResult{std::move(id), {llm::Text{std::move(text)}}}});
}

// The two advice texts are written out again here instead of being shared with the code, so a
// change of wording there fails until it is repeated here.
const std::string kErrorAdvice =
    "[The task was NOT completed. Your call: if that error looks transient, re-delegate as-is; otherwise narrow the "
    "task, split it across several delegations, or pick a different role.]";
const std::string kContextAdvice =
    "[The task was NOT completed. Your call: re-delegate only the remaining slice, split it across several smaller "
    "delegations, pick a different role, or finish it yourself. Re-sending this same task will hit the same limit "
    "again.]";

TEST(PipelineHandoffClassify, Table) {
  // The two histories differ only in the assistant's text, which is enough for the comparison of
  // messages to show which of them classify chose.
  const std::vector<Message> snapshot = {Message::user("task"), Message::assistant("snap")};
  const std::vector<Message> carried = {Message::user("task"), Message::assistant("carried")};
  struct Case {
    const char* name;
    llm::PromptError error;
    Handoff::Kind kind;
    // Left empty where the loop should not check the reason.
    std::string reason;
    std::vector<Message> messages;
  };
  // The failed request has to stay first, because the check after the loop reaches it as cases[0].
  const Case cases[] = {
      {"a failed request",
       llm::PromptError::from_completion(llm::CompletionError::provider_error(std::string(400, 'e'))),
       Handoff::Kind::Failed, "", snapshot},
      {"turn limit", llm::PromptError::turn_limit(25, carried), Handoff::Kind::Failed,
       "reached its max turn limit (25)", carried},
      {"turn limit without history", llm::PromptError::turn_limit(25, {}), Handoff::Kind::Failed,
       "reached its max turn limit (25)", snapshot},
      {"context budget", llm::PromptError::cancelled("subagent-context", carried), Handoff::Kind::ContextExceeded, "",
       carried},
      {"another cancellation", llm::PromptError::cancelled("user stop", {}), Handoff::Kind::Failed,
       "cancelled: user stop", snapshot},
      {"unknown tool", llm::PromptError::unknown_tool("frobnicate", carried), Handoff::Kind::Failed,
       "called an unknown tool `frobnicate`", carried},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot is const and passed by value, so each row gets a fresh copy and classify may
    // move from its own.
    const Handoff h = classify(c.error, snapshot);
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.messages, c.messages);
    if (!c.reason.empty()) {
      EXPECT_EQ(h.reason, c.reason);
    }
  }
  // A request's error text is cut to 300 bytes.
  const Handoff failed = classify(cases[0].error, snapshot);
  EXPECT_EQ(failed.reason, util::truncate_with_suffix(cases[0].error.to_string(), 300, "…"));
  // Makes sure the cut really took place; the comparison above would also hold for a text short
  // enough to stay whole. The 400 letters in the error are there to pass the limit.
  EXPECT_TRUE(failed.reason.ends_with("…"));
}

TEST(PipelineHandoff, WorkAndLastWords) {
  EXPECT_FALSE(has_work({}));
  // The task itself and a reply of nothing but white space are both no work.
  EXPECT_FALSE(has_work(std::vector<Message>{Message::user("task"), Message::assistant("  \n")}));
  // The empty result text shows that the return of a tool is what counts, not what it said.
  EXPECT_TRUE(has_work(std::vector<Message>{Message::user("task"), result("c1", "")}));
  EXPECT_TRUE(has_work(std::vector<Message>{Message::assistant("thinking out loud")}));

  // The newest assistant message has only blank text and a call, so the search must go back to the
  // first one and there take the last part. The spaces around "second" show that the text comes
  // back untrimmed.
  const std::vector<Message> history = {
      Message::assistant(std::vector<llm::AssistantContent>{llm::Text{" first "}, llm::Text{" second "}}),
      Message::user("more"),
      Message::assistant(std::vector<llm::AssistantContent>{llm::Text{"   "}, call("c1", "todo")}),
  };
  EXPECT_EQ(last_assistant_text(history), " second ");
  EXPECT_EQ(last_assistant_text(std::vector<Message>{Message::user("only")}), std::nullopt);
}

TEST(PipelineHandoff, TranscriptLines) {
  // Each step covers one rule: a user text over its limit, an empty assistant text that still gets
  // a line, a call known by two ids, and a result with an unknown id. The image between two texts
  // and the closing reasoning message leave no trace in the expected transcript.
  const std::vector<Message> history = {
      Message::user(std::string(3000, 'u')),
      Message::assistant(std::vector<llm::AssistantContent>{
          llm::Text{""}, call("c1", "file_read", llm::Json{{"path", std::string(180, 'p')}}),
          llm::ToolCall{"c2", std::string("item-2"), "list_directory", "{}"}}),
      Message::user({llm::ToolResult{"c1", {llm::Text{"line a"}, llm::Image{"AAAA", "image/png"}, llm::Text{"line b"}}},
                     llm::ToolResult{"item-2", {llm::Text{std::string(600, 'r')}}},
                     llm::ToolResult{"zz", {llm::Text{"orphan"}}}}),
      Message::assistant(std::vector<llm::AssistantContent>{llm::Reasoning{{}, {llm::ReasoningItem::readable("hm")}}}),
  };
  const std::string args = R"({"path":")" + std::string(180, 'p') + R"("})";
  // Guards the test's own data: 9 bytes before the path, 180 letters and 2 bytes after it make
  // 191, below the 200 at which arguments are cut.
  ASSERT_EQ(args.size(), 191u);
  EXPECT_EQ(render_transcript(history), "User: " + std::string(2000, 'u') + "…\n" +
                                            "Assistant: \n"
                                            "Assistant called file_read(" +
                                            args +
                                            ")\n"
                                            "Assistant called list_directory({})\n"
                                            "Tool [file_read] returned: line a\nline b\n"
                                            "Tool [list_directory] returned: " +
                                            std::string(500, 'r') +
                                            "…\n"
                                            "Tool [tool] returned: orphan");
  // 200 argument bytes stay whole, 201 are cut.
  const auto with_args = [](std::size_t n) {
    // The JSON around the value takes 8 bytes, so n = 200 gives 192 letters. A value of n below 8
    // would wrap around, as the subtraction is unsigned.
    const std::string pad(n - std::string(R"({"k":""})").size(), 'a');
    return render_transcript(std::vector<Message>{
        Message::assistant(std::vector<llm::AssistantContent>{call("c", "t", llm::Json{{"k", pad}})})});
  };
  // The closing bracket is added after the arguments are cut, so a cut call ends with the ellipsis
  // and then the bracket.
  EXPECT_FALSE(with_args(200).ends_with("…)"));
  EXPECT_TRUE(with_args(201).ends_with("…)"));
}

TEST(PipelineHandoff, LongTranscriptsKeepHeadAndTail) {
  // Lines of 99 bytes ("User: " and 93 letters), 100 with their line feed.
  const auto lines = [](std::size_t n) {
    std::vector<Message> out;
    // The letter changes from line to line and repeats after 26, so neighbouring lines differ
    // while their lengths stay equal.
    for (std::size_t i = 0; i < n; ++i) out.push_back(Message::user(std::string(93, static_cast<char>('a' + i % 26))));
    return out;
  };
  // 491 lines join to 49099 bytes, 492 to 49199: past the limit.
  EXPECT_EQ(render_transcript(lines(491)).size(), 49099u);
  const std::string cut = render_transcript(lines(492));
  // Head: 122 lines (12200 bytes with their feeds); tail: 368 lines.
  const std::string marker = "[... 2 earlier steps elided ...]";
  const auto at = cut.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Each head line is followed by its feed, so the marker starts right after 122 blocks of 100
  // bytes.
  EXPECT_EQ(at, 122u * 100u);
  // In the tail the feed stands before each line rather than after it, which again makes 100 bytes
  // a line and leaves no feed at the end.
  EXPECT_EQ(cut.size(), 122u * 100u + marker.size() + 368u * 100u);

  // Exactly 49152 bytes: left whole.
  std::vector<Message> exact = lines(491);
  // "User: " takes 6 of the 52 bytes. The 49099 bytes from before, one feed and these 52 make
  // 49152.
  exact.push_back(Message::user(std::string(52 - 6, 'z')));
  EXPECT_EQ(render_transcript(exact).size(), 49152u);
  EXPECT_EQ(render_transcript(exact).find("elided"), std::string::npos);
  // One byte more gives 49153 and starts the elision. The head takes 122 lines; the tail takes
  // this 53-byte line and 368 others, 36853 bytes in all, so one of the 492 lines is left out.
  exact.back() = Message::user(std::string(52 - 6 + 1, 'z'));
  EXPECT_NE(render_transcript(exact).find("earlier steps elided"), std::string::npos);
}

TEST(PipelineHandoff, FormatResultTexts) {
  EXPECT_EQ(format_result("scout", Handoff::Kind::ContextExceeded, "", std::string("It read a.rs.")),
            "[delegate:scout] INTERRUPTED — the subagent context exceeded its max threshold.\n\n"
            "Here is a summary of what it was doing:\n\nIt read a.rs.\n\n" +
                kContextAdvice);
  EXPECT_EQ(format_result("scout", Handoff::Kind::Failed, "boom", std::nullopt),
            "[delegate:scout] INTERRUPTED — error: boom\n\nNo summary of its work is recoverable.\n\n" + kErrorAdvice);
  const std::string long_summary = format_result("s", Handoff::Kind::Failed, "x", std::string(5000, 's'));
  // This and the next check fix the cut from both sides: 4096 letters are kept, and not one more.
  // The blank line after the ellipsis shows that the text goes on behind the cut summary.
  EXPECT_NE(long_summary.find(std::string(4096, 's') + "…\n\n"), std::string::npos);
  EXPECT_EQ(long_summary.find(std::string(4097, 's')), std::string::npos);
}

class PipelineHandoffBuild : public ::testing::Test {
 protected:
  std::string build_with(Handoff handoff, MakeSummariser make) {
    auto r = loop_.run(build(std::move(handoff), "scout", std::move(make)));
    // A run that yields no value becomes a text that no expectation matches, so a build that never
    // finishes shows up as a plain mismatch.
    return r.value_or("(still waiting)");
  }
  MakeSummariser summariser_of(std::shared_ptr<test::ScriptedModel> model) {
    // The returned function writes to the fixture through this, so it must not outlive the test.
    // It also holds the model, whose scripted replies are thus shared by the summarisers made from
    // it.
    return [this, model]() -> std::expected<std::shared_ptr<const state::CompactionModel>, std::string> {
      ++made_;
      auto s = std::make_shared<test::AgentSummariser>(model);
      // Kept so that a test can read the prompts after build has let go of its own pointer. The
      // next summariser made replaces it.
      made_summariser_ = s;
      return s;
    };
  }
  // The tool result at the end makes has_work true whatever the last words are, so even an empty
  // text gets as far as the summariser.
  static Handoff worked(std::string last_words) {
    return Handoff::failed("boom", {Message::user("find the bug"),
                                    Message::assistant(std::vector<llm::AssistantContent>{
                                        llm::Text{std::move(last_words)}, call("c1", "file_read", {{"path", "a.rs"}})}),
                                    result("c1", "fn main() {}")});
  }

  test::TestLoop loop_;
  // Set up with the fixture, so it collects the lines of every build in a test, in order. The
  // tests therefore check them once, at the end.
  test::LogCapture log_{"corvane::pipeline=warn"};
  int made_ = 0;
  std::shared_ptr<test::AgentSummariser> made_summariser_;
};

TEST_F(PipelineHandoffBuild, NothingToSummariseAsksNoModel) {
  // No reply is scripted, since the model should not be asked.
  auto model = std::make_shared<test::ScriptedModel>();
  EXPECT_EQ(build_with(Handoff::failed("boom", {}), summariser_of(model)),
            format_result("scout", Handoff::Kind::Failed, "boom", std::nullopt));
  EXPECT_EQ(
      build_with(Handoff::context_exceeded({Message::user("task"), Message::assistant(" ")}), summariser_of(model)),
      format_result("scout", Handoff::Kind::ContextExceeded, "", std::nullopt));
  // Shows that the factory itself was not called, which the result text alone could not prove.
  EXPECT_EQ(made_, 0);
  const std::string none = " WARN corvane::pipeline::handoff: Sub-agent delegation interrupted with no summarisable "
                           "work role=scout class=";
  // One line for each build and nothing else, so neither run got as far as a summariser warning.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{none + "failed summarised=false", none + "context-exceeded summarised=false"}));
}

TEST_F(PipelineHandoffBuild, TheModelsSummaryOrTheLastWords) {
  auto model = std::make_shared<test::ScriptedModel>();
  // Each reply is queued just before the build that uses it, so the order of pushes and builds
  // matters.
  model->push_text("It read a.rs and found nothing.");
  EXPECT_EQ(build_with(worked("Reading a.rs"), summariser_of(model)),
            format_result("scout", Handoff::Kind::Failed, "boom", std::string("It read a.rs and found nothing.")));
  // Checked before the next build, which would replace the summariser. One prompt means that the
  // model was asked once and not retried.
  ASSERT_EQ(made_summariser_->prompts.size(), 1u);
  EXPECT_EQ(made_summariser_->prompts[0],
            "A sub-agent was interrupted before it finished the task shown at the top of the transcript below. Write a "
            "handoff briefing for the orchestrator that delegated it. No preamble, no apology — just:\n\n"
            "1. What it actually did: files touched, commands run, searches made.\n"
            "2. What it found or concluded: concrete facts, names, paths, numbers.\n"
            "3. Exactly where it stopped, and what remains unfinished.\n\n"
            "Be specific and dense. 200 words maximum. If the transcript shows nothing was accomplished, say exactly "
            "that in one line.\n\n--- SUB-AGENT TRANSCRIPT ---\n"
            "User: find the bug\nAssistant: Reading a.rs\nAssistant called file_read({\"path\":\"a.rs\"})\n"
            "Tool [file_read] returned: fn main() {}");

  // A blank reply, a failed request, no summariser: the last words, cut.
  model->push_text(" \n ");
  // 2000 letters pass the fallback's limit of 1500. The result is well below the 4096 of
  // format_result, so it is not cut a second time.
  EXPECT_EQ(build_with(worked(std::string(2000, 'w')), summariser_of(model)),
            format_result("scout", Handoff::Kind::Failed, "boom", std::string(1500, 'w') + "…"));
  model->push(std::unexpected(llm::CompletionError::provider_error("overloaded")));
  EXPECT_EQ(build_with(worked("Reading a.rs"), summariser_of(model)),
            format_result("scout", Handoff::Kind::Failed, "boom", std::string("Reading a.rs")));
  // This factory fails before there is a model to ask, so it uses up no scripted reply.
  EXPECT_EQ(build_with(worked("Reading a.rs"),
                       [] {
                         return std::expected<std::shared_ptr<const state::CompactionModel>, std::string>(
                             std::unexpected("no API key"));
                       }),
            format_result("scout", Handoff::Kind::Failed, "boom", std::string("Reading a.rs")));
  // Only tool calls and results: still work, yet no words to fall back on.
  model->push(std::unexpected(llm::CompletionError::provider_error("overloaded")));
  // The assistant's only text is empty and counts as blank, so the failed request leaves nothing
  // to fall back on and the result says that no summary is recoverable.
  EXPECT_EQ(build_with(worked(""), summariser_of(model)),
            format_result("scout", Handoff::Kind::Failed, "boom", std::nullopt));

  const std::string done = " WARN corvane::pipeline::handoff: Sub-agent delegation interrupted; handing summary back "
                           "to the orchestrator role=scout class=failed summarised=";
  // Eight lines for five builds: each ends with its closing line, and three also log a warning
  // just before it. The blank reply, second in the list, has no warning of its own.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              done + "true",
                              done + "false",
                              " WARN corvane::pipeline::handoff: Sub-agent handoff summarisation failed role=scout "
                              "error=provider error: overloaded",
                              done + "false",
                              " WARN corvane::pipeline::handoff: Could not build a summariser for the sub-agent "
                              "handoff role=scout error=no API key",
                              done + "false",
                              " WARN corvane::pipeline::handoff: Sub-agent handoff summarisation failed role=scout "
                              "error=provider error: overloaded",
                              done + "false",
                          }));
}

}  // namespace
}  // namespace corvane::delegation::handoff
