// Reading plain types and records from a json::Reader, with the texts of
// serde's derived readers. Pure functions and short-lived builders.
//
//   Conversation c;                       // defaults already in place
//   json::StructReader s("struct Conversation");
//   s.required("id", c.id, read_uuid)
//       .defaulted("history_epoch", c.history_epoch)
//       .optional("title", c.title)
//       .defaulted("agent", c.agent).alias("pipeline");
//   TRY(s.read(reader));
//
// Codec<T> says how a T is read; read<T>(reader) uses it. Provided: text,
// booleans, integers (with their range), doubles, std::optional (null is
// absent), std::vector, std::map from text, json::Value and ordered_json.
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

#include <nlohmann/json.hpp>

#include "util/expected.h"
#include "util/json_reader.h"

namespace corvane::util::json {

template <class T>
struct Codec;  // static Result<T> read(Reader&);

template <class T>
[[nodiscard]] Result<T> read(Reader& reader) {
  return Codec<T>::read(reader);
}

// Integers as serde names them ("u32", "i64"). Out of range: "invalid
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

// ---- Codecs -------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static Result<std::string> read(Reader& r) { return r.string("a string"); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(Reader& r) { return r.boolean("a boolean"); }
};

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
struct Codec<T> {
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
};

template <>
struct Codec<double> {
  static Result<double> read(Reader& r) { return read_f64(r); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(Reader& r) {
    if (TRY(r.null())) return std::optional<T>();
    return std::optional<T>(TRY(json::read<T>(r)));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(Reader& r) { return read_vector(r, &json::read<T>); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(Reader& r) { return read_string_map(r, &json::read<T>); }
};

template <>
struct Codec<Value> {
  static Result<Value> read(Reader& r) { return r.value(); }
};

template <>
struct Codec<nlohmann::ordered_json> {
  static Result<nlohmann::ordered_json> read(Reader& r) { return read_json(r, DuplicateKeys::KeepLast); }
};

// ---- Records ------------------------------------------------------------------

// Reads a record from an object (fields by key, any order, unknown keys
// skipped) or from an array holding the fields in declaration order.
//  - required: must be present ("missing field `x`", checked in declaration
//    order after the last member);
//  - optional: std::optional, absent when missing or null; in the array
//    form it is still needed, as serde has it;
//  - defaulted: left as it is when missing, in either form.
// A field given twice is "duplicate field `x`"; an array that ends before
// a needed field is "invalid length {index}, expected {description} with
// {n} elements". Field names are not copied: pass literals.
// Not thread-safe; build one per read.
class StructReader {
 public:
  // "struct Conversation", "struct variant Message::User".
  explicit StructReader(std::string description) : description_(std::move(description)) {}

  template <class T>
  StructReader& required(std::string_view name, T& out) {
    return required(name, out, &json::read<T>);
  }
  template <class T, class F>
  StructReader& required(std::string_view name, T& out, F read_fn) {
    return add(name, Presence::Required, assign(out, std::move(read_fn)));
  }

  template <class T>
  StructReader& optional(std::string_view name, std::optional<T>& out) {
    return optional(name, out, &json::read<T>);
  }
  // `read_inner` reads the value when it is not null.
  template <class T, class F>
  StructReader& optional(std::string_view name, std::optional<T>& out, F read_inner) {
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
  StructReader& defaulted(std::string_view name, T& out) {
    return defaulted(name, out, &json::read<T>);
  }
  template <class T, class F>
  StructReader& defaulted(std::string_view name, T& out, F read_fn) {
    return add(name, Presence::Defaulted, assign(out, std::move(read_fn)));
  }

  // Another key for the field added last; the pair counts as one field.
  StructReader& alias(std::string_view name);
  // Unknown keys fail with "unknown field `x`, expected ...".
  StructReader& deny_unknown_fields();

  [[nodiscard]] Result<void> read(Reader& reader) const;

 private:
  enum class Presence { Required, Optional, Defaulted };
  struct Field {
    std::string_view name;
    std::vector<std::string_view> aliases;
    Presence presence;
    std::function<Result<void>(Reader&)> read;
  };

  template <class T, class F>
  static std::function<Result<void>(Reader&)> assign(T& out, F read_fn) {
    return [&out, read_fn = std::move(read_fn)](Reader& r) -> Result<void> {
      out = TRY(read_fn(r));
      return {};
    };
  }
  StructReader& add(std::string_view name, Presence presence, std::function<Result<void>(Reader&)> read);
  [[nodiscard]] Result<void> visit_map(MapAccess& access) const;
  [[nodiscard]] Result<void> visit_seq(SeqAccess& access) const;

  std::string description_;
  std::vector<Field> fields_;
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
// that container's place (as serde_json does), and at the top level none.
struct Tagged {
  std::size_t variant;
  Value content;  // Value::Object or Value::Array
};
[[nodiscard]] Result<Tagged> read_tagged(Reader& reader, std::string_view tag, std::string_view expecting,
                                         std::span<const std::string_view> variants);

}  // namespace corvane::util::json
