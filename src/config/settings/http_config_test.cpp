#include "config/settings/http_config.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.h"

namespace corvane::config {
namespace {

TEST(ConfigTimeoutsCell, FirstFillerWins) {
  TimeoutsCell configured;
  EXPECT_TRUE(configured.fill({5, 0}));
  EXPECT_FALSE(configured.fill({7, 7}));
  EXPECT_EQ(configured.get(), (HttpConfig{5, 0}));

  // A client made before start-up fills in the defaults for good.
  TimeoutsCell early;
  EXPECT_EQ(early.get(), (HttpConfig{30, 1800}));
  EXPECT_FALSE(early.fill({5, 0}));
  EXPECT_EQ(early.get(), (HttpConfig{30, 1800}));
}

TEST(ConfigTimeoutsCell, RacingFillersAgree) {
  TimeoutsCell cell;
  std::atomic<int> winners = 0;
  std::vector<HttpConfig> seen(8);
  std::vector<std::thread> threads;
  for (std::uint64_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0 && cell.fill({i, i})) ++winners;
      seen[i] = cell.get();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(winners.load(), 1);
  for (const HttpConfig& s : seen) EXPECT_EQ(s, cell.get());
}

// A client built from settings no one filled gets the defaults.
TEST(ConfigTimeoutsCell, ClientsBuiltBeforeStartUpTakeTheDefaults) {
  using namespace std::chrono_literals;
  TimeoutsCell cell;
  EXPECT_EQ(client_timeouts(cell.get()), (net::Timeouts{30, 1800}));
  const auto b = net::client_builder(client_timeouts(cell.get()));
  EXPECT_EQ(b.options().connect_timeout, 30'000ms);
  EXPECT_EQ(b.options().read_timeout, 1'800'000ms);
  EXPECT_EQ(client_timeouts(HttpConfig{12, 0}), (net::Timeouts{12, 0}));
}

// The only test that touches the process's cell (ctest runs each test in a
// process of its own, and nothing else in this binary makes a client).
TEST(ConfigTimeoutsCell, ProcessCellIsSetOnce) {
  init_timeouts(12, 0);
  init_timeouts(99, 99);
  EXPECT_EQ(shared_timeouts(), (HttpConfig{12, 0}));
}

}  // namespace
}  // namespace corvane::config
