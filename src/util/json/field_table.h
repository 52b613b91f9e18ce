// Records described once: a table of a record's fields (key, member, how it
// may be missing, how it is written) from which both the strict reader and
// the text writer are derived, so the two can never drift. Tables are
// constant data; reading and writing are pure functions; any thread.
//
//   // Key order here is the order written; the reader checks names, types
//   // and repeats from the same list.
//   template <> inline constexpr auto kFields<Attachment> = fields("struct Attachment",
//       field("id", &Attachment::id),
//       optional_field("mime", &Attachment::mime),         // null when absent
//       defaulted_field("size", &Attachment::size).omit_default());
//   template struct Described<Attachment>;  // the codec, see json/codecs.h
//
// Field kinds (the reading words are the ones of json::Record and of the
// configuration reader's Record):
//   field(key, &T::m)                 required; always written
//   optional_field(key, &T::opt)      std::optional: missing or null reads
//                                     as absent (the array form still needs
//                                     it); absent is written as null
//   defaulted_field(key, &T::m[, v])  missing leaves the default: T{}'s, or
//                                     `v` when given (also what a reader
//                                     starts from); always written
//   derived_field(key, fn)            written only: fn(record); readers
//                                     skip the key like any unknown one
// and their modifiers:
//   .omit_default()  left out when it holds its default (absent, empty,
//                    false, T{}'s value or `v`)
//   .alias(key)      a second key read for the same field (a legacy name)
//   .with(C{})       read and write with codec C (static read(Reader&) and
//                    write(Out&, const M&)) instead of Codec<M>; for an
//                    optional_field, C is the codec of the inner value
// A table may end with .deny_unknown_fields(): unknown keys then fail.
//
// Internally tagged enums: an object with the tag member first, then the
// alternative's fields; read with the tag anywhere, or as an array led by
// the tag (read_tagged, json/codecs.h). A std::variant member:
//   tagged("role", "internally tagged enum Message", &Message::value,
//          alternative("User", kFields<Message::User>), ...)  // in variant order
// or an enumeration member choosing which fields of the record apply:
//   tagged("kind", "internally tagged enum ThinkingBlock", &ThinkingBlock::kind,
//          when<ThinkingBlock::Kind::Thinking>("thinking", fields(...)), ...)
// unit_alternative<A>(name) and when<K>(name) have no fields: whatever
// else the value holds is ignored. .numbered_tags() also accepts the
// alternative's number as the tag; the value is then read buffered and
// every error placed after it.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/error.h"
#include "util/json/codecs.h"

namespace corvane::util::json {

template <class T>
struct Undescribed {};

// A record's description; specialised once per record.
template <class T>
inline constexpr auto kFields = Undescribed<T>{};

struct NoDefault {};

template <class T>
struct OptionalInner;
template <class T>
struct OptionalInner<std::optional<T>> {
  using type = T;
};

template <Presence P, class T, class M, class C, class D = NoDefault>
struct Field {
  using Record = T;
  using FieldCodec = C;
  static constexpr bool kReadable = true;
  static constexpr Presence kPresence = P;

  std::string_view name;
  M T::*member;
  D fallback{};
  std::string_view legacy{};
  bool omit = false;

  [[nodiscard]] constexpr Field alias(std::string_view key) const {
    Field f = *this;
    f.legacy = key;
    return f;
  }
  [[nodiscard]] constexpr Field omit_default() const {
    Field f = *this;
    f.omit = true;
    return f;
  }
  template <class C2>
  [[nodiscard]] constexpr Field<P, T, M, C2, D> with(C2) const {
    return {name, member, fallback, legacy, omit};
  }

