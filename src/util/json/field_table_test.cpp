/*
 * Records, tagged alternatives and raw output are checked here by comparing whole strings. Small
 * structs are bound to kFields tables and given a Codec through Described, so that one call reads
 * a text into a struct and writes it out again. A failed read yields its message in place of the
 * text, so one comparison covers both outcomes. The later tests drive Out directly, for escaping,
 * for counting without writing, and for failures raised while writing.
 */
#include "util/json/field_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/json/tree_writer.h"

namespace corvane::util::json {
namespace {

// Each member stands for a different way of describing a field in the table below: required,
// optional, with its own codec, left out at its default, aliased, and defaulted to a value that is
// not the member's own initial one.
struct Note {
  std::string id;
  std::optional<std::string> mime;
  std::uint32_t size = 0;
  bool pinned = false;
  std::string agent;
  std::string theme;
  [[nodiscard]] bool operator==(const Note&) const = default;
};

// Writes every whole number as a float text, and reads one back.
struct AsFloat {
  // An integer token is accepted too: the text `2` comes back as 2.0 and is narrowed to 2.
  static Result<std::uint32_t> read(Reader& r) { return static_cast<std::uint32_t>(TRY(read_f64(r))); }
  static void write(Out& out, std::uint32_t value) { out.number(static_cast<double>(value)); }
};

// A tagged record held as a variant. Dot carries nothing but its tag, while Line has members of
// its own.
struct Shape {
  struct Dot {
    [[nodiscard]] bool operator==(const Dot&) const = default;
  };
  struct Line {
    std::uint32_t length = 0;
    bool dashed = false;
    [[nodiscard]] bool operator==(const Line&) const = default;
  };
  std::variant<Dot, Line> value;
  [[nodiscard]] bool operator==(const Shape&) const = default;
};

// A tagged record held as a plain struct: `kind` tells which of the two strings is in use, and the
// other keeps its initial empty value.
struct Block {
  enum class Kind { Text, Hidden };
  Kind kind = Kind::Text;
  std::string text;
  std::string data;
  [[nodiscard]] bool operator==(const Block&) const = default;
};

}  // namespace

// Table order is both the order of the written keys and the order of elements when a record is
// read from an array. The derived field is written but takes no place in the array, hence six
// elements rather than seven. The specialisations stand outside the unnamed namespace because the
// language wants them in a namespace enclosing the primary template.
template <>
inline constexpr auto kFields<Note> = fields("struct Note", field("id", &Note::id), optional_field("mime", &Note::mime),
                                             field("size", &Note::size).with(AsFloat{}),
                                             defaulted_field("pinned", &Note::pinned).omit_default(),
                                             defaulted_field("agent", &Note::agent).alias("pipeline"),
                                             derived_field("id_length", [](const Note& n) { return n.id.size(); }),
                                             defaulted_field("theme", &Note::theme, "dark"));

// Must come before the table for Shape, which uses it: a specialisation has to be declared before
// its first use.
template <>
inline constexpr auto kFields<Shape::Line> = fields("struct variant Shape::Line", field("length", &Shape::Line::length),
                                                    defaulted_field("dashed", &Shape::Line::dashed).omit_default());

// With numbered tags an alternative may also be named by its position, counted from zero, so 0 is
// `dot` and 1 is `line`. Writing still uses the names.
template <>
inline constexpr auto kFields<Shape> = tagged("kind", "internally tagged enum Shape", &Shape::value,
                                              unit_alternative<Shape::Dot>("dot"),
                                              alternative("line", kFields<Shape::Line>))
                                           .numbered_tags();

// Here the tag is matched against an enumerator, and each alternative lists just the member that
// belongs to it.
template <>
inline constexpr auto kFields<Block> =
    tagged("kind", "internally tagged enum Block", &Block::kind,
           when<Block::Kind::Text>("text", fields("struct variant Block::Text", field("text", &Block::text))),
           when<Block::Kind::Hidden>("hidden", fields("struct variant Block::Hidden", field("data", &Block::data))));

template <>
struct Codec<Note> : Described<Note> {};
template <>
struct Codec<Shape> : Described<Shape> {};
template <>
struct Codec<Block> : Described<Block> {};

namespace {

template <class T>
std::string reread(std::string_view text) {
  // Success gives the value written back in compact form, and failure gives the error with its
  // position.
  auto r = read_text(text, &json::read<T>);
  return r ? to_text(*r, Layout::Compact) : r.error().to_string();
}

TEST(UtilJsonRecord, FieldKindsBothWays) {
  struct Case {
    std::string_view text, want;
  };
  // Columns count bytes consumed. In the duplicate case the second key, `pipeline`, ends at byte
  // 41, and it clashes with `agent` because both names fill one field. The incoming id_length of 9
  // is ignored, and 2 is worked out from the id.
  const Case cases[] = {
      // Absent optional written as null, defaults filled, omitted default left out, derived key added.
      {R"({"id":"a","size":2})", R"({"id":"a","mime":null,"size":2.0,"agent":"","id_length":1,"theme":"dark"})"},
      {R"({"pipeline":"p","size":1.0,"pinned":true,"id":"ab","mime":"m","id_length":9,"theme":"x"})",
       R"({"id":"ab","mime":"m","size":1.0,"pinned":true,"agent":"p","id_length":2,"theme":"x"})"},
      {R"(["a",null,3])", R"({"id":"a","mime":null,"size":3.0,"agent":"","id_length":1,"theme":"dark"})"},
      {R"(["a"])", "invalid length 1, expected struct Note with 6 elements at line 1 column 5"},
      {R"({"id":"a"})", "missing field `size` at line 1 column 10"},
      {R"({"id":"a","size":1,"agent":"x","pipeline":"y"})", "duplicate field `agent` at line 1 column 41"},
      {R"({"id":"a","size":1,"pinned":1})", "invalid type: integer `1`, expected a boolean at line 1 column 29"},
      {R"({"id":"a","size":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 20"},
      {R"(7)", "invalid type: integer `7`, expected struct Note at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reread<Note>(c.text), c.want);
  }
  // `theme` is "dark" here although Note itself starts it empty, so the table's default is the one
  // that counts.
  EXPECT_EQ(defaults_of(kFields<Note>), (Note{"", std::nullopt, 0, false, "", "dark"}));
}

// The field's value comes from the caller, in the field's place, whatever
// its own omission rule and codec would have done.
TEST(UtilJsonRecord, OneMemberWrittenByTheCaller) {
  // `pinned` is false, which the table would leave out, yet the first call below must still write
  // it.
  const Note note{"n1", std::nullopt, 3, false, "a", "dark"};
  std::string text;
  Out out(text, Layout::Compact);
  write_record_with(out, note, kFields<Note>, &Note::pinned, [](Out& value) { value.string("from elsewhere"); });
  EXPECT_EQ(text,
            R"({"id":"n1","mime":null,"size":3.0,"pinned":"from elsewhere","agent":"a","id_length":2,"theme":"dark"})");
  text.clear();
  Out sized(text, Layout::Compact);
  // The callback bypasses AsFloat, so the size appears as 7 and not 7.0, and `pinned` is omitted
  // again.
  write_record_with(sized, note, kFields<Note>, &Note::size, [](Out& value) { value.number(std::uint64_t{7}); });
  EXPECT_EQ(text, R"({"id":"n1","mime":null,"size":7,"agent":"a","id_length":2,"theme":"dark"})");
  for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
    EXPECT_EQ(to_pieces(note, layout).joined(), to_text(note, layout));
  }
}

TEST(UtilJsonRecord, UnknownKeysRefusedWhenAsked) {
  struct Pair {
    std::string a, b;
  };
  // Static storage lets the lambda below use the table without capturing it.
  static constexpr auto kPair = fields("struct Pair", field("a", &Pair::a), field("b", &Pair::b)).deny_unknown_fields();
  auto r = read_text(R"({"a":"x", "c" :1})", [](Reader& reader) { return read_record(reader, kPair); });
  ASSERT_FALSE(r);
  // The key `c` ends at column 13. Column 14 comes from the blank after it, which is passed over
  // while the closing brace is looked for.
  EXPECT_EQ(r.error().to_string(), "unknown field `c`, expected `a` or `b` at line 1 column 14");
}

TEST(UtilJsonRecord, TaggedEnums) {
  struct Case {
    std::string_view text, want;
  };
  // A unit alternative ignores extra members and elements. The tag may also come after the members
  // it governs, as in the third case.
  const Case cases[] = {
      {R"({"kind":"dot","extra":[1]})", R"({"kind":"dot"})"},
      {R"(["dot",1,2])", R"({"kind":"dot"})"},
      {R"({"length":3,"kind":"line"})", R"({"kind":"line","length":3})"},
      {R"({"kind":1,"length":3,"dashed":true})", R"({"kind":"line","length":3,"dashed":true})"},
      {R"([1,4])", R"({"kind":"line","length":4})"},
      // Read buffered (numbered tags): every error stands after the value.
      {R"({"kind":"line"} )", "missing field `length` at line 1 column 15"},
      {R"({"kind":2})", "invalid type: integer `2`, expected variant identifier at line 1 column 10"},
      {R"({"kind":"arc"})", "unknown variant `arc`, expected `dot` or `line` at line 1 column 14"},
      {R"({"length":1})", "missing field `kind` at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reread<Shape>(c.text), c.want);
  }

  // Compare the refused numeric tags: `{"kind":0}` fails at column 9, on the tag, whereas Shape
  // reports column 10, the end of the whole value.
  const Case blocks[] = {
      {R"({"text":"t","kind":"text"})", R"({"kind":"text","text":"t"})"},
      {R"(["hidden","d"])", R"({"kind":"hidden","data":"d"})"},
      // Read from the text: the tag's errors are where the tag is.
      {R"({"kind":"x","data":1})", "unknown variant `x`, expected `text` or `hidden` at line 1 column 11"},
      {R"({"kind":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"hidden"})", "missing field `data` at line 1 column 17"},
  };
  for (const auto& c : blocks) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reread<Block>(c.text), c.want);
  }
  // The alternative is chosen by index, so the array holds no tag and starts with the first
  // member; `kind` is still set.
  auto hidden = read_text(R"(["d"])", [](Reader& r) { return read_alternative(kFields<Block>, 1, r); });
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, (Block{Block::Kind::Hidden, "", "d"}));
}

