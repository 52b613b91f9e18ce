#include "stdio/stdio_ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "protocol/outbound_message.h"
#include "runtime/test_runtime.h"
#include "state/state_manager.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "ui/app_state.h"

namespace corvane::stdio {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    close(0);
    close(1);
  }
  void close(int end) {
    if (fd[end] >= 0) ::close(fd[end]);
    fd[end] = -1;
  }
  int fd[2] = {-1, -1};
};

// Stands in for the session: records the actions, shows a sent text as a
// user row and marks the exit on "/exit", as the session's commands do.
runtime::Awaitable<void> fake_session(runtime::Receiver<ui::UiAction> rx, std::shared_ptr<state::StateManager> state,
                                      std::shared_ptr<std::vector<std::string>> seen) {
  while (auto action = co_await rx.receive()) {
    if (auto* send = std::get_if<ui::UiAction::SendMessage>(&action->value)) {
      seen->push_back(send->text);
      state->chat().add_user_message(send->text);
    } else if (auto* command = std::get_if<ui::UiAction::Command>(&action->value);
               command && command->line == "/exit") {
      seen->push_back(command->line);
      state->facts().request_exit();
    } else {
      seen->push_back("other");
    }
  }
}

class StdioUiTest : public test::RuntimeTest {
 protected:
  StdioUiTest() : test::RuntimeTest(4) {
    state::StateManager::Options options;
    options.uploads = state::UploadStore{dir_ / "uploads", {}};
    state_ = state::StateManager::create(std::move(options));
  }

  // Starts the frontend on the pipes; the future holds what run returned.
  std::future<bool> start(std::vector<protocol::ModelInfo> models) {
    auto [tx, rx] = runtime::unbounded_channel<ui::UiAction>();
    session_ = runtime::spawn(rt_.executor(), fake_session(std::move(rx), state_, seen_));
    StdioUi ui{std::move(models), "fast", state_, std::move(tx)};
    return std::async(std::launch::async, [this, ui = std::move(ui)]() mutable {
      auto r = rt_.block_on(stdio::run(std::move(ui), StdioStreams{in_.fd[0], out_.fd[1]}));
      out_.close(1);
      return r && r->has_value();
    });
  }

  // Output lines until the frontend closed its end.
  std::vector<std::string> output() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_.fd[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t feed = all.find('\n', at);
      if (feed == std::string::npos) {
        lines.push_back("unterminated: " + all.substr(at));
        break;
      }
      lines.push_back(all.substr(at, feed - at));
      at = feed + 1;
    }
    return lines;
  }

  // Starts it on a pipe of 4 KiB, then five state changes whose lines are
  // each larger than the pipe (the last status is big_ + "4"), then the exit.
  std::future<bool> start_behind_a_small_pipe() {
    EXPECT_GT(::fcntl(out_.fd[1], F_SETPIPE_SZ, 4096), 0);
    auto done = start({});
    for (int i = 0; i < 5; ++i) state_->facts().set_status(big_ + std::to_string(i));
    state_->facts().request_exit();
    return done;
  }

  void input(std::string_view text) { ASSERT_EQ(::write(in_.fd[1], text.data(), text.size()), ssize_t(text.size())); }

  test::TempDir dir_;
  std::shared_ptr<state::StateManager> state_;
  std::shared_ptr<std::vector<std::string>> seen_ = std::make_shared<std::vector<std::string>>();
  std::optional<runtime::JoinHandle<void>> session_;
  Pipe in_, out_;
  const std::string big_ = std::string(20'000, 'x');
};

std::vector<protocol::OutboundMessage> parsed(const std::vector<std::string>& lines) {
  std::vector<protocol::OutboundMessage> out;
  for (const auto& line : lines) {
    auto m = protocol::parse_outbound(line);
    EXPECT_TRUE(m) << line << ": " << (m ? "" : m.error().to_string());
    if (m) out.push_back(std::move(*m));
  }
  return out;
}

