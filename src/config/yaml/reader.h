// Reads configuration records out of a YAML tree (yaml_tree.h) while
// tracking the key path to every value, so that the first problem of a file
// comes back as one ReadFailure naming the innermost place where it arose.
// Pure functions; any thread.
//
// Every readable type has an overload
//     Status read_value(const Place& place, T& out);
// Scalars, std::optional, std::vector, std::map<std::string, T>, Named
// (named.h) and enumerations (read_enum) come with this module; a record
// writes its own overload with Record, one line per key:
//
//     Status read_value(const Place& place, WebConfig& out) {
//       return Record(place, "struct WebConfig")
//           .defaulted("bind", out.bind, read_bind_address)  // a custom reader
//           .defaulted("token", out.token)                   // std::optional<std::string>
//           .defaulted("tls", out.tls)                       // bool
//           .read();
//     }
//
// `out` arrives holding the record's defaults; absent keys leave them.
// Overloads for records live in namespace corvane::config so that the
// templates below find them (by argument-dependent lookup).
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/yaml/config_error.h"
#include "config/yaml/yaml_tree.h"
#include "util/expected.h"
#include "util/field_texts.h"

namespace corvane::config {

// A failed reading: the key path to the place where the problem arose, the
// final English message (no path, no location added) and where it was.
struct ReadFailure {
  KeyPath path;
  std::string message;
  std::optional<Mark> mark;
};

template <class T>
using Read = std::expected<T, ReadFailure>;
using Status = std::expected<void, ReadFailure>;

// A node of the document together with the key path that leads to it.
// REQUIRES: a Place never outlives its parent Place, its key text or the
// Document; all are borrowed (places live on the stack of one reading).
class Place {
 public:
  [[nodiscard]] static Place root(const Document& doc) { return Place(*doc.root, doc); }

  [[nodiscard]] const Node& node() const { return *node_; }
  [[nodiscard]] Place at_key(std::string_view key, const Node& value) const { return Place(value, *this, key); }
  [[nodiscard]] Place at_index(std::size_t index, const Node& value) const { return Place(value, *this, index); }

  [[nodiscard]] KeyPath path() const;

  // A failure at this place, marked at `where` (default: this node).
  [[nodiscard]] ReadFailure fail(std::string message) const { return fail(std::move(message), *node_); }
  [[nodiscard]] ReadFailure fail(std::string message, const Node& where) const;
  // "invalid type: {what is here}, expected {expected}".
  [[nodiscard]] ReadFailure wrong_type(std::string_view expected) const;

  // The document's cut when this node is where the readable text ended.
  [[nodiscard]] Status readable() const;
  // The cut reported here: the text ended inside this collection.
  [[nodiscard]] ReadFailure cut() const;

  // An unquoted empty value or an unquoted ~, null, Null or NULL.
  [[nodiscard]] bool is_null() const;

 private:
  Place(const Node& node, const Document& doc) : node_(&node), doc_(&doc) {}
  Place(const Node& node, const Place& parent, std::variant<std::monostate, std::string_view, std::size_t> seg)
      : node_(&node), doc_(parent.doc_), parent_(&parent), seg_(seg) {}

