/*
 * Checks the name, address, path and token functions and the media type lookup, mostly with tables
 * of inputs and wanted results. Each table test runs one loop over its rows, and SCOPED_TRACE adds
 * the row's input to a failure. EXPECT lets the loop go on to the remaining rows after a mismatch.
 */
#include "state/upload_names.h"

#include <gtest/gtest.h>

#include <string>

#include "content/media_types.h"

namespace corvane::state {
namespace {

TEST(SanitizeName, Table) {
  const std::string letters146(146, 'a');
  const std::string chars120(120, 'b');
  // The extension counts from the last dot, here 100 characters with the dot. That is too long to
  // keep beside a "…", so the want is a plain cut at 100.
  const std::string dot_second = "x." + std::string(99, 'c');  // 101 characters, its only dot second
  // A message's whole size of dots around a name: trimmed in one pass.
  const std::string dots(1u << 20, '.');
  struct Case {
    std::string given, want;
  };
  // The long rows follow from the limit of 100: 146 letters with ".pdf" keep 100 - 1 - 4 = 95
  // letters, and 120 without an extension keep 99 before the "…".
  const Case cases[] = {
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"x\"<>|y", "x____y"},
      {"tab\there\x7f", "tab_here_"},
      {"\xc2\x85nel", "_nel"},  // U+0085 is a control character
      {"  ", "file"},
      {"..notes.txt..", "notes.txt"},
      {" ", "file"},
      {"\xe3\x80\x80wide\xe3\x80\x80", "wide"},  // ideographic space is white space
      {"...", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"con.tar.gz", "_con.tar.gz"},
      {"Com1.log", "_Com1.log"},
      {"COM01", "_COM01"},
      {"lpt+9", "_lpt+9"},
      {"nul", "_nul"},
      {"LPT10.txt", "LPT10.txt"},
      {"COM0", "COM0"},
      {"COM", "COM"},
      {"console", "console"},
      {letters146 + ".pdf", std::string(95, 'a') + "…" + ".pdf"},
      {chars120, std::string(99, 'b') + "…"},
      {dot_second, dot_second.substr(0, 100)},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},  // invalid bytes shown as U+FFFD
      {dots + "a.png", "a.png"},
      {"a.png" + dots, "a.png"},
      {dots + "x" + dots, "x"},
  };
  for (const auto& c : cases) {
    // Shortened because some inputs are over a million characters long.
    SCOPED_TRACE(c.given.substr(0, 40));
    EXPECT_EQ(sanitize_name(c.given), c.want);
  }
}

// "é" takes two bytes in UTF-8, so the input is 224 bytes but 114 characters. A limit on bytes
// would keep fewer letters and might split one; counting characters keeps 95, as with plain
// letters.
TEST(SanitizeName, CountsCharactersNotBytes) {
  std::string accented;
  for (int i = 0; i < 110; ++i) accented += "é";
  const std::string out = sanitize_name(accented + ".txt");
  std::string want;
  for (int i = 0; i < 95; ++i) want += "é";
  EXPECT_EQ(out, want + "…" + ".txt");
}

// An address without a scheme still has its path from the first slash on, and a slash behind "?"
// must not be taken for part of the path.
TEST(UrlBaseName, Table) {
  struct Case {
    std::string address, want;
  };
  const Case cases[] = {
      {"https://h.example/a/b.png?x=1#top", "b.png"},
      {"https://h.example", "file"},
      {"https://h.example/dir/", "file"},
      {"https://h.example/b%20c.png", "b%20c.png"},
      {"h.example/x/y.txt", "y.txt"},
      {"https://h.example/a?q=/etc/passwd", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(url_base_name(c.address), c.want);
  }
}

TEST(ResolvePath, Table) {
  const std::filesystem::path home = "/home/me";
  struct Case {
    std::string text, want;
    // Passing false stands for a system without a home directory: "~" then stays as written and is
    // not put below cwd.
    bool with_home = true;
  };
  const Case cases[] = {
      {"~/x", "/home/me/x"},   {"~", "/home/me"},           {"x/y", "/w/x/y"},     {"/etc/hosts", "/etc/hosts"},
      {"~bob/x", "/w/~bob/x"}, {"../a/./b", "/w/../a/./b"}, {"~/x", "~/x", false}, {"~", "~", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // native() compares the exact text; comparing paths would take "a//b" and "a/b" for equal.
    EXPECT_EQ(resolve_path("/w", c.text, c.with_home ? std::optional(home) : std::nullopt).native(), c.want);
  }
}

// Blanks around a token stay in the text, hence the two in "look  here". In the last row a good
// token comes before the bad one, and the message is still refused as a whole.
TEST(ParseImageTokens, Table) {
  struct Case {
    std::string text;
    std::string want_text;  // or the error's message
    std::vector<std::string> tokens;
    bool fails = false;
  };
  const Case cases[] = {
      {"[img:/tmp/a.png] word", " word", {"/tmp/a.png"}},
      {"look [img:  ~/b.png ] here", "look  here", {"~/b.png"}},
      {"[img:HTTPS://X.example/a.png]", "", {"HTTPS://X.example/a.png"}},
      {"[img:dir\\a.png][img:rel/b.png]", "", {"dir\\a.png", "rel/b.png"}},
      {"no close [img:/a.png", "no close [img:/a.png", {}},
      {"plain", "plain", {}},
      {"[img:ftp://x/a.png]", "invalid [img:] token: ftp://x/a.png (expected a path or http(s) URL)", {}, true},
      {"[img:a.png]", "invalid [img:] token: a.png (expected a path or http(s) URL)", {}, true},
      {"[img:   ]", "invalid [img:] token:  (expected a path or http(s) URL)", {}, true},
      {"[img:/x://y]", "invalid [img:] token: /x://y (expected a path or http(s) URL)", {}, true},
      {"[img:data:image/png;base64,AA]",
       "inline data: images are no longer supported — reload the page and attach the file again",
       {},
       true},
      {"[img:/ok.png] then [img:bad]", "invalid [img:] token: bad (expected a path or http(s) URL)", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_image_tokens(c.text);
    // Ends the test on a wrong kind of result, since the reads below are valid only for the state
    // they expect: error() without a value, -> with one.
    ASSERT_EQ(r.has_value(), !c.fails);
    if (!r) {
      EXPECT_EQ(r.error().message(), c.want_text);
      continue;
    }
    EXPECT_EQ(r->text, c.want_text);
    EXPECT_EQ(r->tokens, c.tokens);
  }
}

// Pins rows that are easy to guess wrong: "ts" is a video type, "c" and "py" are plain text, "PDF"
// matches despite its case, and "go" has no type.
TEST(MediaTypes, TellingRowsOfTheTable) {
  struct Case {
    std::string ext;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"py", "text/plain"},
      {"c", "text/plain"},
      {"h", "text/plain"},
      {"md", "text/markdown"},
      {"json", "application/json"},
      {"yaml", "text/x-yaml"},
      {"yml", "text/x-yaml"},
      {"sh", "application/x-sh"},
      {"svg", "image/svg+xml"},
      {"ts", "video/vnd.dlna.mpeg-tts"},
      {"PDF", "application/pdf"},
      {"heic", "image/heic"},
      {"go", std::nullopt},
      {"", std::nullopt},
      {"no-such-ext", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const auto got = content::media_type_for_extension(c.ext);
    // Copied into an optional string so that both sides have one type and an absent result
    // compares with nullopt.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want);
  }
}

}  // namespace
}  // namespace corvane::state
