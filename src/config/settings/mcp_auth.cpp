/*
 * Turns an "auth" value into a McpAuth in two steps. The first walks the mapping or sequence,
 * takes out the kind and collects pointers to the remaining nodes; the second sets the variant to
 * that kind and fills it, by key name in read_fields or by position in read_items. The pointers
 * refer to nodes of the place's own tree, which must stay alive throughout. Token clean-up is
 * separate: reading keeps a token as written, and normalize_token is applied by whoever needs the
 * form to send.
 */
#include "config/settings/mcp_auth.h"

#include <array>

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::config {
namespace {

constexpr std::string_view kExpecting = "internally tagged enum McpAuth";
// The position is the kind number that of_kind turns into an alternative, so "bearer" has to stay
// first.
constexpr std::array<std::string_view, 2> kKinds{"bearer", "oauth"};
constexpr std::array<std::string_view, 1> kBearerKeys{"token"};
// read_fields picks the member by this index and read_items expects the same order by position, so
// a change here must be made in both.
constexpr std::array<std::string_view, 3> kOauthKeys{"client_id", "client_secret", "scopes"};

// The kind's value: any scalar's text names it.
Read<std::size_t> read_kind(const Place& at) { return read_variant(at, kKinds, "variant identifier"); }

constexpr std::string_view kTaggedInBuffer = "untagged and internally tagged enums do not support enum input";

// Checks that a value can be buffered for the second step: all of it was
// readable, and it holds no tagged value, which the buffer cannot keep.
Status check_bufferable(const Place& auth, const Place& at) {
  TRY(at.readable());
  const Node& node = at.node();
  if (!node.local_tag().empty()) return std::unexpected(auth.fail(std::string(kTaggedInBuffer), node));
  // The recursion passes auth along unchanged: a tagged value deep inside is reported at "auth",
  // while unreadable text is reported at its own deeper place.
  for (std::size_t i = 0; i < node.items.size(); ++i) TRY(check_bufferable(auth, at.at_index(i, *node.items[i])));
  for (const auto& [key, value] : node.pairs) {
    if (!key->local_tag().empty()) return std::unexpected(auth.fail(std::string(kTaggedInBuffer), *key));
    TRY(check_bufferable(auth, at.at_key(key->text, *value)));
  }
  // Tested after the children, so a problem inside the part that was read is reported first.
  if (node.truncated) return std::unexpected(at.cut());
  return {};
}

// The second step reads the buffered values at the "auth" place, where
// they keep their YAML kind.
class Buffered {
 public:
  explicit Buffered(const Place& auth) : auth_(auth) {}

  // Goes by the YAML kind and not by the characters: a plain 12345 is found as an integer and
  // refused, while a quoted '12345' is a string.
  [[nodiscard]] Status text(const Node& value, std::string& out) const {
    const util::Unexpected found = found_in(value);
    const auto* str = std::get_if<util::Unexpected::Str>(&found.what);
    if (!value.is_scalar() || !str) return std::unexpected(auth_.fail(util::invalid_type(found, "a string"), value));
    out = str->text;
    return {};
  }
  [[nodiscard]] Status optional_text(const Node& value, std::optional<std::string>& out) const {
    if (std::holds_alternative<util::Unexpected::Unit>(found_in(value).what)) {
      out.reset();
      return {};
    }
    std::string text;
    TRY(this->text(value, text));
    out = std::move(text);
    return {};
  }
  [[nodiscard]] Status texts(const Node& value, std::vector<std::string>& out) const {
    if (value.kind != Node::Kind::Sequence) {
      return std::unexpected(auth_.fail(util::invalid_type(found_in(value), "a sequence"), value));
    }
    out.clear();
    // The element is added before it is read, so a failure leaves an unfinished last entry in the
    // list.
    for (const NodePtr& item : value.items) TRY(text(*item, out.emplace_back()));
    return {};
  }
  [[nodiscard]] ReadFailure fail(std::string message) const { return auth_.fail(std::move(message)); }

 private:
  const Place& auth_;
};

using Pairs = std::vector<std::pair<const Node*, const Node*>>;
using Items = std::vector<const Node*>;

Status read_fields(const Buffered& in, const Pairs& pairs, McpAuth& out) {
  const bool bearer = std::holds_alternative<McpAuth::Bearer>(out.kind);
  const std::span<const std::string_view> keys =
      bearer ? std::span<const std::string_view>(kBearerKeys) : std::span<const std::string_view>(kOauthKeys);
  // One flag per key of the chosen kind, sized for the longer oauth list; bearer uses the first
  // alone.
  std::array<bool, 3> seen{};
  for (const auto& [key, value] : pairs) {
    if (!key->is_scalar()) return std::unexpected(in.fail(util::invalid_type(found_in(*key), "field identifier")));
    std::size_t index = 0;
    while (index < keys.size() && keys[index] != key->text) ++index;
    // Pairs are taken in written order and the first problem ends the read, so {type: bearer,
    // scopes: []} reports the unknown field and not the missing token.
    if (index == keys.size()) return std::unexpected(in.fail(util::unknown_field(key->text, keys)));
    if (seen[index]) return std::unexpected(in.fail(util::duplicate_field(key->text)));
    seen[index] = true;
    if (auto* b = std::get_if<McpAuth::Bearer>(&out.kind)) {
      TRY(in.text(*value, b->token));
    } else {
      auto& o = std::get<McpAuth::Oauth>(out.kind);
      if (index == 0) TRY(in.optional_text(*value, o.client_id));
      else if (index == 1) TRY(in.optional_text(*value, o.client_secret));
      else TRY(in.texts(*value, o.scopes));
    }
  }
  if (bearer && !seen[0]) return std::unexpected(in.fail(util::missing_field("token")));
  return {};
}

Status read_items(const Buffered& in, const Items& items, McpAuth& out) {
  // The count leaves out the kind: [bearer, a, b] is reported as length 2 where 1 was expected.
  const auto too_long = [&](std::size_t fields) {
    return std::unexpected(in.fail(util::invalid_length(items.size(), util::elements_in_sequence(fields))));
  };
  if (auto* b = std::get_if<McpAuth::Bearer>(&out.kind)) {
    if (items.empty()) {
      return std::unexpected(
          in.fail(util::invalid_length(0, util::with_elements("struct variant McpAuth::Bearer", 1))));
    }
    // The item is read before the length is judged, so [bearer, 5, b] reports the integer and not
    // the surplus item.
    TRY(in.text(*items[0], b->token));
    if (items.size() > 1) return too_long(1);
    return {};
  }
  auto& o = std::get<McpAuth::Oauth>(out.kind);
  // Trailing items may be left out; their members keep the empty state of_kind gave them. To give
  // scopes without credentials, write ~ in the first two positions.
  if (items.size() > 0) TRY(in.optional_text(*items[0], o.client_id));
  if (items.size() > 1) TRY(in.optional_text(*items[1], o.client_secret));
  if (items.size() > 2) TRY(in.texts(*items[2], o.scopes));
  if (items.size() > 3) return too_long(3);
  return {};
}

McpAuth of_kind(std::size_t kind) { return kind == 0 ? McpAuth{McpAuth::Bearer{}} : McpAuth{McpAuth::Oauth{}}; }

}  // namespace

// First the kind is taken out and the rest buffered, then the kind's keys
// are read from the buffer; so the kind's problems come first, wherever it
// stands among the keys.
Status read_value(const Place& place, McpAuth& out) {
  TRY(place.readable());
  const Node& node = place.node();
  if (!node.local_tag().empty()) {
    return std::unexpected(place.fail(fmt::format("invalid type: enum, expected {}", kExpecting)));
  }
  const Buffered in(place);
  std::optional<std::size_t> kind;
  if (node.kind == Node::Kind::Mapping) {
    Pairs rest;
    TRY(for_each_pair(place, kExpecting, [&](const Node& key, const Node& value) -> Status {
      if (key.is_scalar() && key.text == "type") {
        // Tested before the second value is read, so a repeated "type" is a duplicate even when
        // its value is broken.
        if (kind) return std::unexpected(place.fail(util::duplicate_field("type"), key));
        kind = TRY(read_kind(place.at_key("type", value)));
        return {};
      }
      if (!key.local_tag().empty()) return std::unexpected(place.fail(std::string(kTaggedInBuffer), key));
      // A key that is not text fails as a field name in the second step.
      if (key.is_scalar()) TRY(check_bufferable(place, place.at_key(key.text, value)));
      rest.emplace_back(&key, &value);
      return {};
    }));
    // Known only once all pairs are seen, so a value that cannot be buffered is reported ahead of
    // a missing "type".
    if (!kind) return std::unexpected(place.fail(util::missing_field("type")));
    out = of_kind(*kind);
    return read_fields(in, rest, out);
  }
  if (node.kind == Node::Kind::Sequence) {
    Items rest;
    TRY(for_each_item(place, kExpecting, [&](const Place& item) -> Status {
      if (!kind) {
        kind = TRY(read_kind(item));
        return {};
      }
      TRY(check_bufferable(place, item));
      rest.push_back(&item.node());
      return {};
    }));
    if (!kind) return std::unexpected(place.fail(util::missing_field("type")));
    // Replaces whatever out held, before the items are read; after a failure out may be partly
    // filled.
    out = of_kind(*kind);
    return read_items(in, rest, out);
  }
  return std::unexpected(place.wrong_type(kExpecting));
}

std::string normalize_token(std::string_view token) {
  // "Bearer  Bearer x" loses seven characters, leaving " Bearer x", which is trimmed to "Bearer
  // x"; the second prefix stays.
  if (token.starts_with("Bearer ")) token.remove_prefix(7);
  return std::string(util::trim_whitespace(token));
}

}  // namespace corvane::config
