#include "https_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace corvane::desktop {
namespace {

constexpr long kMaxRedirects = 5;
constexpr std::chrono::seconds kConnectLimit{20};
// A stalled transfer ends long before the overall limit.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 60;

struct Sink {
  CURL* curl = nullptr;
  std::string body;
  std::size_t max_bytes = 0;
  bool too_big = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // An error page is not kept, so its size does not hide its status.
  long status = 0;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return n;
  if (sink.body.size() + n > sink.max_bytes) {
    sink.too_big = true;
    return 0;  // curl ends the transfer
  }
  sink.body.append(data, n);
  return n;
}

}  // namespace

std::expected<std::string, std::string> https_get(std::string_view url_view, const HttpsLimits& limits,
                                                  const std::optional<std::filesystem::path>& ca_file) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string url(url_view);
  const auto fail = [&](std::string_view why) { return std::unexpected(fmt::format("{}: {}", url, why)); };
  if (!url.starts_with("https://")) return fail("not an https address");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("the HTTP client could not be created");
  CURL* c = curl.get();
  Sink sink;
  sink.curl = c;
  sink.max_bytes = limits.max_bytes;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.limit.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min<std::chrono::milliseconds>(limits.limit, kConnectLimit).count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // the updater thread must not get SIGALRM
  curl_easy_setopt(c, CURLOPT_USERAGENT, "corvane-desktop");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (sink.too_big) return fail(fmt::format("larger than {} bytes", limits.max_bytes));
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail("redirected to an address that is not https");
  if (rc != CURLE_OK) return fail(error[0] ? std::string_view(error) : std::string_view(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail(fmt::format("HTTP {}", status));
  return std::move(sink.body);
}

}  // namespace corvane::desktop
