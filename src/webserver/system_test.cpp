#include "webserver/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "webserver/json_reply.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Request request(std::string method, std::string target, std::optional<std::string> type = {}, std::string body = {}) {
  Request r{std::move(method), std::move(target), {}, std::move(body)};
  if (type) r.headers.push_back({"Content-Type", std::move(*type)});
  return r;
}

TEST(RequireJsonContentType, DeclaredJsonOnly) {
  struct Case {
    std::optional<std::string> type;
    bool accepted;
  };
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"  application/json  ;x=1", true},
      {"\tapplication/json", true},
      {std::nullopt, false},
      {"text/plain", false},
      {"application/jsonx", false},
      {"text/json", false},
      {"application/json\x01", false},
      {"application/json; charset=\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or("(none)"));
    const auto refused = require_json_content_type(request("POST", "/", c.type));
    EXPECT_EQ(!refused, c.accepted);
    if (refused) {
      EXPECT_EQ(refused->status, 415u);
      EXPECT_EQ(refused->header("Content-Type"), "application/json");
      EXPECT_EQ(refused->body, R"({"error":"Content-Type must be application/json"})");
    }
  }
}

TEST(ReadJsonBody, AnyOneValueElseThe400) {
  for (const char* good : {"{}", "[1]", "null", " \"x\" "}) {
    auto body = read_json_body(request("POST", "/", {}, good));
    ASSERT_TRUE(body) << good;
    EXPECT_EQ(*body, json::parse(good));
  }
  for (const char* bad : {"", "{", "{} {}", "[1,]"}) {
    auto body = read_json_body(request("POST", "/", {}, bad));
    ASSERT_FALSE(body) << bad;
    EXPECT_EQ(body.error().status, 400u);
    const auto error = json::parse(body.error().body)["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("body is not valid JSON: ")) << error;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
  }
  // A body at the server's cap nested all the way down is refused before
  // any tree is made: writing or copying one that deep would overflow the
  // stack.
  const std::size_t depth = 500'000;
  auto deep = read_json_body(request("POST", "/", {}, std::string(depth, '[') + std::string(depth, ']')));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().status, 400u);
  EXPECT_EQ(json::parse(deep.error().body)["error"], "body is not valid JSON: it nests deeper than 127 levels");
  EXPECT_TRUE(read_json_body(request("POST", "/", {}, std::string(127, '[') + std::string(127, ']'))));
}

