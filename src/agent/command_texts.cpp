/*
 * Formats copies of the session's state into the texts that commands show, and turns an argument
 * such as the 2 of "/load 2" back into a conversation id. The listing numbers its rows in the
 * order it is given, while the lookup sorts its own copy with sort_newest_first, so a number means
 * the same row in both as long as the caller sorted the listing that way too. Nothing is kept
 * between calls, and a refused argument comes back as text.
 */
#include "agent/command_texts.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace corvane::agent {

std::string stats_text(const state::SessionStats& stats, const ui::AppState& state) {
  // The alias is preferred; the model's own name stands in while no alias is set.
  const std::string& model = state.stats.model_alias.empty() ? state.stats.model : state.stats.model_alias;
  std::uint64_t cumulative = 0;
  // Summed here because the stats' token totals are shown as those of the last request: after
  // requests of 100 and 30 input tokens that line says 30 and this sum 130.
  for (const auto& request : stats.requests) cumulative += request.input_tokens;
  std::string text = fmt::format(
      "## Session Statistics\n\n**Model:** {}\n**API Calls:** {}\n**Total Cost:** ${:.4f}\n"
      "**Input Tokens (last request):** {}\n**Output Tokens (last request):** {}\n**Cumulative Input Tokens:** {}",
      model, stats.total_api_calls, stats.total_cost, stats.total_input_tokens, stats.total_output_tokens, cumulative);
  const auto lanes = stats.lanes_sorted();
  if (lanes.size() < 2) return text;
  text += "\n\n### By lane (cumulative)\n\n| Lane | In | Out | Calls | Cost |\n|---|---|---|---|---|";
  for (const auto& [name, lane] : lanes) {
    text += fmt::format("\n| {} | {} | {} | {} | ${:.4f} |", name, lane.input_tokens, lane.output_tokens,
                        lane.api_calls, lane.cost);
  }
  return text;
}

std::string context_text(const ui::AppState& state, bool needs_compaction) {
  const auto& context = state.context;
  // A window of 0 shows as 0.0% instead of dividing by zero; 100 of 10000 gives 1.0%.
  const double percent = context.window_size == 0 ? 0.0
                                                  : static_cast<double>(context.current_usage) /
                                                        static_cast<double>(context.window_size) * 100.0;
  // The threshold is a fraction, so 0.8 prints as 80%.
  return fmt::format("## Context Usage\n\n**Messages:** {}\n**Context Tokens:** {} / {} ({:.1f}%)\n**Compaction:** {}\n"
                     "**Threshold:** {:.0f}%{}",
                     state.chat.messages.size(), context.current_usage, context.window_size, percent,
                     context.compaction_enabled ? "enabled" : "disabled", context.compaction_threshold * 100.0,
                     needs_compaction ? " — ⚠️ threshold reached" : "");
}

std::string bg_text(const std::vector<ui::BgListEntry>& rows) {
  if (rows.empty()) return "No background processes.";
  std::string text = fmt::format("Background processes ({}):\n", rows.size());
  for (const auto& row : rows) {
    // Cut down to whole seconds: 1500 ms prints "1s cooldown". Only a cooldown of exactly zero is
    // "real-time", so 500 ms prints "0s cooldown".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(row.cooldown).count();
    const std::string cooldown = row.cooldown.count() == 0 ? "real-time" : fmt::format("{}s cooldown", seconds);
    const std::string status = row.exited ? fmt::format("exited({})", row.exit_code) : "running";
    const std::string label = row.label ? fmt::format(" [{}]", *row.label) : "";
    text += fmt::format("  #{} pid={} 🛰 {} · {} · {}/{} lines · {}{}\n", row.id, row.pid, cooldown, status,
                        row.lines_held, row.line_capacity, row.command, label);
  }
  return text;
}

