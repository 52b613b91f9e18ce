// The system prompt of a session's main agent, built afresh for every
// agent build: the head (the built-in persona and the working rules, a
// custom persona with or without them), the memory rules, the skills, the
// environment block, the working directory's AGENTS.md and the agent's own
// instructions, in that order. env_block and agents_md_section also open
// the preambles the delegate tool writes for sub-agents.
//
// Reading AGENTS.md touches the file system (one directory listing, one
// file read without blocking); everything else is pure. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "config/resolve/resolved_profile.h"
#include "skills/skill_registry.h"
#include "tools/shell/shell_kind.h"
#include "util/timestamp.h"

namespace corvane::assembly {

// The largest AGENTS.md put into a prompt; a larger one is left out with
// a warning.
inline constexpr std::size_t kAgentsMdMaxBytes = std::size_t{1} << 20;

[[nodiscard]] std::string build_agent_prompt(const config::ResolvedAgent& agent, const config::ResolvedProfile& profile,
                                             const skills::SkillRegistry& skills,
                                             std::optional<tools::shell::ShellKind> shell,
                                             const std::filesystem::path& cwd);

// The built-in persona a prompt begins with when the agent sets none.
[[nodiscard]] std::string_view builtin_persona();

// The working rules; the shell rules follow them when a shell is given.
[[nodiscard]] std::string core_guidance(const std::optional<tools::shell::ShellKind>& shell);

// What the environment block shows besides the shell and the directory.
struct EnvFacts {
  util::Timestamp now;
  int utc_offset_seconds = 0;
  std::optional<std::filesystem::path> executable;  // none: "Unknown"

  // Now, the machine's offset and /proc/self/exe.
  [[nodiscard]] static EnvFacts current();
};

[[nodiscard]] std::string env_block(const std::optional<tools::shell::ShellKind>& shell,
                                    const std::filesystem::path& cwd, const EnvFacts& facts = EnvFacts::current());

// The first entry of `cwd` (in listing order) whose name is "agents.md" in
// any case, as a prompt section; empty when there is none or it is not a
// regular file of UTF-8 text of at most kAgentsMdMaxBytes. A FIFO, device
// or directory of that name is passed over without being opened for
// reading or waited on.
[[nodiscard]] std::string agents_md_section(const std::filesystem::path& cwd);

}  // namespace corvane::assembly