  // Whether `value` is what a missing key leaves.
  [[nodiscard]] bool is_default(const M& value) const {
    if constexpr (std::is_same_v<D, NoDefault>) {
      static const T blank{};
      return value == blank.*member;
    } else {
      return value == M(fallback);
    }
  }
};

template <class T, class M>
[[nodiscard]] constexpr Field<Presence::Required, T, M, Codec<M>> field(std::string_view name, M T::*member) {
  return {name, member};
}

template <class T, class M>
[[nodiscard]] constexpr Field<Presence::Optional, T, M, Codec<typename OptionalInner<M>::type>> optional_field(
    std::string_view name, M T::*member) {
  return {name, member};
}

template <class T, class M>
[[nodiscard]] constexpr Field<Presence::Defaulted, T, M, Codec<M>> defaulted_field(std::string_view name,
                                                                                   M T::*member) {
  return {name, member};
}

template <class T, class M, class D>
[[nodiscard]] constexpr Field<Presence::Defaulted, T, M, Codec<M>, D> defaulted_field(std::string_view name,
                                                                                      M T::*member, D fallback) {
  return {name, member, fallback};
}

template <class F>
struct Derived {
  static constexpr bool kReadable = false;
  std::string_view name;
  F compute;
};

template <class F>
[[nodiscard]] constexpr Derived<F> derived_field(std::string_view name, F compute) {
  return {name, compute};
}

template <class T, class... F>
struct Fields {
  using Record = T;
  std::string_view expected;  // "struct Conversation"
  std::tuple<F...> list;
  bool deny_unknown = false;

  [[nodiscard]] constexpr Fields deny_unknown_fields() const {
    Fields f = *this;
    f.deny_unknown = true;
    return f;
  }
};

// The record type comes from the first field, which must be a member.
template <class First, class... Rest>
[[nodiscard]] constexpr Fields<typename First::Record, First, Rest...> fields(std::string_view expected, First first,
                                                                              Rest... rest) {
  return {expected, {first, rest...}};
}

// ---- Tagged enums -------------------------------------------------------------

struct NoFields {};

template <class A, class Fs>
struct Alternative {
  using Type = A;
  std::string_view name;
  Fs fields;
};

template <class Fs>
[[nodiscard]] constexpr Alternative<typename Fs::Record, Fs> alternative(std::string_view name, Fs fields) {
  return {name, fields};
}
template <class A>
[[nodiscard]] constexpr Alternative<A, NoFields> unit_alternative(std::string_view name) {
  return {name, {}};
}

template <auto K, class Fs>
struct Case {
  static constexpr auto kValue = K;
  std::string_view name;
  Fs fields;
};

template <auto K, class Fs>
[[nodiscard]] constexpr Case<K, Fs> when(std::string_view name, Fs fields) {
  return {name, fields};
}
template <auto K>
[[nodiscard]] constexpr Case<K, NoFields> when(std::string_view name) {
  return {name, {}};
}

template <class T, class M, class... Alts>
struct TaggedEnum {
  using Record = T;
  std::string_view tag;       // "role"
  std::string_view expected;  // "internally tagged enum Message"
  M T::*member;               // a std::variant, or an enumeration
  std::tuple<Alts...> alternatives;
  bool numbered = false;

