#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "runtime/test_loop.h"
#include "state/chat_records.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"
#include "util/file.h"

namespace corvane::state {
namespace {

namespace fs = std::filesystem;
using storage::Message;
using storage::MessageSource;
using storage::ThinkingBlock;
using test::StorageOverFiles;

class StateChatTest : public test::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    manager_->conversations().create_conversation("Conversation", "anthropic", "claude", "/work");
    id_ = *manager_->conversations().get_current_conversation_id();
  }

  // The file holds exactly the stored form of the rows shown now.
  void expect_file_matches_chat(const char* step) {
    SCOPED_TRACE(step);
    auto file = stored();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->messages, stored_messages(manager_->chat().get_chat_messages()));
    EXPECT_EQ(file->metadata.message_count, file->messages.size());
  }

  util::Uuid id_;
};

TEST_F(StateChatTest, EveryChatEventLeavesASavedFileThatLoads) {
  manager_->chat().add_system_message("ℹ welcome");
  EXPECT_FALSE(storage_->exists(id_));  // a system row saves nothing

  manager_->chat().add_user_message("  Fix   the\tbuild \n please ");
  expect_file_matches_chat("user message");
  const std::uint64_t response = manager_->chat().begin_response({ThinkingBlock::thinking("plan", "sig")});
  manager_->chat().add_tool_call({}, response, "bash", R"({"command":"make"})", "c1");
  expect_file_matches_chat("tool call");
  manager_->chat().add_tool_call({}, response, "file_read", R"({"path":"a"})", "c2");
  manager_->chat().add_tool_result({}, "bash", R"({"command":"make"})", "Exit code: 0", "c1");
  expect_file_matches_chat("tool result");
  manager_->chat().push_assistant({}, "Done.", {ThinkingBlock::thinking("ignored", "s")});
  manager_->chat().push_assistant(MessageSource::sub_agent("researcher"), "found it",
                                  {ThinkingBlock::redacted("opaque")});
  expect_file_matches_chat("replies");
  ui::ChatMessage unnamed;
  unnamed.role = ui::MessageRole::ToolCall;
  manager_->chat().update_chat(unnamed);  // shown, never stored
  manager_->chat().add_user_message("and the tests");
  expect_file_matches_chat("second user message");

  auto file = stored();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->messages.size(), 7u);  // neither the system row nor the unnamed call
  // The response's blocks went to its first row; all its rows carry its number.
  const auto& first_call = std::get<Message::ToolCall>(file->messages[1].value);
  EXPECT_EQ(first_call.thinking, (std::vector{ThinkingBlock::thinking("plan", "sig")}));
  EXPECT_EQ(first_call.response_id, response);
  const auto& second_call = std::get<Message::ToolCall>(file->messages[2].value);
  EXPECT_TRUE(second_call.thinking.empty());
  EXPECT_EQ(second_call.response_id, response);
  const auto& reply = std::get<Message::Assistant>(file->messages[4].value);
  EXPECT_TRUE(reply.thinking.empty());
  EXPECT_EQ(reply.response_id, response);
  const auto& sub_reply = std::get<Message::Assistant>(file->messages[5].value);
  EXPECT_EQ(sub_reply.thinking, (std::vector{ThinkingBlock::redacted("opaque")}));
  EXPECT_EQ(sub_reply.response_id, std::nullopt);

  // The first user turn named the conversation; the second did not rename it.
  EXPECT_EQ(file->title, "Fix the build please");
  EXPECT_TRUE(file->title_provisional);
  EXPECT_EQ(file->name, "Conversation");
  EXPECT_EQ(manager_->session().get_state().conversation->name, "Fix the build please");
}

TEST_F(StateChatTest, AConversationWithATitleKeepsIt) {
  auto manager = make_manager(storage_);
  manager->conversations().create_conversation("c", "p", "m", "/");
  manager->chat().add_user_message("   ");  // no words: no title
  EXPECT_EQ(manager->conversations().get_current_conversation()->title, std::nullopt);
  manager->chat().add_user_message("real words");  // the stored list is no longer empty
  EXPECT_EQ(manager->conversations().get_current_conversation()->title, std::nullopt);
}

