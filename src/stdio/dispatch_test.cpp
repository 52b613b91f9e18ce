/*
 * Runs a Dispatcher between two in-process channels and compares what comes out as text. Lines go
 * in through handle_line(); actions() drains what the session would get, and replies() drains what
 * the writer would print. Both empty their channel, so each call shows only what came since the
 * last one. Tests close a receiver to play a session or a writer that is gone, and leave the
 * replies undrained to play a slow writer.
 */
#include "stdio/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "runtime/test_runtime.h"
#include "runtime/timeout.h"
#include "state/state_manager.h"
#include "storage/listed_storage.h"
#include "testing/temp_dir.h"

namespace corvane::stdio {
namespace {

using namespace std::chrono_literals;
using protocol::OutboundMessage;
using Strings = std::vector<std::string>;

// What the session got: one text per action.
std::string describe(const ui::UiAction& a) {
  // The branches are chosen at compile time, so the last one must fit whatever action types are
  // not named above it: each of them needs a `text` member.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ui::UiAction::SendMessage>) {
          std::string out = "send:" + v.text;
          for (const auto& id : v.attachment_ids) out += "+" + id.to_string();
          return out;
        } else if constexpr (std::is_same_v<T, ui::UiAction::Command>) {
          return "command:" + v.line;
        } else if constexpr (std::is_same_v<T, ui::UiAction::Stop>) {
          return "stop";
        } else if constexpr (std::is_same_v<T, ui::UiAction::SwitchModel>) {
          return "model:" + v.alias;
        } else if constexpr (std::is_same_v<T, ui::UiAction::SwitchCwd>) {
          return "cwd:" + v.path;
        } else if constexpr (std::is_same_v<T, ui::UiAction::Select>) {
          // A selection holds either a form or something typed; only the form has fields to print.
          // A form without a model prints "-", as in "select:p/a:- r=m".
          const auto* form = std::get_if<ui::SelectForm>(&v.request.value);
          if (!form) return "select:typed";
          std::string out = "select:" + form->profile + "/" + form->agent + ":" + form->model.value_or("-");
          for (const auto& [k, m] : form->subagent_models) out += " " + k + "=" + m;
          return out;
        } else if constexpr (std::is_same_v<T, ui::UiAction::Pause>) {
          return v.typed ? "pause:typed" : "pause";
        } else if constexpr (std::is_same_v<T, ui::UiAction::Resume>) {
          return v.typed ? "resume:typed" : "resume";
        } else {
          return "refused:" + v.text;
        }
      },
      a.value);
}

// The storage is a stub whose listing a test sets or makes fail, so no conversation files are
// needed.
class DispatchTest : public test::RuntimeTest {
 protected:
  DispatchTest() {
    state::StateManager::Options options;
    options.storage = store_;
    options.uploads = state::UploadStore{dir_ / "uploads", {}};
    state_ = state::StateManager::create(std::move(options));
    auto [atx, arx] = runtime::unbounded_channel<ui::UiAction>();
    actions_rx_.emplace(std::move(arx));
    auto [tx, rx] = ui::outbound_channel<OutboundMessage>();
    rx_.emplace(std::move(rx));
    // The wait for room is cut to 50 ms so that the test of a dropped reply stays short. The
    // callback reads stopping_ afresh at every call.
    dispatch_.emplace(
        StdioLink{std::move(atx), tx.queue_sender(), state_}, [this] { return stopping_.load(); }, 50ms);
  }

