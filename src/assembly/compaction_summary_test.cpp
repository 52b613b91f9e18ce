/*
 * Tests compaction end to end against a scripted model, and the transcript format by itself. The
 * fixture wraps one ScriptedModel in a real agent, so a test queues replies first, runs compact()
 * on the test loop and then inspects the result or the recorded requests. The transcript test
 * needs no model or loop, as it calls the formatting functions directly.
 */
#include "assembly/compaction_summary.h"

#include <gtest/gtest.h>

#include "llm/testing/scripted_model.h"
#include "runtime/test_loop.h"

namespace corvane::assembly {
namespace {

using ui::ChatMessage;
using ui::MessageRole;

// The defaults give a row that is live: not compacted and from a human. Tests override one of the
// two to make a row that compaction skips. The tool fields stay unset.
ChatMessage row(MessageRole role, std::string content, bool compacted = false,
                storage::MessageSource source = storage::MessageSource::human()) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  m.compacted = compacted;
  m.source = std::move(source);
  return m;
}

class ProvidersCompact : public ::testing::Test {
 protected:
  // Each call builds a new agent around the same scripted_, so queued replies and recorded
  // requests carry over from one model to the next within a test.
  std::shared_ptr<const CompactionModel> model() {
    auto agent = std::make_shared<const llm::Agent>(scripted_, llm::AgentSettings{}, llm::ToolSet{});
    return std::make_shared<const CompactionModel>(DynAgent{DynAgent::Kind::OpenAiChat, agent});
  }

  std::expected<state::CompactionResult, std::string> compact_with(std::uint64_t keep, std::vector<ChatMessage> chat,
                                                                   std::shared_ptr<const CompactionModel> m) {
    state::ContextManager context;
    context.settings.keep_recent = keep;
    auto r = loop_.run(compact(context, std::move(m), std::move(chat), uploads_));
    // Two layers of result: the outer one is empty when the loop ends without the coroutine
    // finishing. Turning that into an error lets a stalled compaction fail an expectation with a
    // readable text instead of dereferencing nothing.
    if (!r) return std::unexpected(std::string("still waiting"));
    return std::move(*r);
  }

  test::TestLoop loop_;
  std::shared_ptr<test::ScriptedModel> scripted_ = std::make_shared<test::ScriptedModel>();
  state::UploadStore uploads_{"/up", {}};
};

TEST_F(ProvidersCompact, SummarisesTheLiveRowsBeforeTheKeptOnes) {
  // Six rows are live, at 0, 2, 4, 5, 6 and 7. Keeping 2 selects live[4], the row at position 6,
  // so the summary covers 0, 2, 4 and 5.
  const std::vector<ChatMessage> chat{
      row(MessageRole::Summary, "earlier"),                                           // 0 live
      row(MessageRole::User, "u1", true),                                             // 1 compacted
      row(MessageRole::User, "u2"),                                                   // 2 live
      row(MessageRole::Agent, "sub", false, storage::MessageSource::sub_agent("r")),  // 3 sub-agent
      row(MessageRole::System, "notice"),                                             // 4 live, not shown
      row(MessageRole::Agent, "a2"),                                                  // 5 live
      row(MessageRole::User, "u3"),                                                   // 6 live: kept
      row(MessageRole::Agent, "a3"),                                                  // 7 live: kept
  };
  scripted_->push_text("The summary.");
  auto r = compact_with(2, chat, model());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->summary, "The summary.");
  EXPECT_EQ(r->split_index, 6u);
  // The whole transcript travels in one user message of one request, with no chat history beside
  // it.
  ASSERT_EQ(scripted_->requests().size(), 1u);
  const auto& sent = scripted_->requests()[0];
  ASSERT_EQ(sent.messages.size(), 1u);
  const auto& text = std::get<llm::Text>(sent.messages[0].as_user()->content.at(0)).text;
  // Compares the full prompt, so the absence of "u1", "sub" and "notice" is checked too. The run
  // of four newlines before the closing line is the last entry's own blank line followed by the
  // separator compact() adds.
  EXPECT_EQ(text,
            "Summarize this conversation concisely. Preserve: key decisions, important facts, tool calls and their "
            "results, and any state needed to continue the conversation. Be specific about what was done.\n\n"
            "Previous conversation:\n\n"
            "Previous summary: earlier\n\n"
            "User: u2\n\n"
            "Assistant: a2\n\n"
            "\n\nProvide a concise summary that captures the essential context:");

