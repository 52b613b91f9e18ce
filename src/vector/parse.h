// Which files the store indexes, and their plain text: PDF page by page,
// DOCX paragraph by paragraph, HTML without its markup, every other kind
// read as strict UTF-8. Every file is read with a size cap first, so that a
// huge file cannot exhaust memory. Stateless and blocking; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vector/errors.h"

namespace corvane::vector::parse {

// The most a file may hold to be indexed, and the most a DOCX document's
// text part may unpack to.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The last component's extension, ASCII letters lower-cased; "" when there
// is none (".bashrc", "Makefile") or it is not UTF-8.
[[nodiscard]] std::string extension_of(const std::filesystem::path& path);
// Whether the extension is one of the indexable kinds (by name only).
[[nodiscard]] bool is_supported(const std::filesystem::path& path);
[[nodiscard]] std::expected<std::string, ParseError> extract_text(const std::filesystem::path& path);
// The whole file as UTF-8 text, or Io naming `shown`.
[[nodiscard]] std::expected<std::string, ParseError> read_to_string(const std::filesystem::path& path,
                                                                    std::string_view shown);

}  // namespace corvane::vector::parse
