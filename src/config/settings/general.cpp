/*
 * Reads the general section and, as a separate step, checks the values it holds. Reading accepts
 * whatever has the right shape, so a General may carry a threshold of 1.5 until check_general
 * reports it. The checks run in a fixed order and collect their problems instead of stopping at
 * the first, with the two timeouts as the exception.
 */
#include "config/settings/general.h"

#include <fmt/format.h>

#include "config/settings/cloud_config.h"
#include "util/field_texts.h"
#include "util/text.h"

namespace corvane::config {
namespace {

bool blank(std::string_view text) { return util::trim_whitespace(text).empty(); }

}  // namespace

Status read_value(const Place& place, General& out) {
  return Record(place, "struct General")
      .defaulted("web", out.web)
      .defaulted("search", out.search)
      .defaulted("context", out.context)
      .defaulted("conversation", out.conversation)
      .defaulted("agent_max_turns", out.agent_max_turns)
      .defaulted("cost_tracking", out.cost_tracking)
      .defaulted("retry", out.retry)
      .defaulted("timeouts", out.timeouts)
      .defaulted("http", out.http)
      .defaulted("uploads", out.uploads)
      .defaulted("notifications", out.notifications)
      .defaulted("cloud", out.cloud)
      .read();
}

ConfigErrors check_general(const General& general, const ModelAliasCheck& check_model) {
  ConfigErrors out;
  const KeyPath root{PathSeg::key("general")};
  // Takes the keys below "general" and adds the root itself, so {"web", "token"} is reported at
  // general.web.token.
  const auto problem = [&](std::initializer_list<std::string_view> keys, std::string message) {
    out.push_back({ConfigFileKind::Global, at(root, keys), std::move(message)});
  };

  if (general.web.token && blank(*general.web.token)) {
    problem({"web", "token"}, "must not be blank — remove the key for no token");
  }
  if (general.search && blank(general.search->base_url)) {
    problem({"search", "base_url"}, "must not be empty — remove `search:` to turn web search off");
  }
  const double threshold = general.context.threshold;
  // Written as a negated range because NaN fails both comparisons; testing for "<= 0 or > 1" would
  // let it pass.
  if (!(threshold > 0.0 && threshold <= 1.0)) {
    problem({"context", "threshold"},
            fmt::format("must be greater than 0 and at most 1, got {}", util::display_float(threshold)));
  }
  // Only the problems matter here; Cloud Mode checks the relay again when it starts.
  if (auto cloud = parse_cloud(general.cloud); cloud && !*cloud) {
    for (auto& error : cloud->error()) problem({"cloud", error.field}, std::move(error.message));
  }
  // An empty std::function throws when called, so without a lookup the alias goes unchecked.
  if (general.context.compaction_model && check_model) {
    if (auto message = check_model(*general.context.compaction_model)) {
      problem({"context", "compaction_model"}, std::move(*message));
    }
  }
  if (general.agent_max_turns == 0) problem({"agent_max_turns"}, "must be at least 1");
  for (const auto& [key, value] : {std::pair<std::string_view, std::uint64_t>{"tool_secs", general.timeouts.tool_secs},
                                   {"delegate_secs", general.timeouts.delegate_secs}}) {
    if (value < 1 || value > 86400) {
      problem({"timeouts", key}, fmt::format("timeouts.{} must be 1..=86400 seconds (got {})", key, value));
      // Only the first bad timeout is reported: with both at 0, tool_secs is named and
      // delegate_secs appears once that is corrected.
      break;
    }
  }
  if (general.uploads.max_file_mb < 1 || general.uploads.max_file_mb > 1024) {
    problem({"uploads", "max_file_mb"}, fmt::format("must be 1..=1024, got {}", general.uploads.max_file_mb));
  }
  if (general.uploads.max_files < 1 || general.uploads.max_files > 100) {
    problem({"uploads", "max_files"}, fmt::format("must be 1..=100, got {}", general.uploads.max_files));
  }
  return out;
}

}  // namespace corvane::config