  [[nodiscard]] constexpr TaggedEnum numbered_tags() const {
    TaggedEnum t = *this;
    t.numbered = true;
    return t;
  }
};

template <class T, class M, class... Alts>
[[nodiscard]] constexpr TaggedEnum<T, M, Alts...> tagged(std::string_view tag, std::string_view expected, M T::*member,
                                                         Alts... alternatives) {
  return {tag, expected, member, {alternatives...}};
}

// ---- Reading and writing --------------------------------------------------------

// The alternatives' tag texts, in their order.
template <class T, class M, class... Alts>
[[nodiscard]] constexpr std::array<std::string_view, sizeof...(Alts)> tag_names(
    const TaggedEnum<T, M, Alts...>& description) {
  return std::apply([](const auto&... alt) { return std::array<std::string_view, sizeof...(Alts)>{alt.name...}; },
                    description.alternatives);
}

namespace detail {

template <class>
inline constexpr bool kIsVariant = false;
template <class... V>
inline constexpr bool kIsVariant<std::variant<V...>> = true;

template <class Fs>
struct FieldsOf;
template <class T, class... F>
struct FieldsOf<Fields<T, F...>> {
  static constexpr std::size_t kCount = sizeof...(F);
  static constexpr std::size_t kReadable = (std::size_t{0} + ... + (F::kReadable ? 1 : 0));
  // readable field i -> its place in the table
  static constexpr std::array<std::size_t, kReadable> places() {
    std::array<std::size_t, kReadable> out{};
    constexpr std::array<bool, sizeof...(F)> readable{F::kReadable...};
    std::size_t k = 0;
    for (std::size_t i = 0; i < readable.size(); ++i) {
      if (readable[i]) out[k++] = i;
    }
    return out;
  }
};

template <class T, class F>
Result<void> read_field(const F& f, Reader& reader, T& out) {
  if constexpr (F::kReadable) {
    using C = typename F::FieldCodec;
    auto& target = out.*f.member;
    if constexpr (F::kPresence == Presence::Optional) {
      if (TRY(reader.null())) {
        target.reset();
      } else {
        target = TRY(C::read(reader));
      }
    } else {
      target = TRY(C::read(reader));
    }
  }
  return {};
}

template <class T, class F>
void write_field(const F& f, Out& out, const T& record) {
  if constexpr (!F::kReadable) {
    out.key(f.name);
    json::write(out, f.compute(record));
  } else {
    using C = typename F::FieldCodec;
    const auto& value = record.*f.member;
    if (f.omit && f.is_default(value)) return;
    out.key(f.name);
    if constexpr (F::kPresence == Presence::Optional) {
      if (value) {
        C::write(out, *value);
      } else {
        out.null();
      }
    } else {
      C::write(out, value);
    }
  }
}

template <class T, class... F>
void apply_defaults(const Fields<T, F...>& d, T& out) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using Fd = std::remove_cvref_t<decltype(f)>;
              if constexpr (Fd::kReadable) {
                if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.fallback)>, NoDefault>) {
                  using M = std::remove_cvref_t<decltype(out.*f.member)>;
                  out.*f.member = M(f.fallback);
                }
              }
            }(),
            ...);
      },
      d.list);
}

template <class T, class... F>
Result<void> read_members(const Fields<T, F...>& d, Reader& reader, T& out) {
  using Info = FieldsOf<Fields<T, F...>>;
  static constexpr auto kPlaces = Info::places();
  std::array<FieldRule, Info::kReadable> rules{};
  std::apply(
      [&](const auto&... f) {
        std::size_t k = 0;
        (
            [&] {
              using Fd = std::remove_cvref_t<decltype(f)>;
              if constexpr (Fd::kReadable) rules[k++] = FieldRule{f.name, Fd::kPresence, f.legacy};
            }(),
            ...);
      },
      d.list);
  struct Target {
    const Fields<T, F...>& d;
    T& out;
  } target{d, out};
  return read_fields(reader, d.expected, rules, d.deny_unknown, [&target](std::size_t k, Reader& value) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Result<void> result;
      const std::size_t place = kPlaces[k];
      (void)((place == I ? (result = read_field(std::get<I>(target.d.list), value, target.out), true) : false) || ...);
      return result;
    }
    (std::index_sequence_for<F...>{});
  });
}

template <class T, class... F>
void write_members(const Fields<T, F...>& d, Out& out, const T& record) {
  std::apply([&](const auto&... f) { (write_field(f, out, record), ...); }, d.list);
}

// write_members, with the value of the field of `member` written by `write_value(out)`.
template <class T, class M, class W, class... F>
void write_members_with(const Fields<T, F...>& d, Out& out, const T& record, M T::*member, W& write_value) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using Fd = std::remove_cvref_t<decltype(f)>;
              if constexpr (Fd::kReadable) {
                if constexpr (std::is_same_v<decltype(f.member), M T::*>) {
                  if (f.member == member) {
                    out.key(f.name);
                    write_value(out);
                    return;
                  }
                }
              }
              write_field(f, out, record);
            }(),
            ...);
      },
      d.list);
}

