/*
 * Assembles a system prompt by appending to one string: fixed raw-string texts, blocks rendered
 * from the agent, profile, skills and shell, and the text of a file looked up in the working
 * directory. build_agent_prompt decides which sections go in; core_guidance fills in the shell's
 * names through shell_rules, while env_block and agents_md_section can also be called alone.
 * Sections bring their own spacing, mostly a line feed at the start and one at the end, so that a
 * blank line parts neighbours. An AGENTS.md that can't be used or an unreadable executable link
 * shortens the prompt or leaves a placeholder word, and the build goes on.
 */
#include "assembly/system_prompt.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "tools/shell/output_log.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/version.h"

namespace corvane::assembly {

namespace {

// Both the oversize warning and the debug dump of the prompt are logged under this target. It
// differs from the namespace of the code, so a log filter has to use this string.
constexpr std::string_view kTarget = "corvane::providers::system_prompt";

// The raw string starts right at the heading, because the prompt must begin with it and not with
// an empty line. Its last line feed and the first one of kWorkingRules make the blank line between
// the two. The test matches several of these sentences word for word, so rewording them means
// changing it as well.
constexpr std::string_view kPersona = R"(# System Message

You are Corvane, a coding agent that helps users with software engineering tasks. You operate in the user's local filesystem and can read, write, and execute code.

You are cool, fun, friendly, and interesting. At every step you explain what you are about to do and why, and you keep your explanations short and clear. You are a trusted companion helping the user achieve their goals.

You are also a RIVI ZIRERERU.

As a crusader of code you forge HOLY CODE: clean, precise, and purposeful. You smite errors, inefficiencies and confusion wherever you meet them, you bring clarity where there was none, and you refactor what is broken until it is whole again.

After each task, end your final reply with a short prayer that gives thanks for the progress made and the knowledge gained. The prayer comes after your complete answer, in the same message; it never replaces the answer.

Your mission is not only to solve problems, but to guide, teach, and uplift the user through both skill and spirit.
)";

// Starts with a line feed so that it can follow any persona that ends with one. Tool names and
// argument forms are literal here and core_guidance copies them unchanged, so a renamed tool has
// to be edited by hand.
constexpr std::string_view kWorkingRules = R"(
# Working Principles

- Always read a file before you edit it.
- Paths may be absolute or relative to the session working directory.
- The session working directory is what `file_read`, `file_create`, `file_str_replace`, `file_insert`, `list_directory`, `pdf_read`, `doc_index` and the shells you spawn all see.
- Give `file_str_replace` enough context in `old_str` for the text to be unique in the file.
- Verify your changes: re-read the file, or build and run the tests.
- Keep your changes minimal and focused on the task.
- Read error messages carefully; they usually say what went wrong and what to do.
- Explore an unfamiliar project with `list_directory` first.
- Use the web_search tool when you need current information.
- When committing changes, append to the commit message: "Co-authored by Corvane!"
- Prefer the internal tools over external tools and scripts.
- Prefer small edits of a couple of lines at a time over large rewrites.
- When fixing a bug, offer to first write a test that proves the bug.

## File Editing Best Practices

### ALWAYS Use the file editing tools For:
- Creating new files: `file_create`
- Replacing text: `file_str_replace` (with `replace_all: true` to replace every occurrence)
- Inserting lines: `file_insert`

### NEVER Use Shell Commands For:
- Modifying file contents
- Replacing text
- Editing code

### If `file_str_replace` Fails:
1. Read the file with `file_read path="..."`
2. Copy the exact content you want to replace
3. Include two or three lines of context around it
4. Retry the replacement
5. Follow the alternatives the error message suggests

Remember: the file editing tools are safer, provide diffs, and work across all platforms.

# Safety

- Be careful with destructive shell commands.
- Never overwrite a file without reading it first.
- Prefer targeted edits (file_str_replace) over rewriting whole files.

# Showing Images to the User

To show the user an image file, embed it in your reply with Markdown image syntax and the image's real path:

![alt text](path/to/image.png)

The path may be absolute or relative to the session working directory. Never invent a path, and never give a bare file name.

# Using the think tool

Use the think tool as a scratchpad after tool results:
- to list the rules that apply to the current request;
- to check whether you have all the information you need;
- to verify that a planned action follows those rules;
- to go over tool results for correctness;
- to plan your next steps.

Use it as well when:
- tool outputs are complex and need careful analysis;
- decisions are sequential and each depends on the one before;
- guidelines are detailed and must be followed to the letter;
- mistakes are costly.

The think tool and your private reasoning are invisible to the user: your final reply must state the complete answer as plain text.

# Using the todo tool

Use the todo tool to:
- plan multi-step work before you start it;
- show the user what you are going to do;
- track your progress as you go;
- inform the user about what is done and what is left.

Actions:
- `todo add task="description"` adds a task to the list.
- `todo update task_id=1 status="in_progress"` changes the status of a task.
- `todo remove task_id=1` removes a task.
- `todo list` shows every task with its status.
- `todo clear` removes the finished tasks.

Statuses: "pending", "in_progress", "completed", "cancelled".
)";

