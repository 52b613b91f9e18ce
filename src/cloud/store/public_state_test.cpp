/*
 * Checks how the chain and genesis files of a PublicState folder are framed, written and removed.
 * Raw bytes go in through put and come out through chain_of, or a save is made and the bytes on
 * disk are compared, so reading and writing are tested apart as well as together. A chain entry is
 * a four-byte big-endian length followed by that many bytes. The last test pairs the folder with a
 * FileSeedStore that fails to wipe.
 */
#include "cloud/store/public_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cloud/store/seed_store.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"

namespace corvane::cloud {
namespace {
namespace fs = std::filesystem;

// The mode is set after the write, so it does not depend on the umask, and a read-only mode such
// as 0444 cannot stop the write itself.
void put(const fs::path& path, std::string_view bytes, fs::perms mode = fs::perms(0600)) {
  test::write_file(path, bytes);
  fs::permissions(path, mode);
}

// lstat reports on a link itself, not on its target. The mask keeps the set-id and sticky bits,
// and a path that cannot be examined gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The entries as "[a|b|]" or the error's text.
std::string chain_of(const PublicState& state) {
  auto chain = state.load_chain();
  if (!chain)
    return (chain.error().kind == IoError::Kind::InvalidData ? "invalid: " : "error: ") + chain.error().message;
  std::string out = "[";
  for (std::size_t i = 0; i < chain->size(); ++i) {
    if (i > 0) out += '|';
    out.append((*chain)[i].begin(), (*chain)[i].end());
  }
  return out + "]";
}

using namespace std::string_literals;

TEST(CloudPublicState, ChainFraming) {
  struct Case {
    std::string file;
    std::string want;
  };
  // The s suffix keeps the NUL bytes. Prefix and text are separate literals because a hex escape
  // takes in every hex digit after it: \x01 followed by a would be the single byte 0x1a. The third
  // case announces 10 bytes and brings 9; the fourth has the lengths 2, 0 and 1.
  const Case cases[] = {
      {"", "[]"},
      {"\0\0\0"s, "invalid: truncated chain length prefix"},
      {"\0\0\0\x0a"s + std::string(9, 'x'), "invalid: truncated chain entry"},
      {"\0\0\0\x02"s + "ab" + "\0\0\0\0"s + "\0\0\0\x01"s + "c", "[ab||c]"},
      {"\0\0\0\x01"s + "a" + "\0\0"s, "invalid: truncated chain length prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    const test::TempDir dir;
    put(dir / "chain", c.file);
    EXPECT_EQ(chain_of(PublicState(dir.path())), c.want);
  }
}

TEST(CloudPublicState, ChainRoundTripsIntoANewFolder) {
  const test::TempDir dir;
  const PublicState state(dir / "cloud" / "5b1ee9f74124");
  EXPECT_EQ(chain_of(state), "[]");  // no folder yet

  // The empty entry and the bytes 0 and 0xff show that a length ends an entry, not a terminator.
  const std::vector<ChainEntry> entries{{'a', 'b'}, {}, {0, 0xff}};
  ASSERT_TRUE(state.save_chain(entries));
  EXPECT_EQ(test::read_file(state.folder() / "chain"), "\0\0\0\x02"s + "ab" + "\0\0\0\0"s + "\0\0\0\x02\0\xff"s);
  EXPECT_EQ(mode_of(state.folder() / "chain"), 0600u);
  EXPECT_EQ(mode_of(state.folder()), 0700u);
  auto loaded = state.load_chain();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, entries);

  ASSERT_TRUE(state.save_chain({}));
  EXPECT_EQ(test::read_file(state.folder() / "chain"), "");
  EXPECT_EQ(chain_of(state), "[]");
}

TEST(CloudPublicState, LeftOverTemporaryFileIsReplaced) {
  const test::TempDir dir;
  const PublicState state(dir / "relay");
  // A stale temporary file, and one that is a link to a file elsewhere:
  // neither stops the write, and the linked file is never written through.
  put(dir / "relay" / ".chain.tmp", "stale", fs::perms(0444));
  ASSERT_TRUE(state.save_chain({{'n', 'e', 'w'}}));
  EXPECT_EQ(chain_of(state), "[new]");

  put(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "relay" / ".chain.tmp");
  ASSERT_TRUE(state.save_chain({{'2'}}));
  EXPECT_EQ(chain_of(state), "[2]");
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "keep");
  // symlink_status looks at the name itself, so a link left behind would be found whatever it
  // points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "relay" / ".chain.tmp")));
}

TEST(CloudPublicState, Genesis) {
  const test::TempDir dir;
  const PublicState state(dir.path());
  auto none = state.load_genesis();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // One byte short, one byte long and one mebibyte: a longer file is refused, not cut to its first
  // 32 bytes.
  for (const std::size_t size : {std::size_t{31}, std::size_t{33}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    put(dir / "genesis", std::string(size, 'g'));
    auto bad = state.load_genesis();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), invalid_data("genesis file is not 32 bytes"));
  }

  GenesisHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_atomic_0600(state.folder(), kGenesisFile,
                                std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  EXPECT_EQ(mode_of(dir / "genesis"), 0600u);
  auto pinned = state.load_genesis();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned, std::optional<GenesisHash>(hash));
}

TEST(CloudPublicState, ALinkIsNotRead) {
  const test::TempDir dir;
  put(dir / "real", "\0\0\0\x01x"s);
  fs::create_directories(dir / "relay");
  fs::create_symlink(dir / "real", dir / "relay" / "chain");
  // The target is a well-formed chain that would read as [x], so the link alone causes the
  // refusal.
  EXPECT_EQ(chain_of(PublicState(dir / "relay")),
            "error: " + (dir / "relay" / "chain").string() + " is a symbolic link, not a regular file");
}

TEST(CloudPublicState, Wipe) {
  const test::TempDir dir;
  const PublicState state(dir / "relay");
  EXPECT_TRUE(state.wipe());  // never existed

  ASSERT_TRUE(state.save_chain({{'a'}}));
  ASSERT_TRUE(write_atomic_0600(state.folder(), kGenesisFile, std::string(32, 'g')));
  ASSERT_TRUE(state.wipe());
  EXPECT_FALSE(fs::exists(state.folder()));
  EXPECT_EQ(chain_of(state), "[]");
  auto genesis = state.load_genesis();
  ASSERT_TRUE(genesis);
  EXPECT_FALSE(*genesis);
}

TEST(CloudPublicState, WipeAllRemovesTheFolderWhenTheStoreFails) {
  const test::TempDir dir;
  // A secrets file the store refuses to read, so its wipe fails.
  put(dir / "secrets.json", "{}", fs::perms(0644));
  const FileSeedStore store(dir.path(), "https://relay.example");
  const PublicState state(dir / "5b1ee9f74124");
  ASSERT_TRUE(state.save_chain({{'a'}}));

  auto wiped = wipe_all(store, state);
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error().kind, IoError::Kind::PermissionDenied);
  EXPECT_FALSE(fs::exists(state.folder()));
  EXPECT_TRUE(fs::exists(dir / "secrets.json"));

  // With mode 0600 the store can read the file. It holds no record for this relay, so the store's
  // wipe succeeds without rewriting or removing it.
  fs::permissions(dir / "secrets.json", fs::perms(0600));
  ASSERT_TRUE(state.save_chain({{'a'}}));
  EXPECT_TRUE(wipe_all(store, state));
  EXPECT_FALSE(fs::exists(state.folder()));
}

}  // namespace
}  // namespace corvane::cloud
