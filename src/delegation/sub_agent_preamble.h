// The system prompt of a delegated sub-agent, and how the session's
// background processes are shown to it and reported back after its run.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/bg_list_entry.h"

namespace corvane::delegation {

// A command for a one-line, back-quoted display: its first line, without
// ASCII control characters and back-quotes, at most 80 characters and "…".
[[nodiscard]] std::string sanitize_bg_command(std::string_view command);

// The section listing the running processes of `entries` by id, with the
// advice to reuse them; names the background tool's "list" when there is a
// shell.
[[nodiscard]] std::string render_bg_snapshot(std::span<const ui::BgListEntry> entries,
                                             const std::optional<std::string>& background_tool);

// What the delegation changed: "[bg] this delegation left running: …" for
// ids only `after` lists, then "[bg] this delegation stopped: …" for ids
// only `before` lists; empty when both lists hold the same ids.
[[nodiscard]] std::string render_bg_delta(std::span<const ui::BgListEntry> before,
                                          std::span<const ui::BgListEntry> after);

struct PreambleParts {
  std::string_view prompt;                      // the sub-agent's own
  std::string_view environment;                 // the environment section
  std::string_view skills;                      // the skills section through its filter
  std::span<const ui::BgListEntry> background;  // the session's processes as the run starts
  std::optional<std::string> background_tool;   // "bash_bg" or "powershell_bg"; none without a shell
  std::string_view agents_file;                 // the agents-file section; empty when not wanted
};

// The parts in order; the background section only while a process runs.
[[nodiscard]] std::string build_sub_agent_preamble(const PreambleParts& parts);

}  // namespace corvane::delegation
