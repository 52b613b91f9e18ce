/*
 * Compares the rendered texts with complete expected strings, so a change in wording, spacing or
 * order shows up here. One table covers the cleaning of commands, one test the difference between
 * two process lists, and one the whole prompt with and without its optional parts. The lists are
 * given out of id order on purpose to show the sorting.
 */
#include "delegation/sub_agent_preamble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::delegation {
namespace {

using ui::BgListEntry;

// An entry that has not exited; tests that need an exited one set the flag afterwards.
ui::BgListEntry running(std::uint32_t id, std::string command, std::optional<std::string> label = {}) {
  return ui::BgListEntry{id, std::move(command), std::move(label), false, 0};
}

TEST(PipelineSanitizeBgCommand, Table) {
  struct Case {
    std::string command, want;
  };
  const std::string hundred(100, 'x');
  // In the third row the tab, the two control bytes and the back-quotes vanish without leaving a
  // space. In the fifth, 79 letters and one "ä" make 80 characters in 81 bytes, and the next "ä"
  // brings the "…".
  const Case cases[] = {
      {"npm run dev", "npm run dev"},
      {"make watch\nsecond line", "make watch"},
      {"echo `date`\t\x01\x7f!", "echo date!"},
      {hundred, std::string(80, 'x') + "…"},
      {std::string(80, 'y'), std::string(80, 'y')},
      {std::string(79, 'z') + "ääää", std::string(79, 'z') + "ä…"},  // characters, not bytes
      {std::string(80, 'w') + "```", std::string(80, 'w')},          // what is dropped does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(sanitize_bg_command(c.command), c.want);
  }
}

TEST(PipelineBgDelta, LeftRunningThenStopped) {
  const std::vector<ui::BgListEntry> before = {running(3, "npm run `dev`"), running(5, "tail -f log", "logs")};
  // Id 9 comes before 7 here and after it in the result; id 5 is in both lists and so isn't
  // mentioned.
  std::vector<ui::BgListEntry> after = {running(5, "tail -f log", "logs"), running(9, "python -m http.server", "web"),
                                        running(7, "cargo watch")};
  EXPECT_EQ(render_bg_delta(before, after),
            "[bg] this delegation left running: #7 `cargo watch`, #9 `python -m http.server` (web)\n"
            "[bg] this delegation stopped: #3 `npm run dev`");
  EXPECT_EQ(render_bg_delta(before, before), "");
  EXPECT_EQ(render_bg_delta({}, {}), "");
  // An exited process that is still listed was not stopped by anyone here.
  after = before;
  after[0].exited = true;
  EXPECT_EQ(render_bg_delta(before, after), "");
  // Only an id missing from the later list counts as stopped.
  EXPECT_EQ(render_bg_delta(before, std::vector<ui::BgListEntry>{before[1]}),
            "[bg] this delegation stopped: #3 `npm run dev`");
}

TEST(PipelinePreamble, PartsInOrderAndTheBackgroundOnlyWhileSomethingRuns) {
  const std::string advice =
      "These are live now and shared with the orchestrator and other roles — ids are one namespace. Reuse them "
      "instead of starting a duplicate. If you stop one, or leave a new one running, say so in your final answer.";
  std::vector<ui::BgListEntry> bg = {running(4, "serve", "api"), running(2, "watch"), running(3, "done")};
  // Id 3 must not show up between 2 and 4 in the listing.
  bg[2].exited = true;
  // The parts only view `bg`, which therefore has to outlive them.
  PreambleParts parts{"You review.", "\n# Env", "\n# Skills", bg, "bash_bg", "\n# Agents"};
  EXPECT_EQ(build_sub_agent_preamble(parts),
            "You review.\n# Env\n# Skills\n# Background Processes (shared session registry)\n\n- #2 `watch`\n"
            "- #4 `serve` (api)\n\n" +
                advice +
                " This is a snapshot from when your task started; `bash_bg list` gives the live picture.\n\n# Agents");

  // Without a tool the sentence about the live picture goes, and with no agents file the prompt
  // ends on the line feed added after the snapshot.
  parts.background_tool.reset();
  parts.agents_file = "";
  EXPECT_EQ(build_sub_agent_preamble(parts),
            "You review.\n# Env\n# Skills\n# Background Processes (shared session registry)\n\n- #2 `watch`\n"
            "- #4 `serve` (api)\n\n" +
                advice + "\n");

  // Held in a named vector because the span assigned next doesn't own its entries.
  const std::vector<ui::BgListEntry> exited_only = {bg[2]};
  parts.background = exited_only;
  // With nothing running, the heading and the advice are gone as well as the entries.
  EXPECT_EQ(build_sub_agent_preamble(parts), "You review.\n# Env\n# Skills");
}

}  // namespace
}  // namespace corvane::delegation
