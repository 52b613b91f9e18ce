/*
 * Drives ImageLinks through rewrite() with short chat snapshots and checks the text that comes
 * back, the files in the cache directory and the size of the table. The working directory, home
 * and cache lie under one temporary directory. Calls within a test share one `links_`, whose table
 * remembers earlier lookups, so their order matters.
 */
#include "content/image_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace corvane::content {
namespace {

namespace fs = std::filesystem;

// Fourteen bytes: the eight of the PNG signature, then plain text. The tests expect such a file to
// be cached, so its signature has to be enough without decodable pixels.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

ui::ChatMessage row(ui::MessageRole role, std::string content) {
  ui::ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// Creates the parent folders first, since `cwd_` and `home_` start out as mere paths. The
// temporary stream is closed when the statement ends, so a caller can set the file's time
// afterwards without a late flush changing it again.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class ImageLinksTest : public testing::Test {
 protected:
  std::string rewrite_one(ui::MessageRole role, std::string content) {
    ui::AppState state;
    state.chat.messages.push_back(row(role, std::move(content)));
    return links_.rewrite(std::move(state), cwd_).chat.messages.at(0).content;
  }
  // The error code keeps a cache directory that does not exist yet from throwing: it counts as 0
  // files.
  std::size_t cached_files() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(cache_dir_, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  // Gets the id by storing the bytes in the same cache directory, so a call adds a file that
  // cached_files() would count. The name "x" must not affect the id, because tests compare it with
  // links made from files of other names.
  std::string id_of(std::string_view bytes) { return ImageCache(cache_dir_).spill(bytes, "x")->id; }

  // Members are built in this order: the paths need `tmp_`, and `links_` needs `cache_dir_` and
  // `home_`, so it stays last.
  test::TempDir tmp_;
  fs::path cwd_ = tmp_ / "work";
  fs::path home_ = tmp_ / "home";
  fs::path cache_dir_ = tmp_ / "cache";
  ImageLinks links_{ImageCache(cache_dir_), home_};
};

TEST_F(ImageLinksTest, ImageRecordsBecomeOneLinkLineEach) {
  ui::ChatMessage m = row(ui::MessageRole::ToolResult, "whatever it said");
  m.images = {{"id1.png", "a"}, {"id2.png", "b]"}};
  ui::AppState state;
  state.chat.messages.push_back(m);
  // The links replace the tool's text instead of following it. The "]" in the second name is
  // escaped, as it would otherwise end the alternative text early.
  EXPECT_EQ(links_.rewrite(state, cwd_).chat.messages[0].content, "![a](/images/id1.png)\n![b\\]](/images/id2.png)");
}

TEST_F(ImageLinksTest, AgentRepliesNamingLocalImagesPointAtTheCache) {
  write(cwd_ / "plot.png", kPng);
  const std::string id = "4624836652c450f26fc11e7e372a59af7963ea7613e59ce92186c60c22301c97.png";
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "see ![chart](plot.png)"), "see ![chart](/images/" + id + ")");
  // The whole image is written anew, so its title is lost.
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![x](plot.png \"t\")"), "![x](/images/" + id + ")");
  EXPECT_EQ(rewrite_one(ui::MessageRole::User, "see ![chart](plot.png)"), "see ![chart](plot.png)");
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![abs](" + (cwd_ / "plot.png").string() + ")"),
            "![abs](/images/" + id + ")");
  write(home_ / "h.png", kPng);
  // Both "~/h.png" and "~h.png" lead to h.png in the home directory.
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![a](~/h.png) ![b](~h.png)"),
            "![a](/images/" + id + ") ![b](/images/" + id + ")");
  // plot.png and h.png hold the same bytes and so share one cached file.
  EXPECT_EQ(cached_files(), 1u);
}

