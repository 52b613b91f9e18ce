/*
 * Checks how JSON text becomes C++ values, and the exact wording and position of the errors when
 * it does not. Tables pair an input with the expected string, and small helpers flatten success or
 * failure into one string so both fit the same table. Readers run either straight on text, where
 * errors carry a line and column, or on a value buffered first, where they carry none unless a
 * reader standing in the text adds one. Strings are compared whole, so a changed word, column or
 * order of checks fails a test.
 */
#include "util/json/codecs.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvane::util::json {
namespace {

// Covers three ways a field may be missing: name and count must be present, note may be absent or
// null, flag and agent fall back to the values given here.
struct Item {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
  std::string agent;
};

// The order of the calls is also the order of the array form. The alias belongs to the field added
// just before it: pipeline is a second key for agent, not a sixth element, and giving both keys is
// a duplicate reported under agent.
Result<Item> read_item(Reader& r) {
  Item it;
  Record s("struct Item");
  s.required("name", it.name)
      .required("count", it.count)
      .optional("note", it.note)
      .defaulted("flag", it.flag)
      .defaulted("agent", it.agent)
      .alias("pipeline");
  TRY(s.read(r));
  return it;
}

// An absent note prints as a dash and an empty agent as nothing, which is why many expected
// strings end in a slash.
std::string show(const Result<Item>& r) {
  if (!r) return r.error().to_string();
  return fmt::format("{}/{}/{}/{}/{}", r->name, r->count, r->note.value_or("-"), r->flag, r->agent);
}

// The array form asks for more than the object form: note needs an element, if only null, so two
// elements are too few, while flag and agent may be left off the end.
TEST(UtilJsonRead, StructFromObjectOrArray) {
  struct Case {
    std::string_view text, want;
  };
  // Columns show how far the text was consumed. A wrong scalar is read first, so the string "2" at
  // columns 21 to 23 fails at 23; a wrong container is refused before its bracket, so [1] opening
  // at column 9 fails at 8. A repeated key is reported with the reader at its colon, after any
  // spaces: a key ending at 19 and followed by one space gives 20.
  const Case cases[] = {
      {R"({"name":"a","count":2})", "a/2/-/false/"},
      {R"({"count":2,"extra":[1,{"x":null}],"name":"a","Name":5})", "a/2/-/false/"},
      {R"({"name":"a","count":1,"note":null,"flag":true,"pipeline":"p"})", "a/1/-/true/p"},
      {R"({"name":"a","count":1,"note":"n"})", "a/1/n/false/"},
      {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
      {"{\n  \"name\": \"a\"\n}", "missing field `count` at line 3 column 1"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":"a","name":"b","count":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a", "name" : "b"})", "duplicate field `name` at line 1 column 20"},
      {R"({"agent":"a","pipeline":"b","name":"a","count":1})", "duplicate field `agent` at line 1 column 23"},
      {R"({"name":"a","count":"2"})", "invalid type: string \"2\", expected u32 at line 1 column 23"},
      {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
      {R"({"name":"a","count":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 40"},
      {R"({"name":null,"count":1})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":[1],"count":1})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":"a","count":1,"flag":null})", "invalid type: null, expected a boolean at line 1 column 33"},
      // The first fault in text order wins, even over later syntax faults.
      {R"({"count":"x","name":)", "invalid type: string \"x\", expected u32 at line 1 column 12"},
      {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
      {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {R"(["a",1,null])", "a/1/-/false/"},
      {R"(["a",1,"n",true,"g"])", "a/1/n/true/g"},
      {R"(["a",1])", "invalid length 2, expected struct Item with 5 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct Item with 5 elements at line 1 column 2"},
      {R"(["a",1,null,true,"g",5])", "trailing characters at line 1 column 22"},
      {R"(["a",1,null,true,"g",])", "trailing comma at line 1 column 22"},
      {R"(["a","b"])", "invalid type: string \"b\", expected u32 at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(read_text(c.text, read_item)), c.want);
  }
}

TEST(UtilJsonRead, StructFromBufferedValue) {
  // Buffered values have no positions, and extra array elements are
  // counted rather than called trailing characters.
  struct Case {
    std::string_view text, want;
  };
  // With the elements already in memory the surplus can be counted: seven for five fields gives
  // length 7, where the text reader stops at the first extra one.
  const Case cases[] = {
      {R"({"count":2,"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":"a"})", "missing field `count`"},
      {R"(["a",1,null,true,"g",5,6])", "invalid length 7, expected 5 elements in sequence"},
      {R"(["a",1,null,true])", "a/1/-/true/"},
      {R"(5)", "invalid type: integer `5`, expected struct Item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Repeated members must survive this step, since the first row expects the record reader to
    // find the second name.
    auto value = parse_value(c.text);
    // ASSERT because the value is dereferenced next; a failed parse ends the test and leaves the
    // later rows unrun.
    ASSERT_TRUE(value);
    ValueReader reader(*value);
    EXPECT_EQ(show(read_item(reader)), c.want);
  }
}

TEST(UtilJsonRead, UnknownFieldsCanBeRefused) {
  auto read = [](Reader& r) -> Result<void> {
    std::string a, b;
    return Record("struct Pair").required("a", a).required("b", b).deny_unknown_fields().read(r);
  };
  // The key c is refused as soon as it is read, before the absence of b can be noticed.
  auto r = read_text(R"({"a":"x", "c" :1})", read);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "unknown field `c`, expected `a` or `b` at line 1 column 14");
}

// Each instantiation has the same signature, so a table row can hold a pointer to the one for its
// target type.
template <class T>
std::string read_as(std::string_view text) {
  auto r = read_text(text, read<T>);
  if (!r) return r.error().to_string();
  if constexpr (std::is_integral_v<T>) return std::to_string(static_cast<long long>(*r));
  return std::to_string(*r);
}

TEST(UtilJsonRead, Numbers) {
  struct Case {
    std::string_view text, want;
    std::string (*read)(std::string_view);
  };
  // A whole number outside the target's range is an invalid value; a number or literal of another
  // class is an invalid type. An integer cannot hold negative zero, so -0 counts as floating point
  // and i64 refuses it. A double accepts whole numbers but not true.
  const Case cases[] = {
      {"255", "255", read_as<std::uint8_t>},
      {"256", "invalid value: integer `256`, expected u8 at line 1 column 3", read_as<std::uint8_t>},
      {"-128", "-128", read_as<std::int8_t>},
      {"-129", "invalid value: integer `-129`, expected i8 at line 1 column 4", read_as<std::int8_t>},
      {"9223372036854775807", "9223372036854775807", read_as<std::int64_t>},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
       read_as<std::int64_t>},
      {"-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2", read_as<std::int64_t>},
      {"\"1\"", "invalid type: string \"1\", expected u64 at line 1 column 3", read_as<std::uint64_t>},
      {"7", "7.000000", read_as<double>},
      {"-7", "-7.000000", read_as<double>},
      {"true", "invalid type: boolean `true`, expected f64 at line 1 column 4", read_as<double>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(c.text), c.want);
  }
}

TEST(UtilJsonRead, Containers) {
  auto v = read_text(R"([[1,2],[]])", read<std::vector<std::vector<int>>>);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<std::vector<int>>{{1, 2}, {}}));
  auto m = read_text(R"({"b":"1","a":"2","b":"3"})", read<std::map<std::string, std::string>>);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));  // the last "b" wins
  auto bad = read_text(R"({"a":1})", read<std::vector<int>>);
  ASSERT_FALSE(bad);
  // Column 0, because the brace is refused before a single character is consumed.
  EXPECT_EQ(bad.error().to_string(), "invalid type: map, expected a sequence at line 1 column 0");
  auto bad_map = read_text(R"({"a":null})", read<std::map<std::string, std::string>>);
  ASSERT_FALSE(bad_map);
  EXPECT_EQ(bad_map.error().to_string(), "invalid type: null, expected a string at line 1 column 9");
  auto opt = read_text("null", read<std::optional<int>>);
  // Two layers are tested: the result must be a success, and the optional inside it must then be
  // empty.
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->has_value());
}

