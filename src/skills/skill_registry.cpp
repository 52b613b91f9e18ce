/*
 * Collects skills from folders on disk and writes the list of them for a system prompt.
 * load_default_skills goes through the default folders in order and hands each to
 * load_from_directory, which parses the skill folders inside and inserts the good ones into one
 * map keyed by name. Problems go to a warnings list shared by all the folders, so one broken skill
 * doesn't stop the others. The prompt section is built from the map on request, with no further
 * disk access.
 */
#include "skills/skill_registry.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "util/utf8.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "corvane::skills";

// A path is raw bytes and need not be UTF-8, while logs, warnings and the prompt need text.
std::string display(const fs::path& path) { return util::decode_lossy(path.native()); }

// Whether anything is at `path`, links followed.
bool anything_at(const fs::path& path) {
  std::error_code ec;
  // A path whose status can't be read counts as nothing there, and so does a link to nothing. &&
  // runs left to right, so `ec` is tested after status() has set it.
  return fs::status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// Ends with a line break so that the first skill line can be appended directly.
const std::string_view kSkillsSectionHead =
    "\n"
    "# Skills\n"
    "You can use skills.\n"
    "\n"
    "Skills are organized in folders. Each folder contains a `SKILL.md` file describing the capability, when to use "
    "it, required inputs, and usage instructions. **You do not load skill documentation by default** — only read a "
    "`SKILL.md` when you've determined a skill is likely relevant.\n"
    "\n"
    "# Workflow\n"
    "\n"
    "1. Read the user's request and identify what kind of task it is.\n"
    "2. Scan the available skill list and check if any skill plausibly applies.\n"
    "3. If yes — load and read its `SKILL.md` before doing anything else.\n"
    "4. After reading, decide: does this skill actually fit? If yes, follow its instructions precisely. If no, "
    "discard it and either try another skill or proceed without.\n"
    "5. If multiple skills seem relevant, load all candidates before starting the task.\n"
    "6. If no skill applies, complete the task using permanently available tools (e.g. MCPs, built-in functions) or "
    "your own reasoning.\n"
    "\n"
    "# Guidelines\n"
    "\n"
    "- Never assume how a skill works — always read its `SKILL.md` first.\n"
    "- When in doubt whether a skill applies, load it. Reading is cheap; doing the wrong thing isn't.\n"
    "- Follow `SKILL.md` instructions exactly — they encode hard-won best practices.\n"
    "- If a task could chain multiple skills together, plan the full sequence before starting.\n"
    "\n"
    "# Available skills\n";

void SkillRegistry::insert(Skill skill) {
  // The key is copied out first, because the skill that holds the name is moved in the same call.
  std::string name = skill.name;
  skills_.insert_or_assign(std::move(name), std::move(skill));
}

const Skill* SkillRegistry::find(std::string_view name) const {
  // The map's std::less<> allows a lookup by string_view without building a string. The returned
  // pointer refers to this registry's own entry, so it must not outlive the registry; adding other
  // skills leaves it valid.
  const auto it = skills_.find(name);
  return it == skills_.end() ? nullptr : &it->second;
}

std::vector<std::string> SkillRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(skills_.size());
  for (const auto& [name, skill] : skills_) out.push_back(name);
  return out;
}

// Appends to `warnings` without clearing it, so several folders can share one list.
void SkillRegistry::load_from_directory(const fs::path& dir, std::vector<std::string>& warnings) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    log::debug(kTarget, "Skills directory does not exist: {}", display(dir));
    return;
  }
  log::info(kTarget, "Loading skills from: {}", display(dir));
  // Can still fail after the check above, for instance on a folder without read permission; unlike
  // a missing folder, that is worth a warning.
  fs::directory_iterator it(dir, ec);
  if (ec) {
    log::warn(kTarget, "Failed to read skills directory {}: {}", display(dir), ec.message());
    warnings.push_back(fmt::format("⚠ Skill directory unreadable: {} — {}", display(dir), ec.message()));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      // The listing cannot go on past an entry it failed to read.
      warnings.push_back(fmt::format("⚠ Skill entry unreadable in {}: {}", display(dir), ec.message()));
      break;
    }
    const fs::path entry = it->path();
    std::error_code type_ec;
    // Follows links, so a linked skill folder is loaded too. Plain files beside the skill folders
    // are passed over without a warning.
    if (!fs::is_directory(entry, type_ec)) continue;
    // A folder without SKILL.md isn't taken for a broken skill. Without this test,
    // parse_skill_file would return NotFound and each such folder would add a warning.
    if (!anything_at(entry / "SKILL.md")) {
      log::debug(kTarget, "Skipping {} - no SKILL.md found", display(entry));
      continue;
    }
    auto skill = parse_skill_file(entry);
    if (!skill) {
      log::warn(kTarget, "Failed to parse skill in {}: {}", display(entry), skill.error().message);
      warnings.push_back(fmt::format("⚠ Skill load failed: {} — {}", display(entry), skill.error().message));
      continue;
    }
    // Logged before the move below, which takes the name out of `skill`.
    log::info(kTarget, "Loaded skill: {}", skill->name);
    insert(std::move(*skill));
  }
}

std::string SkillRegistry::to_system_prompt_section_filtered(const config::NameFilter& filter) const {
  std::string out;
  for (const auto& [name, skill] : skills_) {
    if (!filter.allows(name)) continue;
    // An empty `out` also means that no skill was allowed yet, so the head is written once, before
    // the first line, and not at all when the filter allows none.
    if (out.empty()) out = kSkillsSectionHead;
    // Gives a line such as "- pdf: `/work/.agents/skills/pdf/SKILL.md` - Reads PDFs". The path is
    // there because the head tells the model to open that file itself.
    out += fmt::format("- {}: `{}` - {}\n", name, display(skill.skill_file), skill.description);
    if (skill.allowed_tools) out += fmt::format("  - Allowed tools: `{}`\n", *skill.allowed_tools);
  }
  return out;
}

std::vector<fs::path> get_default_skills_dirs(const fs::path& working_dir, const util::DirEnv& env) {
  std::vector<fs::path> out;
  if (auto global = util::global_skills_dir(env)) out.push_back(std::move(*global));
  // Must stay last: a later folder overrides an earlier one on equal names. It is listed whether
  // or not it exists.
  out.push_back(working_dir / ".agents" / "skills");
  return out;
}

LoadedSkills load_default_skills(const fs::path& working_dir, const util::DirEnv& env) {
  LoadedSkills out;
  for (const fs::path& dir : get_default_skills_dirs(working_dir, env)) {
    // Anything at the path, even a plain file, is looked at; only a path
    // with nothing there is passed over.
    if (!anything_at(dir)) continue;
    log::info(kTarget, "Checking for skills in: {}", display(dir));
    out.registry.load_from_directory(dir, out.warnings);
  }
  // Counts skills after replacement: "pdf" and "git" from the home folder plus "pdf" from the
  // working directory make 2. Skills that failed to load appear only in the warnings.
  if (out.registry.empty()) {
    log::info(kTarget, "No skills found in default locations");
  } else {
    log::info(kTarget, "Loaded {} skill(s)", out.registry.size());
  }
  return out;
}

}  // namespace corvane::skills
