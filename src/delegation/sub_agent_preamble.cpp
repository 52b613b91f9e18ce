/*
 * Puts a sub-agent's system prompt together from finished sections, and renders background
 * processes either as a snapshot for that prompt or as the difference between two lists. Both
 * renderings share one entry format, which cleans the command, and both sort by id whatever the
 * order of the input. The snapshot drops exited entries, whereas the difference goes by ids alone.
 * Nothing is stored between calls, so the caller has to keep the list from before the run.
 */
#include "delegation/sub_agent_preamble.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.h"

namespace corvane::delegation {
namespace {

constexpr std::size_t kCommandChars = 80;

// Gives, for example, "#5 `tail -f log` (logs)". The cleaned command holds no back-quote, so it
// can't end its own quoting early.
std::string entry_text(const ui::BgListEntry& entry) {
  std::string out = fmt::format("#{} `{}`", entry.id, sanitize_bg_command(entry.command));
  if (entry.label) out += fmt::format(" ({})", *entry.label);
  return out;
}

// The entries of `from` whose id `other` lacks, ascending.
std::vector<const ui::BgListEntry*> only_in(std::span<const ui::BgListEntry> from,
                                            std::span<const ui::BgListEntry> other) {
  // The pointers refer into `from`, so they are good only while the caller's list lives and stays
  // unchanged.
  std::vector<const ui::BgListEntry*> out;
  for (const auto& entry : from) {
    if (std::ranges::find(other, entry.id, &ui::BgListEntry::id) == other.end()) out.push_back(&entry);
  }
  std::ranges::sort(out, {}, &ui::BgListEntry::id);
  return out;
}

// Expects at least one entry, which render_bg_delta checks; with none the line would end after the
// colon.
std::string delta_line(std::string_view word, const std::vector<const ui::BgListEntry*>& entries) {
  std::string out = fmt::format("[bg] this delegation {}: ", word);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entry_text(*entries[i]);
  }
  return out;
}

}  // namespace

std::string sanitize_bg_command(std::string_view command) {
  // Without a line feed, find returns npos and substr keeps the whole command.
  command = command.substr(0, command.find('\n'));
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < command.size();) {
    const auto byte = static_cast<unsigned char>(command[i]);
    std::size_t bad = 1;
    const std::size_t len = util::sequence_length(command, i, &bad);
    const std::size_t step = len != 0 ? len : bad;
    // Dropped before the count, so these characters use up none of the 80.
    if (byte < 0x20 || byte == 0x7F || byte == '`') {
      i += step;
      continue;
    }
    // Reached only when a further visible character is waiting: exactly 80 come back without "…",
    // while 81 give 80 and "…".
    if (chars == kCommandChars) return out + "…";
    // Copies the whole sequence at once, so the cut never falls inside a multi-byte character.
    out.append(command.substr(i, step));
    ++chars;
    i += step;
  }
  return out;
}

std::string render_bg_snapshot(std::span<const ui::BgListEntry> entries,
                               const std::optional<std::string>& background_tool) {
  std::vector<const ui::BgListEntry*> running;
  for (const auto& entry : entries) {
    if (!entry.exited) running.push_back(&entry);
  }
  std::ranges::sort(running, {}, &ui::BgListEntry::id);
  std::string out = "# Background Processes (shared session registry)\n\n";
  for (const auto* entry : running) out += "- " + entry_text(*entry) + "\n";
  out += "\nThese are live now and shared with the orchestrator and other roles — ids are one namespace. Reuse them "
         "instead of starting a duplicate. If you stop one, or leave a new one running, say so in your final answer.";
  if (background_tool) {
    out += fmt::format(" This is a snapshot from when your task started; `{} list` gives the live picture.",
                       *background_tool);
  }
  return out;
}

std::string render_bg_delta(std::span<const ui::BgListEntry> before, std::span<const ui::BgListEntry> after) {
  // The same helper with its arguments swapped: with ids 3 and 5 before and 5, 7 and 9 after, 7
  // and 9 are left running and 3 is stopped.
  const auto left_running = only_in(after, before);
  const auto stopped = only_in(before, after);
  std::vector<std::string> lines;
  if (!left_running.empty()) lines.push_back(delta_line("left running", left_running));
  if (!stopped.empty()) lines.push_back(delta_line("stopped", stopped));
  return lines.size() == 2 ? lines[0] + "\n" + lines[1] : lines.empty() ? std::string() : lines[0];
}

std::string build_sub_agent_preamble(const PreambleParts& parts) {
  std::string out(parts.prompt);
  out += parts.environment;
  out += parts.skills;
  // Tested here because render_bg_snapshot writes its heading and advice even when no entry is
  // running.
  if (std::ranges::any_of(parts.background, [](const auto& e) { return !e.exited; })) {
    // The snapshot has no line feed at either end, unlike the environment and agents-file
    // sections, which bring their own leading one.
    out += "\n" + render_bg_snapshot(parts.background, parts.background_tool) + "\n";
  }
  out += parts.agents_file;
  return out;
}

}  // namespace corvane::delegation