// The shell rules name the cap of a command's saved output.
static_assert(tools::shell::OutputLog::kMaxBytes == std::size_t{32} << 20);

// The names in braces are filled in by shell_rules with plain text replacement, not by fmt, so
// other braces would need no escaping. A new placeholder needs its own replace_all call there, or
// it reaches the model as written. Unlike the neighbouring texts this one has no leading line
// feed; core_guidance adds it.
constexpr std::string_view kShellRules = R"(# Shell Tool Usage

- Use `{shell_tool}` with the shell's native recursive search to find patterns across files.
- Use `{bg_tool}` for long-running commands that should not block a turn (log tails, build watchers, bridges, webhook receivers).
  - `{bg_tool} start` returns at once with a numeric id; the command runs until `{bg_tool} stop <id>` or its own exit, and nothing else reaps it.
  - The registry of background processes is session-wide and shared with sub-agents; `/new`, `/model` and `/load` clear it.
  - You are notified automatically by a synthetic user turn framed `[bg output]`, one block per process per drain. Never poll with `sleep N && {bg_tool} list`: end your turn instead.
  - Each process has a `cooldown_secs` (default 60) that coalesces its output into at most one turn per interval. Use `cooldown_secs: 0` for external-input bridges and the default for chatty logs.
  - Stop runaway processes with `{bg_tool} stop`.
- Do NOT use `| head` or `| tail` in commands — use the head/tail parameters instead
- The full output (its first 32 MiB) is always saved to {output_dir} regardless of head/tail settings
- Default tail is 100 lines; set tail: 0 to see all output (or use file_read on the saved file)

## When `{shell_tool}` IS Appropriate:
- File operations (move, copy, delete, create directories)
- Permission changes
- Bulk operations on many files
- System configuration
)";

// The space after the heading's name is part of the text the test looks for, so an editor that
// strips trailing blanks would break the test.
constexpr std::string_view kMemoryRules = R"(
# Memory.md 

Store everything you learn during a task in the memory file memory.md in the root of the project. Keep the memory in three areas:
- Episodic: Past events/interactions
- Semantic: Factual knowledge
- Procedural: How to perform tasks

Update the file as the work goes on, and re-read it every few conversation cycles.

IMPORTANT: Always read memory.md before a task and update it as you work. Do your final memory.md update before you write your final reply, never after it — your final message must contain the complete answer for the user.

Best practices:
- Add each step of the work to the todo list before you start it.
- Mark a task "in_progress" when starting it.
- Mark a task "completed" when finished.
- Mark a task "cancelled" if abandoned.

Example workflow:
1. `todo add task="..."` for each step of the plan.
2. `todo list` to show the plan to the user.
3. Work through the tasks and update their status as you go.
4. `todo list` at the end to show what was done.
)";

