#include "ui/attach_cursor.h"

#include <string_view>

#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

constexpr std::uint64_t kEpochBound = std::uint64_t{1} << 53;

// The member's value; the last one when the key repeats, as a parsed
// document keeps it.
const util::json::Value* member(const util::json::Value::Object& object, std::string_view key) {
  const util::json::Value* found = nullptr;
  for (const auto& [name, value] : object) {
    if (name == key) found = &value;
  }
  return found;
}

// Non-negative integers in integer form are the only numbers classed u64.
std::optional<std::uint64_t> unsigned_of(const util::json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* n = std::get_if<std::uint64_t>(&value->data)) return *n;
  return std::nullopt;
}

}  // namespace

std::optional<AttachCursor> parse_cursor_value(const util::json::Value& since) {
  const auto* object = std::get_if<util::json::Value::Object>(&since.data);
  if (object == nullptr) return std::nullopt;
  const auto n = unsigned_of(member(*object, "n"));
  const auto epoch = unsigned_of(member(*object, "epoch"));
  const util::json::Value* timestamp = member(*object, "timestamp");
  const auto* text = timestamp ? std::get_if<std::string>(&timestamp->data) : nullptr;
  if (!n || *n == 0 || !epoch || *epoch >= kEpochBound || text == nullptr) return std::nullopt;
  return AttachCursor{*n, *text, *epoch};
}

bool cursor_fits(const AttachCursor& cursor, const ChatRows& rows, std::uint64_t history_epoch) {
  if (cursor.n == 0 || cursor.n > rows.size() || cursor.epoch != history_epoch) return false;
  return rows[cursor.n - 1].timestamp.to_string() == cursor.timestamp;
}

}  // namespace corvane::ui

namespace corvane::util::json {

using ui::AttachCursor;

template <>
inline constexpr auto kFields<AttachCursor> = fields("struct AttachCursor", field("epoch", &AttachCursor::epoch),
                                                     field("n", &AttachCursor::n),
                                                     field("timestamp", &AttachCursor::timestamp));
template struct Described<AttachCursor>;

}  // namespace corvane::util::json
