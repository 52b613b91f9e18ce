/*
 * Runs the static file replies against two small tables, one with a client and one empty, so that
 * results don't depend on what was built into the program. The tests follow a target through
 * lookup, fallback to the page and fallback to the stub, and check the headers on each route. Only
 * the last test reads the real embedded table, to check its order.
 */
#include "webserver/assets/static_files.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::webserver::assets {
namespace {

// Sorted by path, as the generated table is.
constexpr AssetFile kClient[] = {
    {"a..b.js", "dots"},
    {"assets/app-1234.js", "script"},
    {"favicon.svg", "<svg/>"},
    {"index.html", "<html>page</html>"},
    {"manifest.webmanifest", "{}"},
    {"sw.js", "worker"},
};
// Both views are shared by the tests and never changed; kClient must stay sorted by path, or
// lookups miss entries.
const Assets kWithClient{kClient};
const Assets kWithoutClient{std::span<const AssetFile>{}};

// Gives access by name where the order sent doesn't matter. Indexing a missing name yields an
// empty string, so a lost header shows up as a failed comparison.
std::map<std::string, std::string> headers_of(const StaticReply& r) { return {r.headers.begin(), r.headers.end()}; }

TEST(Assets, LookupIsExactCaseSensitiveAndTakesBackslashesAsSlashes) {
  EXPECT_EQ(kWithClient.get("sw.js"), "worker");
  EXPECT_EQ(kWithClient.get("assets\\app-1234.js"), "script");
  EXPECT_EQ(kWithClient.get("SW.js"), std::nullopt);
  // The search lands on "sw.js", the first path not below "sw.j"; only the final equality check
  // turns it into a miss.
  EXPECT_EQ(kWithClient.get("sw.j"), std::nullopt);
  EXPECT_EQ(kWithClient.get(""), std::nullopt);
  // Sorts after every path, so the search ends at the table's end, which must not be read.
  EXPECT_EQ(kWithClient.get("zz"), std::nullopt);
}

TEST(ServeStatic, Table) {
  struct Case {
    std::string_view target;
    unsigned status;
    std::string_view type, body;
  };
  // Targets are matched as they arrive, without decoding: "/sw.js%2Fx" is simply an unknown name
  // and gets the page, while "/a%2F..%2Fsw.js" is refused because its two dots are literal.
  // "/a..b.js" names a file that is in the table, which shows that the refusal comes before the
  // lookup.
  const Case cases[] = {
      {"/", 200, "text/html", "<html>page</html>"},
      {"", 200, "text/html", "<html>page</html>"},
      {"/index.html", 200, "text/html", "<html>page</html>"},
      {"/sw.js", 200, "text/javascript", "worker"},
      {"/manifest.webmanifest", 200, "application/manifest+json", "{}"},
      {"//favicon.svg", 200, "image/svg+xml", "<svg/>"},
      {"///sw.js?x=1", 200, "text/javascript", "worker"},
      {"/assets/app-1234.js", 200, "text/javascript", "script"},
      // Misses fall back to the page, which routes itself.
      {"/assets/gone-0000.js", 200, "text/html", "<html>page</html>"},
      {"/favicon.ico", 200, "text/html", "<html>page</html>"},
      {"/Index.html", 200, "text/html", "<html>page</html>"},
      {"/settings", 200, "text/html", "<html>page</html>"},
      {"/?token=abc&convo=42", 200, "text/html", "<html>page</html>"},
      {"/sw.js%2Fx", 200, "text/html", "<html>page</html>"},
      {"/a%2F..%2Fsw.js", 404, "text/plain; charset=utf-8", "not found"},
      // ".." anywhere is refused, even where a file has that name.
      {"/a/../b", 404, "text/plain; charset=utf-8", "not found"},
      {"/x/../index.html", 404, "text/plain; charset=utf-8", "not found"},
      {"/assets/..", 404, "text/plain; charset=utf-8", "not found"},
      {"/a..b.js", 404, "text/plain; charset=utf-8", "not found"},
      {"/../sw.js", 404, "text/plain; charset=utf-8", "not found"},
      // ".." only in the query is no path step.
      {"/sw.js?next=..", 200, "text/javascript", "worker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = serve_static(kWithClient, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(headers_of(r)["Content-Type"], c.type);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(ServeStatic, EveryAnswerForbidsSniffingAndForeignScripts) {
  // With the empty table the first three targets give the stub and the last one the 404, so all
  // kinds of reply are covered.
  for (const auto* assets : {&kWithClient, &kWithoutClient}) {
    for (std::string_view target : {"/", "/sw.js", "/assets/app-1234.js", "/a/../b"}) {
      SCOPED_TRACE(target);
      auto h = headers_of(serve_static(*assets, target));
      EXPECT_EQ(h["X-Content-Type-Options"], "nosniff");
      const auto& csp = h["Content-Security-Policy"];
      // The semicolon is part of the search text: it proves that 'self' is the only script source,
      // as an added one would stand before it.
      EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
      EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
      EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
      EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
    }
  }
}

TEST(ServeStatic, OnlyHashedBuildFilesMayBeKept) {
  EXPECT_EQ(headers_of(serve_static(kWithClient, "/assets/app-1234.js"))["Cache-Control"],
            "public, max-age=31536000, immutable");
  // "/settings" is no file; it is answered with index.html, so it takes that file's cache rule. A
  // kept page would go on naming the hashed files of an older build.
  for (std::string_view target : {"/", "/settings", "/index.html", "/sw.js", "/manifest.webmanifest"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(headers_of(serve_static(kWithClient, target))["Cache-Control"], "no-cache");
  }
}

TEST(ServeStatic, WithoutTheClientEveryPageIsTheStub) {
  // Even "/sw.js" gets the HTML stub, since neither the file nor index.html is there.
  for (std::string_view target : {"/", "/index.html", "/sw.js", "/settings?x=1"}) {
    SCOPED_TRACE(target);
    auto r = serve_static(kWithoutClient, target);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(headers_of(r)["Content-Type"], "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>Corvane — Web UI not built</title>"), std::string_view::npos);
    EXPECT_NE(r.body.find("<h1>Corvane — Web UI not built</h1>"), std::string_view::npos);
  }
  // The path check doesn't depend on the table, so a target with ".." is still 404 and not the
  // stub.
  EXPECT_EQ(serve_static(kWithoutClient, "/a/../b").status, 404u);
}

TEST(MediaType, ByLastExtensionOfTheLastSegmentInAnyCase) {
  // "x.tar.png" goes by its last dot, "dir.js/file" has a dot only in a directory name, and
  // "trailing." has an empty extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html"},
      {"a/b.CSS", "text/css"},
      {"x.tar.png", "image/png"},
      {"logo.Svg", "image/svg+xml"},
      {"dir.js/file", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"weird.zzz", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(media_type_of(path), type);
  }
}

// The generated table must be in the order the lookup halves by.
TEST(Assets, EveryEmbeddedFileIsFoundByItsPath) {
  // In a program built without the client the table is empty and the loop checks nothing.
  auto assets = Assets::embedded();
  for (const auto& f : assets.files()) {
    SCOPED_TRACE(f.path);
    auto got = assets.get(f.path);
    ASSERT_TRUE(got.has_value());
    // Compares addresses, not contents, so the lookup must return this very entry and not another
    // file with equal bytes.
    EXPECT_EQ(got->data(), f.bytes.data());
  }
}

}  // namespace
}  // namespace corvane::webserver::assets
