/*
 * Runs the file store against real files in temporary folders, then checks how a store is chosen.
 * seed_text and token_text turn a load into one string, the value or the error's text, so table
 * rows can state results as plain text. One table covers file contents, the other files that are
 * refused before parsing, where the writing operations must leave them as they were. The choice is
 * tested with FixedProbe, whose answer is set beforehand, and OsProbe is pointed at a bus that
 * does not exist.
 */
#include "cloud/store/seed_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cloud/store/keyring.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "util/base64.h"

namespace corvane::cloud {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kRelayA = "https://relay.example";
// Sorts before kRelayA, since ':' comes before 's' after the shared "http", so its record is first
// in the file though it is stored second.
constexpr std::string_view kRelayB = "http://127.0.0.1:9";

void put(const fs::path& path, std::string_view bytes, fs::perms mode = fs::perms(0600)) {
  test::write_file(path, bytes);
  fs::permissions(path, mode);
}

// Consecutive bytes, wrapping at 256: seed_of(7) holds 7 to 70. seed_text prints the first byte,
// which tells the seeds apart.
Seed seed_of(std::uint8_t first) {
  Seed::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return Seed(bytes);
}

// Does not go through encode_seed, so the stored text is compared with a separately made encoding.
std::string b64(const Seed& seed) { return util::base64_encode(std::span(seed.bytes())); }

// "seed <first byte>", "no seed" or the error's text.
std::string seed_text(const SeedStore& store) {
  auto seed = store.load_seed();
  if (!seed) return seed.error().message;
  return *seed ? "seed " + std::to_string((*seed)->bytes()[0]) : "no seed";
}

std::string token_text(const SeedStore& store) {
  auto token = store.load_token();
  if (!token) return token.error().message;
  return *token ? "token " + (*token)->text() : "no token";
}

TEST(CloudFileStore, KeepsEachRelaysSecretsInOneFile) {
  const test::TempDir dir;
  const FileSeedStore a(dir.path(), std::string(kRelayA));
  const FileSeedStore b(dir.path(), std::string(kRelayB));
  EXPECT_EQ(seed_text(a), "no seed");
  EXPECT_EQ(token_text(a), "no token");
  EXPECT_TRUE(a.wipe());  // nothing to wipe
  // A wipe with nothing stored must not create the file, unlike clear_token below.
  EXPECT_FALSE(fs::exists(a.path()));

  // clear_token without a file writes the relay's record with both null.
  ASSERT_TRUE(a.clear_token());
  EXPECT_EQ(test::read_file(a.path()), R"({"https://relay.example":{"seed_b64":null,"token":null}})");
  struct stat st {};
  ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(a.store_seed(seed_of(1)));
  ASSERT_TRUE(a.store_token(SessionToken("tok-a")));  // keeps the seed
  ASSERT_TRUE(b.store_seed(seed_of(2)));
  ASSERT_TRUE(b.store_token(SessionToken("tok-b")));
  // Comparing the whole file fixes the sorted order and the compact layout, and shows that each
  // store kept the other's record.
  EXPECT_EQ(test::read_file(a.path()), R"({"http://127.0.0.1:9":{"seed_b64":")" + b64(seed_of(2)) +
                                           R"(","token":"tok-b"},"https://relay.example":{"seed_b64":")" +
                                           b64(seed_of(1)) + R"(","token":"tok-a"}})");
  EXPECT_EQ(seed_text(a), "seed 1");
  EXPECT_EQ(token_text(a), "token tok-a");
  EXPECT_EQ(seed_text(b), "seed 2");
  EXPECT_EQ(token_text(b), "token tok-b");

  // One relay's changes leave the other's secrets alone.
  ASSERT_TRUE(a.clear_token());
  EXPECT_EQ(token_text(a), "no token");
  EXPECT_EQ(seed_text(a), "seed 1");
  EXPECT_EQ(token_text(b), "token tok-b");
  // Relay A's record remains, so the file is rewritten; the later wipe of A leaves no record and
  // removes it.
  ASSERT_TRUE(b.wipe());
  EXPECT_EQ(seed_text(b), "no seed");
  EXPECT_EQ(token_text(b), "no token");
  EXPECT_EQ(seed_text(a), "seed 1");
  ASSERT_TRUE(a.wipe());
  EXPECT_FALSE(fs::exists(a.path()));  // the last relay takes the file with it
}

