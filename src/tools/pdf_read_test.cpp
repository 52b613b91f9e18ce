/*
 * Checks the exact texts the PDF tool returns, for readable documents, page ranges, unreadable
 * files and long documents. Most inputs are generated into the scratch workspace by `make_pdf` or
 * written as raw bytes; the encrypted one is a stored fixture. Every case goes through the tool's
 * JSON call, so argument parsing is covered along with the reading.
 */
#include "tools/pdf_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/pdf_fixture.h"
#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

using test::make_pdf;
using test::write_file;

class PdfReadTest : public test::ToolTest {
 protected:
  PdfReadTool tool_{workspace()};
};

TEST_F(PdfReadTest, PagesAndRanges) {
  // The empty middle page has no text and so must give the "no text" note while still being
  // counted.
  write_file(path("doc.pdf"), make_pdf({"Hello page one", "", "Third page here"}));
  struct Case {
    std::string arguments;
    std::string want;
  };
  const Case cases[] = {
      {R"({"path":"doc.pdf"})",
       "--- page 1 of 3 ---\nHello page one\n\n--- page 2 of 3 ---\n(no text on this page — it may be a scanned image)\n\n"
       "--- page 3 of 3 ---\nThird page here"},
      {R"({"path":"doc.pdf","first_page":3})", "--- page 3 of 3 ---\nThird page here"},
      {R"({"path":"doc.pdf","first_page":1,"last_page":1})", "--- page 1 of 3 ---\nHello page one"},
      {R"({"path":"doc.pdf","first_page":4})", "error: first_page 4 is past the end of {f}, which has 3 pages"},
      {R"({"path":"doc.pdf","first_page":2,"last_page":1})", "error: last_page 1 is before first_page 2"},
      {R"({"path":"doc.pdf","first_page":0})", "error: first_page counts from 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string want = c.want;
    // The full path of the file is known only at run time, so the table holds `{f}` and the loop
    // puts the shown path in.
    if (auto at = want.find("{f}"); at != std::string::npos) want.replace(at, 3, shown("doc.pdf"));
    EXPECT_EQ(call(tool_, c.arguments), want);
  }
}

TEST_F(PdfReadTest, BrokenAndHostileFilesGiveResultTexts) {
  const std::string pdf = make_pdf({"Hello page one"});
  write_file(path("text.pdf"), "just text, named like a PDF");
  // The header is present, so this file passes the tool's own check and it is the parser that has
  // to refuse it.
  write_file(path("garbage.pdf"), "%PDF-1.7\n" + std::string(5000, '\x7f'));
  // Half a file loses its end, where a PDF keeps the trailer that leads a reader to its objects.
  write_file(path("half.pdf"), pdf.substr(0, pdf.size() / 2));
  // The length is given because a string built from the bare literal would end at the first NUL
  // byte.
  write_file(path("nul.pdf"), std::string("%PDF-1.4\n\0\0\0obj << /Type /Catalog /Pages 999 0 R", 44));

  EXPECT_EQ(call(tool_, R"({"path":"text.pdf"})"),
            "error: " + shown("text.pdf") + " is not a PDF file (no %PDF- header) — read text files with file_read");
  EXPECT_EQ(call(tool_, R"({"path":"garbage.pdf"})"),
            "error: " + shown("garbage.pdf") + " could not be parsed as a PDF: the file is damaged or not a PDF");
  for (const char* name : {"half.pdf", "nul.pdf"}) {
    EXPECT_EQ(call(tool_, std::string(R"({"path":")") + name + "\"}"),
              "error: " + shown(name) + " could not be parsed as a PDF: the file is damaged or not a PDF");
  }
  EXPECT_EQ(call(tool_, R"({"path":"missing.pdf"})"), "error: " + shown("missing.pdf") + " does not exist");

  write_file(path("huge.pdf"), "");
  // One byte over the cap: 64 × 1048576 = 67108864, plus 1. The file has no PDF header either, so
  // the expected size message also shows that the size is checked first.
  std::filesystem::resize_file(path("huge.pdf"), kPdfMaxFileBytes + 1);
  EXPECT_EQ(call(tool_, R"({"path":"huge.pdf"})"),
            "error: " + shown("huge.pdf") + " is 67108865 bytes, over the limit of 67108864 bytes");
}

// The fixture lies in the test data directory, and the error must show the path as it was passed.
TEST_F(PdfReadTest, APasswordProtectedFileIsRefused) {
  // Made from make_pdf's output with `qpdf --encrypt user owner 256 --`.
  EXPECT_EQ(call(tool_, std::string(R"({"path":")") + CORVANE_TOOLS_TESTDATA + R"(/encrypted.pdf"})"),
            std::string("error: ") + CORVANE_TOOLS_TESTDATA +
                "/encrypted.pdf is protected by a password; pdf_read cannot open it");
}

TEST_F(PdfReadTest, LongDocumentsStopWithWhereToGoOn) {
  std::vector<std::string> pages;
  const std::string line(100, 'x');
  // Each page adds about 126 bytes with its header, so 500 pages come to some 63,000 bytes. That
  // is far below the 262144-byte output limit, which makes the page limit the one that stops the
  // call.
  for (int i = 0; i < 600; ++i) pages.push_back(line);
  write_file(path("long.pdf"), make_pdf(pages));
  const std::string out = call(tool_, R"({"path":"long.pdf"})");
  EXPECT_TRUE(out.ends_with("\n[stopped before page 501 of 600 — pass first_page 501 to read on]"))
      << out.substr(out.size() - 100);
  EXPECT_NE(out.find("--- page 500 of 600 ---"), std::string::npos);
}

}  // namespace
}  // namespace corvane::tools
