#include "storage/file_storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "storage/large_fixture.h"
#include "storage/patch_journal.h"
#include "testing/busy_hand_off.h"
#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"
#include "util/file.h"

namespace corvane::storage {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

Conversation conversation(std::string name, std::int64_t updated_seconds) {
  Conversation c = Conversation::create(std::move(name), "anthropic", "claude", "/work");
  c.updated_at = util::Timestamp(updated_seconds, 0);
  c.messages.push_back(Message{Message::User{"hello", {}, false, {}, c.created_at}});
  c.metadata.message_count = 1;
  return c;
}

class StorageFileStorageTest : public testing::Test {
 protected:
  void SetUp() override {
    log::init(log::EnvFilter::parse("corvane::storage=debug"), log::Output::Stderr);
    auto opened = FileStorage::open(dir_);
    ASSERT_TRUE(opened) << opened.error().full();
    storage_ = *opened;
  }
  void TearDown() override { log::init(log::EnvFilter::parse(""), log::Output::Stderr); }

  std::vector<std::string> listed_names() const {
    auto list = storage_->list();
    EXPECT_TRUE(list) << list.error().full();
    std::vector<std::string> names;
    if (list) {
      for (const auto& s : *list) names.push_back(s.name);
    }
    return names;
  }

  ConversationIndex index() const {
    auto index = parse_index(read_file(dir_ / "index.json"));
    EXPECT_TRUE(index) << index.error().to_string();
    return index ? *index : ConversationIndex{};
  }

  // The fingerprint of the conversation files now in the directory.
  std::string current_fingerprint() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (is_conversation_file_name(name)) names.push_back(name);
    }
    return fingerprint_names(names);
  }

  std::vector<std::string> entry_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir tmp_;
  fs::path dir_ = tmp_ / "data" / "conversations";
  std::shared_ptr<FileStorage> storage_;
};

TEST(StorageFileNames, WhatCountsAsAConversationFile) {
  for (std::string_view name : {"a.json", "67e55044-10b1-426f-9247-bb680e5fe0c8.json", "x.json"}) {
    EXPECT_TRUE(is_conversation_file_name(name)) << name;
  }
  for (std::string_view name :
       {"", ".json", ".tmp.a.json", ".index.tmp.json", "index.json", "a.jso", "a.txt", "json"}) {
    EXPECT_FALSE(is_conversation_file_name(name)) << name;
  }
}

TEST(StorageFingerprint, SortedNamesEachWithALineFeed) {
  // sha256("") and sha256("a.json\nb.json\n").
  EXPECT_EQ(fingerprint_names({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fingerprint_names({"b.json", "a.json"}), fingerprint_names({"a.json", "b.json"}));
  EXPECT_EQ(fingerprint_names({"a.json", "b.json"}),
            "ced5e8138e9ce8051df2bfce5a946248235e73cdf432fe783fe5cd7df8b06a0e");
}

TEST_F(StorageFileStorageTest, OpenMakesPrivateDirectoriesAndRemovesLeftoverTemporaries) {
  for (const fs::path& p : {dir_, dir_.parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  write_file(dir_ / ".tmp.67e55044-10b1-426f-9247-bb680e5fe0c8.json", "{half");
  write_file(dir_ / ".index.tmp.json", "{half");
  ASSERT_TRUE(FileStorage::open(dir_));
  EXPECT_FALSE(fs::exists(dir_ / ".tmp.67e55044-10b1-426f-9247-bb680e5fe0c8.json"));
  EXPECT_TRUE(fs::exists(dir_ / ".index.tmp.json"));
}

TEST_F(StorageFileStorageTest, ListUsesTheIndexWhileTheFileNamesAreUnchanged) {
  const Conversation a = conversation("a", 100);
  ASSERT_TRUE(storage_->save(a));
  // The first index is known to be incomplete.
  EXPECT_EQ(index().fingerprint, "");
  ASSERT_TRUE(storage_->save(conversation("b", 300)));
  ASSERT_TRUE(storage_->save(conversation("c", 200)));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(index().fingerprint, current_fingerprint());

  // A new conversation keeps a current index current.
  ASSERT_TRUE(storage_->save(conversation("d", 50)));
  EXPECT_EQ(index().fingerprint, current_fingerprint());

  // Changed behind the storage's back under the same name: the index is still trusted.
  Conversation edited = a;
  edited.name = "edited elsewhere";
  write_file(dir_ / (a.id.to_string() + ".json"), to_pretty_json(edited));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"b", "c", "a", "d"}));

  // Saving again through the storage updates the entry and keeps the fingerprint.
  const std::string before = index().fingerprint;
  ASSERT_TRUE(storage_->save(edited));
  EXPECT_EQ(index().fingerprint, before);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"b", "c", "edited elsewhere", "d"}));
}

TEST_F(StorageFileStorageTest, AForeignFileBringsOneRebuild) {
  ASSERT_TRUE(storage_->save(conversation("mine", 100)));
  ASSERT_TRUE(storage_->list());
  // Copied in by another program, under a name that is not its id.
  Conversation foreign = conversation("foreign", 200);
  write_file(dir_ / "copied.json", to_pretty_json(foreign));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"foreign", "mine"}));
  EXPECT_TRUE(index().entries.contains(foreign.id));
  EXPECT_FALSE(storage_->exists(foreign.id));  // loaded by file name only

  foreign.name = "renamed";
  write_file(dir_ / "copied.json", to_pretty_json(foreign));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"foreign", "mine"}));  // no second rebuild
}

