#include "llm/retry.h"

#include <gtest/gtest.h>

#include <memory>

#include "llm/refusal.h"

namespace corvane::llm {
namespace {

PromptError http(HttpError e) { return PromptError::from_completion(CompletionError::from_http(std::move(e))); }
PromptError kind(CompletionError::Kind k, std::string message) {
  return PromptError::from_completion(CompletionError::make(k, std::move(message)));
}

class Reset final : public ErrorObject {
 public:
  std::string to_string() const override { return "connection reset by peer"; }
};

TEST(LlmRetry, TransientTable) {
  using K = CompletionError::Kind;
  struct Case {
    const char* name;
    PromptError error;
    bool want;
  };
  const Case cases[] = {
      {"408", http(HttpError::status_only(408)), true},
      {"429", http(HttpError::status_only(429)), true},
      {"500", http(HttpError::status_only(500)), true},
      {"599", http(HttpError::status_only(599)), true},
      {"400", http(HttpError::status_only(400)), false},
      {"401", http(HttpError::status_only(401)), false},
      {"404", http(HttpError::status_only(404)), false},
      {"499", http(HttpError::status_only(499)), false},
      {"600", http(HttpError::status_only(600)), false},
      {"529 with body", http(HttpError::status_with_message(529, "x")), true},
      {"400 with a 503 body", http(HttpError::status_with_message(400, "503 overloaded")), false},
      {"stream ended", http(HttpError::stream_ended("cut")), true},
      {"wrapped transport error", http(HttpError::wrapped(std::make_shared<Reset>())), true},
      {"wrapped refusal", http(HttpError::wrapped(std::make_shared<Refusal>("no"))), false},
      {"protocol", http(HttpError::protocol("invalid header value")), false},
      {"json", kind(K::Json, "429 rate limit"), false},
      {"url", kind(K::Url, "503"), false},
      {"request", kind(K::Request, "overloaded"), false},
      {"provider rate limit in capitals", kind(K::Provider, "RATE LIMIT exceeded"), true},
      {"provider quota", kind(K::Provider, "quota exceeded"), false},
      {"provider 5030", kind(K::Provider, "code 5030"), true},
      {"provider overloaded", kind(K::Provider, "Overloaded"), true},
      {"provider 502", kind(K::Provider, "bad gateway 502"), true},
      {"provider 504", kind(K::Provider, "504"), true},
      {"response 429", kind(K::Response, "got 429"), true},
      {"response other", kind(K::Response, "no choices"), false},
      {"cancelled", PromptError::cancelled("stop", {}), false},
      {"turn limit", PromptError::turn_limit(5, {}), false},
      {"unknown tool", PromptError::unknown_tool("x", {}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_transient_prompt_error(c.error), c.want);
  }
}

}  // namespace
}  // namespace corvane::llm
