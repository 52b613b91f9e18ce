/*
 * Turns a skill folder into a checked Skill value. Control runs from parse_skill_file, which finds
 * and reads SKILL.md, to parse_skill_content, which cuts out the front matter, has it decoded into
 * a Frontmatter, checks name and description, and only then lists the sub-folders. The first
 * failure ends the run and comes back as an Error, so a caller gets a complete Skill or none. The
 * text is handled as views into the caller's buffer, and the finished Skill owns copies.
 */
#include "skills/skill.h"

#include <locale.h>
#include <sys/stat.h>

#include <cwctype>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/yaml/reader.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;

// Both limits count characters, not bytes, and both are spelled out again as digits in the refusal
// messages below, so change them together.
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxDescriptionChars = 1024;

std::string display(const fs::path& path) { return util::display_path(path); }

Error error(Error::Code code, std::string message) { return Error{code, std::move(message)}; }

// The whole file, at most kMaxSkillFileBytes of it; a pipe or device put
// in place of the file can neither hang the load nor be read.
std::expected<std::string, Error> read_skill_file(const fs::path& path) {
  auto text = util::read_file(path, kMaxSkillFileBytes);
  if (!text) {
    // std::visit needs an overload for each alternative of the failure, so a new kind of file
    // error stops the build here until it gets a message.
    struct Visitor {
      const fs::path& path;
      Error operator()(const util::FileError::Os& e) const { return error(Error::Code::Read, util::os_message(e.err)); }
      Error operator()(const util::FileError::NotRegular&) const {
        return error(Error::Code::NotRegular, fmt::format("{} is not a regular file", display(path)));
      }
      Error operator()(const util::FileError::TooLarge& e) const {
        return error(Error::Code::TooLarge,
                     fmt::format("{} is {} bytes, over the 1 MiB limit for skill files", display(path), e.size));
      }
    };
    return std::unexpected(std::visit(Visitor{path}, text.error().kind));
  }
  // Checked once for the whole file, because char_count gives a true count only on valid UTF-8.
  // The failure shares Code::Read with system errors, so only the message tells them apart.
  if (!util::is_valid_utf8(*text))
    return std::unexpected(error(Error::Code::Read, "stream did not contain valid UTF-8"));
  return std::move(*text);
}

// One character of UTF-8 text: its code point (U+FFFD for a stray byte)
// and its bytes.
struct Char {
  char32_t code;
  std::string_view bytes;
};

// The returned views point into `text`, which must outlive them. Text that isn't empty gives at
// least one Char.
std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte announces the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
    // A continuation byte (0x80 to 0xBF) can't start a character and gets 1.
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view bytes = text.substr(i, len);
    // substr() shortens a sequence cut off by the end of the text, hence the size test. A bad
    // sequence uses up one byte only, so decoding resumes at the very next byte and the loop
    // always advances.
    if (len == 1 || bytes.size() < len || !util::is_valid_utf8(bytes)) {
      out.push_back({lead < 0x80 ? char32_t(lead) : char32_t(0xFFFD), text.substr(i, 1)});
      ++i;
      continue;
    }
    // The mask drops the length bits of the lead byte, then each further byte adds six bits. For
    // C3 A9, len is 2 and the mask 0x1F: 0xC3 leaves 3, and 3 << 6 | 0x29 is 0xE9.
    char32_t code = lead & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    out.push_back({code, bytes});
    i += len;
  }
  return out;
}