TEST_F(StorageFileStorageTest, ADamagedFileIsReportedOnceAndSkipped) {
  ASSERT_TRUE(storage_->save(conversation("good", 100)));
  const util::Uuid damaged = util::Uuid::new_v4();
  write_file(dir_ / (damaged.to_string() + ".json"), R"({"id":"x"})");
  write_file(dir_ / "notes.txt", "not a conversation");
  write_file(dir_ / ".hidden.json", "{");

  testing::internal::CaptureStderr();
  EXPECT_EQ(listed_names(), std::vector<std::string>{"good"});
  EXPECT_EQ(listed_names(), std::vector<std::string>{"good"});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "Skipping corrupted conversation file "), 1u) << log;
  EXPECT_NE(log.find(damaged.to_string() + ".json: Failed to parse conversation JSON\n"), std::string::npos) << log;

  EXPECT_TRUE(storage_->exists(damaged));
  auto loaded = storage_->load(damaged);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "Failed to parse conversation JSON");
  EXPECT_EQ(loaded.error().full(),
            "Failed to parse conversation JSON: UUID parsing failed: invalid character: expected an optional prefix "
            "of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 9");
}

// A file must be UTF-8 text before it can be a conversation: bytes that
// are not are a read failure wherever they lie, even after an earlier
// fault of the JSON, and a conversation with a string that is not UTF-8
// never loads.
TEST_F(StorageFileStorageTest, AFileThatIsNotUtf8IsAReadFailure) {
  const Conversation good = conversation("good", 100);
  const std::string text = to_pretty_json(good);
  const std::size_t hello = text.find("hello");
  ASSERT_NE(hello, std::string::npos);
  constexpr std::string_view kNotText = "Failed to read conversation file: stream did not contain valid UTF-8";
  struct Case {
    std::string bytes;
    std::string_view want;  // the start of the error's full text
  };
  const Case cases[] = {
      {text.substr(0, hello) + "hel\xFFlo" + text.substr(hello + 5), kNotText},
      {text.substr(0, hello) + "hel\xED\xA0\x80lo" + text.substr(hello + 5), kNotText},  // a surrogate
      {text.substr(0, hello) + "hel\xC3" + text.substr(hello + 4), kNotText},            // cut short
      {"{ x " + text + "\xFF", kNotText},
      {text + "\xC3\xA9", "Failed to parse conversation JSON: trailing characters at line "},
      {"{ x " + text, "Failed to parse conversation JSON: key must be a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    write_file(dir_ / (good.id.to_string() + ".json"), c.bytes);
    auto loaded = storage_->load(good.id);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().full().starts_with(c.want)) << loaded.error().full();
  }
  write_file(dir_ / (good.id.to_string() + ".json"), text.substr(0, hello) + "h\xC3\xA9llo" + text.substr(hello + 5));
  auto loaded = storage_->load(good.id);
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(std::get<Message::User>(loaded->messages.at(0).value).content, "h\xC3\xA9llo");
}

TEST_F(StorageFileStorageTest, AFailedSaveLeavesTheEarlierVersionWhole) {
  Conversation c = conversation("v1", 100);
  ASSERT_TRUE(storage_->save(c));
  ASSERT_TRUE(storage_->list());
  const std::string index_before = read_file(dir_ / "index.json");
  const std::vector<std::string> entries_before = entry_names();

  // The file-size limit stops the write of the new version half-way.
  c.name = "v2";
  const auto saved = [&] {
    const test::ScopedFileSizeLimit limit(64);
    return storage_->save(c);
  }();

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full(), "failed to flush conversation BufWriter: File too large (os error 27)");
  auto loaded = storage_->load(c.id);
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->name, "v1");
  EXPECT_EQ(read_file(dir_ / "index.json"), index_before);
  EXPECT_EQ(entry_names(), entries_before);  // no temporary file left behind
}

// A large save fails where its writer thread, well into the text, finds
// the disk full: the error is the one a small save gives, and the earlier
// version stays whole.
TEST_F(StorageFileStorageTest, AFailedLargeSaveLeavesTheEarlierVersionWhole) {
  Conversation c = test::conversation(6000, test::Texts::Typical);
  ASSERT_GT(to_pretty_json(c).size(), std::size_t{2} << 20);
  ASSERT_TRUE(storage_->save(c));
  const std::string stored = read_file(dir_ / (c.id.to_string() + ".json"));
  const std::vector<std::string> entries_before = entry_names();

  c.name = "v2";
  const auto saved = [&] {
    const test::ScopedFileSizeLimit limit(std::size_t{1} << 20);
    return storage_->save(c);
  }();

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full(), "failed to flush conversation BufWriter: File too large (os error 27)");
  EXPECT_EQ(read_file(dir_ / (c.id.to_string() + ".json")), stored);
  EXPECT_EQ(entry_names(), entries_before);
}

