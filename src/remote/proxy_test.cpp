/*
 * Tests the proxy from its parts up to the whole route. Tables check path, target and length
 * parsing; a scripted body then shows how replies are cut and which headers pass; last, under_r()
 * runs against a loopback HTTP server. That server is the remote "lab" of a configuration file
 * written for each test, and ask() plays the web server's part: it builds the request, runs the
 * route and reads the answer to its end. The remotes reached here are direct ones.
 */
#include "remote/proxy.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "remote/remote_test_support.h"
#include "runtime/test_runtime.h"
#include "testing/config_texts.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace corvane::remote {
namespace {

namespace fs = std::filesystem;
using corvane::test::ReceivedRequest;
using corvane::test::Reply;

// Of the form valid_image_id() accepts; the cases below change its ending or its length to be
// refused.
const std::string kImage = std::string(64, 'b') + ".webp";
// Written in the form Uuid::to_string() gives, so it can be compared directly with the paths sent
// to the remote.
const std::string kConvo = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";

TEST(ProxyPath, DecodesEachPieceOnItsOwn) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<std::string>> want;
  };
  // The third case keeps its decoded slash inside one piece, and the fourth ends in "/", which
  // yields a last empty piece.
  const Case cases[] = {
      {"", std::vector<std::string>{}},
      {"lab", std::vector<std::string>{"lab"}},
      {"lab/images%2Fx.png", std::vector<std::string>{"lab", "images/x.png"}},
      {"a%40b/%zz/+/", std::vector<std::string>{"a@b", "%zz", "+", ""}},
      {"lab/%ff", std::nullopt},  // not UTF-8 once decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoded_segments(c.text), c.want);
  }
}