// Counts the bytes that aren't continuation bytes, which is one per character: C3 A9 counts as 1.
// Needs valid UTF-8.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A letter or digit of any script, by the C library's Unicode tables.
bool is_alphanumeric(char32_t c) {
  // Capitals pass here although names may not hold them: "Pdf" gets past the first-character rule
  // and is refused by the character rule, which can name the 'P' and its position.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // Made once, on the first non-ASCII character, and kept for the life of the process. Using a
  // locale object leaves the process-wide locale untouched.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // Without the tables the character is left for the character rule,
  // which refuses every non-ASCII character anyway.
  if (!utf8) return true;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

bool allowed_in_name(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The text after leading white space.
std::string_view trim_start(std::string_view text) {
  // The distance between the two data pointers is the number of leading bytes to drop, so
  // trim_whitespace() must return a view into the same buffer. An all-blank text is answered
  // before any pointers are subtracted.
  const std::string_view trimmed = util::trim_whitespace(text);
  return trimmed.empty() ? std::string_view() : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The plain strings are the required keys, the optional ones may be absent. A missing required key
// can't be seen here, since it looks like an empty one; read_frontmatter tracks that.
struct Frontmatter {
  std::string name;
  std::string description;
  std::optional<std::string> license;
  std::optional<std::string> compatibility;
  std::optional<std::string> allowed_tools;
};

// Known keys are read, the rest skipped whatever they hold; a known key
// may appear once.
config::Status read_frontmatter(const config::Place& place, Frontmatter& out) {
  struct Field {
    std::string_view name;
    std::function<config::Status(const config::Place&)> read;
    bool seen = false;
  };
  // The required keys must stay in the first two places, because the check after the loop picks
  // them by index. The readers hold references to `out` and are used only during this call.
  Field fields[] = {
      {"name", [&](const config::Place& p) { return config::read_value(p, out.name); }},
      {"description", [&](const config::Place& p) { return config::read_value(p, out.description); }},
      {"license", [&](const config::Place& p) { return config::read_value(p, out.license); }},
      {"compatibility", [&](const config::Place& p) { return config::read_value(p, out.compatibility); }},
      {"allowed_tools", [&](const config::Place& p) { return config::read_value(p, out.allowed_tools); }},
  };
  TRY(config::for_each_pair(
      place, "struct SkillFrontmatter", [&](const config::Node& key, const config::Node& value) -> config::Status {
        // Applies to unknown keys too: a list or mapping used as a key fails the whole front
        // matter instead of being skipped.
        if (!key.is_scalar()) {
          return std::unexpected(place.fail(util::invalid_type(config::found_in(key), "field identifier"), key));
        }
        for (Field& f : fields) {
          if (f.name != key.text) continue;
          // Tested before the value is read, so a repeated key can't overwrite the first value.
          if (f.seen) return std::unexpected(place.fail(util::duplicate_field(f.name), key));
          f.seen = true;
          return f.read(place.at_key(key.text, value));
        }
        return {};
      }));
  // Runs after all pairs, as keys may come in any order. When both are missing, "name" is the one
  // reported.
  for (const Field& f : {fields[0], fields[1]}) {
    if (!f.seen) return std::unexpected(place.fail(util::missing_field(f.name)));
  }
  return {};
}

// "{key}: {message}" for a value's problem. A syntax error names its own
// place in the message.
std::string describe(const config::ReadFailure& failure) {
  if (failure.path.empty()) return failure.message;
  return config::dotted(failure.path) + ": " + failure.message;
}

std::expected<Frontmatter, std::string> parse_frontmatter(std::string_view text) {
  const config::Document doc = config::parse_document(text);
  // Filled in place while reading; on failure the half-filled value is dropped and only the
  // message leaves.
  Frontmatter out;
  auto read = config::read_root(doc, [&](const config::Place& root) { return read_frontmatter(root, out); });
  if (!read) return std::unexpected(describe(read.error()));
  return out;
}

// The name slot of the error stays empty, as to_string() prints it only for InvalidName.
std::expected<void, ValidationError> validate_description(std::string_view description) {
  if (description.empty()) {
    return std::unexpected(
        ValidationError{ValidationError::Kind::InvalidDescription, {}, "description cannot be empty"});
  }
  // The limit is inclusive: 1024 characters pass, 1025 are refused.
  if (char_count(description) > kMaxDescriptionChars) {
    return std::unexpected(
        ValidationError{ValidationError::Kind::InvalidDescription, {}, "description must be 1024 characters or less"});
  }
  return {};
}

}  // namespace

std::string ValidationError::to_string() const {
  if (kind == Kind::InvalidName) return fmt::format("Invalid skill name '{}': {}", name, reason);
  return fmt::format("Invalid description: {}", reason);
}

std::expected<void, ValidationError> validate_skill_name(std::string_view name) {
  const auto refuse = [&](std::string reason) {
    return std::unexpected(ValidationError{ValidationError::Kind::InvalidName, std::string(name), std::move(reason)});
  };
  // Must come first: front() and back() below need at least one character.
  if (name.empty()) return refuse("name cannot be empty");
  const std::vector<Char> chars = chars_of(name);
  if (chars.size() > kMaxNameChars) return refuse("name must be 64 characters or less");
  if (!is_alphanumeric(chars.front().code)) return refuse("name must start with an alphanumeric character");
  if (!is_alphanumeric(chars.back().code)) return refuse("name must end with an alphanumeric character");
  // Positions count from 0: "pdf_tool" is refused for '_' at position 3. "pdf-" never gets here,
  // since the last-character rule stops it.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!allowed_in_name(chars[i].code)) {
      return refuse(
          fmt::format("character '{}' at position {} is not allowed - use lowercase letters, numbers, or hyphens only",
                      chars[i].bytes, i));
    }
  }
  return {};
}

