// The runner's smaller parts on their own: the hook-event pump, the
// memory file's compaction and the transcript helpers.
#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <fstream>

#include "agent/hook_pump.h"
#include "agent/memory_compaction.h"
#include "agent/transcript.h"
#include "assembly/test_support.h"
#include "runtime/test_loop.h"
#include "runtime/test_runtime.h"
#include "testing/temp_dir.h"

namespace corvane::agent {
namespace {

using hooks::AgentEvent;
using storage::MessageSource;

std::vector<std::string> contents(const state::StateManager& state) {
  std::vector<std::string> out;
  for (const auto& row : state.chat().get_chat_messages()) out.push_back(row.content);
  return out;
}

// Members are initialised in the order they are declared, and each needs earlier ones: the state
// needs the directory, and the pump needs the loop, the channel's receiver and the state. Moving
// pump_ up would start it on members that do not exist yet.
class Pump : public ::testing::Test {
 protected:
  void send(MessageSource source, AgentEvent::Completion event, bool recorded = false) {
    (void)tx_.send(hooks::SourcedEvent{std::move(source), AgentEvent{std::move(event)}, recorded});
  }
  void send_event(MessageSource source, AgentEvent event, bool recorded = false) {
    (void)tx_.send(hooks::SourcedEvent{std::move(source), std::move(event), recorded});
  }

  test::TestLoop loop_;
  test::TempDir dir_;
  std::shared_ptr<state::StateManager> state_ = test::make_state(dir_.path());
  std::pair<hooks::EventSender, hooks::EventReceiver> channel_ = runtime::unbounded_channel<hooks::SourcedEvent>();
  // A copy, so channel_ keeps a sender of its own and the event channel stays open; in these tests
  // the pump ends through its handle.
  hooks::EventSender tx_ = channel_.first;
  HookPump pump_ = HookPump::start(loop_.executor(), std::move(channel_.second), state_);
};

TEST_F(Pump, AppliesSubAgentRowsAndUsageAndTheToolStatus) {
  const auto reviewer = MessageSource::sub_agent("reviewer");
  // Has no branch in process_event_for_ui(), so it adds neither a row nor a request to the count
  // checked below.
  send_event(reviewer, AgentEvent{AgentEvent::RequestStarted{1, {}}});
  send(reviewer, {" \n ", {}, 10, 2, 0.0, 0, {}});  // usage, no row
  // Empty text with a thinking block still makes a row, the first one checked below.
  send(reviewer, {"", {storage::ThinkingBlock::thinking("pondering", "")}, 5, 1, 0.0, 0, {}});
  send_event(reviewer, AgentEvent{AgentEvent::ToolCall{std::nullopt, "think", "{}", "s1", {}}});
  // The barrier has to sit between the call and its result: with both applied, the result would
  // have cleared "think" before the test could see it.
  ASSERT_TRUE(loop_.run(pump_.barrier()));
  EXPECT_EQ(state_->session().get_state().status_message, std::optional<std::string>("think"));
  send_event(reviewer, AgentEvent{AgentEvent::ToolResult{"think", "{}", "ok", "s1", {}, true}});
  send(reviewer, {"reviewed", {}, 7, 3, 0.0, 0, {}});
  // The main agent's rows are its hook's to record: the pump only shows.
  send(MessageSource::human(), {"final words", {}, 100, 9, 0.0, 0, {}}, true);
  // Recorded, so no row is added, but the status still changes to "bash" and stays, as no result
  // follows.
  send_event(MessageSource::human(), AgentEvent{AgentEvent::ToolCall{1, "bash", "{}", "m1", {}}}, true);
  ASSERT_TRUE(loop_.run(pump_.barrier()));

  const auto chat = state_->chat().get_chat_messages();
  // The four rows are the thinking-only reply, the tool call, its result and "reviewed". The blank
  // reply and the two recorded main-agent events add none.
  ASSERT_EQ(chat.size(), 4u);
  EXPECT_EQ(chat[0].role, ui::MessageRole::Agent);
  EXPECT_EQ(chat[0].content, "");
  ASSERT_EQ(chat[0].thinking.size(), 1u);
  EXPECT_EQ(chat[0].source, reviewer);
  EXPECT_EQ(chat[1].role, ui::MessageRole::ToolCall);
  EXPECT_EQ(chat[2].role, ui::MessageRole::ToolResult);
  EXPECT_EQ(chat[3].content, "reviewed");
  EXPECT_EQ(state_->session().get_state().status_message, std::optional<std::string>("bash"));
  const auto lanes = state_->stats().get_stats().lanes;
  ASSERT_TRUE(lanes.contains("reviewer"));
  // Sums over the three sub-agent completions: 10 + 5 + 7 = 22 tokens in, 2 + 1 + 3 = 6 out, 3
  // requests, no cost.
  EXPECT_EQ(lanes.at("reviewer"), (state::LaneStats{22, 6, 3, 0.0}));
  // The main agent's 100 and 9 tokens must not be added by the pump; its completion merely
  // refreshes the shown figures.
  EXPECT_FALSE(lanes.contains("orchestrator"));
}

TEST_F(Pump, DrainingAppliesEverythingSentBeforeItEnds) {
  const auto reviewer = MessageSource::sub_agent("reviewer");
  // No barrier is awaited between the sends, so the one inside drain_and_stop() has to account for
  // all 50.
  for (int i = 0; i < 50; ++i) send(reviewer, {"row " + std::to_string(i), {}, 1, 1, 0.0, 0, {}});
  ASSERT_TRUE(loop_.run(pump_.drain_and_stop()));
  EXPECT_EQ(state_->chat().get_chat_messages().size(), 50u);
  // Ended: later events are not applied and a barrier does not wait.
  send(reviewer, {"late", {}, 1, 1, 0.0, 0, {}});
  // The barrier channel's receiver went with the pump, so the send inside barrier() fails and it
  // returns at once.
  ASSERT_TRUE(loop_.run(pump_.barrier()));
  EXPECT_EQ(state_->chat().get_chat_messages().size(), 50u);
}

// Answers every prompt with `reply`; counts the prompts.
class ScriptedSummary final : public state::CompactionModel {
 public:
  explicit ScriptedSummary(std::expected<std::string, llm::PromptError> reply) : reply_(std::move(reply)) {}
  runtime::Awaitable<std::expected<std::string, llm::PromptError>> summarize(std::string prompt) const override {
    prompts_.push_back(std::move(prompt));
    co_return reply_;
  }
  // Mutable because summarize() is const and still has to record what it was asked.
  mutable std::vector<std::string> prompts_;

