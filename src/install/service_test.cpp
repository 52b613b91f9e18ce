#include "install/service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/temp_dir.h"

namespace corvane::install {
namespace {

namespace fs = std::filesystem;

// A machine with a user manager, folders of its own and a systemctl that
// answers from a script and records what it was asked.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "run-systemd-user");
    fs::create_directories(root_ / "linger");
    vars_ = {{"HOME", (root_ / "home").string()}, {"XDG_CONFIG_HOME", (root_ / "xdg").string()}, {"USER", "ann"}};
  }

  ServiceEnv env() {
    ServiceEnv e;
    e.systemctl = [this](const std::vector<std::string>& args, std::chrono::milliseconds) {
      std::string line;
      for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
      calls_.push_back(line);
      auto it = answers_.find(line);
      return std::expected<ProcessOutput, std::string>(it == answers_.end() ? ProcessOutput{"", "", true} : it->second);
    };
    e.dirs.var = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    e.dirs.user_home = [] { return std::optional<fs::path>(); };
    e.systemd_user_dir = root_ / "run-systemd-user";
    e.linger_dir = root_ / "linger";
    return e;
  }

  fs::path unit() const { return root_ / "xdg" / "systemd" / "user" / "corvane.service"; }

  static ServicePlan plan(bool tls = false) {
    ServicePlan p{"/home/ann/.local/bin/corvane", {"127.0.0.1", 7823, false}, std::nullopt, {}, true, tls};
    return p;
  }

  test::TempDir root_;
  std::map<std::string, std::string> vars_;
  std::map<std::string, ProcessOutput> answers_;
  std::vector<std::string> calls_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(ServiceTest, InstallWritesTheUnitAndReports) {
  answers_["--user is-active corvane.service"] = {"activating\n", "", false};
  auto report = service_op(InstallOp{plan()}, env());
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(read(unit()), *render_unit(plan()));
  struct stat st {};
  ASSERT_EQ(::stat(unit().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"--user daemon-reload", "--user enable --now corvane.service",
                                              "--user is-active corvane.service"}));
  EXPECT_EQ(format_service_report(*report),
            "Manager:   systemd-user\n"
            "Name:      corvane.service\n"
            "Artifact:  " +
                unit().string() +
                "\n"
                "Installed: true\n"
                "Exec:      /home/ann/.local/bin/corvane\n"
                "State:     unknown\n"
                "TLS:       off\n"
                "Survives logout: false\n"
                "Commands:\n"
                "  $ systemctl --user daemon-reload\n"
                "  $ systemctl --user enable --now corvane.service\n"
                "Notes:\n"
                "  - Unit written to " +
                unit().string() +
                "\n"
                "  - The service starts when you log in. To keep it running after logout / at boot, run once: loginctl "
                "enable-linger $USER (asks for admin).\n");
}

TEST_F(ServiceTest, InstallWithLingerAndTlsAndAFailedReload) {
  std::ofstream(root_ / "linger" / "ann") << "";
  answers_["--user is-active corvane.service"] = {"active\n", "", true};
  auto report = service_op(InstallOp{plan(true)}, env());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->survives_logout);
  EXPECT_TRUE(report->tls);
  EXPECT_EQ(report->run_state, RunState::Running);
  EXPECT_EQ(report->notes, std::vector<std::string>{"Unit written to " + unit().string()});

  calls_.clear();
  fs::remove(unit());
  answers_["--user daemon-reload"] = {"", "Failed to connect to bus\n", false};
  auto failed = service_op(InstallOp{plan()}, env());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "`systemctl --user daemon-reload` failed: Failed to connect to bus");
  EXPECT_TRUE(fs::exists(unit()));  // a failed install keeps what it wrote
  EXPECT_EQ(calls_, std::vector<std::string>{"--user daemon-reload"});
}

