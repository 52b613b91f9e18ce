/*
 * Reads numbers, variant names, JSON trees and records from a pull Reader, handing the first error
 * straight back to the caller. Trees are built by recursion, one read_json call for each nested
 * value. Records go through read_fields, which matches keys or array positions to rules and calls
 * back with the rule's index; Record is a builder that collects those rules and their callbacks
 * first. read_tagged instead stores the members it passes, since the tag that says how to read
 * them may come last.
 */
#include "util/json/codecs.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace corvane::util::json {

// An integer outside the range is a value error, while a number held as a double is a type error
// whatever its value. With max 255, 256 fails as a value and 1.5 as a type.
Result<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view name) {
  const Number n = TRY(reader.number(name));
  if (const auto* u = std::get_if<std::uint64_t>(&n.value)) {
    if (*u <= max) return *u;
    return std::unexpected(reader.locate(invalid_value_error(n.unexpected(), name)));
  }
  if (const auto* i = std::get_if<std::int64_t>(&n.value)) {
    // The sign is tested before the cast: -1 would become 18446744073709551615, which a 64-bit max
    // lets through.
    if (*i >= 0 && static_cast<std::uint64_t>(*i) <= max) return static_cast<std::uint64_t>(*i);
    return std::unexpected(reader.locate(invalid_value_error(n.unexpected(), name)));
  }
  return std::unexpected(reader.locate(invalid_type_error(n.unexpected(), name)));
}

Result<std::int64_t> read_signed(Reader& reader, std::int64_t min, std::int64_t max, std::string_view name) {
  const Number n = TRY(reader.number(name));
  if (const auto* u = std::get_if<std::uint64_t>(&n.value)) {
    // Compared as unsigned, so a value above the signed range is refused before it is narrowed.
    // This needs a max that is not negative.
    if (*u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(*u);
    return std::unexpected(reader.locate(invalid_value_error(n.unexpected(), name)));
  }
  if (const auto* i = std::get_if<std::int64_t>(&n.value)) {
    if (*i >= min && *i <= max) return *i;
    return std::unexpected(reader.locate(invalid_value_error(n.unexpected(), name)));
  }
  return std::unexpected(reader.locate(invalid_type_error(n.unexpected(), name)));
}

Result<double> read_f64(Reader& reader) {
  const Number n = TRY(reader.number("f64"));
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (const auto* u = std::get_if<std::uint64_t>(&n.value)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&n.value)) return static_cast<double>(*i);
  return std::get<double>(n.value);
}

Result<std::size_t> read_variant(Reader& reader, std::span<const std::string_view> variants) {
  const std::string name = TRY(reader.string("variant identifier"));
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) return i;
  }
  return std::unexpected(reader.locate(custom(unknown_variant(name, variants))));
}

namespace {

using nlohmann::ordered_json;
// The members as the plain list they are (the tree's map type hides its
// index operator behind a key lookup).
using Members = ordered_json::object_t::Container;

// Where each key of an object being read sits. The tree's own lookup walks
// the members one by one; a peer's object of tens of thousands of keys
// would cost their number squared, so past a few keys a hash index finds them.
class MemberIndex {
 public:
  explicit MemberIndex(const Members& members) : members_(members) {}

