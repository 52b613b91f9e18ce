/*
 * Loads the media plugin and hands out its function table. The first call of plugin() runs load()
 * inside a static initialiser, so threads arriving together wait for one load, and a failure is
 * kept like a success, with no second try.
 */
#include "content/media_plugin.h"

#include <string_view>

#include "log/log.h"
#include "util/plugin.h"
#include "util/utf8.h"

namespace corvane::content {
namespace {

constexpr std::string_view kLogTarget = "corvane::tools::pdf";

void log_pdf(const char* text, size_t size) {
  log::debug(kLogTarget, "poppler: {}", util::decode_lossy(std::string_view(text, size)));
}

// Looked for where the program's plugins are (util/plugin.h).
std::expected<const corvane_media_api*, std::string> load() {
  const auto api_of = [](void* symbol) { return reinterpret_cast<const corvane_media_api* (*)()>(symbol)(); };
  // The check calls the entry point itself, so a null table or one with another version number is
  // refused before any of its functions is used.
  auto symbol = util::open_plugin(kPluginFile, CORVANE_MEDIA_ENTRY, [&](void* entry) {
    const corvane_media_api* api = api_of(entry);
    return api != nullptr && api->version == CORVANE_MEDIA_ABI_VERSION;
  });
  if (!symbol) return std::unexpected("the media plugin " + symbol.error());
  const corvane_media_api* api = api_of(*symbol);
  // Done before the table is handed out, so the first document opened already has its complaints
  // logged.
  api->pdf_set_log(&log_pdf);
  return api;
}

}  // namespace

std::expected<const corvane_media_api*, std::string> plugin() {
  static const std::expected<const corvane_media_api*, std::string> loaded = load();
  return loaded;
}

}  // namespace corvane::content
