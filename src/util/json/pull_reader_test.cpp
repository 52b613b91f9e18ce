/*
 * Pins down what the JSON readers accept, the values they produce and the exact wording and
 * position of their errors. Most tests walk a table of input and expected result, with the input
 * traced so that a failure names its row. parse_value builds a whole Value tree, read_text runs a
 * callback on a Reader placed over the text, and ValueReader reads from a tree already built. The
 * last three tests use the callback form, and two of them also go through a tree, to show where
 * the two readers agree and where their errors differ. Each test stands alone.
 */
#include "util/json/pull_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace corvane::util::json {
namespace {

// Folds success into "ok", so that one table can hold accepted and rejected texts; the value
// parsed is not looked at here.
std::string outcome(const Result<Value>& r) { return r ? "ok" : r.error().to_string(); }

TEST(UtilJsonReader, SyntaxErrorsAndPositions) {
  struct Case {
    // Owned, because the bracket runs are temporaries that a view would outlive. Those runs mark
    // the depth limit from both sides: 127 nested lists pass, and the 128th opening bracket fails
    // at its own column.
    std::string text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\n", "EOF while parsing an object at line 2 column 0"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xc3\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      {"\"\xff\\x\"", "invalid escape at line 1 column 4"},
      {"\"\xff\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff", "EOF while parsing a string at line 1 column 2"},
      {"\xff", "expected value at line 1 column 1"},
      {"[1]\xc3\xa9", "trailing characters at line 1 column 4"},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u00e9\"", "ok"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"\xc3\xa9\":1}\n\n  x", "trailing characters at line 3 column 3"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '[') + std::string(127, ']'), "ok"},
      {" [ {\"a\" : [ ] } , null , \"x\" ] \r\n\t", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(parse_value(c.text)), c.want);
  }
}