TEST(CloudFileStore, ReadsTheFileStrictly) {
  const std::string seed = b64(seed_of(7));
  // Valid Base64 for 63 bytes (84 characters, no padding), so the size check rejects it and not
  // the decoder.
  const std::string short_seed = util::base64_encode(std::string(63, 'x'));
  // Begins with " is", which tells shown below to put the file's path in front; the decoder and
  // size errors carry no path.
  const std::string kBad = " is not a valid secrets file (at line ";
  struct Case {
    std::string file;
    std::string want_seed;
    std::string want_token;
  };
  // A bad seed fails load_seed alone, while a malformed file fails both loads. Cutting the
  // 88-character seed to 87 drops one of its two padding signs. The columns mark where reading
  // stopped: the brace, the quoted origin and the colon fill columns 1 to 25, so the 8-character
  // string given in place of a record ends at column 33.
  const Case cases[] = {
      {"{}", "no seed", "no token"},
      {R"({"https://relay.example":{}})", "no seed", "no token"},
      {R"({"https://relay.example":{"seed_b64":")" + seed + R"(","extra":1}, "other": {"token": "t2"}})", "seed 7",
       "no token"},
      {R"({"https://relay.example":[")" + seed + R"(", "tok"]})", "seed 7", "token tok"},
      {R"({"https://relay.example":[null, "tok"]})"
       "\n  ",
       "no seed", "token tok"},
      {R"({"https://relay.example":{"seed_b64":")" + short_seed + R"("}})", "seed is not 64 bytes", "no token"},
      {R"({"https://relay.example":{"seed_b64":")" + seed.substr(0, 87) + R"("}})", "Invalid padding", "no token"},
      // Malformed files: the place is told, never what was read there.
      {R"({"https://relay.example":{"token":"SECRET","token":"SECRET"}})", kBad + "1 column 50)",
       kBad + "1 column 50)"},
      {R"({"https://relay.example":{},"https://relay.example":{}})", kBad + "1 column 54)", kBad + "1 column 54)"},
      {R"({"https://relay.example":"SECRET"})", kBad + "1 column 33)", kBad + "1 column 33)"},
      {R"({"https://relay.example":{"token":"SECRET"}} x)", kBad + "1 column 46)", kBad + "1 column 46)"},
      {R"(["SECRET"])", kBad + "1 column 0)", kBad + "1 column 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const test::TempDir dir;
    put(dir / "secrets.json", c.file);
    const FileSeedStore store(dir.path(), std::string(kRelayA));
    const auto shown = [&](std::string want) {
      return want.starts_with(" is") ? (dir / "secrets.json").string() + want : want;
    };
    EXPECT_EQ(seed_text(store), shown(c.want_seed));
    EXPECT_EQ(token_text(store), shown(c.want_token));
  }
}

TEST(CloudFileStore, RefusesAFileItShouldNotTrust) {
  const test::TempDir outside;
  // Well-formed and of mode 0600, so following the link would yield a token; the refusal has to
  // come from the link.
  put(outside / "target.json", R"({"https://relay.example":{"token":"SECRET"}})");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string why;  // after "refusing to read {path} — "
  };
  const std::string kLoose = "it is looser than 0600 (run: chmod 600 ";
  // 0400 is tighter than 0600 but refused too, as the mode must match exactly. The oversize row is
  // one byte past the limit, 65537 in all, and is refused for its size before its blank text is
  // parsed.
  const Case cases[] = {
      {"0644", [](const fs::path& p) { put(p, R"({"https://relay.example":{"token":"SECRET"}})", fs::perms(0644)); },
       kLoose},
      {"0400", [](const fs::path& p) { put(p, "{}", fs::perms(0400)); }, kLoose},
      {"0660", [](const fs::path& p) { put(p, "{}", fs::perms(0660)); }, kLoose},
      {"link", [&](const fs::path& p) { fs::create_symlink(outside / "target.json", p); },
       "it is a symbolic link, not a regular file"},
      {"directory", [](const fs::path& p) { fs::create_directories(p); }, "it is not a regular file"},
      {"oversize", [](const fs::path& p) { put(p, std::string(FileSeedStore::kMaxSecretsBytes + 1, ' ')); },
       "it is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const fs::path file = dir / "secrets.json";
    c.make(file);
    // is_regular_file follows links, so the link row records the target's text; a directory has
    // none to record.
    const std::string before = fs::is_regular_file(file) ? test::read_file(file) : "";
    std::string want = "refusing to read " + file.string() + " — " + c.why;
    if (c.why == kLoose) want += file.string() + ")";

    const FileSeedStore store(dir.path(), std::string(kRelayA));
    // The operations return different value types; this reduces them to an optional error, empty
    // on success, so one array can hold them.
    const auto error_of = [](const auto& r) { return r ? std::optional<IoError>() : r.error(); };
    // Braced initializers run in order, so the writing operations follow the loads on the same
    // file. Each operation reads the file first, so all six give the same refusal.
    const std::optional<IoError> results[] = {error_of(store.load_seed()),
                                              error_of(store.load_token()),
                                              error_of(store.store_seed(seed_of(1))),
                                              error_of(store.store_token(SessionToken("new"))),
                                              error_of(store.clear_token()),
                                              error_of(store.wipe())};
    for (const auto& r : results) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->kind, IoError::Kind::PermissionDenied);
      EXPECT_EQ(r->message, want);
    }
    // Nothing was written over or through it.
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(test::read_file(file), before);
    }
    EXPECT_EQ(test::read_file(outside / "target.json"), R"({"https://relay.example":{"token":"SECRET"}})");
  }
}

// Gives the answer it was made with: nullopt means the keyring is usable, a text is the reason it
// is not.
class FixedProbe final : public KeyringProbe {
 public:
  explicit FixedProbe(std::optional<std::string> reason) : reason_(std::move(reason)) {}
  std::optional<std::string> probe() override {
    ++asked;
    return reason_;
  }
  int asked = 0;

 private:
  std::optional<std::string> reason_;
};

TEST(CloudSeedStore, ProbeChoosesTheStore) {
  FixedProbe usable(std::nullopt);
  auto keyring = probe(usable, kRelayA, "/state/cloud");
  EXPECT_FALSE(keyring.notice);
  const auto* in_keyring = dynamic_cast<const KeyringSeedStore*>(keyring.store.get());
  ASSERT_NE(in_keyring, nullptr);
  EXPECT_EQ(in_keyring->account(), kRelayA);

  FixedProbe missing("The name org.freedesktop.secrets was not provided by any .service files");
  auto file = probe(missing, kRelayA, "/state/cloud");
  EXPECT_EQ(file.notice,
            "⚠ no OS keyring (Secret Service unavailable); cloud identity stored in /state/cloud/secrets.json (0600)");
  const auto* in_file = dynamic_cast<const FileSeedStore*>(file.store.get());
  ASSERT_NE(in_file, nullptr);
  EXPECT_EQ(in_file->path(), "/state/cloud/secrets.json");
}

// Answers for XDG_DATA_HOME alone and offers no home folder, so with no dir there is nothing to
// fall back on, and the machine's own environment cannot change the result.
util::DirEnv data_home(std::optional<std::string> dir) {
  return util::DirEnv{
      .var = [dir](std::string_view name) { return name == "XDG_DATA_HOME" ? dir : std::nullopt; },
      .user_home = [] { return std::optional<fs::path>(); },
  };
}

TEST(CloudSeedStore, OpenedFromTheSettings) {
  FixedProbe missing("no bus");
  auto off = open_seed_store(std::nullopt, missing, data_home("/data"));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->notice);
  EXPECT_EQ(missing.asked, 0);

  struct Case {
    std::optional<std::string> data;
    config::CloudDef def;
    std::string want;  // the notice or the error
  };
  // The first row gets as far as the probe. The second fails in the parse, where its missing
  // second setting is rejected, and the third at the data folder, which is looked up after the
  // parse.
  const Case cases[] = {
      {"/data",
       {"https://Relay.Example:443/", "system"},
       "⚠ no OS keyring (Secret Service unavailable); cloud identity stored in /data/corvane/cloud/secrets.json (0600)"},
      {"/data", {"https://relay.example", std::nullopt}, "general.cloud failed to re-parse"},
      {std::nullopt, {"https://relay.example", "system"}, "no data dir for the cloud state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.def.relay);
    auto opened = open_seed_store(c.def, missing, data_home(c.data));
    EXPECT_EQ(opened ? opened->notice.value_or("<none>") : opened.error(), c.want);
  }
  // The account is the relay's origin.
  FixedProbe usable(std::nullopt);
  // The capitals, the default port and the trailing slash are gone from the account, so other
  // spellings of the address reach the same record.
  auto keyring = open_seed_store(config::CloudDef{"https://Relay.Example:443/", "system"}, usable, data_home("/data"));
  ASSERT_TRUE(keyring);
  const auto* store = dynamic_cast<const KeyringSeedStore*>(keyring->store.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->account(), "https://relay.example");
}

TEST(CloudSeedStore, OsProbeWithoutASessionBus) {
  // The address names a socket that does not exist, so the probe has to give a reason. Its wording
  // is not fixed here, just that there is some.
  const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
  const test::ScopedEnv display("DISPLAY", nullptr);
  OsProbe os;
  const auto reason = os.probe();
  ASSERT_TRUE(reason);
  EXPECT_FALSE(reason->empty());
}

}  // namespace
}  // namespace corvane::cloud
