// Socket sessions of the built `corvane` against the fake model provider,
// driven by a WebSocket client (tests/web/client, Node `ws`): the attach
// replies, states after a message, incremental sync, two sockets on one
// session, a socket that stops reading, a live conversation refused to
// another session, a text that is not UTF-8; and the turn-end event stream.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "live_program.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SocketSessions : public testing::Test {
 protected:
  void SetUp() override {
    env_ = fresh_home_env(home_.path());
    env_["CORVANE_NO_OPEN"] = "1";
    // Every model call (titles included) gets the same answer.
    std::string script = "[";
    for (int i = 0; i < 200; ++i) script += std::string(i ? "," : "") + R"({"text":")" + reply_ + R"("})";
    std::ofstream(home_ / "script.json") << script << "]";
    provider_ = std::make_unique<LiveProgram>(
        FAKE_PROVIDER_BIN, std::vector<std::string>{"--port", "0", "--script", (home_ / "script.json").string()}, env_,
        home_.path().string());
    ASSERT_TRUE(wait_for_out(*provider_, "listening on http://")) << provider_->err();
    const std::string out = provider_->out();
    const std::string provider_url = out.substr(out.find("http://"), out.find('\n') - out.find("http://"));
    const auto file = home_ / "config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "providers:\n"
                           "  - name: fake\n"
                           "    type: openai\n"
                           "    api_key: test-key\n"
                           "    base_url: "
                        << provider_url
                        << "/v1\n"
                           "    models:\n"
                           "      - {name: fake-model, alias: fast}\n"
                           "profiles:\n"
                           "  work:\n"
                           "    agents:\n"
                           "      main: {model: fast}\n"
                        << extra_config();
    std::vector<std::string> args = {"--bind", "127.0.0.1:0"};
    if (tls()) args.push_back("--tls");
    server_ = std::make_unique<LiveProgram>(CORVANE_BIN, args, env_, (home_ / "work").string());
    ASSERT_TRUE(server_->wait_for_err("(Ctrl+C to quit)")) << server_->err();
    port_ = banner_port(server_->err()).value_or(0);
  }

  void TearDown() override {
    if (server_) {
      server_->signal(SIGINT);
      EXPECT_EQ(server_->wait(10s), 0) << server_->err();
    }
  }

  static bool wait_for_out(LiveProgram& p, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (p.out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // Serve HTTPS (and the socket over TLS) with the local CA.
  virtual bool tls() const { return false; }
  // More of the configuration file, after the profiles.
  virtual std::string extra_config() const { return {}; }

  // `trusted_ca`: a certificate file the client trusts beside the system's.
  Ran scenario(const std::string& name, const std::string& trusted_ca = {}) {
    auto env = env_;
    if (!trusted_ca.empty()) env["NODE_EXTRA_CA_CERTS"] = trusted_ca;
    return run_program("/usr/bin/node", {WEB_CLIENT_DIR "/scenarios.mjs", name, url(tls() ? "wss" : "ws", "/ws")}, env,
                       home_.path().string(), 90s);
  }
  // With the user's own token, which guards a server started without one.
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path + "?token=" + kept_user_token(home_.path().string());
  }

  std::string reply_ = "scripted reply";  // what every model call answers
  test::TempDir home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<LiveProgram> provider_;
  std::unique_ptr<LiveProgram> server_;
  int port_ = 0;
};

TEST_F(SocketSessions, ClientScenarios) {
  for (const char* name : {"attach", "since", "two", "slow", "load_live", "bad_text"}) {
    SCOPED_TRACE(name);
    auto ran = scenario(name);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err << server_->err();
    EXPECT_EQ(ran.out, "ok\n");
  }
}

// The reply names an image file of the working folder.
class SocketImageLinks : public SocketSessions {
 protected:
  SocketImageLinks() {
    reply_ = "see ![c](plot.png)";
    fs::create_directories(home_ / "work");
  }
  std::string curl_status(const std::string& path) {
    return run_program("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", url("http", path)}, env_,
                       home_.path().string(), 20s)
        .out;
  }
};

TEST_F(SocketImageLinks, AnImageTheReplyNamesReachesTheSocketAsACacheLinkThatIsServed) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  std::ofstream(home_ / "work" / "plot.png", std::ios::binary) << png;
  auto ran = scenario("reply");
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err << server_->err();
  // The SHA-256 of the bytes, as sha256sum prints it.
  const std::string id = "4624836652c450f26fc11e7e372a59af7963ea7613e59ce92186c60c22301c97.png";
  EXPECT_EQ(ran.out, "see ![c](/images/" + id + ")\nok\n");
  auto got = run_program("/usr/bin/curl", {"-s", url("http", "/images/" + id)}, env_, home_.path().string(), 20s);
  EXPECT_EQ(got.out, png);
  EXPECT_EQ(curl_status("/images/" + id), "200");
}

TEST_F(SocketImageLinks, ANonImageNamedLikeOneIsNotCached) {
  std::ofstream(home_ / "work" / "plot.png") << "#!/bin/sh\necho not an image\n";
  auto ran = scenario("reply");
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err << server_->err();
  EXPECT_EQ(ran.out, "see ![c](plot.png)\nok\n");
  EXPECT_FALSE(fs::exists(home_ / "cache" / "corvane" / "images") &&
               !fs::is_empty(home_ / "cache" / "corvane" / "images"));
}