// A large save hands its writing and its list's runs to kept threads;
// with every one of them busy it takes all of that back and still writes
// exactly the conversation's bytes: taken back while its windows pile up
// (a text of a few megabytes) or at its end (one just past what the
// builder writes itself).
TEST_F(StorageFileStorageTest, ALargeSaveFinishesWhileEveryKeptThreadIsBusy) {
  for (const std::size_t messages : {6000, 2600}) {
    SCOPED_TRACE(messages);
    const Conversation c = test::conversation(messages, test::Texts::Typical);
    const std::string whole = to_pretty_json(c);
    ASSERT_GT(whole.size(), std::size_t{1100} << 10);
    std::string laid_out;
    {
      const test::BusyHandOff busy;
      ASSERT_TRUE(storage_->save(c));
      laid_out = conversation_pieces(c).joined();
    }
    // Compared whole, reported by size: the texts run to megabytes.
    EXPECT_TRUE(laid_out == whole) << laid_out.size() << " bytes, not " << whole.size();
    const std::string stored = read_file(dir_ / (c.id.to_string() + ".json"));
    EXPECT_TRUE(stored == whole) << stored.size() << " bytes, not " << whole.size();
    auto listed = storage_->list();
    ASSERT_TRUE(listed) << listed.error().full();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, c.id);
  }
}

// A save that fails at its last step (here a folder holds the file's
// name) leaves the index and the folder as they were, and the storage's
// next steps see the index as it is.
TEST_F(StorageFileStorageTest, ASaveFailingToPutItsFileInPlaceLeavesTheIndexAsItWas) {
  const Conversation kept = conversation("kept", 3);
  ASSERT_TRUE(storage_->save(kept));
  ASSERT_TRUE(storage_->list());
  const Conversation blocked = conversation("blocked", 3);
  ASSERT_EQ(::mkdir((dir_ / (blocked.id.to_string() + ".json")).c_str(), 0700), 0);
  const std::string index_before = read_file(dir_ / "index.json");
  const std::vector<std::string> entries_before = entry_names();

  const auto saved = storage_->save(blocked);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().full().starts_with("rename ")) << saved.error().full();
  EXPECT_EQ(read_file(dir_ / "index.json"), index_before);
  EXPECT_EQ(entry_names(), entries_before);  // neither temporary file is left

  Conversation again = kept;
  again.name = "kept again";
  ASSERT_TRUE(storage_->save(again));
  ::rmdir((dir_ / (blocked.id.to_string() + ".json")).c_str());
  auto listed = storage_->list();
  ASSERT_TRUE(listed) << listed.error().full();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "kept again");
}

// A save's text written into its new file as it is built: dropped unsaved
// (a newer save went first), it leaves the stored file and the folder as
// they were, small or large enough to have a writer thread of its own.
TEST_F(StorageFileStorageTest, AStagedTextDroppedUnsavedLeavesNothing) {
  for (Conversation c : {conversation("v1", 100), test::conversation(6000, test::Texts::Typical)}) {
    SCOPED_TRACE(c.messages.size());
    ASSERT_TRUE(storage_->save(c));
    const std::vector<std::string> entries_before = entry_names();
    const std::string stored = read_file(dir_ / (c.id.to_string() + ".json"));
    {
      auto staged = storage_->stage(c.id);
      ASSERT_TRUE(staged) << staged.error().full();
      ASSERT_NE(*staged, nullptr);
      c.name = "v2";
      write_conversation(**staged, c);
      EXPECT_NE(entry_names(), entries_before);  // the temporary file holds the text
    }
    EXPECT_EQ(entry_names(), entries_before);
    EXPECT_EQ(read_file(dir_ / (c.id.to_string() + ".json")), stored);
  }
}

// A save may take a stretch of the file an earlier save wrote, which stays
// readable after the file is replaced: the stretch goes in at its place,
// block boundaries of the text wherever they fall.
TEST_F(StorageFileStorageTest, ASaveTakesAStretchOfAnEarlierSavesFile) {
  const auto text_of = [](std::string_view value) {
    util::json::Pieces pieces;
    util::json::Out out(pieces, util::json::Layout::Compact);
    out.string(value);
    out.flush();
    return pieces;
  };
  Conversation c = Conversation::create("c", "p", "m", "/");
  auto first = storage_->save_text(c, ConversationText{text_of("0123456789"), {}});
  ASSERT_TRUE(first) << first.error().full();
  ASSERT_NE(*first, nullptr);
  const std::string file = fmt::format("{}.json", c.id.to_string());
  const std::string tail(3 * util::json::Pieces::kBlockSize, 't');
  struct Case {
    std::string text;
    std::size_t at;
    std::string want;
  };
  const std::vector<Case> cases{
      {"AB", 1, "\"23456AB\""},
      {"AB", 2, "\"A23456B\""},
      {"AB", 0, "23456\"AB\""},
      {"AB", 4, "\"AB\"23456"},
      {tail, util::json::Pieces::kBlockSize + 5,
       "\"" + tail.substr(0, util::json::Pieces::kBlockSize + 4) + "23456" +
           tail.substr(util::json::Pieces::kBlockSize + 4) + "\""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.at);
    auto again =
        storage_->save_text(c, ConversationText{text_of(k.text), ConversationText::Reused{*first, 3, 5, k.at}});
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(read_file(dir_ / file), k.want);
  }
}

