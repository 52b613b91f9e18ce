#include "update.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::desktop::update {
namespace {

using namespace std::chrono_literals;
namespace ev = event;
namespace fx = effect;

TEST(UpdateStep, Table) {
  struct Case {
    const char* name;
    State state;
    Event event;
    State next;
    Effect effect;
  };
  const Case cases[] = {
      {"automatic check from idle", Idle{}, ev::Check{false}, Checking{std::nullopt, false}, fx::Check{}},
      {"the user joins a running automatic check", Checking{"1.1", false}, ev::Check{true}, Checking{"1.1", true},
       fx::None{}},
      {"a second user check is ignored", Checking{std::nullopt, true}, ev::Check{true}, Checking{std::nullopt, true},
       fx::None{}},
      {"a check keeps the offered version", Available{"1.1"}, ev::Check{true}, Checking{"1.1", true}, fx::Check{}},
      {"a check after a failed install", Failed{"1.1"}, ev::Check{false}, Checking{"1.1", false}, fx::Check{}},
      {"install what is offered", Available{"1.1"}, ev::Install{}, Downloading{"1.1"}, fx::Install{}},
      {"retry a failed install", Failed{"1.1"}, ev::Install{}, Downloading{"1.1"}, fx::Install{}},
      {"install with nothing offered", Idle{}, ev::Install{}, Idle{}, fx::None{}},
      {"install while installing", Installing{"1.1"}, ev::Install{}, Installing{"1.1"}, fx::None{}},
      {"check while downloading", Downloading{"1.1"}, ev::Check{true}, Downloading{"1.1"}, fx::None{}},
      {"found silently", Checking{std::nullopt, false}, ev::CheckDone{NewVersion{"1.2"}}, Available{"1.2"}, fx::None{}},
      {"found, told", Checking{"1.1", true}, ev::CheckDone{NewVersion{"1.2"}}, Available{"1.2"},
       fx::Notify{dialog::Available{"1.2"}}},
      {"up to date, told, after a failure", Checking{"1.1", true}, ev::CheckDone{UpToDate{}}, Idle{},
       fx::Notify{dialog::UpToDate{}}},
      {"up to date, silently", Checking{"1.1", false}, ev::CheckDone{UpToDate{}}, Idle{}, fx::None{}},
      {"a failed automatic check keeps what was offered", Checking{"1.1", false}, ev::CheckDone{CheckError{"dns"}},
       Available{"1.1"}, fx::None{}},
      {"a failed user check says so", Checking{"1.1", true}, ev::CheckDone{CheckError{"dns"}}, Available{"1.1"},
       fx::Notify{dialog::CheckFailed{"dns"}}},
      {"a failed check with nothing known", Checking{std::nullopt, true}, ev::CheckDone{CheckError{"dns"}}, Idle{},
       fx::Notify{dialog::CheckFailed{"dns"}}},
      {"a check result out of turn", Idle{}, ev::CheckDone{NewVersion{"1.2"}}, Idle{}, fx::None{}},
      {"downloaded: the version named then", Downloading{"1.1"}, ev::Downloaded{"1.3"}, Installing{"1.3"}, fx::None{}},
      {"downloaded out of turn", Available{"1.1"}, ev::Downloaded{"1.3"}, Available{"1.1"}, fx::None{}},
      {"install failed while installing", Installing{"1.3"}, ev::InstallDone{"disk full"}, Failed{"1.3"},
       fx::Notify{dialog::UpdateFailed{"disk full"}}},
      {"download failed", Downloading{"1.1"}, ev::InstallDone{"404"}, Failed{"1.1"},
       fx::Notify{dialog::UpdateFailed{"404"}}},
      {"nothing to install after all", Downloading{"1.1"}, ev::InstallDone{std::nullopt}, Idle{}, fx::None{}},
      {"install done out of turn", Failed{"1.1"}, ev::InstallDone{std::nullopt}, Failed{"1.1"}, fx::None{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [next, effect] = step(c.state, c.event);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(effect, c.effect);
  }
}

TEST(UpdateView, AndMenuLabelTable) {
  struct Case {
    State state;
    const char* view;  // JSON, "null" for none
    MenuLabel label;
  };
  const Case cases[] = {
      {Idle{}, "null", {"Check for updates…", true}},
      {Checking{std::nullopt, true}, "null", {"Checking for updates…", false}},
      {Checking{"1.1", false}, R"({"state":"available","version":"1.1"})", {"Checking for updates…", false}},
      {Available{"1.1"}, R"({"state":"available","version":"1.1"})", {"Update available — v1.1", true}},
      {Downloading{"1.1"}, R"({"state":"installing"})", {"Downloading v1.1…", false}},
      {Installing{"1.2"}, R"({"state":"installing"})", {"Installing v1.2…", false}},
      {Failed{"1.2"}, R"({"state":"failed","version":"1.2"})", {"Update to v1.2 failed — retry", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.text);
    const auto v = view(c.state);
    EXPECT_EQ(v ? v->to_json() : "null", c.view);
    EXPECT_EQ(menu_label(c.state), c.label);
  }
}

TEST(UpdateDue, Table) {
  const WallTime t{std::chrono::seconds(1'700'000'000)};
  EXPECT_FALSE(due(t, t));
  EXPECT_FALSE(due(t, t + 86399s));
  EXPECT_TRUE(due(t, t + 86400s));
  EXPECT_TRUE(due(t, t - 1s)) << "the clock went back";
}

// Records what the loop asks; checks and installs answer from scripts.
// The loop tests read it from their own thread, hence the lock.
class FakeUpdateSys final : public UpdateSys {
 public:
  CheckResult check() override {
    std::lock_guard lock(mutex_);
    ++checks_run;
    changed_.notify_all();
    if (checks.empty()) return UpToDate{};
    CheckResult r = checks.front();
    checks.erase(checks.begin());
    return r;
  }
  std::optional<std::string> install(std::function<void(std::string)> downloaded) override {
    if (download) downloaded(*download);
    return install_error;
  }
  void notify(const Dialog& d) override {
    std::lock_guard lock(mutex_);
    dialogs.push_back(d);
  }
  void render(const State& s) override {
    std::lock_guard lock(mutex_);
    rendered.push_back(menu_label(s).text);
  }
  void wait_for_checks(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return checks_run >= n; });
  }

  std::vector<CheckResult> checks;
  std::optional<std::string> download;
  std::optional<std::string> install_error;
  int checks_run = 0;
  std::vector<std::string> rendered;
  std::vector<Dialog> dialogs;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(UpdateProcessEffect, AnInstallThatFailsAfterItsDownload) {
  FakeUpdateSys sys;
  sys.download = "1.3";
  sys.install_error = "signature mismatch";
  State state = Downloading{"1.2"};
  WallTime last{};
  process_effect(sys, state, last, effect::Install{});
  EXPECT_EQ(state, State(Failed{"1.3"}));
  EXPECT_EQ(sys.rendered, (std::vector<std::string>{"Installing v1.3…", "Update to v1.3 failed — retry"}));
  EXPECT_EQ(sys.dialogs, (std::vector<Dialog>{dialog::UpdateFailed{"signature mismatch"}}));
  EXPECT_EQ(last, WallTime{}) << "only checks move the time of the last check";
}

// The check at start finds a version silently; the user's check then fails
// and says so, keeping the version offered.
TEST(UpdateLoop, ChecksAtStartAndOnRequest) {
  FakeUpdateSys sys;
  sys.checks = {NewVersion{"1.2"}, CheckError{"offline"}};
  const WallTime fixed{std::chrono::seconds(1'700'000'000)};
  auto [tx, rx] = channel<Event>();
  tx.send(event::Check{true});
  { auto gone = std::move(tx); }
  run_loop_with(sys, rx, 1h, [&] { return fixed; });
  EXPECT_EQ(sys.checks_run, 2);
  EXPECT_EQ(sys.rendered,
            (std::vector<std::string>{"Check for updates…", "Checking for updates…", "Update available — v1.2",
                                      "Checking for updates…", "Update available — v1.2"}));
  EXPECT_EQ(sys.dialogs, (std::vector<Dialog>{dialog::CheckFailed{"offline"}}));
}

// Wake-ups check only when a day has passed since the last check, or when
// the clock went back.
TEST(UpdateLoop, AutomaticChecksWhenDue) {
  FakeUpdateSys sys;
  std::atomic<long> wall_s{1'700'000'000};
  auto [tx, rx] = channel<Event>();
  std::thread loop([&, rx = std::move(rx)]() mutable {
    run_loop_with(sys, rx, 2ms, [&] { return WallTime{std::chrono::seconds(wall_s.load())}; });
  });
  sys.wait_for_checks(1);
  wall_s += 86400;
  sys.wait_for_checks(2);
  wall_s -= 5;
  sys.wait_for_checks(3);
  { auto gone = std::move(tx); }
  loop.join();
  EXPECT_EQ(sys.checks_run, 3);
}

}  // namespace
}  // namespace corvane::desktop::update
