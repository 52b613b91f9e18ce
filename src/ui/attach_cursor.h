// How far a re-attaching client got: it holds chat rows 0..n-1 of history
// epoch `epoch`, the last one stamped `timestamp`. A cursor that still fits
// the session's chat lets the agent send only the rows after it. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/chat_rows.h"
#include "util/json/value.h"

namespace corvane::ui {

struct AttachCursor {
  std::uint64_t n = 1;      // at least 1
  std::string timestamp;    // row n-1's timestamp text as its JSON gives it
  std::uint64_t epoch = 0;  // below 2^53
  [[nodiscard]] bool operator==(const AttachCursor&) const = default;
};

// The cursor in an attach message's `since`, or none for any other shape:
// an object with a non-zero integer `n`, a string `timestamp` and an integer
// `epoch` below 2^53 (integers without fraction or exponent; other members
// ignored). Never fails: an unusable value just means no cursor.
[[nodiscard]] std::optional<AttachCursor> parse_cursor_value(const util::json::Value& since);

// Whether the session may honour the cursor: 1 <= n <= rows, the epoch is
// the chat's history epoch, and row n-1's timestamp text is the cursor's,
// byte for byte. Otherwise the client gets the whole chat.
[[nodiscard]] bool cursor_fits(const AttachCursor& cursor, const ChatRows& rows, std::uint64_t history_epoch);

}  // namespace corvane::ui

// Written {"epoch":…,"n":…,"timestamp":…}: members in name order. Read
// strictly with every key required; messages take the lenient
// parse_cursor_value.
namespace corvane::util::json {
template <>
struct Codec<ui::AttachCursor> : Described<ui::AttachCursor> {};
extern template struct Described<ui::AttachCursor>;
}  // namespace corvane::util::json
