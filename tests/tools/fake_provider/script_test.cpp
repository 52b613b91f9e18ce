/*
 * Feeds JSON scripts to `parse_script` and checks both outcomes: a vector with one reply per list
 * element, or an error text. One test puts the accepted kinds of reply into a single script and
 * checks them by position; the other runs a table of bad scripts and compares each message word
 * for word. No server is started.
 */
#include <gtest/gtest.h>

#include "fake_provider.h"

namespace corvane::fake_provider {
namespace {

TEST(FakeProviderScript, ReadsEveryKindOfReply) {
  // The checks below index replies by their place in this list, so a new reply belongs at the end,
  // with the expected size raised to match.
  auto r = parse_script(R"([
    {"text": "hi", "input_tokens": 3, "output_tokens": 1,
     "thinking": [{"text": "hm", "signature": "s"}, {"redacted": "opaque"}]},
    {"tool_calls": [{"id": "c1", "name": "read", "arguments": {"path": "a"}}, {"id": "c2", "name": "list"}]},
    {"status": 429},
    {"status": 400, "body": "plain"},
    {"refusal": true},
    {"refusal": {"category": "cyber", "explanation": "no"}},
    {"text": "long", "cut": true},
    {"status": 429, "headers": {"retry-after": "2"},
     "tool_calls": [{"id": "c3", "name": "x", "arguments_text": "not json"}]},
    {"silent": true}
  ])");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 9u);
  const auto& v = *r;
  EXPECT_EQ(v[0].text, "hi");
  EXPECT_EQ(v[0].input_tokens, 3u);
  EXPECT_EQ(v[0].output_tokens, 1u);
  ASSERT_EQ(v[0].thinking.size(), 2u);
  EXPECT_EQ(v[0].thinking[0].signature, "s");
  EXPECT_TRUE(v[0].thinking[1].redacted);
  // The value of `redacted` becomes the block's text, and the flag tells it apart from plain
  // thinking.
  EXPECT_EQ(v[0].thinking[1].text, "opaque");
  ASSERT_EQ(v[1].tool_calls.size(), 2u);
  EXPECT_EQ(v[1].tool_calls[0].arguments, (Json{{"path", "a"}}));
  // A call without `arguments` gets an empty object, not null.
  EXPECT_EQ(v[1].tool_calls[1].arguments, Json::object());
  EXPECT_EQ(v[2].status, 429);
  // A status alone leaves the body unset, which differs from a body scripted as text.
  EXPECT_FALSE(v[2].body);
  EXPECT_EQ(v[3].body, "plain");
  EXPECT_TRUE(v[4].refusal);
  EXPECT_FALSE(v[4].category);
  EXPECT_EQ(v[5].category, "cyber");
  EXPECT_EQ(v[5].explanation, "no");
  EXPECT_TRUE(v[6].cut);
  EXPECT_EQ(v[7].headers, (std::vector<std::pair<std::string, std::string>>{{"retry-after", "2"}}));
  // `arguments_text` is kept as written, so a script can send a client arguments that do not
  // parse.
  EXPECT_EQ(v[7].tool_calls[0].arguments_text, "not json");
  EXPECT_TRUE(v[8].silent);
  EXPECT_FALSE(v[7].silent);
}

TEST(FakeProviderScript, RefusesWhatItCannotServe) {
  struct Case {
    const char* script;
    const char* want;
  };
  // Messages count replies from 1: the misspelt key sits at index 1 of its list and is reported as
  // reply 2.
  const Case cases[] = {
      {"{}", "the script must be a JSON list of replies"},
      {"[", "the script is not JSON"},
      {R"([{"text": "a"}, {"txet": "b"}])", "reply 2: unknown key `txet`"},
      {R"([{"status": 99}])", "reply 1: `status` must be an HTTP status from 100 to 599"},
      {R"([{"tool_calls": [{"name": "x"}]}])", "reply 1: a tool call needs an `id` and a `name`"},
      {R"([{"input_tokens": -1}])", "reply 1: `input_tokens` must be a non-negative integer"},
      {R"([{"refusal": "yes"}])", "reply 1: `refusal` must be true, false or an object"},
      {R"([{"headers": {"retry-after": 2}}])", "reply 1: header `retry-after` must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = parse_script(c.script);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

}  // namespace
}  // namespace corvane::fake_provider
