// The skills found in the skills folders, by front-matter name, and the
// system-prompt section that lists them. Loading never fails: every folder
// or skill that cannot be read adds one "⚠ " line to a warnings list that
// the caller shows, and the other skills still load. A registry is a value;
// each agent keeps its own copy. Loading blocks on the file system and
// runs on the caller's thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/name_filter.h"
#include "skills/skill.h"
#include "util/paths.h"

namespace corvane::skills {

class SkillRegistry {
 public:
  // Adds every skill folder directly inside `dir`, in listing order; a
  // skill replaces an earlier one of the same name.
  void load_from_directory(const std::filesystem::path& dir, std::vector<std::string>& warnings);

  // Replaces a skill of the same name.
  void insert(Skill skill);

  [[nodiscard]] const Skill* find(std::string_view name) const;
  [[nodiscard]] std::size_t size() const { return skills_.size(); }
  [[nodiscard]] bool empty() const { return skills_.empty(); }

  // Names in iteration order (which is name order).
  [[nodiscard]] std::vector<std::string> names() const;

  // The skills section of a system prompt for the skills `filter` allows;
  // empty text when it allows none.
  [[nodiscard]] std::string to_system_prompt_section_filtered(const config::NameFilter& filter) const;

  [[nodiscard]] auto begin() const { return skills_.begin(); }
  [[nodiscard]] auto end() const { return skills_.end(); }

 private:
  // Ordered by name so that a system prompt reads the same on every run.
  std::map<std::string, Skill, std::less<>> skills_;
};

// The home folder's .agents/skills (left out when no home is known), then
// the working directory's .agents/skills. The latter is read last and wins.
[[nodiscard]] std::vector<std::filesystem::path> get_default_skills_dirs(
    const std::filesystem::path& working_dir, const util::DirEnv& env = util::DirEnv::system());

struct LoadedSkills {
  SkillRegistry registry;
  std::vector<std::string> warnings;
};

// Loads the default folders in order; a folder that does not exist is
// skipped without a word.
[[nodiscard]] LoadedSkills load_default_skills(const std::filesystem::path& working_dir,
                                               const util::DirEnv& env = util::DirEnv::system());

// The fixed opening of the skills section, before the skill lines.
extern const std::string_view kSkillsSectionHead;

}  // namespace corvane::skills
