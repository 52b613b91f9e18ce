// How the built `corvane` ends, and what it leaves behind, tried from the
// outside with real processes: a stdio client that stops reading or goes
// away, a model that never answers, and every way of ending (shutdown,
// SIGTERM, SIGHUP, SIGINT) in stdio and web mode with MCP servers (a child
// that reads the end of its input, one that ignores it and SIGTERM, an
// HTTP one) and a shell command that left a nohup'd child and one in a
// session of its own (setsid) running; and that setsid child again when
// the command ends or is killed while the program runs on. The children
// are checked by their own pids and by process group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_provider.h"
#include "live_program.h"
#include "run_program.h"
#include "stdio_home.h"
#include "stdio_process.h"
#include "testing/http_test_server.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using fake_provider::Reply;
using Clock = std::chrono::steady_clock;

// Whether the process runs (a zombie has ended: who reaps an orphan is not
// ours to decide).
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// The chat of a state line.
Json chat_of(const std::string& line) {
  const Json m = Json::parse(line, nullptr, false);
  if (!m.is_object() || m.value("type", "") != "state") return Json();
  return m["state"]["chat"]["messages"];
}

std::string last_state(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->starts_with(R"({"type":"state")")) return *it;
  }
  return {};
}

// A small MCP server over stdio: answers the handshake and an empty tool
// list, writes its pid to argv[1], and at the end of its input takes a
// moment, then writes "eof" to argv[2] and exits; with --stubborn it
// ignores SIGTERM and, after writing the file, never exits.
constexpr std::string_view kMcpServer = R"(import json, os, signal, sys, time
pid_file, eof_file = sys.argv[1], sys.argv[2]
stubborn = "--stubborn" in sys.argv
if stubborn: signal.signal(signal.SIGTERM, signal.SIG_IGN)
open(pid_file + ".tmp", "w").write(str(os.getpid()))
os.rename(pid_file + ".tmp", pid_file)
for line in sys.stdin:
    m = json.loads(line)
    if "id" not in m: continue
    if m["method"] == "initialize":
        r = {"protocolVersion": "2025-06-18", "capabilities": {}, "serverInfo": {"name": "py", "version": "1"}}
    else:
        r = {"tools": []}
    print(json.dumps({"jsonrpc": "2.0", "id": m["id"], "result": r}), flush=True)
time.sleep(0.3)
open(eof_file, "w").write("eof")
while stubborn: time.sleep(60)
)";

// What every ending is checked against: two stdio MCP servers, an HTTP
// one that counts its session's DELETE, and a turn whose shell command
// started a nohup'd child and then waits.
class Endings {
 public:
  explicit Endings(const fs::path& dir) : dir_(dir) {
    std::ofstream(dir_ / "mcp_server.py") << kMcpServer;
    http_.route("/mcp", [this](const test::ReceivedRequest& r) {
      if (r.method == "DELETE") {
        if (r.header("mcp-session-id") == "s-1") ++deletes_;
        return test::Reply::text("");
      }
      const Json m = Json::parse(r.body);
      if (!m.contains("id")) return test::Reply::text("", 202);
      const Json result = m["method"] == "initialize" ? Json{{"protocolVersion", "2025-06-18"},
                                                             {"serverInfo", {{"name", "h"}, {"version", "1"}}}}
                                                      : Json{{"tools", Json::array()}};
      test::Reply reply = test::Reply::text(Json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}.dump());
      reply.headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s-1"}};
      return reply;
    });
  }

  [[nodiscard]] std::string config() const {
    const std::string script = (dir_ / "mcp_server.py").string();
    auto server = [&](const std::string& name, const std::string& extra) {
      return "  - {name: " + name + ", type: stdio, command: /usr/bin/python3, args: [" + script + ", " +
             (dir_ / (name + ".pid")).string() + ", " + (dir_ / (name + ".eof")).string() + extra + "]}\n";
    };
    return "mcps:\n" + server("polite", "") + server("stubborn", ", --stubborn") +
           "  - {name: remote, type: streamable-http, url: '" + http_.url("/mcp") + "'}\n";
  }

  // The model's first answer: the shell command.
  [[nodiscard]] Reply shell_call() const {
    const std::string command = "nohup sleep 300 >/dev/null 2>&1 & echo $! > '" + (dir_ / "bg.pid").string() +
                                "'; setsid sleep 300 >/dev/null 2>&1 & echo $! > '" + (dir_ / "setsid.pid").string() +
                                "'; echo $$ > '" + (dir_ / "sh.pid").string() + "'; sleep 300";
    return Reply::calls({{"call-1", "bash", Json{{"command", command}}}});
  }

  // Everything is up: the servers started and the command runs.
  [[nodiscard]] bool started() const {
    return test::eventually(
        [&] {
          for (const char* f : {"polite.pid", "stubborn.pid", "sh.pid", "bg.pid", "setsid.pid"}) {
            if (read_pid(dir_ / f) <= 0) return false;
          }
          return true;
        },
        30s);
  }

  // After the program has ended.
  void check_nothing_left() const {
    EXPECT_EQ(read_file(dir_ / "polite.eof"), "eof") << "the polite server did not read the end of its input";
    for (const char* f : {"polite.pid", "stubborn.pid", "sh.pid", "bg.pid", "setsid.pid"}) {
      const pid_t pid = read_pid(dir_ / f);
      EXPECT_FALSE(alive(pid)) << f << " " << pid << " outlived the program";
    }
    for (const char* group : {"polite.pid", "stubborn.pid", "sh.pid"}) {
      EXPECT_TRUE(test::live_group_members(read_pid(dir_ / group)).empty()) << "the group of " << group;
    }
    EXPECT_EQ(deletes_.load(), 1) << "the HTTP MCP session was not deleted";
  }

 private:
  static std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  test::HttpTestServer http_;
  std::atomic<int> deletes_ = 0;
};

