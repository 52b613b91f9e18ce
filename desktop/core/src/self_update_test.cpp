/*
 * Runs the updater against a local HTTPS server, with packages signed by keys made for the tests.
 * The fixture holds an old image, two signing keys, a CA and the server; publish() sets up a
 * release there and config() points an updater at it. Its tests compare the texts that come back
 * and then look at the image, which a refused release must leave alone. One test drives the real
 * loop into a failed install, and another runs a whole install and restart in a separate process.
 * The tests outside the fixture cover https_get, the dialog texts, the build switch and
 * signed_version.
 */
#include "self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "../tests/update_test_support.h"
#include "https_get.h"
#include "log.h"

namespace corvane::desktop::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::MinisignKey;
using testing::TempDir;
using testing::TestCa;

constexpr const char* kRunning = "0.30.0";
constexpr const char* kOldImage = "#!/bin/sh\necho old image\n";
// A script is enough of an image to be executed. It prints $0 and $#, which shows the path it was
// started by and how many arguments it got.
constexpr const char* kNewImage = "#!/bin/sh\necho \"new image started as $0 $#\"\n";

class RecordingDisplay final : public UpdateDisplay {
 public:
  void message(const std::string& title, const std::string& text) override { messages.push_back(title + ": " + text); }
  // Adds one entry to `labels` and one to `views`, so equal indexes belong to the same render. A
  // render without a banner is recorded as "null".
  void publish(const std::optional<UpdateView>& view, const MenuLabel& label) override {
    labels.push_back(label.text);
    views.push_back(view ? view->to_json() : "null");
  }
  std::vector<std::string> messages, labels, views;
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::spit(image_, kOldImage);
    fs::permissions(image_, fs::perms(0755));
  }

  // Publishes a release: the manifest announcing `announced`, the package
  // `served` at /pkg with a signature of `signed_content` by `key`.
  void publish(std::string_view announced, const MinisignKey& key, std::string_view comment,
               std::string_view signed_content = kNewImage, std::optional<std::string> served = std::nullopt) {
    // Kept in dir_ and not beside the image, so that the image's folder shows just what an install
    // left there.
    const auto file = dir_ / "release.AppImage";
    testing::spit(file, signed_content);
    const std::string sig = key.sign(file, comment);
    // `served` is given when the package on the server should differ from the one that was signed;
    // otherwise both are the same bytes.
    server_.route("/pkg", {200, served.value_or(std::string(signed_content)), ""});
    nlohmann::ordered_json m;
    m["version"] = announced;
    m["platforms"][std::string(kPlatform)] = {{"url", server_.url("/pkg")}, {"signature", sig}};
    server_.route("/corvane/latest.json", {200, m.dump(), ""});
  }

  [[nodiscard]] UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_.url("/corvane/latest.json");
    c.public_key = ours_.encoded();
    c.running_version = kRunning;
    c.image = image_;
    // The server's certificate comes from this CA, which the system's store does not have, so
    // without this line the requests would fail on the certificate.
    c.ca_file = ca_.ca_cert;
    return c;
  }

  // The image is the old one, executable, and nothing was left beside it.
  void expect_old_image_in_place() {
    EXPECT_EQ(testing::slurp(image_), kOldImage);
    EXPECT_EQ(fs::status(image_).permissions(), fs::perms(0755));
    // replace_image() ends the name of its temporary file in ".tmp", so one left behind by a
    // failed install would show up here.
    for (const auto& e : fs::directory_iterator(image_.parent_path())) {
      EXPECT_FALSE(e.path().filename().native().ends_with(".tmp")) << e.path();
    }
  }

  // Members are initialized in this order, and it matters: the keys and the CA are written into
  // dir_, image_ is a path in image_dir_, and server_ needs the certificate and key of ca_.
  TempDir dir_;
  TempDir image_dir_;
  fs::path image_ = image_dir_ / "Corvane.AppImage";
  MinisignKey ours_ = MinisignKey::make(dir_.path(), "ours");
  MinisignKey theirs_ = MinisignKey::make(dir_.path(), "theirs");
  TestCa ca_ = TestCa::make(dir_.path());
  HttpsTestServer server_{ca_.cert, ca_.key};
  RecordingDisplay display_;
};

