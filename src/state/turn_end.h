// The turn-end notice: announced once per turn on the process-wide
// broadcast channel, streamed to notification clients as compact JSON.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/codecs.h"
#include "util/uuid.h"

namespace corvane::state {

enum class TurnOutcome { Ok, Error, Stopped };
inline constexpr std::array<std::string_view, 3> kTurnOutcomes{"ok", "error", "stopped"};
enum class TurnSource { User, Background };
inline constexpr std::array<std::string_view, 2> kTurnSources{"user", "background"};

[[nodiscard]] std::string_view to_string(TurnOutcome outcome);
[[nodiscard]] std::string_view to_string(TurnSource source);

struct TurnEnd {
  // The notice's "type" tag: the stream carries this one kind of notice.
  enum class Type { TurnEnd };
  Type type = Type::TurnEnd;
  util::Uuid convo;                  // the session's conversation when the turn ended
  std::optional<std::string> title;  // its title then, provisional or not
  TurnOutcome outcome = TurnOutcome::Ok;
  TurnSource source = TurnSource::User;
  std::int64_t ts = 0;  // end of the turn, milliseconds since the epoch
  [[nodiscard]] bool operator==(const TurnEnd&) const = default;
};

// One line of compact JSON, keys always in this order:
// {"type":"turn_end","convo":"…","title":"…"|null,"outcome":"…","source":"…","ts":…}
[[nodiscard]] std::string to_json_text(const TurnEnd& notice);

}  // namespace corvane::state

// Read back with every key required, "type" anywhere in the object.
namespace corvane::util::json {
template <>
struct Codec<state::TurnOutcome> : NamedEnum<state::TurnOutcome, state::kTurnOutcomes> {};
template <>
struct Codec<state::TurnSource> : NamedEnum<state::TurnSource, state::kTurnSources> {};
template <>
struct Codec<state::TurnEnd> : Described<state::TurnEnd> {};
extern template struct Described<state::TurnEnd>;
}  // namespace corvane::util::json