TEST(FinishOp, ValuesErrorsAndProblems) {
  auto ok = finish_op(json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.header("Content-Type"), "application/json");
  EXPECT_EQ(ok.body, R"({"a":2,"b":1})");
  auto plain = finish_op(std::unexpected(SetupOpError{"no manager", {}, 501}));
  EXPECT_EQ(plain.status, 501u);
  EXPECT_EQ(plain.body, R"({"error":"no manager"})");
  auto detailed = finish_op(std::unexpected(SetupOpError{"`x` failed: boom", {"boom"}, 500}));
  EXPECT_EQ(detailed.body, R"({"error":"`x` failed: boom","problems":["boom"]})");
  auto unwritable = finish_op(json{{"a", "\xff"}});
  EXPECT_EQ(unwritable.status, 500u);
  EXPECT_EQ(unwritable.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(unwritable.body.starts_with("failed to serialise response: ")) << unwritable.body;
}

TEST(SetupOpError, FromInstallAndPlanErrors) {
  using Kind = install::InstallError::Kind;
  struct Case {
    install::InstallError error;
    std::string message;
    std::vector<std::string> problems;
    std::uint16_t status;
  };
  const Case cases[] = {
      {{Kind::CurrentExe, "gone", {}, 2}, "cannot locate the running binary: gone", {}, 500},
      {{Kind::Io, "disk full", {}, 28}, "install I/O error: disk full", {}, 500},
      {{Kind::CommandFailed, "Unit not found.", "systemctl --user start x", 0},
       "`systemctl --user start x` failed: Unit not found.",
       {"Unit not found."},
       500},
      {{Kind::Unsupported, "no systemd user session here", {}, 0}, "no systemd user session here", {}, 501},
      {{Kind::Refused, "bad exe", {}, 0}, "refusing to write the unit: bad exe", {}, 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto e = SetupOpError::from_install_error(c.error);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.problems, c.problems);
    EXPECT_EQ(e.status, c.status);
  }
  const auto plan = SetupOpError::from_plan_error(install::PlanError{{"0.0.0.0", 7823, false}});
  EXPECT_EQ(plan.status, 422u);
  EXPECT_EQ(plan.message,
            "refusing to plan a service on non-loopback 0.0.0.0:7823: a token is required (set --token or "
            "CORVANE_WEB_TOKEN)");
  EXPECT_TRUE(plan.problems.empty());
}

TEST(InstallPath, FromCoreAndItsJson) {
  EXPECT_EQ(InstallPath::from_core(install::OnPath{}).to_json().dump(), R"({"status":"on_path"})");
  EXPECT_EQ(InstallPath::from_core(install::Shadowed{"/usr/bin/corvane"}).to_json().dump(),
            R"({"by":"/usr/bin/corvane","status":"shadowed"})");
  EXPECT_EQ(InstallPath::from_core(install::Shadowed{"/a/\xff"}).by, "/a/\xef\xbf\xbd");
  EXPECT_EQ(InstallPath::from_core(install::Absent{"add it"}).to_json().dump(),
            R"({"hint":"add it","status":"absent"})");
}

// The routes over operations that record what they were given.
class SystemRoutesTest : public testing::Test {
 protected:
  SystemRoutesTest() {
    auto state = std::make_shared<SystemState>();
    state->install = [this](const json& r) -> std::expected<json, SetupOpError> {
      installs_.push_back(r);
      return json{{"action", "installed"}};
    };
    state->service = [this](const json& r) -> std::expected<json, SetupOpError> {
      services_.push_back(r);
      if (throw_) throw std::runtime_error("boom");
      return json{{"installed", true}};
    };
    state_ = state;
  }

  // The answer, running the blocking job as the server does.
  Response answer(const Request& r) {
    auto routed = system_route(state_, r);
    EXPECT_TRUE(routed);
    if (!routed) return {};
    if (routed->takeover != Takeover::Blocking) return std::move(routed->response);
    EXPECT_TRUE(routed->blocking);
    return routed->blocking();
  }

  std::shared_ptr<const SystemState> state_;
  std::vector<json> installs_, services_;
  bool throw_ = false;
};

TEST_F(SystemRoutesTest, InstallChecksTheRequestThenRunsOnThePool) {
  for (const char* body : {"{}", "[]", "null"}) {
    auto routed = system_route(state_, request("POST", "/api/system/install", "application/json; charset=utf-8", body));
    ASSERT_TRUE(routed);
    ASSERT_EQ(routed->takeover, Takeover::Blocking) << body;
    EXPECT_TRUE(installs_.empty()) << "runs only as the blocking job";
    const auto r = routed->blocking();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"action":"installed"})");
    EXPECT_EQ(installs_.back(), json::parse(body));
    installs_.clear();
  }
  auto untyped = answer(request("POST", "/api/system/install", std::nullopt, "{}"));
  EXPECT_EQ(untyped.status, 415u);
  auto empty = answer(request("POST", "/api/system/install", "application/json", ""));
  EXPECT_EQ(empty.status, 400u);
  auto get = answer(request("GET", "/api/system/install"));
  EXPECT_EQ(get.status, 405u);
  EXPECT_EQ(get.header("Allow"), "POST");
  EXPECT_TRUE(installs_.empty());
  EXPECT_FALSE(system_route(state_, request("GET", "/api/system/other")));
}

TEST_F(SystemRoutesTest, ServiceRequestsReachTheOperationAsTheyShould) {
  struct Case {
    std::string method;
    std::string body;
    json given;  // what the operation receives
  };
  const Case cases[] = {
      {"GET", "", {{"op", "status"}}},
      {"DELETE", "", {{"op", "uninstall"}}},
      {"POST", "{}", {{"op", "install"}}},
      {"POST", R"({"op":5,"bind":"0.0.0.0:1"})", {{"op", "install"}, {"bind", "0.0.0.0:1"}}},
      {"POST", R"({"op":"status","bind":"nonsense"})", {{"op", "status"}, {"bind", "nonsense"}}},
      {"POST", "[1]", json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    services_.clear();
    const auto r = answer(request(c.method, "/api/system/service", "application/json", c.body));
    EXPECT_EQ(r.status, 200u) << r.body;
    ASSERT_EQ(services_.size(), 1u);
    EXPECT_EQ(services_[0], c.given);
  }
}

TEST_F(SystemRoutesTest, AnUnknownOpRunsNothingAndAFailedTaskAnswers500) {
  auto unknown = answer(request("POST", "/api/system/service", "application/json", R"({"op":"rest\"art\\\n"})"));
  EXPECT_EQ(unknown.status, 422u);
  EXPECT_EQ(json::parse(unknown.body),
            json({{"error", "unknown service op: \"rest\\\"art\\\\\\n\" (expected install, status, or uninstall)"}}));
  EXPECT_EQ(answer(request("POST", "/api/system/service", "text/plain", "{}")).status, 415u);
  EXPECT_TRUE(services_.empty());
  EXPECT_EQ(answer(request("PUT", "/api/system/service")).status, 405u);

  throw_ = true;
  const auto failed = answer(request("GET", "/api/system/service"));
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, R"({"error":"service task panicked: boom"})");
}