TEST_F(StdioUiTest, AScriptedSession) {
  auto done = start({protocol::ModelInfo{"fast", "p", "m", 1000}});
  input("\n   \nhello\n{\"type\":\"attach\"}\r\n{\"type\":\"send_message\",\"text\":\"hi\"}\n"
        "{\"type\":\"list_dir\",\"path\":\"/nonexistent-dir\"}\n{\"type\":\"shutdown\"}\n{\"type\":\"stop\"}\n");
  const auto lines = output();
  ASSERT_TRUE(done.get());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"type":"ready","v":1})");
  EXPECT_EQ(
      lines[1],
      R"({"type":"models_available","active":"fast","models":[{"alias":"fast","provider_name":"p","model_name":"m","context_size":1000}]})");
  EXPECT_TRUE(lines[2].starts_with(R"({"type":"state","state":{)")) << lines[2];
  std::size_t errors = 0, listings = 0, states = 0;
  bool saw_hi = false;
  for (const auto& m : parsed(lines)) {
    if (const auto* e = std::get_if<protocol::OutboundMessage::Error>(&m.value)) {
      ++errors;
      EXPECT_TRUE(e->message.starts_with("invalid inbound JSON: ")) << e->message;
    }
    if (std::holds_alternative<protocol::OutboundMessage::DirListing>(m.value)) ++listings;
    if (const auto* s = std::get_if<protocol::OutboundMessage::State>(&m.value)) {
      ++states;
      EXPECT_FALSE(s->messages_from);
      for (const auto& row : s->state->chat.messages) saw_hi |= row.content == "hi";
    }
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(listings, 1u);
  EXPECT_GE(states, 1u);
  EXPECT_TRUE(saw_hi);
  const auto last = parsed({lines.back()});
  ASSERT_EQ(last.size(), 1u);
  ASSERT_TRUE(last[0].is_state());
  EXPECT_TRUE(std::get<protocol::OutboundMessage::State>(last[0].value).state->exit_requested);
  // Nothing after shutdown was read.
  EXPECT_EQ(*seen_, (std::vector<std::string>{"hi", "/exit"}));
}

TEST_F(StdioUiTest, EndOfInputDoesNotEndItTheSessionsExitDoes) {
  auto done = start({});
  in_.close(1);
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  state_->facts().set_status("still here");
  state_->facts().request_exit();
  const auto lines = output();
  ASSERT_TRUE(done.get());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"type":"ready","v":1})");
  EXPECT_TRUE(lines[1].starts_with(R"({"type":"state")"));  // no models: no models_available
  EXPECT_NE(lines.back().find(R"("exit_requested":true)"), std::string::npos);
}

TEST_F(StdioUiTest, LinesLargerThanTheOutputsRoomArriveWhole) {
  auto done = start_behind_a_small_pipe();
  std::this_thread::sleep_for(20ms);  // the writer now waits on this reader
  const auto lines = output();
  ASSERT_TRUE(done.get());
  ASSERT_GE(lines.size(), 2u);  // states that waited behind a slow reader coalesce
  EXPECT_EQ(lines[0], R"({"type":"ready","v":1})");
  const auto messages = parsed(lines);
  ASSERT_EQ(messages.size(), lines.size());  // every line one whole message
  const auto& last = std::get<protocol::OutboundMessage::State>(messages.back().value);
  EXPECT_TRUE(last.state->exit_requested);
  EXPECT_EQ(last.state->status_message, big_ + "4");
}

// A client that stops reading holds up neither the session (its changes
// go on) nor the end: the last line is given up once the output has taken
// nothing for a while.
TEST_F(StdioUiTest, AReaderThatStopsReadingHoldsUpNothing) {
  auto done = start_behind_a_small_pipe();
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(state_->session().get_state().status_message, big_ + "4");
}

// Idle, with nothing more to write: the closed output is noticed all the
// same, once, and a later state change writes nothing more.
TEST_F(StdioUiTest, AClosedOutputEndsItWithoutWaitingForAStateChange) {
  test::LogCapture log("warn");
  auto done = start({});
  char first[64];
  ASSERT_GT(::read(out_.fd[0], first, sizeof first), 0);  // it is writing
  out_.close(0);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  state_->facts().set_status("after the end");
  EXPECT_EQ(log.matching("failed to write to stdout: Broken pipe").size(), 1u);
}

}  // namespace
}  // namespace corvane::stdio
