// Copies the running program to ~/.local/bin/corvane, with its plugins to
// ~/.local/lib/corvane, and tells where that target stands on PATH. Blocking file work: the web routes call it on the
// blocking pool, the `install` subcommand directly. Any thread; two
// installing processes use different temporary files and the last rename
// wins.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "install/install_error.h"
#include "util/paths.h"

namespace corvane::install {

enum class InstallAction { AlreadyCurrent, Installed, Replaced };
// "already_current", "installed", "replaced".
[[nodiscard]] std::string_view to_string(InstallAction action);

struct InstallOutcome {
  std::filesystem::path source;  // the running binary, canonical
  std::filesystem::path target;  // as computed, not canonicalised
  InstallAction action = InstallAction::Installed;
  std::vector<std::string> notes;  // the restart note after every copy
};

// "A running Corvane keeps the old binary until it restarts — ...".
[[nodiscard]] std::string_view restart_note();

struct OnPath {};
struct Shadowed {
  std::filesystem::path by;  // the file of the same name in an earlier directory
};
struct Absent {
  std::string hint;  // "Add to your shell profile:  export PATH=\"$HOME/.local/bin:$PATH\""
};
using PathState = std::variant<OnPath, Shadowed, Absent>;

// {home}/.local/bin/corvane; none without a home.
[[nodiscard]] std::optional<std::filesystem::path> install_target(const util::DirEnv& env = util::DirEnv::system());

// Copies the running binary to install_target().
[[nodiscard]] std::expected<InstallOutcome, InstallError> install_binary();

// Copies `source` to `target` through a new temporary file beside it
// (created exclusively, never through a link; mode 0755; synced) that is
// renamed over the target, so the target is never seen half-written and a
// failure leaves it as it was. The plugins found beside `source` (or in
// ../lib/corvane from it) go to ../lib/corvane from `target` the same way,
// first; a note names each not found and what the program cannot do
// without it. Nothing is written when the target already is the source.
[[nodiscard]] std::expected<InstallOutcome, InstallError> install_binary_to(const std::filesystem::path& source,
                                                                            const std::filesystem::path& target);

// Where `target` stands on the ":"-separated `path_list` (PATH's value).
[[nodiscard]] PathState path_state(std::string_view path_list, const std::filesystem::path& target);

// Target, Source, Action and PATH lines, then the notes; each ends in a
// line feed. print_install_result writes it with PATH's current value.
[[nodiscard]] std::string format_install_result(const InstallOutcome& outcome, std::string_view path_list);
void print_install_result(const InstallOutcome& outcome);

}  // namespace corvane::install