TEST(SetupRemoved, EveryFormerRouteAnswersTheRemovalText) {
  const std::string gone =
      R"({"error":"the /api/setup routes were removed in 0.24 — use /api/settings and /api/system/*"})";
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/setup"},         {"POST", "/api/setup/config"},  {"POST", "/api/setup/install"},
      {"GET", "/api/setup/service"}, {"POST", "/api/setup/service"}, {"DELETE", "/api/setup/service"},
  };
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(std::string(method) + " " + path);
    auto r = setup_removed(request(method, path, "text/plain", "not json"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404u);
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_EQ(r->body, gone);
  }
  auto other_method = setup_removed(request("GET", "/api/setup/config"));
  ASSERT_TRUE(other_method);
  EXPECT_EQ(other_method->status, 405u);
  EXPECT_EQ(setup_removed(request("", "/api/setup/config"))->status, 405u);
  EXPECT_FALSE(setup_removed(request("GET", "/api/setup/other")));
  EXPECT_FALSE(setup_removed(request("GET", "/api/settings")));
}

// The real installer and service code over folders of a test's own and a
// systemctl that answers from a table and records what it was asked.
class SystemAdaptersTest : public testing::Test {
 protected:
  SystemAdaptersTest() {
    fs::create_directories(root_ / "run-systemd-user");
    fs::create_directories(root_ / "linger");
    fs::create_directories(root_ / "build");
    std::ofstream(exe_) << "#!/bin/sh\n";
    // The plugins an installed program carries beside it, so that the
    // install's notes are only the ones these tests are about.
    for (const char* plugin : {"libcorvane_media.so", "libcorvane_keyring.so"})
      std::ofstream(root_ / "build" / plugin) << "";
    vars_ = {{"HOME", (root_ / "home").string()}, {"XDG_CONFIG_HOME", (root_ / "xdg").string()}, {"USER", "ann"}};
  }

  util::DirEnv dirs() {
    util::DirEnv d;
    d.var = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    d.user_home = [] { return std::optional<fs::path>(); };
    return d;
  }
  InstallEnv install_env() {
    return InstallEnv{[this]() {
                        ++copies_;
                        return install::install_binary_to(exe_, target());
                      },
                      dirs()};
  }
  install::ServiceEnv service_env() {
    install::ServiceEnv e;
    e.systemctl = [this](const std::vector<std::string>& args, std::chrono::milliseconds) {
      std::string line;
      for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
      calls_.push_back(line);
      auto it = answers_.find(line);
      return std::expected<install::ProcessOutput, std::string>(
          it == answers_.end() ? install::ProcessOutput{"", "", true} : it->second);
    };
    e.dirs = dirs();
    e.systemd_user_dir = root_ / "run-systemd-user";
    e.linger_dir = root_ / "linger";
    return e;
  }
  std::expected<json, SetupOpError> service(const json& r) {
    return service_op_adapter(service_env(), install_env())(r);
  }

  fs::path target() const { return root_ / "home" / ".local" / "bin" / "corvane"; }
  fs::path unit() const { return root_ / "xdg" / "systemd" / "user" / "corvane.service"; }

  test::TempDir root_;
  fs::path exe_ = root_ / "build" / "corvane";
  std::map<std::string, std::string> vars_;
  std::map<std::string, install::ProcessOutput> answers_;
  std::vector<std::string> calls_;
  int copies_ = 0;
};

TEST_F(SystemAdaptersTest, InstallReportsTheActionAndWhereTheTargetStands) {
  const auto op = install_op_adapter(install_env());
  auto first = op(json::object());  // PATH unset
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["action"], "installed");
  EXPECT_EQ((*first)["notes"], json::array({std::string(install::restart_note())}));
  EXPECT_EQ((*first)["path"]["status"], "absent");
  EXPECT_FALSE((*first)["path"]["hint"].get<std::string>().empty());
  EXPECT_EQ((*first)["source"], fs::canonical(exe_).string());
  EXPECT_EQ((*first)["target"], target().string());
  std::vector<std::string> keys;
  for (const auto& [k, v] : first->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "notes", "path", "source", "target"}));

  vars_["PATH"] = (root_ / "home" / ".local" / "bin").string() + ":/usr/bin";
  auto again = op(json::array());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["action"], "replaced");
  EXPECT_EQ((*again)["path"], json::parse(R"({"status":"on_path"})"));

  fs::create_directories(root_ / "early");
  std::ofstream(root_ / "early" / "corvane") << "x";
  vars_["PATH"] = (root_ / "early").string() + ":" + vars_["PATH"];
  exe_ = target();  // running from the install target itself
  auto current = op(nullptr);
  ASSERT_TRUE(current);
  EXPECT_EQ((*current)["action"], "already_current");
  EXPECT_EQ((*current)["notes"], json::array());
  EXPECT_EQ((*current)["path"], json({{"by", (root_ / "early" / "corvane").string()}, {"status", "shadowed"}}));

  const auto lost = install_op_adapter(InstallEnv{
      [] {
        return std::expected<install::InstallOutcome, install::InstallError>(std::unexpected(
            install::InstallError{install::InstallError::Kind::CurrentExe, "No such file or directory", {}, 2}));
      },
      dirs()})(json::object());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().status, 500u);
  EXPECT_EQ(lost.error().message, "cannot locate the running binary: No such file or directory");
}

TEST_F(SystemAdaptersTest, ServiceStatusAndUninstallGoToTheServiceManager) {
  answers_["--user is-active corvane.service"] = {"active\n", "", true};
  auto absent = service({{"op", "status"}, {"bind", "not an address"}});
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(absent->dump(), json({{"artifact", unit().string()},
                                  {"commands", json::array()},
                                  {"exe", nullptr},
                                  {"installed", false},
                                  {"manager", "systemd-user"},
                                  {"name", "corvane.service"},
                                  {"notes", json::array()},
                                  {"run_state", "stopped"},
                                  {"survives_logout", false},
                                  {"tls", false}})
                                .dump());
  EXPECT_TRUE(calls_.empty());
  ASSERT_TRUE(service({{"op", "install"}}));
  auto running = service({{"op", "status"}});
  ASSERT_TRUE(running);
  EXPECT_EQ((*running)["run_state"], "running");
  EXPECT_EQ((*running)["exe"], target().string());
  calls_.clear();
  auto removed = service({{"op", "uninstall"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["installed"], false);
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(calls_, (std::vector<std::string>{"--user disable --now corvane.service", "--user daemon-reload"}));
}

TEST_F(SystemAdaptersTest, ServiceInstallPlansOnLoopbackUnlessATokenAllowsMore) {
  auto plain = service({{"op", "install"}});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(copies_, 1) << "the install target held no program yet";
  std::ifstream in(unit());
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("\"--bind\" \"127.0.0.1:7823\""), std::string::npos) << text;
  EXPECT_NE(text.find(install::quote_unit_argument(target().string())), std::string::npos) << text;
  EXPECT_EQ(text.find("--tls"), std::string::npos);

  struct Case {
    json request;
    std::string error;  // empty: installed
    std::uint16_t status = 422;
  };
  const std::string refusal =
      "refusing to plan a service on non-loopback 0.0.0.0:7823: a token is required (set --token or "
      "CORVANE_WEB_TOKEN)";
  const Case cases[] = {
      {{{"op", "install"}, {"bind", "0.0.0.0:7823"}}, refusal},
      {{{"op", "install"}, {"bind", "0.0.0.0:7823"}, {"token", " \t "}}, refusal},
      {{{"op", "install"}, {"bind", "0.0.0.0:7823"}, {"token", 7}}, refusal},
      {{{"op", "install"}, {"bind", "0.0.0.0:7823"}, {"token", " t "}}, ""},
      {{{"op", "install"}, {"bind", "[::1]:9000"}}, ""},
      {{{"op", "install"}, {"bind", 80}}, ""},
      {{{"op", "install"}, {"bind", "localhost:80"}}, "bind is not a valid SocketAddr: invalid socket address syntax"},
      {{{"op", "restart"}}, "unknown service op: \"restart\" (expected install, status, or uninstall)"},
      {json::array({"install"}), "expected `op` in {status,install,uninstall}"},
      {{{"op", nullptr}}, "expected `op` in {status,install,uninstall}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto r = service(c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_TRUE(r.error().problems.empty());
  }
  EXPECT_EQ(copies_, 1) << "an installed program is used as it is";
}

TEST_F(SystemAdaptersTest, ServiceManagerFailuresKeepTheirStatus) {
  answers_["--user daemon-reload"] = {"", "Failed to connect to bus\n", false};
  auto failed = service({{"op", "install"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 500u);
  EXPECT_EQ(failed.error().message, "`systemctl --user daemon-reload` failed: Failed to connect to bus");
  EXPECT_EQ(failed.error().problems, std::vector<std::string>{"Failed to connect to bus"});
  EXPECT_TRUE(fs::exists(target())) << "the copy made before stays";

  fs::remove(root_ / "run-systemd-user");
  auto unsupported = service({{"op", "status"}});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().status, 501u);
  EXPECT_TRUE(unsupported.error().message.starts_with("no systemd user session here")) << unsupported.error().message;
  EXPECT_TRUE(unsupported.error().problems.empty());
}

}  // namespace
}  // namespace corvane::webserver
