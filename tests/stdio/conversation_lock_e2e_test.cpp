// One conversation, one writer, across processes: a web server and a
// `corvane --stdio` on one data folder, both real programs against the fake
// provider. The one that holds a conversation keeps it; the other is told
// so and writes nothing into it; the hold ends with the session that has it
// (killed from the conversation list) and with the process.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "live_program.h"
#include "stdio_fixture.h"
#include "stdio_process.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using fake_provider::Reply;

constexpr std::string_view kHeld = "This conversation is live in another session (another corvane process)";

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConversationLock : public StdioSessionTest {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    StdioSessionTest::SetUp();
    // Every model call (titles included) gets the same answer.
    fake_->push(std::vector<Reply>(60, Reply::message("answer")));
    env_["CORVANE_NO_OPEN"] = "1";
    server_ =
        std::make_unique<LiveProgram>(CORVANE_BIN, std::vector<std::string>{"--bind", "127.0.0.1:0"}, env_, work_);
    ASSERT_TRUE(server_->wait_for_err("(Ctrl+C to quit)")) << server_->err();
    port_ = banner_port(server_->err()).value_or(0);
  }

  void TearDown() override {
    if (server_) {
      server_->signal(SIGINT);
      EXPECT_EQ(server_->wait(10s), 0) << server_->err();
    }
  }

  std::string ws_url() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/ws?token=" + kept_user_token(home_.path().string());
  }
  Ran scenario(const std::string& name, std::map<std::string, std::string> extra = {}) {
    auto env = env_;
    env.merge(extra);
    return run_program("/usr/bin/node", {WEB_CLIENT_DIR "/scenarios.mjs", name, ws_url()}, env, home_.path().string(),
                       90s);
  }

  std::unique_ptr<StdioProcess> start_stdio() {
    auto p = std::make_unique<StdioProcess>(env_, work_, home_ / "stdio-err.txt");
    EXPECT_TRUE(p->read_until(R"({"type":"state")", 30s)) << read_text(home_ / "stdio-err.txt");
    return p;
  }

  fs::path conversations() const { return home_ / "data" / "corvane" / "conversations"; }

  // The user rows of a stored conversation, in order.
  std::vector<std::string> user_rows(const std::string& id) const {
    std::vector<std::string> out;
    const Json doc = Json::parse(read_text(conversations() / (id + ".json")), nullptr, false);
    if (!doc.is_object()) return out;
    for (const auto& row : doc["messages"]) {
      if (row.value("role", "") == "User") out.push_back(row.value("content", ""));
    }
    return out;
  }

  std::unique_ptr<LiveProgram> server_;
  int port_ = 0;
};

TEST_F(ConversationLock, AConversationOneProcessHoldsIsRefusedToTheOtherAndNoTurnIsLost) {
  // The browser's session: A1, then A2 once the other process has tried.
  const fs::path convo_mark = home_ / "convo", go = home_ / "go";
  Ran web;
  std::thread browser([&] {
    web = scenario("two_turns", {{"CONVO_MARK", convo_mark.string()}, {"GO_MARK", go.string()}});
  });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(convo_mark); }, 60s)) << server_->err();
  const std::string id = read_text(convo_mark);
  EXPECT_TRUE(fs::exists(conversations() / (id + ".lock"))) << "the web session holds no lock file";

  auto stdio = start_stdio();
  stdio->send({{"type", "send_message"}, {"text", "/load " + id}});
  EXPECT_TRUE(stdio->read_until(kHeld, 20s)) << read_text(home_ / "stdio-err.txt");
  stdio->send({{"type", "send_message"}, {"text", "B2"}});
  EXPECT_TRUE(stdio->read_until(R"("is_running":true)", 20s));
  EXPECT_TRUE(stdio->read_until(R"("is_running":false)", 20s));

  std::ofstream(go) << "go";
  browser.join();
  EXPECT_EQ(web.out, "ok\n") << web.err << server_->err();
  EXPECT_EQ(user_rows(id), (std::vector<std::string>{"A1", "A2"}));

  // B2 went into the stdio session's own conversation, saved beside.
  bool b2_saved = false;
  for (const auto& entry : fs::directory_iterator(conversations())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".json") && name != "index.json" && name != id + ".json") {
      b2_saved = b2_saved || user_rows(entry.path().stem().string()) == std::vector<std::string>{"B2"};
    }
  }
  EXPECT_TRUE(b2_saved);

  // Killed from the conversation list, the web session lets go of it, and
  // the other process can open it.
  auto cookie = user_token_cookie(home_.path().string());
  std::vector<std::string> kill = {"-s", "-X", "POST"};
  kill.insert(kill.end(), cookie.begin(), cookie.end());
  kill.push_back("http://127.0.0.1:" + std::to_string(port_) + "/api/conversations/" + id + "/kill");
  EXPECT_EQ(run_program("/usr/bin/curl", kill, env_, work_, 20s).status, 0);
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(conversations() / (id + ".lock")); }, 20s));
  stdio->send({{"type", "send_message"}, {"text", "/load " + id}});
  EXPECT_TRUE(stdio->read_until("Loaded conversation", 20s)) << read_text(home_ / "stdio-err.txt");

  // Now the stdio session holds it: a browser attaching to it is refused.
  const Ran refused = scenario("attach_to", {{"CONVO", id}});
  EXPECT_EQ(refused.out,
            "error: failed to start session: " + std::string(kHeld) + " — end that session to open it here.\nok\n")
      << refused.err;
  stdio->send({{"type", "send_message"}, {"text", "B3"}});
  EXPECT_TRUE(stdio->read_until(R"("is_running":true)", 20s));
  EXPECT_TRUE(stdio->read_until(R"("is_running":false)", 20s));

  // Once that process has ended, the web server opens it again.
  stdio->send({{"type", "shutdown"}});
  EXPECT_TRUE(stdio->read_to_end(20s));
  EXPECT_EQ(stdio->wait(10s), 0);
  EXPECT_EQ(scenario("attach_to", {{"CONVO", id}}).out, "attached\nok\n");
  EXPECT_EQ(user_rows(id), (std::vector<std::string>{"A1", "A2", "B3"}));
}

// A process killed outright leaves its lock file behind, but the lock went
// with the process: the conversation opens elsewhere at once.
TEST_F(ConversationLock, AKilledHolderHoldsNothing) {
  auto stdio = start_stdio();
  stdio->send({{"type", "send_message"}, {"text", "B1"}});
  EXPECT_TRUE(stdio->read_until(R"("is_running":true)", 20s));
  EXPECT_TRUE(stdio->read_until(R"("is_running":false)", 20s));
  std::string id;
  for (const auto& entry : fs::directory_iterator(conversations())) {
    if (entry.path().extension() == ".lock") id = entry.path().stem().string();
  }
  ASSERT_FALSE(id.empty()) << "the stdio session holds no lock file";
  ::kill(stdio->pid(), SIGKILL);
  EXPECT_EQ(stdio->wait(10s), 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(conversations() / (id + ".lock")));
  EXPECT_EQ(scenario("attach_to", {{"CONVO", id}}).out, "attached\nok\n");
}

}  // namespace
}  // namespace corvane::e2e
