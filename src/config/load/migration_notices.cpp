#include "config/load/migration_notices.h"

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::config {

std::string AutoMigrateFailure::to_string() const {
  struct Visitor {
    std::string operator()(const Read& f) const { return fmt::format("cannot read it: {}", f.os_message); }
    std::string operator()(const Migrate& f) const { return f.message; }
    std::string operator()(const Invalid& f) const {
      return fmt::format("the migrated file does not validate: {}", f.problems);
    }
    std::string operator()(const GlobalInvalid& f) const {
      return fmt::format("the global config must be valid first: {}", f.problems);
    }
    std::string operator()(const Write& f) const {
      return fmt::format("cannot write {}: {}", util::display_path(f.path), f.reason);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string AutoMigrateError::to_string() const {
  return fmt::format("could not migrate {} to the 0.24 layout: {}", util::display_path(path), failure.to_string());
}

std::string notice_line(std::string_view note) {
  std::string out = "  • ";
  for (const char c : note) out += c == '\n' ? ' ' : c;
  return out;
}

std::vector<std::string> notice_lines(const std::optional<std::string>& heading, std::span<const std::string> notes) {
  std::vector<std::string> out;
  if (heading) out.push_back(*heading);
  for (const std::string& note : notes) out.push_back(notice_line(note));
  return out;
}

std::vector<std::string> Migrated::notices() const {
  const std::string file = util::display_path(path);
  const std::string heading =
      existed ? fmt::format("ℹ Migrated {0} to the 0.24 layout. {0}{1} already existed and was kept; the replaced "
                            "file is {0}.bak.",
                            file, kPre024Suffix)
              : fmt::format("ℹ Migrated {0} to the 0.24 layout. The previous file is kept as {0}{1} — restore it to "
                            "go back to Corvane 0.23.",
                            file, kPre024Suffix);
  return notice_lines(heading, notes);
}

std::vector<std::string> AutoMigrateOutcome::notices() const {
  std::vector<std::string> out;
  for (const auto* migrated : {&global, &repo}) {
    if (!*migrated) continue;
    for (std::string& line : (*migrated)->notices()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace corvane::config
