/*
 * Turns a file error into one sentence by visiting its variant, with a branch picked at compile
 * time for each alternative.
 */
#include "content/file_errors.h"

#include <cerrno>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace corvane::content {

std::string describe_file_error(const util::FileError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using Kind = std::decay_t<decltype(e)>;
        const std::string shown = util::display_path(e.path);
        if constexpr (std::is_same_v<Kind, util::FileError::Os>) {
          // Tested before e.to, so a missing file in an operation on two paths is reported by
          // e.path alone.
          if (e.err == ENOENT) return fmt::format("{} does not exist", shown);
          if (!e.to.empty()) return util::FileError{e}.message();
          return fmt::format("{}: {}", shown, util::os_message(e.err));
        } else if constexpr (std::is_same_v<Kind, util::FileError::NotRegular>) {
          // Matches the exact wording; any other text gets the general sentence without the hint.
          if (e.what == "a directory") {
            return fmt::format("{} is a directory, not a file — use list_directory to see what it holds", shown);
          }
          return fmt::format("{} is {}, not a regular file", shown, e.what);
        } else {
          return fmt::format("{} is {} bytes, over the limit of {} bytes", shown, e.size, e.limit);
        }
      },
      error.kind);
}

}  // namespace corvane::content
