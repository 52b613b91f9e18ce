// Shared by the remote tests: remote profiles made in place, the
// fingerprint of a PEM certificate, and a configuration folder of a test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "config/profiles/remote_profile.h"
#include "testing/test_certs.h"
#include "util/paths.h"

namespace corvane::remote::test {

// A profile as config.yaml's checks would give it, apart from the token,
// which is taken as it is (the checks refuse what the client refuses too).
inline config::RemoteProfile remote_profile(const std::string& name, const std::string& url,
                                            std::optional<std::string> ca, const std::string& token = "t0k") {
  auto endpoint = config::parse_endpoint(url, ca, "url", "server's");
  EXPECT_TRUE(endpoint) << (endpoint ? "" : endpoint.error().message);
  return config::RemoteProfile{name, token, config::RemoteTarget{"work", std::nullopt}, *endpoint,
                               config::TabColor::Blue};
}

using corvane::test::pem_fingerprint;

// Where a directory looks for config.yaml: `dir`/corvane/config.yaml.
inline util::DirEnv config_env(const std::filesystem::path& dir) {
  util::DirEnv env;
  env.var = [dir](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return dir.string();
    return std::nullopt;
  };
  env.user_home = [dir]() -> std::optional<std::filesystem::path> { return dir; };
  return env;
}

}  // namespace corvane::remote::test