// A save whose text keeps the length of what comes before the stretch it
// takes from the file on disk rewrites only around that stretch, in the
// same file; one where that length changes puts a new file in place.
TEST_F(StorageFileStorageTest, ASaveAroundAStretchOfTheFileOnDiskPatchesThatFile) {
  // The text in brackets.
  const auto pieces_of = [](std::string_view text) {
    util::json::Pieces pieces;
    util::json::Out out(pieces, util::json::Layout::Compact);
    out.begin_array();
    out.raw(text.substr(1, text.size() - 2));
    out.end_array();
    out.flush();
    return pieces;
  };
  const auto inode = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  Conversation c = Conversation::create("c", "p", "m", "/");
  const fs::path file = dir_ / fmt::format("{}.json", c.id.to_string());
  const fs::path journal = patch_journal_of(file);
  auto saved = storage_->save_text(c, ConversationText{pieces_of("[HEAD|kept stretch|old tail that is long]"), {}});
  ASSERT_TRUE(saved && *saved) << saved.error().full();
  const ino_t first = inode(file);
  struct Case {
    std::string text;  // what the save writes around the stretch
    std::size_t at;
    std::string want;
    bool same_file;
  };
  // The stretch is "kept stretch|" (offset 6, 13 bytes) in every version.
  const std::vector<Case> cases{
      {"[HEAD|new tail]", 6, "[HEAD|kept stretch|new tail]", true},
      {"[DEAD|a tail much longer than any before it]", 6, "[DEAD|kept stretch|a tail much longer than any before it]",
       true},
      {"[DEAD|]", 6, "[DEAD|kept stretch|]", true},
      {"[HEADER|x]", 8, "[HEADER|kept stretch|x]", false},
  };
  std::shared_ptr<const SavedFile> from = *saved;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    const std::uint64_t offset = read_file(file).find("kept stretch|");
    auto again =
        storage_->save_text(c, ConversationText{pieces_of(k.text), ConversationText::Reused{from, offset, 13, k.at}});
    ASSERT_TRUE(again && *again) << again.error().full();
    from = *again;
    EXPECT_EQ(read_file(file), k.want);
    EXPECT_EQ(inode(file) == first, k.same_file);
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(fs::file_size(journal), 0u) << "the journal is emptied once the patch is on disk";
  }
  // The journal is no conversation file, and goes with its conversation.
  EXPECT_FALSE(is_conversation_file_name(journal.filename().string()));
  ASSERT_TRUE(storage_->remove(c.id));
  EXPECT_FALSE(fs::exists(journal));
}

// What a crash can leave while a patch is written: the journal cut short
// (the file not yet touched), the file half patched with the journal whole,
// or the whole patch on disk with the journal not yet emptied. The next
// read, or the next start, leaves the old version or the new one whole.
TEST_F(StorageFileStorageTest, ACutShortPatchLeavesTheOldVersionOrTheNewOneWhole) {
  Conversation old_version = conversation("before", 100);
  Conversation new_version = old_version;
  new_version.name = "after!";
  new_version.messages.push_back(Message{Message::Summary{std::string(5000, 'n'), old_version.created_at}});
  const std::string old_text = to_pretty_json(old_version);
  const std::string new_text = to_pretty_json(new_version);
  const fs::path file = dir_ / fmt::format("{}.json", old_version.id.to_string());
  const fs::path journal = patch_journal_of(file);

  enum class Left { JournalCut, FileHalfPatched, PatchDoneJournalWhole, JournalOfAnEarlierFile };
  struct Case {
    Left left;
    bool read_by_start;  // settled by opening the folder, else by a load
    std::string want;    // the name the conversation then has
  };
  const std::vector<Case> cases{
      {Left::JournalCut, false, "before"},
      {Left::JournalCut, true, "before"},
      {Left::FileHalfPatched, false, "after!"},
      {Left::FileHalfPatched, true, "after!"},
      {Left::PatchDoneJournalWhole, false, "after!"},
      {Left::JournalOfAnEarlierFile, false, "before"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.left) * 2 + k.read_by_start);
    ASSERT_TRUE(storage_->save(old_version));
    util::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    auto identity = identity_of(fd.get());
    ASSERT_TRUE(identity);
    if (k.left == Left::JournalOfAnEarlierFile) identity->inode += 1;
    const FilePatch patch{{{0, new_text}}, new_text.size()};
    std::string bytes = encode_patch_journal(*identity, patch);
    if (k.left == Left::JournalCut) bytes.resize(bytes.size() - 1);
    write_file(journal, bytes);
    if (k.left == Left::FileHalfPatched)
      write_file(file, new_text.substr(0, old_text.size() / 2) + old_text.substr(old_text.size() / 2));
    if (k.left == Left::PatchDoneJournalWhole) write_file(file, new_text);

    std::shared_ptr<FileStorage> reader = storage_;
    if (k.read_by_start) {
      auto reopened = FileStorage::open(dir_);
      ASSERT_TRUE(reopened) << reopened.error().full();
      reader = *reopened;
      EXPECT_EQ(fs::file_size(journal), 0u) << "settled at the start";
    }
    auto loaded = reader->load(old_version.id);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->name, k.want);
    EXPECT_EQ(read_file(file), k.want == "before" ? old_text : new_text);
    EXPECT_EQ(fs::file_size(journal), 0u);
  }
}

