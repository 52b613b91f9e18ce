// Two machines, two real `corvane`s with homes of their own: B serves over
// TLS, A (plain HTTP on loopback) has the remote profile "lab" that pins
// B's CA. curl fetches B's files and uploads to B through A's "/r/", and a
// socket on A asks for the conversation list of both machines, before and
// after B stops.
#include <signal.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "../web/live_program.h"
#include "net/ws_client.h"
#include "runtime/test_runtime.h"
#include "storage/file_storage.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Both machines' configs start with this. The tests send no chat message, so the model address
// only has to parse, and "fast" is the alias the profiles below refer to.
const std::string kProvider = "providers:\n"
                              "  - {name: fake, type: openai, api_key: k, base_url: 'http://127.0.0.1:9/v1',\n"
                              "     models: [{name: fake-model, alias: fast}]}\n";
const std::string kImageId = std::string(64, 'a') + ".png";
// It holds a byte above 0x7f, a CRLF and 0x1a but no NUL, so the string takes the whole literal,
// and a hop that treated the body as text would probably change it.
const std::string kImage = "\x89PNG\r\n\x1a\n not really an image, but bytes to pass through";

// `status` stays 0 when no status line was read, and a header sent twice keeps its last value.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A stored conversation of `profile`, in the conversations folder of `home`.
std::string seed_conversation(const fs::path& home, const std::string& name, const std::string& profile) {
  // The same folder the program uses under this home, so SetUp can store conversations before the
  // program starts.
  auto storage = storage::FileStorage::open(home / "data" / "corvane" / "conversations");
  EXPECT_TRUE(storage);
  auto convo = storage::Conversation::create(name, "fake", "fake-model", (home / "work").string());
  convo.profile = profile;
  EXPECT_TRUE((*storage)->save(convo));
  return convo.id.to_string();
}

// B has to be up before A's config can be written: the port, token and CA pin in the profile "lab"
// exist only once B has started. Tests then talk to A alone, through `curl`, `upload` and `ask`.
class RemoteProxy : public test::RuntimeTest {
 protected:
  void SetUp() override {
    env_b_ = fresh_home_env(home_b_.path());
    env_a_ = fresh_home_env(home_a_.path());
    env_a_["CORVANE_NO_OPEN"] = env_b_["CORVANE_NO_OPEN"] = "1";
    // Profile "work" is the one "lab" names on B, so this conversation should show up on A. The
    // next one belongs to "other" and should not.
    from_b_ = seed_conversation(home_b_.path(), "from-b", "work");
    (void)seed_conversation(home_b_.path(), "unnamed-here", "other");
    here_ = seed_conversation(home_a_.path(), "here", "home");
    const auto images = home_b_ / "cache" / "corvane" / "images";
    fs::create_directories(images);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // B starts.
    std::ofstream(images / kImageId, std::ios::binary) << kImage;

    write_config(home_b_.path(), kProvider + "profiles:\n  work:\n    agents:\n      main: {model: fast}\n"
                                             "  other:\n    agents:\n      main: {model: fast}\n");
    // Port 0 lets the system pick a free port, which is then read from the banner on standard
    // error.
    b_ = std::make_unique<LiveProgram>(CORVANE_BIN, std::vector<std::string>{"--bind", "127.0.0.1:0", "--tls"}, env_b_,
                                       (home_b_ / "work").string());
    ASSERT_TRUE(b_->wait_for_err("🔑 CA fingerprint: sha256:")) << b_->err();
    port_b_ = banner_port(b_->err()).value_or(0);
    ASSERT_NE(port_b_, 0) << b_->err();
    const std::string token_b = kept_user_token(home_b_.path().string());
    // The pin is computed by openssl from the CA file rather than copied from B's banner, so A's
    // check rests on a second implementation of the fingerprint.
    const std::string pin = openssl_fingerprint((home_b_ / "cache" / "corvane" / "tls" / "ca-cert.pem").string());

    // "lab" on A stands for "work" on B. The two names differ on purpose in effect: a row or an
    // error that used B's name for the profile would fail the comparisons below.
    write_config(home_a_.path(), kProvider +
                                     "profiles:\n  home:\n    agents:\n      main: {model: fast}\n"
                                     "  lab:\n    remote: {url: 'https://127.0.0.1:" +
                                     std::to_string(port_b_) + "', token: '" + token_b + "', ca: '" + pin +
                                     "', profile: work}\n");
    a_ = std::make_unique<LiveProgram>(CORVANE_BIN, std::vector<std::string>{"--bind", "127.0.0.1:0"}, env_a_,
                                       (home_a_ / "work").string());
    ASSERT_TRUE(a_->wait_for_err("http://127.0.0.1:")) << a_->err();
    port_a_ = banner_port(a_->err()).value_or(0);
    ASSERT_NE(port_a_, 0) << a_->err();
    token_a_ = kept_user_token(home_a_.path().string());
    ASSERT_FALSE(token_a_.empty());
  }