 private:
  std::expected<std::string, llm::PromptError> reply_;
};

// Turns a void operation into one with a value, so that EXPECT_TRUE can check that it ran to its
// end.
runtime::Awaitable<bool> finished(runtime::Awaitable<void> op) {
  co_await std::move(op);
  co_return true;
}

class Memory : public test::RuntimeTest {
 protected:
  Memory() : test::RuntimeTest(2) {}
  std::filesystem::path file() const { return dir_.path() / "memory.md"; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::TempDir dir_;
  std::shared_ptr<state::StateManager> state_ = test::make_state(dir_.path());
};

TEST_F(Memory, RewritesOnlyAnOversizedFileAndOnlyWithAReply) {
  struct Case {
    std::size_t size;
    std::optional<std::expected<std::string, llm::PromptError>> reply;  // none: no title model
    bool rewritten;
  };
  // 51200 equals the threshold and is left alone; 51201 is the smallest size that counts as over
  // it. The last three cases are oversized but have no usable reply, so the old text must survive.
  const Case cases[] = {
      {51200, std::string("short"), false},
      {51201, std::string("short"), true},
      {51201, std::unexpected(llm::PromptError::cancelled("boom", {})), false},
      {51201, std::string(" \n "), false},
      {51201, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.reply ? "" : " without a model"));
    const std::string old(c.size, 'm');
    // Truncates, because an earlier case may have left "short" in the file.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << old;
    ::chmod(file().c_str(), 0640);
    // A fresh state for each case: chat rows or a title model from the one before would spoil the
    // checks.
    auto state = test::make_state(dir_.path());
    std::shared_ptr<ScriptedSummary> model;
    if (c.reply) {
      model = std::make_shared<ScriptedSummary>(*c.reply);
      state->titles().init_title_model(model);
    }
    EXPECT_TRUE(run(finished(maybe_compact_memory(state, 51200))));
    EXPECT_EQ(read(), c.rewritten ? "short" : old);
    EXPECT_EQ(state->session().get_state().status_message, std::nullopt);
    const auto rows = contents(*state);
    EXPECT_EQ(rows, c.rewritten ? std::vector<std::string>{"memory.md compacted (was 51201 bytes)"}
                                : std::vector<std::string>{});
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // 0640 differs from the 0644 fallback, so a rewrite that lost the file's mode would show here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // One prompt even when the reply is an error or blank: a failed compaction is not tried again
    // within the call.
    if (model && c.size > 51200) {
      ASSERT_EQ(model->prompts_.size(), 1u);
      EXPECT_TRUE(model->prompts_[0].starts_with("You are a memory file compactor."));
      EXPECT_TRUE(model->prompts_[0].ends_with("Here is the current memory.md file:\n\n" + old));
      // 903 is the length of the fixed instruction plus the two newlines after it.
      EXPECT_EQ(model->prompts_[0].size(), 903 + old.size());
    }
  }
  // Nothing is left beside the file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  // The temporary sibling used for the rewrite must be gone, leaving memory.md alone in the
  // directory.
  EXPECT_EQ(entries, 1u);
}

// The threshold is exclusive: five bytes against 5 give nothing, while six come back whole.
TEST(ReadIfOversized, Table) {
  test::TempDir dir;
  const auto at = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    return dir.path() / name;
  };
  EXPECT_EQ(read_if_oversized(at("exact", "12345"), 5), std::nullopt);
  EXPECT_EQ(read_if_oversized(at("over", "123456"), 5), std::optional<std::string>("123456"));
  EXPECT_EQ(read_if_oversized(dir.path() / "missing", 0), std::nullopt);
  // Six bytes are over the threshold, so it is their content that rules them out: they are not
  // valid UTF-8.
  EXPECT_EQ(read_if_oversized(at("binary", "\xff\xfe\xfd\xfc\xfb\xfa"), 5), std::nullopt);
  // The third argument is an upper cap: 100 bytes are over the threshold of 5 but also over 50, so
  // nothing is returned.
  EXPECT_EQ(read_if_oversized(at("capped", std::string(100, 'x')), 5, 50), std::nullopt);
}

}  // namespace
}  // namespace corvane::agent
