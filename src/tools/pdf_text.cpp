/*
 * Supplies the process-wide poppler lock and a lossy conversion of page text to UTF-8.
 */
#include "tools/pdf_text.h"

#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <string_view>

#include "log/log.h"
#include "util/utf8.h"

namespace corvane::tools {
namespace {
constexpr std::string_view kLogTarget = "corvane::tools::pdf";
}  // namespace

std::mutex& poppler_mutex() {
  static std::mutex mu;
  static std::once_flag quiet;
  // Done on the first request for the mutex, so the handler is in place before that caller starts
  // its poppler work.
  std::call_once(quiet, [] {
    poppler::set_debug_error_function(
        [](const std::string& message, void*) { log::debug(kLogTarget, "poppler: {}", util::decode_lossy(message)); },
        nullptr);
  });
  return mu;
}

std::string page_text(const poppler::page& page) {
  // The bytes carry no terminator, so their size is passed along.
  const poppler::byte_array utf8 = page.text().to_utf8();
  return util::decode_lossy(std::string_view(utf8.data(), utf8.size()));
}

}  // namespace corvane::tools