TEST_F(StorageFileStorageTest, LoadDeleteAndExists) {
  const Conversation a = conversation("a", 100);
  const Conversation b = conversation("b", 200);
  ASSERT_TRUE(storage_->save(a));
  ASSERT_TRUE(storage_->save(b));
  ASSERT_TRUE(storage_->list());

  auto loaded = storage_->load(a.id);
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(*loaded, a);

  const util::Uuid unknown = util::Uuid::new_v4();
  const std::string not_found = "Conversation not found: " + unknown.to_string();
  EXPECT_EQ(storage_->load(unknown).error().full(), not_found);
  EXPECT_EQ(storage_->remove(unknown).error().full(), not_found);
  EXPECT_FALSE(storage_->exists(unknown));

  ASSERT_TRUE(storage_->remove(a.id));
  EXPECT_FALSE(storage_->exists(a.id));
  EXPECT_FALSE(index().entries.contains(a.id));
  EXPECT_EQ(index().fingerprint, current_fingerprint());
  EXPECT_EQ(listed_names(), std::vector<std::string>{"b"});

  // Without an index, a delete rebuilds one from the files that remain.
  fs::remove(dir_ / "index.json");
  ASSERT_TRUE(storage_->remove(b.id));
  EXPECT_EQ(index().entries.size(), 0u);
  EXPECT_EQ(index().fingerprint, current_fingerprint());
}

TEST_F(StorageFileStorageTest, UntrustedIndexesAreRebuilt) {
  const Conversation a = conversation("a", 100);
  ASSERT_TRUE(storage_->save(a));
  ASSERT_TRUE(storage_->list());
  ConversationIndex old = index();
  old.version = 1;
  old.entries.begin()->second.name = "from the old index";
  write_file(dir_ / "index.json", to_compact_json(old));
  EXPECT_EQ(listed_names(), std::vector<std::string>{"a"});

  write_file(dir_ / "index.json", "{\"version\":2}");
  EXPECT_EQ(listed_names(), std::vector<std::string>{"a"});
  EXPECT_EQ(index().version, 2u);

  // Equal times are all listed.
  Conversation twin = conversation("twin", 100);
  ASSERT_TRUE(storage_->save(twin));
  auto names = listed_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "twin"}));
}

TEST(StorageFileStorage, ListOnAMissingDirectoryIsEmptyAndCreatesNothing) {
  test::TempDir tmp;
  const FileStorage storage(tmp / "absent");
  auto list = storage.list();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(fs::exists(tmp / "absent"));
}

TEST(StorageFileStorage, OpenFailsWhenTheDirectoryCannotBeMade) {
  test::TempDir tmp;
  write_file(tmp / "file", "x");
  // Below a file, and a file in the folder's own place.
  for (const auto& dir : {tmp / "file" / "conversations", tmp / "file"}) {
    auto opened = FileStorage::open(dir);
    ASSERT_FALSE(opened) << dir;
    EXPECT_EQ(opened.error().message(), "Failed to create conversation storage directory");
    EXPECT_NE(opened.error().full().find("Not a directory (os error 20)"), std::string::npos) << opened.error().full();
  }
}

// Saves of different conversations from several threads lose no update of
// the index, which keeps trusting itself as the names do not change.
TEST_F(StorageFileStorageTest, ConcurrentSavesLoseNoIndexUpdate) {
  std::vector<Conversation> convos;
  for (int i = 0; i < 8; ++i) {
    convos.push_back(conversation("c" + std::to_string(i), i));
    ASSERT_TRUE(storage_->save(convos.back()));
  }
  ASSERT_TRUE(storage_->list());
  std::vector<std::thread> threads;
  for (auto& c : convos) {
    threads.emplace_back([&] {
      for (int n = 0; n < 10; ++n) {
        c.name = "renamed " + std::to_string(n);
        EXPECT_TRUE(storage_->save(c));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(index().fingerprint, current_fingerprint());
  EXPECT_EQ(listed_names(), std::vector<std::string>(convos.size(), "renamed 9"));
}

TEST_F(StorageFileStorageTest, FilesAreWrittenForTheOwnerOnly) {
  const mode_t old_mask = ::umask(0);
  const Conversation c = conversation("private", 1);
  const bool saved = storage_->save(c).has_value();
  ::umask(old_mask);
  ASSERT_TRUE(saved);
  for (const fs::path& p : {dir_ / (c.id.to_string() + ".json"), dir_ / "index.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

// A FIFO is opened for reading without a writer, which would wait for one
// for ever, holding the index lock; a device would be read without end.
TEST_F(StorageFileStorageTest, AFifoOrDeviceNamedLikeAConversationIsSkippedWithoutBlocking) {
  ASSERT_TRUE(storage_->save(conversation("good", 100)));
  ASSERT_EQ(::mkfifo((dir_ / "stuck.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.json");
  fs::remove(dir_ / "index.json");
  ASSERT_EQ(::mkfifo((dir_ / "index.json").c_str(), 0600), 0);

  ::alarm(60);  // a hang ends the test program rather than the whole run
  testing::internal::CaptureStderr();
  EXPECT_EQ(listed_names(), std::vector<std::string>{"good"});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("stuck.json: Failed to read conversation file\n"), std::string::npos) << log;
  EXPECT_NE(log.find("zero.json: Failed to read conversation file\n"), std::string::npos) << log;
  const Conversation later = conversation("later", 200);
  EXPECT_TRUE(storage_->save(later));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"later", "good"}));
  ::alarm(0);

  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "index.json")));  // the FIFO was replaced, not written
  EXPECT_EQ(index().fingerprint, current_fingerprint());
}

// Links planted where earlier versions put their temporary files, and at
// the conversation file itself, are never written through.
TEST_F(StorageFileStorageTest, PlantedLinksNeverRedirectASave) {
  const Conversation c = conversation("mine", 100);
  const fs::path outside = tmp_ / "outside.txt";
  write_file(outside, "untouched");
  for (const std::string& name : {".tmp." + c.id.to_string() + ".json", std::string(".index.tmp.json")}) {
    fs::create_symlink(outside, dir_ / name);
  }
  ASSERT_TRUE(FileStorage::open(dir_));  // the clean-up neither follows nor removes them
  EXPECT_TRUE(fs::is_symlink(dir_ / (".tmp." + c.id.to_string() + ".json")));
  ASSERT_TRUE(storage_->save(c));
  ASSERT_TRUE(storage_->save(conversation("other", 200)));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"other", "mine"}));
  EXPECT_EQ(read_file(outside), "untouched");
  ASSERT_TRUE(storage_->load(c.id));
}

