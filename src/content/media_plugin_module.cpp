// The media plugin: poppler and libwebp behind the C table of plugin_abi.h.
// Nothing here may throw across the table; poppler's C++ API reports by
// null pointers, and allocation failures end in a failed answer.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <webp/decode.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "content/media_plugin_abi.h"

// Opaque to the loader, which holds only a pointer; deleting it closes the poppler document.
struct corvane_media_pdf {
  std::unique_ptr<poppler::document> doc;
};

namespace {

// Atomic because the poppler callback may read it while another thread sets it; while null,
// messages are dropped.
std::atomic<corvane_media_log_fn> g_log{nullptr};

void forward_log(const std::string& message, void*) {
  if (const corvane_media_log_fn log = g_log.load()) log(message.data(), message.size());
}

void pdf_set_log(corvane_media_log_fn log) {
  // Stored before the callback is registered, so the first message forwarded already finds its
  // receiver.
  g_log.store(log);
  poppler::set_debug_error_function(&forward_log, nullptr);
}

// The function-level try also turns a failed allocation into DAMAGED, so the caller cannot tell
// the two apart. On every failure the caller's pointer is left untouched.
int pdf_open(const char* data, size_t size, corvane_media_pdf** out) try {
  // The library takes an int length; a longer buffer would be read cut short.
  if (size > static_cast<size_t>(INT_MAX)) return CORVANE_MEDIA_PDF_DAMAGED;
  // Poppler reads from this buffer without copying it, so the bytes must stay valid and unchanged
  // until pdf_close.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  if (!doc) return CORVANE_MEDIA_PDF_DAMAGED;
  // A locked file does yield a document object; the unique_ptr frees it on this return, so there
  // is no handle to close.
  if (doc->is_locked()) return CORVANE_MEDIA_PDF_LOCKED;
  *out = std::make_unique<corvane_media_pdf>(std::move(doc)).release();
  return CORVANE_MEDIA_PDF_OK;
} catch (...) {
  return CORVANE_MEDIA_PDF_DAMAGED;
}

int pdf_pages(const corvane_media_pdf* doc) { return doc->doc->pages(); }

int pdf_page_text(const corvane_media_pdf* doc, int index, char** text, size_t* size) try {
  // Null for an index outside the document, which becomes -1 for the caller.
  std::unique_ptr<poppler::page> page(doc->doc->create_page(index));
  if (!page) return -1;
  const poppler::byte_array utf8 = page->text().to_utf8();
  // Allocated after the last call that can throw, so the catch below has nothing to free. The
  // extra byte keeps an empty page apart from a failure: malloc(0) may return null, whereas here
  // an empty page gives a one-byte buffer and size 0.
  auto* buffer = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (buffer == nullptr) return -1;
  if (!utf8.empty()) std::memcpy(buffer, utf8.data(), utf8.size());
  buffer[utf8.size()] = '\0';
  *text = buffer;
  *size = utf8.size();
  return 0;
} catch (...) {
  return -1;
}

void pdf_close(corvane_media_pdf* doc) { delete doc; }

// Must stay the counterpart of the malloc in pdf_page_text, so that memory is released by the same
// runtime that allocated it.
void free_buffer(void* buffer) { std::free(buffer); }

int webp_features(const uint8_t* data, size_t size, int* width, int* height, int* has_alpha, int* has_animation) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(data, size, &features);
  // On any other status the caller's four variables keep their old values.
  if (status == VP8_STATUS_OK) {
    *width = features.width;
    *height = features.height;
    *has_alpha = features.has_alpha;
    *has_animation = features.has_animation;
  }
  return status;
}

int webp_decode_into(const uint8_t* data, size_t size, int rgba, uint8_t* out, size_t out_size, int stride) {
  // The decoder writes nothing past out_size and answers null if the image does not fit. The
  // stride must cover a whole row: 10 pixels need at least 40 bytes as RGBA, 30 as RGB.
  const uint8_t* done = rgba != 0 ? WebPDecodeRGBAInto(data, size, out, out_size, stride)
                                  : WebPDecodeRGBInto(data, size, out, out_size, stride);
  return done != nullptr ? 1 : 0;
}

constexpr corvane_media_api kApi{
    .version = CORVANE_MEDIA_ABI_VERSION,
    .pdf_set_log = &pdf_set_log,
    .pdf_open = &pdf_open,
    .pdf_pages = &pdf_pages,
    .pdf_page_text = &pdf_page_text,
    .pdf_close = &pdf_close,
    .free_buffer = &free_buffer,
    .webp_features = &webp_features,
    .webp_decode_into = &webp_decode_into,
};

}  // namespace

// C linkage keeps the name unmangled, so it must match the string in CORVANE_MEDIA_ENTRY letter
// for letter. The table is static, so the pointer holds as long as the plugin stays loaded.
extern "C" __attribute__((visibility("default"))) const corvane_media_api* corvane_media_api_v1(void) { return &kApi; }