std::string model_list_text(const config::ModelRegistry& registry, std::string_view current) {
  const auto models = registry.iter_sorted();
  if (models.empty()) return "No models declared. Add a `providers:` block to config.yaml.";
  std::string text = "Available models:\n";
  for (const auto& [alias, model] : models) {
    // The blanks are as wide as the arrow, which keeps the aliases lined up. A `current` that
    // isn't declared marks no row.
    text += fmt::format("{}{}  ({} · {})\n", alias == current ? "→ " : "  ", alias, model->provider_name,
                        model->model_name);
  }
  text += "\nUse /model <alias> to switch (starts a new conversation).";
  return text;
}

std::string local_minute(util::Timestamp at) {
  const util::CivilTime t = util::to_local_civil(at);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

void sort_newest_first(std::vector<storage::ConversationSummary>& summaries) {
  // The comparison has to stay strict: with >= two equal times would each come before the other,
  // which the sort does not allow.
  std::ranges::stable_sort(summaries, [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
}

namespace {

// Looks the model up by provider and wire id, the pair saved with the conversation. A declared one
// reads "main-model · fake/claude-x", one no longer declared "fake/claude-x ⚠ unavailable". An
// empty provider name gets the "(pre-v5)" mark instead of a bare slash.
std::string model_label(const storage::ConversationSummary& summary, const config::ModelRegistry& registry) {
  if (const auto* model = registry.find_by_wire_id(summary.provider_name, summary.model)) {
    return fmt::format("{} · {}/{}", model->alias, summary.provider_name, summary.model);
  }
  const std::string bare = summary.provider_name.empty() ? fmt::format("(pre-v5) {}", summary.model)
                                                         : fmt::format("{}/{}", summary.provider_name, summary.model);
  return fmt::format("{} ⚠ unavailable", bare);
}

// An optional "+" and decimal digits that fit 64 bits; "+" alone is none.
std::optional<std::uint64_t> list_number(std::string_view text) {
  // from_chars takes no leading plus, so it is dropped first: "+2" is 2. "-1" fails the digit test
  // and is later tried as a UUID.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits beyond 64 bits, such as 18446744073709551616, end here as no number rather than a
  // wrapped one.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string conversation_list_text(const std::vector<storage::ConversationSummary>& summaries,
                                   const std::optional<util::Uuid>& current, const config::ModelRegistry& registry) {
  std::string text = fmt::format("Saved conversations ({}):\n", summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const auto& s = summaries[i];
    // Without a current conversation the comparison is false for every row, so none is marked.
    text += fmt::format("{}{:>3}  {}  {} msgs  {}  {}\n", current == s.id ? "▶ " : "   ", i + 1, s.name,
                        s.message_count, local_minute(s.updated_at), model_label(s, registry));
  }
  text += "\nUse /load <n> to resume, /delete <n> to remove. UUIDs also accepted.";
  return text;
}

std::expected<util::Uuid, std::string> resolve_conversation_id(
    std::string_view argument, const std::optional<std::vector<storage::ConversationSummary>>& summaries) {
  if (const auto n = list_number(argument)) {
    // Refused before the subtraction below, where 0 - 1 would wrap to a huge index. It also comes
    // before the storage check, so 0 gets this text even without storage.
    if (*n == 0) return std::unexpected("Indices are 1-based. Use /conversations to see available items.");
    if (!summaries) return std::unexpected("Conversation storage is not configured.");
    auto sorted = *summaries;
    sort_newest_first(sorted);
    if (*n <= sorted.size()) return sorted[*n - 1].id;
    return std::unexpected(
        fmt::format("Index {} not found. /conversations shows {} saved conversation(s).", *n, sorted.size()));
  }
  // A UUID needs no listing and isn't compared with one, so the id returned may name no stored
  // conversation; the caller has to handle that.
  auto id = util::Uuid::parse(argument);
  if (!id) return std::unexpected("Invalid argument. Pass an index from /conversations or a full UUID.");
  return *id;
}

}  // namespace corvane::agent
