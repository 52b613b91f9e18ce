/*
 * Opens PDFs through the plugin's table and reads their pages under one process-wide mutex. The
 * lock is taken in open() and moves into the returned document, so page calls need no locking of
 * their own. A thread that still holds a document must not open another: the mutex is not
 * recursive, and it would wait for itself.
 */
#include "content/pdf_text.h"

#include <cstdlib>
#include <utility>

#include "content/media_plugin.h"
#include "util/utf8.h"

namespace corvane::content {
namespace {

std::mutex& pdf_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// Skipped for a moved-from document, whose pointer is null.
void PdfDocument::Close::operator()(corvane_media_pdf* doc) const { api->pdf_close(doc); }

PdfDocument::PdfDocument(std::unique_lock<std::mutex> lock, const corvane_media_api* api, corvane_media_pdf* doc)
    : lock_(std::move(lock)), api_(api), doc_(doc, Close{api}) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

// The bytes must outlive the returned document, as the PDF library keeps reading from them.
std::expected<PdfDocument, PdfOpenError> PdfDocument::open(std::string_view bytes) {
  auto api = content::plugin();
  if (!api) return std::unexpected(PdfOpenError{PdfOpenError::Kind::Unavailable, std::move(api).error()});
  // Taken after the plugin is loaded; each error return below releases it.
  std::unique_lock lock(pdf_mutex());
  corvane_media_pdf* doc = nullptr;
  switch ((*api)->pdf_open(bytes.data(), bytes.size(), &doc)) {
    case CORVANE_MEDIA_PDF_OK: return PdfDocument(std::move(lock), *api, doc);
    case CORVANE_MEDIA_PDF_LOCKED: return std::unexpected(PdfOpenError{PdfOpenError::Kind::Locked, {}});
    default: return std::unexpected(PdfOpenError{PdfOpenError::Kind::Damaged, {}});
  }
}

int PdfDocument::pages() const { return api_->pdf_pages(doc_.get()); }

std::optional<std::string> PdfDocument::page_text(int index) const {
  char* text = nullptr;
  std::size_t size = 0;
  if (api_->pdf_page_text(doc_.get(), index, &text, &size) != 0) return std::nullopt;
  // Freed through the plugin, whose allocator made the buffer, even if the decoding throws.
  std::unique_ptr<char, void (*)(void*)> owned(text, api_->free_buffer);
  return util::decode_lossy(std::string_view(owned.get(), size));
}

}  // namespace corvane::content
