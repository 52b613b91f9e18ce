/*
 * Checks the exact bytes the tree writers give for ordered_json, sorted json and buffered Value
 * trees, and the escaping done by quote. Each text is compared whole, so a changed space, comma or
 * number format shows up. Calls to dump() stand beside the writer's output to pin where the two
 * agree and differ. The depth test builds its trees one level at a time and takes the buffered one
 * apart the same way.
 */
#include "util/json/tree_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/json/value.h"

namespace corvane::util::json {
namespace {

using nlohmann::ordered_json;

TEST(UtilJsonWriter, PrettyLayout) {
  ordered_json doc = ordered_json::object();
  doc["id"] = "x";
  doc["empty_list"] = ordered_json::array();
  doc["empty_map"] = ordered_json::object();
  // The inner true lies in three open containers (document, list, array), so the pretty text must
  // indent it by six spaces, two for each.
  doc["list"] = ordered_json::array({1, ordered_json::object({{"k", nullptr}}), ordered_json::array({true})});
  doc["n"] = -3;
  EXPECT_EQ(write_pretty(doc), "{\n"
                               "  \"id\": \"x\",\n"
                               "  \"empty_list\": [],\n"
                               "  \"empty_map\": {},\n"
                               "  \"list\": [\n"
                               "    1,\n"
                               "    {\n"
                               "      \"k\": null\n"
                               "    },\n"
                               "    [\n"
                               "      true\n"
                               "    ]\n"
                               "  ],\n"
                               "  \"n\": -3\n"
                               "}");
  EXPECT_EQ(write_compact(doc), R"({"id":"x","empty_list":[],"empty_map":{},"list":[1,{"k":null},[true]],"n":-3})");
  EXPECT_EQ(write_pretty(ordered_json::array()), "[]");
  EXPECT_EQ(write_pretty(ordered_json("s")), "\"s\"");
}

TEST(UtilJsonWriter, WherePlainDumpDiffers) {
  struct Case {
    ordered_json value;
    std::string_view want, dump;  // ours, and the tree's own dump() for contrast
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The rows for 1e15 and 1e16, and for 0.00001 and 0.000001, sit on either side of the writer's
  // switch between plain digits and an exponent.
  const Case cases[] = {
      {1e300, "1e300", "1e+300"},
      {1e16, "1e16", "1e+16"},
      {1e15, "1000000000000000.0", "1e+15"},
      {0.00001, "0.00001", "1e-05"},
      {0.000001, "1e-6", "1e-06"},
      {1.5e-7, "1.5e-7", "1.5e-07"},
      {1.0, "1.0", "1.0"},
      {0.1, "0.1", "0.1"},
      {-0.0, "-0.0", "-0.0"},
      {std::nan(""), "null", "null"},
      {-inf, "null", "null"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(write_compact(c.value), c.want);
    EXPECT_EQ(c.value.dump(), c.dump);
  }
  // Bad UTF-8: dump() throws, we write replacement characters, keys too.
  ordered_json bad = ordered_json::object({{"k\xff", "a\xe2\x82z"}});
  EXPECT_THROW((void)bad.dump(), nlohmann::json::type_error);
  // FF is one bad sequence, and E2 82 is a three-byte sequence cut short by the z, so each gives a
  // single U+FFFD and the z survives.
  EXPECT_EQ(write_compact(bad), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBDz\"}");
}

TEST(UtilJsonWriter, StringEscapes) {
  EXPECT_EQ(quote(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11)), R"("\"\\/\b\f\n\r\t\u0001\u001f)"
                                                                   "\x7f\"");
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after the a.
  EXPECT_EQ(quote(std::string("a\0b", 3)), R"("a\u0000b")");
  EXPECT_EQ(quote("caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x94"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x94\"");
}

TEST(UtilJsonWriter, SortedDocumentsAndNonFinite) {
  nlohmann::json sorted = {{"b", 1}, {"a", {{"d", 2.5}, {"c", "x"}}}};
  EXPECT_EQ(write_compact(sorted), R"({"a":{"c":"x","d":2.5},"b":1})");
  ordered_json doc = {{"cost", 1.5}, {"list", {1, 2.0}}};
  EXPECT_FALSE(has_non_finite(doc));
  doc["list"].push_back(std::numeric_limits<double>::infinity());
  EXPECT_TRUE(has_non_finite(doc));
}

// Deeper than any stack would take if each level were a call.
TEST(UtilJsonWriter, WritesAnyDepthWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  const std::string want = std::string(kDepth, '[') + R"({"k":1})" + std::string(kDepth, ']');

  ordered_json tree = {{"k", 1}};
  for (std::size_t i = 0; i < kDepth; ++i) {
    ordered_json outer = ordered_json::array();
    // Moving keeps each step cheap; a braced list would copy the whole tree built so far at every
    // level.
    outer.push_back(std::move(tree));
    tree = std::move(outer);
  }
  EXPECT_EQ(write_compact(tree), want);
  EXPECT_FALSE(has_non_finite(tree));

  Value buffered{Value::Object{{"k", Value{std::uint64_t{1}}}}};
  for (std::size_t i = 0; i < kDepth; ++i) {
    Value outer{Value::Array{}};
    std::get<Value::Array>(outer.data).push_back(std::move(buffered));
    buffered = std::move(outer);
  }
  std::string text;
  Out out(text, Layout::Compact);
  write_tree(out, buffered);
  EXPECT_EQ(text, want);
  // The buffered tree's own destructor recurses: unwind it by hand.
  while (auto* array = std::get_if<Value::Array>(&buffered.data)) {
    // The element lies inside the array that buffered owns, so it goes to a local first. The
    // assignment then destroys an array whose one element has already given up its contents, and
    // no long chain of destructors runs.
    Value inner = std::move(array->front());
    buffered = std::move(inner);
  }
}

// The key b comes twice and both members must appear in order, where to_ordered_json would merge
// them into one.
TEST(UtilJsonWriter, BufferedValuesKeepTheirMembers) {
  Value v{Value::Object{{"b", Value{std::string("x")}},
                        {"a", Value{Value::Array{Value{}, Value{true}, Value{std::int64_t{-2}}, Value{0.5}}}},
                        {"b", Value{Value::Object{}}}}};
  std::string text;
  Out out(text, Layout::Compact);
  write_tree(out, v);
  EXPECT_EQ(text, R"({"b":"x","a":[null,true,-2,0.5],"b":{}})");
}

}  // namespace
}  // namespace corvane::util::json
