/*
 * Calls the upload routes directly, without a server, against stores in a temporary directory. A
 * table sends uploads through upload_handler() and checks the answer, whether the body was read
 * and what was left on disk. Further tests store a file and fetch it again, provoke failed
 * fetches, and pin the media type table and the file name encoding.
 */
#include "webserver/upload_handlers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;
// Equals the fixture's file limit, so kMiB bytes must be stored and kMiB + 1 refused.
constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kConvo = "6f1c9a2e-3b4d-4e5f-8a6b-7c8d9e0f1a2b";

// Yields the bytes in pieces as large as the caller's buffer, then 0 for the end: "hello" with a
// buffer of 4 gives 4, 1, 0. `touched` is set by any call, even one that yields nothing.
state::UploadStore::Reader reader_of(std::string bytes, bool* touched = nullptr) {
  auto data = std::make_shared<std::string>(std::move(bytes));
  // Held by pointer so that copies of the reader share one position, and because the lambda's own
  // captures are const.
  auto at = std::make_shared<std::size_t>(0);
  return [=](std::span<char> buf) -> std::expected<std::size_t, std::string> {
    if (touched) *touched = true;
    const std::size_t n = std::min(buf.size(), data->size() - *at);
    std::copy_n(data->data() + *at, n, buf.data());
    *at += n;
    return n;
  };
}

// Works for both kinds of response. Reading a file body moves the descriptor's offset, so a second
// call would return nothing.
std::string read_body(Response& r) {
  if (!r.body_file) return r.body;
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(r.body_file.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

class UploadRoutesTest : public testing::Test {
 protected:
  UploadRequestHead head(std::string_view query, std::optional<std::string_view> type = "application/octet-stream",
                         std::optional<std::string_view> length = std::nullopt) {
    // The head holds only views, and callers pass temporary strings, so the query is kept in the
    // fixture. A second call overwrites it and spoils the earlier head. The type and length are
    // not kept: their strings must outlive the head.
    query_ = query;
    return {query_, type, length};
  }
  std::string query_;
  test::TempDir dir_;
  // Built from dir_, so it must be declared after it. The 1 is the file limit in MB that the cases
  // below test.
  state::UploadStore store_{dir_ / "uploads", config::UploadsConfig{1, 10}};
};

TEST_F(UploadRoutesTest, UploadCases) {
  // Decodes to "a b,txt.txt", the name that the error texts below contain: "+" is a blank and %2C
  // a comma.
  const std::string q = "convo=" + kConvo + "&name=a+b%2Ctxt.txt";
  const std::string limit_text = std::to_string(kMiB);
  const std::string over_text = std::to_string(kMiB + 1);
  struct Case {
    std::string label;
    std::string query;
    std::optional<std::string> type, length;
    std::string body;
    unsigned status;
    std::string reply;  // exact, or a prefix ending in "…"
    bool body_read = true;
  };
  // An empty {} for type or length means that the request has no such header. The two lengths that
  // are no plain number must act like a missing one and not cause a refusal.
  const Case cases[] = {
      {"stored", q, "application/octet-stream", "5", "hello", 200, "{\"id\":\"…"},
      {"type with case and parameters", q, "APPLICATION/octet-stream ; charset=x", {}, "x", 200, "{\"id\":\"…"},
      {"another type",
       q,
       "text/plain",
       {},
       "x",
       415,
       R"({"error":"Content-Type must be application/octet-stream"})",
       false},
      {"a longer type",
       q,
       "application/octet-streams",
       {},
       "x",
       415,
       R"({"error":"Content-Type must be application/octet-stream"})",
       false},
      {"no type", q, {}, {}, "x", 415, R"({"error":"Content-Type must be application/octet-stream"})", false},
      {"non-ASCII type",
       q,
       "application/octet-stream\xc3\xa9",
       {},
       "x",
       415,
       R"({"error":"Content-Type must be application/octet-stream"})",
       false},
      {"length of exactly the limit", q, "application/octet-stream", limit_text, std::string(kMiB, 'z'), 200,
       "{\"id\":\"…"},
      {"declared one byte over: refused before the body", q, "application/octet-stream", over_text, "", 413,
       R"({"error":"a b,txt.txt is larger than 1 MB"})", false},
      {"a length that is no number is ignored", q, "application/octet-stream", "abc", "fits", 200, "{\"id\":\"…"},
      {"a negative length is ignored", q, "application/octet-stream", "-1", "fits", 200, "{\"id\":\"…"},
      {"over the limit without a length",
       q,
       "application/octet-stream",
       {},
       std::string(kMiB + 1, 'z'),
       413,
       R"({"error":"a b,txt.txt is larger than 1 MB"})"},
      {"declared 10, got 9", q, "application/octet-stream", "10", "123456789", 400,
       R"({"error":"upload body length mismatch: got 9 bytes, expected 10"})"},
      {"an extra key", q + "&extra=1", "application/octet-stream", {}, "x", 200, "{\"id\":\"…"},
      {"no name",
       "convo=" + kConvo,
       "application/octet-stream",
       {},
       "x",
       400,
       "invalid query: missing field `name`",
       false},
      {"no convo", "name=a", "application/octet-stream", {}, "x", 400, "invalid query: missing field `convo`", false},
      {"name twice",
       q + "&name=b",
       "application/octet-stream",
       {},
       "x",
       400,
       "invalid query: duplicate field `name`",
       false},
      {"convo not a UUID",
       "convo=nope&name=a",
       "application/octet-stream",
       {},
       "x",
       400,
       "invalid query: convo: …",
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A root of its own for each case; otherwise a file stored by one case would break the check
    // that a refusal creates nothing.
    const state::UploadStore store{dir_ / std::to_string(n++), store_.limits};
    bool touched = false;
    UploadRequestHead h = head(c.query, c.type ? std::optional<std::string_view>(*c.type) : std::nullopt,
                               c.length ? std::optional<std::string_view>(*c.length) : std::nullopt);
    Response r = upload_handler(store, h, reader_of(c.body, &touched));
    EXPECT_EQ(r.status, c.status);
    if (c.reply.ends_with("…")) {
      // Ids differ on every upload, so a stored case compares only the text before the ellipsis.
      // The ellipsis takes several bytes, hence the size from a string instead of 1.
      EXPECT_TRUE(r.body.starts_with(c.reply.substr(0, c.reply.size() - std::string("…").size()))) << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
    // The length goes right after the type: the server sends them so.
    const std::vector<Header> want = {
        {"Content-Type", c.reply.starts_with("{") ? "application/json" : "text/plain; charset=utf-8"},
        {"Content-Length", std::to_string(r.body.size())},
    };
    // Compares the whole list, so an extra header or another order fails too.
    EXPECT_EQ(r.headers, want);
    // Tells a refusal made on the head alone from one made while storing.
    EXPECT_EQ(touched, c.body_read);
    if (!c.body_read) {
      EXPECT_FALSE(fs::exists(store.root)) << "nothing is created for a refusal";
    } else if (c.status != 200) {
      // A body that was read and then refused may leave directories but no staging file. The
      // iterator throws if the root does not exist, so these cases also need the store to have
      // created it.
      for (const auto& e : fs::recursive_directory_iterator(store.root)) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".staging")) << e.path();
      }
    }
  }
}

TEST_F(UploadRoutesTest, StoredUploadIsServedWithItsClassHeaders) {
  // The name decodes to "100% é.txt", with a percent sign, a blank and a character of two bytes.
  Response up = upload_handler(store_, head("convo=" + kConvo + "&name=100%25%20%C3%A9.txt"), reader_of("body"));
  ASSERT_EQ(up.status, 200u) << up.body;
  EXPECT_EQ(up.header("Content-Type"), "application/json");
  // The opening {"id":" is 7 characters long and a UUID 36.
  const std::string id = up.body.substr(7, 36);
  // Pins the order of the fields and the compact layout, not just the values. The type was not
  // sent by the client as text/plain, and the size 4 is that of "body".
  EXPECT_EQ(up.body, R"({"id":")" + id + R"(","convo":")" + kConvo +
                         R"(","name":"100% é.txt","mime":"text/plain","size":4,"kind":"file"})");

  Response got = serve_handler(store_, kConvo, id);
  ASSERT_EQ(got.status, 200u);
  // The name in the disposition is escaped again from the stored text and ends up as it was in the
  // query.
  const std::vector<Header> want = {
      {"Content-Type", "text/plain; charset=utf-8"},
      {"Content-Length", "4"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "private, max-age=31536000, immutable"},
      {"Content-Disposition", "inline; filename*=UTF-8''100%25%20%C3%A9.txt"},
      {"Content-Security-Policy", "sandbox"},
  };
  EXPECT_EQ(got.headers, want);
  EXPECT_EQ(got.body_length, 4u);
  EXPECT_EQ(read_body(got), "body");
}

