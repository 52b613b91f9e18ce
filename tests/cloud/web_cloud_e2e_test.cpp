// The "/api/cloud/" routes of the built corvane in web mode, with curl,
// against the test relay as a process of its own: the browser sign-in
// followed through the relay's page and the loopback callback, the state
// and its event stream, the gates and the refusal of cross-site posts.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "../web/live_program.h"
#include "testing/config_texts.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Answer {
  long status = 0;
  std::string body;
};

class WebCloudTest : public ::testing::Test {
 protected:
  ~WebCloudTest() override {
    if (corvane_) corvane_->signal(SIGKILL);
    if (relay_) relay_->signal(SIGKILL);
  }

  void start_relay() {
    relay_.emplace(CORVANE_TEST_RELAY_BIN, std::vector<std::string>{"--port", "0"},
                   std::map<std::string, std::string>{}, dir_.path().string());
    static const std::regex kUrl(R"(listening on (http://127\.0\.0\.1:\d+))");
    std::smatch m;
    ASSERT_TRUE(test::eventually(
        [&] {
          const std::string out = relay_->out();
          if (!std::regex_search(out, m, kUrl)) return false;
          relay_url_ = m[1].str();
          return true;
        },
        20s))
        << relay_->err();
  }

  // corvane in web mode with `config`; `cloud`: with general.cloud on the relay.
  void start_corvane(std::string config, bool cloud = true) {
    const auto file = home_ / "config" / "corvane" / "config.yaml";
    std::filesystem::create_directories(file.parent_path());
    if (cloud) config += "general:\n  cloud:\n    relay: \"" + relay_url_ + "/\"\n";
    std::ofstream(file) << config;
    auto env = e2e::fresh_home_env(home_);
    env["CORVANE_NO_OPEN"] = "1";
    corvane_.emplace(CORVANE_BIN, std::vector<std::string>{"--bind", "127.0.0.1:0"}, env, (home_ / "work").string());
    ASSERT_TRUE(corvane_->wait_for_err("(Ctrl+C to quit)")) << corvane_->err();
    base_ = "http://127.0.0.1:" + std::to_string(e2e::banner_port(corvane_->err()).value_or(0));
  }

  e2e::Ran curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-sS", "--max-time", "20"});
    return e2e::run_program("/usr/bin/curl", args, {}, dir_.path().string(), 30s);
  }

  // A request to corvane with the user's token; `headers` besides.
  Answer call(const std::string& method, const std::string& path, std::vector<std::string> headers = {},
              const std::string& body = {}) {
    std::vector<std::string> args{"-X", method, "-w", "\n%{http_code}"};
    if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
    for (const auto& h : e2e::user_token_cookie(home_.string())) args.push_back(h);
    for (const auto& h : headers) args.insert(args.end(), {"-H", h});
    args.push_back(base_ + path);
    const std::string out = curl(args).out;
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::atol(out.c_str() + cut + 1), out.substr(0, cut)};
  }
  Answer post(const std::string& path) { return call("POST", path, {"Content-Type: application/json"}); }
  static std::string code_of(const Answer& a) { return Json::parse(a.body, nullptr, false).value("error", ""); }
  std::string state() { return Json::parse(call("GET", "/api/cloud/state").body, nullptr, false).value("state", ""); }

  test::TempDir dir_;
  std::filesystem::path home_ = dir_.path() / "home";

  // Tests run without a keyring, so every state names the file that keeps this device's identity.
  std::string with_file(std::string_view state) const {
    const auto file = home_ / "data" / "corvane" / "cloud" / "secrets.json";
    return std::string(state.substr(0, state.size() - 1)) + R"(,"secrets_file":")" + file.string() + "\"}";
  }
  std::optional<e2e::LiveProgram> relay_, corvane_;
  std::string relay_url_, base_;
};