// The alternative's part of the record: the variant's alternative, or the
// record itself for an enumeration member.
template <class T, class M, class Alt>
bool holds(const Alt&, M T::*member, const T& record) {
  if constexpr (kIsVariant<M>) {
    return std::holds_alternative<typename Alt::Type>(record.*member);
  } else {
    return record.*member == Alt::kValue;
  }
}

template <class T, class M, class Alt>
const auto& part_of(const Alt&, M T::*member, const T& record) {
  if constexpr (kIsVariant<M>) {
    return std::get<typename Alt::Type>(record.*member);
  } else {
    return record;
  }
}

// Alternative `alt` read from `fields`. A variant's record is built from
// the alternative (the variant is its first member), so the record itself
// need not have a default.
template <class T, class M, class Alt>
Result<T> read_alternative(const Alt& alt, M T::*member, Reader& fields) {
  if constexpr (kIsVariant<M>) {
    typename Alt::Type part{};
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(alt.fields)>, NoFields>) {
      apply_defaults(alt.fields, part);
      TRY(read_members(alt.fields, fields, part));
    }
    return T{M(std::in_place_type<typename Alt::Type>, std::move(part))};
  } else {
    T record{};
    record.*member = Alt::kValue;
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(alt.fields)>, NoFields>) {
      apply_defaults(alt.fields, record);
      TRY(read_members(alt.fields, fields, record));
    }
    return record;
  }
}

// Reads the fields of alternative `index` from `fields`.
template <class T, class M, class... Alts>
Result<T> read_alternative_at(const TaggedEnum<T, M, Alts...>& d, std::size_t index, Reader& fields) {
  return [&]<std::size_t... I>(std::index_sequence<I...>)->Result<T> {
    std::optional<Result<T>> result;
    (void)((index == I ? (result.emplace(read_alternative(std::get<I>(d.alternatives), d.member, fields)), true)
                       : false) ||
           ...);
    return std::move(*result);
  }
  (std::index_sequence_for<Alts...>{});
}

// A tag given as the alternative's number becomes its name, so that the
// tagged reader sees one form.
void name_numbered_tag(Value& value, std::string_view tag, std::span<const std::string_view> names);

template <class T, class M, class... Alts>
Result<T> read_tagged_record(const TaggedEnum<T, M, Alts...>& d, Reader& reader) {
  const auto names = tag_names(d);
  const auto read_content = [&](const json::Tagged& t) -> Result<T> {
    ValueReader fields(t.content);
    auto read = read_alternative_at(d, t.variant, fields);
    if (!read) return std::unexpected(reader.locate(std::move(read).error()));
    return read;
  };
  if (!d.numbered) return read_content(TRY(read_tagged(reader, d.tag, d.expected, names)));
  Value value = TRY(reader.value());
  name_numbered_tag(value, d.tag, names);
  ValueReader buffered(value);
  auto t = read_tagged(buffered, d.tag, d.expected, names);
  if (!t) return std::unexpected(reader.locate(std::move(t).error()));
  return read_content(*t);
}

template <class T, class M, class... Alts>
void write_tagged_record(const TaggedEnum<T, M, Alts...>& d, Out& out, const T& record) {
  if constexpr (kIsVariant<M>) {
    static_assert(std::variant_size_v<M> == sizeof...(Alts), "one alternative per variant type");
    static_assert(
        []<std::size_t... I>(std::index_sequence<I...>) {
          return (std::is_same_v<typename Alts::Type, std::variant_alternative_t<I, M>> && ...);
        }(std::index_sequence_for<Alts...>{}),
        "alternatives in the variant's order");
  }
  out.begin_object();
  std::apply(
      [&](const auto&... alt) {
        (void)((holds(alt, d.member, record)
                    ? (
                          out.key(d.tag), out.string(alt.name),
                          [&] {
                            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(alt.fields)>, NoFields>) {
                              write_members(alt.fields, out, part_of(alt, d.member, record));
                            }
                          }(),
                          true)
                    : false) ||
               ...);
      },
      d.alternatives);
  out.end_object();
}

}  // namespace detail

// ---- Entry points ---------------------------------------------------------------