TEST(ProxyPath, OnlyAnImageOrAStoredUploadIsAGetTarget) {
  struct Case {
    std::string inner;
    std::optional<std::string> path;  // on the remote
  };
  // The accepted upload cases spell the UUIDs in braces, without hyphens in upper case, and as a
  // URN. All must come out in the one plain form, which shows that path() does not echo the
  // browser's text.
  const Case cases[] = {
      {"images/" + kImage, "/images/" + kImage},
      {"api/uploads/" + kConvo + "/{" + kConvo + "}", "/api/uploads/" + kConvo + "/" + kConvo},
      {"api/uploads/6F9619FF8B86D011B42D00CF4FC964FF/urn:uuid:" + kConvo, "/api/uploads/" + kConvo + "/" + kConvo},
      {"images/" + kImage + "/more", std::nullopt},
      {"images/x.png", std::nullopt},
      {"images/" + std::string(64, 'b') + ".svg", std::nullopt},
      {"api/uploads/" + kConvo + "/x", std::nullopt},
      {"api/uploads/" + kConvo, std::nullopt},
      {"api/conversations", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    auto target = GetTarget::parse(c.inner);
    // Refusal and path are checked in one comparison: a refused target compares as none.
    EXPECT_EQ(target ? std::optional(target->path()) : std::nullopt, c.path);
  }
}

TEST(ProxyPath, ALengthIsDigitsWithinSixtyFourBits) {
  // The two long numbers are the largest 64-bit value and the one after it, on either side of the
  // overflow test. An empty `{}` stands for no length, which is not the same as the 0 of the first
  // case.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"+12", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", {}},
      {"+", {}},
      {"-1", {}},
      {" 1", {}},
      {"1e3", {}},
      {"0x10", {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_length(text), want);
  }
}

// A body from a list of pieces, counting how often it is read.
class Pieces final : public BodyStream {
 public:
  // `reads` is borrowed and must outlive the body; the fixture's own counter serves for it.
  explicit Pieces(std::deque<std::string> pieces, int* reads) : pieces_(std::move(pieces)), reads_(reads) {}
  runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> next() override {
    // Counted before the look at the list, so the read that finds the end counts too.
    ++*reads_;
    if (pieces_.empty()) co_return std::nullopt;
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    co_return piece;
  }

 private:
  std::deque<std::string> pieces_;
  int* reads_;
};

class ProxyBody : public corvane::test::RuntimeTest {
 protected:
  // The whole body and how many reads of the upstream it took.
  std::pair<std::string, int> drain(BodyStream& body) {
    std::string all;
    for (;;) {
      auto piece = run(body.next());
      EXPECT_TRUE(piece);
      // Leaves the loop on a failure as well, after the expectation has recorded it, so a broken
      // body cannot be dereferenced or loop forever.
      if (!piece || !*piece) break;
      all += **piece;
    }
    // `reads_` runs on across bodies: drain() does not reset it, so a test that drains several has
    // to do so itself.
    return {all, reads_};
  }
  int reads_ = 0;
};

TEST_F(ProxyBody, TheSizedStreamCutsThePieceThatCrossesItsLength) {
  // Six bytes, then two of the next four, make up the 8 allowed.
  SizedStream sized(std::make_unique<Pieces>(std::deque<std::string>{"abcdef", "ghij", "klm"}, &reads_), 8);
  // The rest is never read: two reads, not three or four.
  EXPECT_EQ(drain(sized), std::pair(std::string("abcdefgh"), 2));
}

TEST_F(ProxyBody, AnUpstreamPassesFourHeadersAndIsAlwaysSandboxed) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> in;
    std::vector<std::pair<std::string, std::string>> out;
  };
  const std::pair<std::string, std::string> kNoSniff{"X-Content-Type-Options", "nosniff"};
  const std::pair<std::string, std::string> kSandbox{"Content-Security-Policy", "sandbox"};
  // The lists are compared whole, so order counts as well as content. The first case gives its
  // headers in another order than they must come out, and adds two that must vanish.
  const Case cases[] = {
      {{{"Set-Cookie", "a=b"},
        {"Content-Length", "3"},
        {"Content-Type", "image/png"},
        {"Cache-Control", "max-age=9"},
        {"Content-Disposition", "inline; filename=a.png"},
        {"X-Other", "1"}},
       {{"Content-Type", "image/png"},
        {"Content-Length", "3"},
        {"Cache-Control", "max-age=9"},
        {"Content-Disposition", "inline; filename=a.png"},
        kNoSniff,
        kSandbox}},
      {{{"Content-Type", "Text/Plain; charset=utf-8"}},
       {{"Content-Type", "Text/Plain; charset=utf-8"}, kNoSniff, kSandbox}},
      {{{"Content-Type", "application/pdf"}}, {{"Content-Type", "application/pdf"}, kNoSniff, kSandbox}},
      // What could run here goes as a file, keeping its name.
      {{{"Content-Type", "text/html"}, {"Content-Disposition", "inline; filename*=UTF-8''page.html"}},
       {{"Content-Type", "text/html"},
        {"Content-Disposition", "attachment; filename*=UTF-8''page.html"},
        kNoSniff,
        kSandbox}},
      {{{"Content-Type", "image/svg+xml"}},
       {{"Content-Type", "image/svg+xml"}, {"Content-Disposition", "attachment"}, kNoSniff, kSandbox}},
      {{}, {{"Content-Disposition", "attachment"}, kNoSniff, kSandbox}},
      // A length of the encoded bytes says nothing of the decoded ones.
      {{{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}, {"Content-Length", "3"}},
       {{"Content-Type", "text/plain"}, kNoSniff, kSandbox}},
  };
  for (const auto& c : cases) {
    Upstream up;
    // An unusual status, so that a response left at its default of 200 would be noticed.
    up.status = 207;
    for (const auto& [n, v] : c.in) up.headers.add(n, v);
    // Six bytes against the declared length of 3 in the first case, so that passing the length on
    // must also shorten the body.
    up.body = std::make_unique<Pieces>(std::deque<std::string>{"abcdef"}, &reads_);
    auto answer = upstream_response(std::move(up));
    EXPECT_EQ(answer.status, 207u);
    EXPECT_EQ(answer.headers, c.out);
    // Cut at a length only when one passes.
    reads_ = 0;
    // The header in the answer decides what is expected, not the one that came in: the gzip case
    // had a length too, but it is dropped and the body stays whole.
    EXPECT_EQ(drain(*answer.stream).first, answer.header("Content-Length") ? "abc" : "abcdef");
  }
}