TEST(UtilJsonOut, EscapesAtEveryOffset) {
  struct Case {
    std::string_view raw, written;
  };
  // DEL and well-formed multi-byte sequences pass unchanged. The stray byte and the cut-off
  // sequence each become one U+FFFD, three bytes long.
  const Case cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\x01", "\\u0001"},
      {"\n", "\\n"},
      {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Eighteen offsets put the special bytes at every position modulo 16, with ordinary text on
    // both sides.
    for (std::size_t offset = 0; offset <= 17; ++offset) {
      SCOPED_TRACE(testing::Message() << c.written << " at " << offset);
      const std::string before(offset, 'a');
      const std::string after(9, 'b');
      EXPECT_EQ(quote(before + std::string(c.raw) + after), "\"" + before + std::string(c.written) + after + "\"");
    }
  }
}

TEST(UtilJsonOut, CounterMeasuresWhatIsWritten) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // Replacing malformed bytes changes the length, so a counter that merely added up the input
  // sizes would disagree with the text.
  doc["bad"] = std::string(17, 'x') + "\xff" + std::string(9, 'y') + "\xe2\x82";
  doc["numbers"] = {0, -5, 18446744073709551615u, 1e300, std::nan("")};
  doc["nested"] = {{{"k", nullptr}, {"e", nlohmann::ordered_json::array()}}};
  for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
    std::string text;
    Out out(text, layout);
    write_tree(out, doc);
    // The layout has to match, since indentation and line breaks count towards the size.
    Out counter = Out::counter(layout);
    write_tree(counter, doc);
    EXPECT_EQ(counter.size(), text.size());
  }
}