class StdioLifecycle : public testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // the program may end before it reads all we send
  }

  // A fresh provider with `replies`, and a home whose config.yaml ends
  // with `extra`.
  void make_home(std::vector<Reply> replies, const std::string& extra = "") {
    auto started = fake_provider::FakeProvider::start();
    ASSERT_TRUE(started) << started.error();
    fake_ = std::move(*started);
    fake_->push(std::move(replies));
    auto home = make_stdio_home(home_.path(), fake_->base_url(), extra);
    env_ = std::move(home.env);
    work_ = std::move(home.work);
  }

  std::unique_ptr<StdioProcess> start() {
    auto p = std::make_unique<StdioProcess>(env_, work_, home_ / "err.txt");
    EXPECT_TRUE(p->read_until(R"({"type":"state")", 30s)) << err();
    return p;
  }

  std::string err() const {
    std::ifstream in(home_ / "err.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The rows of the saved conversation.
  Json saved_rows() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_ / "data" / "corvane" / "conversations", ec)) {
      if (entry.path().filename() == "index.json") continue;
      std::ifstream in(entry.path());
      const Json doc = Json::parse(in, nullptr, false);
      if (doc.is_object() && doc.contains("messages")) return doc["messages"];
    }
    return Json::array();
  }

  test::TempDir home_;
  std::string work_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<fake_provider::FakeProvider> fake_;
};

// Counts the user rows "message {i}" and the model's answers of `rows`
// (the saved rows and the state's name the model's role differently).
std::pair<int, int> count_rows(const Json& rows) {
  int asked = 0, answered = 0;
  if (!rows.is_array()) return {0, 0};
  for (const auto& row : rows) {
    const std::string content = row.value("content", "");
    const std::string role = row.value("role", "");
    asked += content.starts_with("message ");
    answered += content.starts_with("answer ") && (role == "Assistant" || role == "agent");
  }
  return {asked, answered};
}