  const Node* node_;
  const Document* doc_;
  const Place* parent_ = nullptr;
  std::variant<std::monostate, std::string_view, std::size_t> seg_;  // step from parent_
};

// What a node holds, in the terms of the wrong-type message: plain scalars
// resolve by the YAML 1.2 core schema (null words, true/True/TRUE,
// false/False/FALSE, decimal, 0x and 0o integers, floats, .inf, .nan).
[[nodiscard]] util::Unexpected found_in(const Node& node);

// The collection at `place` checked for kind; an unquoted empty value
// stands for an empty one (returned as nullptr).
[[nodiscard]] Read<const Node*> collection(const Place& place, Node::Kind kind, std::string_view expected);

// Calls item(const Place&) for each element of a sequence, in order.
template <class F>
[[nodiscard]] Status for_each_item(const Place& place, std::string_view expected, F&& item) {
  const Node* seq = TRY(collection(place, Node::Kind::Sequence, expected));
  if (!seq) return {};
  for (std::size_t i = 0; i < seq->items.size(); ++i) TRY(item(place.at_index(i, *seq->items[i])));
  if (seq->truncated) return std::unexpected(place.cut());
  return {};
}

// Calls pair(const Node& key, const Node& value) for each entry of a
// mapping, in file order; pair builds the value's Place itself.
template <class F>
[[nodiscard]] Status for_each_pair(const Place& place, std::string_view expected, F&& pair) {
  const Node* map = TRY(collection(place, Node::Kind::Mapping, expected));
  if (!map) return {};
  for (const auto& [key, value] : map->pairs) TRY(pair(*key, *value));
  if (map->truncated) return std::unexpected(place.cut());
  return {};
}

// Scalars. Text takes any scalar as written (a plain 5, true or ~ is that
// text); booleans and numbers take plain scalars of their kind only.
[[nodiscard]] Status read_value(const Place& place, std::string& out);
[[nodiscard]] Status read_value(const Place& place, bool& out);
[[nodiscard]] Status read_value(const Place& place, double& out);
[[nodiscard]] Read<std::int64_t> read_signed(const Place& place, std::int64_t min, std::int64_t max,
                                             std::string_view expected);
[[nodiscard]] Read<std::uint64_t> read_unsigned(const Place& place, std::uint64_t max, std::string_view expected);

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// "u32", "i64", ...: the type names the wrong-type messages use.
template <Integer T>
[[nodiscard]] Status read_value(const Place& place, T& out) {
  static const std::string expected = (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  if constexpr (std::is_signed_v<T>) {
    out =
        static_cast<T>(TRY(read_signed(place, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected)));
  } else {
    out = static_cast<T>(TRY(read_unsigned(place, std::numeric_limits<T>::max(), expected)));
  }
  return {};
}

// Containers; declared together so that each can hold the others.
template <class T>
[[nodiscard]] Status read_value(const Place& place, std::optional<T>& out);
template <class T>
[[nodiscard]] Status read_value(const Place& place, std::vector<T>& out);
template <class T>
[[nodiscard]] Status read_value(const Place& place, std::map<std::string, T>& out);

// Absent for a null (see Place::is_null); otherwise the value itself, so a
// quoted "null" is text.
template <class T>
Status read_value(const Place& place, std::optional<T>& out) {
  if (place.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  TRY(read_value(place, value));
  out = std::move(value);
  return {};
}

// A list, file order kept.
template <class T>
Status read_value(const Place& place, std::vector<T>& out) {
  out.clear();
  return for_each_item(place, "a sequence", [&](const Place& item) -> Status {
    TRY(read_value(item, out.emplace_back()));
    return {};
  });
}

// A map from text to values, e.g. environment variables: no order kept, a
// repeated key keeps its later value.
template <class T>
Status read_value(const Place& place, std::map<std::string, T>& out) {
  out.clear();
  return for_each_pair(place, "a map", [&](const Node& key, const Node& value) -> Status {
    if (!key.is_scalar()) return std::unexpected(place.fail(util::invalid_type(found_in(key), "a string"), key));
    T read{};
    TRY(read_value(place.at_key(key.text, value), read));
    out.insert_or_assign(key.text, std::move(read));
    return {};
  });
}

// One written form of an enumeration value.
template <class E>
struct Variant {
  std::string_view text;
  E value;
};

// Index of the scalar's text among `texts` (exact, case-sensitive), else
// "unknown variant `{}`, expected ..." listing every text in order.
[[nodiscard]] Read<std::size_t> read_variant(const Place& place, std::span<const std::string_view> texts,
                                             std::string_view expected);

// For an enumeration's own overload, given a table of Variant<E>:
//     Status read_value(const Place& p, TabColor& out) { return read_enum(p, kTabColors, "enum TabColor", out); }
template <class Variants, class E>
[[nodiscard]] Status read_enum(const Place& place, const Variants& variants, std::string_view expected, E& out) {
  std::vector<std::string_view> texts;
  for (const Variant<E>& v : variants) texts.push_back(v.text);
  out = variants[TRY(read_variant(place, texts, expected))].value;
  return {};
}

// Reads one record: a mapping whose keys must come from a fixed list.
// Unknown keys fail before their value is read (the path ends with the
// key), a repeated key fails when met (at the record), and once the map is
// done the first absent required key fails (at the record). An unquoted
// empty value is a record with every key absent. The accepted keys are
// named in messages in the order they were added.
class Record {
 public:
  enum class Repeats { Refuse, LaterWins };

  // `expected` names the record in wrong-type messages ("struct General").
  // With LaterWins a repeated key is read again from the default.
  Record(const Place& place, std::string_view expected, Repeats repeats = Repeats::Refuse)
      : place_(place), expected_(expected), repeats_(repeats) {}

  // A key that may be absent; absent leaves `target` as it is. The reader,
  // when given, is called as reader(const Place&, T&) -> Status. (The JSON
  // record reader, util/json/codecs.h, uses the same words.)
  template <class T>
  Record& defaulted(std::string_view name, T& target) {
    return add(name, false, target, [](const Place& p, T& t) { return read_value(p, t); });
  }
  template <class T, class F>
  Record& defaulted(std::string_view name, T& target, F reader) {
    return add(name, false, target, std::move(reader));
  }
  template <class T>
  Record& required(std::string_view name, T& target) {
    return add(name, true, target, [](const Place& p, T& t) { return read_value(p, t); });
  }
  template <class T, class F>
  Record& required(std::string_view name, T& target, F reader) {
    return add(name, true, target, std::move(reader));
  }

  [[nodiscard]] Status read();

  // After read(): whether the key was given.
  [[nodiscard]] bool has(std::string_view name) const;

 private:
  struct Field {
    std::string_view name;
    bool required;
    bool seen = false;
    std::function<Status(const Place&)> read;
  };

  template <class T, class F>
  Record& add(std::string_view name, bool required, T& target, F reader) {
    std::function<Status(const Place&)> read;
    if (repeats_ == Repeats::LaterWins) {
      read = [&target, reader, initial = target](const Place& p) -> Status {
        target = initial;
        return reader(p, target);
      };
    } else {
      read = [&target, reader](const Place& p) -> Status { return reader(p, target); };
    }
    fields_.push_back({name, required, false, std::move(read)});
    return *this;
  }

  const Place& place_;
  std::string_view expected_;
  Repeats repeats_;
  std::vector<Field> fields_;
};

// The document rules of a whole file around reading its root: exactly one
// document ("EOF while parsing a value" without one; a second one is
// refused only after the first read cleanly), and a syntax error reported
// where the readable text ends, after what lies before it was read.
[[nodiscard]] Status read_root(const Document& doc, const std::function<Status(const Place&)>& read);

template <class T>
[[nodiscard]] Read<T> read_document(const Document& doc) {
  T out{};
  TRY(read_root(doc, [&](const Place& root) { return read_value(root, out); }));
  return out;
}

template <class T>
[[nodiscard]] Read<T> read_document(std::string_view text) {
  return read_document<T>(parse_document(text));
}

}  // namespace corvane::config