// A text far longer escaped than its length passes the estimate and is
// measured and written again.
TEST(UtilJsonOut, TextsBeyondTheEstimate) {
  std::string escaped;
  for (int i = 0; i < 100; ++i) escaped += "\\u0001";
  // One hundred control bytes grow to 600 characters when escaped. The short second text shows
  // that what follows is still written correctly.
  const std::vector<std::string> texts{std::string(100, '\x01'), "plain"};
  EXPECT_EQ(to_text(texts, Layout::Compact), "[\"" + escaped + "\",\"plain\"]");
  EXPECT_EQ(to_text(texts, Layout::Pretty), "[\n  \"" + escaped + "\",\n  \"plain\"\n]");
}

struct Refused {
  [[nodiscard]] bool operator==(const Refused&) const = default;
};

}  // namespace

template <>
struct Codec<Refused> {
  // The failure is recorded on the Out and does not stop the writing, so a null is still put where
  // the value belongs.
  static void write(Out& out, const Refused&) {
    out.fail("no text for this");
    out.null();
  }
};

namespace {

TEST(UtilJsonOut, FailuresComeBack) {
  auto text = to_checked_text(std::vector<Refused>{Refused{}}, Layout::Compact);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "no text for this");
  // With no elements the failing codec is not called, and the result is a plain empty array.
  EXPECT_EQ(to_checked_text(std::vector<Refused>{}, Layout::Pretty).value_or("?"), "[]");
}

}  // namespace
}  // namespace corvane::util::json
