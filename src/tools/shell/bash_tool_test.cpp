#include "tools/shell/bash_tool.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

#include "llm/tool_definition.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"
#include "tools/shell/output_log.h"

namespace corvane::tools::shell {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Result = std::expected<std::string, llm::ToolError>;

std::string text_of(const Result& r) { return r ? *r : "error: " + r.error().message; }

// Records what the tool shows. Types `answer` once the tail ends with
// `prompt` (the line the command is writing), as a user at the panel would.
class RecordingPanel final : public ShellPanelSink {
 public:
  std::string prompt;
  std::string answer;

  void start_bash_panel(std::string command, std::uint32_t pid) override {
    std::lock_guard lock(mu_);
    events_.push_back("start " + command);
    pid_ = pid;
  }
  void update_bash_panel_tail(std::vector<std::string> tail) override {
    std::lock_guard lock(mu_);
    if (events_.back() != "update") events_.push_back("update");
    last_tail_ = std::move(tail);
    if (!prompt.empty() && tx_ && !last_tail_.empty() && last_tail_.back() == prompt) {
      EXPECT_TRUE(tx_->send(answer));
      prompt.clear();
    }
  }
  void finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) override {
    std::lock_guard lock(mu_);
    events_.push_back("finish " + std::to_string(exit_code));
    last_tail_ = std::move(tail);
  }
  void set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) override {
    std::lock_guard lock(mu_);
    events_.push_back("stdin set");
    tx_.emplace(std::move(tx));
  }
  void clear_bash_stdin_tx() override {
    std::lock_guard lock(mu_);
    events_.push_back("stdin cleared");
    tx_.reset();
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> last_tail() const {
    std::lock_guard lock(mu_);
    return last_tail_;
  }
  std::uint32_t pid() const {
    std::lock_guard lock(mu_);
    return pid_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::string> last_tail_;
  std::uint32_t pid_ = 0;
  std::optional<runtime::UnboundedSender<std::string>> tx_;
};

class ShellBashTool : public testing::Test {
 protected:
  ShellBashTool() {
    ::chmod(out_.path().c_str(), 0700);
    tool_ = make({});
  }

  std::shared_ptr<BashTool> make(std::map<std::string, std::string> env) {
    auto tool = std::make_shared<BashTool>("/bin/sh", std::move(env));
    tool->set_working_dir(cwd_.path());
    tool->set_output_dir(out_.path());
    return tool;
  }

  Result call(llm::Tool& tool, const llm::Json& args) {
    auto r = rt_.block_on(tool.call(args.dump()));
    if (!r) return std::unexpected(llm::ToolError{"task failed: " + r.error().message});
    return std::move(*r);
  }

  static bool group_gone(pid_t pgid) {
    return test::eventually([&] { return test::live_group_members(pgid).empty(); }, 1000ms);
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 4, .blocking_threads = 2}};
  test::TempDir cwd_;
  test::TempDir out_;
  std::shared_ptr<BashTool> tool_;
};

TEST_F(ShellBashTool, OutputAndExitCodes) {
  tool_ = make({{"GREETING", "hi there"}});
  struct Case {
    std::string command;
    std::string want;
  };
  const Case cases[] = {
      {"echo one; echo two >&2; exit 3", "Exit code: 3\none\ntwo\n"},
      {"printf 'no end'", "Exit code: 0\nno end\n"},
      {"true", "Exit code: 0\n(no output)\n"},
      {"echo \"$GREETING|$TERM|$GIT_PAGER\"", "Exit code: 0\nhi there|dumb|cat\n"},
      {"pwd", "Exit code: 0\n" + std::filesystem::canonical(cwd_.path()).string() + "\n"},
      {"printf '\\033[1;32mgreen\\033[0m\\n'; printf '50%%\\r100%%\\n'", "Exit code: 0\ngreen\n100%\n"},
      {"kill -9 $$", "Exit code: 137 (ended by signal 9)\n(no output)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(text_of(call(*tool_, {{"command", c.command}})), c.want);
  }
}

TEST_F(ShellBashTool, WindowOfTheOutputAndTheSavedWhole) {
  const std::string got = text_of(call(*tool_, {{"command", "seq 1 500"}, {"head", 2}, {"tail", 3}}));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m,
                                std::regex("^Exit code: 0\n\\[the first 2 and the last 3 of 500 lines; the full "
                                           "output is in (.*/bash-[0-9]+-[0-9]+-[0-9]+\\.log)\\]\n1\n2\n\\[… 495 "
                                           "lines skipped …\\]\n498\n499\n500\n$")))
      << got;
  const std::filesystem::path saved = m[1].str();
  EXPECT_EQ(saved.parent_path(), out_.path());
  std::ifstream in(saved);
  std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string want;
  for (int i = 1; i <= 500; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(whole, want);
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file stops growing at its cap, and neither the result nor the tool's
// description says it holds more than it does.
TEST_F(ShellBashTool, AnOutputPastTheCapIsSaidToBeKeptInPart) {
  EXPECT_NE(tool_->definition().description.find("the output (its first 32 MiB) is saved to a file the result names"),
            std::string::npos);
  const std::string got =
      text_of(call(*tool_, {{"command", "head -c 34000000 /dev/zero | tr '\\0' x | fold -w 999"}, {"tail", 1}}));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m,
                                std::regex("^Exit code: 0\n\\[the last 1 of 34035 lines; the first 32 MiB of the "
                                           "output are in (.*\\.log)\\]\nx+\n$")))
      << got.substr(0, 300);
  std::ifstream in(m[1].str(), std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string marker = "[… the output went on; this file keeps its first 32 MiB]\n";
  EXPECT_LE(saved.size(), OutputLog::kMaxBytes + marker.size());
  EXPECT_GT(saved.size(), OutputLog::kMaxBytes - 1000);
  EXPECT_TRUE(saved.ends_with(marker)) << saved.substr(saved.size() - 100);
}

