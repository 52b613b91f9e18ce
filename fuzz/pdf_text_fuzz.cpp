// PDF text as the program reads a document from outside (`PdfDocument`:
// poppler behind the media plugin, whose code is linked in) on any bytes.
// Besides not crashing: an open document counts its pages the same every
// time, each page's text is UTF-8, and a page past the end is refused.
// A document's time and memory are bounded per input by the run's limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "content/pdf_text.h"
#include "edits.h"
#include "util/utf8.h"

namespace {

using corvane::fuzz::check;
namespace content = corvane::content;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto doc = content::PdfDocument::open(bytes);
  if (!doc) {
    check(doc.error().kind != content::PdfOpenError::Kind::Unavailable, "the plugin's code is linked in");
    return 0;
  }
  const int pages = doc->pages();
  check(pages == doc->pages(), "the page count changed");
  // The tools read every page; a few hundred is plenty for the fuzzer.
  for (int i = 0; i < pages && i < 256; ++i) {
    if (auto text = doc->page_text(i)) check(corvane::util::is_valid_utf8(*text), "page text that is not UTF-8");
  }
  if (pages >= 0) check(!doc->page_text(pages).has_value(), "a page past the end");
  return 0;
}
