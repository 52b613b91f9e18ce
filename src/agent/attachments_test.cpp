// Staging a message's files into the upload store: uploads by id, local
// image tokens and downloads, with every refusal the user sees.
#include "agent/attachments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/test_runtime.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace corvane::agent {
namespace {

// 32 bytes: the PNG signature and zero padding. That is enough for the check of the first bytes,
// though no picture could be decoded from it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');

// Runs the real stager over a temporary directory that is both the message's working directory and
// the parent of the store. dir_ is declared first because the members after it are built from its
// path.
class Staging : public test::RuntimeTest {
 protected:
  Staging() : test::RuntimeTest(2) {}

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
  }
  // Drives the coroutine to its end and returns its result, so the tests read as plain calls.
  std::expected<std::vector<storage::Attachment>, std::string> collect(std::vector<util::Uuid> ids,
                                                                       std::vector<std::string> tokens) {
    return run(stager_.collect(StageRequest{convo_, dir_.path(), std::move(ids), std::move(tokens)}));
  }

  test::TempDir dir_;
  util::Uuid convo_ = util::Uuid::new_v4();
  // Limits of 1 MB per file and 3 files per message, small enough for the refusals below to be
  // reached cheaply. The test keeps its own store object to read back what the stager wrote.
  state::UploadStore uploads_{dir_.path() / "uploads", config::UploadsConfig{1, 3}};
  UploadStager stager_{uploads_, net::ClientBuilder().connect_timeout(std::chrono::seconds(5)).build()};
};

TEST_F(Staging, StoresALocalImageAndFindsItAgainById) {
  write("shot.png", kPng);
  auto staged = collect({}, {"./shot.png"});
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_EQ(staged->size(), 1u);
  const storage::Attachment& a = (*staged)[0];
  EXPECT_EQ(a.name, "shot.png");
  EXPECT_EQ(a.mime, "image/png");
  EXPECT_EQ(a.kind, storage::AttachmentKind::Image);
  EXPECT_EQ(a.size, kPng.size());
  EXPECT_EQ(uploads_.read(a), kPng);
  // Nothing half-written is left beside it.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(uploads_.conversation_dir(convo_))) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // The id alone must lead to an equal record, which shows that the name, type and size survive in
  // the store.
  auto again = collect({a.id}, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *staged);
}

TEST_F(Staging, RefusesWhatIsNoImageOrCannotBeRead) {
  write("notes.txt", "plain words");
  // 1 MiB plus the 32 bytes of kPng, just over the limit. It starts as a valid image, so only its
  // size can be the reason for the refusal.
  write("big.png", kPng + std::string(1024 * 1024, 'x'));
  std::filesystem::create_directory(dir_.path() / "dir");
  // Joining paths does not tidy them, so "./dir" keeps its "./" in the expected text just as it
  // does in the message.
  const auto at = [&](const char* name) { return (dir_.path() / name).string(); };
  struct Case {
    std::vector<util::Uuid> ids;
    std::vector<std::string> tokens;
    std::string want;
  };
  // In the last row neither the unknown ids nor the missing files are reported, because the count
  // is checked first: 2 + 2 is over 3.
  const Case cases[] = {
      {{}, {"./notes.txt"}, "not an image (PNG, JPEG, GIF or WEBP): " + at("./notes.txt")},
      {{}, {"./missing.png"}, "file not found: " + at("./missing.png")},
      {{}, {"./dir"}, "not a regular file: " + at("./dir")},
      {{}, {"./big.png"}, "big.png is larger than 1 MB"},
      {{util::Uuid::new_v4()}, {}, "attachment not found in this conversation — attach the file again"},
      {{util::Uuid::new_v4(), util::Uuid::new_v4()}, {"./x", "./y"}, "too many files: 4 (max 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = collect(c.ids, c.tokens);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(Staging, DownloadsAnImageWithinTheClientsLimits) {
  test::HttpTestServer server;
  server.route("/img/cat.png", [](const test::ReceivedRequest& r) {
    auto reply = test::Reply::text(kPng);
    reply.headers.emplace_back("X-Agent", r.header("user-agent").value_or(""));
    return reply;
  });
  server.route("/page.html", [](const test::ReceivedRequest&) { return test::Reply::text("<html>"); });
  // 2 MiB of padding against a cap of 1 MB, so the client gives up on the body and the stager
  // names the file.
  server.route("/huge.png",
               [](const test::ReceivedRequest&) { return test::Reply::text(kPng + std::string(2 << 20, 'x')); });

  // The query and the fragment must not end up in the stored name.
  auto staged = collect({}, {server.url("/img/cat.png?size=2#top")});
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_EQ(staged->size(), 1u);
  EXPECT_EQ((*staged)[0].name, "cat.png");
  EXPECT_EQ(uploads_.read((*staged)[0]), kPng);

  EXPECT_EQ(collect({}, {server.url("/nothing.png")}).error(), "file not found: " + server.url("/nothing.png"));
  // This reply has a good status, so it is the look at the body's first bytes that refuses it. The
  // text shows the whole URL, unlike the size refusal, which shows just the name.
  EXPECT_EQ(collect({}, {server.url("/page.html")}).error(),
            "not an image (PNG, JPEG, GIF or WEBP): " + server.url("/page.html"));
  EXPECT_EQ(collect({}, {server.url("/huge.png")}).error(), "huge.png is larger than 1 MB");
}

// Backslashes separate folders as slashes do, and names with nothing usable become "file".
// Reserved Windows device names get an underscore in any case, with or without an extension, but
// "console" merely begins like one and stays.
TEST(UploadNames, Table) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"a/b/photo.png", "photo.png"}, {"..\\x\\y.txt", "y.txt"}, {"", "file"},           {"..", "file"},
      {"CON.txt", "_CON.txt"},        {"con", "_con"},           {"console", "console"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_name(c.in), c.want);
  }
  // 154 characters in, 100 out: 95 letters, the "…" counted as one character though it takes three
  // bytes, and the 4 of ".png".
  const std::string long_name = std::string(150, 'a') + ".png";
  // 100 characters: the extension kept, "…" where the name was cut.
  EXPECT_EQ(sanitize_name(long_name), std::string(95, 'a') + "…" + ".png");
  EXPECT_EQ(url_base_name("https://x.test/a/b/pic.jpg?q=1#f"), "pic.jpg");
  EXPECT_EQ(url_base_name("https://x.test"), "file");
  EXPECT_EQ(resolve_path("/work", "~/a.png", std::filesystem::path("/home/u")), "/home/u/a.png");
  // Without a home "~" is returned alone, not joined to the working directory.
  EXPECT_EQ(resolve_path("/work", "~", std::nullopt), "~");
  EXPECT_EQ(resolve_path("/work", "img/a.png", std::nullopt), "/work/img/a.png");
  EXPECT_EQ(resolve_path("/work", "/abs.png", std::nullopt), "/abs.png");
}

}  // namespace
}  // namespace corvane::agent
