/*
 * Turns the upload ids and image tokens of one message into stored attachments, or into the text
 * of the first failure. Ids are looked up under the conversation, while tokens split by prefix
 * into downloads and local paths, and both kinds of token end in store(), which hands bytes held
 * in memory to the upload store. The helpers above the class block, so collect() runs them through
 * spawn_blocking and awaits each one before starting the next, which keeps the results in request
 * order.
 */
#include "agent/attachments.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "content/image_media_type.h"
#include "runtime/blocking.h"
#include "util/file.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kNotFound = "attachment not found in this conversation — attach the file again";
constexpr std::chrono::seconds kDownloadLimit{60};

using Staged = std::expected<storage::Attachment, std::string>;

// One cap serves local reads and downloads alike; too_large() quotes it in MB.
std::uint64_t max_bytes(const state::UploadStore& uploads) { return uploads.limits.max_file_bytes(); }

std::string too_large(std::string_view name, const state::UploadStore& uploads) {
  return fmt::format("{} is larger than {} MB", name, uploads.limits.max_file_mb);
}

std::string errno_text(const std::error_code& ec) { return ec.message(); }

// Bytes already in memory (a local file, a download) as a new upload.
// Blocking.
Staged store(const state::UploadStore& uploads, const util::Uuid& convo, std::string_view name,
             std::string_view bytes) {
  // How far the reader below has got. It hands out pieces no larger than the buffer offered: 10
  // bytes into 4-byte buffers go out as 4, 4 and 2, and after that it returns 0. The reader itself
  // never fails, so an error in `stored` comes from the store.
  std::size_t at = 0;
  auto stored = uploads.store(convo, name, [&](std::span<char> buf) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(buf.size(), bytes.size() - at);
    std::copy_n(bytes.data() + at, n, buf.data());
    at += n;
    return n;
  });
  if (!stored) return std::unexpected(stored.error().message());
  return std::move(*stored);
}

// The stored upload `id` of the conversation. Blocking.
Staged find(const state::UploadStore& uploads, const util::Uuid& convo, const util::Uuid& id) {
  auto found = uploads.find(convo, id);
  if (!found) return std::unexpected(std::string(kNotFound));
  return std::move(*found);
}

// The checks run before anything is written: the path exists, is a regular file, fits the size cap
// and starts like an image. Only then do the bytes go to the store.
Staged stage_local(const state::UploadStore& uploads, const util::Uuid& convo, const std::filesystem::path& cwd,
                   std::string_view token) {
  const char* home = std::getenv("HOME");
  // An unset and an empty HOME both count as no home, and "~" then stays as typed.
  const auto path = resolve_path(cwd, token, home && *home ? std::optional<std::filesystem::path>(home) : std::nullopt);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A missing file can show up as an error code or as the not_found type, so both are tested.
  // Other errors, such as a denied permission, keep the system's own text.
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(errno_text(ec));
    return std::unexpected(fmt::format("file not found: {}", path.string()));
  }
  // status() follows symbolic links, so a link to a regular file passes; a directory or a pipe
  // stops here, before a read that could fail oddly or block.
  if (status.type() != std::filesystem::file_type::regular) {
    return std::unexpected(fmt::format("not a regular file: {}", path.string()));
  }
  const std::string file_name = path.filename().string();
  // The stored name must be valid UTF-8; a file name that isn't becomes "file", while the path is
  // still opened as it is.
  const std::string name = util::is_valid_utf8(file_name) ? file_name : std::string("file");
  auto bytes = util::read_file(path, static_cast<std::size_t>(max_bytes(uploads)));
  if (!bytes) {
    if (std::holds_alternative<util::FileError::TooLarge>(bytes.error().kind)) {
      return std::unexpected(too_large(name, uploads));
    }
    return std::unexpected(bytes.error().message());
  }
  // A token names an image: anything else is not read on the model's behalf.
  if (!content::sniff_image_type(*bytes)) {
    return std::unexpected(fmt::format("not an image (PNG, JPEG, GIF or WEBP): {}", path.string()));
  }
  return store(uploads, convo, name, *bytes);
}

}  // namespace

UploadStager::UploadStager(state::UploadStore uploads, net::HttpClient http)
    : uploads_(std::move(uploads)), http_(std::move(http)) {}

runtime::Awaitable<std::expected<std::vector<storage::Attachment>, std::string>> UploadStager::collect(
    StageRequest request) {
  using Result = std::expected<std::vector<storage::Attachment>, std::string>;
  // Counted before any lookup or download, so a message over the limit costs nothing: 2 ids and 2
  // tokens with a limit of 3 fail at once. Repeated entries count each time.
  const std::size_t count = request.upload_ids.size() + request.tokens.size();
  if (count > uploads_.limits.max_files) {
    co_return Result(std::unexpect, fmt::format("too many files: {} (max {})", count, uploads_.limits.max_files));
  }
  std::vector<storage::Attachment> out;
  const state::UploadStore& uploads = uploads_;
  for (const auto& id : request.upload_ids) {
    // The lambda captures by reference, which holds because the coroutine keeps `request` by value
    // and awaits the work before the loop moves on. The same goes for `name` and `body` further
    // down.
    auto finding = runtime::spawn_blocking([&] { return find(uploads, request.convo, id); });
    Staged found = co_await std::move(finding);
    if (!found) co_return Result(std::unexpect, std::move(found.error()));
    out.push_back(std::move(*found));
  }
  for (const auto& token : request.tokens) {
    Staged staged;
    if (token.starts_with("http://") || token.starts_with("https://")) {
      const std::string name = url_base_name(token);
      auto fetching = http_.send(net::Request::get(token)
                                     .header("User-Agent", "Corvane/1.0")
                                     .timeout(kDownloadLimit)
                                     .max_body(static_cast<std::size_t>(max_bytes(uploads))));
      auto fetched = co_await std::move(fetching);
      if (!fetched) {
        if (fetched.error().code == net::Error::Code::BodyTooLarge)
          co_return Result(std::unexpect, too_large(name, uploads));
        co_return Result(std::unexpect, fetched.error().to_string());
      }
      // Any status outside 200 to 299 gives this text, so that an error page's body is never
      // looked at.
      if (fetched->status < 200 || fetched->status > 299) {
        co_return Result(std::unexpect, fmt::format("file not found: {}", token));
      }
      if (!content::sniff_image_type(fetched->body)) {
        co_return Result(std::unexpect, fmt::format("not an image (PNG, JPEG, GIF or WEBP): {}", token));
      }
      const std::string& body = fetched->body;
      auto storing = runtime::spawn_blocking([&] { return store(uploads, request.convo, name, body); });
      staged = co_await std::move(storing);
    } else {
      auto staging = runtime::spawn_blocking([&] { return stage_local(uploads, request.convo, request.cwd, token); });
      staged = co_await std::move(staging);
    }
    if (!staged) co_return Result(std::unexpect, std::move(staged.error()));
    out.push_back(std::move(*staged));
  }
  co_return Result(std::move(out));
}

}  // namespace corvane::agent
