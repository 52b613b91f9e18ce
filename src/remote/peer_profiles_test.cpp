/*
 * Runs peer_profiles against stream pairs and parse_profiles against literal bodies. A test first
 * plays the device's whole answer into the far end, then OneStreamCloud hands the near end to the
 * query, and ask() runs it to a result. To see what the query sent back, a test drops the cloud's
 * hold on the near end and drains the far one.
 */
#include "remote/peer_profiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cloud/sessions/sessions_test_support.h"
#include "remote/stream_pair.h"
#include "runtime/manual_clock.h"
#include "runtime/test_loop.h"

namespace corvane::remote {
namespace {

namespace msg = cloud::stream::msg;
using cloud::CloudError;
using cloud::ProfileInfo;
using cloud::stream::StreamMsg;
using P = std::vector<ProfileInfo>;

// A cloud account whose every open gets the test's stream, or its refusal.
class OneStreamCloud final : public CloudAccess {
 public:
  cloud::CloudState state() const override { return {}; }
  std::optional<cloud::DeviceId> own_id() const override { return std::nullopt; }
  runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, CloudError>> open(
      const cloud::DeviceId&, cloud::stream::Op op) const override {
    // Recorded before the refusal is looked at, so the operation is known even when the open
    // fails.
    asked = std::move(op);
    if (refusal) co_return std::unexpected(*refusal);
    co_return stream;
  }
  // Holds the near end beyond the query, so it must be reset before drained() can reach the
  // stream's end.
  std::shared_ptr<cloud::CloudStream> stream;
  std::optional<CloudError> refusal;
  // Mutable because open() is const in the interface yet has to record its argument.
  mutable std::optional<cloud::stream::Op> asked;
};

// What `far` received until the near end, no longer held, let go.
std::vector<StreamMsg> drained(test::TestLoop& loop, cloud::CloudStream& far) {
  std::vector<StreamMsg> out;
  for (;;) {
    auto m = loop.run(far.next());
    // Stops both when the loop yields no result and when the stream has no further message.
    if (!m || !*m) return out;
    out.push_back(std::move(**m));
  }
}

class PeerProfilesTest : public ::testing::Test {
 protected:
  std::expected<P, CloudError> ask() {
    // OneStreamCloud ignores the device, so 7 is arbitrary. No test advances clock_, so a stuck
    // query shows up as the failed expectation below.
    auto got = loop_.run(peer_profiles(cloud_, cloud::DeviceId{7}, clock_));
    EXPECT_TRUE(got) << "the query is still waiting";
    // Gives the caller a value to look at after the expectation has already failed.
    return got ? std::move(*got) : std::unexpected(CloudError{CloudError::Offline{}});
  }

  runtime::ManualClock clock_;
  test::TestLoop loop_;
  OneStreamCloud cloud_;
};

TEST_F(PeerProfilesTest, ComeBackAndAnOversizedReplyIsARelayError) {
  auto pair = testing::stream_pair(clock_);
  cloud_.stream = pair.near;
  // Leaves cloud_ as the test's only holder of the near end, so that resetting cloud_.stream later
  // really lets it go.
  pair.near.reset();
  auto served = loop_.run(cloud::testing::serve_profiles(*pair.far, {{"work", "teal"}, {"home", "red"}}));
  ASSERT_TRUE(served && *served);
  auto got = ask();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (P{{"work", "teal"}, {"home", "red"}}));
  EXPECT_TRUE(cloud_.asked && std::holds_alternative<cloud::stream::op::Profiles>(*cloud_.asked));
  cloud_.stream.reset();
  const auto after = drained(loop_, *pair.far);
  // Exactly one message came back, the query's End, so a successful read sends no Reset as well.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::End>(after[0]));

