// Reading a web body as text: `detect_charset` on any Content-Type and
// body, and `to_utf8` from what it says or from any label. Besides not
// crashing: a label found is lower case and nothing but label characters;
// the text is always UTF-8 and within a fixed multiple of the body's size;
// UTF-8 read as UTF-8 comes out as it went in, less a leading byte-order
// mark. The first byte says how long the Content-Type is (the rest is the
// body) and whether the body is HTML.
#include <cstdint>
#include <string>
#include <string_view>

#include "content/charset.h"
#include "edits.h"
#include "util/utf8.h"

namespace {

using corvane::fuzz::check;
namespace content = corvane::content;

void check_text(std::string_view body, const std::string& text) {
  check(corvane::util::is_valid_utf8(text), "text that is not UTF-8");
  // No encoding iconv knows makes more than a few characters of a byte.
  check(text.size() <= 16 * body.size() + 3, "text far longer than its body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view content_type = rest.substr(0, data[0] & 0x3f);
  const std::string_view body = rest.substr(content_type.size());
  const bool html = (data[0] & 0x40) != 0;

  const std::string label = content::detect_charset(content_type, body, html);
  check(!label.empty(), "no label");
  for (const char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    check(ok, "a label with a character no label has");
  }
  check_text(body, content::to_utf8(body, label));
  // Any label at all, as a server may send.
  check_text(body, content::to_utf8(body, content_type));
  if ((data[0] & 0x80) && corvane::util::is_valid_utf8(body)) {
    const std::string_view bare = body.starts_with("\xEF\xBB\xBF") ? body.substr(3) : body;
    check(content::to_utf8(body, "UTF-8") == bare, "UTF-8 changed on the way");
  }
  return 0;
}