  // GoogleTest runs this even after a fatal failure in SetUp, so either program may be missing;
  // the socket test also resets `b_` itself. A is stopped before the B it may still be connected
  // to, and both must exit with 0.
  void TearDown() override {
    for (auto* p : {&a_, &b_}) {
      if (!*p) continue;
      (*p)->signal(SIGINT);
      EXPECT_EQ((*p)->wait(10s), 0) << (*p)->err();
    }
  }

  static void write_config(const fs::path& home, const std::string& text) {
    const auto file = home / "config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_a_) + path; }

  // curl against A with its token cookie (unless `token` is false).
  Answer curl(std::vector<std::string> args, bool token = true) {
    // Each call reuses these two files, so calls must not overlap. Keeping head and body apart
    // leaves the body's bytes untouched.
    const auto head = home_a_ / "head.txt";
    const auto body = home_a_ / "body.bin";
    std::vector<std::string> all{"-s", "-D", head.string(), "-o", body.string()};
    if (token) all.insert(all.end(), {"-H", "Cookie: corvane_token=" + token_a_});
    all.insert(all.end(), args.begin(), args.end());
    // Without -f curl exits with 0 for a 404 or 415 too, so this fails only when the transfer
    // itself did.
    auto ran = run_program("/usr/bin/curl", all, env_a_, home_a_.path().string(), 30s);
    EXPECT_EQ(ran.status, 0) << ran.err;
    Answer a;
    std::ifstream in(head);
    // getline removes the "\n" and leaves the "\r". The blank line that ends a head has no colon
    // and is skipped.
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("HTTP/")) {
        // For "HTTP/1.1 404 Not Found" the first space is at 8, so atoi starts at "404" and stops
        // at the next space.
        a.status = std::atoi(line.c_str() + line.find(' ') + 1);
        a.headers.clear();  // an interim answer's headers are not the answer's
      } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
    }
    std::ifstream b(body, std::ios::binary);
    a.body.assign(std::istreambuf_iterator<char>(b), {});
    return a;
  }

  // An upload of `bytes` named `name` to B's conversation `convo`, through A.
  Answer upload(const std::string& convo, const std::string& name, const std::string& bytes,
                std::vector<std::string> extra = {}, const std::string& type = "application/octet-stream") {
    // The body goes through a file and --data-binary, which keeps newlines and binary bytes as
    // they are.
    const auto file = home_a_ / "upload.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    std::vector<std::string> args{"-X", "POST", "-H", "Content-Type: " + type, "--data-binary", "@" + file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // `convo` and `name` are put into the query unescaped, so callers must pass text that is
    // already fit for a URL.
    args.push_back(url("/r/lab/api/uploads?convo=" + convo + "&name=" + name));
    return curl(args);
  }

  // A's socket, attached.
  net::WsConnection socket() {
    net::WsDial dial;
    dial.host = "127.0.0.1";
    dial.port = static_cast<std::uint16_t>(port_a_);
    dial.host_header = "127.0.0.1:" + std::to_string(port_a_);
    dial.target = "/ws";
    dial.headers.add("Cookie", "corvane_token=" + token_a_);
    auto ws = run(net::WsConnection::dial(std::move(dial)));
    EXPECT_TRUE(ws) << ws.error().message;
    EXPECT_TRUE(run(ws->send_text(R"({"type":"attach"})")));
    return std::move(*ws);
  }

  // Sends `message` and waits for the conversation list it brings.
  json ask(net::WsConnection& ws, const std::string& message) {
    EXPECT_TRUE(run(ws.send_text(message)));
    // Frames of other types are skipped, up to 50 in all. A receive error or a closed socket ends
    // the wait early.
    for (int i = 0; i < 50; ++i) {
      auto frame = run(ws.receive());
      if (!frame || !*frame) break;
      auto got = json::parse(**frame);
      if (got.value("type", "") == "conversations_list") return got;
    }
    ADD_FAILURE() << "no conversations_list for " << message << a_->err();
    // An empty object lets the caller's lookups yield null, so its comparisons fail instead of the
    // test stopping on an exception.
    return json::object();
  }

  // Declared before the programs, so the folders are destroyed after them.
  test::TempDir home_a_, home_b_;
  std::map<std::string, std::string> env_a_, env_b_;
  std::unique_ptr<LiveProgram> a_, b_;
  int port_a_ = 0, port_b_ = 0;
  std::string token_a_, from_b_, here_;
};

