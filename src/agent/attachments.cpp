#include "agent/attachments.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "config/settings/http_config.h"
#include "runtime/blocking.h"
#include "tools/image_media_type.h"
#include "util/file.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kNotFound = "attachment not found in this conversation — attach the file again";
constexpr std::chrono::seconds kDownloadLimit{60};
constexpr std::size_t kMaxNameChars = 100;

using Staged = std::expected<storage::Attachment, std::string>;

std::uint64_t max_bytes(const state::UploadStore& uploads) { return uploads.limits.max_file_bytes(); }

std::string too_large(std::string_view name, const state::UploadStore& uploads) {
  return fmt::format("{} is larger than {} MB", name, uploads.limits.max_file_mb);
}

std::string errno_text(const std::error_code& ec) { return ec.message(); }

storage::Attachment describe(std::string_view bytes, std::string name, const util::Uuid& id, const util::Uuid& convo) {
  storage::Attachment a;
  a.id = id;
  a.convo = convo;
  a.name = std::move(name);
  a.size = bytes.size();
  if (const auto image = tools::sniff_image_type(bytes)) {
    a.mime = std::string(tools::mime_type(*image));
    a.kind = storage::AttachmentKind::Image;
  } else {
    a.mime = "application/octet-stream";
    a.kind = storage::AttachmentKind::File;
  }
  return a;
}

// Writes the upload under ".{id}.staging" and moves that folder into place,
// so a half-written upload is never found. Blocking.
Staged store(const state::UploadStore& uploads, const util::Uuid& convo, std::string_view name, std::string_view bytes) {
  const util::Uuid id = util::Uuid::new_v4();
  const std::string safe = sanitize_name(name);
  const auto dir = uploads.conversation_dir(convo);
  const auto staging = dir / fmt::format(".{}.staging", id.to_string());
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec) return std::unexpected(errno_text(ec));
  auto written = util::write_file_synced(staging / safe, bytes);
  if (written) std::filesystem::rename(staging, dir / id.to_string(), ec);
  if (!written || ec) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return std::unexpected(written ? errno_text(ec) : written.error().message());
  }
  return describe(bytes, safe, id, convo);
}

// The stored upload `id` of the conversation. Blocking.
Staged find(const state::UploadStore& uploads, const util::Uuid& convo, std::string_view id_text) {
  const auto id = util::Uuid::parse(id_text);
  if (!id) return std::unexpected(std::string(kNotFound));
  const auto dir = uploads.conversation_dir(convo) / id->to_string();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    storage::Attachment probe;
    probe.id = *id;
    probe.convo = convo;
    probe.name = entry.path().filename().string();
    auto bytes = uploads.read(probe);
    if (!bytes) return std::unexpected(bytes.error().message());
    return describe(*bytes, std::move(probe.name), *id, convo);
  }
  return std::unexpected(std::string(kNotFound));
}

Staged stage_local(const state::UploadStore& uploads, const util::Uuid& convo, const std::filesystem::path& cwd,
                   std::string_view token) {
  const char* home = std::getenv("HOME");
  const auto path = resolve_path(cwd, token, home && *home ? std::optional<std::filesystem::path>(home) : std::nullopt);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(errno_text(ec));
    return std::unexpected(fmt::format("file not found: {}", path.string()));
  }
  if (status.type() != std::filesystem::file_type::regular) {
    return std::unexpected(fmt::format("not a regular file: {}", path.string()));
  }
  const std::string file_name = path.filename().string();
  const std::string name = util::is_valid_utf8(file_name) ? file_name : std::string("file");
  auto bytes = util::read_file(path, static_cast<std::size_t>(max_bytes(uploads)));
  if (!bytes) {
    if (std::holds_alternative<util::FileError::TooLarge>(bytes.error().kind)) {
      return std::unexpected(too_large(name, uploads));
    }
    return std::unexpected(bytes.error().message());
  }
  // A token names an image: anything else is not read on the model's behalf.
  if (!tools::sniff_image_type(*bytes)) {
    return std::unexpected(fmt::format("not an image (PNG, JPEG, GIF or WEBP): {}", path.string()));
  }
  return store(uploads, convo, name, *bytes);
}

}  // namespace

