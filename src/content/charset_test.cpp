/*
 * Runs tables of bodies through detect_charset and to_utf8 and compares the results exactly. The
 * first table sets the sources of a label against each other; the second covers conversion, bad
 * bytes and an unknown label.
 */
#include "content/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::content {
namespace {

TEST(Charset, WhichEncodingABodyIsIn) {
  struct Case {
    const char* content_type;
    std::string body;
    bool html;
    const char* want;
  };
  // The row with FF FE also declares iso-8859-1, so it fails if the header is consulted before the
  // mark.
  const Case cases[] = {
      {"text/html; charset=ISO-8859-1", "<p>x</p>", true, "iso-8859-1"},
      {"text/plain;charset=\"Shift_JIS\"", "", false, "shift_jis"},
      {"text/html", "<html><head><meta charset=\"windows-1251\"></head>", true, "windows-1251"},
      {"text/html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-jp\">", true, "euc-jp"},
      {"text/plain", "<meta charset=\"windows-1251\">", false, "utf-8"},  // not HTML: no meta
      {"", "\xEF\xBB\xBFhi", false, "utf-8"},
      {"text/html; charset=iso-8859-1", "\xFF\xFEh\0", true, "utf-16le"},  // a byte-order mark wins
      {"text/html", "<p>no declaration</p>", true, "utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(detect_charset(c.content_type, c.body, c.html), c.want);
  }
}

TEST(Charset, ConvertedToValidUtf8) {
  struct Case {
    std::string body;
    const char* charset;
    std::string want;
  };
  // The utf-16le body passes its length, 6, because a string built from a bare literal ends at the
  // first zero byte. With no-such-charset the lone E9 is read as UTF-8, where it is incomplete,
  // hence U+FFFD.
  const Case cases[] = {
      {"caf\xE9 \x80", "iso-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},  // read as windows-1252: 0x80 is the euro sign
      {"caf\xE9", "windows-1252", "caf\xC3\xA9"},
      {"\x93\xfa\x96\x7b", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {std::string("\xFF\xFEh\0i\0", 6), "utf-16le", "hi"},
      {"\xEF\xBB\xBFplain", "utf-8", "plain"},
      {"bad \xFF byte", "utf-8", "bad \xEF\xBF\xBD byte"},
      {"caf\xE9", "no-such-charset", "caf\xEF\xBF\xBD"},
      {"\x93\xfa\x96", "shift_jis", "\xE6\x97\xA5\xEF\xBF\xBD"},  // cut inside a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(to_utf8(c.body, c.charset), c.want);
  }
}

}  // namespace
}  // namespace corvane::content
