#include "state/turn_end.h"

#include <fmt/format.h>

#include "util/json_writer.h"

namespace corvane::state {

std::string_view to_string(TurnOutcome outcome) {
  switch (outcome) {
    case TurnOutcome::Ok: return "ok";
    case TurnOutcome::Error: return "error";
    case TurnOutcome::Stopped: return "stopped";
  }
  return "ok";
}

std::string_view to_string(TurnSource source) {
  return source == TurnSource::Background ? "background" : "user";
}

std::string to_json_text(const TurnEnd& notice) {
  return fmt::format(R"({{"type":"turn_end","convo":"{}","title":{},"outcome":"{}","source":"{}","ts":{}}})",
                     notice.convo.to_string(), notice.title ? util::json::quote(*notice.title) : "null",
                     to_string(notice.outcome), to_string(notice.source), notice.ts);
}

}  // namespace corvane::state
