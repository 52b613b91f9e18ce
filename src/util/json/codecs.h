// How plain types are read from a json::Reader and written to a json::Out,
// with the reading texts the stored files and the protocol promise
// ("invalid type: integer `5`, expected a string"). Pure functions and
// short-lived builders.
//
// Codec<T> says how a T is read (static Result<T> read(Reader&)) and, for
// the types that are ever written, how it is written (static void
// write(Out&, const T&)); read<T>(reader) and write(out, value) use it.
// Provided: text, booleans, integers (with their range), doubles,
// std::optional (null is absent), std::vector, std::map from text,
// json::Value and ordered_json. Records are described once in
// json/field_table.h and get both directions from the description; Record below
// reads one from rules built at run time.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/expected.h"
#include "util/json/pull_reader.h"
#include "util/json/text_writer.h"

namespace corvane::util::json {

template <class T>
struct Codec;

template <class T>
[[nodiscard]] Result<T> read(Reader& reader) {
  return Codec<T>::read(reader);
}

template <class T>
void write(Out& out, const T& value) {
  Codec<T>::write(out, value);
}

// The codec of a described record (json/field_table.h): declared here so record
// headers need no more than
//   template <> struct Codec<Attachment> : Described<Attachment> {};
//   extern template struct Described<Attachment>;
// while the description and `template struct Described<Attachment>;` sit
// in the record's .cpp.
template <class T>
struct Described {
  static Result<T> read(Reader& reader);
  static void write(Out& out, const T& value);
};

// Integers by their type names ("u32", "i64"). Out of range: "invalid
// value: integer `4294967296`, expected u32"; a float: "invalid type:
// floating point `1.5`, expected u32".
[[nodiscard]] Result<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view name);
[[nodiscard]] Result<std::int64_t> read_signed(Reader& reader, std::int64_t min, std::int64_t max,
                                               std::string_view name);
[[nodiscard]] Result<double> read_f64(Reader& reader);

// A variant name ("variant identifier"): its index in `variants`, or
// "unknown variant `x`, expected one of `a`, `b`, `c`".
[[nodiscard]] Result<std::size_t> read_variant(Reader& reader, std::span<const std::string_view> variants);

