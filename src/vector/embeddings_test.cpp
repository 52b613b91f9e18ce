/*
 * Drives the embeddings client against a fake HTTP endpoint and checks both what is sent and how
 * each kind of bad reply is reported. The fixture owns the fake server; its helpers build a client
 * for that server and run the coroutine to its result. Tests pick a fault on the fake before they
 * call embed(), then compare the error's kind or full text. Reply parsing and the key warning are
 * tested without sending a request.
 */
#include "vector/embeddings.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "runtime/test_runtime.h"
#include "testing/log_capture.h"
#include "util/utf8.h"
#include "vector/vector_test_support.h"

namespace corvane::vector {
namespace {

using test::Fault;
using Vectors = std::vector<std::vector<float>>;

class EmbeddingsTest : public corvane::test::RuntimeTest {
 protected:
  // Runs the coroutine to its end, so a test can look at the result and the recorded requests
  // straight afterwards.
  std::expected<Vectors, EmbeddingsError> embed(const EmbeddingsClient& client, std::vector<std::string> texts) {
    return run(client.embed(std::move(texts)));
  }
  EmbeddingsClient client(std::optional<std::string> key = std::nullopt) {
    return test::embeddings_for({fake_.base_url(), std::move(key), "test-embed", 4});
  }
  // Makes vectors of length 4, the same length client() configures; the two must change together
  // or good replies fail as mismatches.
  test::FakeEmbedder fake_{4};
};

TEST_F(EmbeddingsTest, OneRequestForAllTextsInOrder) {
  auto r = embed(client(), {"alpha beta", "gamma"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (Vectors{test::bag_of_words("alpha beta", 4), test::bag_of_words("gamma", 4)}));
  const auto requests = fake_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Compares the raw text, so the member order and the compact layout are pinned as well as the
  // values.
  EXPECT_EQ(requests[0].body, R"({"model":"test-embed","input":["alpha beta","gamma"]})");
  EXPECT_EQ(requests[0].header("content-type").value_or(""), "application/json");
  EXPECT_FALSE(requests[0].header("authorization"));

  // The fallback is not empty, so an error here cannot pass for the expected empty list.
  EXPECT_EQ(embed(client(), {}).value_or(Vectors{{1}}), Vectors{});
  EXPECT_EQ(fake_.requests(), 1u);  // nothing sent for no texts
}

TEST_F(EmbeddingsTest, EndpointAndKey) {
  // No slash, one and three all have to give the same endpoint.
  for (const char* base : {"http://h/v1", "http://h/v1/", "http://h/v1///"}) {
    EXPECT_EQ(test::embeddings_for({base, {}, "m", 1}).endpoint(), "http://h/v1/embeddings");
  }
  ASSERT_TRUE(embed(client("sk-1"), {"a"}));
  ASSERT_TRUE(embed(client(""), {"a"}));
  const auto requests = fake_.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The fallback "-" makes a missing header differ from any value expected here.
  EXPECT_EQ(requests[0].header("authorization").value_or("-"), "Bearer sk-1");
  // Sent as "Bearer "; the server drops the trailing blank as HTTP allows.
  EXPECT_EQ(requests[1].header("authorization").value_or("-"), "Bearer");
}

TEST_F(EmbeddingsTest, Faults) {
  struct Case {
    Fault fault;
    std::size_t inputs;
    std::string want;  // the error's text, or its start for Http
  };
  const Case cases[] = {
      {Fault::Unauthorized, 1,
       R"(embeddings endpoint returned 401: {"error":{"message":"Incorrect API key provided"}})"},
      {Fault::WrongCount, 3, "embeddings endpoint returned 2 vectors for 3 inputs"},
      {Fault::WrongDim, 2,
       "embedding dimension mismatch: model returned 3, config declares 4 (set vector_db.embeddings.dimensions to 3)"},
      // Every vector is checked, not only the first.
      {Fault::WrongDimLater, 3,
       "embedding dimension mismatch: model returned 3, config declares 4 (set vector_db.embeddings.dimensions to 3)"},
      {Fault::NotJson, 1, "embeddings request failed: error decoding response body: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Set anew for each case, since the fake lives through the whole loop.
    fake_.set_fault(c.fault);
    // The number of inputs matters to the case: WrongCount needs 3 to give "2 vectors for 3
    // inputs".
    auto r = embed(client(), std::vector<std::string>(c.inputs, "word"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.want);
  }
}

TEST_F(EmbeddingsTest, ErrorBodyIsCutOnACharacterBoundary) {
  fake_.set_fault(Fault::ServerError);  // 3000 bytes of 'x', then a two-byte letter
  auto r = embed(client(), {"a"});
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind, EmbeddingsError::Kind::Status);
  EXPECT_EQ(r.error().status, 500);
  // The 3 extra bytes are the "…" suffix in UTF-8, so the longest body allowed is 2048 + 3 = 2051
  // bytes.
  EXPECT_LE(r.error().body.size(), kMaxErrorBodyBytes + 3);
  EXPECT_TRUE(r.error().body.starts_with(std::string(2048, 'x')));
  EXPECT_TRUE(util::is_valid_utf8(r.error().body));
}

TEST_F(EmbeddingsTest, RepliesOfTheWrongShapeAreDecodeErrors) {
  struct Case {
    std::string body, want;
  };
  // The columns show where the reader gives up. A missing field is known only at the closing
  // brace, column 17 of {"object":"list"}, while a duplicate is reported at the end of its second
  // key.
  const Case cases[] = {
      {R"({"data":[{"embedding":[1,2.5],"index":9,"object":"embedding"}],"usage":{}})", "ok 2"},
      {R"({"object":"list"})", "missing field `data` at line 1 column 17"},
      {R"({"data":[{"index":0}]})", "missing field `embedding` at line 1 column 20"},
      {R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
      {R"({"data":[{"embedding":["1"]}]})", "invalid type: string \"1\", expected f64 at line 1 column 26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_embedding_response(c.body);
    // A good reply is reduced to the length of its first vector, so [1,2.5] gives "ok 2" and one
    // table covers both outcomes.
    EXPECT_EQ(r ? "ok " + std::to_string(r->at(0).size()) : r.error(), c.want);
  }
}

TEST_F(EmbeddingsTest, SlowEndpointIsAnHttpError) {
  fake_.set_fault(Fault::Slow);
  // Calls create() directly so that this test can choose the HTTP client.
  const auto slow = EmbeddingsClient::create({fake_.base_url(), {}, "test-embed", 4}, test::quick_client());
  auto r = embed(slow, {"a"});
  ASSERT_FALSE(r);
  // Has to stop the test on failure: the next line reads http, which the other kinds leave empty.
  ASSERT_EQ(r.error().kind, EmbeddingsError::Kind::Http);
  EXPECT_EQ(r.error().http->code, net::Error::Code::ReadTimeout) << r.error().to_string();
}

TEST(EmbeddingsKey, WarnsOnlyWhenItTravelsInTheClearToAnotherHost) {
  // Opened before any client is built, because create() logs the warning at once. The filter's
  // prefix covers the target used in embeddings.cpp.
  corvane::test::LogCapture log("corvane::vector=warn");
  // A part of the message in create(); rewording it there means changing it here too, or the count
  // below fails.
  const std::string warning = "sent over plain http to a host that is not this machine";
  (void)test::embeddings_for({"http://127.0.0.1:8080/v1", "k", "m", 1});
  (void)test::embeddings_for({"http://localhost/v1", "k", "m", 1});
  (void)test::embeddings_for({"https://api.example.com/v1", "k", "m", 1});
  (void)test::embeddings_for({"http://api.example.com/v1", std::nullopt, "m", 1});
  EXPECT_TRUE(log.matching(warning).empty());
  (void)test::embeddings_for({"http://api.example.com/v1", "k", "m", 1});
  // The earlier clients logged nothing, so this one warning belongs to the last client.
  EXPECT_EQ(log.matching(warning).size(), 1u);
  EXPECT_EQ(log.matching("sk-").size(), 0u);
}

}  // namespace
}  // namespace corvane::vector
