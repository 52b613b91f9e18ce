/*
 * Reads, replaces and removes the small files that hold a relay's trust chain and genesis hash.
 * Reads pass through read_if_there, which turns a missing file into an empty optional, and the
 * loaders then check the framing or the size before they return anything. Writes go through a
 * temporary file and a rename, so a reader sees either the old content or the new. File-layer
 * errors are converted by io_error, and content that doesn't parse is reported as InvalidData. The
 * temporary's name is fixed, so writes to one file must not overlap.
 */
#include "cloud/store/public_state.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cloud/store/seed_store.h"
#include "util/file.h"

namespace corvane::cloud {
namespace fs = std::filesystem;

// Sorts by errno, with everything unlisted staying Other; the message still carries the detail.
IoError io_error(const util::FileError& error) {
  IoError::Kind kind = IoError::Kind::Other;
  switch (error.os_errno()) {
    case ENOENT: kind = IoError::Kind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoError::Kind::PermissionDenied; break;
    default: break;
  }
  return IoError{kind, error.message()};
}

namespace {

// Keeps the file layer's own error type, since load_genesis has to tell a file that is too large
// from other failures.
std::expected<std::optional<std::string>, util::FileError> read_if_there(const fs::path& path, std::size_t max_bytes) {
  auto bytes = util::read_file(path, max_bytes, {.follow_symlinks = false});
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().os_errno() == ENOENT) return std::optional<std::string>();
  return std::unexpected(std::move(bytes.error()));
}

}  // namespace

std::expected<std::optional<std::string>, IoError> read_optional(const fs::path& folder, std::string_view name,
                                                                 std::size_t max_bytes) {
  auto bytes = read_if_there(folder / name, max_bytes);
  if (!bytes) return std::unexpected(io_error(bytes.error()));
  return std::move(*bytes);
}

std::expected<void, IoError> write_atomic_0600(const fs::path& folder, std::string_view name, std::string_view bytes) {
  if (auto made = util::create_dirs(folder, 0700); !made) return std::unexpected(io_error(made.error()));
  // For "chain" this is ".chain.tmp" in the same folder, which keeps the final rename within one
  // file system.
  const fs::path temp = folder / ("." + std::string(name) + ".tmp");
  // A leftover would block creating the file anew, so it goes first; finding none is the normal
  // case.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(io_error(util::FileError{util::FileError::Os{"unlink", temp, errno, {}}}));
  }
  auto written = util::atomic_write(folder / name, bytes, {.mode = 0600, .fixed_temp = temp});
  if (!written) return std::unexpected(io_error(written.error()));
  return {};
}

std::expected<std::vector<ChainEntry>, IoError> PublicState::load_chain() const {
  auto file = read_optional(folder_, kChainFile);
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<ChainEntry> entries;
  if (!*file) return entries;
  const std::string_view bytes = **file;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Fewer than 4 bytes left can't hold a length. The file must end exactly after an entry, so
    // even one stray byte fails the whole load.
    if (bytes.size() - at < 4) return std::unexpected(invalid_data("truncated chain length prefix"));
    std::uint32_t length = 0;
    // Big-endian: 00 00 01 02 gives 258. The cast to an unsigned byte keeps values from 0x80 up
    // from being sign-extended into the higher bits.
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[at++]);
    // Compared with what is left, not by adding length to the position, so a huge length can't
    // overflow. A length of 0 is accepted and gives an empty entry.
    if (bytes.size() - at < length) return std::unexpected(invalid_data("truncated chain entry"));
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    entries.emplace_back(begin, begin + length);
    at += length;
  }
  return entries;
}

std::expected<void, IoError> PublicState::save_chain(const std::vector<ChainEntry>& entries) const {
  std::string bytes;
  for (const auto& entry : entries) {
    const auto length = static_cast<std::uint32_t>(entry.size());
    // The mirror of load_chain, highest byte first: 258 is written as 00 00 01 02. An empty list
    // writes an empty file, which loads as no entries.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xff));
    bytes.append(reinterpret_cast<const char*>(entry.data()), entry.size());
  }
  return write_atomic_0600(folder_, kChainFile, bytes);
}

std::expected<std::optional<GenesisHash>, IoError> PublicState::load_genesis() const {
  constexpr std::size_t kSize = GenesisHash{}.size();
  // The cap is one byte over the expected 32: a 33-byte file is read and fails the size check
  // below, and a longer one fails as TooLarge. Both end in the same message.
  auto file = read_if_there(folder_ / kGenesisFile, kSize + 1);
  if (!file) {
    // Larger than the cap is simply not 32 bytes.
    if (std::holds_alternative<util::FileError::TooLarge>(file.error().kind)) {
      return std::unexpected(invalid_data("genesis file is not 32 bytes"));
    }
    return std::unexpected(io_error(file.error()));
  }
  if (!*file) return std::optional<GenesisHash>();
  if ((*file)->size() != kSize) return std::unexpected(invalid_data("genesis file is not 32 bytes"));
  GenesisHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>((**file)[i]);
  return std::optional<GenesisHash>(hash);
}

std::expected<void, IoError> PublicState::wipe() const {
  std::error_code ec;
  // The overload with an error code reports failures through ec instead of throwing.
  fs::remove_all(folder_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(IoError{IoError::Kind::Other, "remove " + folder_.string() + ": " + ec.message()});
  }
  return {};
}

std::expected<void, IoError> wipe_all(const SeedStore& store, const PublicState& state) {
  auto stored = store.wipe();
  // Both wipes run before either result is tested; returning early on the first would leave the
  // chain and genesis files on disk.
  auto removed = state.wipe();
  if (!stored) return stored;
  return removed;
}

}  // namespace corvane::cloud
