#include "remote/attach_target.h"

#include <gtest/gtest.h>

#include <fstream>

#include "remote/remote_test_support.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::remote {
namespace {

namespace fs = std::filesystem;

const std::string kWork = "  work:\n    agents:\n      main: {model: sonnet}\n";
const std::string kLab = "  lab:\n    remote: {url: 'http://127.0.0.1:7823', token: t, profile: work, agent: helper}\n";
const std::string kFar = "  far:\n    remote: {url: 'http://127.0.0.1:7824', token: t, profile: play}\n";

class AttachTargetTest : public testing::Test {
 protected:
  void write_config(const std::string& profiles) {
    fs::create_directories(dir_.path() / "corvane");
    std::ofstream(dir_.path() / "corvane" / "config.yaml") << corvane::test::kOneModelConfig << profiles;
  }
  // "name profile/agent" of the target, "-" for none, or the error's text;
  // then the names of the profile list.
  static std::string shown(const std::expected<AttachTarget, RemoteError>& got) {
    if (!got) return to_string(got.error());
    std::string out = got->remote ? got->remote->name + " " + got->remote->target.profile + "/" +
                                        got->remote->target.agent.value_or("")
                                  : "-";
    out += " [";
    for (const auto& p : got->profiles) out += p.name + ":" + p.origin + ",";
    return out + "]";
  }

  corvane::test::TempDir dir_;
  util::DirEnv env_ = test::config_env(dir_.path());
};

TEST_F(AttachTargetTest, ARemoteProfileNamedOrAtHome) {
  write_config(kWork + kLab);
  EXPECT_EQ(shown(fresh_attach(env_, "lab")), "lab work/helper [work:global,lab:remote,]");
  EXPECT_EQ(shown(fresh_attach(env_, "work")), "- [work:global,lab:remote,]");  // local: stays here
  EXPECT_EQ(shown(fresh_attach(env_, "nope")), "- [work:global,lab:remote,]");
  EXPECT_EQ(shown(fresh_home_attach(env_)), "- [work:global,lab:remote,]");  // a local profile is home

  // Read anew: with no local profile left, the first remote one is home.
  write_config(kFar + kLab);
  EXPECT_EQ(shown(fresh_home_attach(env_)), "far play/ [far:remote,lab:remote,]");

  fs::remove(dir_.path() / "corvane" / "config.yaml");
  EXPECT_EQ(shown(fresh_attach(env_, "lab")), "config.yaml has an error, so remote profiles are unavailable: " +
                                                  (dir_.path() / "corvane" / "config.yaml").string() +
                                                  " does not exist");
}

}  // namespace
}  // namespace corvane::remote