TEST_F(WebCloudTest, SignInThroughTheRelayAndFollowTheEvents) {
  start_relay();
  start_corvane(test::kOneProfileConfig);
  EXPECT_EQ(call("GET", "/api/cloud/state").body,
            with_file(R"({"state":"logged_out","reason":"never","last_login_error":null})"));

  std::vector<std::string> events{"-N", "--max-time", "60"};
  for (const auto& h : e2e::user_token_cookie(home_.string())) events.push_back(h);
  events.push_back(base_ + "/api/cloud/events");
  e2e::LiveProgram stream("/usr/bin/curl", events, {}, dir_.path().string());

  const Answer login = post("/api/cloud/login");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string page = Json::parse(login.body).value("auth_url", "");
  ASSERT_TRUE(page.starts_with(relay_url_ + "/login?code_challenge=")) << page;
  const Answer again = post("/api/cloud/login");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(code_of(again), "login_in_flight");

  // The user's browser: the relay's page sends it back to the callback.
  const std::string callback = curl({"-o", "/dev/null", "-w", "%{redirect_url}", page + "&account=acme"}).out;
  ASSERT_TRUE(callback.starts_with("http://127.0.0.1:")) << callback;
  EXPECT_EQ(curl({callback}).out, "You can close this tab.");

  EXPECT_TRUE(test::eventually([&] { return state() == "pending"; }, 30s)) << corvane_->err();
  const std::string pending =
      with_file(R"({"state":"pending","empty_account":true,"sas":null,"rejected":false,"last_login_error":null})");
  EXPECT_EQ(call("GET", "/api/cloud/state").body, pending);
  const std::string pending_event = "event: state\ndata: " + pending + "\n\n";
  ASSERT_TRUE(test::eventually([&] { return stream.out().find(pending_event) != std::string::npos; }, 30s))
      << stream.out();
  const std::string text = stream.out();
  const auto logged_out =
      text.find("data: " + with_file(R"({"state":"logged_out","reason":"never","last_login_error":null})"));
  const auto connecting = text.find(R"(data: {"state":"connecting","attempt":0,)");
  EXPECT_EQ(logged_out, 0u + std::string_view("event: state\n").size()) << text;
  EXPECT_LT(logged_out, connecting) << text;
  EXPECT_LT(connecting, text.find(pending_event)) << text;

  EXPECT_EQ(code_of(post("/api/cloud/login")), "already_logged_in");
  EXPECT_EQ(code_of(post("/api/cloud/enroll/approve")), "bad_request");  // the body is read first
  const Answer approve = call("POST", "/api/cloud/enroll/approve", {"Content-Type: application/json"},
                              R"({"letter_id":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(code_of(approve), "not_active") << approve.body;
  const Answer devices = call("GET", "/api/cloud/devices");
  EXPECT_EQ(devices.status, 409);
  EXPECT_EQ(devices.body, R"({"error":"not_active","message":"cloud state is not active: Pending"})");
  corvane_->signal(SIGTERM);
  EXPECT_EQ(corvane_->wait(20s), 0) << corvane_->err();
}

// A relay that sends the browser back with an error: the sign-in ends and
// the state document names it; a new sign-in may start.
TEST_F(WebCloudTest, RefusedSignInShowsItsError) {
  start_relay();
  ASSERT_EQ(curl({"--data-binary", R"({"error":"access_denied"})", relay_url_ + "/_test/login"}).status, 0);
  start_corvane(test::kOneProfileConfig);
  const Answer login = post("/api/cloud/login");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string callback =
      curl({"-o", "/dev/null", "-w", "%{redirect_url}", Json::parse(login.body).value("auth_url", "")}).out;
  (void)curl({callback});  // closed without an answer
  EXPECT_TRUE(test::eventually(
      [&] {
        return call("GET", "/api/cloud/state").body ==
               with_file(R"({"state":"logged_out","reason":"never","last_login_error":"idp error: access_denied"})");
      },
      30s));
  EXPECT_EQ(post("/api/cloud/login").status, 200);
}

TEST_F(WebCloudTest, GatesAndCrossSitePosts) {
  start_relay();
  start_corvane(test::kOneProfileConfig);
  // A form on another site: its Origin is refused, and so is a type other
  // than JSON from anywhere.
  const Answer cross = call("POST", "/api/cloud/logout", {"Content-Type: text/plain", "Origin: http://evil.example"});
  EXPECT_EQ(cross.status, 403);
  const Answer plain = call("POST", "/api/cloud/logout", {"Content-Type: text/plain"});
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.body, R"({"error":"bad_request","message":"Content-Type must be application/json"})");
  EXPECT_EQ(state(), "logged_out");
  // The token guards these routes like all others.
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", base_ + "/api/cloud/state"}).out, "401");
  EXPECT_EQ(call("GET", "/api/cloud/login").status, 405);
  EXPECT_EQ(call("GET", "/api/cloud/unknown").body, R"({"error":"not found"})");
  corvane_->signal(SIGKILL);
  (void)corvane_->wait(20s);

  // A profile without the settings tab: the actions are refused, the
  // state is not.
  std::string hidden = test::kOneProfileConfig + "    ui: {tabs: {only: [files]}}\n";
  start_corvane(hidden);
  for (const char* path : {"/api/cloud/login", "/api/cloud/logout", "/api/cloud/genesis", "/api/cloud/enroll/retry"}) {
    const Answer a = post(path);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.body, R"({"error":"settings_disabled","message":"the settings tab is disabled for this profile"})");
  }
  EXPECT_EQ(call("GET", "/api/cloud/state").status, 200);
  corvane_->signal(SIGKILL);
  (void)corvane_->wait(20s);

  // Without general.cloud every route is cloud_disabled.
  start_corvane(test::kOneProfileConfig, false);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"GET", "/api/cloud/state"},
                                                                                     {"GET", "/api/cloud/events"},
                                                                                     {"POST", "/api/cloud/login"},
                                                                                     {"GET", "/api/cloud/login"}}) {
    const Answer a = method == "POST" ? post(path) : call(method, path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(code_of(a), "cloud_disabled") << path;
  }
}

}  // namespace
}  // namespace corvane