TEST_F(UploadRoutesTest, FetchFailures) {
  // A well-formed UUID that was never stored: it passes the parser, so the 404 comes from the
  // lookup, while the two malformed segments below get 400.
  const std::string other = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(serve_handler(store_, kConvo, other).status, 404u);
  EXPECT_EQ(serve_handler(store_, kConvo, other).body, "not found");
  EXPECT_EQ(serve_handler(store_, kConvo, other).header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(serve_handler(store_, "not-a-uuid", other).status, 400u);
  EXPECT_EQ(serve_handler(store_, kConvo, "..").status, 400u);
}

TEST(ServeClass, Table) {
  struct Case {
    std::string mime;
    ServeClass want;
  };
  // The last entries pin the fallback: SVG, a known type in other capitals and an archive are all
  // downloads.
  const Case cases[] = {
      {"image/png", {"image/png", "inline", true}},
      {"image/webp", {"image/webp", "inline", true}},
      {"application/pdf", {"application/pdf", "inline", false}},
      {"text/html", {"application/octet-stream", "attachment", true}},
      {"text/markdown", {"text/plain; charset=utf-8", "inline", true}},
      {"application/x-sh", {"text/plain; charset=utf-8", "inline", true}},
      {"application/json", {"text/plain; charset=utf-8", "inline", true}},
      {"image/svg+xml", {"application/octet-stream", "attachment", true}},
      {"Image/PNG", {"application/octet-stream", "attachment", true}},
      {"application/zip", {"application/octet-stream", "attachment", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    // For images the result views c.mime, which lives until the comparison is done.
    EXPECT_EQ(serve_class(c.mime), c.want);
  }
}

TEST(ContentDisposition, PercentEncodesAllButTheKeptCharacters) {
  EXPECT_EQ(content_disposition("inline", "a b.pdf"), "inline; filename*=UTF-8''a%20b.pdf");
  // Holds each kept punctuation mark, so removing one from the set fails here.
  EXPECT_EQ(content_disposition("attachment", "!#$&+-.^_|~`az09"), "attachment; filename*=UTF-8''!#$&+-.^_|~`az09");
  // The percent sign is escaped like the rest, so a decoder gets the name back unchanged; "é" is
  // C3 A9 in UTF-8 and gives two escapes.
  EXPECT_EQ(content_disposition("inline", "\"';%()é"), "inline; filename*=UTF-8''%22%27%3B%25%28%29%C3%A9");
}

}  // namespace
}  // namespace corvane::webserver