// An array, each element read with `read_element` (Reader& -> Result<T>).
template <class F>
[[nodiscard]] auto read_vector(Reader& reader, F&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<F&, Reader&>::value_type>> {
  std::vector<typename std::invoke_result_t<F&, Reader&>::value_type> out;
  TRY(reader.seq("a sequence", [&](SeqAccess& access) -> Result<void> {
    while (Reader* element = TRY(access.next())) out.push_back(TRY(read_element(*element)));
    return {};
  }));
  return out;
}

// An object read as a map from its keys; a repeated key keeps its last value.
template <class F>
[[nodiscard]] auto read_string_map(Reader& reader, F&& read_value)
    -> Result<std::map<std::string, typename std::invoke_result_t<F&, Reader&>::value_type>> {
  std::map<std::string, typename std::invoke_result_t<F&, Reader&>::value_type> out;
  TRY(reader.map("a map", [&](MapAccess& access) -> Result<void> {
    while (auto key = TRY(access.next_key())) {
      Reader* value = TRY(access.value());
      out.insert_or_assign(std::move(*key), TRY(read_value(*value)));
    }
    return {};
  }));
  return out;
}

enum class DuplicateKeys { KeepLast, Refuse };

// Any JSON value as a document. Refuse fails on a key given twice in one
// object with "duplicate field `{}`"; KeepLast keeps the last value, at
// the place of the first.
[[nodiscard]] Result<nlohmann::ordered_json> read_json(Reader& reader, DuplicateKeys duplicates);

// The whole text as one document, refusing repeated keys and trailing
// characters.
[[nodiscard]] Result<nlohmann::ordered_json> parse_document(std::string_view text);

// The tree as the next value of `out` (json/tree_writer.cpp).
void write_tree(Out& out, const nlohmann::ordered_json& value);
void write_tree(Out& out, const Value& value);

// ---- Codecs -------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static Result<std::string> read(Reader& r) { return r.string("a string"); }
  static void write(Out& out, std::string_view value) { out.string(value); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(Reader& r) { return r.boolean("a boolean"); }
  static void write(Out& out, bool value) { out.boolean(value); }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Codec<T> {
  static constexpr std::string_view name() {
    constexpr std::size_t bits = sizeof(T) * 8;
    if constexpr (std::is_unsigned_v<T>) {
      return bits == 8 ? "u8" : bits == 16 ? "u16" : bits == 32 ? "u32" : "u64";
    } else {
      return bits == 8 ? "i8" : bits == 16 ? "i16" : bits == 32 ? "i32" : "i64";
    }
  }
  static Result<T> read(Reader& r) {
    if constexpr (std::is_unsigned_v<T>) {
      return static_cast<T>(TRY(read_unsigned(r, std::numeric_limits<T>::max(), name())));
    } else {
      return static_cast<T>(TRY(read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name())));
    }
  }
  static void write(Out& out, T value) { out.number(value); }
};

// NaN and infinities are written as null.
template <>
struct Codec<double> {
  static Result<double> read(Reader& r) { return read_f64(r); }
  static void write(Out& out, double value) { out.number(value); }
};

// Absent is null.
template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(Reader& r) {
    if (TRY(r.null())) return std::optional<T>();
    return std::optional<T>(TRY(json::read<T>(r)));
  }
  static void write(Out& out, const std::optional<T>& value) {
    if (value) {
      json::write(out, *value);
    } else {
      out.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(Reader& r) { return read_vector(r, &json::read<T>); }
  static void write(Out& out, const std::vector<T>& values) {
    out.begin_array();
    for (const auto& value : values) json::write(out, value);
    out.end_array();
  }
};

// Written in the map's (byte) order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(Reader& r) { return read_string_map(r, &json::read<T>); }
  static void write(Out& out, const std::map<std::string, T>& values) {
    out.begin_object();
    for (const auto& [key, value] : values) {
      out.key(key);
      json::write(out, value);
    }
    out.end_object();
  }
};

template <>
struct Codec<Value> {
  static Result<Value> read(Reader& r) { return r.value(); }
  static void write(Out& out, const Value& value) { write_tree(out, value); }
};

// The tree type is only declared here (json_fwd.hpp), so that record
// headers stay light: a file that holds or reads trees includes
// <nlohmann/json.hpp> itself.
template <>
struct Codec<nlohmann::ordered_json> {
  static Result<nlohmann::ordered_json> read(Reader& r);
  static void write(Out& out, const nlohmann::ordered_json& value) { write_tree(out, value); }
};

// An enumeration written as its name and read as a unit variant (the name,
// or {"name": null}); `names` lists the enumerators' names in their order.
//   inline constexpr std::array<std::string_view, 2> kAttachmentKinds{"file", "image"};
//   template <> struct Codec<AttachmentKind> : NamedEnum<AttachmentKind, kAttachmentKinds> {};
template <class E, const auto& names>
struct NamedEnum {
  static Result<E> read(Reader& r) { return static_cast<E>(TRY(r.unit_variant(names))); }
  static void write(Out& out, E value) { out.string(names[static_cast<std::size_t>(value)]); }
};

// ---- Records ------------------------------------------------------------------

// How a record field may be missing:
//  - Required: must be present ("missing field `x`", checked in declaration
//    order after the last member);
//  - Optional: std::optional, absent when missing or null; in the array
//    form it is still needed;
//  - Defaulted: left as it is when missing, in either form.
enum class Presence { Required, Optional, Defaulted };

// One field as the record reading rules see it. `alias` is a second key
// (a legacy name) for the same field; the pair counts as one field.
struct FieldRule {
  std::string_view name;
  Presence presence = Presence::Required;
  std::string_view alias;
};

// Reads a record from an object (fields by key, any order, unknown keys
// skipped unless `deny_unknown`, then "unknown field `x`, expected ...") or
// from an array holding the fields in declaration order, calling
// read_field(i, reader) for the value of rules[i]. A field given twice is
// "duplicate field `x`"; an array that ends before a needed field is
// "invalid length {index}, expected {expected} with {n} elements".
// `expected` names the record: "struct Conversation".
[[nodiscard]] Result<void> read_fields(Reader& reader, std::string_view expected, std::span<const FieldRule> rules,
                                       bool deny_unknown,
                                       const std::function<Result<void>(std::size_t, Reader&)>& read_field);

// A record read by rules built at run time, for a reading that has no
// description of its own (json/field_table.h describes records once for both
// directions). Field names are not copied: pass literals. Not thread-safe;
// build one per read.
//   json::Record s("struct StopDetails");
//   s.optional("category", d.category).defaulted("content", d.content);
//   TRY(s.read(reader));
class Record {
 public:
  // "struct Conversation", "struct variant Message::User".
  explicit Record(std::string_view expected) : expected_(expected) {}

  template <class T>
  Record& required(std::string_view name, T& out) {
    return required(name, out, &json::read<T>);
  }
  template <class T, class F>
  Record& required(std::string_view name, T& out, F read_fn) {
    return add(name, Presence::Required, assign(out, std::move(read_fn)));
  }

  template <class T>
  Record& optional(std::string_view name, std::optional<T>& out) {
    return optional(name, out, &json::read<T>);
  }
  // `read_inner` reads the value when it is not null.
  template <class T, class F>
  Record& optional(std::string_view name, std::optional<T>& out, F read_inner) {
    return add(name, Presence::Optional, [&out, read_inner = std::move(read_inner)](Reader& r) -> Result<void> {
      if (TRY(r.null())) {
        out.reset();
      } else {
        out = TRY(read_inner(r));
      }
      return {};
    });
  }

  template <class T>
  Record& defaulted(std::string_view name, T& out) {
    return defaulted(name, out, &json::read<T>);
  }
  template <class T, class F>
  Record& defaulted(std::string_view name, T& out, F read_fn) {
    return add(name, Presence::Defaulted, assign(out, std::move(read_fn)));
  }

  // Another key for the field added last.
  Record& alias(std::string_view name);
  // Unknown keys fail with "unknown field `x`, expected ...".
  Record& deny_unknown_fields();

  [[nodiscard]] Result<void> read(Reader& reader) const;

 private:
  template <class T, class F>
  static std::function<Result<void>(Reader&)> assign(T& out, F read_fn) {
    return [&out, read_fn = std::move(read_fn)](Reader& r) -> Result<void> {
      out = TRY(read_fn(r));
      return {};
    };
  }
  Record& add(std::string_view name, Presence presence, std::function<Result<void>(Reader&)> read);

  std::string_view expected_;
  std::vector<FieldRule> rules_;
  std::vector<std::function<Result<void>(Reader&)>> reads_;
  bool deny_unknown_ = false;
};

// An internally tagged enum: an object with a member `tag` whose text names
// the variant, or an array whose first element does. The tag may stand
// anywhere in the object; the other members (or the remaining elements) are
// kept, in order, for reading the variant's fields through a ValueReader.
//   auto t = TRY(read_tagged(r, "role", "internally tagged enum Message", kRoles));
//   ValueReader fields(t.content);
// Errors: "missing field `role`" (no tag, or an empty array), "duplicate
// field `role`", "invalid type: ..., expected variant identifier", "unknown
// variant `x`, expected one of ...", and for a value neither object nor
// array "invalid type: ..., expected {expecting}".
// Errors from reading `content` have no position. reader.locate(error)
// places them just after the tagged value's closing bracket; returned as
// they are through an enclosing array or object of a TextReader they take
// that container's place (see TextReader::container), and at the top level
// none.
struct Tagged {
  std::size_t variant;
  Value content;  // Value::Object or Value::Array
};
[[nodiscard]] Result<Tagged> read_tagged(Reader& reader, std::string_view tag, std::string_view expecting,
                                         std::span<const std::string_view> variants);

}  // namespace corvane::util::json
