/*
 * Nested vectors and records are read through read_with_path, and the whole error text is
 * compared, so the path, message and position are checked together. The cases cover errors from
 * the parser, from a codec and from a record's own checks.
 */
#include "util/json/path_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json/codecs.h"

namespace corvane::util::json {
namespace {

struct Part {
  std::string type;
  std::optional<std::string> text;
  // The narrow type lets a well-formed number such as 300 be refused after the reader has already
  // taken it.
  std::optional<std::uint8_t> level;
};

Result<Part> read_part(Reader& r) {
  Part p;
  Record s("struct Part");
  s.required("type", p.type).optional("text", p.text).optional("level", p.level);
  TRY(s.read(r));
  return p;
}

struct Doc {
  std::vector<std::vector<Part>> choices;
  std::optional<Value> extra;
};

Result<Doc> read_doc(Reader& r) {
  Doc d;
  Record s("struct Doc");
  // Two nested vectors, so a path carries two indexes in a row, as in `choices[0][1]`.
  s.required("choices", d.choices, [](Reader& c) {
     return read_vector(c, [](Reader& inner) { return read_vector(inner, read_part); });
   }).optional("extra", d.extra);
  TRY(s.read(r));
  return d;
}

std::string read_error(std::string_view text) {
  auto r = read_text(text, [](Reader& reader) { return read_with_path(reader, read_doc); });
  return r ? std::string("ok") : r.error().to_string();
}

TEST(JsonPath, NamesWhereTheFirstErrorIs) {
  struct Case {
    std::string_view text, want;
  };
  // A missing field is charged to the record that lacks it, here `choices[0][0]`, and at the top
  // level it has no path. `extra` is read whole as a Value by the inner reader, so a fault three
  // arrays deep is still told at `extra`.
  const Case cases[] = {
      {R"({"choices":[[{"type":"a"}]]})", "ok"},
      {R"({"choices":[[{"type":"a"},{"type":5}]]})",
       "choices[0][1].type: invalid type: integer `5`, expected a string at line 1 column 35"},
      {R"({"choices":[[],[{"type":"a","text":[]}]]})",
       "choices[1][0].text: invalid type: sequence, expected a string at line 1 column 35"},
      // a value the reader took but its codec refused
      {R"({"choices":[[{"type":"a","level":300}]]})",
       "choices[0][0].level: invalid value: integer `300`, expected u8 at line 1 column 36"},
      {R"({"choices":[["x"]]})", "choices[0][0]: invalid type: string \"x\", expected struct Part at line 1 column 16"},
      {R"({"choices":[[{}]]})", "choices[0][0]: missing field `type` at line 1 column 15"},
      {R"({"choices":{}})", "choices: invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"extra":1})", "missing field `choices` at line 1 column 11"},
      {R"({"choices":[],"extra":[[[1,]]]})", "extra: trailing comma at line 1 column 28"},
      {R"([)", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_error(c.text), c.want);
  }
}

TEST(JsonPath, DeepNestingIsRefusedAtItsPlace) {
  // The brackets are balanced, so depth is the one thing to refuse. The exact column is left out
  // of the check.
  const std::string deep = R"({"choices":[],"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string error = read_error(deep);
  EXPECT_TRUE(error.starts_with("extra: recursion limit exceeded at line 1 column ")) << error;
}

}  // namespace
}  // namespace corvane::util::json
