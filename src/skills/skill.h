// One skill: a folder whose SKILL.md opens with a YAML front matter naming
// and describing the skill, followed by free instructions that the model
// reads itself when the skill applies (they are not kept here). Parsing
// checks the name and the description and indexes the helper files of the
// "scripts", "references" and "assets" sub-folders. Pure apart from the
// file-system reads; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::skills {

// File name to full path, for the regular files directly inside a folder.
using FileIndex = std::unordered_map<std::string, std::filesystem::path>;

struct Skill {
  std::string name;  // from the front matter, not the folder name
  std::string description;
  std::filesystem::path skill_file;  // the SKILL.md that was read
  std::filesystem::path dir;
  std::optional<std::string> license;
  std::optional<std::string> compatibility;
  std::optional<std::string> allowed_tools;
  FileIndex scripts;
  FileIndex references;
  FileIndex assets;

  friend bool operator==(const Skill&, const Skill&) = default;
};

// SKILL.md is read whole; a larger file is refused rather than loaded.
inline constexpr std::size_t kMaxSkillFileBytes = 1024 * 1024;

// Why a name or a description was refused.
struct ValidationError {
  enum class Kind { InvalidName, InvalidDescription };
  Kind kind = Kind::InvalidName;
  std::string name;  // InvalidName: the checked name
  std::string reason;

  // "Invalid skill name '{name}': {reason}" or "Invalid description: {reason}".
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// Why one skill folder could not be read; `message` is the whole text.
struct Error {
  enum class Code {
    NotFound,     // "SKILL.md not found in {dir}"
    Read,         // the system's or the UTF-8 decoder's message
    TooLarge,     // over kMaxSkillFileBytes
    NotRegular,   // a folder, a device or a pipe named SKILL.md
    NoOpening,    // "Missing YAML frontmatter delimiter '---'"
    NoClosing,    // "Missing closing '---' for YAML frontmatter"
    Frontmatter,  // "Failed to parse YAML frontmatter: {}"
    Validation,   // ValidationError::to_string()
  };
  Code code = Code::Read;
  std::string message;
};

// Reads dir/SKILL.md (a regular file of at most kMaxSkillFileBytes, links
// followed) and parses it with parse_skill_content.
[[nodiscard]] std::expected<Skill, Error> parse_skill_file(const std::filesystem::path& dir);

// Parses the text of a SKILL.md. The front matter runs from a leading "---"
// (after white space) to the next "---" anywhere after it; its unknown keys
// are ignored. Touches the disk only to index the three sub-folders.
[[nodiscard]] std::expected<Skill, Error> parse_skill_content(const std::filesystem::path& dir,
                                                              std::string_view content,
                                                              const std::filesystem::path& skill_file);

// Lower-case ASCII letters, digits and '-', 1 to 64 characters, starting
// and ending with a letter or digit. The first failing rule is reported.
[[nodiscard]] std::expected<void, ValidationError> validate_skill_name(std::string_view name);

// The regular files (links not followed) directly inside dir/sub whose
// names are valid UTF-8; empty when that is not a readable folder.
[[nodiscard]] FileIndex index_directory(const std::filesystem::path& dir, std::string_view sub);

}  // namespace corvane::skills