TEST_F(RemoteProxy, FilesOfTheOtherMachinePassThroughSandboxed) {
  auto image = curl({url("/r/lab/images/" + kImageId)});
  EXPECT_EQ(image.status, 200) << image.body;
  EXPECT_EQ(image.body, kImage);
  EXPECT_EQ(image.headers["content-type"], "image/png");
  EXPECT_EQ(image.headers["content-length"], std::to_string(kImage.size()));
  EXPECT_EQ(image.headers["content-security-policy"], "sandbox");
  EXPECT_EQ(image.headers["x-content-type-options"], "nosniff");
  // An encoded "/" splits the path like a plain one.
  EXPECT_EQ(curl({url("/r/lab/images%2F" + kImageId)}).body, kImage);

  const std::string convo = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
  std::string notes;
  // The numbered lines differ, so a lost, repeated or swapped piece shows in the comparison. The
  // loop stops at the first line that reaches 3,000,000 bytes, which is why the size is compared
  // with notes.size().
  for (int i = 0; notes.size() < 3'000'000; ++i) notes += "line " + std::to_string(i) + " of the notes\n";
  // Sent with its length, then chunked: both pass on as they arrive.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with its length");
    std::vector<std::string> extra;
    // Given this header, curl sends the body in chunks and leaves out Content-Length.
    if (chunked) extra = {"-H", "Transfer-Encoding: chunked"};
    auto stored = upload(convo, "notes.txt", notes, extra);
    ASSERT_EQ(stored.status, 200) << stored.body;
    const auto reply = json::parse(stored.body);
    EXPECT_EQ(reply["size"], notes.size());
    auto back = curl({url("/r/lab/api/uploads/" + convo + "/" + reply["id"].get<std::string>())});
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, notes);
    // Plain text may be shown in the browser, unlike the HTML page below.
    EXPECT_TRUE(back.headers["content-disposition"].starts_with("inline")) << back.headers["content-disposition"];
  }

  // A page of B's would run with this origin's rights: it comes as a file.
  auto page = upload(convo, "page.html", "<script>document.title='ran'</script>");
  ASSERT_EQ(page.status, 200) << page.body;
  auto html = curl({url("/r/lab/api/uploads/" + convo + "/" + json::parse(page.body)["id"].get<std::string>())});
  EXPECT_EQ(html.status, 200);
  EXPECT_TRUE(html.headers["content-disposition"].starts_with("attachment")) << html.headers["content-disposition"];
  EXPECT_EQ(html.headers["content-security-policy"], "sandbox");

  // B's own refusals come back as B gave them.
  auto missing = curl({url("/r/lab/api/uploads/" + convo + "/" + convo)});
  // Both ids are well formed, but nothing was uploaded under the second one.
  EXPECT_EQ(missing.status, 404);
  // Only the content type differs from the uploads that were accepted above.
  EXPECT_EQ(upload(convo, "x.txt", "x", {}, "text/plain").status, 415);
}

