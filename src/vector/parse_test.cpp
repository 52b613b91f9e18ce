/*
 * Checks how files are told apart by extension and what text or error comes back for them. The
 * fixture writes small files into a temporary folder, the tests pass their paths to extract_text,
 * and the result is compared with the expected text, message or error kind. The last test covers
 * files just over the size cap.
 */
#include "vector/parse.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "vector/vector_test_support.h"

namespace corvane::vector::parse {
namespace {

namespace fs = std::filesystem;
using corvane::test::write_file;

TEST(ParseExtension, NamesAndSupport) {
  struct Case {
    const char* path;
    const char* extension;
    bool supported;
  };
  // The part after the last dot counts, and only within the last path component: archive.tar.gz
  // gives "gz", while dir.d/file gives "". Lower-casing touches ASCII letters alone, so ÉXE
  // becomes Éxe.
  const Case cases[] = {
      {"Report.PDF", "pdf", true}, {"notes.MD", "md", true},        {"a/b/c.docx", "docx", true},
      {"page.Htm", "htm", true},   {".bashrc", "", false},          {"Makefile", "", false},
      {"notes.", "", false},       {"archive.tar.gz", "gz", false}, {"..", "", false},
      {"x.ÉXE", "Éxe", false},     {"main.cpp", "cpp", true},       {"dir.d/file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extension_of(c.path), c.extension);
    EXPECT_EQ(is_supported(c.path), c.supported);
  }
}

class ParseTest : public testing::Test {
 protected:
  fs::path file(const std::string& name, std::string_view bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  corvane::test::TempDir dir_;
};

TEST_F(ParseTest, ExtractsEachKind) {
  // value_or("?") turns a failure into a text that no case here expects, so it shows up as a
  // mismatch. The byte order mark and the CR LF must come through unchanged.
  EXPECT_EQ(extract_text(file("a.md", "\xEF\xBB\xBF# Title\r\n")).value_or("?"), "\xEF\xBB\xBF# Title\r\n");
  EXPECT_EQ(extract_text(file("empty.txt", "")).value_or("?"), "");
  // Every page ends in a line feed, an empty one too.
  EXPECT_EQ(extract_text(file("three.pdf", corvane::test::make_pdf({"a", "", "b"}))).value_or("?"), "a\n\nb\n");
  EXPECT_EQ(extract_text(file("doc.docx", test::make_docx({"First paragraph", "Second & last"}))).value_or("?"),
            "First paragraph\nSecond & last\n");
  // An inline tag adds no space or line break, and the script's body is dropped along with its
  // tags.
  EXPECT_EQ(extract_text(file("p.html", "<p>Hi <b>there</b></p><script>x()</script>")).value_or("?"), "Hi there");
}

TEST_F(ParseTest, Failures) {
  const auto text_of = [](const std::expected<std::string, ParseError>& r) {
    return r ? "ok: " + *r : r.error().to_string();
  };
  const fs::path latin1 = file("latin1.txt", "caf\xE9");
  EXPECT_EQ(text_of(extract_text(latin1)),
            "failed to read " + latin1.string() + ": stream did not contain valid UTF-8");
  // Neither this file nor Makefile exists in the folder, so these two cases also show that the
  // extension is judged before the file is opened.
  EXPECT_EQ(text_of(extract_text(dir_ / "archive.tar.gz")), "unsupported file type: gz");
  EXPECT_EQ(text_of(extract_text(dir_ / "Makefile")), "unsupported file type: ");
  EXPECT_EQ(text_of(extract_text(dir_ / "missing.md")),
            "failed to read " + (dir_ / "missing.md").string() + ": No such file or directory (os error 2)");
  // For these two kinds even a missing file is reported under the format's own error kind, not as
  // the read failure above.
  EXPECT_EQ(extract_text(dir_ / "missing.pdf").error().kind, ParseError::Kind::Pdf);
  EXPECT_EQ(extract_text(dir_ / "missing.docx").error().kind, ParseError::Kind::Docx);

  const fs::path bad_pdf = file("bad.pdf", "%PDF-1.7\n" + std::string(2000, '\x7f'));
  EXPECT_EQ(text_of(extract_text(bad_pdf)),
            "failed to extract PDF text from " + bad_pdf.string() + ": the file is damaged or not a PDF");
  const fs::path not_zip = file("bad.docx", "PK but not really a zip");
  EXPECT_TRUE(
      text_of(extract_text(not_zip))
          .starts_with("failed to extract DOCX text from " + not_zip.string() + ": not a DOCX (ZIP) archive: "));
}

TEST_F(ParseTest, FilesOverTheCapAreRefusedUnread) {
  // Sparse: the size is there, the bytes cost nothing.
  for (const char* name : {"huge.txt", "huge.pdf", "huge.docx"}) {
    SCOPED_TRACE(name);
    const fs::path path = file(name, "");
    // One byte past the cap: 64 MiB is 67108864, so the file grows to 67108865 bytes, all zero.
    // Zeros are valid UTF-8, so without the size check huge.txt would be accepted.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxFileBytes + 1)), 0);
    auto r = extract_text(path);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().source.find("over the limit of " + std::to_string(kMaxFileBytes) + " bytes"), std::string::npos)
        << r.error().to_string();
  }
}

}  // namespace
}  // namespace corvane::vector::parse
