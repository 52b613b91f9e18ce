// Web pages as the fetch tool reads them (`html_to_markdown`) and as the
// index reads them (`html_to_text`) on any markup, deep nesting included.
// Besides not crashing: the title is one line of collapsed blanks, the
// Markdown and the text are UTF-8. When the first byte's high bit is set
// the page is taken that many times over, so that a cost that grows faster
// than the page meets the run's time and memory limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "content/html_markdown.h"
#include "edits.h"
#include "util/utf8.h"

namespace {

using corvane::fuzz::check;
namespace content = corvane::content;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The fetch tool decodes the body to UTF-8 before it is read.
  std::string html = corvane::util::decode_lossy(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (data[0] & 0x80) {
    const std::string once = html;
    for (int i = 0; i < (data[0] & 0x7f); ++i) html += once;
  }
  const auto page = content::html_to_markdown(html, "https://example.com/docs/page.html?q=1#top");
  check(corvane::util::is_valid_utf8(page.title), "a title that is not UTF-8");
  check(page.title.find_first_of("\n\r\t") == std::string::npos, "a title of more than one line");
  check(!page.title.starts_with(' ') && !page.title.ends_with(' ') && page.title.find("  ") == std::string::npos,
        "a title whose blanks are not collapsed");
  check(corvane::util::is_valid_utf8(page.markdown), "Markdown that is not UTF-8");
  check(corvane::util::is_valid_utf8(content::html_to_text(html)), "text that is not UTF-8");
  return 0;
}
