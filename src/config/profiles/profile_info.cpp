/*
 * Supplies the field tables that drive the JSON codecs for profile descriptions and a session's
 * selection. Each table ties keys to members, and its order is the order in which the keys are
 * written. The explicit instantiation after a table is the one definition that the header's extern
 * template declaration refers to, so the table has to stand before it.
 */
#include "config/profiles/profile_info.h"

#include <array>

#include "util/json/field_table.h"

namespace corvane::util::json {
namespace {

using config::AgentInfo;
using config::ProfileInfo;
using config::Selection;
using config::SubagentInfo;

// The colour's names in the enumeration's order, which is kTabColors' order.
constexpr auto kColorNames = [] {
  // Copies only the texts, so from here on a colour is known by its position alone.
  std::array<std::string_view, config::kTabColors.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = config::kTabColors[i].text;
  return names;
}();
// Stops the build if an entry's position differs from its enumerator's value. "teal" is the fifth
// name, so its enumerator must be 4; otherwise colours would be written and read under the wrong
// names.
static_assert([] {
  for (std::size_t i = 0; i < config::kTabColors.size(); ++i) {
    if (static_cast<std::size_t>(config::kTabColors[i].value) != i) return false;
  }
  return true;
}());
struct Color : NamedEnum<config::TabColor, kColorNames> {};

}  // namespace

template <>
inline constexpr auto kFields<SubagentInfo> = fields("struct SubagentInfo", field("name", &SubagentInfo::name),
                                                     field("model", &SubagentInfo::model),
                                                     field("inherited", &SubagentInfo::inherited));
template struct Described<SubagentInfo>;

template <>
inline constexpr auto kFields<AgentInfo> = fields("struct AgentInfo", field("name", &AgentInfo::name),
                                                  field("model", &AgentInfo::model),
                                                  field("subagents", &AgentInfo::subagents));
template struct Described<AgentInfo>;

// The member initializer of color is no fallback for reading: the key is required, and JSON
// without "color" is refused. Only "machine" may be left out.
template <>
inline constexpr auto kFields<ProfileInfo> = fields("struct ProfileInfo", field("name", &ProfileInfo::name),
                                                    field("origin", &ProfileInfo::origin),
                                                    field("overrides_global", &ProfileInfo::overrides_global),
                                                    field("agents", &ProfileInfo::agents),
                                                    field("color", &ProfileInfo::color).with(Color{}),
                                                    optional_field("machine", &ProfileInfo::machine));
template struct Described<ProfileInfo>;

// std::map keeps the sub-agent names in byte order, which is the written order.
template <>
inline constexpr auto kFields<Selection> =
    fields("struct Selection", field("profile", &Selection::profile), field("agent", &Selection::agent),
           defaulted_field("subagent_models", &Selection::subagent_models).omit_default());
template struct Described<Selection>;

}  // namespace corvane::util::json
