/*
 * Reads and writes the JSON form of a message's source. Reading parses the whole value first, then
 * maps a bare string through a fixed list of older names, or splits a tagged object or array into
 * its tag and the rest, which the table kSource decodes. Writing goes through the same table, so
 * both directions share one description of the fields.
 */
#include "storage/message_source.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "util/json/field_table.h"

namespace corvane::util::json {
namespace {

using storage::MessageSource;

// The alternatives must keep the order of the Kind enumerators, since read_kind and read_fields
// cast between a Kind and its index in this table.
constexpr auto kSource = tagged(
    "kind", "internally tagged enum MessageSource", &MessageSource::kind, when<MessageSource::Kind::Human>("human"),
    when<MessageSource::Kind::Background>(
        "background", fields("struct variant MessageSource::Background", field("proc_ids", &MessageSource::proc_ids))),
    when<MessageSource::Kind::SubAgent>(
        "sub_agent", fields("struct variant MessageSource::SubAgent", field("role", &MessageSource::role))));

constexpr auto kKinds = tag_names(kSource);

// A bare name has no room for fields, so background comes back with no ids and sub_agent with an
// empty role.
std::optional<MessageSource> legacy(std::string_view name) {
  if (name == "Human" || name == "human") return MessageSource::human();
  if (name == "Background" || name == "background") return MessageSource::background({});
  if (name == "SubAgent" || name == "subagent" || name == "sub_agent") return MessageSource::sub_agent({});
  return std::nullopt;
}

// The tag names the variant by its name or by its number.
Result<MessageSource::Kind> read_kind(const Value& tag) {
  if (const auto* s = std::get_if<std::string>(&tag.data)) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      if (kKinds[i] == *s) return static_cast<MessageSource::Kind>(i);
    }
  } else if (const auto* n = std::get_if<std::uint64_t>(&tag.data); n && *n < kKinds.size()) {
    // With three kinds, 2 gives SubAgent, while 3 fails the bound above and ends as a bad tag.
    return static_cast<MessageSource::Kind>(*n);
  }
  return std::unexpected(custom("bad tag"));
}

// A human source ignores whatever else the value holds.
Result<MessageSource> read_fields(MessageSource::Kind kind, const Value& rest) {
  ValueReader fields(rest);
  return read_alternative(kSource, static_cast<std::size_t>(kind), fields);
}

Result<MessageSource> read_tagged_source(const Value& value) {
  if (const auto* object = std::get_if<Value::Object>(&value.data)) {
    std::optional<MessageSource::Kind> kind;
    Value rest{Value::Object{}};
    auto& members = std::get<Value::Object>(rest.data);
    for (const auto& [key, member] : *object) {
      if (key != "kind") {
        // Kept in order without the tag, which may thus stand anywhere in the object.
        members.emplace_back(key, member);
        continue;
      }
      if (kind) return std::unexpected(custom("duplicate tag"));
      kind = TRY(read_kind(member));
    }
    if (!kind) return std::unexpected(custom("missing tag"));
    return read_fields(*kind, rest);
  }
  if (const auto* array = std::get_if<Value::Array>(&value.data); array && !array->empty()) {
    const auto kind = TRY(read_kind(array->front()));
    // ["background",[7]] leaves [[7]], so the fields are taken by position.
    Value rest{Value::Array(array->begin() + 1, array->end())};
    return read_fields(kind, rest);
  }
  return std::unexpected(custom("not a tagged source"));
}

}  // namespace

Result<MessageSource> Codec<MessageSource>::read(Reader& reader) {
  const Value value = TRY(reader.value());
  if (const auto* name = std::get_if<std::string>(&value.data)) {
    if (auto source = legacy(*name)) return *source;
    return std::unexpected(reader.locate(custom(fmt::format("unknown legacy MessageSource variant: {}", *name))));
  }
  auto source = read_tagged_source(value);
  // Replaces the inner reason, such as a duplicate tag, with one text for every failure of the
  // tagged form.
  if (!source) return std::unexpected(reader.locate(custom("data did not match any variant of untagged enum Shape")));
  return source;
}

void Codec<MessageSource>::write(Out& out, const MessageSource& source) { write_record(out, source, kSource); }

}  // namespace corvane::util::json
