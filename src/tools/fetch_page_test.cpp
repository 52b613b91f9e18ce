/*
 * Runs the page tool against a local HTTP server with fixed routes and compares the whole text the
 * model would get. One table covers conversion, redirects, charsets, missing types and refusals.
 * The other test covers the two size limits, each with its own closing note, and a URL that is not
 * http.
 */
#include "tools/fetch_page.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/http_test_server.h"
#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

using namespace std::chrono_literals;

// An empty `type` adds no Content-Type header, which "/untyped" relies on to have its body
// examined.
test::Reply typed(std::string body, std::string type, int status = 200) {
  test::Reply r = test::Reply::text(std::move(body), status);
  if (!type.empty()) r.headers.emplace_back("Content-Type", std::move(type));
  return r;
}

class FetchPageTest : public test::ToolTest {
 protected:
  void SetUp() override {
    // The script, the navigation and the footer must all be missing from the result, and "part2"
    // must become a full link.
    server_.route("/article", [](const test::ReceivedRequest&) {
      return typed(
          "<!doctype html><html><head><title>Guide</title><script>track()</script></head><body>"
          "<nav><a href=\"/\">Home</a></nav><main><h1>Guide</h1><p>Read <a href=\"part2\">part two</a>.</p></main>"
          "<footer>(c)</footer></body></html>",
          "text/html; charset=utf-8");
    });
    server_.route("/docs/old", [](const test::ReceivedRequest&) { return test::Reply::redirect(301, "/docs/new/"); });
    server_.route("/docs/new/", [](const test::ReceivedRequest&) {
      return typed("<title>New</title><p><a href=\"x\">x</a></p>", "text/html");
    });
    // The header names no charset, so \xE9 and \xE8 can be read correctly only through the meta
    // tag.
    server_.route("/latin1", [](const test::ReceivedRequest&) {
      return typed(
          "<html><head><meta charset=\"iso-8859-1\"><title>Caf\xE9</title></head><body><p>cr\xE8me</p></body></html>",
          "text/html");
    });
    server_.route("/untyped", [](const test::ReceivedRequest&) { return typed("<!DOCTYPE html><p>sniffed</p>", ""); });
    server_.route("/plain", [](const test::ReceivedRequest&) { return typed("just text", "text/plain"); });
    server_.route("/pdf", [](const test::ReceivedRequest&) { return typed("%PDF-1.4", "application/pdf"); });
    server_.route("/zip", [](const test::ReceivedRequest&) { return typed("PK\x03\x04", "application/zip"); });
    server_.route("/script-only", [](const test::ReceivedRequest&) {
      return typed("<html><body><div id=app></div><script>render()</script></body></html>", "text/html");
    });
    server_.route("/gone", [](const test::ReceivedRequest&) { return typed("<p>gone</p>", "text/html", 410); });
    // 3000 paragraphs of 67 bytes make about 201,000 bytes of HTML with 180,000 bytes of text.
    // That is under tool_'s download cap of 1 MiB but over the text limit of 102,400 bytes, so the
    // text limit is what cuts it.
    server_.route("/long", [](const test::ReceivedRequest&) {
      std::string html = "<title>Long</title>";
      for (int i = 0; i < 3000; ++i) html += "<p>" + std::string(60, 'p') + "</p>";
      return typed(std::move(html), "text/html");
    });
  }

  test::HttpTestServer server_;
  // Tighter than the tool's defaults: 2 seconds in all and a body of 1 MiB.
  FetchPageTool tool_{net::ClientBuilder().connect_timeout(5s).read_timeout(10s).build(), WebLimits{2s, 1u << 20}};
};

TEST_F(FetchPageTest, PagesAsMarkdown) {
  struct Case {
    std::string path;
    std::string want;  // {u}: the server's address
  };
  const Case cases[] = {
      // the title is not repeated above a heading that says it
      {"/article", "URL: {u}/article\n\n# Guide\n\nRead [part two]({u}/part2)."},
      {"/docs/old", "# New\nURL: {u}/docs/new/\n\n[x]({u}/docs/new/x)"},
      {"/latin1", "# Caf\xC3\xA9\nURL: {u}/latin1\n\ncr\xC3\xA8me"},
      {"/untyped", "URL: {u}/untyped\n\nsniffed"},
      {"/plain", "URL: {u}/plain\n\njust text"},
      {"/script-only", "URL: {u}/script-only\n\n(the page has no readable text — it may be built by scripts)"},
      {"/pdf",
       "error: {u}/pdf is application/pdf, not a web page — download it with the shell and read it with pdf_read"},
      {"/zip", "error: {u}/zip is application/zip, not a web page — fetch_page reads web pages"},
      {"/gone", "error: {u}/gone answered HTTP 410"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string want = c.want;
    // Replaces one "{u}" per round, 3 being its length, and searches again from the start. It ends
    // because the server's address contains no "{u}".
    for (auto at = want.find("{u}"); at != std::string::npos; at = want.find("{u}"))
      want.replace(at, 3, server_.url(""));
    // A refusal arrives as text with "error: " in front, so results and errors share one table.
    EXPECT_EQ(call(tool_, R"({"url":")" + server_.url(c.path) + "\"}"), want);
  }
}

TEST_F(FetchPageTest, LongPagesAndLimits) {
  const std::string out = call(tool_, R"({"url":")" + server_.url("/long") + "\"}");
  EXPECT_TRUE(out.ends_with(" bytes of page text]")) << out.substr(out.size() - 100);
  // The 100 spare bytes are for the note, which is added after the text has been cut to the limit.
  EXPECT_LE(out.size(), kPageMaxTextBytes + 100);

  // With a cap of 4000 bytes the download stops long before the text limit, so the other note is
  // expected.
  FetchPageTool small(net::ClientBuilder().build(), WebLimits{2s, 4000});
  const std::string cut = call(small, R"({"url":")" + server_.url("/long") + "\"}");
  EXPECT_TRUE(cut.ends_with("\n\n[cut: the page is longer than 4000 bytes; only its start was read]")) << cut;

  // The scheme is refused before any request, and the message names the tool to use instead.
  EXPECT_EQ(call(tool_, R"({"url":"file:///etc/hosts"})"),
            "error: only http and https URLs can be fetched, not file: — read local files with file_read");
}

}  // namespace
}  // namespace corvane::tools
