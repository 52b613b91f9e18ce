#include "webserver/conversations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "storage/file_storage.h"
#include "testing/temp_dir.h"
#include "webserver/web_test_support.h"

namespace corvane::webserver {
namespace {

using nlohmann::json;

class ConversationsRouteTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::FileStorage::open(dir_ / "conversations");
    ASSERT_TRUE(opened);
    storage_ = *opened;
  }
  util::Uuid stored(std::string name, std::int64_t updated) {
    auto c = storage::Conversation::create(std::move(name), "or", "claude", "/tmp");
    c.updated_at = util::Timestamp(updated, 0);
    EXPECT_TRUE(storage_->save(c));
    return c.id;
  }
  Response get(std::string target, std::string method = "GET") {
    auto r = conversations_route(Request{std::move(method), std::move(target), {}, {}}, registry_, storage_);
    EXPECT_TRUE(r);
    return r ? std::move(*r) : Response{};
  }

  test::TempDir dir_;
  std::shared_ptr<storage::FileStorage> storage_;
  test::FakeSessions fakes_;
  SessionRegistry registry_{fakes_.factory()};
};

TEST_F(ConversationsRouteTest, ListsNewestFirstWithTheLimit) {
  EXPECT_EQ(get("/api/conversations").body, R"({"items":[]})");
  for (int i = 0; i < 5; ++i) stored("c" + std::to_string(i), 1000 + i);
  auto two = json::parse(get("/api/conversations?token=x&limit=2").body);
  ASSERT_EQ(two["items"].size(), 2u);
  EXPECT_EQ(two["items"][0]["name"], "c4");
  EXPECT_EQ(two["items"][1]["name"], "c3");
  EXPECT_EQ(get("/api/conversations?limit=0").body, R"({"items":[]})");
  // Members in name order in every object.
  const std::string body = get("/api/conversations?limit=1").body;
  EXPECT_TRUE(body.starts_with(R"({"items":[{"active":false,"id":")")) << body;
  for (const char* bad : {"?limit=x", "?limit=", "?limit=-1", "?limit=1&limit=2"}) {
    EXPECT_EQ(get(std::string("/api/conversations") + bad).status, 400u) << bad;
  }
  EXPECT_EQ(get("/api/conversations", "POST").status, 405u);
  EXPECT_FALSE(conversations_route(Request{"GET", "/api/conversations/x", {}, {}}, registry_, storage_));
}

TEST_F(ConversationsRouteTest, KillAnswersTheListWithTheRefusal) {
  stored("old", 1000);
  EXPECT_EQ(get("/api/conversations/nope/kill", "POST").status, 400u);
  EXPECT_EQ(get("/api/conversations/nope/kill", "POST").body, "invalid conversation id");
  auto not_live = get("/api/conversations/" + util::Uuid::new_v4().to_string() + "/kill", "POST");
  EXPECT_EQ(not_live.status, 200u);
  EXPECT_FALSE(json::parse(not_live.body).contains("error"));

  auto entry = *registry_.attach(std::nullopt);
  entry->session.state->turns().set_running(true);
  const std::string kill = "/api/conversations/" + entry->session.id.to_string() + "/kill";
  auto refused = get(kill, "POST");
  EXPECT_TRUE(refused.body.starts_with(R"({"error":"Can't kill a running conversation — press Stop first.","items":)"))
      << refused.body;
  entry->session.state->turns().set_running(false);
  EXPECT_FALSE(json::parse(get(kill, "POST").body).contains("error"));
  EXPECT_TRUE(registry_.active_ids().empty());
}

}  // namespace
}  // namespace corvane::webserver
