// The fake provider's server over real HTTP: what it takes and what a
// scripted reply can add to its answer.
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fake_provider.h"
#include "net/http_client.h"
#include "runtime/runtime.h"

namespace corvane::fake_provider {
namespace {

using namespace std::chrono_literals;

// Each test gets its own server, so scripts, records and serials do not carry over from one test
// to the next.
class FakeProviderServer : public testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeProvider::start();
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a null
    // `server_`.
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Waits for the whole exchange. A transport failure comes back as the error, while a status such
  // as 429 is still a response; an empty result from `block_on` throws.
  std::expected<net::Response, net::Error> post(std::string path, std::string body) {
    auto r = rt_.block_on(client_.send(
        net::Request::post(server_->base_url() + path, std::move(body)).header("content-type", "application/json")));
    if (!r) throw std::runtime_error("the test task ended early");
    return std::move(*r);
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  net::HttpClient client_ = net::ClientBuilder().connect_timeout(10s).read_timeout(60s).build();
  std::unique_ptr<FakeProvider> server_;
};

// A model name followed by a long text member: a request of about `bytes`.
std::string body_of(std::size_t bytes) { return R"({"model":"m","pad":")" + std::string(bytes, 'x') + R"("})"; }

TEST_F(FakeProviderServer, TakesBodiesUpTo64MiB) {
  server_->push(Reply::message("ok"));
  auto r = post("/v1/messages", body_of((std::size_t{64} << 20) - 64));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(server_->requests().size(), 1u);
  // The JSON around the padding is 22 bytes, so this body is 67108822 bytes, 42 short of 64 MiB.
  EXPECT_EQ(server_->requests()[0].body.size(), (std::size_t{64} << 20) - 64 + 22);

  // The same 22 bytes now push the body past 64 MiB. A transport error or a status other than 200
  // both pass, and the count stays at 1 because `serve` records a request only after reading it
  // whole.
  auto over = post("/v1/messages", body_of(std::size_t{64} << 20));
  EXPECT_FALSE(over && over->status == 200);
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(FakeProviderServer, AResponderAnswersBeforeTheScript) {
  // Queued before either request is sent. Had the special request used it up, the plain one would
  // find the queue empty and get a 500.
  server_->push(Reply::message("from the script"));
  server_->set_responder([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.body.find("special") == std::string::npos) return std::nullopt;
    return Reply::message("from the responder");
  });
  auto special = post("/v1/chat/completions", R"({"model":"m","special":true})");
  auto plain = post("/v1/chat/completions", R"({"model":"m"})");
  ASSERT_TRUE(special && plain);
  EXPECT_NE(special->body.find("from the responder"), std::string::npos) << special->body;
  EXPECT_NE(plain->body.find("from the script"), std::string::npos) << plain->body;
}

TEST_F(FakeProviderServer, AScriptedReplySetsResponseHeaders) {
  Reply limited = Reply::error(429);
  // Scripted headers also go out with an error status, so a client's handling of `retry-after` can
  // be tested.
  limited.headers = {{"retry-after", "7"}, {"x-fake", "yes"}};
  server_->push(limited);
  auto r = post("/v1/chat/completions", R"({"model":"m"})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->headers.get("retry-after"), "7");
  EXPECT_EQ(r->headers.get("x-fake"), "yes");
}

}  // namespace
}  // namespace corvane::fake_provider
