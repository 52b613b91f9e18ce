/*
 * Builds the start-up texts as lists of lines and writes such lists to standard error. The banner
 * and the configuration errors are made without printing, so tests can compare them as values.
 * print_lines does the output for both print_config_not_found_message and exit_with, and the
 * latter then ends the process.
 */
#include "boot/messages.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::boot {
namespace {

// Takes a string, not a char, because "═" is three bytes in UTF-8: 62 of them make 186 bytes,
// which std::string(n, c) could not build.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

std::vector<std::string> config_not_found_banner(const std::filesystem::path& missing) {
  return {
      "",
      "╔" + repeat("═", 62) + "╗",
      "║" + std::string(20, ' ') + "⚠️  Config not found!" + std::string(24, ' ') + "║",
      "╚" + repeat("═", 62) + "╝",
      "",
      "I couldn't find my config file at:",
      "",
      "  " + util::display_path(missing),
      "",
      "Create this file with content like:",
      "",
      "  providers:",
      "    - name: openrouter",
      "      type: openrouter",
      "      api_key: sk-or-v1-0000000000000000000000000000000000000000000000000000000000000000",
      "      models:",
      "        - name: anthropic/claude-3.7-sonnet",
      "          alias: sonnet",
      "",
      "  profiles:",
      "    default:",
      "      agents:",
      "        main:",
      "          model: sonnet",
      "",
      "Find models at: https://openrouter.ai/models",
      "For local models, add a provider with `type: ollama` and `base_url: http://127.0.0.1:11434`.",
      "",
      "Write the file above by hand, then run `corvane` again.",
      "",
  };
}

void print_config_not_found_message(const std::filesystem::path& missing) {
  print_lines(config_not_found_banner(missing));
}

std::vector<std::string> render_config_errors(std::span<const config::ConfigError> errors,
                                              const std::filesystem::path& global_file,
                                              const std::filesystem::path& repo_file) {
  const std::string global = util::display_path(global_file);
  const std::string repo = util::display_path(repo_file);
  std::vector<std::string> lines;
  lines.reserve(errors.size());
  for (const auto& e : errors) {
    // Refers to one of the two path texts made before the loop, so they are rendered once however
    // many errors there are.
    const std::string& file = e.file == config::ConfigFileKind::Global ? global : repo;
    // A repository's file brings its own keys and values into these texts.
    const std::string path = util::terminal_safe(e.dotted_path());
    // The message can quote the file's text, so it is escaped like the path; a raw line feed in it
    // would also break the rule of one line per problem.
    const std::string message = util::terminal_safe(e.message);
    // An empty path means the problem is the whole file's, and its part is left out: "f: not a
    // map" rather than "f: : not a map".
    lines.push_back(path.empty() ? fmt::format("{}: {}", file, message)
                                 : fmt::format("{}: {}: {}", file, path, message));
  }
  return lines;
}

void print_lines(std::span<const std::string> lines) {
  for (const auto& line : lines) {
    // Written by length, so a zero byte inside a line does not cut it short.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
}

void exit_with(std::span<const std::string> lines) {
  print_lines(lines);
  // _Exit does not promise to flush stdio buffers, so output still waiting in stdout is pushed out
  // here; print_lines has already flushed stderr.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace corvane::boot