  // 2 MiB of profiles: the reader stops at 1 MiB and resets the stream.
  auto big = testing::stream_pair(clock_, 64);
  cloud_.stream = big.near;
  big.near.reset();
  auto flood = [](std::shared_ptr<cloud::CloudStream> s) -> runtime::Awaitable<void> {
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    StreamMsg head = msg::Head{200, "application/json", std::nullopt};
    (void)co_await s->send(std::move(head));
    // 32 chunks of 65536 bytes make 2097152. The first 16 fill the limit of 1048576 exactly, and
    // the 17th is the one refused.
    for (int i = 0; i < 32; ++i) {
      StreamMsg chunk = msg::Data{std::vector<std::uint8_t>(65536, ' ')};
      if (!co_await s->send(std::move(chunk))) co_return;
    }
    StreamMsg end = msg::End{};
    (void)co_await s->send(std::move(end));
  };
  // Shows that the flood ran to its end before the query starts, not that each chunk was accepted,
  // since a failed send also returns.
  ASSERT_TRUE(loop_.run(flood(big.far)));
  auto refused = ask();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "profile reply over 1 MiB");
  bool reset5 = false;
  cloud_.stream.reset();
  // Looks through whatever arrived for a Reset and compares its code, without fixing how many
  // messages there are.
  for (const auto& m : drained(loop_, *big.far)) {
    if (const auto* r = std::get_if<msg::Reset>(&m)) reset5 = r->code == cloud::stream::reset_code::kCancelled;
  }
  EXPECT_TRUE(reset5);
}

TEST_F(PeerProfilesTest, FailuresOfTheOpenAndTheReply) {
  // The open's own refusal comes back as it is.
  cloud_.refusal = CloudError{CloudError::UnknownDevice{}};
  auto unknown = ask();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown device");
  // Left set, the refusal would win over the streams of the cases below.
  cloud_.refusal.reset();

  struct Case {
    std::vector<StreamMsg> reply;
    // The error side is the text of the CloudError, so a row states what a user would read.
    std::expected<P, std::string> want;
  };
  const Case cases[] = {
      {{msg::Head{404, "", std::nullopt}, msg::End{}}, std::unexpected("peer answered 404")},
      {{msg::Head{200, "", std::nullopt}, msg::Reset{3}}, std::unexpected("stream reset: 3")},
      {{msg::Head{200, "", std::nullopt}, testing::data_msg(R"([["a","b"]])"), msg::End{}}, P{{"a", "b"}}},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh pair, since the query before it has closed its stream.
    auto pair = testing::stream_pair(clock_);
    cloud_.stream = pair.near;
    pair.near.reset();
    for (const auto& m : c.reply) {
      // The cases are const and send() is given a message to move from, so each one is copied
      // first.
      StreamMsg sent = m;
      ASSERT_TRUE(loop_.run(pair.far->send(std::move(sent))));
    }
    auto got = ask();
    if (c.want) {
      // Compares the whole expected, so an error result fails here too and is not dereferenced.
      EXPECT_EQ(got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want.error());
    }
  }

  // A peer that ends the stream before its End: offline.
  auto gone = testing::stream_pair(clock_);
  cloud_.stream = gone.near;
  gone.near.reset();
  // With the far end gone and nothing sent, the first read finds no message, which the query
  // reports as offline.
  gone.far.reset();
  auto offline = ask();
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().text(), "device offline");
}

TEST(ProfileBody, ReadingRules) {
  struct Case {
    std::string body;
    std::optional<std::vector<ProfileInfo>> want;
  };
  // P{} is a valid empty list, while nullopt is a refused body; peer_profiles hides that
  // difference, so it is checked here. The third row mixes an object and a pair in one list, with
  // a nested member to skip and a trailing space to accept.
  const std::vector<Case> cases = {
      {"[]", P{}},
      {R"([{"name":"work","color":"teal"}])", P{{"work", "teal"}}},
      {R"([{"color":"red","extra":{"a":[1,2]},"name":"home"}, ["x","blue"]] )", P{{"home", "red"}, {"x", "blue"}}},
      {R"([{"name":"work"}])", std::nullopt},
      {R"([{"name":"a","name":"b","color":"red"}])", std::nullopt},
      {R"([{"name":1,"color":"red"}])", std::nullopt},
      {R"([["a","b","c"]])", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"({"name":"a","color":"b"})", std::nullopt},
      {R"([] x)", std::nullopt},
      {R"([)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_profiles(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace corvane::remote