std::string sanitize_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::erase_if(base, [](char c) { return c == '\0' || (static_cast<unsigned char>(c) < 0x20); });
  if (base == "." || base == "..") base.clear();
  if (base.empty()) return "file";
  static constexpr std::array<std::string_view, 22> kReserved{
      "con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  std::string stem = base.substr(0, base.find('.'));
  std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (std::find(kReserved.begin(), kReserved.end(), stem) != kReserved.end()) base.insert(0, "_");
  // Characters, not bytes; the extension survives the cut.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < base.size(); i += util::sequence_length(base, i)) ++chars;
  if (chars <= kMaxNameChars) return base;
  const auto dot = base.rfind('.');
  std::string ext = dot != std::string::npos && dot > 0 && base.size() - dot <= 16 ? base.substr(dot) : std::string();
  std::string head = base.substr(0, base.size() - ext.size());
  std::size_t keep = kMaxNameChars - std::min(kMaxNameChars, ext.size());
  std::size_t at = 0;
  for (std::size_t n = 0; n < keep && at < head.size(); ++n) at += util::sequence_length(head, at);
  return head.substr(0, at) + ext;
}

std::string url_base_name(std::string_view url) {
  const auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const auto path = rest.find('/');
  rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto last = rest.rfind('/');
  return sanitize_name(last == std::string_view::npos ? rest : rest.substr(last + 1));
}

std::filesystem::path resolve_path(const std::filesystem::path& cwd, std::string_view token,
                                   const std::optional<std::filesystem::path>& home) {
  if (token == "~") return home ? *home : std::filesystem::path(token);
  if (token.starts_with("~/")) return home ? *home / token.substr(2) : std::filesystem::path(token);
  const std::filesystem::path path(token);
  return path.is_absolute() ? path : cwd / path;
}

UploadStager::UploadStager(state::UploadStore uploads, std::function<net::HttpClient()> http)
    : uploads_(std::move(uploads)), http_(std::move(http)) {}

runtime::Awaitable<std::expected<std::vector<storage::Attachment>, std::string>> UploadStager::collect(
    StageRequest request) {
  using Result = std::expected<std::vector<storage::Attachment>, std::string>;
  const std::size_t count = request.upload_ids.size() + request.tokens.size();
  if (count > uploads_.limits.max_files) {
    co_return Result(std::unexpect, fmt::format("too many files: {} (max {})", count, uploads_.limits.max_files));
  }
  std::vector<storage::Attachment> out;
  const state::UploadStore& uploads = uploads_;
  for (const auto& id : request.upload_ids) {
    auto finding = runtime::spawn_blocking([&] { return find(uploads, request.convo, id); });
    Staged found = co_await std::move(finding);
    if (!found) co_return Result(std::unexpect, std::move(found.error()));
    out.push_back(std::move(*found));
  }
  for (const auto& token : request.tokens) {
    Staged staged;
    if (token.starts_with("http://") || token.starts_with("https://")) {
      const std::string name = url_base_name(token);
      const net::HttpClient client =
          http_ ? http_() : net::client_builder(config::client_timeouts(config::shared_timeouts())).build();
      auto fetching = client.send(net::Request::get(token)
                                      .header("User-Agent", "Corvane/1.0")
                                      .timeout(kDownloadLimit)
                                      .max_body(static_cast<std::size_t>(max_bytes(uploads))));
      auto fetched = co_await std::move(fetching);
      if (!fetched) {
        if (fetched.error().code == net::Error::Code::BodyTooLarge) co_return Result(std::unexpect, too_large(name, uploads));
        co_return Result(std::unexpect, fetched.error().to_string());
      }
      if (fetched->status < 200 || fetched->status > 299) {
        co_return Result(std::unexpect, fmt::format("file not found: {}", token));
      }
      if (!tools::sniff_image_type(fetched->body)) {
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