TEST(ProxyAnswer, FailuresHaveTheirStatusAndText) {
  // NotFound is 502 here, not 404: by its kind only a time-out or an excessive size gets a status
  // of its own.
  const std::pair<RemoteError, unsigned> cases[] = {
      {RemoteError{RemoteError::Timeout{"lab", "h:1"}}, 504},
      {RemoteError{RemoteError::PayloadTooLarge{"work@pc"}}, 413},
      {RemoteError{RemoteError::Auth{"lab"}}, 502},
      {RemoteError{RemoteError::Down{"lab", "h:1", "refused"}}, 502},
      {RemoteError{RemoteError::NotFound{"x@y"}}, 502},
  };
  for (const auto& [error, status] : cases) {
    SCOPED_TRACE(debug_string(error));
    auto answer = failure_response(error);
    EXPECT_EQ(answer.status, status);
    // Compared with to_string() and not with fixed text, so the wording can change without
    // touching this test.
    EXPECT_EQ(answer.body, to_string(error));
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.header("Content-Security-Policy"), "sandbox");
  }
}

// under_r against a loopback server standing in for the remote "lab".
class UnderR : public corvane::test::RuntimeTest {
 protected:
  UnderR() {
    fs::create_directories(dir_ / "corvane");
    // The added lines are indented by two spaces to continue the list of profiles that the shared
    // text ends in. The stream is a temporary, so the file is flushed and closed when the
    // statement ends.
    std::ofstream(dir_ / "corvane" / "config.yaml") << corvane::test::kOneProfileConfig << "  lab:\n    remote: {url: '"
                                                    << server_.url("/") << "', token: s3cret, profile: work}\n";
  }

  struct Got {
    unsigned status;
    std::string body;
    std::optional<std::string> length;
  };
  // Runs one request to its end and gives back status and full body. Without `body` the request
  // has neither a channel nor a length nor a type, like a plain GET.
  Got ask(std::string method, std::string target, std::optional<std::string> body = std::nullopt) {
    ProxyRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    std::optional<runtime::Sender<net::BodyPiece>> tx;
    if (body) {
      // The channel has room for the piece, so it can be sent before anyone receives. The sender
      // `s` goes out of scope with this block, and that closes the channel: the upload sees one
      // piece and then the end.
      auto [s, r] = runtime::bounded_channel<net::BodyPiece>(4);
      (void)s.try_send(*body);
      request.body.emplace(std::move(r));
      request.content_length = std::to_string(body->size());
      request.content_type = "application/octet-stream";
    }
    auto answer = run(under_r(directory_, std::move(request)));
    // An answer fills either `body` or `stream`, so starting from one and adding the other gives
    // the whole text in both cases.
    Got got{answer.status, answer.body, {}};
    if (auto l = answer.header("Content-Length")) got.length = std::string(*l);
    if (answer.stream) {
      for (;;) {
        auto piece = run(answer.stream->next());
        if (!piece) {
          // A body that breaks off is written into the text as "<...>", so a test comparing the
          // body fails and shows the reason.
          got.body += "<" + to_string(piece.error()) + ">";
          break;
        }
        if (!*piece) break;
        got.body += **piece;
      }
    }
    return got;
  }

  // The order of these members matters: the directory is built from the path of `dir_`. All of
  // them exist before the constructor's body writes the file, so the configuration has to be read
  // later, when a name is resolved.
  corvane::test::TempDir dir_;
  corvane::test::HttpTestServer server_;
  std::shared_ptr<const Directory> directory_ =
      std::make_shared<Directory>(DirectoryOptions{test::config_env(dir_.path()), nullptr, {30, 1800}, {}});
};

