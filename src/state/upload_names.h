// Names and paths of attached files: the safe name a file is stored
// under, the name of a downloaded file, the path a message names, and the
// "[img:…]" tokens by which a message names files. Pure (resolve_path
// reads the home directory); any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/attach_error.h"

namespace corvane::state {

// A non-empty file name that is safe in any folder on any system: the
// last "/" or "\" component, control characters and " * : < > ? | as "_",
// no dots or blanks at either end, "_" before a device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9 before the first dot), at most 100 characters
// with the extension kept and "…" where it was cut; "file" when nothing
// is left.
[[nodiscard]] std::string sanitize_name(std::string_view name);

// The name for a file downloaded from `address`: the last segment of its
// path (query and fragment cut, percent escapes kept), made safe; "file"
// without one.
[[nodiscard]] std::string url_base_name(std::string_view address);

// A path named in a message: "~" and "~/…" in the home directory (kept as
// written when there is none), absolute paths as they are, anything else
// below `cwd`. Nothing is normalised.
[[nodiscard]] std::filesystem::path resolve_path(const std::filesystem::path& cwd, std::string_view text,
                                                 const std::optional<std::filesystem::path>& home);
[[nodiscard]] std::filesystem::path resolve_path(const std::filesystem::path& cwd, std::string_view text);

struct ImageTokens {
  std::string text;                 // the message without its tokens (untrimmed)
  std::vector<std::string> tokens;  // their contents, trimmed, in text order
};

// Takes the "[img:…]" tokens out of a message. A token names a path (it
// starts with "/" or "~" or holds a slash or backslash) or an http(s)
// address; the first token that is neither, or inline data, refuses the
// whole message. An "[img:" without a closing "]" is plain text.
[[nodiscard]] std::expected<ImageTokens, AttachError> parse_image_tokens(std::string_view text);

}  // namespace corvane::state
