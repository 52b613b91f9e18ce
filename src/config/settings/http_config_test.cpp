#include "config/settings/http_config.h"

#include <gtest/gtest.h>

#include "net/http_client.h"

namespace corvane::config {
namespace {

// The defaults, and 0 for "none", reach the client as it is built.
TEST(ConfigHttpTimeouts, ReachTheClientAsBuilt) {
  using namespace std::chrono_literals;
  EXPECT_EQ(client_timeouts(HttpConfig{}), (net::Timeouts{30, 1800}));
  const auto defaults = net::client_builder(client_timeouts(HttpConfig{})).build();
  EXPECT_EQ(defaults.options().connect_timeout, 30'000ms);
  EXPECT_EQ(defaults.options().read_timeout, 1'800'000ms);

  const auto no_read_limit = net::client_builder(client_timeouts(HttpConfig{12, 0})).build();
  EXPECT_EQ(no_read_limit.options().connect_timeout, 12'000ms);
  EXPECT_EQ(no_read_limit.options().read_timeout, std::nullopt);
}

}  // namespace
}  // namespace corvane::config
