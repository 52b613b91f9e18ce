/*
 * Checks the plan built from made-up inputs, so neither this machine's configuration nor its
 * installed copy matters. The first test follows the address and token from their sources to the
 * command line. The second goes through the choices of binary with the note each one brings, using
 * a link in a temporary folder as the installed copy.
 */
#include "install/install_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace corvane::install {
namespace {

namespace fs = std::filesystem;

TEST(InstallPlan, AddressAndTokenSources) {
  config::WebConfig open;
  open.bind = {"0.0.0.0", 7823, false};
  // There is no install target here, so the running binary is planned and comes first in argv
  // below.
  PlanInputs in{std::nullopt, fs::path("/run/corvane"), open};
  auto refused = build_plan_for_install(std::nullopt, std::nullopt, false, {}, in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "refusing to plan a service on non-loopback 0.0.0.0:7823: a token is required (set --token or "
            "CORVANE_WEB_TOKEN)");
  // A blank option counts as none and the configuration has no token yet, so the address is still
  // refused.
  EXPECT_FALSE(build_plan_for_install(std::nullopt, "  ", false, {}, in));

  in.web->token = "from-config";
  auto planned = build_plan_for_install(std::nullopt, "  ", true, {"box.lan"}, in);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->plan.token, "from-config");
  EXPECT_FALSE(planned->plan.pass_bind);  // a configured address is not put on the command line
  EXPECT_TRUE(planned->plan.tls);
  EXPECT_EQ(planned->plan.tls_names, std::vector<std::string>{"box.lan"});
  EXPECT_EQ(planned->plan.argv(), (std::vector<std::string>{"/run/corvane", "--tls", "--tls-name", "box.lan"}));

  // Empty inputs leave the bare name corvane as the program. The loopback address needs no token,
  // and an IPv6 address is bracketed before its port.
  auto given = build_plan_for_install(config::SocketAddress{"::1", 9000, true}, std::nullopt, false, {}, PlanInputs{});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->plan.argv(), (std::vector<std::string>{"corvane", "--bind", "[::1]:9000"}));
}

TEST(InstallPlan, WhichBinaryAndTheNote) {
  test::TempDir home;
  const fs::path target = home / "corvane";
  const std::string moved = " — run `corvane install` so it survives a move";
  struct Case {
    std::optional<fs::path> target;
    std::optional<fs::path> running;
    bool present;
    std::string exe;
    std::optional<std::string> note;
  };
  // The rows go down the fallback order: a target that is present, the running binary in its
  // place, an absent target when no running binary is known, then the same two choices with no
  // target at all. Only the first row has no note.
  const Case cases[] = {
      {target, "/build/corvane", true, target.string(), std::nullopt},
      {target, "/build/corvane", false, "/build/corvane",
       "the service points at /build/corvane, which is where you ran Corvane from" + moved},
      {target, std::nullopt, false, target.string(),
       "the service points at " + target.string() + ", which is where you ran Corvane from" + moved},
      {std::nullopt, "/build/corvane", false, "/build/corvane",
       "the service points at /build/corvane, which is where you ran Corvane from" + moved +
           " (no install target could be resolved on this machine)"},
      {std::nullopt, std::nullopt, false, "corvane",
       "the service points at corvane, which is where you ran Corvane from" + moved +
           " (no install target could be resolved on this machine)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    // Clears the link an earlier row may have left. remove acts on the link itself and does not
    // fail when nothing is there.
    fs::remove(target);
    // A broken link counts as present.
    if (c.present) fs::create_symlink(home / "gone", target);
    auto planned = build_plan_for_install(std::nullopt, std::nullopt, false, {}, PlanInputs{c.target, c.running, {}});
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->plan.exe.string(), c.exe);
    EXPECT_EQ(planned->note, c.note);
    EXPECT_EQ(planned->plan.bind.to_string(), "127.0.0.1:7823");
  }
}

}  // namespace
}  // namespace corvane::install