// The class follows from the text: an integer without a sign is unsigned, a negative one signed,
// and one outside its 64-bit range becomes a double, as 18446744073709551616 does, one past the
// unsigned maximum. A fraction or an exponent also makes a double, even for 1.0 or 1E2. -0 is a
// double too, since an integer would lose its sign.
TEST(UtilJsonReader, NumberClasses) {
  struct Case {
    std::string_view text;
    Value want;
  };
  // Too small is not an error, unlike too large: 1e-400 becomes zero and keeps its sign. A zero
  // mantissa stays zero whatever the exponent, so 0e99999999999 is accepted.
  const Case cases[] = {
      {"0", {std::uint64_t{0}}},
      {"18446744073709551615", {std::numeric_limits<std::uint64_t>::max()}},
      {"18446744073709551616", {18446744073709551616.0}},
      {"-1", {std::int64_t{-1}}},
      {"-9223372036854775808", {std::numeric_limits<std::int64_t>::min()}},
      {"-9223372036854775809", {-9223372036854775809.0}},
      {"-0", {-0.0}},
      {"1.0", {1.0}},
      {"0.1", {0.1}},
      {"2.2250738585072011e-308", {2.2250738585072011e-308}},
      {"5e-324", {5e-324}},
      {"1E2", {100.0}},
      {"1e-400", {0.0}},
      {"-1e-400", {-0.0}},
      {"0e99999999999", {0.0}},
      {"1e-99999999999", {0.0}},
      {"1.7976931348623157e308", {1.7976931348623157e308}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_value(c.text);
    ASSERT_TRUE(v) << v.error().to_string();
    // Checks which alternative is held apart from the value, so that a number read into the wrong
    // class shows up as such.
    EXPECT_EQ(v->data.index(), c.want.data.index());
    EXPECT_EQ(*v, c.want);
    if (const auto* f = std::get_if<double>(&v->data)) {
      // 0.0 and -0.0 compare equal, so the comparison above cannot tell them apart; the sign bit
      // can.
      EXPECT_EQ(std::signbit(*f), std::signbit(std::get<double>(c.want.data)));
    }
  }
}

TEST(UtilJsonReader, StringsAndValueTree) {
  auto v = parse_value(R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","k":[true,false,null],"k":{}})");
  ASSERT_TRUE(v) << v.error().to_string();
  const auto& members = std::get<Value::Object>(v->data);
  ASSERT_EQ(members.size(), 3u);  // the repeated key is kept
  EXPECT_EQ(std::get<std::string>(members[0].second.data), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  // The empty braces stand for null, the default Value.
  EXPECT_EQ(members[1].second, (Value{Value::Array{{true}, {false}, {}}}));
  EXPECT_EQ(members[2].first, "k");
  // Unlike the Value tree, the ordered JSON object holds k once, with its later value {}. The dump
  // writes the slash and the non-ASCII characters unescaped.
  EXPECT_EQ(to_ordered_json(*v).dump(), "{\"s\":\"a\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\",\"k\":{}}");
}

TEST(UtilJsonReader, ErrorTextAndContext) {
  // The context shows up only in the full text, in front of the message; message, line and column
  // stay as the parser set them. An error made by custom has no position, so its text is the
  // message alone.
  auto r = with_context(parse_value("[1,]"), "sessions/a.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "trailing comma");
  EXPECT_EQ(r.error().line, 1u);
  EXPECT_EQ(r.error().column, 4u);
  EXPECT_EQ(r.error().to_string(), "sessions/a.json: trailing comma at line 1 column 4");
  EXPECT_EQ(custom("plain").to_string(), "plain");
}

TEST(UtilJsonReader, ReadersGiveTheSameMismatchTexts) {
  // What the text reader says with the position, the buffered reader says
  // without it.
  struct Case {
    // Scalars are reported after they are read, so null gives column 4. Lists and maps are
    // reported before their bracket is taken: {} gives column 0, and the space before [1] gives
    // column 1.
    std::string_view text, want_text, want_value;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected a string at line 1 column 4", "invalid type: null, expected a string"},
      {"  5", "invalid type: integer `5`, expected a string at line 1 column 3",
       "invalid type: integer `5`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2",
       "invalid type: integer `-5`, expected a string"},
      {"1e300", "invalid type: floating point `1e300`, expected a string at line 1 column 5",
       "invalid type: floating point `1e300`, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4",
       "invalid type: boolean `true`, expected a string"},
      {" [1]", "invalid type: sequence, expected a string at line 1 column 1",
       "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string at line 1 column 0", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto direct = read_text(c.text, [](Reader& r) { return r.string("a string"); });
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().to_string(), c.want_text);
    auto value = parse_value(c.text);
    ASSERT_TRUE(value);
    ValueReader buffered(*value);
    auto again = buffered.string("a string");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), c.want_value);
  }
}

TEST(UtilJsonReader, UnitVariants) {
  // unit_variant returns the index into this list, so "Repo" gives 1; names match by case.
  constexpr std::string_view kScopes[] = {"Global", "Repo"};
  struct Case {
    std::string_view text, want;
  };
  // A variant is either its bare name or a map from the name to null. The text reader looks for
  // the closing brace right after the null, so a second member fails at column 12, the last byte
  // read, with the comma not yet taken.
  const Case cases[] = {
      {R"("Repo")", "1"},
      {R"({"Global":null})", "0"},
      {R"("repo")", "unknown variant `repo`, expected `Global` or `Repo` at line 1 column 6"},
      {R"({"Repo":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"Repo":null,"x":1})", "expected value at line 1 column 12"},
      {"5", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text, [&](Reader& reader) { return reader.unit_variant(kScopes); });
    EXPECT_EQ(r ? std::to_string(*r) : r.error().to_string(), c.want);
  }
  // With the tree at hand the reader sees the whole map and its type, so a second key and a bare
  // number get errors of their own, without a position.
  const Case buffered[] = {
      {R"("Repo")", "1"},
      {R"({"Global":null})", "0"},
      {R"({"Global":null,"Repo":null})", "invalid value: map, expected map with a single key"},
      {R"({"Repo":[]})", "invalid type: sequence, expected unit"},
      {"5", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : buffered) {
    SCOPED_TRACE(c.text);
    auto value = parse_value(c.text);
    ASSERT_TRUE(value);
    ValueReader reader(*value);
    auto r = reader.unit_variant(kScopes);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().to_string(), c.want);
  }
}

TEST(UtilJsonReader, SkipHasNoDepthLimitButChecksForm) {
  // Far past the 127 levels that parse_value allows.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string text, want;
  };
  // Skipping words some errors differently from parse_value: after a comma it goes straight on to
  // the next item or key, so [1,] gives "expected value" where parse_value says "trailing comma".
  const Case cases[] = {
      {deep, "ok"},
      {R"({"a":[1,{"b":"c\n"}],"d":-0.5e-3})", "ok"},
      {"[1,]", "expected value at line 1 column 4"},
      {R"({"a":1,})", "key must be a string at line 1 column 8"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {"[1e99999999999]", "ok"},  // a skipped number is checked for form only
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[[]", "EOF while parsing a list at line 1 column 3"},
      {"[\"ok\",{\"\xff\":1}]", "invalid unicode code point at line 1 column 10"},  // a skipped key is UTF-8 too
      {"[\"\xe2\x82\"]", "invalid unicode code point at line 1 column 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text, [](Reader& reader) { return reader.skip(); });
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.want);
  }
}

}  // namespace
}  // namespace corvane::util::json
