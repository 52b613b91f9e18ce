/*
 * Checks the refusal path from body text to error: Refusal::parse on a table of bodies, the debug
 * text, Refusal::of on failed prompts, and RefusalAwareHttp over a scripted transport. The
 * transport test queues its answers first and then sends one request per answer, so the order of
 * the pushes must match the order of the checks. Messages are compared in full, including the dash
 * and the spacing.
 */
#include "llm/refusal.h"

#include <gtest/gtest.h>

#include <memory>

#include "llm/prompt_error.h"
#include "llm/refusal_aware_http.h"
#include "llm/testing/scripted_model.h"
#include "runtime/test_loop.h"

namespace corvane::llm {
namespace {

TEST(LlmRefusal, ParseTable) {
  struct Case {
    const char* body;
    const char* want;  // null: no refusal
  };
  // The accepted bodies cover absent content, blank or null details, an extra key and surrounding
  // blanks. A category of two spaces is dropped, while the explanation " why " keeps its spaces,
  // which puts two blanks after the colon. Among the rejected ones, a repeated stop_reason, null
  // content or text after the object makes the body unreadable, while "Refusal" is readable and
  // fails on its capital letter.
  const Case cases[] = {
      {R"({"content": [], "stop_reason": "refusal", "stop_details": null})",
       "The model refused this request — the provider gave no explanation."},
      {R"({"stop_reason": "refusal"})", "The model refused this request — the provider gave no explanation."},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": {"category": "cyber", "explanation": "Not allowed."}})",
       "The model refused this request (cyber): Not allowed."},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": {"category": "cyber"}})",
       "The model refused this request (cyber) — the provider gave no explanation."},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": {"category": "  ", "explanation": " why "}})",
       "The model refused this request:  why "},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": {"category": "", "explanation": "\t"}})",
       "The model refused this request — the provider gave no explanation."},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": {"category": null, "explanation": null, "other": 1}, "id": "m"})",
       "The model refused this request — the provider gave no explanation."},
      {R"( {"content": [], "stop_reason": "refusal", "stop_details":   null}  )",
       "The model refused this request — the provider gave no explanation."},
      // not refusals
      {R"({"content": [{"type": "text", "text": "hi"}], "stop_reason": "refusal"})", nullptr},
      {R"({"content": [], "stop_reason": "end_turn"})", nullptr},
      {R"({"content": [], "stop_reason": "Refusal"})", nullptr},
      {R"({"content": []})", nullptr},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": "cyber"})", nullptr},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": nul})", nullptr},
      {R"({"content": null, "stop_reason": "refusal"})", nullptr},
      {R"({"content": [], "stop_reason": 3})", nullptr},
      {R"({"content": [], "stop_reason": "refusal", "stop_reason": "refusal"})", nullptr},
      {R"({"content": [], "stop_reason": "refusal", "stop_details": {"category": 1}})", nullptr},
      {R"({"content": [], "stop_reason": "refusal"} x)", nullptr},
      {R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})", nullptr},
      {"not json", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Refusal::parse(c.body);
    if (c.want == nullptr) {
      // The message is streamed only when the expectation fails, which is when r holds a value.
      EXPECT_FALSE(r) << r->message();
    } else {
      // ASSERT ends the test here, because the next lines dereference r.
      ASSERT_TRUE(r);
      EXPECT_EQ(r->message(), c.want);
      EXPECT_EQ(r->to_string(), c.want);
    }
  }
}

TEST(LlmRefusal, DebugTextQuotesTheMessage) {
  EXPECT_EQ(Refusal("abc").debug_string(), R"(Refusal("abc"))");
  // The quotes, the newline and the backslash are escaped, while the dash stays as it is.
  EXPECT_EQ(Refusal("a \"b\"\n\\ —").debug_string(), R"(Refusal("a \"b\"\n\\ —"))");
}

TEST(LlmRefusal, OfFindsOnlyARefusal) {
  const PromptError refused =
      PromptError::from_completion(CompletionError::from_http(HttpError::refused(Refusal("no"))));
  ASSERT_NE(Refusal::of(refused), nullptr);
  EXPECT_EQ(Refusal::of(refused)->message(), "no");

  const net::Error reset{net::Error::Code::Transport, "connection reset", ""};
  // These leave of() at its different steps: the first two are HTTP errors with another cause, the
  // third is a completion error without an HTTP error, and the last two are not completion errors.
  const PromptError others[] = {
      PromptError::from_completion(CompletionError::from_http(HttpError::transport(reset))),
      PromptError::from_completion(CompletionError::from_http(HttpError::status_with_message(400, "no"))),
      PromptError::from_completion(CompletionError::provider_error("no")),
      PromptError::cancelled("stop", {}),
      PromptError::turn_limit(3, {}),
  };
  for (const auto& e : others) {
    SCOPED_TRACE(e.to_string());
    EXPECT_EQ(Refusal::of(e), nullptr);
  }
}

TEST(LlmRefusalAwareHttp, TurnsRefusalBodiesIntoErrorsWhateverTheStatus) {
  auto inner = std::make_shared<test::ScriptedTransport>();
  const std::string refusal = R"({"content":[],"stop_reason":"refusal","stop_details":null})";
  // The same refusal body comes under 200 and 400, and both must end as the same error.
  inner->push_json(200, refusal);
  inner->push_json(400, refusal);
  inner->push_json(200, R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})");
  inner->push_json(500, R"({"type":"error","error":{"type":"api_error","message":"boom"}})");
  inner->push(std::unexpected(HttpError::stream_ended("cut")));
  // The test keeps `inner` as well, to read the recorded requests afterwards.
  RefusalAwareHttp http(inner);
  test::TestLoop loop;

  for (int i = 0; i < 2; ++i) {
    auto r = loop.run(http.send(HttpRequest{"POST", "http://h/v1/messages", {{"x-api-key", "k", true}}, "{}"}));
    // The outer value is the loop's result, the inner one the exchange's; this wants a finished
    // run whose exchange failed.
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error(),
              HttpError::refused(Refusal("The model refused this request — the provider gave no explanation.")))
        << r->error().to_string();
  }
  // the request went down unchanged
  EXPECT_EQ(inner->requests()[0].url, "http://h/v1/messages");
  EXPECT_EQ(inner->requests()[0].header("x-api-key"), "k");
  EXPECT_EQ(inner->requests()[0].body, "{}");

  // The script answers without looking at the request, so an empty one is enough to fetch the next
  // answer.
  auto ok = loop.run(http.send(HttpRequest{}));
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->status, 200);
  EXPECT_EQ((*ok)->body, R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})");
  EXPECT_EQ((*ok)->header("content-type"), "application/json");

  auto failed = loop.run(http.send(HttpRequest{}));
  ASSERT_TRUE(failed && *failed);
  // A 500 without a refusal is still a response at this level; post_json is what turns it into an
  // error.
  EXPECT_EQ((*failed)->status, 500);

  auto broken = loop.run(http.send(HttpRequest{}));
  ASSERT_TRUE(broken && !*broken);
  EXPECT_EQ(broken->error(), HttpError::stream_ended("cut")) << broken->error().to_string();
}

}  // namespace
}  // namespace corvane::llm
