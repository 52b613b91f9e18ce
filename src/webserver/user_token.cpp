/*
 * Keeps one access token per folder, with the file itself as the only state, and writes the page
 * that sends a browser on. user_token tries to read a kept token, then to place a new file, then
 * to read again in case another process was first, and overwrites only when that fails too. Both
 * reads go through kept_token, so a token is reused under the same conditions each time. Failures
 * come back as errors naming the path.
 */
#include "webserver/user_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "util/base64.h"
#include "util/file.h"
#include "util/random.h"
#include "webserver/sign_in.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTokenBytes = 32;  // 43 characters of base64url

// Judges shape only: 32 to 128 characters of the base64url alphabet. A token made here has 43;
// "short" has 5 and is refused.
bool token_text(std::string_view text) {
  if (text.size() < 32 || text.size() > 128) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The token of the file when it is ours alone; none otherwise.
std::optional<std::string> kept_token(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, and O_NONBLOCK keeps it from
  // waiting on a FIFO without a writer. The checks below ask the open descriptor, not the path, so
  // they hold for the very file that is read even if the name is replaced meanwhile.
  util::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Any group or other bit refuses the file: 0644 & 077 leaves 044, 0600 leaves 0.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 || st.st_size > 256) return std::nullopt;
  std::array<char, 257> buf{};
  const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  std::string_view text(buf.data(), static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!token_text(text)) return std::nullopt;
  return std::string(text);
}

util::Error file_error(const util::FileError& error, std::string context) {
  util::Error out = util::to_error(error);
  out.wrap(std::move(context));
  return out;
}

}  // namespace

std::expected<std::string, util::Error> user_token(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(util::Error(fmt::format("cannot create {}: {}", dir.native(), ec.message())));
  const fs::path file = dir / kUserTokenFile;
  // The usual way out on later starts; nothing is written then.
  if (auto kept = kept_token(file)) return std::move(*kept);
  std::array<std::uint8_t, kTokenBytes> bytes{};
  util::fill_random(bytes);
  const std::string token = util::base64url_encode(std::span<const std::uint8_t>(bytes));
  const std::string context = fmt::format("cannot keep the access token in {}", file.native());
  // Two first starts at once: the one placed first is every server's.
  auto placed = util::place_new_file(file, token + "\n", 0600);
  if (!placed) return std::unexpected(file_error(placed.error(), context));
  if (*placed == util::Placed::Created) return token;
  // A file appeared or was there before ours. If it now holds a usable token, that one is returned
  // and ours is dropped, so that two servers starting together agree.
  if (auto kept = kept_token(file)) return std::move(*kept);
  // Something else lies there (another's file, a link, a loose mode): replaced.
  if (auto written = util::atomic_write(file, token + "\n", {.mode = 0600}); !written) {
    return std::unexpected(file_error(written.error(), context));
  }
  return token;
}

std::expected<fs::path, util::Error> write_open_page(const fs::path& dir, std::string_view url) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(util::Error(fmt::format("cannot create {}: {}", dir.native(), ec.message())));
  const fs::path page = dir / kOpenPageFile;
  // The url lands inside two quoted attributes, where a bare quote would end the value early.
  const std::string to = html_escaped(url);
  const std::string text = fmt::format(
      "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url={0}\">\n<title>Corvane</title>\n<a href=\"{0}\">Open Corvane</a>\n",
      to);
  // A lost page can be written again by the next call, so the folder is not synced; the token's
  // write above leaves that option at its default.
  if (auto written = util::atomic_write(page, text, {.mode = 0600, .sync_dir = false}); !written) {
    return std::unexpected(file_error(written.error(), fmt::format("cannot write {}", page.native())));
  }
  return page;
}

}  // namespace corvane::webserver