TEST_F(StorageFileStorageTest, OpenRemovesOnlyAbandonedTemporaryFiles) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const auto temp_of = [&](pid_t pid, std::string_view target) {
    return dir_ / fmt::format(".tmp.{}.{}.0123456789abcdef", target, pid);
  };
  const fs::path abandoned = temp_of(gone, "a.json");
  const fs::path abandoned_index = temp_of(gone, "index.json");
  const fs::path running = temp_of(1, "b.json");  // a process that is still there may be writing it
  const fs::path linked = temp_of(gone, "c.json");
  for (const fs::path& p : {abandoned, abandoned_index, running}) write_file(p, "{half");
  fs::create_symlink(tmp_ / "elsewhere", linked);
  write_file(tmp_ / "elsewhere", "untouched");

  ASSERT_TRUE(FileStorage::open(dir_));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(abandoned_index));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(read_file(tmp_ / "elsewhere"), "untouched");
}

// Two programs saving into one folder: each save writes a temporary file
// of its own, so none fails or tears a file, and the index either
// matches the files or is rebuilt from them.
TEST_F(StorageFileStorageTest, ProcessesSharingTheFolderNeverCollide) {
  log::init(log::EnvFilter::parse(""), log::Output::Stderr);
  std::vector<Conversation> shared;
  for (const char* name : {"x", "y", "z"}) shared.push_back(conversation(name, 1));
  constexpr int kProcesses = 3, kRounds = 40;

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto storage = FileStorage::open(dir_);
      if (!storage) _exit(100);
      int failures = 0;
      Conversation own = conversation("own " + std::to_string(p), p);
      for (int n = 0; n < kRounds; ++n) {
        for (Conversation c : shared) {
          // Sizes differ between processes and rounds, so a torn file cannot pass for a whole one.
          c.messages.push_back(
              Message{Message::Summary{std::string(500 + 97 * ((n + p) % 13), 'a' + p), c.created_at}});
          c.updated_at = util::Timestamp(n, 0);
          failures += !(*storage)->save(c);
        }
        own.updated_at = util::Timestamp(n, 0);
        failures += !(*storage)->save(own);
      }
      _exit(std::min(failures, 99));
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed saves in one process";
  }

  std::vector<std::string> ids;
  for (const std::string& name : entry_names()) {
    EXPECT_FALSE(name.starts_with(".tmp")) << name;
    if (!is_conversation_file_name(name)) continue;
    auto c = parse_conversation(read_file(dir_ / name));
    EXPECT_TRUE(c) << name << ": " << c.error().to_string();
    if (c) ids.push_back(c->id.to_string());
  }
  EXPECT_EQ(ids.size(), shared.size() + kProcesses);
  auto list = storage_->list();
  ASSERT_TRUE(list) << list.error().full();
  std::vector<std::string> listed;
  for (const auto& summary : *list) {
    listed.push_back(summary.id.to_string());
    EXPECT_TRUE(storage_->load(summary.id)) << summary.id.to_string();
  }
  std::sort(ids.begin(), ids.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, ids);
  EXPECT_EQ(index().fingerprint, current_fingerprint());
}

