// The turn-end notice: announced once per turn on the process-wide
// broadcast channel, streamed to notification clients as compact JSON.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.h"

namespace corvane::state {

enum class TurnOutcome { Ok, Error, Stopped };  // "ok", "error", "stopped"
enum class TurnSource { User, Background };     // "user", "background"

[[nodiscard]] std::string_view to_string(TurnOutcome outcome);
[[nodiscard]] std::string_view to_string(TurnSource source);

struct TurnEnd {
  util::Uuid convo;                  // the session's conversation when the turn ended
  std::optional<std::string> title;  // its title then, provisional or not
  TurnOutcome outcome = TurnOutcome::Ok;
  TurnSource source = TurnSource::User;
  std::int64_t ts = 0;               // end of the turn, milliseconds since the epoch
  [[nodiscard]] bool operator==(const TurnEnd&) const = default;
};

// One line of compact JSON, keys always in this order:
// {"type":"turn_end","convo":"…","title":"…"|null,"outcome":"…","source":"…","ts":…}
[[nodiscard]] std::string to_json_text(const TurnEnd& notice);

}  // namespace corvane::state
