/*
 * Tests the text helpers mostly through tables of input and wanted output, with SCOPED_TRACE
 * naming the row that failed. The path tests run in a temporary directory that holds one
 * subdirectory and one plain file and serves as HOME. The rest need no set-up and check the edges:
 * cuts inside a character, the switch to hours, and the characters next to the escaped ones.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace corvane::util {
namespace {
namespace fs = std::filesystem;

// Folds success and failure into one string, so a table row can state either in a single column.
std::string show(const std::expected<std::string, std::string>& r) { return r ? *r : "error: " + r.error(); }

class UtilResolveCdPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // resolve_cd_path returns paths with symbolic links resolved, so home must be canonical too or
    // the string comparisons could fail where the temporary directory lies behind a link.
    home_ = fs::canonical(dir_.path());
    fs::create_directory(home_ / "src");
    std::ofstream(home_ / "file.txt") << "x";
  }
  test::TempDir dir_;
  fs::path home_;
};

TEST_F(UtilResolveCdPath, Table) {
  test::ScopedEnv home("HOME", home_.c_str());
  const std::string h = home_.string();
  struct Case {
    std::string arg;
    std::string want;
  };
  // "~/missing/.." fails because realpath needs each component to exist, although the text alone
  // would reduce to home. "~root" and "$HOME" get no expansion and are looked up as plain names.
  // Errors quote the trimmed argument.
  const Case cases[] = {
      {"~", h},
      {"~/", h},
      {"  ~/src/..\t", h},
      {"~/src", h + "/src"},
      {"\u3000~/src\u00a0", h + "/src"},  // Unicode white space is trimmed too
      {"~/missing/..", "error: cannot resolve `~/missing/..`: No such file or directory"},
      {"   ", "error: cannot resolve ``: No such file or directory"},
      {h + "/file.txt", "error: not a directory: " + h + "/file.txt"},
      {"~" + std::string("/") + h, h},  // an absolute rest replaces home
      {"~root", "error: cannot resolve `~root`: No such file or directory"},
      {"$HOME", "error: cannot resolve `$HOME`: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(show(resolve_cd_path(c.arg)), c.want);
  }
}

TEST_F(UtilResolveCdPath, RelativeToWorkingDirectoryAndNoHome) {
  const fs::path old = fs::current_path();
  fs::current_path(home_);
  EXPECT_EQ(show(resolve_cd_path("src")), (home_ / "src").string());
  // The working directory belongs to the whole process, so it is put back for whatever runs next.
  fs::current_path(old);

  // Without HOME the tilde forms fail before the file system is asked, while an absolute path
  // still resolves.
  test::ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(show(resolve_cd_path("~")), "error: $HOME is not set");
  EXPECT_EQ(show(resolve_cd_path("~/src")), "error: $HOME is not set");
  EXPECT_EQ(show(resolve_cd_path(home_.string())), home_.string());
}

TEST(UtilText, NormalizeLexical) {
  const std::pair<const char*, const char*> cases[] = {
      {"/../a", "/a"}, {"/a/..", "/"}, {"a/../../b", "b"}, {"../x", "x"}, {"./a//b/", "a/b"},
      {".", ""},       {"a/..", ""},   {"/", "/"},         {"", ""},      {"/a/./b/../c", "/a/c"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_lexical(in).string(), want);
  }
}

TEST(UtilText, Truncate) {
  const std::string euro = "ab\u20ac";  // 2 + 3 bytes
  EXPECT_EQ(truncate_to_char_boundary(euro, 5), euro);
  // The euro sign fills bytes 2 to 4, so limits of 3 and 4 fall inside it and cut back to 2.
  EXPECT_EQ(truncate_to_char_boundary(euro, 4), "ab");
  EXPECT_EQ(truncate_to_char_boundary(euro, 3), "ab");
  EXPECT_EQ(truncate_to_char_boundary(euro, 2), "ab");
  EXPECT_EQ(truncate_to_char_boundary(euro, 0), "");

  EXPECT_EQ(truncate_with_suffix("abcde", 5, "\u2026"), "abcde");
  EXPECT_EQ(truncate_with_suffix("abcdef", 5, "\u2026"), "abcde\u2026");
  EXPECT_EQ(truncate_with_suffix(euro, 4, "\u2026"), "ab\u2026");
}

TEST(UtilText, FmtElapsed) {
  using std::chrono::seconds;
  const std::chrono::steady_clock::time_point t0{};
  const std::pair<long, const char*> cases[] = {
      {0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "01:00:00"}, {360000, "100:00:00"},
  };
  for (const auto& [s, want] : cases) {
    SCOPED_TRACE(s);
    // The extra 999 ms must be dropped, not rounded: 3599.999 s is still "59:59".
    EXPECT_EQ(fmt_elapsed(t0, t0 + seconds(s) + std::chrono::milliseconds(999)), want);
  }
}

TEST(UtilDebugQuote, EscapesWhatAListingCannotShow) {
  EXPECT_EQ(debug_quote("reviewer"), "\"reviewer\"");
  EXPECT_EQ(debug_quote("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  // The length is given because the text starts with NUL, where a C string would end.
  EXPECT_EQ(debug_quote(std::string_view("\0\x01\x7f", 3)), R"("\0\u{1}\u{7f}")");
  EXPECT_EQ(debug_quote("ä"), "\"ä\"");
  EXPECT_EQ(debug_quote("a\u2028b\u2029c\u0085d"), R"("a\u{2028}b\u{2029}c\u{85}d")");
}

// Whatever a terminal would obey, or break a line at, is shown escaped.
TEST(UtilTerminalSafe, EscapesControlsAndLineBreaks) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"plain ä € 𝄞 text", "plain ä € 𝄞 text"},
      {"line\nfeed\rreturn\ttab", "line\\u{a}feed\\u{d}return\\u{9}tab"},
      {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}"},
      {{"nul\0del\x7f", 8}, "nul\\u{0}del\\u{7f}"},
      {"next\u0085line\u009b2J", "next\\u{85}line\\u{9b}2J"},
      {"line\u2028separator\u2029paragraph", "line\\u{2028}separator\\u{2029}paragraph"},
      {"\u2027\u202a\u00a0", "\u2027\u202a\u00a0"},          // neighbours stay
      {"bad \xc2 byte \xe2\x80", "bad \ufffd byte \ufffd"},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Quoted so that a failing row does not send its own control characters to the terminal.
    SCOPED_TRACE(debug_quote(c.text));
    EXPECT_EQ(terminal_safe(c.text), c.want);
  }
}

}  // namespace
}  // namespace corvane::util
