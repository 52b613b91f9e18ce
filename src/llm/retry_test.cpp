/*
 * Checks is_transient_prompt_error with one table of HTTP, completion and prompt errors, built by
 * their factory functions and paired with the expected answer.
 */
#include "llm/retry.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::llm {
namespace {

// Wraps an HTTP error two levels deep, where the classifier looks for it.
PromptError http(HttpError e) { return PromptError::from_completion(CompletionError::from_http(std::move(e))); }
PromptError failed(CompletionError e) { return PromptError::from_completion(std::move(e)); }

TEST(LlmRetry, TransientTable) {
  using C = CompletionError;
  // The classifier goes by the kind of cause, so the code and text chosen here do not affect the
  // answer.
  const net::Error reset{net::Error::Code::Transport, "connection reset by peer", "POST http://h/: "};
  struct Case {
    const char* name;
    PromptError error;
    bool want;
  };
  // The statuses sit on both sides of the edges: 499 and 600 are out, 500 and 599 are in. Similar
  // words give different answers by kind: "429 rate limit" in an unreadable error is final, while
  // "got 429" in an unusable one is transient. The capitals case depends on lower-casing, and
  // "code 5030" on substring matching.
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
      {"transport error", http(HttpError::transport(reset)), true},
      {"refusal", http(HttpError::refused(Refusal("no"))), false},
      {"protocol", http(HttpError::protocol("invalid header value")), false},
      {"json", failed(C::unreadable("429 rate limit")), false},
      {"url", failed(C::bad_url("503")), false},
      {"request", failed(C::bad_request("overloaded")), false},
      {"provider rate limit in capitals", failed(C::provider_error("RATE LIMIT exceeded")), true},
      {"provider quota", failed(C::provider_error("quota exceeded")), false},
      {"provider 5030", failed(C::provider_error("code 5030")), true},
      {"provider overloaded", failed(C::provider_error("Overloaded")), true},
      {"provider 502", failed(C::provider_error("bad gateway 502")), true},
      {"provider 504", failed(C::provider_error("504")), true},
      {"response 429", failed(C::unusable("got 429")), true},
      {"response other", failed(C::unusable("no choices")), false},
      {"cancelled", PromptError::cancelled("stop", {}), false},
      {"turn limit", PromptError::turn_limit(5, {}), false},
      {"unknown tool", PromptError::unknown_tool("x", {}), false},
  };
  for (const auto& c : cases) {
    // Puts the case's name into a failure message, as the whole table shares one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_transient_prompt_error(c.error), c.want);
  }
}

}  // namespace
}  // namespace corvane::llm
