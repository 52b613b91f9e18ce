/*
 * Resolves plain YAML scalars to typed values and reads them into C++ values, or returns the first
 * failure with its key path. Readers first ask the Place whether the text broke off there, then
 * classify the node through found_in or compare its text directly. Record::read matches the keys
 * of a mapping against its registered fields and hands each value to that field's reader.
 * read_root wraps this with the whole-document checks, which come into play only around a
 * successful read of the root.
 */
#include "config/yaml/reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane::config {
namespace {

bool is_null_word(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<bool> bool_word(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

// 99 is above every base used here (8, 10 and 16), so a character that is no digit fails the
// comparison in all_digits.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool all_digits(std::string_view t, int base) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [&](char c) { return digit_value(c) < base; });
}

// A core-schema integer, or nothing when the text is not one. Values too
// large for 64 bits come back as floating point, as a number they still are.
std::optional<util::Unexpected> core_integer(std::string_view t) {
  // A sign and a base prefix exclude each other: "-0x10" loses only its "-", and the "x" left over
  // is no decimal digit, so the text is not an integer.
  int base = 10;
  bool negative = false;
  std::string_view digits = t;
  if (t.starts_with("0x")) {
    base = 16, digits.remove_prefix(2);
  } else if (t.starts_with("0o")) {
    base = 8, digits.remove_prefix(2);
  } else if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-', digits.remove_prefix(1);
  }
  // Also refuses a bare "0x" or "-", where nothing is left after the prefix or sign.
  if (!all_digits(digits, base)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc{} && end == digits.data() + digits.size()) {
    if (!negative) return util::Unexpected{util::Unexpected::Unsigned{magnitude}};
    // A negative number may have magnitude 2^63: for "-9223372036854775808" the unsigned
    // subtraction wraps to 2^63 and the cast gives the smallest int64. Larger magnitudes go on to
    // the floating-point result.
    if (magnitude <= std::uint64_t{1} << 63) {
      return util::Unexpected{util::Unexpected::Signed{static_cast<std::int64_t>(0 - magnitude)}};
    }
  }
  double value = 0;
  // "18446744073709551616" (2^64) lands here and becomes a Float, so the integer readers report a
  // wrong type for it, not an out-of-range value.
  for (char c : digits) value = value * base + digit_value(c);
  return util::Unexpected{util::Unexpected::Float{negative ? -value : value}};
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf, .nan.
std::optional<double> core_float(std::string_view t) {
  std::string_view body = t;
  bool negative = false;
  // std::from_chars takes no leading "+", so the sign is removed before parsing and applied to the
  // result.
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) negative = body[0] == '-', body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Tests the unstripped text, so a signed ".nan" is not a number and ends up as a string.
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
  }
  // Digits on one side of the point are enough: "1." and ".5" pass, "." does not.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    const std::size_t exp_start = i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  std::from_chars(body.data(), body.data() + body.size(), value);  // out of range gives inf or 0 alike
  return negative ? -value : value;
}

}  // namespace

// The order of the tests matters: core_float would also accept "12", so integers are tried first.
// "5" and "+5" give Unsigned, "-5" gives Signed, "5.0" gives Float, and a quoted "5" stays a
// string.
util::Unexpected found_in(const Node& node) {
  using U = util::Unexpected;
  switch (node.kind) {
    case Node::Kind::Sequence: return {U::Sequence{}};
    case Node::Kind::Mapping: return {U::Map{}};
    case Node::Kind::Cut: return {U::Unit{}};
    case Node::Kind::Scalar: break;
  }
  if (!node.plain) return {U::Str{node.text}};
  if (is_null_word(node.text)) return {U::Unit{}};
  if (auto b = bool_word(node.text)) return {U::Bool{*b}};
  if (auto i = core_integer(node.text)) return *i;
  if (auto f = core_float(node.text)) return {U::Float{*f}};
  return {U::Str{node.text}};
}

// Follows the parent links from this place up to the root, which has no step of its own, then
// emits the steps in reverse. The borrowed key texts are copied, so the failure can outlive the
// places and the document.
KeyPath Place::path() const {
  std::vector<const Place*> chain;
  for (const Place* p = this; p->parent_; p = p->parent_) chain.push_back(p);
  KeyPath out;
  out.reserve(chain.size());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (const auto* key = std::get_if<std::string_view>(&(*it)->seg_)) out.push_back(PathSeg::key(std::string(*key)));
    else out.push_back(PathSeg::index(std::get<std::size_t>((*it)->seg_)));
  }
  return out;
}

// The path is this place's but the mark comes from `where`, so a bad key can be marked at the key
// while the path names its map.
ReadFailure Place::fail(std::string message, const Node& where) const {
  return {path(), std::move(message), where.mark};
}

ReadFailure Place::wrong_type(std::string_view expected) const {
  return fail(util::invalid_type(found_in(*node_), expected));
}

ReadFailure Place::cut() const {
  if (!doc_->cut) return fail("the YAML text ended early");  // a tree is only truncated with a cut
  return {path(), doc_->cut->message, doc_->cut->mark};
}

// Readers call this before judging the node; otherwise a Cut node, which found_in reports as Unit,
// would come back as a wrong type instead of the syntax error.
Status Place::readable() const {
  if (node_->kind == Node::Kind::Cut) return std::unexpected(cut());
  return {};
}

bool Place::is_null() const { return node_->is_scalar() && node_->plain && is_null_word(node_->text); }