// A record read by its description (Fields or Tagged).
template <class D>
[[nodiscard]] Result<typename D::Record> read_record(Reader& reader, const D& description) {
  using T = typename D::Record;
  if constexpr (requires { description.alternatives; }) {
    return detail::read_tagged_record(description, reader);
  } else {
    T record{};
    detail::apply_defaults(description, record);
    TRY(detail::read_members(description, reader, record));
    return record;
  }
}

template <class D>
void write_record(Out& out, const typename D::Record& record, const D& description) {
  if constexpr (requires { description.alternatives; }) {
    detail::write_tagged_record(description, out, record);
  } else {
    out.begin_object();
    detail::write_members(description, out, record);
    out.end_object();
  }
}

// `record` by its table, except that the value of the field of `member`
// is whatever `write_value(out)` writes (its omission rule and codec do not
// apply): for a record that holds that member elsewhere, in another form.
template <class T, class M, class W, class... F>
void write_record_with(Out& out, const T& record, const Fields<T, F...>& description, M T::*member, W write_value) {
  out.begin_object();
  detail::write_members_with(description, out, record, member, write_value);
  out.end_object();
}

// The record a reader starts from: T{} with the table's defaults.
template <class T, class... F>
[[nodiscard]] T defaults_of(const Fields<T, F...>& description) {
  T record{};
  detail::apply_defaults(description, record);
  return record;
}

// For a record read by hand that has chosen its alternative itself:
// alternative `index` with its fields read from `fields`.
template <class T, class M, class... Alts>
[[nodiscard]] Result<T> read_alternative(const TaggedEnum<T, M, Alts...>& description, std::size_t index,
                                         Reader& fields) {
  return detail::read_alternative_at(description, index, fields);
}

template <class T>
Result<T> Described<T>::read(Reader& reader) {
  return read_record(reader, kFields<T>);
}

template <class T>
void Described<T>::write(Out& out, const T& value) {
  write_record(out, value, kFields<T>);
}

namespace detail {

// Writes into one buffer allocated for the estimated size with an eighth
// more for escapes. A text that needs more is measured exactly and written
// again into a fresh buffer of that size, the first one given back before.
template <class T>
std::string sized_text(const T& value, Layout layout, std::size_t estimate) {
  std::string text;
  const auto write_into = [&](std::size_t capacity) {
    bool fits = true;
    text.resize_and_overwrite(capacity, [&](char* buffer, std::size_t size) {
      Out out(buffer, size, layout);
      json::write(out, value);
      fits = !out.overflowed();
      return fits ? out.size() : 0;
    });
    return fits;
  };
  if (write_into(estimate + estimate / 8 + 16)) return text;
  text = std::string();
  Out counter = Out::counter(layout);
  json::write(counter, value);
  if (write_into(counter.size())) return text;
  Out out(text, layout);  // only if a codec wrote other bytes the second time
  json::write(out, value);
  return text;
}

}  // namespace detail

// A value as JSON text through its codec, or the first failure a codec
// reported (Out::fail). The buffer is allocated once, for the size an
// estimating writer gives plus room for escapes, so a large text costs no
// regrowth and little spare capacity.
template <class T>
[[nodiscard]] std::expected<std::string, util::Error> to_checked_text(const T& value, Layout layout) {
  Out estimator = Out::estimator(layout);
  json::write(estimator, value);
  if (estimator.failure()) return std::unexpected(util::Error(*estimator.failure()));
  return detail::sized_text(value, layout, estimator.size());
}

// For values whose codecs never fail.
template <class T>
[[nodiscard]] std::string to_text(const T& value, Layout layout) {
  Out estimator = Out::estimator(layout);
  json::write(estimator, value);
  return detail::sized_text(value, layout, estimator.size());
}

// The same text in pieces (json/text_writer.h), written in one pass: for a large
// text that is only ever written out.
template <class T>
[[nodiscard]] Pieces to_pieces(const T& value, Layout layout) {
  Pieces text;
  Out out(text, layout);
  json::write(out, value);
  out.flush();
  return text;
}

}  // namespace corvane::util::json