TEST_F(StateChatTest, AFailedSaveIsLoggedAndTheTurnGoesOn) {
  auto [tx, rx] = runtime::broadcast_channel<TurnEnd>(64);
  auto manager = make_manager(storage_, tx);
  manager->conversations().create_conversation("c", "p", "m", "/");
  // Every write now fails: the folder has become a file.
  fs::remove_all(dir_ / "conversations");
  std::ofstream(dir_ / "conversations") << "in the way";

  log::init(log::EnvFilter::parse("corvane::state=error"), log::Output::Stderr);
  ::testing::internal::CaptureStderr();
  manager->turns().begin_turn(TurnSource::User);
  manager->chat().add_user_message("hi");
  manager->chat().add_tool_call({}, std::nullopt, "bash", "{}", "c1");
  manager->chat().push_assistant({}, "reply", {});
  manager->turns().end_turn(TurnOutcome::Ok);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("ERROR corvane::state::state_manager: Failed to persist user message: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Failed to persist tool call: "), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to persist assistant message: "), std::string::npos) << log;
  EXPECT_EQ(manager->chat().get_chat_messages().size(), 3u);
  EXPECT_FALSE(manager->turns().is_running());
  test::TestLoop loop;
  auto notice = loop.run(rx.receive());
  ASSERT_TRUE(notice && *notice);
  EXPECT_EQ((*notice)->outcome, TurnOutcome::Ok);
}

TEST_F(StateChatTest, WithoutStorageNothingIsWrittenAndNothingLogged) {
  auto manager = make_manager(nullptr);
  manager->conversations().create_conversation("c", "p", "m", "/");
  log::init(log::EnvFilter::parse("corvane=debug"), log::Output::Stderr);
  ::testing::internal::CaptureStderr();
  manager->chat().add_user_message("hi");
  manager->chat().push_assistant({}, "hello", {});
  EXPECT_TRUE(manager->chat().persist_current());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(manager->chat().get_chat_messages().size(), 2u);
  // Nothing but the lock file of the fixture's own session.
  for (const auto& entry : fs::directory_iterator(dir_ / "conversations")) {
    EXPECT_EQ(entry.path().extension(), ".lock") << entry.path();
  }
}

// A storage whose first save waits until the test lets it go.
class GatedStorage final : public StorageOverFiles {
 public:
  using StorageOverFiles::StorageOverFiles;

  std::expected<std::shared_ptr<const storage::SavedFile>, util::Error> save_text(
      const storage::Conversation& c, const storage::ConversationText& text) const override {
    if (!gated_.exchange(true)) {
      entered.count_down();
      release.wait();
    }
    return inner_->save_text(c, text);
  }

  mutable std::latch entered{1};
  mutable std::latch release{1};

 private:
  mutable std::atomic<bool> gated_{false};
};

TEST_F(StateChatTest, ASlowSaveHoldsUpNothingButTheNextSave) {
  auto gated = std::make_shared<GatedStorage>(storage_);
  auto [tx, rx] = runtime::broadcast_channel<TurnEnd>(64);
  auto manager = make_manager(gated, tx);
  manager->conversations().create_conversation("c", "p", "m", "/");
  auto subscriber = manager->session().subscribe();

  std::thread saver([&] { manager->chat().add_user_message("first"); });
  gated->entered.wait();
  // While the file is being written: publication, the current record, the
  // turn and its notice all go on.
  auto probe = std::async(std::launch::async, [&] {
    manager->chat().add_system_message("shown while saving");
    manager->conversations().set_selection(config::Selection{"p", "a", {}});
    manager->turns().begin_turn(TurnSource::User);
    EXPECT_EQ(manager->turns().request_stop().kind, StopOutcome::Kind::Deferred);
    manager->turns().end_turn(TurnOutcome::Stopped);
    manager->todo().add_todo("task");
    manager->shell().start_bash_panel("make", 7);
    return manager->conversations().get_current_conversation().has_value() &&
           manager->session().get_state().chat.messages.size() == 2;
  });
  const bool finished = probe.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  gated->release.count_down();
  saver.join();
  ASSERT_TRUE(finished) << "an operation waited for the save";
  EXPECT_TRUE(probe.get());
  EXPECT_GE(test::drain(subscriber).size(), 8u);
  test::TestLoop loop;
  auto notice = loop.run(rx.receive());
  ASSERT_TRUE(notice && *notice);
  EXPECT_EQ((*notice)->outcome, TurnOutcome::Stopped);
  auto file = stored(manager.get());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->messages.size(), 1u);
}

