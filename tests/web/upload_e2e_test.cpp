// The upload and image routes of the built `corvane`, driven with curl:
// a file posted as a byte stream and fetched back with its headers, the
// refusals (415, 413 before the body, 400), and the image route's 404.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "live_program.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has the shape of a UUID; the same value appears in the query, in the stored path and in the
// fetch route.
const std::string kConvo = "6f1c9a2e-3b4d-4e5f-8a6b-7c8d9e0f1a2b";

// Runs one server per test with a 1 MB upload limit. No test stops it by hand: destroying program_
// kills the child.
class Uploads : public testing::Test {
 protected:
  void SetUp() override {
    env_ = fresh_home_env(home_.path());
    env_["CORVANE_NO_OPEN"] = "1";
    const auto file = home_ / "config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    // The low limit lets the tests pass it with a body of just over one mebibyte.
    std::ofstream(file) << test::kOneProfileConfig << "general:\n  uploads: {max_file_mb: 1}\n";
    // This is the server's working directory, so it is made before the start.
    fs::create_directories(home_ / "work");
    program_ = std::make_unique<LiveProgram>(CORVANE_BIN, std::vector<std::string>{"--bind", "127.0.0.1:0"}, env_,
                                             (home_ / "work").string());
    ASSERT_TRUE(program_->wait_for_err("(Ctrl+C to quit)")) << program_->err();
    // A banner without a port leaves 0, and the requests then fail to connect.
    port_ = banner_port(program_->err()).value_or(0);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  Ran curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "--max-time", "10"});
    const auto cookie = user_token_cookie(home_.path().string());
    // The cookie is read for each call because the token file comes from the running server.
    args.insert(args.begin(), cookie.begin(), cookie.end());
    return run_program("/usr/bin/curl", args, env_, home_.path().string(), 20s);
  }
  // Returns the "@path" form that makes curl read the body from a file. The file is overwritten by
  // the next call, so use the result before asking for another.
  std::string body_file(std::string_view bytes) {
    const fs::path p = home_ / "body.bin";
    std::ofstream(p, std::ios::binary) << bytes;
    return "@" + p.string();
  }
  // `name` goes into the query as it is, so the caller percent-encodes it: "a%20b.txt" stands for
  // "a b.txt".
  std::string upload_url(std::string_view name) const {
    return url("/api/uploads?convo=" + kConvo + "&name=" + std::string(name));
  }

  // Declared before program_, so it is destroyed after it: the child has ended by the time the
  // folder object goes.
  test::TempDir home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<LiveProgram> program_;
  int port_ = 0;
};

TEST_F(Uploads, PostedBytesComeBackWithTheirHeaders) {
  auto posted = curl({"-X", "POST", "-H", "Content-Type: application/octet-stream", "--data-binary",
                      body_file("hello, upload"), upload_url("a%20b.txt")});
  const std::string& json = posted.out;
  ASSERT_TRUE(json.starts_with("{\"id\":\"")) << json;
  // The prefix {"id":" is 7 characters long and a UUID in text form is 36, so this cuts out just
  // the id.
  const std::string id = json.substr(7, 36);
  // The whole text is compared, so key order counts too. The size 13 is the length of "hello,
  // upload", and the name comes back decoded.
  EXPECT_EQ(json, "{\"id\":\"" + id + "\",\"convo\":\"" + kConvo +
                      "\",\"name\":\"a b.txt\",\"mime\":\"text/plain\",\"size\":13,\"kind\":\"file\"}");
  // The stored file is private.
  const fs::path stored = home_ / "data" / "corvane" / "uploads" / kConvo / id / "a b.txt";
  ASSERT_TRUE(fs::exists(stored)) << stored;
  // The mask leaves the nine permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto got = curl({"-i", url("/api/uploads/" + kConvo + "/" + id)});
  // Comparing the full response fixes the order of the headers and fails on an additional one.
  EXPECT_EQ(got.out, "HTTP/1.1 200 OK\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n"
                     "Content-Length: 13\r\n"
                     "X-Content-Type-Options: nosniff\r\n"
                     "Cache-Control: private, max-age=31536000, immutable\r\n"
                     "Content-Disposition: inline; filename*=UTF-8''a%20b.txt\r\n"
                     "Content-Security-Policy: sandbox\r\n"
                     "Referrer-Policy: no-referrer\r\n"
                     "\r\n"
                     "hello, upload");
}

TEST_F(Uploads, Refusals) {
  // Puts the status on a line of its own after the body, so one comparison covers both.
  const auto status_and_body = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-w", "\n%{http_code}"});
    return curl(std::move(args)).out;
  };
  EXPECT_EQ(status_and_body({"-X", "POST", "-H", "Content-Type: text/plain", "--data-binary", "x", upload_url("a")}),
            "{\"error\":\"Content-Type must be application/octet-stream\"}\n415");
  EXPECT_EQ(status_and_body({"-X", "POST", "-H", "Content-Type: application/octet-stream", "--data-binary", "x",
                             url("/api/uploads?convo=" + kConvo)}),
            "invalid query: missing field `name`\n400");
  // Declared over the limit: answered before any body byte is sent.
  EXPECT_EQ(
      status_and_body({"-X", "POST", "-H", "Content-Type: application/octet-stream", "-H", "Content-Length: 1048577",
                       "-H", "Expect: 100-continue", "--data-binary", "x", upload_url("big.bin")}),
      "{\"error\":\"big.bin is larger than 1 MB\"}\n413");
  // Checked before the chunked upload below, so that it speaks for the requests above alone.
  EXPECT_FALSE(fs::exists(home_ / "data" / "corvane" / "uploads" / kConvo)) << "nothing was created";
  // Over the limit without a declared length: read, refused, nothing kept.
  EXPECT_EQ(
      status_and_body({"-X", "POST", "-H", "Content-Type: application/octet-stream", "-H", "Transfer-Encoding: chunked",
                       "--data-binary", body_file(std::string(1048577, 'z')), upload_url("big.bin")}),
      "{\"error\":\"big.bin is larger than 1 MB\"}\n413");
  // The iterator throws when the folder is missing, so this step also needs the uploads folder to
  // exist by now.
  for (const auto& e : fs::recursive_directory_iterator(home_ / "data" / "corvane" / "uploads")) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".staging")) << e.path();
  }
  // A well-formed id that was never stored is a 404, while the malformed ids in the next check
  // fail as a path.
  EXPECT_EQ(status_and_body({url("/api/uploads/" + kConvo + "/00000000-0000-4000-8000-000000000000")}),
            "not found\n404");
  // Only the 13 characters of "invalid path:" are compared, which leaves the rest of the message
  // free.
  EXPECT_EQ(status_and_body({url("/api/uploads/nope/also-nope")}).substr(0, 13), "invalid path:");
  // 64 hex digits and ".png" have the shape of a cached image's name, so the 404 is about the
  // missing image.
  EXPECT_EQ(status_and_body({url("/images/" + std::string(64, 'a') + ".png")}), "not found\n404");
}

}  // namespace
}  // namespace corvane::e2e
