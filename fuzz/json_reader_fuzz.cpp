// The strict JSON pull reader (`util::json::TextReader`) on any text, deep
// nesting included. Besides not crashing:
//   - a text read whole is valid UTF-8, nests at most kMaxNesting deep,
//     and skipping it succeeds too, ending at the same place;
//   - what was read writes to a text that reads back to the same writing,
//     and a buffered value read again (ValueReader) is the same value;
//   - a text refused by value() is refused by the member-by-member walk
//     with the same error, so both ways of reading agree.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "edits.h"
#include "util/json/pull_reader.h"
#include "util/json/tree_writer.h"
#include "util/json/value.h"
#include "util/utf8.h"

namespace {

namespace json = corvane::util::json;
using corvane::fuzz::check;

int depth(const json::Value& v) {
  int deepest = 0;
  if (const auto* a = std::get_if<json::Value::Array>(&v.data)) {
    for (const auto& e : *a) deepest = std::max(deepest, depth(e));
    return deepest + 1;
  }
  if (const auto* o = std::get_if<json::Value::Object>(&v.data)) {
    for (const auto& m : *o) deepest = std::max(deepest, depth(m.second));
    return deepest + 1;
  }
  return 0;
}

// Reads every value through the visitors, keeping nothing.
json::Result<void> walk(json::Reader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case json::Kind::Object:
      return r.map("a map", [](json::MapAccess& m) -> json::Result<void> {
        for (;;) {
          auto key = m.next_key();
          if (!key) return std::unexpected(key.error());
          if (!*key) return {};
          auto v = m.value();
          if (!v) return std::unexpected(v.error());
          if (auto w = walk(**v); !w) return w;
        }
      });
    case json::Kind::Array:
      return r.seq("a sequence", [](json::SeqAccess& s) -> json::Result<void> {
        for (;;) {
          auto e = s.next();
          if (!e) return std::unexpected(e.error());
          if (!*e) return {};
          if (auto w = walk(**e); !w) return w;
        }
      });
    case json::Kind::String:
      if (auto s = r.string("a string"); !s) return std::unexpected(s.error());
      return {};
    case json::Kind::Number:
      if (auto n = r.number("a number"); !n) return std::unexpected(n.error());
      return {};
    case json::Kind::Bool:
      if (auto b = r.boolean("a boolean"); !b) return std::unexpected(b.error());
      return {};
    case json::Kind::Null:
      if (auto n = r.null(); !n) return std::unexpected(n.error());
      return {};
  }
  return {};
}

std::string written(const json::Value& v) { return json::write_compact(json::to_ordered_json(v)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::TextReader reader(text);
  auto value = reader.value();
  json::Result<void> whole = value ? reader.finish() : std::unexpected(value.error());

  json::TextReader walker(text);
  json::Result<void> walked = walk(walker);
  if (walked) walked = walker.finish();
  check(whole.has_value() == walked.has_value(), "value() and the walk disagree on the text");
  if (!whole) {
    check(whole.error().to_string() == walked.error().to_string(), "value() and the walk fail differently");
    return 0;
  }

  check(corvane::util::is_valid_utf8(text), "a text read whole is not UTF-8");
  check(depth(*value) <= json::kMaxNesting, "a value nests deeper than the limit");
  json::TextReader skipper(text);
  check(skipper.skip().has_value() && skipper.finish().has_value(), "a value read whole cannot be skipped");

  json::ValueReader again(*value);
  auto copy = again.value();
  check(copy.has_value() && *copy == *value, "a buffered value reads back otherwise");

  const std::string once = written(*value);
  json::TextReader reread(once);
  auto back = reread.value();
  check(back.has_value() && reread.finish().has_value(), "written JSON does not read back");
  check(written(*back) == once, "written JSON reads back to another writing");
  return 0;
}