// Remembers how many messages each write put on disk, in write order.
class RecordingStorage final : public StorageOverFiles {
 public:
  using StorageOverFiles::StorageOverFiles;

  std::expected<std::shared_ptr<const storage::SavedFile>, util::Error> save_text(
      const storage::Conversation& c, const storage::ConversationText& text) const override {
    std::lock_guard lock(mu_);
    auto saved = inner_->save_text(c, text);
    // What the file holds now: nothing else writes it while the lock is held.
    auto written = storage::parse_conversation(
        util::read_file(inner_->dir() / (c.id.to_string() + ".json"), std::size_t{1} << 26).value_or(""));
    EXPECT_TRUE(written);
    if (saved && written) written_.push_back(written->messages.size());
    return saved;
  }

  std::vector<std::size_t> written() const {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::size_t> written_;
};

TEST_F(StateChatTest, ConcurrentEventsNeverWriteAnOlderStateAfterANewerOne) {
  auto recording = std::make_shared<RecordingStorage>(storage_);
  auto manager = make_manager(recording);
  manager->conversations().create_conversation("c", "p", "m", "/");
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        manager->chat().add_tool_result({}, "think", "{}", "step " + std::to_string(t) + "." + std::to_string(i), {});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto written = recording->written();
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(std::ranges::is_sorted(written)) << ::testing::PrintToString(written);
  auto file = stored(manager.get());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->messages.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(file->messages, stored_messages(manager->chat().get_chat_messages()));
}

// Saves take the messages of an earlier save's file while the chat only
// grew: after every step, whatever the chat went through (rows added,
// compaction, clearing, the conversation opened again, a title), the file
// holds exactly the bytes of writing the whole chat afresh.
TEST_F(StateChatTest, SavesThatTakeFromTheEarlierFileWriteTheWholeChatsBytes) {
  std::uint64_t seed = 11;
  const auto next = [&seed](std::size_t below) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % below);
  };
  const std::array<std::string, 4> texts{"plain", "with \"quotes\" and \\ and \n", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                         std::string(3000, 'x') + "\xFF"};
  const auto text = [&] { return texts[next(texts.size())] + std::to_string(next(1000)); };
  for (int step = 0; step < 240; ++step) {
    switch (next(20)) {
      case 0: manager_->chat().clear_chat(); break;
      case 1:
        if (auto split = manager_->chat().get_chat_messages().size(); split > 2) {
          manager_->chat().apply_compaction(CompactionResult{text(), split - 2});
        }
        break;
      case 2: ASSERT_TRUE(manager_->conversations().load_conversation(id_)); break;
      case 3: ASSERT_TRUE(manager_->conversations().rename_conversation(text())); break;
      case 4: manager_->chat().add_system_message(text()); break;
      case 5:
      case 6:
      case 7: manager_->chat().add_user_message(text()); break;
      case 8:
      case 9:
      case 10: manager_->chat().push_assistant({}, text(), {ThinkingBlock::thinking(text(), "s")}); break;
      case 11:
      case 12:
      case 13: manager_->chat().add_tool_call({}, std::nullopt, "bash", text(), "c" + std::to_string(step)); break;
      default: manager_->chat().add_tool_result({}, "bash", text(), text(), "c" + std::to_string(step)); break;
    }
    manager_->conversations().save_conversation();
    auto record = manager_->conversations().get_current_conversation();
    ASSERT_TRUE(record);
    const std::string want = conversation_text(*record, manager_->chat().get_chat_messages()).text.text.joined();
    const auto file = util::read_file(dir_ / "conversations" / (id_.to_string() + ".json"), std::size_t{1} << 26);
    ASSERT_TRUE(file);
    ASSERT_EQ(*file, want) << "after step " << step;
  }
}

