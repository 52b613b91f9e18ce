/*
 * Checks the systemctl wrapper at two levels. Most tests feed fixed bytes or fake ProcessRunners
 * to the decoding, parsing and error text, so they need no systemd; the last one starts real
 * processes through run_process to check the pipes, the output cap, the exit status and the time
 * limit.
 */
#include "install/systemctl.h"

#include <gtest/gtest.h>

namespace corvane::install {
namespace {

using namespace std::chrono_literals;

TEST(Systemctl, DecodeOutput) {
  struct Case {
    std::string bytes, text;
  };
  // Inputs holding zero bytes are built with an explicit length, since a plain literal would stop
  // at the first zero. "a\xff" and "b" are separate literals because \xffb would be read as one
  // hex escape.
  const Case cases[] = {
      {"active\n", "active\n"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {std::string("\xFF\xFEh\0i", 5), "h"},                             // odd last byte dropped
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\xFF\xFE\x00\xD8x\0", 6), "\xEF\xBF\xBDx"},          // a lone surrogate
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_output(c.bytes), c.text);
  }
}

TEST(Systemctl, ParseIsActive) {
  // Matching is exact after trimming: "activating" contains "active" and "Active" differs only in
  // case, yet both are Unknown.
  const std::pair<std::string_view, RunState> cases[] = {
      {"active\n", RunState::Running},   {"inactive", RunState::Stopped},
      {" failed \n", RunState::Stopped}, {"deactivating", RunState::Stopped},
      {"activating", RunState::Unknown}, {"reloading", RunState::Unknown},
      {"", RunState::Unknown},           {"Active", RunState::Unknown},
  };
  for (const auto& [out, state] : cases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(parse_is_active(out), state);
  }
}

TEST(Systemctl, RequireOkDetail) {
  struct Case {
    std::string out, err, text;
  };
  // Standard error wins when it holds text; one made only of whitespace counts as empty and lets
  // standard output through.
  const Case cases[] = {
      {"ignored", "  Unit not found.\n", "`systemctl --user x` failed: Unit not found."},
      {"  only stdout\n", " \n", "`systemctl --user x` failed: only stdout"},
      {"", "", "`systemctl --user x` failed: exited non-zero with no output"},
  };
  for (const auto& c : cases) {
    CommandRun r{"systemctl --user x", c.out, c.err, false};
    auto checked = r.require_ok();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), c.text);
  }
  // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_TRUE((CommandRun{"systemctl", "", "", true}.require_ok()));
}

TEST(Systemctl, RunNamesTheCommandAndDecodes) {
  std::vector<std::string> seen;
  ProcessRunner ok = [&](const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    seen = args;
    EXPECT_EQ(limit, kSystemctlLimit);
    // Each stream is decoded on its own: standard output is UTF-8 with one bad byte, while
    // standard error carries a UTF-16 mark.
    return std::expected<ProcessOutput, std::string>(ProcessOutput{"out\xff", std::string("\xFF\xFEo\0k\0", 6), true});
  };
  auto r = run(ok, {"--user", "daemon-reload"});
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, (std::vector<std::string>{"--user", "daemon-reload"}));
  EXPECT_EQ(r->command, "systemctl --user daemon-reload");
  EXPECT_EQ(r->stdout_text, "out\xEF\xBF\xBD");
  EXPECT_EQ(r->stderr_text, "ok");
  EXPECT_TRUE(r->ok);

  // Stands for a process that could not start: the runner's reason must end up behind the full
  // command line.
  ProcessRunner missing = [](const std::vector<std::string>&, std::chrono::milliseconds) {
    return std::expected<ProcessOutput, std::string>(std::unexpected(std::string("No such file or directory")));
  };
  auto failed = run(missing, {"--user", "is-active", "corvane.service"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "install I/O error: failed to run `systemctl --user is-active corvane.service`: No such file or directory");
}

TEST(Systemctl, RealProcessOutputsStatusAndTimeLimit) {
  // A non-zero exit is still a finished run: the result holds a value with ok false, and the two
  // streams stay apart.
  auto both = run_process("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 10s);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->out, "out\n");
  EXPECT_EQ(both->err, "err\n");
  EXPECT_FALSE(both->ok);

  // Of 2,000,000 bytes, 1,048,576 are kept and 951,424 dropped. Were reading to stop at the cap,
  // head would block on the full pipe and never exit with 0.
  auto fine = run_process("/bin/sh", {"-c", "head -c 2000000 /dev/zero"}, 10s);
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->ok);
  EXPECT_EQ(fine->out.size(), kMaxCommandOutput);  // capped, and the rest drained

  // The time limit gives an error rather than a result with ok false, so partial output is not
  // returned.
  auto slow = run_process("/bin/sh", {"-c", "sleep 30"}, 200ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "did not finish within 200 ms and was ended");

  auto none = run_process("/nonexistent/systemctl", {}, 10s);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("No such file or directory"), std::string::npos) << none.error();
}

}  // namespace
}  // namespace corvane::install