TEST_F(RemoteProxy, WhatIsNotAFileOfAKnownRemoteIsNotFound) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::optional<std::string> body;  // none: a HEAD's (curl shows its head there)
  };
  // curl resolves "/r/../images/" before sending, so A is asked for "/images/" and an image that
  // only B has. The last case has a well-formed query and fails on the remote's name; the one
  // before it names a known remote but has a malformed conversation id.
  const Case cases[] = {
      {{url("/r")}, 404, "not found"},
      {{url("/r/")}, 404, "not found"},
      {{url("/r/lab")}, 404, "not found"},
      {{url("/r/lab/images/" + kImageId + "/more")}, 404, "not found"},
      {{url("/r/lab/images/nope.png")}, 404, "not found"},
      {{url("/r/lab/api/uploads/x/y")}, 404, "not found"},
      {{url("/r/nobody/images/" + kImageId)}, 404, "not found"},
      {{url("/r/../images/" + kImageId)}, 404, "not found"},
      {{"-I", url("/r/lab/images/" + kImageId)}, 404, std::nullopt},
      {{"-X", "DELETE", url("/r/lab/images/" + kImageId)}, 404, "not found"},
      {{"-X", "POST", url("/r/lab/api/uploads?name=a.txt&convo=x")}, 404, "not found"},
      {{"-X", "POST", url("/r/work@laptop/api/uploads?convo=6f9619ff-8b86-d011-b42d-00cf4fc964ff&name=a")},
       404,
       "not found"},
  };
  for (const auto& c : cases) {
    // The URL is the last argument in each case, so it names the one that failed.
    SCOPED_TRACE(c.args.back());
    auto got = curl(c.args);
    EXPECT_EQ(got.status, c.status);
    if (c.body) {
      EXPECT_EQ(got.body, *c.body);
    }
  }
  // Behind the token like every other route.
  EXPECT_EQ(curl({url("/r/lab/images/" + kImageId)}, false).status, 401);
}

TEST_F(RemoteProxy, TheSocketListsBothMachinesAndSeesTheOtherGo) {
  auto ws = socket();
  const std::string origin = "https://127.0.0.1:" + std::to_string(port_b_);
  auto listed = ask(ws, R"({"type":"request_conversations"})");
  // The whole array is compared: B is its only entry, and A does not list itself.
  EXPECT_EQ(listed["machines"], json::parse(R"([{"id":")" + origin + R"(","online":true}])"));
  std::map<std::string, std::pair<json, json>> rows;  // name -> profile, machine
  // Rows of A's own conversations carry no "machine", which becomes null here.
  for (const auto& row : listed["items"]) rows[row["name"]] = {row["profile"], row.value("machine", json())};
  // Two rows mean that "unnamed-here" was left out, since no profile on A refers to B's "other".
  EXPECT_EQ(rows.size(), 2u) << listed.dump();
  EXPECT_EQ(rows["here"], std::pair(json("home"), json()));
  // B stored this conversation under "work", yet A shows it under its own name for that remote
  // profile.
  EXPECT_EQ(rows["from-b"], std::pair(json("lab"), json(origin)));

  // A kill of B's conversation goes to B (nothing is live there: no error).
  auto killed = ask(ws, R"({"type":"kill_session","convo":")" + from_b_ + R"(","profile":"lab"})");
  EXPECT_FALSE(killed.contains("error")) << killed.dump();
  EXPECT_EQ(killed["machines"][0]["online"], true);

  b_->signal(SIGINT);
  EXPECT_EQ(b_->wait(10s), 0) << b_->err();
  // Keeps TearDown from signalling and waiting for B a second time.
  b_.reset();
  auto gone = ask(ws, R"({"type":"request_conversations"})");
  EXPECT_EQ(gone["machines"], json::parse(R"([{"id":")" + origin + R"(","online":false}])"));
  // B stays in the machine list as offline, while its conversations drop out of the items.
  ASSERT_EQ(gone["items"].size(), 1u) << gone.dump();
  EXPECT_EQ(gone["items"][0]["id"], here_);
  // Without B a kill there says why.
  auto refused = ask(ws, R"({"type":"kill_session","convo":")" + from_b_ + R"(","profile":"lab"})");
  EXPECT_TRUE(refused.value("error", "").starts_with("Can't reach remote profile 'lab' at " + origin.substr(8) + ": "))
      << refused.dump();
  (void)rt_.block_on(ws.close());
}

}  // namespace
}  // namespace corvane::e2e
