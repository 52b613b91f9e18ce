/*
 * Turns stored conversation summaries into list rows, orders rows by time, and moves them between
 * structs and JSON. The text writer and the readers rest on the two kFields tables at the end, and
 * the value form is parsed from the written text. A row carries its time as text, so sorting
 * parses it again; that lets rows made here and rows read from elsewhere be ordered together.
 */
#include "protocol/conversation_list.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/json/field_table.h"
#include "util/timestamp.h"

namespace corvane::protocol {

std::string utc_row_time(util::Timestamp at) {
  // The view is copied within this statement, while the value it is taken from is still alive; the
  // copy can then be edited.
  std::string text(util::rfc3339_text(util::to_civil(at, 0)).view());
  // Stored records end in "Z"; rows spell the offset out.
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

std::vector<ConversationSummaryWire> summaries_to_wire(std::vector<storage::ConversationSummary> summaries,
                                                       const std::set<util::Uuid>& active,
                                                       const std::set<util::Uuid>& running) {
  std::vector<ConversationSummaryWire> rows;
  rows.reserve(summaries.size());
  for (auto& s : summaries) {
    // The summaries came by value, so their strings can be moved out. Both sets are searched by
    // the UUID itself, not by its text.
    rows.push_back(ConversationSummaryWire{.id = s.id.to_string(),
                                           .name = std::move(s.name),
                                           .updated_at = utc_row_time(s.updated_at),
                                           .message_count = s.message_count,
                                           .model = std::move(s.model),
                                           .active = active.contains(s.id),
                                           .running = running.contains(s.id),
                                           .profile = std::move(s.profile),
                                           .machine = std::nullopt});
  }
  return rows;
}

void sort_newest_first(std::vector<ConversationSummaryWire>& rows) {
  // A text that does not parse gets the smallest possible seconds, which the descending order puts
  // at the end.
  const auto key = [](const ConversationSummaryWire& row) {
    auto at = util::parse_rfc3339(row.updated_at);
    return at ? *at : util::Timestamp(std::numeric_limits<std::int64_t>::min(), 0);
  };
  // The comparison must stay strict: equal instants, such as 07:00Z and 08:00+01:00, are then "not
  // before" each other both ways, and the stable sort leaves them in their incoming order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const ConversationSummaryWire& a, const ConversationSummaryWire& b) { return key(a) > key(b); });
}

nlohmann::json rows_to_value(const std::vector<ConversationSummaryWire>& rows) {
  // From the rows' own text, so the value form can never differ from it;
  // the plain json type orders each object's members by name.
  return nlohmann::json::parse(util::json::to_text(rows, util::json::Layout::Compact));
}

util::json::Result<std::vector<ConversationSummaryWire>> read_rows(std::string_view text) {
  return util::json::read_text(text, &util::json::read<std::vector<ConversationSummaryWire>>);
}

util::json::Result<std::vector<ConversationSummaryWire>> read_rows(const util::json::Value& value) {
  util::json::ValueReader reader(value);
  return util::json::read<std::vector<ConversationSummaryWire>>(reader);
}

util::json::Result<std::vector<MachineStatusWire>> read_machines(const util::json::Value& value) {
  util::json::ValueReader reader(value);
  return util::json::read<std::vector<MachineStatusWire>>(reader);
}

}  // namespace corvane::protocol

namespace corvane::util::json {

using protocol::ConversationSummaryWire;
using protocol::MachineStatusWire;

// The order here is the order of the written text. A member given with field must be present on
// reading; one given with optional_field may be missing.
template <>
inline constexpr auto kFields<ConversationSummaryWire> = fields(
    "struct ConversationSummaryWire", field("id", &ConversationSummaryWire::id),
    field("name", &ConversationSummaryWire::name), field("updated_at", &ConversationSummaryWire::updated_at),
    field("message_count", &ConversationSummaryWire::message_count), field("model", &ConversationSummaryWire::model),
    field("active", &ConversationSummaryWire::active), field("running", &ConversationSummaryWire::running),
    optional_field("profile", &ConversationSummaryWire::profile),
    optional_field("machine", &ConversationSummaryWire::machine).omit_default());
// Pairs with the extern template in the header, which keeps other files from instantiating this
// themselves; they link against this one.
template struct Described<ConversationSummaryWire>;

template <>
inline constexpr auto kFields<MachineStatusWire> =
    fields("struct MachineStatusWire", field("id", &MachineStatusWire::id), field("online", &MachineStatusWire::online),
           optional_field("stable_id", &MachineStatusWire::stable_id).omit_default());
template struct Described<MachineStatusWire>;

}  // namespace corvane::util::json