// A nullptr result is a success: the loops over items and pairs then finish without calling their
// callback.
Read<const Node*> collection(const Place& place, Node::Kind kind, std::string_view expected) {
  TRY(place.readable());
  const Node& node = place.node();
  if (node.kind == kind) return &node;
  if (node.is_empty_plain()) return nullptr;
  return std::unexpected(place.wrong_type(expected));
}

Status read_value(const Place& place, std::string& out) {
  TRY(place.readable());
  if (!place.node().is_scalar()) return std::unexpected(place.wrong_type("a string"));
  out = place.node().text;
  return {};
}

Status read_value(const Place& place, bool& out) {
  TRY(place.readable());
  const auto found = found_in(place.node());
  const auto* b = std::get_if<util::Unexpected::Bool>(&found.what);
  if (!b) return std::unexpected(place.wrong_type("a boolean"));
  out = b->value;
  return {};
}

Status read_value(const Place& place, double& out) {
  TRY(place.readable());
  const auto found = found_in(place.node());
  // Whole numbers are accepted too, so 5 reads as 5.0; integers beyond 2^53 may be rounded.
  if (const auto* f = std::get_if<util::Unexpected::Float>(&found.what)) out = f->value;
  else if (const auto* u = std::get_if<util::Unexpected::Unsigned>(&found.what)) out = static_cast<double>(u->value);
  else if (const auto* s = std::get_if<util::Unexpected::Signed>(&found.what)) out = static_cast<double>(s->value);
  else return std::unexpected(place.wrong_type("f64"));
  return {};
}

// REQUIRES: max is not negative, since it is cast to unsigned below, and min is not above zero,
// since the Unsigned branch does not compare with it. Non-negative numbers arrive as Unsigned even
// for signed targets: 200 for an i8 fails there against 127, while -200 fails in the Signed branch
// against -128.
Read<std::int64_t> read_signed(const Place& place, std::int64_t min, std::int64_t max, std::string_view expected) {
  TRY(place.readable());
  const auto found = found_in(place.node());
  if (const auto* s = std::get_if<util::Unexpected::Signed>(&found.what)) {
    if (s->value >= min && s->value <= max) return s->value;
    return std::unexpected(place.fail(util::invalid_value(found, expected)));
  }
  if (const auto* u = std::get_if<util::Unexpected::Unsigned>(&found.what)) {
    if (u->value <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(u->value);
    return std::unexpected(place.fail(util::invalid_value(found, expected)));
  }
  return std::unexpected(place.wrong_type(expected));
}

Read<std::uint64_t> read_unsigned(const Place& place, std::uint64_t max, std::string_view expected) {
  TRY(place.readable());
  const auto found = found_in(place.node());
  if (const auto* u = std::get_if<util::Unexpected::Unsigned>(&found.what)) {
    if (u->value <= max) return u->value;
    return std::unexpected(place.fail(util::invalid_value(found, expected)));
  }
  // A negative number is an integer, only out of range, so -1 gives an invalid value and not a
  // wrong type.
  if (std::holds_alternative<util::Unexpected::Signed>(found.what)) {
    return std::unexpected(place.fail(util::invalid_value(found, expected)));
  }
  return std::unexpected(place.wrong_type(expected));
}

// Returning an index keeps this function free of the enumeration type; read_enum uses it on its
// own table, so `texts` must have the same order as that table.
Read<std::size_t> read_variant(const Place& place, std::span<const std::string_view> texts, std::string_view expected) {
  TRY(place.readable());
  if (!place.node().is_scalar()) return std::unexpected(place.wrong_type(expected));
  const std::string& text = place.node().text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return std::unexpected(place.fail(util::unknown_variant(text, texts)));
}

Status Record::read() {
  TRY(for_each_pair(place_, expected_, [&](const Node& key, const Node& value) -> Status {
    if (!key.is_scalar()) {
      return std::unexpected(place_.fail(util::invalid_type(found_in(key), "field identifier"), key));
    }
    auto field = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == key.text; });
    if (field == fields_.end()) {
      std::vector<std::string_view> names;
      for (const auto& f : fields_) names.push_back(f.name);
      // The path is extended by the unknown key, while the mark points at the key and not at its
      // value.
      return std::unexpected(place_.at_key(key.text, value).fail(util::unknown_field(key.text, names), key));
    }
    if (field->seen && repeats_ == Repeats::Refuse) {
      return std::unexpected(place_.fail(util::duplicate_field(key.text), key));
    }
    field->seen = true;
    return field->read(place_.at_key(key.text, value));
  }));
  // An empty value or empty map makes no callback at all, so its missing required keys are still
  // caught here.
  for (const auto& f : fields_) {
    if (f.required && !f.seen) return std::unexpected(place_.fail(util::missing_field(f.name)));
  }
  return {};
}

// A key counts as given once it is met, even when its value is null or fails to read. A name that
// was never added gives false.
bool Record::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return f.seen && f.name == name; });
}

Status read_root(const Document& doc, const std::function<Status(const Place&)>& read) {
  // Must come first, because Place::root dereferences doc.root.
  if (!doc.root) return std::unexpected(ReadFailure{{}, "EOF while parsing a value", std::nullopt});
  TRY(read(Place::root(doc)));
  // The text broke off after the root was complete (or somewhere the
  // records never looked).
  if (doc.cut) return std::unexpected(ReadFailure{{}, doc.cut->message, doc.cut->mark});
  // Reached only without a cut, so a syntax error takes precedence over the complaint about a
  // second document.
  if (doc.more_documents) {
    return std::unexpected(
        ReadFailure{{}, "deserializing from YAML containing more than one document is not supported", std::nullopt});
  }
  return {};
}

}  // namespace corvane::config
