/*
 * Builds and checks the fixed block in front of the database image. Writing and checking share the
 * offsets and the big-endian order below, so both agree on the layout on any processor. The check
 * works from the front of the block towards its end, and the first mismatch decides the error
 * code.
 */
#include "vector/vecdb/file_prefix.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::vector::vecdb {
namespace {

// With the 9-byte magic, the version starts at byte 9, the length at 13, and the header ends at
// 17.
constexpr std::size_t kVersionAt = kFileMagic.size();
constexpr std::size_t kLengthAt = kVersionAt + 4;
constexpr std::size_t kHeaderEnd = kLengthAt + 4;

void put_u32_be(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would not
// fit after moving 24 bits.
std::uint32_t get_u32_be(const unsigned char* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

std::unexpected<Error> fail(Error::Code code, std::string message) {
  return std::unexpected(Error{code, std::move(message), {}});
}

}  // namespace

Prefix make_prefix() {
  // The braces zero the whole array, which supplies the padding that check_prefix demands.
  Prefix p{};
  std::copy(kFileMagic.begin(), kFileMagic.end(), p.begin());
  put_u32_be(p.data() + kVersionAt, kFormatVersion);
  put_u32_be(p.data() + kLengthAt, static_cast<std::uint32_t>(kPrefixBytes));
  return p;
}

std::expected<void, Error> check_prefix(std::span<const unsigned char> head) {
  if (head.size() < kFileMagic.size() || !std::equal(kFileMagic.begin(), kFileMagic.end(), head.begin()))
    return fail(Error::Code::NotADatabase, "the file does not start with the vector database magic");
  // Guards the two reads below, which touch bytes 9 to 16.
  if (head.size() < kHeaderEnd) return fail(Error::Code::Corrupt, "the file ends inside its prefix");
  const std::uint32_t version = get_u32_be(head.data() + kVersionAt);
  // Judged before length and padding, so a later format that changes those is still reported as
  // Newer.
  if (version > kFormatVersion)
    return fail(Error::Code::Newer,
                fmt::format("the file has format version {}; this build reads version {}", version, kFormatVersion));
  if (version == 0) return fail(Error::Code::Corrupt, "the prefix names format version 0");
  const std::uint32_t length = get_u32_be(head.data() + kLengthAt);
  if (length != kPrefixBytes)
    return fail(Error::Code::Corrupt, fmt::format("the prefix claims {} bytes, not {}", length, kPrefixBytes));
  if (head.size() < kPrefixBytes) return fail(Error::Code::Corrupt, "the file ends inside its prefix");
  if (std::any_of(head.begin() + kHeaderEnd, head.begin() + kPrefixBytes, [](unsigned char b) { return b != 0; }))
    return fail(Error::Code::Corrupt, "the prefix holds bytes after its header");
  return {};
}

}  // namespace corvane::vector::vecdb