TEST_F(ImageLinksTest, OtherDestinationsStayAsWritten) {
  // With this file in place, "/images/x.png" staying as written shows that a link already made is
  // not looked up under the working directory.
  write(cwd_ / "images" / "x.png", kPng);
  for (const std::string text : {"![w](https://h.example/plot.png)", "![d](data:image/png;base64,AAAA)",
                                 "![c](/images/x.png)", "![m](missing.png)", "![p](plot%20x.png)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, text), text);
  }
  EXPECT_EQ(cached_files(), 0u);
  ImageLinks homeless(ImageCache(cache_dir_), std::nullopt);
  ui::AppState state;
  state.chat.messages.push_back(row(ui::MessageRole::Agent, "![h](~/h.png)"));
  EXPECT_EQ(homeless.rewrite(state, cwd_).chat.messages[0].content, "![h](~/h.png)");
}

TEST_F(ImageLinksTest, ANonImageNamedPngIsNotCached) {
  // The name passes the extension check, so only the content can rule this file out.
  write(cwd_ / "plot.png", "#!/bin/sh\necho not an image\n");
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "see ![c](plot.png)"), "see ![c](plot.png)");
  EXPECT_EQ(cached_files(), 0u);
}

TEST_F(ImageLinksTest, AMissingFileIsPickedUpOnceItExists) {
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![l](later.png)"), "![l](later.png)");
  // A missing file takes up an entry too, though that entry does not stop the next lookup.
  EXPECT_EQ(links_.size(), 1u);
  write(cwd_ / "later.png", kPng);
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![l](later.png)"), "![l](/images/" + id_of(kPng) + ")");
}

TEST_F(ImageLinksTest, AFailedFileIsNotLoadedAgainUntilItChanges) {
  const fs::path file = cwd_ / "pic.png";
  const std::string not_yet(kPng.size(), 'x');  // same length as the image that replaces it
  write(file, not_yet);
  const auto stamp = fs::last_write_time(file);
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![p](pic.png)"), "![p](pic.png)");
  // Same length and time: the table's answer stands, the file is not read.
  write(file, kPng);
  // Writing moved the time on, so it is put back before the next rewrite.
  fs::last_write_time(file, stamp);
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![p](pic.png)"), "![p](pic.png)");
  // The length is still the same; a new time alone has to cause another read.
  fs::last_write_time(file, stamp + std::chrono::seconds(5));
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![p](pic.png)"), "![p](/images/" + id_of(kPng) + ")");
}

TEST_F(ImageLinksTest, AnUnchangedImageIsNotReadAgain) {
  const fs::path file = cwd_ / "pic.png";
  write(file, kPng);
  const auto stamp = fs::last_write_time(file);
  const std::string want = "![p](/images/" + id_of(kPng) + ")";
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![p](pic.png)"), want);
  // Other bytes of the same length under the same time: still the first image.
  write(file, std::string(kPng.size(), 'y'));
  // Were the file read again, its bytes would lack the PNG signature and the link would stay
  // "pic.png".
  fs::last_write_time(file, stamp);
  EXPECT_EQ(rewrite_one(ui::MessageRole::Agent, "![p](pic.png)"), want);
}

TEST_F(ImageLinksTest, TheTableIsEmptiedBeforeItWouldPassItsCap) {
  std::string text;
  // Each name differs, so one row adds 1,024 entries and fills the table exactly.
  for (std::size_t i = 0; i < ImageLinks::kMaxEntries; ++i) text += "![m](missing" + std::to_string(i) + ".png) ";
  (void)rewrite_one(ui::MessageRole::Agent, text);
  EXPECT_EQ(links_.size(), ImageLinks::kMaxEntries);
  (void)rewrite_one(ui::MessageRole::Agent, "![m](one-more.png)");
  // The next path empties the full table and is then added, leaving 1 entry, not 1,024 as dropping
  // a single old one would.
  EXPECT_EQ(links_.size(), 1u);
}

}  // namespace
}  // namespace corvane::content