TEST_F(UnderR, AnythingButThreeRequestsOfAKnownRemoteIsNotFound) {
  // Most cases name the known remote and fail by their shape, method or query; the others have a
  // good path but a name that is missing or does not resolve. The "%ff" case fails in decoding.
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "/r"},
      {"GET", "/r/"},
      {"GET", "/r/lab"},
      {"GET", "/r/lab/images/" + kImage + "/x"},
      {"GET", "/r/nobody/images/" + kImage},
      {"GET", "/r/../images/" + kImage},
      {"GET", "/r/./images/" + kImage},
      {"GET", "/r/work@laptop/images/" + kImage},  // no cloud here
      {"GET", "/r/lab/images/%ff"},
      {"HEAD", "/r/lab/images/" + kImage},
      {"PUT", "/r/lab/images/" + kImage},
      {"POST", "/r/lab/api/uploads?name=a"},
      {"POST", "/r/lab/api/uploads?convo=" + kConvo},
      {"POST", "/r/lab/api/uploads/x?convo=" + kConvo + "&name=a"},
      {"POST", "/r/lab/images/" + kImage},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(method + " " + target);
    auto got = ask(method, target);
    EXPECT_EQ(got.status, 404u);
    EXPECT_EQ(got.body, "not found");
  }
  // Refused means refused here: not one of these requests may have reached the remote.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UnderR, TheRemoteIsAskedWithItsCookieAloneAndAnswersPassThrough) {
  server_.route("/images/" + kImage, [](const ReceivedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "image/webp"}, {"Content-Length", "10"}};
    // The first piece has 7 of the 10 declared bytes, so 3 are left and the second is cut to
    // "789".
    r.pieces = {{{}, "0123456"}, {{}, "789-and-more"}};  // longer than it said
    return r;
  });
  // An error status from the remote is still an answer: it must arrive as 500 with its text, not
  // as the proxy's own 502.
  server_.route("/api/uploads/" + kConvo + "/" + kConvo,
                [](const ReceivedRequest&) { return Reply::text("gone", 500); });
  // The encoded slash also shows, through the target checked below, that the path is rebuilt
  // before it is sent.
  auto image = ask("GET", "/r/lab/images%2F" + kImage);
  EXPECT_EQ(image.status, 200u);
  EXPECT_EQ(image.body, "0123456789");
  auto upload = ask("GET", "/r/lab/api/uploads/" + kConvo + "/" + kConvo);
  EXPECT_EQ(upload.status, 500u);
  EXPECT_EQ(upload.body, "gone");

  // An assertion, not an expectation, because front() on an empty list is undefined.
  ASSERT_EQ(server_.requests().size(), 2u);
  const auto sent = server_.requests().front();
  EXPECT_EQ(sent.target, "/images/" + kImage);
  EXPECT_EQ(sent.header("Cookie"), "corvane_token=s3cret");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
}

TEST_F(UnderR, AnUploadGoesToTheRemoteWithTheFirstUsableConvo) {
  server_.route("/api/uploads", [](const ReceivedRequest& r) {
    return Reply::text("{\"got\":" + std::to_string(r.body.size()) + "}");
  });
  // The query has "name" first, a "convo" that is no UUID, a good one and a bad one after it. The
  // remote must see just the good one, with "convo" ahead of "name" and the space encoded again.
  auto stored = ask("POST", "/r/lab/api/uploads?name=a%20b.txt&convo=nope&convo=" + kConvo + "&convo=x", "hello");
  EXPECT_EQ(stored.status, 200u);
  EXPECT_EQ(stored.body, "{\"got\":5}");
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto sent = server_.requests().front();
  EXPECT_EQ(sent.target, "/api/uploads?convo=" + kConvo + "&name=a%20b.txt");
  EXPECT_EQ(sent.body, "hello");
  // The length the browser gave is passed on, so the remote gets a sized body although it is sent
  // from a channel.
  EXPECT_EQ(sent.header("Content-Length"), "5");
  EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
}

TEST_F(UnderR, ARefusedTokenOrAMissingRemoteIsAFailure) {
  // The remote's own text, "unauthorized", must not come through; the explanation made from the
  // Auth error replaces it.
  server_.route("/images/" + kImage, [](const ReceivedRequest&) { return Reply::text("unauthorized", 401); });
  auto refused = ask("GET", "/r/lab/images/" + kImage);
  EXPECT_EQ(refused.status, 502u);
  EXPECT_EQ(refused.body, "Remote profile 'lab' rejected its token. Update the token in Settings → Profiles.");

  // Added after the directory was built, so the next request works only because the configuration
  // is read again.
  std::ofstream(dir_ / "corvane" / "config.yaml", std::ios::app)
      << "  gone:\n    remote: {url: 'http://127.0.0.1:9', token: t, profile: work}\n";
  auto down = ask("GET", "/r/gone/images/" + kImage);
  EXPECT_EQ(down.status, 502u);
  // Only the beginning is compared, since the rest is the system's own text for a failed
  // connection and differs between platforms.
  EXPECT_TRUE(down.body.starts_with("Can't reach remote profile 'gone' at 127.0.0.1:9: ")) << down.body;
}

}  // namespace
}  // namespace corvane::remote