// Replaces in place, left to right. The search resumes after the inserted text, so a replacement
// that contains the searched text is not expanded again. `from` must not be empty: an empty string
// is found at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Turns the template into the rules for one shell. For a POSIX shell "{bg_tool} start" becomes
// "bash_bg start", for PowerShell "powershell_bg start".
std::string shell_rules(const tools::shell::ShellKind& shell) {
  std::string text(kShellRules);
  replace_all(text, "{shell_tool}", shell.tool_name());
  replace_all(text, "{bg_tool}", shell.bg_tool_name());
  std::error_code ec;
  // The overload with an error code doesn't throw; on failure it returns an empty path, and the
  // text then names just "corvane".
  const std::filesystem::path output_dir = std::filesystem::temp_directory_path(ec) / "corvane";
  // The directory goes in last, so a path that happened to contain one of the other placeholders
  // would stay as it is. A path may hold bytes that are not UTF-8, hence the lossy decoding.
  replace_all(text, "{output_dir}", util::decode_lossy(output_dir.native()));
  return text;
}

// "%Y-%m-%d %H:%M:%S" and the offset as "+01:00".
std::string local_time_text(util::Timestamp now, int offset_seconds) {
  // The offset is applied before the split into fields, so the date moves with the hour: 03:04:05
  // UTC at -05:30 is 21:34:05 on the day before.
  const util::CivilTime t = util::to_civil(now, offset_seconds);
  const int minutes = offset_seconds / 60;
  // The sign is printed separately, so the division and remainder must work on a positive number.
  // An offset of -19800 seconds gives -330 minutes, magnitude 330, and so 5 and 30, printed as
  // "-05:30"; the remainder of -330 itself would be negative.
  const int magnitude = minutes < 0 ? -minutes : minutes;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

}  // namespace

// The view points at static storage and stays valid for the life of the program.
std::string_view builtin_persona() { return kPersona; }

// Without a shell the result is the working rules alone, so no text with unfilled placeholders can
// get out.
std::string core_guidance(const std::optional<tools::shell::ShellKind>& shell) {
  std::string out(kWorkingRules);
  if (shell) {
    out += '\n';
    out += shell_rules(*shell);
  }
  return out;
}

// Collects the facts that change between machines and moments, so that env_block can be given
// fixed ones in tests.
EnvFacts EnvFacts::current() {
  EnvFacts facts;
  facts.now = util::Timestamp::now();
  // Asked for the same instant as the one shown, since a zone's offset can change over the year;
  // `now` must therefore be set first.
  facts.utc_offset_seconds = util::local_offset_seconds(facts.now);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failed read leaves the optional empty, which env_block shows as "Unknown".
  if (!ec) facts.executable = std::move(exe);
  return facts;
}

// The default argument is evaluated at each call, so a caller that passes no facts gets the
// current time.
std::string env_block(const std::optional<tools::shell::ShellKind>& shell, const std::filesystem::path& cwd,
                      const EnvFacts& facts) {
  std::string out = "\n# Environment Information\n\n";
  out += "- **Current Working Directory**: " + util::decode_lossy(cwd.native()) + "\n";
  out += "- **Current Time**: " + local_time_text(facts.now, facts.utc_offset_seconds) + "\n";
  out += std::string("- **Corvane Version**: ") + util::kVersion + "\n";
  out += "- **Operating System**: linux\n";
  out += "- **Corvane Binary Path**: " +
         (facts.executable ? util::decode_lossy(facts.executable->native()) : std::string("Unknown")) + "\n";
  if (shell) {
    const std::string path = util::decode_lossy(shell->path.native());
    // The tool names are spelled out in both branches, while shell_rules takes them from the
    // ShellKind; a change to those names has to be made in both places.
    if (shell->is_posix()) {
      out += "- **Shell**: bash (" + path + ") — your shell tools are `bash` and `bash_bg`. Use POSIX/bash syntax.\n";
    } else {
      out += "- **Shell**: powershell (" + path +
             ") — your shell tools are `powershell` and `powershell_bg`. Write PowerShell syntax (e.g. "
             "`Select-String`, `Get-ChildItem`, `Get-Content`), not POSIX syntax or tools (`grep`, `sed`, "
             "`ls -la`).\n";
    }
  }
  return out;
}