TEST_F(StdioLifecycle, AClientThatStopsReadingFor15SecondsHoldsUpNothing) {
  constexpr int kTurns = 8;
  // Every model call (a title's too) gets the same long answer, so the
  // state lines soon fill the pipe.
  make_home(std::vector<Reply>(2 * kTurns + 4, Reply::message("answer " + std::string(6000, 'x'))));
  auto p = start();
  for (int i = 0; i < kTurns; ++i) p->send({{"type", "send_message"}, {"text", "message " + std::to_string(i)}});

  // Nothing is read for 15 s: the session records and saves every row.
  const auto resume = Clock::now() + 15s;
  std::pair<int, int> saved;
  while (Clock::now() < resume) {
    saved = count_rows(saved_rows());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(saved, std::make_pair(kTurns, kTurns)) << err();
  EXPECT_GT(p->unread(), 32 * 1024) << "the output never filled: the stop did not hold up the writer";

  // Read again: the newest state comes, and shutdown ends it.
  p->send({{"type", "shutdown"}});
  ASSERT_TRUE(p->read_to_end(30s)) << err();
  EXPECT_EQ(p->wait(10s), 0) << err();
  const std::string last = last_state(p->lines());
  EXPECT_NE(last.find(R"("exit_requested":true)"), std::string::npos);
  EXPECT_EQ(count_rows(chat_of(last)), std::make_pair(kTurns, kTurns));
}

TEST_F(StdioLifecycle, ShutdownWhileTheModelNeverAnswersEndsAtOnce) {
  make_home({Reply::never(), Reply::never()});  // the turn, and a title should one be asked for
  auto p = start();
  p->send({{"type", "send_message"}, {"text", "hello"}});
  ASSERT_TRUE(test::eventually([&] { return !fake_->requests().empty(); }, 20s));
  ASSERT_TRUE(p->read_until(R"("is_running":true)", 20s));
  p->send({{"type", "shutdown"}});
  // A generous bound on the wait, well under the read time-out.
  ASSERT_TRUE(p->read_to_end(5s)) << err();
  EXPECT_EQ(p->wait(5s), 0) << err();
  const std::string last = last_state(p->lines());
  EXPECT_NE(last.find(R"("exit_requested":true)"), std::string::npos) << last.substr(0, 300);
  EXPECT_NE(last.find("Agent stopped by user"), std::string::npos) << last.substr(0, 300);
}

TEST_F(StdioLifecycle, AnIdleClientThatHasGoneEndsIt) {
  make_home({});
  auto p = start();
  p->close_input();
  p->close_output();
  EXPECT_EQ(p->wait(20s), 0) << err();
}

TEST_F(StdioLifecycle, EveryWayOfEndingLeavesNothingBehind) {
  struct Way {
    const char* name;
    int signo;  // 0: the client's shutdown
  };
  for (const Way way : {Way{"shutdown", 0}, Way{"SIGTERM", SIGTERM}, Way{"SIGHUP", SIGHUP}, Way{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(way.name);
    test::TempDir dir;
    Endings endings(dir.path());
    make_home({endings.shell_call(), Reply::never(), Reply::never()}, endings.config());
    auto p = start();
    p->send({{"type", "send_message"}, {"text", "run it"}});
    ASSERT_TRUE(endings.started()) << err();
    if (way.signo) {
      ::kill(p->pid(), way.signo);
    } else {
      p->send({{"type", "shutdown"}});
    }
    EXPECT_TRUE(p->read_to_end(20s)) << err();
    EXPECT_EQ(p->wait(20s), 0) << err();
    endings.check_nothing_left();
  }
}

// A command's setsid child leaves its process group, so the group's end
// does not reach it: the program ends (and reaps) it once the command has
// ended by itself or been killed at its time limit, and runs on.
TEST_F(StdioLifecycle, ASetsidChildEndsWithItsCommand) {
  test::TempDir dir;
  // The command goes on only once the child has its own session (the
  // sixth field of its status line), so that it has left the group.
  const auto started = [&](const char* name) {
    return "setsid sleep 1000 >/dev/null 2>&1 & echo $! > '" + (dir / name).string() +
           "'; until [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = $! ]; do sleep 0.05; done";
  };
  make_home({Reply::calls({{"call-1", "bash", Json{{"command", started("ended.pid")}}}}),
             Reply::calls(
                 {{"call-2", "bash", Json{{"command", started("killed.pid") + "; sleep 300"}, {"timeout_secs", 2}}}}),
             Reply::message("done"), Reply::message("title")});
  auto p = start();
  p->send({{"type", "send_message"}, {"text", "run them"}});
  ASSERT_TRUE(p->read_until(R"("content":"done")", 60s)) << err();
  for (const char* name : {"ended.pid", "killed.pid"}) {
    const pid_t pid = read_pid(dir / name);
    ASSERT_GT(pid, 0) << name;
    // Gone altogether: ended, and reaped rather than left a zombie.
    EXPECT_TRUE(test::eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 10s))
        << name << " " << pid << " outlived its command";
  }
  EXPECT_TRUE(alive(p->pid()));
  p->send({{"type", "shutdown"}});
  EXPECT_TRUE(p->read_to_end(20s)) << err();
  EXPECT_EQ(p->wait(10s), 0) << err();
}

// The web server with the same children: a socket session runs the turn.
TEST_F(StdioLifecycle, WebModeEndingsLeaveNothingBehind) {
  for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    test::TempDir dir;
    Endings endings(dir.path());
    make_home({endings.shell_call(), Reply::never(), Reply::never()}, endings.config());
    auto env = env_;
    env["CORVANE_NO_OPEN"] = "1";
    LiveProgram server(CORVANE_BIN, {"--bind", "127.0.0.1:0"}, env, work_);
    ASSERT_TRUE(server.wait_for_err("(Ctrl+C to quit)")) << server.err();
    const int port = banner_port(server.err()).value_or(0);
    LiveProgram client(
        "/usr/bin/node",
        {WEB_CLIENT_DIR "/scenarios.mjs", "turn",
         "ws://127.0.0.1:" + std::to_string(port) + "/ws?token=" + kept_user_token(home_.path().string())},
        env, home_.path().string());
    ASSERT_TRUE(endings.started()) << server.err() << client.out();
    server.signal(signo);
    EXPECT_EQ(server.wait(20s), 0) << server.err();
    endings.check_nothing_left();
  }
}

}  // namespace
}  // namespace corvane::e2e
