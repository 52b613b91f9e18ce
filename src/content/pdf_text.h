// PDF documents as every part of the program reads them: through the media
// plugin, one document open at a time in the whole process (the PDF library
// keeps process-wide state: its global parameters and caches), its
// complaints about broken files sent to the debug log. Blocking; any thread.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct corvane_media_api;
struct corvane_media_pdf;

namespace corvane::content {

struct PdfOpenError {
  enum class Kind {
    Unavailable,  // the media plugin cannot be loaded; `detail` says why
    Damaged,      // not parsed: damaged or not a PDF
    Locked,       // protected by a password
  };
  Kind kind;
  std::string detail;
};

// An open document; holds the process-wide PDF lock until destroyed.
class PdfDocument {
 public:
  [[nodiscard]] static std::expected<PdfDocument, PdfOpenError> open(std::string_view bytes);
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  [[nodiscard]] int pages() const;
  // The page's text as UTF-8 (bytes the library gets wrong become U+FFFD);
  // nullopt when the page cannot be read. `index` counts from 0.
  [[nodiscard]] std::optional<std::string> page_text(int index) const;

 private:
  struct Close {
    const corvane_media_api* api;
    void operator()(corvane_media_pdf* doc) const;
  };
  PdfDocument(std::unique_lock<std::mutex> lock, const corvane_media_api* api, corvane_media_pdf* doc);

  // Declared first so the document is closed before the lock is released.
  std::unique_lock<std::mutex> lock_;
  const corvane_media_api* api_;
  std::unique_ptr<corvane_media_pdf, Close> doc_;
};

}  // namespace corvane::content