// Flattens the result into one string, so that a table can hold a version, "up to date" and an
// error text in the same column. A new version 1.0.0 becomes "new 1.0.0".
std::string describe(const CheckResult& r) {
  if (const auto* v = std::get_if<NewVersion>(&r)) return "new " + v->version;
  if (std::holds_alternative<UpToDate>(r)) return "up to date";
  return std::get<CheckError>(r).text;
}

// Every release that must not be installed: the check and the install say
// why, and the running image stays as it was.
TEST_F(SelfUpdateTest, RefusedReleasesTable) {
  const std::string tampered = std::string(kNewImage) + "echo tampered\n";
  struct Case {
    const char* name;
    std::function<void()> release;
    std::string check;                   // "new v", "up to date" or the error text
    std::optional<std::string> install;  // the error text; none: nothing to install
  };
  // Read from the key files, because the error for a wrong key names both ids.
  const std::string their_id = [&] {
    return minisign::key_id_text(minisign::parse_public_key(testing::slurp(theirs_.pub))->key_id);
  }();
  const std::string our_id = minisign::key_id_text(minisign::parse_public_key(testing::slurp(ours_.pub))->key_id);
  // The two expected texts differ where the fault is in the package itself: check() does not fetch
  // it and still says "new 1.0.0", and the install then fails. Faults in the manifest or the
  // signed version stop both with the same text. For a release that is not newer, the install has
  // nothing to report.
  const Case cases[] = {
      {"the running version", [&] { publish(kRunning, ours_, "version:0.30.0"); }, "up to date", std::nullopt},
      {"an older version", [&] { publish("0.29.9", ours_, "version:0.29.9"); }, "up to date", std::nullopt},
      {"tampered file", [&] { publish("1.0.0", ours_, "version:1.0.0", kNewImage, tampered); }, "new 1.0.0",
       "update signature does not match the downloaded file"},
      {"wrong key id", [&] { publish("1.0.0", theirs_, "version:1.0.0"); },
       "update signature is by key " + their_id + ", not by the trusted key " + our_id,
       "update signature is by key " + their_id + ", not by the trusted key " + our_id},
      {"a lower signed version behind a newer announcement", [&] { publish("9.0.0", ours_, "version:0.1.0"); },
       "update v0.1.0 is not newer than the running v0.30.0", "update v0.1.0 is not newer than the running v0.30.0"},
      {"announcement and signature disagree", [&] { publish("2.0.0", ours_, "version:1.0.0"); },
       "the release manifest announces v2.0.0 but its signature is for v1.0.0",
       "the release manifest announces v2.0.0 but its signature is for v1.0.0"},
      {"no signed version", [&] { publish("1.0.0", ours_, "timestamp:1\tfile:x"); },
       "update signature's trusted comment names no version", "update signature's trusted comment names no version"},
      {"package redirected to http",
       [&] {
         // Sets up a good release first; the next line then replaces the package's route alone, so
         // the release is still offered. In the other order publish() would overwrite the
         // redirect.
         publish("1.0.0", ours_, "version:1.0.0");
         server_.route("/pkg", {302, "", "http://127.0.0.1:1/pkg"});
       },
       "new 1.0.0", server_.url("/pkg") + ": redirected to an address that is not https"},
      {"package missing",
       [&] {
         publish("1.0.0", ours_, "version:1.0.0");
         server_.route("/pkg", {404, "gone", ""});
       },
       "new 1.0.0", server_.url("/pkg") + ": HTTP 404"},
      {"manifest not JSON",
       [&] {
         // Replaces just the manifest. The package route of an earlier case stays, but the check
         // fails before it is asked for.
         server_.route("/corvane/latest.json", {200, "<html>", ""});
       },
       "malformed release manifest: not a JSON object", "malformed release manifest: not a JSON object"},
      {"no package for this platform",
       [&] {
         // The version is newer than the running one, so the check gets as far as the empty
         // platforms object.
         server_.route("/corvane/latest.json", {200, R"({"version":"1.0.0","platforms":{}})", ""});
       },
       "the release v1.0.0 has no package for " + std::string(kPlatform),
       "the release v1.0.0 has no package for " + std::string(kPlatform)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.release();
    // The quitting flag can be null because neither check() nor install() looks at it. The
    // shutdown callback belongs after a successful replacement, so a call to it fails the test.
    ShellUpdateSys sys(config(), display_, nullptr, [] { ADD_FAILURE() << "shut down after a refused release"; });
    EXPECT_EQ(describe(sys.check()), c.check);
    bool downloaded = false;
    EXPECT_EQ(sys.install([&](std::string) { downloaded = true; }), c.install);
    // Holds for the tampered package too: its bytes did arrive, but the callback waits until the
    // signature has matched.
    EXPECT_FALSE(downloaded) << "reported as downloaded";
    expect_old_image_in_place();
  }
}

TEST_F(SelfUpdateTest, InstallsThatCannotStartOrFinish) {
  publish("1.0.0", ours_, "version:1.0.0");
  auto capped = config();
  // The new image is longer than 10 bytes, so its download is cut off. The manifest has a limit of
  // its own and still gets through.
  capped.max_package_bytes = 10;
  auto no_image = config();
  no_image.image.clear();
  auto plain_endpoint = config();
  // Refused for its scheme before any connection is made, so nothing has to listen at this
  // address.
  plain_endpoint.endpoint = "http://127.0.0.1:1/corvane/latest.json";
  const std::pair<UpdaterConfig, std::string> cases[] = {
      {capped, server_.url("/pkg") + ": larger than 10 bytes"},
      {no_image, "not running from an AppImage: APPIMAGE is not set"},
      {plain_endpoint, "the update endpoint is not an https address: http://127.0.0.1:1/corvane/latest.json"},
  };
  for (const auto& [c, want] : cases) {
    SCOPED_TRACE(want);
    ShellUpdateSys sys(c, display_, nullptr, [] { ADD_FAILURE(); });
    EXPECT_EQ(sys.install([](std::string) {}), want);
    expect_old_image_in_place();
  }
}

// The loop with the real system: the release found by the automatic check
// at start is offered silently; its install fails on the signature and
// shows the failure in the dialog, the banner and the tray item.
TEST_F(SelfUpdateTest, FailedInstallThroughTheLoop) {
  // The served package is one character longer than the signed one: the check accepts the release
  // and the verification after the download does not.
  publish("1.0.0", ours_, "version:1.0.0", kNewImage, std::string(kNewImage) + "#");
  ShellUpdateSys sys(config(), display_, std::make_shared<std::atomic<bool>>(false), [] { ADD_FAILURE(); });
  // The install request is queued and the sender is gone before the loop starts. The loop
  // therefore makes its automatic check, handles the one event and returns, where an open sender
  // would keep it waiting.
  auto [tx, rx] = channel<Event>();
  (void)tx.send(event::Install{});
  { auto gone = std::move(tx); }
  // An hour is far longer than the test takes, so no second automatic check adds labels to the
  // list.
  run_loop_with(sys, rx, 1h);
  // No "Installing" label comes between the download and the failure, because the package never
  // passed verification.
  EXPECT_EQ(display_.labels,
            (std::vector<std::string>{"Check for updates…", "Checking for updates…", "Update available — v1.0.0",
                                      "Downloading v1.0.0…", "Update to v1.0.0 failed — retry"}));
  EXPECT_EQ(display_.views.back(), R"({"state":"failed","version":"1.0.0"})");
  EXPECT_EQ(
      display_.messages,
      (std::vector<std::string>{"Update failed: Update failed: update signature does not match the downloaded file"}));
  expect_old_image_in_place();
}

TEST_F(SelfUpdateTest, RenderDuringShutdownChangesNothing) {
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  ShellUpdateSys sys(config(), display_, quitting, [] {});
  sys.render(Available{"1.0.0"});
  // The flag is shared with `sys`, so the next render sees it and returns before it publishes; the
  // one label is from the render before.
  quitting->store(true);
  sys.render(Failed{"1.0.0"});
  EXPECT_EQ(display_.labels, (std::vector<std::string>{"Update available — v1.0.0"}));
}

// The whole install as the program does it, in a process of its own: the
// new image is verified, renamed over the old one, the backend stopped,
// and the new image executed in place of the process.
TEST_F(SelfUpdateTest, InstallReplacesByRenameAndRestarts) {
  publish("1.0.0", ours_, "version:1.0.0");
  // Held open: a rename leaves this file as it was, a write in place would not.
  const int old_fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  const auto out = dir_ / "driver.out";
  // The shell splits this line and nothing in it is quoted, so the paths must not contain spaces
  // or shell characters. APPIMAGE is set for the driver alone, not for the test's own process.
  const std::string command = "APPIMAGE=" + image_.native() + " " + UPDATE_DRIVER + " " +
                              server_.url("/corvane/latest.json") + " " + ours_.encoded() + " " + ca_.ca_cert.native() +
                              " " + kRunning + " >" + out.native() + " 2>" + (dir_ / "driver.err").native();
  // An exec keeps the process, so a status of 0 is that of the new image's script. Had the exec
  // failed, install() would have ended the process with status 1.
  EXPECT_EQ(std::system(command.c_str()), 0) << testing::slurp(dir_ / "driver.err");
  // The order is part of the test: "shut down" must come before the new image's line. That line
  // lands in the same file because standard output stays open across the exec, and its 0 is the
  // number of arguments.
  EXPECT_EQ(testing::slurp(out), "render: Check for updates… | null\n"
                                 "render: Checking for updates… | null\n"
                                 "render: Update available — v1.0.0 | {\"state\":\"available\",\"version\":\"1.0.0\"}\n"
                                 "render: Downloading v1.0.0… | {\"state\":\"installing\"}\n"
                                 "render: Installing v1.0.0… | {\"state\":\"installing\"}\n"
                                 "shut down\n"
                                 "new image started as " +
                                     image_.native() + " 0\n");
  EXPECT_EQ(testing::slurp(image_), kNewImage);
  EXPECT_EQ(fs::status(image_).permissions(), fs::perms(0755));
  char buf[64] = {};
  // Reads at most 63 bytes into a zeroed buffer of 64, so the text stays terminated; the old image
  // has 25. The old file lives on through this descriptor although its name now leads to the new
  // one.
  EXPECT_EQ(::pread(old_fd, buf, sizeof buf - 1, 0), static_cast<ssize_t>(std::strlen(kOldImage)));
  EXPECT_STREQ(buf, kOldImage);
  ::close(old_fd);
  EXPECT_NE(testing::slurp(dir_ / "driver.err").find("installed v1.0.0; restarting"), std::string::npos);
  // The image is the one entry in its folder, so the temporary file is gone as well.
  for (const auto& e : fs::directory_iterator(image_dir_.path())) EXPECT_EQ(e.path(), image_);
}

TEST(HttpsGet, TransfersTable) {
  TempDir dir;
  const auto ca = TestCa::make(dir.path());
  HttpsTestServer server(ca.cert, ca.key);
  server.route("/ok", {200, "body", ""});
  server.route("/to-https", {302, "", server.url("/ok")});
  server.route("/to-http", {301, "", "http://127.0.0.1:1/ok"});
  // Redirects to itself, so the transfer ends by the limit on redirects.
  server.route("/loop", {302, "", server.url("/loop")});
  struct Case {
    std::string path;
    bool trust = true;
    std::string want;  // the body, or the error's text after the URL
  };
  const Case cases[] = {
      {"/ok", true, "body"},
      {"/to-https", true, "body"},
      {"/to-http", true, "redirected to an address that is not https"},
      {"/loop", true, "Maximum (5) redirects followed"},
      {"/missing", true, "HTTP 404"},
      {"/big", true, "larger than 8 bytes"},
  };
  // These are 10 characters, two more than the limit of 8 in the requests below; "body" with its 4
  // fits.
  server.route("/big", {200, "nine bytes", ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = https_get(server.url(c.path), {8, 10s}, ca.ca_cert);
    // An error is expected to start with the URL and a body is not, so a body where an error is
    // wanted, or the reverse, does not compare equal.
    EXPECT_EQ(r ? *r : r.error(), r ? c.want : server.url(c.path) + ": " + c.want);
  }
  // Our CA is not in the system's store.
  const auto untrusted = https_get(server.url("/ok"), {8, 10s}, std::nullopt);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  // Refused for its scheme, so no server is needed here.
  EXPECT_EQ(https_get("http://127.0.0.1:1/ok", {8, 10s}, ca.ca_cert).error(),
            "http://127.0.0.1:1/ok: not an https address");
}

TEST(SelfUpdate, DialogTexts) {
  struct Case {
    Dialog dialog;
    DialogText want;
  };
  const Case cases[] = {
      {dialog::UpToDate{}, {"Up to date", "You're up to date (v0.30.0)"}},
      {dialog::CheckFailed{"dns"}, {"Update check failed", "Couldn't check for updates: dns"}},
      {dialog::UpdateFailed{"disk full"}, {"Update failed", "Update failed: disk full"}},
      {dialog::Available{"1.0.0"},
       {"Update available", "Corvane v1.0.0 is available. Use the update banner in the Corvane window to install it."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog_text(c.dialog, "0.30.0"), c.want);
  }
}

TEST(SelfUpdate, EnabledOnlyForAnAppImageReleaseBuild) {
  std::vector<std::string> lines;
  // The sink collects whole lines with their target, so the test also fixes the name they are
  // logged under.
  log::set_sink([&](log::Level, std::string_view target, std::string_view text) {
    lines.push_back(std::string(target) + ": " + std::string(text));
  });
  struct Case {
    std::optional<Bundle> bundle;
    bool debug;
    bool enabled;
    const char* line;
  };
  // Each condition fails once by itself: a release build without a bundle, then an AppImage that
  // is a debug build. When both hold, nothing may be logged, which the null line stands for.
  const Case cases[] = {
      {std::nullopt, false, false, "corvane_desktop::updater: updater disabled: bundle=None, debug=false"},
      {Bundle::AppImage, true, false, "corvane_desktop::updater: updater disabled: bundle=Some(AppImage), debug=true"},
      {Bundle::AppImage, false, true, nullptr},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(updater_enabled(c.bundle, c.debug), c.enabled);
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
  // The sink refers to `lines`, which ends with this test, so it must be removed before that.
  log::set_sink(nullptr);
  EXPECT_FALSE(supported(std::nullopt));
  EXPECT_TRUE(supported(Bundle::AppImage));
}

TEST(SelfUpdate, SignedVersionTable) {
  // The version may stand in any field but has to begin it, so "file:version:1.2.3" does not
  // count. A leading "v" is not part of a semantic version, and an empty comment is one empty
  // field without a version.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"version:1.2.3", "1.2.3"},
      {"timestamp:1700000000\tversion:1.2.3-rc.1\tfile:x", "1.2.3-rc.1"},
      {"timestamp:1700000000\tfile:version:1.2.3", std::nullopt},
      {"version:v1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, want] : cases) {
    SCOPED_TRACE(comment);
    const auto v = signed_version(comment);
    EXPECT_EQ(v ? std::optional<std::string>(v->to_string()) : std::nullopt, want);
  }
}

}  // namespace
}  // namespace corvane::desktop::update