  // The replies queued so far, as their JSON texts.
  Strings replies() {
    // The receiver is passed as a parameter, not captured: a coroutine keeps its parameters in its
    // own frame, while captures would live in the lambda object, which is only a temporary here.
    return run([](ui::OutboundRx<OutboundMessage>& rx) -> boost::asio::awaitable<Strings> {
      Strings out;
      for (;;) {
        // The queue counts as drained once 10 ms pass without a message or the channel has ended,
        // so most calls cost at least that wait.
        auto next = co_await runtime::timeout(10ms, rx.next());
        if (!next || !*next) co_return out;
        auto text = protocol::to_json_text(**next);
        out.push_back(text ? *text : "unwritable");
      }
    }(*rx_));
  }
  Strings actions() {
    Strings out;
    while (auto a = actions_rx_->try_receive()) out.push_back(describe(*a));
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<test::ListedStorage> store_ = std::make_shared<test::ListedStorage>();
  std::shared_ptr<state::StateManager> state_;
  // The receivers are optional so that a test can reset one, which closes that side of the link.
  std::optional<runtime::Receiver<ui::UiAction>> actions_rx_;
  std::optional<ui::OutboundRx<OutboundMessage>> rx_;
  std::atomic<bool> stopping_{false};
  // Declared last and so destroyed first, while the stopping_ flag its callback reads still
  // exists.
  std::optional<Dispatcher> dispatch_;
};

TEST_F(DispatchTest, MessagesBecomeActions) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    std::string line;
    Strings want;
  };
  // Slash commands sent as message text become actions too: "/model fast" gives the same action as
  // switch_model, " /pause " is marked as typed, and "/help" passes on as a command line. The
  // pause line with a trailing "\r" shows the trimming. Cases with an empty result are accepted
  // and ignored, and reading goes on.
  const Case cases[] = {
      {R"({"type":"send_message","text":"hi","attachments":[")" + id + "\"]}", {"send:hi+" + id}},
      {R"({"type":"send_message","text":"/model fast"})", {"model:fast"}},
      {R"({"type":"send_message","text":" /pause "})", {"pause:typed"}},
      {R"({"type":"send_message","text":"/help"})", {"command:/help"}},
      {R"({"type":"stop"})", {"stop"}},
      {"  {\"type\":\"pause\"}\r", {"pause"}},
      {R"({"type":"resume"})", {"resume"}},
      {R"({"type":"switch_model","alias":"fast"})", {"model:fast"}},
      {R"({"type":"switch_cwd","path":"~/x"})", {"cwd:~/x"}},
      {R"({"type":"select","profile":"p","agent":"a","subagent_models":{"r":"m"}})", {"select:p/a:- r=m"}},
      {R"({"type":"select","profile":"p","agent":"a","model":"big"})", {"select:p/a:big"}},
      {R"({"type":"attach","convo":"x"})", {}},
      {R"({"type":"kill_session","convo":"x"})", {}},
      {R"({"type":"sync_anchor"})", {}},
      {R"({"type":"rebase","since":{"n":1,"timestamp":"t","epoch":0}})", {}},
      {"", {}},
      {" \t ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(dispatch_->handle_line(c.line));
    EXPECT_EQ(actions(), c.want);
  }
  // Checked once after the loop: none of the lines, not even the ignored ones, may be answered.
  EXPECT_EQ(replies(), Strings{});
}

TEST_F(DispatchTest, ShellInputIsNoMessageKind) {
  // Even with a command waiting for input, the line is refused like any
  // unknown kind and reaches nothing.
  auto [tx, rx] = runtime::unbounded_channel<std::string>();
  // Gives the shell a live input channel, so that the empty receiver below shows the line was
  // refused and not merely that nobody was listening.
  state_->shell().set_bash_stdin_tx(std::move(tx));
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"bash_input","text":"yes"})"));
  EXPECT_FALSE(rx.try_receive());
  EXPECT_EQ(actions(), Strings{});
  const auto got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with(R"({"type":"error","message":"invalid inbound JSON: unknown variant `bash_input`)"))
      << got[0];
}

TEST_F(DispatchTest, ShutdownSubmitsExitAndStopsReading) {
  // False although the action was delivered: the session still has to see "/exit", but no further
  // line is read.
  EXPECT_FALSE(dispatch_->handle_line(R"({"type":"shutdown"})"));
  EXPECT_EQ(actions(), Strings{"command:/exit"});
}

TEST_F(DispatchTest, BadLinesAreAnsweredAndReadingGoesOn) {
  EXPECT_TRUE(dispatch_->handle_line("hello"));
  // The lone byte \xC3 starts a two-byte character that the quote does not complete. 34 valid
  // bytes come before it, so the reply names byte 35.
  EXPECT_TRUE(dispatch_->handle_line("{\"type\":\"send_message\",\"text\":\"caf\xC3\"}"));
  // Message names are matched by case, so "Stop" is as unknown as a made-up name.
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"Stop"})"));
  EXPECT_TRUE(dispatch_->too_long_line());
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"stop"})"));
  const auto got = replies();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], R"({"type":"error","message":"invalid inbound JSON: expected value at line 1 column 1"})");
  EXPECT_EQ(got[1], R"x({"type":"error","message":"invalid inbound JSON: the line is not valid UTF-8 (byte 35)"})x");
  EXPECT_TRUE(got[2].starts_with(R"({"type":"error","message":"invalid inbound JSON: unknown variant `Stop`)"));
  EXPECT_EQ(got[3], R"({"type":"error","message":"invalid inbound JSON: the line is longer than 4194304 bytes"})");
  // Only the last, well-formed line reached the session; the four bad ones before it did not block
  // it.
  EXPECT_EQ(actions(), Strings{"stop"});
}

TEST_F(DispatchTest, ListingsAreAnsweredDirectly) {
  storage::ConversationSummary s;
  s.id = *util::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  s.name = "chat";
  // Seconds since the Unix epoch, which the listing below shows as 2025-03-04T05:06:07+00:00.
  s.updated_at = util::Timestamp(1'741'064'767, 0);
  s.message_count = 2;
  s.model = "m";
  s.cwd = std::filesystem::canonical(dir_.path()).string();
  store_->listing = std::vector{s};
  // The replies are compared as text, so the path is resolved first in case the temporary folder
  // is reached through a link.
  const std::string root = std::filesystem::canonical(dir_.path()).string();
  std::filesystem::create_directory(dir_ / "sub");

  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"request_conversations"})"));
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"request_recent_dirs"})"));
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"list_dir","path":")" + root + "\"}"));
  // Replies come in the order of the requests. The recent folder is the one the stored
  // conversation ran in, and the listing shows the "sub" folder created above.
  EXPECT_EQ(
      replies(),
      (Strings{R"({"type":"conversations_list","items":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"chat",)"
               R"("updated_at":"2025-03-04T05:06:07+00:00","message_count":2,"model":"m","active":false,)"
               R"("running":false,"profile":null}]})",
               R"({"type":"recent_dirs","dirs":[")" + root + "\"]}",
               R"({"type":"dir_listing","path":")" + root + R"(","parent":")" +
                   std::filesystem::path(root).parent_path().string() +
                   R"(","entries":[{"name":"sub",)"
                   R"("is_dir":true,"full_path":")" +
                   root + R"(/sub"}],"error":null})"}));
  EXPECT_EQ(actions(), Strings{});
}

