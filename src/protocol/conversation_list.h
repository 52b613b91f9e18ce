// The rows of every conversation list handed to a client: one
// ConversationSummaryWire per conversation (the `items` of
// conversations_list and of the conversations route), and one
// MachineStatusWire per other machine of a merged list. Their JSON (text
// and value forms), the readers for lists fetched from other machines,
// the conversion from the store's summaries and the newest-first order.
// Plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "storage/conversation.h"
#include "util/json/codecs.h"
#include "util/uuid.h"

namespace corvane::protocol {

struct ConversationSummaryWire {
  std::string id;  // hyphenated lower-case UUID when made here; any text when read
  std::string name;
  // RFC 3339 of the UTC instant with "+00:00" when made here; read texts
  // are kept as they came (only the row order reads them).
  std::string updated_at;
  std::uint64_t message_count = 0;
  std::string model;
  bool active = false;                 // a live session holds it
  bool running = false;                // a turn runs in it
  std::optional<std::string> profile;  // written as null when absent
  std::optional<std::string> machine;  // left out when absent
  [[nodiscard]] bool operator==(const ConversationSummaryWire&) const = default;
};

struct MachineStatusWire {
  std::string id;  // the name the merged list shows
  bool online = false;
  std::optional<std::string> stable_id;  // left out when absent
  [[nodiscard]] bool operator==(const MachineStatusWire&) const = default;
};

// One row per summary, in their order; `active` and `running` mark the
// ids found in the two sets, `machine` stays absent.
[[nodiscard]] std::vector<ConversationSummaryWire> summaries_to_wire(
    std::vector<storage::ConversationSummary> summaries, const std::set<util::Uuid>& active,
    const std::set<util::Uuid>& running);

// "2025-03-04T05:06:07.120+00:00": a fraction only when the instant has one.
[[nodiscard]] std::string utc_row_time(util::Timestamp at);

// Newest first by the instant `updated_at` denotes, whatever its offset;
// stable, and a text that does not parse counts as earlier than any.
void sort_newest_first(std::vector<ConversationSummaryWire>& rows);

// The value form: a JSON array of row objects, members in name order.
[[nodiscard]] nlohmann::json rows_to_value(const std::vector<ConversationSummaryWire>& rows);

// Lists read from another machine's answer (text or bytes alike) or from
// an already parsed value. One bad row fails the whole list.
[[nodiscard]] util::json::Result<std::vector<ConversationSummaryWire>> read_rows(std::string_view text);
[[nodiscard]] util::json::Result<std::vector<ConversationSummaryWire>> read_rows(const util::json::Value& value);
[[nodiscard]] util::json::Result<std::vector<MachineStatusWire>> read_machines(const util::json::Value& value);

}  // namespace corvane::protocol

// Members in the declared order; unknown keys skipped, a key twice refused,
// null for an optional member read as absent.
namespace corvane::util::json {
template <>
struct Codec<protocol::ConversationSummaryWire> : Described<protocol::ConversationSummaryWire> {};
extern template struct Described<protocol::ConversationSummaryWire>;
template <>
struct Codec<protocol::MachineStatusWire> : Described<protocol::MachineStatusWire> {};
extern template struct Described<protocol::MachineStatusWire>;
}  // namespace corvane::util::json