TEST_F(ShellBashTool, SavedOutputsOfEarlierRunsAreClearedAfterADay) {
  for (const char* name : {"old.log", "new.log", "old.txt"}) std::ofstream(out_ / name) << "x\n";
  const auto two_days_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(out_ / "old.log", two_days_ago);
  std::filesystem::last_write_time(out_ / "old.txt", two_days_ago);
  ASSERT_EQ(text_of(call(*tool_, {{"command", "true"}})), "Exit code: 0\n(no output)\n");
  EXPECT_FALSE(std::filesystem::exists(out_ / "old.log"));
  EXPECT_TRUE(std::filesystem::exists(out_ / "new.log"));
  EXPECT_TRUE(std::filesystem::exists(out_ / "old.txt"));
}

TEST_F(ShellBashTool, AnOutputFolderOthersCouldReachIsNotUsed) {
  ::chmod(out_.path().c_str(), 0755);
  const std::string got = text_of(call(*tool_, {{"command", "seq 1 150"}}));
  EXPECT_NE(got.find("[the last 100 of 150 lines; the full output was not saved: " + out_.path().string() +
                     " is not a folder only this user can use]"),
            std::string::npos)
      << got;
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

TEST_F(ShellBashTool, BadArgumentsAreErrors) {
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {"{}", "invalid arguments: missing field `command` at line 1 column 2"},
      {R"({"command":5})", "invalid arguments: invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"command":"  "})", "bash: the command is empty"},
      {R"({"command":"ls","timeout_secs":0})",
       "bash: timeout_secs must be between 1 and 7200 — use bash_bg for longer jobs"},
      {R"({"command":"ls","tail":-1})",
       "invalid arguments: invalid value: integer `-1`, expected u64 at line 1 column 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = rt_.block_on(tool_->call(c.args));
    ASSERT_TRUE(r);
    EXPECT_EQ(text_of(*r), "error: " + c.want);
  }
  // Members the tool does not know are left alone: models add stray ones.
  EXPECT_EQ(text_of(call(*tool_, {{"command", "true"}, {"cwd", "/"}})), "Exit code: 0\n(no output)\n");
}

TEST_F(ShellBashTool, TimeLimitEndsTheCommandAndSaysSo) {
  auto panel = std::make_shared<RecordingPanel>();
  tool_->set_panel(panel);
  const std::string got =
      text_of(call(*tool_, {{"command", "echo started; sleep 100 & sleep 100; wait"}, {"timeout_secs", 1}}));
  EXPECT_EQ(got,
            "Timed out after 1 s: the command and its process group were ended (exit code 143). Run long jobs with a "
            "larger timeout_secs, or in the background.\nstarted\n");
  EXPECT_TRUE(group_gone(static_cast<pid_t>(panel->pid())));
  EXPECT_TRUE(test::no_children_left());
}

TEST_F(ShellBashTool, PanelShowsTheCommandAndTypedLinesReachIt) {
  auto panel = std::make_shared<RecordingPanel>();
  panel->prompt = "name? ";
  panel->answer = "world";
  tool_->set_panel(panel);
  const std::string got =
      text_of(call(*tool_, {{"command", "printf 'name? '; read -r name; echo \"hello $name\"; exit 4"}}));
  EXPECT_NE(got.find("hello world\n"), std::string::npos) << got;
  EXPECT_TRUE(got.starts_with("Exit code: 4\n")) << got;
  auto events = panel->events();
  std::erase(events, "update");  // how many depends on timing
  EXPECT_EQ(events, (std::vector<std::string>{"start printf 'name? '; read -r name; echo \"hello $name\"; exit 4",
                                              "stdin set", "finish 4", "stdin cleared"}));
  ASSERT_FALSE(panel->last_tail().empty());
  // The terminal echoes what is typed after the prompt.
  EXPECT_EQ(panel->last_tail(), (std::vector<std::string>{"name? world", "hello world"}));
  EXPECT_GT(panel->pid(), 0u);
}

TEST_F(ShellBashTool, PanelTailFollowsALongRunningCommand) {
  auto panel = std::make_shared<RecordingPanel>();
  tool_->set_panel(panel);
  auto task = rt_.spawn(tool_->call(llm::Json{{"command", "seq 1 700; printf 'waiting> '; sleep 100"}}.dump()));
  // The newest 500 lines and the prompt being written, while it runs.
  ASSERT_TRUE(test::eventually(
      [&] {
        auto tail = panel->last_tail();
        return !tail.empty() && tail.back() == "waiting> ";
      },
      5000ms));
  const auto tail = panel->last_tail();
  EXPECT_EQ(tail.size(), 500u);
  EXPECT_EQ(tail.front(), "202");
  task.abort();
}

TEST_F(ShellBashTool, CancellingTheCallKillsTheWholeProcessGroup) {
  auto panel = std::make_shared<RecordingPanel>();
  tool_->set_panel(panel);
  auto task = rt_.spawn(tool_->call(llm::Json{{"command", "sleep 100 & sleep 100; wait"}}.dump()));
  ASSERT_TRUE(test::eventually([&] { return panel->pid() != 0; }, 5000ms));
  const auto pgid = static_cast<pid_t>(panel->pid());
  ASSERT_TRUE(test::eventually([&] { return test::live_group_members(pgid).size() == 3; }, 5000ms));

  task.abort();
  EXPECT_TRUE(group_gone(pgid)) << test::live_group_members(pgid).size() << " left";
  EXPECT_TRUE(test::eventually(test::no_children_left, 1000ms));
  auto joined = rt_.block_on(task.join());
  ASSERT_TRUE(joined);
  EXPECT_FALSE(*joined);  // aborted
  auto events = panel->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "finish -1");
  EXPECT_EQ(events.back(), "stdin cleared");
}

