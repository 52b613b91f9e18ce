/*
 * Checks what session_deps_in builds from different "general" settings, and that the boot notices
 * are handed out once. The first test runs a table of settings through the builder, compares the
 * optional parts and the captured log with what each case expects, then tries the turn-end channel
 * with and without a listener. The second lets several threads compete for the notices.
 */
#include "boot/deps_builder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "log/log.h"
#include "mcp/server_handle.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::boot {
namespace {

namespace fs = std::filesystem;

const std::string kBase = test::kOneProfileConfig;

// `general` is appended to the base configuration as text, so it has to be a complete top-level
// section of its own, or empty for the defaults.
DepsInput input(const std::string& general) {
  auto config = config::Config::parse({"/c/config.yaml", kBase + general}, std::nullopt, {});
  // A broken fixture fails the test by the exception.
  return DepsInput{net::ClientBuilder().build(),
                   std::move(config).value(),
                   {},
                   std::make_shared<const session::McpServers>(),
                   {"a", "b"},
                   "work",
                   tools::shell::ShellKind{tools::shell::ShellKind::Kind::Posix, "/bin/sh"}};
}

TEST(SessionDeps, FromTheSettings) {
  test::TempDir dir;
  // The success line is logged at info level; the filter has to let that through for this target,
  // or the cases with a store would find nothing.
  log::init(log::EnvFilter::parse("corvane::boot=info"), log::Output::Stderr);
  struct Case {
    std::string name, general;
    bool turn_end, storage;
    std::string log;  // expected in the log, empty: nothing about storage
  };
  const std::string custom = (dir / "custom").string();
  const Case cases[] = {
      {"defaults", "", true, true, "Conversation storage enabled at: \"" + (dir / "convos").string() + "\""},
      {"own folder", "general:\n  conversation: {storage_dir: \"" + custom + "\"}\n", true, true,
       "Conversation storage enabled at: \"" + custom + "\""},
      {"no notifications, no saving",
       "general:\n  notifications: {enabled: false}\n  conversation: {auto_save: false}\n", false, false, ""},
      {"store cannot be opened",
       "general:\n  conversation: {storage_dir: \"" + (dir / "file" / "sub").string() + "\"}\n", true, false,
       "WARN corvane::boot: Failed to create conversation storage at \"" + (dir / "file" / "sub").string() + "\": "},
  };
  // With a regular file at "file", the folder "file/sub" cannot be created, which makes the last
  // case's store fail to open.
  std::ofstream(dir / "file") << "a file, not a folder";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    auto deps = session_deps_in(input(c.general), dir / "up", dir / "convos");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(deps->turn_end.has_value(), c.turn_end);
    EXPECT_EQ(deps->storage != nullptr, c.storage);
    if (c.log.empty()) {
      // Both storage messages, success and failure, contain this word, so its absence shows that
      // neither was logged.
      EXPECT_EQ(logged.find("storage"), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
    }
    EXPECT_EQ(deps->uploads.root, dir / "up");
    EXPECT_EQ(deps->uploads.limits, config::UploadsConfig{});
    EXPECT_EQ(deps->pinned_profile, "work");
    // Asserted rather than expected, because the next check dereferences the optional.
    ASSERT_TRUE(deps->shell);
    EXPECT_EQ(deps->shell->path, "/bin/sh");
    EXPECT_TRUE(deps->mcp_servers);
  }
  // No receiving end is kept: until a listener subscribes, a notice is lost.
  auto deps = session_deps_in(input(""), dir / "up", dir / "convos");
  ASSERT_TRUE(deps->turn_end);
  EXPECT_FALSE(deps->turn_end->send(state::TurnEnd{}));
  auto listener = deps->turn_end->subscribe();
  EXPECT_EQ(deps->turn_end->send(state::TurnEnd{}), 1u);
  // Puts a filter that logs nothing in place of the one set above, which would otherwise outlast
  // this test.
  log::init(log::EnvFilter::parse(""), log::Output::Stderr);
}

TEST(SessionDeps, BootNoticesGoToExactlyOneTaker) {
  auto deps = session_deps_in(input("general:\n  conversation: {auto_save: false}\n"), "/up", "/convos");
  std::vector<std::vector<std::string>> taken(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of `taken`, which has its full size before the first
  // thread starts, so the results need no lock and the references stay valid. They are read only
  // after every join.
  for (auto& t : taken) threads.emplace_back([&] { t = deps->take_boot_notices(); });
  for (auto& t : threads) t.join();
  int with = 0;
  for (const auto& t : taken) {
    if (t.empty()) continue;
    ++with;
    EXPECT_EQ(t, (std::vector<std::string>{"a", "b"}));
  }
  // One thread got both notices and the other seven got an empty list; a count of 0 would mean
  // lost notices, 2 or more a repeated hand-out.
  EXPECT_EQ(with, 1);
}

}  // namespace
}  // namespace corvane::boot
