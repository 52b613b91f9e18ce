/*
 * Checks the way of a notification from stream text to what the user reads: the decoder turns
 * chunks into payloads, parse_event turns a payload into a TurnEnd or an error text, and toast
 * turns a TurnEnd into a title and body or into nothing. Each stage gets hand-written input of its
 * own, so a failure points at one stage. The last test covers the retry delay and the script text
 * that opens a conversation.
 */
#include "notify_feed.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

// Chunks in, payloads out (joined by "|"), per chunk.
TEST(SseDecoder, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> want;  // per chunk
  };
  const Case cases[] = {
      {"split inside a line", {"da", "ta: {\"a\":1}\n", "\n"}, {"", "", "{\"a\":1}"}},
      {"split before the empty line", {"data: x\n", "\n"}, {"", "x"}},
      {"CRLF lines", {"data: x\r\n\r\n"}, {"x"}},
      {"two data lines form one payload", {"data: {\"a\":\ndata: 1}\n\n"}, {"{\"a\":\n1}"}},
      {"empty value, no space, two spaces", {"data:\n\ndata:x\n\ndata:  x\n\n"}, {"|x| x"}},
      {"nothing without data", {"\n:\n: keep-alive\nevent: turn\nid: 3\nretry: 10\n\n"}, {""}},
      {"a lone carriage return ends no line", {"data: a\rb\n\n"}, {"a\rb"}},
      {"invalid UTF-8 counts as an empty line", {"data: a\n\xff\n"}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One decoder serves all chunks of a case, because bytes left over from one feed must complete
    // the line or event in a later one. "da", then "ta: {\"a\":1}\n", then "\n" gives its payload
    // only at the third call.
    SseDecoder d;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto got = d.feed(c.chunks[i]);
      ASSERT_TRUE(got) << got.error();
      std::string joined;
      // The separator stands before each payload but the first, so empty payloads stay visible:
      // "", "x" and " x" join to "|x| x".
      for (std::size_t k = 0; k < got->size(); ++k) joined += (k ? "|" : "") + (*got)[k];
      EXPECT_EQ(joined, c.want[i]) << "chunk " << i;
    }
  }
}

TEST(SseDecoder, AnOverlongLineOrEventEndsTheFeed) {
  SseDecoder line;
  // A line of exactly kMaxLine bytes is still accepted; one more byte in the same decoder, with no
  // line end between, is too much.
  EXPECT_TRUE(line.feed(std::string(SseDecoder::kMaxLine, 'a')));
  EXPECT_EQ(line.feed("a").error(), "a notification feed line is longer than 1 MiB");

  SseDecoder event;
  // Each line stays well under the line limit, so the second feed can fail only on the size of the
  // event, which no empty line has ended yet.
  const std::string half = "data: " + std::string(SseDecoder::kMaxLine / 2, 'a') + "\n";
  EXPECT_TRUE(event.feed(half));
  EXPECT_EQ(event.feed(half).error(), "a notification event is larger than 1 MiB");
}

// Upper-case digits, so that the lower-case id expected below proves parse_event changes the case.
constexpr const char* kConvo = "7F0C2A9E-1B2D-4C3E-8F4A-5B6C7D8E9F00";

// `extra` holds members without braces and must not be empty, since a comma is put before it.
std::string notice(std::string_view extra) {
  return std::string(R"({"type":"turn_end","convo":")") + kConvo + R"(",)" + std::string(extra) + "}";
}

TEST(ParseEvent, Table) {
  struct Case {
    std::string payload;
    // A null or absent title is written "-", and the digits are the enum values: 0, 1, 2 for ok,
    // error, stopped, and 0, 1 for user, background.
    std::string want;  // "title|outcome|source" or the error
  };
  const Case cases[] = {
      {notice(R"("title":" Refactor ","outcome":"ok","source":"user","ts":1)"), " Refactor |0|0"},
      {notice(R"("title":null,"outcome":"error","source":"background")"), "-|1|1"},
      {notice(R"("outcome":"stopped","source":"user")"), "-|2|0"},
      {notice(R"("outcome":"cancelled","source":"user")"), "unknown outcome"},
      {notice(R"("outcome":"ok","source":"cron")"), "unknown source"},
      {notice(R"("outcome":"ok")"), "unknown source"},
      {notice(R"("outcome":"ok","outcome":"ok","source":"user")"), "a member is given twice"},
      {R"({"type":"other","convo":"x"})", "not a turn_end event"},
      {R"({"type":"turn_end","convo":"not-a-uuid","outcome":"ok","source":"user"})", "convo is not a UUID"},
      {notice(R"("outcome":"ok","source":"user")") + " {}", "not one JSON value"},
      {"[1]", "not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto got = parse_event(c.payload);
    if (!got) {
      EXPECT_EQ(got.error(), c.want);
      continue;
    }
    EXPECT_EQ(got->convo, "7f0c2a9e-1b2d-4c3e-8f4a-5b6c7d8e9f00");
    EXPECT_EQ(got->title.value_or("-") + "|" + std::to_string(static_cast<int>(got->outcome)) + "|" +
                  std::to_string(static_cast<int>(got->source)),
              c.want);
  }
}

TEST(Toast, TextsAndFocus) {
  using O = TurnEnd::Outcome;
  using S = TurnEnd::Source;
  struct Case {
    std::optional<std::string> title;
    // The title keeps its spaces in parse_event and loses them in toast, where a blank or absent
    // one becomes "Corvane".
    O outcome;
    S source;
    Toast want;
  };
  const Case cases[] = {
      {"   ", O::Ok, S::User, {"Corvane", "Task complete — ready for your next message."}},
      {" Refactor ", O::Error, S::User, {"Refactor", "Task failed."}},
      {std::nullopt, O::Stopped, S::User, {"Corvane", "Task stopped."}},
      {"x", O::Ok, S::Background, {"x", "Background task update."}},
      {"x", O::Error, S::Background, {"x", "Background task update failed."}},
      {"x", O::Stopped, S::Background, {"x", "Task stopped."}},
  };
  for (const auto& c : cases) {
    const TurnEnd e{"7f0c2a9e-1b2d-4c3e-8f4a-5b6c7d8e9f00", c.title, c.outcome, c.source};
    EXPECT_EQ(toast(e, false), c.want) << c.want.body;
    // With the second argument true no event may give a toast, whatever its outcome and source.
    EXPECT_EQ(toast(e, true), std::nullopt);
  }
}

TEST(RetryDelay, GrowsToThirtySeconds) {
  // Attempt 5 would double to 32 and is cut to 30; UINT32_MAX checks that a huge count neither
  // overflows nor wraps to a short delay.
  const std::uint32_t attempts[] = {0, 1, 2, 3, 4, 5, 6, UINT32_MAX};
  const int want[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (std::size_t i = 0; i < std::size(attempts); ++i)
    EXPECT_EQ(retry_delay(attempts[i]).count(), want[i]) << attempts[i];
  EXPECT_EQ(open_convo_js("7f0c2a9e-1b2d-4c3e-8f4a-5b6c7d8e9f00"),
            R"(window.corvaneOpenConvo?.("7f0c2a9e-1b2d-4c3e-8f4a-5b6c7d8e9f00"))");
}

}  // namespace
}  // namespace corvane::desktop