TEST_F(ShellBashTool, FiftyCommandsAtOnceLeaveNoZombieAndNoDescriptor) {
  ASSERT_EQ(text_of(call(*tool_, {{"command", "true"}})), "Exit code: 0\n(no output)\n");  // warm up
  const std::size_t fds_before = test::open_fd_count();

  std::vector<runtime::JoinHandle<Result>> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(rt_.spawn(tool_->call(
        llm::Json{{"command", "sleep 0.2; echo " + std::to_string(i) + "; exit " + std::to_string(i % 5)}}.dump())));
  }
  for (int i = 0; i < 50; ++i) {
    auto r = rt_.block_on(calls[static_cast<std::size_t>(i)].join());
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(text_of(**r), "Exit code: " + std::to_string(i % 5) + "\n" + std::to_string(i) + "\n");
  }
  EXPECT_TRUE(test::no_children_left());
  EXPECT_EQ(test::open_fd_count(), fds_before);
}

TEST_F(ShellBashTool, PowerShellToolRunsPwshWithItsArguments) {
  // A stand-in for pwsh that checks the arguments it is given.
  test::TempDir bin;
  const auto pwsh = bin / "pwsh";
  std::ofstream(pwsh) << "#!/bin/sh\n"
                         "[ \"$1 $2 $3 $4\" = '-NoLogo -NoProfile -NonInteractive -Command' ] || exit 99\n"
                         "exec /bin/sh -c \"$5\"\n";
  ::chmod(pwsh.c_str(), 0755);
  PowerShellTool tool(pwsh, {{"FROM_MAP", "yes"}});
  tool.set_working_dir(cwd_.path());
  tool.set_output_dir(out_.path());
  EXPECT_EQ(tool.name(), "powershell");
  EXPECT_EQ(tool.definition().name, "powershell");
  EXPECT_NE(tool.definition().description.find("powershell_bg"), std::string::npos);
  EXPECT_EQ(text_of(call(tool, {{"command", "echo $FROM_MAP; exit 2"}})), "Exit code: 2\nyes\n");
}

}  // namespace
}  // namespace corvane::tools::shell