  // keep_recent 0: everything live, the split at the end.
  scripted_->push_text("All.");
  auto all = compact_with(0, chat, model());
  ASSERT_TRUE(all) << all.error();
  // The split is 8, the chat's length, and not 6, the number of live rows.
  EXPECT_EQ(all->split_index, chat.size());
}

TEST_F(ProvidersCompact, EveryFailureLeavesTheChatAndSaysWhy) {
  const std::vector<ChatMessage> five(5, row(MessageRole::User, "u"));
  // The boundary case: 5 kept of 5 live leaves nothing to summarise. This and the next two
  // failures return before the model is asked, so no reply is queued for them.
  EXPECT_EQ(compact_with(5, five, model()).error(), "Not enough uncompacted messages to compact");
  // Nine rows but none live, so even keep_recent 0 fails: the check counts live rows, not the
  // chat's length.
  const std::vector<ChatMessage> only_sub(9,
                                          row(MessageRole::Agent, "s", false, storage::MessageSource::sub_agent("r")));
  EXPECT_EQ(compact_with(0, only_sub, model()).error(), "Not enough uncompacted messages to compact");
  // Keeping 1 of 5 would pass the count check, so the null model is the only cause left.
  EXPECT_EQ(compact_with(1, five, nullptr).error(), "No compaction model available for summarization");

  // From here on the model is reached, so each case queues the one reply it consumes.
  scripted_->push(std::unexpected(llm::CompletionError::provider_error("overloaded")));
  EXPECT_EQ(compact_with(1, five, model()).error(), "Compaction summarization failed: provider error: overloaded");
  // A blank summary would replace the context with nothing.
  scripted_->push_text(" \n ");
  EXPECT_EQ(compact_with(1, five, model()).error(),
            "Compaction summarization failed: the summarizer answered with no text");
}

TEST(ProvidersSummaryTranscript, EachRoleAndTheCuts) {
  storage::Attachment a;
  // The two ids differ visibly so that the expected path proves the order of its directories:
  // conversation first, then attachment.
  a.id = *util::Uuid::parse("11111111-2222-4333-8444-555555555555");
  a.convo = *util::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  a.name = "notes.txt";
  a.mime = "text/plain";
  // 1536 / 1024 = 1.5, which shows the step to KB and the single decimal.
  a.size = 1536;
  ChatMessage user = row(MessageRole::User, "look");
  user.attachments = {a};
  // With neither name nor arguments set, the transcript falls back to "unknown" and "{}"; the bare
  // result below falls back to "unknown" and an empty text.
  ChatMessage bare_call;
  bare_call.role = MessageRole::ToolCall;
  ChatMessage bare_result;
  bare_result.role = MessageRole::ToolResult;
  // 6 + 300 + 2 = 308 bytes, all ASCII, so the cut lands on exactly 200 bytes and the expected
  // text can use a plain substr.
  const std::string long_args = "{\"x\":\"" + std::string(300, 'a') + "\"}";
  // 499 ASCII bytes and a two-byte character across the 500th byte.
  const std::string long_result = std::string(499, 'r') + "é" + std::string(100, 'z');
  auto long_call = ChatMessage::tool_call("write", long_args, "c9");
  auto long_tool_result = ChatMessage::tool_result_row("write", long_args, long_result, "c9");
  const std::vector<ChatMessage> rows{user,
                                      row(MessageRole::Agent, "sure"),
                                      row(MessageRole::System, "hidden"),
                                      bare_call,
                                      bare_result,
                                      long_call,
                                      long_tool_result};
  const std::string text = format_chat_messages_for_summary(rows, state::UploadStore{"/up", {}});
  EXPECT_EQ(text, "Previous conversation:\n\n"
                  "User: look\n"
                  "[Attached files — read them with your file tools]\n"
                  "- notes.txt (text/plain, 1.5 KB): /up/aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee/"
                  "11111111-2222-4333-8444-555555555555/notes.txt\n\n"
                  "Assistant: sure\n\n"
                  "Assistant [called unknown({})]\n\n"
                  "Tool [unknown] returned: \n\n"
                  "Assistant [called write(" +
                      long_args.substr(0, 200) +
                      ")]\n\n"
                      "Tool [write] returned: " +
                      std::string(499, 'r') + "\n\n");
  // An empty span gives an empty string, without even the heading line.
  EXPECT_EQ(attachments_note({"/up", {}}, {}), "");
}

}  // namespace
}  // namespace corvane::assembly