  // An empty index_ means not built yet. Below 16 members the list is scanned; the first lookup
  // that finds 16 or more indexes them all, and from then on added() must follow each append or
  // the new key would be missed.
  [[nodiscard]] std::optional<std::size_t> find(const std::string& key) {
    if (index_.empty() && members_.size() < kIndexFrom) {
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i].first == key) return i;
      }
      return std::nullopt;
    }
    if (index_.empty()) {
      for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
    }
    const auto it = index_.find(key);
    return it == index_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }

  // After the member at the end was added.
  void added() {
    // While the index is unbuilt there is nothing to update: the lookup that builds it takes in
    // every member.
    if (!index_.empty()) index_.emplace(members_.back().first, members_.size() - 1);
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  const Members& members_;
  // Holds copies of the keys and positions, not pointers, so it stays valid when the member list
  // grows and moves its elements.
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

Result<nlohmann::ordered_json> read_json(Reader& reader, DuplicateKeys duplicates) {
  switch (TRY(reader.peek())) {
    case Kind::Object: {
      ordered_json out = ordered_json::object();
      Members& members = out.get_ref<ordered_json::object_t&>();
      MemberIndex index(members);
      TRY(reader.map("any valid JSON value", [&](MapAccess& access) -> Result<void> {
        while (auto key = TRY(access.next_key())) {
          // Looked up before the value is read, so Refuse fails without reading the second value.
          // The position still holds after the nested read, which fills a tree of its own.
          const std::optional<std::size_t> at = index.find(*key);
          if (at && duplicates == DuplicateKeys::Refuse) return std::unexpected(custom(duplicate_field(*key)));
          Reader* value = TRY(access.value());
          ordered_json member = TRY(read_json(*value, duplicates));
          if (at) {
            // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
            members[*at].second = std::move(member);
          } else {
            // Appending straight to the container does no key check of its own; the lookup above
            // is what keeps keys unique.
            members.emplace_back(std::move(*key), std::move(member));
            index.added();
          }
        }
        return {};
      }));
      return out;
    }
    case Kind::Array: {
      ordered_json out = ordered_json::array();
      TRY(reader.seq("any valid JSON value", [&](SeqAccess& access) -> Result<void> {
        while (Reader* element = TRY(access.next())) out.push_back(TRY(read_json(*element, duplicates)));
        return {};
      }));
      return out;
    }
    default: return to_ordered_json(TRY(reader.value()));
  }
}

Result<nlohmann::ordered_json> Codec<nlohmann::ordered_json>::read(Reader& r) {
  return read_json(r, DuplicateKeys::KeepLast);
}

// Refuse is passed down through the recursion, so a repeated key fails at any depth.
Result<nlohmann::ordered_json> parse_document(std::string_view text) {
  return read_text(text, [](Reader& r) { return read_json(r, DuplicateKeys::Refuse); });
}

namespace {

// What the two visitors of read_fields share; they capture it by one
// reference, so std::function keeps them without allocating.
struct FieldsRead {
  std::string_view expected;
  std::span<const FieldRule> rules;
  bool deny_unknown;
  // A reference to the caller's function: this object must not outlive the read_fields call that
  // made it.
  const std::function<Result<void>(std::size_t, Reader&)>& read_field;

  Result<void> visit_map(MapAccess& access) const {
    // One flag for each rule, not each key, so a name and its alias together count as a duplicate.
    std::vector<bool> seen(rules.size());
    while (auto key = TRY(access.next_key())) {
      std::size_t index = 0;
      // The test for an empty alias matters: without it the key "" would match the first rule that
      // has no alias.
      while (index < rules.size() && rules[index].name != *key &&
             (rules[index].alias.empty() || rules[index].alias != *key)) {
        ++index;
      }
      if (index == rules.size()) {
        if (deny_unknown) {
          std::vector<std::string_view> names;
          for (const auto& rule : rules) names.push_back(rule.name);
          return std::unexpected(custom(unknown_field(*key, names)));
        }
        Reader* value = TRY(access.value());
        TRY(value->skip());
        continue;
      }
      if (seen[index]) return std::unexpected(custom(duplicate_field(rules[index].name)));
      seen[index] = true;
      Reader* value = TRY(access.value());
      TRY(read_field(index, *value));
    }
    // Runs after the last member because keys come in any order; the first missing rule in
    // declaration order is the one reported. For a missing Optional or Defaulted field read_field
    // is not called, so its target keeps the value it had.
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (!seen[i] && rules[i].presence == Presence::Required) {
        return std::unexpected(custom(missing_field(rules[i].name)));
      }
    }
    return {};
  }

  Result<void> visit_seq(SeqAccess& access) const {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      Reader* element = TRY(access.next());
      if (element == nullptr) {
        // Later rules are still checked, and next() is asked again for each. With rules required,
        // defaulted, required and a one-element array, the second is passed over and the third
        // fails with index 2.
        if (rules[i].presence == Presence::Defaulted) continue;
        return std::unexpected(invalid_length_error(i, with_elements(expected, rules.size())));
      }
      TRY(read_field(i, *element));
    }
    return {};
  }
};

}  // namespace

Result<void> read_fields(Reader& reader, std::string_view expected, std::span<const FieldRule> rules, bool deny_unknown,
                         const std::function<Result<void>(std::size_t, Reader&)>& read_field) {
  const FieldsRead read{expected, rules, deny_unknown, read_field};
  return reader.record(
      expected, [&read](MapAccess& access) { return read.visit_map(access); },
      [&read](SeqAccess& access) { return read.visit_seq(access); });
}

Record& Record::add(std::string_view name, Presence presence, std::function<Result<void>(Reader&)> read) {
  // rules_ and reads_ grow together, so rule i is always read by reads_[i].
  rules_.push_back(FieldRule{name, presence, {}});
  reads_.push_back(std::move(read));
  return *this;
}

Record& Record::alias(std::string_view name) {
  // Does nothing before the first field is added; a second alias for the same field replaces the
  // first.
  if (!rules_.empty()) rules_.back().alias = name;
  return *this;
}

Record& Record::deny_unknown_fields() {
  deny_unknown_ = true;
  return *this;
}

// The callbacks write through references to the caller's variables, which must still be alive
// here. If a later field fails, those already read keep their new values.
Result<void> Record::read(Reader& reader) const {
  return read_fields(reader, expected_, rules_, deny_unknown_,
                     [this](std::size_t index, Reader& value) { return reads_[index](value); });
}

Result<Tagged> read_tagged(Reader& reader, std::string_view tag, std::string_view expecting,
                           std::span<const std::string_view> variants) {
  std::optional<std::size_t> variant;
  Value content;
  TRY(reader.record(
      expecting,
      [&](MapAccess& access) -> Result<void> {
        Value::Object rest;
        while (auto key = TRY(access.next_key())) {
          // A second tag fails before its value is read.
          if (*key == tag && variant) return std::unexpected(custom(duplicate_field(tag)));
          Reader* value = TRY(access.value());
          if (*key == tag) {
            variant = TRY(read_variant(*value, variants));
          } else {
            // Kept in order and without a duplicate check, so a key given twice is in the content
            // twice.
            rest.emplace_back(std::move(*key), TRY(value->value()));
          }
        }
        if (!variant) return std::unexpected(custom(missing_field(tag)));
        content.data = std::move(rest);
        return {};
      },
      [&](SeqAccess& access) -> Result<void> {
        // The tag comes first in this form: ["x",1,2] picks variant x and leaves [1,2] as content.
        Reader* first = TRY(access.next());
        if (first == nullptr) return std::unexpected(custom(missing_field(tag)));
        variant = TRY(read_variant(*first, variants));
        Value::Array rest;
        while (Reader* element = TRY(access.next())) rest.push_back(TRY(element->value()));
        content.data = std::move(rest);
        return {};
      }));
  // Each visitor either sets variant or returns an error, so it holds a value once record has
  // succeeded.
  return Tagged{*variant, std::move(content)};
}

}  // namespace corvane::util::json