TEST_F(ServiceTest, InstallRefusesAValueThatWouldAddADirective) {
  ServicePlan p = plan(true);
  p.tls_names = {"box\nExecStartPre=/bin/evil"};
  auto failed = service_op(InstallOp{p}, env());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, InstallError::Kind::Refused);
  EXPECT_EQ(
      failed.error().to_string(),
      R"(refusing to write the unit: TLS name "box\nExecStartPre=/bin/evil" holds a control character or line break)");
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ServiceTest, UninstallWithAndWithoutAUnit) {
  answers_["--user disable --now corvane.service"] = {"", "Unit file corvane.service does not exist.\n", false};
  auto none = service_op(UninstallOp{}, env());
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(none->commands, (std::vector<std::string>{"systemctl --user disable --now corvane.service",
                                                      "systemctl --user daemon-reload"}));
  EXPECT_FALSE(none->installed);
  EXPECT_EQ(none->run_state, RunState::Stopped);

  ASSERT_TRUE(service_op(InstallOp{plan()}, env()));
  ASSERT_TRUE(fs::exists(unit()));
  auto removed = service_op(UninstallOp{}, env());
  ASSERT_TRUE(removed);
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(format_service_report(*removed),
            "Manager:   systemd-user\nName:      corvane.service\nArtifact:  " + unit().string() +
                "\nInstalled: false\nState:     stopped\nTLS:       off\nSurvives logout: false\nCommands:\n"
                "  $ systemctl --user disable --now corvane.service\n  $ systemctl --user daemon-reload\n");
}

TEST_F(ServiceTest, StatusReadsTheUnit) {
  auto none = service_op(StatusOp{}, env());
  ASSERT_TRUE(none);
  EXPECT_EQ(format_service_report(*none),
            "Manager:   systemd-user\nName:      corvane.service\nArtifact:  " + unit().string() +
                "\nInstalled: false\nState:     stopped\nTLS:       off\n"
                "Survives logout: false\n");
  EXPECT_TRUE(calls_.empty());

  fs::create_directories(unit().parent_path());
  const std::pair<std::string, RunState> states[] = {
      {"failed\n", RunState::Stopped}, {"activating\n", RunState::Unknown}, {"active\n", RunState::Running}};
  for (const auto& [out, state] : states) {
    SCOPED_TRACE(out);
    std::ofstream(unit()) << "[Service]\nExecStart=\"/opt/my apps/corvane\" --tls-name x\n";
    answers_["--user is-active corvane.service"] = {out, "", false};
    auto r = service_op(StatusOp{}, env());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->installed);
    EXPECT_EQ(r->exec, fs::path("/opt/my apps/corvane"));
    EXPECT_FALSE(r->tls);
    EXPECT_EQ(r->run_state, state);
    EXPECT_EQ(r->commands, std::vector<std::string>{"systemctl --user is-active corvane.service"});
    EXPECT_EQ(r->notes, std::vector<std::string>{std::string(linger_note())});
  }
  std::ofstream(unit()) << "[Service]\nExecStart=/usr/bin/corvane --tls\n";
  auto tls = service_op(StatusOp{}, env());
  ASSERT_TRUE(tls);
  EXPECT_TRUE(tls->tls);
}

TEST_F(ServiceTest, NoUserManagerAndLingerNames) {
  fs::remove(root_ / "run-systemd-user");
  const std::string text =
      "no systemd user session here (WSL1, container, runit/s6/OpenRC) — start Corvane from your own init system, "
      "or write the unit by hand to " +
      unit().string();
  for (const ServiceOp& op : {ServiceOp{StatusOp{}}, ServiceOp{UninstallOp{}}, ServiceOp{InstallOp{plan()}}}) {
    auto r = service_op(op, env());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), text);
  }
  EXPECT_TRUE(calls_.empty());

  std::ofstream(root_ / "linger" / "bob") << "";
  struct Case {
    std::optional<std::string> user, logname;
    bool lingers;
  };
  const Case cases[] = {
      {"bob", std::nullopt, true},
      {std::nullopt, "bob", true},
      {" ", "bob", false},
      {"ann", "bob", false},
      {"../linger/bob", std::nullopt, false},
  };
  for (const auto& c : cases) {
    vars_.erase("USER");
    vars_.erase("LOGNAME");
    if (c.user) vars_["USER"] = *c.user;
    if (c.logname) vars_["LOGNAME"] = *c.logname;
    EXPECT_EQ(linger_enabled(env()), c.lingers) << c.user.value_or("-") << " " << c.logname.value_or("-");
  }
}

}  // namespace
}  // namespace corvane::install
