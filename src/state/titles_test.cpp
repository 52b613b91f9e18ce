/*
 * Title tasks run here against a fake model that holds each request until the test releases a
 * reply, so a test can act while a request is still out. The usual order is chat messages,
 * maybe_generate_title, a poll that brings the prompt to the model, answer, and a second poll that
 * lets the task apply or drop the reply. The last two tests need no manager and check the text
 * helpers alone: which rows count, how long texts are cut and how big the fixed prompt is.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "runtime/oneshot.h"
#include "runtime/test_loop.h"
#include "state/conversation_title.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

using Reply = std::expected<std::string, llm::PromptError>;

// A compaction model that answers each prompt with the next reply the test
// releases, and keeps the prompts it was given.
class FakeCompactionModel final : public CompactionModel {
 public:
  // Suspends on its own oneshot channel, so the task stays in flight until answer sends into that
  // channel. The prompt is recorded before the wait, which lets a test count requests that have no
  // reply yet.
  boost::asio::awaitable<Reply> summarize(std::string prompt) const override {
    prompts.push_back(std::move(prompt));
    auto [tx, rx] = runtime::oneshot_channel<Reply>();
    pending.push_back(std::move(tx));
    auto reply = co_await rx.receive();
    // A sender destroyed without sending ends the wait too; it is reported as a cancelled prompt,
    // the same path as a failed model.
    if (!reply) co_return std::unexpected(llm::PromptError::cancelled("dropped", {}));
    co_return std::move(*reply);
  }
  // Answers the oldest waiting prompt.
  void answer(Reply reply) const {
    // A fatal assertion returns from this helper only, not from the calling test; it keeps front()
    // from being called on an empty deque.
    ASSERT_FALSE(pending.empty());
    (void)pending.front().send(std::move(reply));
    pending.pop_front();
  }

  // Mutable because the manager holds the model as a pointer to const and summarize is const.
  mutable std::vector<std::string> prompts;
  mutable std::deque<runtime::OneshotSender<Reply>> pending;
};

class StateTitleTest : public test::StateTest {
 protected:
  // The base manager is built without an executor, and maybe_generate_title returns early without
  // one. This manager replaces it but keeps the same storage, so stored() still reads the files it
  // writes.
  void SetUp() override {
    StateTest::SetUp();
    StateManager::Options options;
    options.storage = storage_;
    options.clock = &clock_;
    options.executor = loop_.executor();
    manager_ = StateManager::create(std::move(options));
    manager_->titles().init_title_model(model_);
    // Without a current record no title task would start. The name given here does not become the
    // title, which stays empty until the first user message.
    manager_->conversations().create_conversation("Conversation", "p", "m", "/");
  }
  // Needs a current conversation, since the result is dereferenced unchecked.
  std::optional<std::string> title() { return manager_->conversations().get_current_conversation()->title; }

  test::TestLoop loop_;
  std::shared_ptr<FakeCompactionModel> model_ = std::make_shared<FakeCompactionModel>();
};

TEST_F(StateTitleTest, TheFirstExchangeGetsADefinitiveTitleSavedAndShown) {
  manager_->chat().add_user_message("hi");
  manager_->titles().maybe_generate_title();
  loop_.poll();
  EXPECT_TRUE(model_->prompts.empty());  // the opening message alone says too little
  EXPECT_EQ(title(), "hi");
  EXPECT_TRUE(manager_->conversations().get_current_conversation()->title_provisional);

  manager_->chat().push_assistant({}, "hello", {});
  // The prompt expected below has no trace of this row: system messages are not part of the
  // transcript.
  manager_->chat().add_system_message("ℹ not part of it");
  manager_->titles().maybe_generate_title();
  loop_.poll();
  ASSERT_EQ(model_->prompts.size(), 1u);
  EXPECT_EQ(model_->prompts[0],
            "Given this conversation (it may contain only the user's opening message), generate a short, "
            "descriptive title (max 60 characters).\n"
            "The title should capture the main topic or task discussed.\n"
            "Respond with ONLY the title — no quotes, no explanation.\n"
            "\n"
            "Conversation:\n"
            "user: hi\n"
            "\n"
            "assistant: hello\n"
            "\n"
            "\n"
            "Title:");

  // Outer whitespace goes, inner spaces stay.
  model_->answer("  Greeting the assistant \n");
  loop_.poll();
  EXPECT_EQ(title(), "Greeting the assistant");
  EXPECT_FALSE(manager_->conversations().get_current_conversation()->title_provisional);
  // The title has to arrive in three places: the record, the UI state and the file.
  // apply_definitive_title changes the record first, then saves, then mirrors.
  EXPECT_EQ(manager_->session().get_state().conversation->name, "Greeting the assistant");
  // Read through a newly opened storage, so this checks what is on disk and not the record in
  // memory.
  auto file = stored();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->title, "Greeting the assistant");
  EXPECT_FALSE(file->title_provisional);

  // A definitive title is final.
  manager_->chat().add_user_message("next question");
  // The chat now holds more than enough, so only the definitive title can be what stops a second
  // request.
  manager_->titles().maybe_generate_title();
  loop_.poll();
  EXPECT_EQ(model_->prompts.size(), 1u);
}

TEST_F(StateTitleTest, OneRequestAtATimeAndABlankReplyIsAFailure) {
  manager_->chat().add_user_message("one");
  manager_->chat().add_user_message("two");  // two user messages are enough too
  manager_->titles().maybe_generate_title();
  // The id enters the in-flight set before the task is spawned, so this call is refused although
  // the loop has not run yet.
  manager_->titles().maybe_generate_title();  // the first is still out
  loop_.poll();
  ASSERT_EQ(model_->prompts.size(), 1u);

  log::init(log::EnvFilter::parse("corvane::state=warn"), log::Output::Stderr);
  ::testing::internal::CaptureStderr();
  // Whitespace alone is clamped to an empty title, which the task rejects before it reaches the
  // record.
  model_->answer(" \n\t ");
  loop_.poll();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to generate conversation title: the model's reply was blank"), std::string::npos);
  EXPECT_EQ(title(), "one");  // still the provisional one
  EXPECT_TRUE(manager_->conversations().get_current_conversation()->title_provisional);

  // Titling goes on: the next request may start, and a failed one frees
  // the slot as well.
  manager_->titles().maybe_generate_title();
  loop_.poll();
  ASSERT_EQ(model_->prompts.size(), 2u);
  // The task returns early on an error, and its in-flight entry is erased by a destructor; the
  // third prompt below depends on that.
  model_->answer(std::unexpected(llm::PromptError::cancelled("boom", {})));
  loop_.poll();
  manager_->titles().maybe_generate_title();
  loop_.poll();
  ASSERT_EQ(model_->prompts.size(), 3u);
  // 80 characters come back as the first 60, the limit the prompt names.
  model_->answer(std::string(80, 'x'));
  loop_.poll();
  EXPECT_EQ(title(), std::string(60, 'x'));
}

TEST_F(StateTitleTest, ALateTitleLosesToARenameAndToAnotherConversation) {
  manager_->chat().add_user_message("one");
  manager_->chat().push_assistant({}, "reply", {});
  manager_->titles().maybe_generate_title();
  loop_.poll();
  // Renamed while the request is out: the task started on a provisional title, so the check must
  // be made again when the reply is applied.
  ASSERT_TRUE(manager_->conversations().rename_conversation("Mine"));
  model_->answer("Generated");
  loop_.poll();
  EXPECT_EQ(title(), "Mine");

  // A title for a conversation that is no longer current is dropped.
  const util::Uuid old = *manager_->conversations().get_current_conversation_id();
  // An id that matches no current record is dropped before the title is looked at.
  manager_->titles().apply_definitive_title(util::Uuid::new_v4(), "Elsewhere");
  EXPECT_EQ(title(), "Mine");
  manager_->conversations().create_conversation("Next", "p", "m", "/");
  // The new conversation has no title, so the id comparison alone keeps the old one's title off
  // it.
  manager_->titles().apply_definitive_title(old, "Stale");
  EXPECT_EQ(title(), std::nullopt);
}

TEST_F(StateTitleTest, NoTaskWithoutAModelAndNoneOnCompactedRows) {
  ui::ChatMessage row;
  row.role = ui::MessageRole::User;
  row.content = "old";
  row.compacted = true;
  manager_->chat().update_chat(row);
  // Two user rows would be enough if compacted rows counted, so one row would prove nothing.
  manager_->chat().update_chat(row);
  manager_->titles().maybe_generate_title();
  loop_.poll();
  EXPECT_TRUE(model_->prompts.empty());

  // A null model switches titling off. The two messages that follow are enough by themselves,
  // which leaves the missing model as the only reason for no prompt.
  manager_->titles().init_title_model(nullptr);
  manager_->chat().add_user_message("a");
  manager_->chat().add_user_message("b");
  manager_->titles().maybe_generate_title();
  loop_.poll();
  EXPECT_TRUE(model_->prompts.empty());
}

TEST(TitleText, PairsAndTheRuleOfEnough) {
  auto row = [](ui::MessageRole role, std::string text, bool compacted = false) {
    ui::ChatMessage r;
    r.role = role;
    r.content = std::move(text);
    r.compacted = compacted;
    return r;
  };
  using ui::MessageRole;
  // Of these five rows two remain: the tool call, the summary and the compacted reply are skipped,
  // and the Agent role is written as "assistant".
  const std::vector<ui::ChatMessage> rows = {row(MessageRole::User, "hi"), row(MessageRole::ToolCall, "call"),
                                             row(MessageRole::Summary, "s"), row(MessageRole::Agent, "old", true),
                                             row(MessageRole::Agent, "hello")};
  const auto pairs = title_pairs(rows);
  EXPECT_EQ(pairs, (std::vector<TitlePair>{{"user", "hi"}, {"assistant", "hello"}}));
  EXPECT_TRUE(enough_for_title(pairs));
  EXPECT_FALSE(enough_for_title(std::vector<TitlePair>{{"user", "hi"}}));
  // Two texts are not enough when neither is the user's.
  EXPECT_FALSE(enough_for_title(std::vector<TitlePair>{{"assistant", "a"}, {"assistant", "b"}}));
  EXPECT_TRUE(enough_for_title(std::vector<TitlePair>{{"user", "a"}, {"user", "b"}}));
  // The template's fixed text is 286 bytes around the transcript.
  EXPECT_EQ(title_prompt({}).size(), 286u - std::string_view("{conversation}").size());
}

// A long chat is titled from its opening: the texts stop at the budget, cut
// at a character boundary, while whether there is enough counts every row.
TEST(TitleText, ALongChatIsTitledFromItsOpening) {
  auto row = [](ui::MessageRole role, std::string text) {
    ui::ChatMessage r;
    r.role = role;
    r.content = std::move(text);
    return r;
  };
  using ui::MessageRole;
  // One byte short of the budget, so that the two-byte first character of the reply straddles the
  // limit. The reply keeps its pair, with an empty text, and the third row gets none.
  const std::string opening(kTitleTranscriptBytes - 1, 'a');
  const std::vector<ui::ChatMessage> rows = {row(MessageRole::User, opening), row(MessageRole::Agent, "é and more"),
                                             row(MessageRole::User, "later")};
  // One byte is left for the reply, whose first character takes two.
  EXPECT_EQ(title_pairs(rows), (std::vector<TitlePair>{{"user", opening}, {"assistant", ""}}));
  const std::string huge(2 * kTitleTranscriptBytes, 'b');
  const ui::ChatRows one_long_message = std::vector<ui::ChatMessage>{row(MessageRole::User, huge)};
  EXPECT_EQ(title_pairs(one_long_message), (std::vector<TitlePair>{{"user", huge.substr(0, kTitleTranscriptBytes)}}));
  // Length does not help: a single message is one row, however much of the budget it fills.
  EXPECT_FALSE(enough_for_title(one_long_message));
  // The reply past the budget still makes it enough.
  const ui::ChatRows answered =
      std::vector<ui::ChatMessage>{row(MessageRole::User, huge), row(MessageRole::Agent, "ok")};
  // The first message uses up the whole budget, so the reply gets no pair at all. Asking
  // enough_for_title about these pairs would say no, which is why maybe_generate_title asks it
  // about the rows.
  EXPECT_EQ(title_pairs(answered).size(), 1u);
  EXPECT_TRUE(enough_for_title(answered));
}

}  // namespace
}  // namespace corvane::state