// An internally tagged enum in the manner of stored chat messages.
constexpr std::string_view kRoles[] = {"User", "Summary"};

// Works in two stages: read_tagged takes the whole message from r and picks the variant, then a
// second reader walks the buffered content. That reader has no place in the text, so its errors
// carry none; with place_after_message set they go through r, which by then stands just past the
// message.
Result<std::string> read_message(Reader& r, bool place_after_message) {
  // The variant is an index into kRoles. A missing, repeated or unknown tag returns from here,
  // with its position already set.
  auto tagged = TRY(read_tagged(r, "role", "internally tagged enum Msg", kRoles));
  ValueReader fields(tagged.content);
  std::string content;
  std::uint64_t n = 0;
  Record s(tagged.variant == 0 ? "struct variant Msg::User" : "struct variant Msg::Summary");
  s.required("content", content).defaulted("n", n);
  auto read = s.read(fields);
  if (!read) return std::unexpected(place_after_message ? r.locate(std::move(read).error()) : std::move(read).error());
  return fmt::format("{}:{}:{}", kRoles[tagged.variant], content, n);
}

TEST(UtilJsonRead, TaggedEnum) {
  struct Case {
    std::string_view text, want;
  };
  // The tag is not counted as an element: ["User"] has length 0 and ["User","a",1,2] length 3,
  // against the two fields content and n.
  const Case cases[] = {
      {R"({"content":"hi","x":[],"role":"User"})", "User:hi:0"},
      {R"({"role":"Summary","content":"s","n":3})", "Summary:s:3"},
      {R"(["User","hi",2])", "User:hi:2"},
      {R"({"content":"hi"})", "missing field `role` at line 1 column 16"},
      {R"({"role":"User","role":"User"})", "duplicate field `role` at line 1 column 21"},
      {R"({"role":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"role":"user"})", "unknown variant `user`, expected `User` or `Summary` at line 1 column 14"},
      {R"([])", "missing field `role` at line 1 column 2"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Msg at line 1 column 1"},
      {R"(null)", "invalid type: null, expected internally tagged enum Msg at line 1 column 4"},
      // Fields are read from the buffered members: at the top level their
      // errors carry no position.
      {R"({"role":"User"})", "missing field `content`"},
      {R"({"role":"User","content":5})", "invalid type: integer `5`, expected a string"},
      {R"({"content":"a","role":"User","content":"b"})", "duplicate field `content`"},
      {R"(["User"])", "invalid length 0, expected struct variant Msg::User with 2 elements"},
      {R"(["User","a",1,2])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text, [](Reader& reader) { return read_message(reader, false); });
    EXPECT_EQ(r ? *r : r.error().to_string(), c.want);
  }
}

TEST(UtilJsonRead, TaggedEnumErrorPlaces) {
  // The first message spans columns 2 to 16, the comma is 17 and the space 18. The second message
  // gives the array reader something to move on to before the error gets its place.
  const std::string_view text = R"([{"role":"User"}, {"role":"User","content":"x"}])";
  // Returned through the enclosing array, the error takes the place where
  // the array reader stands once it has looked for the next element.
  auto through_array =
      read_text(text, [](Reader& r) { return read_vector(r, [](Reader& e) { return read_message(e, false); }); });
  ASSERT_FALSE(through_array);
  EXPECT_EQ(through_array.error().to_string(), "missing field `content` at line 1 column 18");
  // Located by the message reader: just after the message's closing brace.
  auto located =
      read_text(text, [](Reader& r) { return read_vector(r, [](Reader& e) { return read_message(e, true); }); });
  ASSERT_FALSE(located);
  // A place already set is kept on the way out through the array, so 16 does not become 18.
  EXPECT_EQ(located.error().to_string(), "missing field `content` at line 1 column 16");
}

TEST(UtilJsonRead, Documents) {
  struct Case {
    // Owning strings, because one row builds its text at run time and a view of that temporary
    // would dangle once the table is initialised.
    std::string text, want;
  };
  // Keys are compared after decoding, so the escaped and the literal é are the same key. Columns
  // count bytes: é takes two in UTF-8, which puts the closing quote at 21.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,-2,0.5,"s"],"c":{}})", R"({"b":1,"a":[true,null,-2,0.5,"s"],"c":{}})"},
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {R"({"x":{"\u00e9":1,"é":2}})", "duplicate field `é` at line 1 column 21"},
      {R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_document(c.text);
    EXPECT_EQ(r ? r->dump() : r.error().to_string(), c.want);
  }
  // As a field, a document keeps the last of repeated keys at the first place.
  auto lenient = read_text(R"({"a":1,"b":2,"a":3})", read<nlohmann::ordered_json>);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->dump(), R"({"a":3,"b":2})");
  // Both again in an object large enough that its keys are found through an index.
  std::string many = "{";
  // Each member ends with a comma, leaving the text open for the two endings appended below.
  for (int i = 0; i < 40; ++i) many += fmt::format(R"("k{}":{},)", i, i);
  auto indexed = read_text(many + R"("k3":"last","k40":40})", read<nlohmann::ordered_json>);
  ASSERT_TRUE(indexed);
  // k0 to k39 make 40 members and k40 one more; the repeated k3 replaces a value and adds none.
  ASSERT_EQ(indexed->size(), 41u);
  EXPECT_EQ(std::next(indexed->begin(), 3).key(), "k3");
  EXPECT_EQ((*indexed)["k3"], "last");
  EXPECT_EQ(indexed->back(), 40);
  // One brace, ten members of 7 characters and thirty of 9 make 341, so the five characters of the
  // repeated key end at 346.
  auto refused = parse_document(many + R"("k39":0})");
  EXPECT_EQ(refused ? refused->dump() : refused.error().to_string(), "duplicate field `k39` at line 1 column 346");
  // Integers keep their classes: unsigned, negative, float.
  auto numbers = parse_document("[1,-1,1.0,18446744073709551615]");
  ASSERT_TRUE(numbers);
  EXPECT_TRUE((*numbers)[0].is_number_unsigned());
  // In nlohmann::json is_number_integer is also true for unsigned numbers, so the second test is
  // what tells -1 from 1.
  EXPECT_TRUE((*numbers)[1].is_number_integer() && !(*numbers)[1].is_number_unsigned());
  EXPECT_TRUE((*numbers)[2].is_number_float());
  // The largest 64-bit value must come back exactly; a double would round it up by one.
  EXPECT_EQ((*numbers)[3].get<std::uint64_t>(), 18446744073709551615u);
}

}  // namespace
}  // namespace corvane::util::json