TEST_F(DispatchTest, AFailedListingIsAnErrorNotAnEmptyList) {
  // One failure, two reply shapes: the conversation list stays a list and carries the error in a
  // field, while the recent folders become a plain error message with both prefixes in front of
  // the cause.
  store_->listing = std::unexpected(util::Error("index.json: permission denied"));
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"request_conversations"})"));
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"request_recent_dirs"})"));
  EXPECT_EQ(
      replies(),
      (Strings{
          R"({"type":"conversations_list","items":[],"error":"cannot list conversations: index.json: permission denied"})",
          R"({"type":"error","message":"cannot list recent directories: cannot list conversations: index.json: permission denied"})"}));
}

TEST_F(DispatchTest, WithoutAStoreTheListIsEmpty) {
  // `storage` is left unset, which is the whole point of this setup.
  state::StateManager::Options options;
  options.uploads = state::UploadStore{dir_ / "uploads", {}};
  auto [atx, arx] = runtime::unbounded_channel<ui::UiAction>();
  auto [tx, rx] = ui::outbound_channel<OutboundMessage>();
  Dispatcher bare(StdioLink{std::move(atx), tx.queue_sender(), state::StateManager::create(std::move(options))},
                  [] { return false; });
  EXPECT_TRUE(bare.handle_line(R"({"type":"request_conversations"})"));
  // Replaces the fixture's receiver so that replies() drains this dispatcher's queue.
  rx_.emplace(std::move(rx));
  // No "error" key at all, unlike the failed listing above.
  EXPECT_EQ(replies(), Strings{R"({"type":"conversations_list","items":[]})"});
}

TEST_F(DispatchTest, AFullQueueDelaysThenDropsAndTellsOfTheLoss) {
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(dispatch_->handle_line("?"));  // fills the queue
  EXPECT_TRUE(dispatch_->handle_line("still read"));                      // waits 50 ms, drops, goes on
  EXPECT_EQ(dispatch_->dropped(), 1u);
  // The dropped reply is not among the 32, and draining them makes room for the notice.
  EXPECT_EQ(replies().size(), 32u);
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"list_dir","path":"/nope"})"));
  const auto got = replies();
  // One request gives two messages: the notice of the loss goes first, then the listing that was
  // asked for.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], R"({"type":"error","message":"1 reply was dropped: standard output was not read in time"})");
  EXPECT_TRUE(got[1].starts_with(R"({"type":"dir_listing","path":"/nope")")) << got[1];
}

TEST_F(DispatchTest, AReplyWaitsForRoomWhileTheWriterCatchesUp) {
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(dispatch_->handle_line("?"));
  Strings taken;
  std::thread writer([&] {
    // Shorter than the 50 ms wait for room, so the late reply is still being retried when the
    // draining starts.
    std::this_thread::sleep_for(10ms);
    taken = replies();  // the 32, and the late one if it is queued by then
  });
  EXPECT_TRUE(dispatch_->handle_line("late"));  // waits for room, never dropped
  // `taken` is filled on the writer thread, so it may be read here only after the join.
  writer.join();
  EXPECT_EQ(dispatch_->dropped(), 0u);
  // The late reply may have come in the first drain or only after it; adding what is left gives 33
  // either way.
  for (auto& r : replies()) taken.push_back(r);
  ASSERT_EQ(taken.size(), 33u);
  EXPECT_TRUE(taken.back().starts_with(R"({"type":"error","message":"invalid inbound JSON: expected value)"))
      << taken.back();
}

TEST_F(DispatchTest, StopsReadingWhenTheWriterOrTheSessionIsGone) {
  rx_.reset();
  EXPECT_FALSE(dispatch_->handle_line("bad"));
  EXPECT_FALSE(dispatch_->handle_line(R"({"type":"list_dir","path":"/"})"));
  // Still true with the writer gone: a stop needs no reply, so only the action channel matters.
  EXPECT_TRUE(dispatch_->handle_line(R"({"type":"stop"})"));
  actions_rx_.reset();
  // With the session's receiver gone as well, the same line now ends the reading.
  EXPECT_FALSE(dispatch_->handle_line(R"({"type":"stop"})"));
}

}  // namespace
}  // namespace corvane::stdio
