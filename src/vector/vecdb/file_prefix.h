// The fixed prefix in front of the SQLite image of every vector database
// file: the file magic, the format version (u32 big-endian), the prefix's own
// length (u32 big-endian) and zeros up to that length. Tools that only look
// at the first bytes of a file (classification, git attributes) see the
// magic; SQLite sees the image after it through the offset VFS. Pure; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "vector/vecdb/error.h"

namespace corvane::vector::vecdb {

inline constexpr std::array<unsigned char, 9> kFileMagic = {0x72, 0x65, 0x64, 0x62, 0x1A, 0x0A, 0xA9, 0x0D, 0x0A};
inline constexpr std::uint32_t kFormatVersion = 1;
// A whole SQLite page, so that the image's pages stay aligned on disk.
inline constexpr std::size_t kPrefixBytes = 4096;

using Prefix = std::array<unsigned char, kPrefixBytes>;

// The prefix of a file written by this build.
[[nodiscard]] Prefix make_prefix();

// Checks the first bytes of a file; `head` holds up to kPrefixBytes of them
// (fewer when the file is shorter). NotADatabase when the magic is missing,
// Newer for a later format version, Corrupt for anything else out of place.
[[nodiscard]] std::expected<void, Error> check_prefix(std::span<const unsigned char> head);

}  // namespace corvane::vector::vecdb