// Tells, per save, whether it took a stretch of an earlier file.
class ReuseRecordingStorage final : public StorageOverFiles {
 public:
  using StorageOverFiles::StorageOverFiles;

  std::expected<std::shared_ptr<const storage::SavedFile>, util::Error> save_text(
      const storage::Conversation& c, const storage::ConversationText& text) const override {
    std::lock_guard lock(mu_);
    took_.push_back(text.reused.has_value());
    return inner_->save_text(c, text);
  }
  std::vector<bool> took() const {
    std::lock_guard lock(mu_);
    return took_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<bool> took_;
};

TEST_F(StateChatTest, AfterALoadSavesTakeTheStoredFileOnlyWhenItIsAsTheyWriteIt) {
  // Enough rows that the message list is written in runs by helpers too.
  for (int i = 0; i < 300; ++i) {
    manager_->chat().add_user_message("question caf\xC3\xA9 " + std::to_string(i) + std::string(2000, 'q'));
    manager_->chat().add_tool_call({}, std::nullopt, "bash", R"({"command":"ls"})", "c" + std::to_string(i));
    manager_->chat().add_tool_result({}, "bash", R"({"command":"ls"})", "a\nb", "c" + std::to_string(i));
    manager_->chat().push_assistant({}, "answer " + std::to_string(i), {});
  }
  const fs::path path = dir_ / "conversations" / (id_.to_string() + ".json");
  const auto as_written = util::read_file(path, std::size_t{1} << 26);
  ASSERT_TRUE(as_written);
  std::string escaped = *as_written;  // the same conversation, one character written as an escape
  const auto at = escaped.rfind("caf\xC3\xA9");
  ASSERT_NE(at, std::string::npos);
  escaped.replace(at, 5, "caf\\u00e9");

  struct Case {
    const char* name;
    std::string file;
    bool taken;
  };
  for (const Case& c : {Case{"as written", *as_written, true}, Case{"escaped", escaped, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(util::atomic_write(path, c.file, {}));
    auto recording = std::make_shared<ReuseRecordingStorage>(storage_);
    auto manager = make_manager(recording);
    ASSERT_TRUE(manager->conversations().load_conversation(id_));
    manager->chat().add_user_message("one more");
    manager->chat().push_assistant({}, "and its answer", {});
    EXPECT_EQ(recording->took(), (std::vector<bool>{c.taken, true}));
    // Either way the file is what a save of the whole chat writes.
    auto record = manager->conversations().get_current_conversation();
    ASSERT_TRUE(record);
    const auto file = util::read_file(path, std::size_t{1} << 26);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, conversation_text(*record, manager->chat().get_chat_messages()).text.text.joined());
  }
}

// Tells a pipe that save `n` starts (the number with its top bit set)
// before it writes anything.
class AnnouncingStorage final : public StorageOverFiles {
 public:
  AnnouncingStorage(std::shared_ptr<storage::FileStorage> inner, int fd)
      : StorageOverFiles(std::move(inner)), fd_(fd) {}

  std::expected<std::shared_ptr<const storage::SavedFile>, util::Error> save_text(
      const storage::Conversation& c, const storage::ConversationText& text) const override {
    const std::uint32_t started = ++saves_ | kStarted;
    if (write(fd_, &started, sizeof started) != sizeof started) _exit(1);
    return inner_->save_text(c, text);
  }

  static constexpr std::uint32_t kStarted = 1u << 31;

 private:
  int fd_;
  mutable std::uint32_t saves_ = 0;
};

// The text of the tool result recorded as event `i`: long enough that a
// save takes a while, different for every event.
std::string killed_result(std::uint32_t i) {
  return std::to_string(i) + std::string(32 << 10, static_cast<char>('a' + i % 26));
}

// Set in the recording process of the kill test below: "<fd> <folder>",
// the pipe it tells and the storage folder it records into.
constexpr const char* kRecorderEnv = "CORVANE_TEST_KILLED_RECORDER";

// Starts this test program again as the kill test's recorder, telling
// `fd` (left open for it alone); its id, or -1.
pid_t start_recorder(int fd, const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Onto a descriptor of its own without close-on-exec: the only one the recorder gets.
  constexpr int kRecorderFd = 100;
  posix_spawn_file_actions_adddup2(&actions, fd, kRecorderFd);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(kRecorderEnv)) env_texts.emplace_back(*e);
  }
  env_texts.push_back(std::string(kRecorderEnv) + "=" + std::to_string(kRecorderFd) + " " + folder.native());
  std::vector<char*> env;
  for (std::string& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=StateChatTest.KilledWhileSavingLeavesTheOldOrTheNewState";
  std::array<char*, 3> argv{exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// A recording process killed while it saves, at moments from the first
// byte of a save on: the file it leaves loads and holds exactly the events
// before that save or exactly those and that save's one, so every event
// whose call had returned; the next start clears the abandoned temporary
// file and lists the conversation. The recorder is this test program
// started afresh, not a fork of it: a child forked while another thread
// of the test holds a lock (the sanitizers' allocator takes none at a
// fork) can wait on it for ever.
TEST_F(StateChatTest, KilledWhileSavingLeavesTheOldOrTheNewState) {
  if (const char* recorder = std::getenv(kRecorderEnv)) {
    // Killed, it never removes its own folder: nothing is kept there.
    std::error_code ec;
    fs::remove_all(dir_.path(), ec);
    int fd = -1;
    std::istringstream spec(recorder);
    std::string folder;
    spec >> fd;
    std::getline(spec >> std::ws, folder);
    auto storage = storage::FileStorage::open(folder);
    if (!storage) _exit(1);
    auto manager = make_manager(std::make_shared<AnnouncingStorage>(*storage, fd));
    manager->conversations().create_conversation("c", "p", "m", "/");
    const std::string id = manager->conversations().get_current_conversation_id()->to_string();
    if (write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) _exit(1);
    for (std::uint32_t i = 1;; ++i) {
      manager->chat().add_tool_result({}, "think", "{}", killed_result(i), std::to_string(i));
      if (write(fd, &i, sizeof i) != sizeof i) _exit(1);
    }
  }
  constexpr std::uint32_t kKillAtSave = 40;
  for (const int delay_us : {0, 150, 600, 2000, 5000}) {
    SCOPED_TRACE(delay_us);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t child = start_recorder(pipe_fds[1], dir_ / "conversations");
    ASSERT_GT(child, 0);
    close(pipe_fds[1]);
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    };
    std::optional<Reaper> reaper;
    reaper.emplace(child);
    std::string id(36, '\0');
    ASSERT_EQ(read(pipe_fds[0], id.data(), id.size()), 36);
    std::uint32_t acked = 0;
    for (std::uint32_t notice = 0; notice != (kKillAtSave | AnnouncingStorage::kStarted);) {
      ASSERT_EQ(read(pipe_fds[0], &notice, sizeof notice), static_cast<ssize_t>(sizeof notice));
      if ((notice & AnnouncingStorage::kStarted) == 0) acked = notice;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    reaper.reset();
    for (std::uint32_t notice = 0; read(pipe_fds[0], &notice, sizeof notice) == static_cast<ssize_t>(sizeof notice);) {
      if ((notice & AnnouncingStorage::kStarted) == 0) acked = notice;
    }
    close(pipe_fds[0]);
    ASSERT_GE(acked, kKillAtSave - 1);

    auto reopened = storage::FileStorage::open(dir_ / "conversations");
    ASSERT_TRUE(reopened) << reopened.error().full();
    const auto uuid = util::Uuid::parse(id);
    ASSERT_TRUE(uuid);
    auto loaded = (*reopened)->load(*uuid);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_GE(loaded->messages.size(), acked);
    EXPECT_LE(loaded->messages.size(), acked + 1);
    EXPECT_EQ(loaded->metadata.message_count, loaded->messages.size());
    for (std::uint32_t i = 1; i <= loaded->messages.size(); ++i) {
      const auto* result = std::get_if<Message::ToolResult>(&loaded->messages[i - 1].value);
      ASSERT_NE(result, nullptr) << i;
      EXPECT_EQ(result->call_id, std::to_string(i));
      EXPECT_EQ(result->result, killed_result(i)) << i;
    }
    for (const auto& entry : fs::directory_iterator(dir_ / "conversations")) {
      EXPECT_FALSE(entry.path().filename().native().starts_with(".tmp")) << entry.path();
    }
    auto listed = (*reopened)->list();
    ASSERT_TRUE(listed) << listed.error().full();
    EXPECT_TRUE(std::any_of(listed->begin(), listed->end(),
                            [&](const storage::ConversationSummary& s) { return s.id == *uuid; }));
  }
}

TEST_F(StateChatTest, AnInterruptedCallIsAnsweredOnceQuotingTheSubAgent) {
  manager_->chat().add_user_message("research");
  manager_->chat().add_tool_call({}, std::nullopt, "delegate", R"({"role":"researcher"})", "d1");
  const auto researcher = MessageSource::sub_agent("researcher");
  manager_->chat().push_assistant(researcher, "partial findings\n", {});
  manager_->chat().add_tool_call(researcher, std::nullopt, "bash", "{}", "s1");
  manager_->chat().push_assistant(researcher, " \n ", {});  // blank: passed over
  EXPECT_FALSE(manager_->chat().turn_has_reply());

  manager_->chat().close_interrupted_tool_call();
  manager_->chat().close_interrupted_tool_call();  // the newest own row is a result now

  const auto rows = manager_->chat().get_chat_messages();
  ASSERT_EQ(rows.size(), 6u);
  const ui::ChatMessage& result = rows.back();
  EXPECT_EQ(result.role, ui::MessageRole::ToolResult);
  EXPECT_EQ(result.tool_name, "delegate");
  EXPECT_EQ(result.tool_args, R"({"role":"researcher"})");
  EXPECT_EQ(result.call_id, "d1");
  EXPECT_EQ(result.tool_result,
            "INTERRUPTED: the turn was stopped before `delegate` returned. Its side effects may have happened; "
            "check before redoing.\n\nLast message from sub-agent `researcher` before the stop:\npartial findings\n");
  expect_file_matches_chat("after closing");

  manager_->chat().push_assistant({}, "reply", {});
  EXPECT_TRUE(manager_->chat().turn_has_reply());
  manager_->chat().close_interrupted_tool_call();  // ends in a reply: nothing to close
  EXPECT_EQ(manager_->chat().get_chat_messages().size(), 7u);
}

TEST_F(StateChatTest, ThinkingSlotWarnsAboutUnclaimedBlocksAndIgnoresStaleClaims) {
  EXPECT_EQ(manager_->chat().current_response_id(), std::nullopt);
  manager_->chat().push_assistant({}, "no response open", {ThinkingBlock::thinking("t", "s")});
  EXPECT_EQ(manager_->chat().get_chat_messages().back().response_id, std::nullopt);
  EXPECT_TRUE(manager_->chat().get_chat_messages().back().thinking.empty());

  log::init(log::EnvFilter::parse("corvane::state=debug"), log::Output::Stderr);
  ::testing::internal::CaptureStderr();
  const auto first = manager_->chat().begin_response({ThinkingBlock::thinking("a", "1"), ThinkingBlock::redacted("b")});
  const auto second = manager_->chat().begin_response({ThinkingBlock::thinking("c", "2")});
  const auto stale = manager_->chat().claim_thinking(first);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(stale.empty());
  EXPECT_NE(log.find("WARN corvane::state::state_manager: overwriting staged thinking blocks — a consumer row was "
                     "skipped dropped=2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("stale response claim — thinking blocks left with the open response claimed=1 open=2"),
            std::string::npos)
      << log;
  EXPECT_EQ(manager_->chat().claim_thinking(second), (std::vector{ThinkingBlock::thinking("c", "2")}));

  manager_->chat().begin_response({ThinkingBlock::thinking("d", "3")});
  manager_->chat().add_user_message("next turn");  // drops what is staged, keeps the count
  EXPECT_TRUE(manager_->chat().claim_thinking(second + 1).empty());
  EXPECT_EQ(manager_->chat().current_response_id(), second + 1);
}

}  // namespace
}  // namespace corvane::state