// A claim is one holder's at a time, in this process (each claim opens the
// file afresh) and in another; letting go removes the lock file, and one
// left by a killed process holds nothing and is cleared at the next open.
TEST_F(StorageFileStorageTest, AConversationIsClaimedByOneHolderAtATime) {
  const Conversation c = conversation("x", 1);
  const fs::path lock = dir_ / (c.id.to_string() + ".lock");
  auto first = storage_->claim(c.id);
  ASSERT_TRUE(first) << first.error().error.full();
  EXPECT_TRUE(fs::exists(lock));
  auto second = storage_->claim(c.id);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().held);

  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Refused while the parent holds it; its own once the parent let go.
    auto storage = FileStorage::open(dir_);
    if (!storage) _exit(2);
    auto tried = (*storage)->claim(c.id);
    char byte = !tried && tried.error().held ? 'r' : 'x';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    auto taken = (*storage)->claim(c.id);
    _exit(taken ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'r') << "another process took a claim this one holds";
  first->release();
  EXPECT_FALSE(fs::exists(lock));
  ASSERT_EQ(::write(done[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the claim let go of stayed taken";
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  // The child ended without letting go (as a killed process does): its
  // lock file stays, held by nobody, and the next open clears it away.
  EXPECT_TRUE(fs::exists(lock));
  const util::Uuid held_id = conversation("y", 1).id;
  auto held = storage_->claim(held_id);
  ASSERT_TRUE(held);
  ASSERT_TRUE(FileStorage::open(dir_));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(fs::exists(dir_ / (held_id.to_string() + ".lock")));
  EXPECT_TRUE(storage_->claim(c.id));
  EXPECT_EQ(listed_names(), std::vector<std::string>{});
}

// The index a storage keeps in memory changes nothing anyone sees: a
// script of saves, removes and lists by two storages on one folder (two
// processes), with the index and the files changed behind their backs,
// leaves the same index file and lists the same as storages opened afresh
// for every step, which take everything from disk.
TEST(StorageFileStorageIndexInMemory, ChangesNothingBesideStoragesOpenedForEachStep) {
  log::init(log::EnvFilter::parse(""), log::Output::Stderr);
  enum class Op {
    Save,
    Remove,
    List,
    EditInPlace,   // the index rewritten in place, same size, one summary's name changed
    LacksOwnFile,  // the index's fingerprint that of the names without 'a' (its first index update lost)
    Garble,        // the index no index at all
    OldVersion,    // the index of version 1, in place
    DropIndex,     // no index file
    ForeignFile,   // a conversation file copied in by another program
  };
  struct Step {
    Op op;
    int by = 0;                    // which of the two storages
    char which = 0;                // conversation 'a', 'b' or 'c'
    std::string_view listed = {};  // names, newest first, for List
  };
  const Step steps[] = {
      {Op::Save, 0, 'a'},
      {Op::Save, 1, 'b'},
      {Op::List, 0, 0, "b a"},
      {Op::Save, 0, 'a'},
      {Op::Save, 1, 'c'},
      {Op::Save, 0, 'a'},
      {Op::Save, 0, 'a'},
      {Op::List, 1, 0, "a c b"},
      {Op::Remove, 1, 'b'},
      {Op::Save, 0, 'a'},
      {Op::List, 0, 0, "a c"},
      {Op::EditInPlace},
      {Op::Save, 0, 'c'},
      {Op::List, 0, 0, "c A"},
      {Op::LacksOwnFile},
      {Op::Save, 0, 'a'},
      {Op::Save, 0, 'a'},
      {Op::List, 0, 0, "a c"},
      {Op::Garble},
      {Op::Save, 0, 'a'},
      {Op::Save, 1, 'c'},
      {Op::List, 0, 0, "c a"},
      {Op::ForeignFile},
      {Op::Save, 0, 'a'},
      {Op::Save, 1, 'c'},
      {Op::List, 1, 0, "c a copied"},
      {Op::OldVersion},
      {Op::Save, 0, 'a'},
      {Op::List, 0, 0, "a c copied"},
      {Op::DropIndex},
      {Op::Remove, 0, 'c'},
      {Op::Save, 1, 'b'},
      {Op::Save, 0, 'a'},
      {Op::List, 1, 0, "a b copied"},
  };
  std::map<char, Conversation> start;
  for (const char c : {'a', 'b', 'c'}) start.emplace(c, conversation(std::string(1, c), 0));
  const Conversation copied = conversation("copied", 1);

  // What each step leaves: the index file's bytes and, for a list, the names.
  const auto run = [&](const fs::path& dir, bool afresh) {
    std::map<char, Conversation> convos = start;
    std::vector<std::string> seen;
    std::shared_ptr<FileStorage> kept[2];
    for (auto& storage : kept) storage = *FileStorage::open(dir);
    const auto storage = [&](int by) { return afresh ? *FileStorage::open(dir) : kept[by]; };
    const fs::path index_path = dir / "index.json";
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& step = steps[i];
      std::string listed;
      switch (step.op) {
        case Op::Save: {
          Conversation& c = convos.at(step.which);
          c.updated_at = util::Timestamp(static_cast<std::int64_t>(i) + 10, 0);
          EXPECT_TRUE(storage(step.by)->save(c));
          break;
        }
        case Op::Remove: EXPECT_TRUE(storage(step.by)->remove(convos.at(step.which).id)); break;
        case Op::List: {
          auto list = storage(step.by)->list();
          EXPECT_TRUE(list);
          for (const auto& summary : list ? *list : std::vector<ConversationSummary>{}) {
            listed += (listed.empty() ? "" : " ") + summary.name;
          }
          EXPECT_EQ(listed, step.listed) << "step " << i;
          break;
        }
        case Op::EditInPlace: {
          std::string text = read_file(index_path);
          const std::size_t at = text.find(R"("name":"a")");
          EXPECT_NE(at, std::string::npos);
          if (at != std::string::npos) text[at + 8] = 'A';
          write_file(index_path, text);
          break;
        }
        case Op::LacksOwnFile: {
          auto parsed = parse_index(read_file(index_path));
          EXPECT_TRUE(parsed);
          ConversationIndex index = parsed.value_or(ConversationIndex{});
          std::vector<std::string> names;
          for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename();
            if (is_conversation_file_name(name) && name != convos.at('a').id.to_string() + ".json")
              names.push_back(name);
          }
          index.fingerprint = fingerprint_names(names);
          write_file(index_path, to_compact_json(index));
          break;
        }
        case Op::Garble: write_file(index_path, "{\"version\":2,"); break;
        case Op::OldVersion: {
          std::string text = read_file(index_path);
          const bool two = text.starts_with(R"({"version":2,)");
          EXPECT_TRUE(two);
          if (two) text[11] = '1';
          write_file(index_path, text);
          break;
        }
        case Op::DropIndex: fs::remove(index_path); break;
        case Op::ForeignFile: write_file(dir / "copied.json", to_pretty_json(copied)); break;
      }
      seen.push_back(fs::exists(index_path) ? read_file(index_path) + "\n" + listed : "no index\n" + listed);
    }
    return seen;
  };
  test::TempDir tmp;
  const auto fresh = run(tmp / "fresh", true);
  const auto kept = run(tmp / "kept", false);
  ASSERT_EQ(kept.size(), fresh.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], fresh[i]) << "after step " << i;
}