TEST_F(SocketSessions, TheEventStreamShowsTheTurnEnd) {
  Ran stream;
  std::thread follower([&] {
    stream = run_program("/usr/bin/curl", {"-sN", "--max-time", "20", url("http", "/api/notify/stream")}, env_,
                         home_.path().string(), 30s);
  });
  std::this_thread::sleep_for(500ms);  // subscribed before the turn ends
  auto ran = scenario("attach");
  EXPECT_EQ(ran.out, "ok\n") << ran.err;
  // The stream stays open; the server's stop ends it.
  std::this_thread::sleep_for(500ms);
  server_->signal(SIGINT);
  EXPECT_EQ(server_->wait(10s), 0);
  server_.reset();
  follower.join();
  EXPECT_NE(stream.out.find(R"(data: {"type":"turn_end","convo":")"), std::string::npos) << stream.out;
  EXPECT_NE(stream.out.find(R"("outcome":"ok","source":"user","ts":)"), std::string::npos) << stream.out;
}

TEST_F(SocketSessions, CtrlCEndsTheServerWhileASocketIsAttached) {
  Ran held;
  const fs::path attached = home_ / "attached";
  env_["ATTACHED_MARK"] = attached.string();
  std::thread client([&] { held = scenario("hold"); });
  for (int i = 0; i < 600 && !fs::exists(attached); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(attached)) << "the client never attached";
  server_->signal(SIGINT);
  // The grace is 3 seconds; a server that waited for the socket would
  // still be running after 8.
  EXPECT_EQ(server_->wait(8s), 0) << server_->err();
  server_.reset();
  client.join();
  EXPECT_EQ(held.out, "ok\n") << held.err;
}

// A page as the browser keeps it (a socket and the turn-end stream) and
// an MCP server of its own child process.
class SocketSessionsWithMcp : public SocketSessions {
 protected:
  void SetUp() override {
    if (::access(kNode, X_OK) != 0) GTEST_SKIP() << "node is not installed: the MCP servers from npm need it";
    ASSERT_TRUE(fs::exists(server_script())) << "the MCP servers from npm are missing: run scripts/deps.sh";
    SocketSessions::SetUp();
  }
  std::string extra_config() const override {
    return "mcps:\n  - {name: everything, command: " + std::string(kNode) + ", args: [" + server_script() +
           ", stdio]}\n";
  }
  static std::string server_script() {
    return CORVANE_MCP_NODE_MODULES "/@modelcontextprotocol/server-everything/dist/index.js";
  }
  // The program's child processes (its MCP server).
  static std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::ifstream in(task.path() / "children");
      for (pid_t child = 0; in >> child;) out.push_back(child);
    }
    return out;
  }
  static constexpr const char* kNode = "/usr/bin/node";
};

// Ctrl-C with a page attached: the event stream is ended by the server at
// once, with its last chunk (a stream cut off at the end of the grace
// makes curl fail), the socket is closed, and the MCP server is ended too.
// How long the stop takes is measured in bench/web_start_bench.cpp.
TEST_F(SocketSessionsWithMcp, CtrlCEndsTheStreamsTheSocketAndTheMcpServer) {
  const fs::path attached = home_ / "attached";
  env_["ATTACHED_MARK"] = attached.string();
  Ran held, stream;
  std::thread client([&] { held = scenario("hold"); });
  std::thread follower([&] {
    stream = run_program("/usr/bin/curl", {"-sN", "--max-time", "20", url("http", "/api/notify/stream")}, env_,
                         home_.path().string(), 30s);
  });
  for (int i = 0; i < 600 && !fs::exists(attached); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(attached)) << "the client never attached";
  std::this_thread::sleep_for(500ms);  // the stream is open by now
  const auto mcp = children_of(server_->pid());
  EXPECT_FALSE(mcp.empty()) << "no MCP server started";
  server_->signal(SIGINT);
  EXPECT_EQ(server_->wait(8s), 0) << server_->err();
  server_.reset();
  client.join();
  follower.join();
  EXPECT_EQ(held.out, "ok\n") << held.err;
  EXPECT_EQ(stream.status, 0) << "curl: " << stream.err;
  for (const pid_t pid : mcp) {
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::kill(pid, 0) != 0;
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "the MCP server " << pid << " outlived the program";
  }
}

class SocketSessionsOverTls : public SocketSessions {
 protected:
  bool tls() const override { return true; }
};

TEST_F(SocketSessionsOverTls, AClientThatTrustsTheCaTalksOverTls) {
  const std::string ca = (home_ / "cache" / "corvane" / "tls" / "ca-cert.pem").string();
  for (const char* name : {"attach", "two"}) {
    SCOPED_TRACE(name);
    auto ran = scenario(name, ca);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err << server_->err();
    EXPECT_EQ(ran.out, "ok\n");
  }
  // The client really checks the certificate: without the CA it refuses.
  auto untrusted = scenario("attach");
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_NE(untrusted.out.find("unable to verify the first certificate"), std::string::npos) << untrusted.out;
}

}  // namespace
}  // namespace corvane::e2e
