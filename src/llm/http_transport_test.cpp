/*
 * Checks the exact text to_string gives for each HttpError cause, StreamEnded both with and
 * without a message, and the debug_string form of a transport error.
 */
#include "llm/http_transport.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::llm {
namespace {

TEST(LlmHttpError, TextOfEveryCase) {
  // The third member is context that the expected text shows in front of the message; its own
  // trailing ": " does the joining.
  const net::Error timeout{net::Error::Code::ReadTimeout, "read timed out: nothing received for 300 ms",
                           "POST http://h/v1/messages: "};
  struct Case {
    HttpError error;
    std::string want;
  };
  const Case cases[] = {
      {HttpError::protocol("invalid header name \"a b\""), "HTTP protocol error: invalid header name \"a b\""},
      {HttpError::status_only(404), "HTTP status 404"},
      {HttpError::status_with_message(529, "overloaded"), "HTTP status 529: overloaded"},
      {HttpError::stream_ended(""), "response ended early"},
      {HttpError::stream_ended("cut"), "response ended early: cut"},
      {HttpError::transport(timeout), "POST http://h/v1/messages: read timed out: nothing received for 300 ms"},
      {HttpError::refused(Refusal("The model refused this request")), "The model refused this request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.to_string(), c.want);
  }
  // debug_string belongs to the Transport alternative, so it is called on that and not through
  // HttpError.
  EXPECT_EQ(HttpError::Transport{timeout}.debug_string(),
            "NetTransportError(ReadTimeout: POST http://h/v1/messages: read timed out: nothing received for 300 ms)");
}

}  // namespace
}  // namespace corvane::llm