TEST(StorageConversationIndex, Reader) {
  const std::string summary =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","created_at":"2024-05-01T10:00:00Z",)"
      R"("updated_at":"2024-05-01T10:00:00Z","message_count":1,"model":"m","cwd":"/"})";
  auto index = parse_index(R"([2,"f",{"67E55044-10B1-426F-9247-BB680E5FE0C8":)" + summary + "}]  \n");
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_EQ(index->fingerprint, "f");
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries.begin()->second.name, "n");
  EXPECT_EQ(to_compact_json(*index),
            R"({"version":2,"fingerprint":"f","entries":{"67e55044-10b1-426f-9247-bb680e5fe0c8":)"
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","created_at":"2024-05-01T10:00:00Z",)"
            R"("updated_at":"2024-05-01T10:00:00Z","message_count":1,"provider_name":"","model":"m","cwd":"/",)"
            R"("profile":null}}})");

  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {R"({"version":2,"entries":{}})", "missing field `fingerprint` at line 1 column 26"},
      {R"([2,"f"])", "invalid length 2, expected struct ConversationIndex with 3 elements at line 1 column 7"},
      {R"({"version":2,"version":2,"fingerprint":"","entries":{}})", "duplicate field `version` at line 1 column 22"},
      {R"({"version":2,"fingerprint":"","entries":{}} {})", "trailing characters at line 1 column 45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_index(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.want);
  }
}

// The index text kept by entry is the whole index's text after any
// change of its entries: one put in first, in the middle and last (by id
// order), one replaced, removed, and none left.
TEST(StorageConversationIndex, TextKeptByEntryIsTheWholeIndexText) {
  ConversationIndex index = test::index(40);
  IndexText text(index);
  const ConversationIndex more = test::index(3, 7);
  std::vector<util::Uuid> ids;
  for (const auto& [id, summary] : index.entries) ids.push_back(id);
  const auto first = util::Uuid::parse("00000000-0000-4000-8000-000000000000");
  ASSERT_TRUE(first);
  ASSERT_LT(*first, ids.front());
  const auto put = [&](const util::Uuid& id, const ConversationSummary& summary) {
    index.entries.insert_or_assign(id, summary);
    text.put(id, summary);
  };
  const auto erase = [&](const util::Uuid id) {  // a copy: the key may be the entry's own
    index.entries.erase(id);
    text.erase(id);
  };
  const std::pair<std::string_view, std::function<void()>> steps[] = {
      {"as made", [] {}},
      {"new entries",
       [&] {
         for (const auto& [id, summary] : more.entries) put(id, summary);
       }},
      {"first before all", [&] { put(*first, more.entries.begin()->second); }},
      {"one replaced", [&] { put(ids[5], more.entries.begin()->second); }},
      {"middle and first removed",
       [&] {
         erase(ids[20]);
         erase(index.entries.begin()->first);
       }},
      {"unknown removed", [&] { erase(util::Uuid::new_v4()); }},
      {"all removed",
       [&] {
         while (!index.entries.empty()) erase(index.entries.begin()->first);
       }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    index.fingerprint = std::string(what);
    EXPECT_EQ(text.text(index.version, index.fingerprint), to_compact_json(index));
  }
  // A fingerprint the text escapes, and another version.
  index.version = 1;
  index.fingerprint = "f\\\"";
  EXPECT_EQ(text.text(index.version, index.fingerprint), to_compact_json(index));
}

// A process killed at any moment of a save leaves every file readable.
TEST_F(StorageFileStorageTest, KilledWhileSavingNeverLeavesAnUnreadableFile) {
  log::init(log::EnvFilter::parse(""), log::Output::Stderr);
  std::vector<Conversation> convos;
  for (const char* name : {"x", "y", "z"}) convos.push_back(conversation(name, 1));
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20'000);

  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto storage = FileStorage::open(dir_);
      if (!storage) _exit(2);
      for (std::uint64_t n = 0;; ++n) {
        Conversation& c = convos[n % convos.size()];
        c.messages.push_back(
            Message{Message::Summary{std::string(2000, 'a' + static_cast<char>(n % 26)), c.created_at}});
        c.updated_at = util::Timestamp(static_cast<std::int64_t>(n), 0);
        (void)(*storage)->save(c);
      }
    }
    usleep(static_cast<useconds_t>(delay_us(rng)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      if (name == "index.json") {
        auto index = parse_index(read_file(entry.path()));
        EXPECT_TRUE(index) << index.error().to_string();
      } else if (is_conversation_file_name(name)) {
        auto c = parse_conversation(read_file(entry.path()));
        EXPECT_TRUE(c) << name << ": " << c.error().to_string();
      }
    }
  }
  auto reopened = FileStorage::open(dir_);
  ASSERT_TRUE(reopened);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
  auto list = (*reopened)->list();
  ASSERT_TRUE(list) << list.error().full();
  for (const auto& summary : *list) EXPECT_TRUE((*reopened)->load(summary.id)) << summary.id.to_string();
}

}  // namespace
}  // namespace corvane::storage