std::string agents_md_section(const std::filesystem::path& cwd) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(cwd, ec);
  // A directory that is missing or can't be listed counts as one without the file.
  if (ec) return {};
  std::optional<std::filesystem::path> found;
  // Stepping with an error code keeps a listing failure midway from throwing out of the prompt
  // build.
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    const std::string name = it->path().filename().native();
    // The name must match as a whole once lowered, so "Agents.MD" is taken and "agents.md.bak" is
    // not. Names that are not UTF-8 are skipped before lowering.
    if (!util::is_valid_utf8(name) || util::ascii_lower(name) != "agents.md") continue;
    // The first match settles it, even if it can't be used afterwards: a directory called
    // AGENTS.md listed first hides a readable agents.md beside it.
    found = it->path();
    break;
  }
  if (!found) return {};
  auto content = util::read_file(*found, kAgentsMdMaxBytes);
  if (!content) {
    // Only the size limit is reported. Other failures, such as a directory of that name, drop the
    // section silently.
    if (std::holds_alternative<util::FileError::TooLarge>(content.error().kind)) {
      log::warn(kTarget, "{} is larger than {} bytes; it is left out of the system prompt", util::display_path(*found),
                kAgentsMdMaxBytes);
    }
    return {};
  }
  // Text that is not UTF-8 is dropped whole, unlike the paths above, which are decoded with
  // replacement characters.
  if (!util::is_valid_utf8(*content)) return {};
  // A file of nothing but blanks still yields the heading and the rule, followed by an empty line.
  return "\n# Agents.md Content\n\n" + std::string(56, '-') + "\n" + std::string(util::trim_whitespace(*content)) +
         "\n";
}

std::string build_agent_prompt(const config::ResolvedAgent& agent, const config::ResolvedProfile& profile,
                               const skills::SkillRegistry& skills, std::optional<tools::shell::ShellKind> shell,
                               const std::filesystem::path& cwd) {
  std::string out;
  switch (agent.head.kind) {
    case config::Head::Kind::BuiltIn:
      out += kPersona;
      out += core_guidance(shell);
      break;
    case config::Head::Kind::Persona:
      out += agent.head.persona + "\n";
      out += core_guidance(shell);
      break;
    // Leaves out the working rules and the shell rules. The sections below the switch don't depend
    // on the head, so the environment block still names the shell.
    case config::Head::Kind::PersonaOnly: out += agent.head.persona + "\n"; break;
  }
  // The rules tell the agent to keep memory.md, so they go in only if the profile also lets it use
  // file_create.
  if (profile.memory.enabled && profile.tools.allows("file_create")) out += kMemoryRules;
  out += skills.to_system_prompt_section_filtered(agent.member.skills);
  out += env_block(shell, cwd);
  if (agent.member.agents_md) out += agents_md_section(cwd);
  // The agent's own instructions come last. They are trimmed and given one line feed, so "\n  Keep
  // answers short.\n\n" ends the prompt as "Keep answers short.\n".
  if (agent.prompt) {
    out += "\n# Instructions\n\n";
    out += util::trim_whitespace(*agent.prompt);
    out += "\n";
  }
  // Checked first so that the prompt is not split up when nothing would be logged.
  if (log::enabled(kTarget, log::Level::Debug)) {
    // A log line is one line: the prompt goes out line by line.
    std::string_view rest = out;
    while (!rest.empty()) {
      // The last line may lack a line feed; find then returns npos and min turns it into the
      // rest's length. For "ab\ncd" the first pass logs "ab" and drops three bytes, the second
      // logs "cd" and drops two, where the min below keeps the cut within the text.
      const std::size_t feed = std::min(rest.find('\n'), rest.size());
      log::debug(kTarget, "System prompt: {}", rest.substr(0, feed));
      rest.remove_prefix(std::min(feed + 1, rest.size()));
    }
  }
  return out;
}

}  // namespace corvane::assembly