FileIndex index_directory(const fs::path& dir, std::string_view sub) {
  FileIndex out;
  const fs::path folder = dir / sub;
  std::error_code ec;
  // A missing sub-folder is normal and gives an empty index, not an error. The error_code
  // overloads keep file-system failures from throwing.
  if (!fs::is_directory(folder, ec)) return out;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Links are judged as links, not by their target, so a linked helper file is left out. An
    // entry whose type can't be read is skipped as well.
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    std::string name = it->path().filename().native();
    if (!util::is_valid_utf8(name)) continue;
    out.emplace(std::move(name), it->path());
  }
  return out;
}

std::expected<Skill, Error> parse_skill_file(const fs::path& dir) {
  const fs::path file = dir / "SKILL.md";
  struct stat st {};
  // Asked before reading so that an absent file gets its own code and message. Any failure of
  // stat(), such as a link to nothing, is reported this way.
  if (::stat(file.c_str(), &st) != 0) {
    return std::unexpected(error(Error::Code::NotFound, fmt::format("SKILL.md not found in {}", display(dir))));
  }
  const std::string text = TRY(read_skill_file(file));
  return parse_skill_content(dir, text, file);
}

std::expected<Skill, Error> parse_skill_content(const fs::path& dir, std::string_view content,
                                                const fs::path& skill_file) {
  const std::string_view text = trim_start(content);
  if (!text.starts_with("---")) {
    return std::unexpected(error(Error::Code::NoOpening, "Missing YAML frontmatter delimiter '---'"));
  }
  // Starts at 3 to step over the opening delimiter, which would otherwise match itself.
  const std::size_t close = text.find("---", 3);
  if (close == std::string_view::npos) {
    return std::unexpected(error(Error::Code::NoClosing, "Missing closing '---' for YAML frontmatter"));
  }
  // For "---\nname: pdf\n---", close is 14, the 11 characters from 3 are taken and trimming leaves
  // "name: pdf".
  const std::string_view yaml = util::trim_whitespace(text.substr(3, close - 3));

  auto front = parse_frontmatter(yaml);
  if (!front) {
    return std::unexpected(
        error(Error::Code::Frontmatter, fmt::format("Failed to parse YAML frontmatter: {}", front.error())));
  }
  // An absent name was already refused as Code::Frontmatter; a name that is present but empty or
  // malformed ends here as Code::Validation.
  if (auto ok = validate_skill_name(front->name); !ok) {
    return std::unexpected(error(Error::Code::Validation, ok.error().to_string()));
  }
  if (auto ok = validate_description(front->description); !ok) {
    return std::unexpected(error(Error::Code::Validation, ok.error().to_string()));
  }

  // Built after every check has passed, so a refused skill costs no directory listing. `front` is
  // moved from and must not be read afterwards.
  Skill skill;
  skill.name = std::move(front->name);
  skill.description = std::move(front->description);
  skill.skill_file = skill_file;
  skill.dir = dir;
  skill.license = std::move(front->license);
  skill.compatibility = std::move(front->compatibility);
  skill.allowed_tools = std::move(front->allowed_tools);
  skill.scripts = index_directory(dir, "scripts");
  skill.references = index_directory(dir, "references");
  skill.assets = index_directory(dir, "assets");
  return skill;
}

}  // namespace corvane::skills
