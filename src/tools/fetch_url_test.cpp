/*
 * Runs the URL-fetching tool against a test HTTP server and compares the text it hands back. The
 * fixture registers one route per kind of reply before each test body runs, and two tool instances
 * that differ only in whether POST is allowed send their requests there. Success and failure both
 * arrive as a single string, so the tests compare the whole text where it is fixed and only its
 * start where the tail depends on the cause of a failure.
 */
#include "tools/fetch_url.h"

#include <gtest/gtest.h>

#include <chrono>

#include "llm/tool_definition.h"
#include "testing/http_test_server.h"
#include "tools/tools_test_support.h"
#include "util/version.h"

namespace corvane::tools {
namespace {

using namespace std::chrono_literals;

// The 10 s read timeout bounds the wait on a server that sends nothing, as /silent does. It is
// longer than the 2 s given to the tools in WebLimits.
net::HttpClient test_client() { return net::ClientBuilder().connect_timeout(5s).read_timeout(10s).build(); }

// The status defaults to 200. /missing passes 404 to show that an error status is still an
// ordinary result with its headers and body, not an "error:" text.
test::Reply typed(std::string body, std::string type, int status = 200) {
  test::Reply r = test::Reply::text(std::move(body), status);
  r.headers.emplace_back("Content-Type", std::move(type));
  return r;
}

class FetchUrlTest : public test::ToolTest {
 protected:
  void SetUp() override {
    server_.route("/json", [](const test::ReceivedRequest&) { return typed(R"({"ok":true})", "application/json"); });
    // 0xE9 is é in ISO-8859-1 but not valid UTF-8 here. The expected result holds C3 A9 instead,
    // so the case passes only if the charset parameter decides the decoding.
    server_.route("/latin1",
                  [](const test::ReceivedRequest&) { return typed("caf\xE9", "text/plain; charset=iso-8859-1"); });
    server_.route("/png", [](const test::ReceivedRequest&) {
      // The explicit length is needed because the literal holds NUL bytes, where a plain const
      // char* conversion would stop. Eight signature bytes and two NULs make the 10 bytes that the
      // result reports.
      return typed(std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png");
    });
    server_.route("/octets", [](const test::ReceivedRequest&) {
      // Length 3 keeps the NUL and the b after it; without it the body would be just "a" and the
      // reported size would be wrong.
      return typed(std::string("a\0b", 3), "application/octet-stream");
    });
    server_.route("/missing", [](const test::ReceivedRequest&) { return typed("no such thing", "text/plain", 404); });
    // The redirect target is relative, and the result gains a "URL:" line with the final address.
    // The cases without a redirect expect no such line.
    server_.route("/moved", [](const test::ReceivedRequest&) { return test::Reply::redirect(302, "/json"); });
    // A redirect can change the scheme after the first URL has passed its check. The expected
    // result is a failed fetch, so the http/https rule has to hold for the hop as well.
    server_.route("/to-file",
                  [](const test::ReceivedRequest&) { return test::Reply::redirect(302, "file:///etc/passwd"); });
    // Five times the 10000-byte cap, sent as one complete body, so the cut note can give the full
    // size of 50000 bytes.
    server_.route("/big", [](const test::ReceivedRequest&) { return typed(std::string(50000, 'b'), "text/plain"); });
    server_.route("/endless", [](const test::ReceivedRequest&) {
      test::Reply r = typed("", "text/plain");
      // One piece of 8000 bytes stays under the 10000-byte cap and the second takes the total to
      // 16000, so the cap is crossed in the middle of a later piece. The full size is unknown at
      // that point, hence "more than 10000 bytes" in the expected text.
      r.pieces.push_back({0ms, std::string(8000, 'e')});
      r.pieces.push_back({10ms, std::string(8000, 'e')});
      r.finish = false;  // a body that never ends: reading stops at the cap
      return r;
    });
    server_.route("/silent", [](const test::ReceivedRequest&) { return test::Reply::silence(); });
    // Method, content type and body are joined by single spaces, with "-" for a missing type. A
    // GET with neither therefore comes back as "GET - ", trailing space included.
    server_.route("/echo", [](const test::ReceivedRequest& r) {
      return typed(r.method + " " + r.header("content-type").value_or("-") + " " + r.body, "text/plain");
    });
  }

  std::string url(std::string_view path) const { return server_.url(path); }
  std::string fetch(FetchUrlTool& tool, std::string arguments) { return call(tool, std::move(arguments)); }

  // Declared before the tools, so it is destroyed after them: the clients are gone before the
  // server goes away.
  test::HttpTestServer server_;
  // Both tools get the same limits, so a difference in behaviour between them comes from the POST
  // flag alone. The 10000 is the body cap that /big and /endless run into.
  FetchUrlTool get_only_{test_client(), false, WebLimits{2s, 10000}};
  FetchUrlTool with_post_{test_client(), true, WebLimits{2s, 10000}};
};

TEST_F(FetchUrlTest, ResponsesAsText) {
  struct Case {
    std::string path;
    std::string want;  // {u}: the server's address
  };
  const Case cases[] = {
      {"/json", "HTTP 200\nContent-Type: application/json\n\n{\"ok\":true}"},
      {"/latin1", "HTTP 200\nContent-Type: text/plain; charset=iso-8859-1\n\ncaf\xC3\xA9"},
      {"/png", "HTTP 200\nContent-Type: image/png\n\n[binary body of 10 bytes (image/png), not shown]"},
      {"/octets",
       "HTTP 200\nContent-Type: application/octet-stream\n\n[binary body of 3 bytes (application/octet-stream), not shown]"},
      {"/missing", "HTTP 404\nContent-Type: text/plain\n\nno such thing"},
      {"/moved", "HTTP 200\nURL: {u}/json\nContent-Type: application/json\n\n{\"ok\":true}"},
      {"/big", "HTTP 200\nContent-Type: text/plain\n\n" + std::string(10000, 'b') +
                   "\n\n[cut: showing the first 10000 bytes of 50000 bytes]"},
      {"/endless", "HTTP 200\nContent-Type: text/plain\n\n" + std::string(10000, 'e') +
                       "\n\n[cut: showing the first 10000 bytes of more than 10000 bytes]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string want = c.want;
    // The server's address is known only at run time, so the table carries a placeholder. Only the
    // first {u} is replaced; a case that needs two would need a loop here.
    if (auto at = want.find("{u}"); at != std::string::npos) want.replace(at, 3, server_.url(""));
    const std::string got = fetch(get_only_, R"({"url":")" + url(c.path) + "\"}");
    EXPECT_EQ(got, want);
  }
}

TEST_F(FetchUrlTest, RefusalsAndFailuresAreResultTexts) {
  struct Case {
    std::string arguments;
    std::string want;  // the start of the result
  };
  // The "#part" case is the one that expects a success: a fragment does not stop the fetch. Port
  // 99999 is above the highest possible port, 65535, and so fails as a malformed URL, not as a
  // failed connection.
  const Case cases[] = {
      {R"({"url":"file:///etc/passwd"})",
       "error: only http and https URLs can be fetched, not file: — read local files with file_read"},
      {R"({"url":"ftp://example.com/x"})", "error: only http and https URLs can be fetched, not ftp:"},
      {R"({"url":"example.com/page"})", "error: example.com/page is not an absolute URL — give it with its scheme"},
      {R"({"url":"http://"})", "error: http:// has no host"},
      {R"({"url":"https://user@:8443/path"})", "error: https://user@:8443/path has no host"},
      {R"({"url":"https://exa mple.com/"})", "error: https://exa mple.com/ is not an absolute URL"},
      {R"({"url":"https://example.com:99999/"})", "error: https://example.com:99999/ is not an absolute URL"},
      {R"({"url":")" + url("/json") + R"(#part"})", "HTTP 200"},
      {R"({"url":")" + url("/json") + R"(","method":"POST","body":"{}"})",
       "error: POST is disabled; set `fetch_url.allow_post: true` in config.yaml"},
      {R"({"url":")" + url("/json") + R"(","method":"DELETE"})", "error: method must be GET or POST"},
      {R"({"url":")" + url("/json") + R"(","body":"x"})", "error: a body is sent only with method POST"},
      {R"({"url":")" + url("/to-file") + R"("})", "error: fetching " + url("/to-file") + " failed: "},
      {R"({"url":")" + url("/silent") + R"("})", "error: fetching " + url("/silent") + " failed: "},
      {R"({"url":"http://127.0.0.1:1/"})", "error: fetching http://127.0.0.1:1/ failed: "},
      {R"({})", "error: invalid arguments: missing field `url`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string got = fetch(get_only_, c.arguments);
    // What follows "failed: " depends on the cause, so only the start is compared, and the full
    // text is printed on a mismatch.
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
}

TEST_F(FetchUrlTest, PostWhenTheProfileAllowsIt) {
  // The method is given in lower case and reaches the server as POST. No content_type is given, so
  // the echoed application/json is the tool's default for a body.
  EXPECT_EQ(fetch(with_post_, R"({"url":")" + url("/echo") + R"(","method":"post","body":"{\"a\":1}"})"),
            "HTTP 200\nContent-Type: text/plain\n\nPOST application/json {\"a\":1}");
  EXPECT_EQ(
      fetch(with_post_, R"({"url":")" + url("/echo") +
                            R"(","method":"POST","body":"a=1","content_type":"application/x-www-form-urlencoded"})"),
      "HTTP 200\nContent-Type: text/plain\n\nPOST application/x-www-form-urlencoded a=1");
  EXPECT_EQ(fetch(with_post_, R"({"url":")" + url("/echo") + R"("})"), "HTTP 200\nContent-Type: text/plain\n\nGET - ");

  // Only a tool that may POST offers the parameters for it.
  EXPECT_TRUE(with_post_.definition().parameters["properties"].contains("method"));
  EXPECT_FALSE(get_only_.definition().parameters["properties"].contains("method"));
  EXPECT_FALSE(get_only_.definition().parameters["properties"].contains("body"));
  const auto requests = server_.requests();
  // An ASSERT, not an EXPECT, because front() on an empty container is undefined and the test must
  // stop here.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("user-agent"), "corvane/" + std::string(util::kVersion));
}

}  // namespace
}  // namespace corvane::tools
