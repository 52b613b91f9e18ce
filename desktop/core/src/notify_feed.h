// The platform-free half of turn-end notifications: the backend's
// notification stream ("/api/notify/stream", server-sent events) decoded
// into payloads, each payload read strictly as one turn-end notice, the
// notification's texts, and the reconnection delays. Pure; any thread
// (a decoder belongs to one connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// Splits the stream into event payloads: the "data:" lines of an event
// joined by "\n", ended by an empty line; comments and other fields are
// skipped. A line still open after 1 MiB ends the feed with an error
// instead of growing without bound.
class SseDecoder {
 public:
  static constexpr std::size_t kMaxLine = 1u << 20;
  // The payloads this chunk completed, in order.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> feed(std::string_view chunk);

 private:
  std::string pending_;
  std::optional<std::string> data_;
};

struct TurnEnd {
  enum class Outcome { Ok, Error, Stopped };
  enum class Source { User, Background };
  std::string convo;  // lower-case hyphenated UUID
  std::optional<std::string> title;
  Outcome outcome = Outcome::Ok;
  Source source = Source::User;
  bool operator==(const TurnEnd&) const = default;
};

// {"type":"turn_end","convo":…,"title":…|null,"outcome":…,"source":…}; other
// members are ignored, a repeated member, a missing one or an unknown
// value is an error.
[[nodiscard]] std::expected<TurnEnd, std::string> parse_event(std::string_view payload);

// "8-4-4-4-12" hexadecimal, in lower case; none for anything else.
[[nodiscard]] std::optional<std::string> parse_uuid(std::string_view text);

struct Toast {
  std::string title, body;
  bool operator==(const Toast&) const = default;
};
// None while the user looks at the window (visible and focused).
[[nodiscard]] std::optional<Toast> toast(const TurnEnd& event, bool window_focused);

// min(2^min(n, 5), 30) seconds.
[[nodiscard]] std::chrono::seconds retry_delay(std::uint32_t attempts);

// The page's hook that opens a conversation, called when it exists.
[[nodiscard]] std::string open_convo_js(std::string_view uuid);

}  // namespace corvane::desktop
