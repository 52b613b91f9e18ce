/*
 * Runs the credential store against real files, in a temporary folder of its own for each fixture
 * test, and checks both the returned values and what is left on disk: modes, exact text and
 * leftover files. The fixture's store points at a folder that does not exist yet, so a test either
 * lets save() create it or creates it before putting a hand-written file there. A table test
 * without the fixture covers the file names alone. Several error texts are compared whole, so
 * rewording them in the store means changing them here.
 */
#include "mcp/token_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "util/file.h"

namespace corvane::mcp {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ASSERT_TRUE needs a void function and leaves only this one: the calling test goes on after a
// failed write.
void put(const fs::path& p, const std::string& text, mode_t mode) {
  ASSERT_TRUE(util::write_file_synced(p, text, mode));
}

StoredCredentials sample() {
  StoredCredentials c;
  c.client_id = "client-1";
  // Filled by position, so the values must follow the member order of TokenResponse; the empty
  // braces at the end are the extra members.
  c.token_response = TokenResponse{"at-1", "Bearer", 3600, "rt-1", "read write", {}};
  c.granted_scopes = {"read", "write"};
  c.token_received_at = 1700000000;
  return c;
}

void expect_nothing(const std::expected<std::optional<StoredCredentials>, AuthError>& r) {
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->has_value());
}

class TokenCache : public testing::Test {
 protected:
  FilesystemCredentialStore store(std::string_view name = "files") {
    auto s = FilesystemCredentialStore::for_server(name, dir_ / "cache" / "mcp-auth");
    EXPECT_TRUE(s) << s.error();
    return *s;
  }
  test::TempDir dir_;
};

TEST(TokenCacheFileName, NamesStayInTheFolderAndApart) {
  struct Case {
    std::string_view server, want;
  };
  const Case cases[] = {
      {"files", "files.json"},
      {"my-server_2.v1", "my-server_2.v1.json"},
      {"a/b", "a%2Fb.json"},
      {"..", "%2E..json"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.json"},
      {".hidden", "%2Ehidden.json"},
      {"a%2Fb", "a%252Fb.json"},  // the escape itself is escaped: no two names share a file
      {"sp ace\\x", "sp%20ace%5Cx.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto name = cache_file_name(c.server);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, c.want);
    // A name holding a separator would lose its front part in filename(), so equality shows that
    // it is a single component.
    EXPECT_EQ(fs::path(*name).filename().string(), *name);
  }
  EXPECT_FALSE(cache_file_name(""));
  EXPECT_FALSE(cache_file_name(std::string(200, '/')));  // 600 bytes once escaped
}

TEST_F(TokenCache, SaveWritesAPrivateFileThatLoadsBack) {
  test::LogCapture log("corvane::mcp_auth=info");
  const auto s = store();
  // Shows that making a store creates nothing, so the 0700 found below was set by save().
  ASSERT_FALSE(fs::exists(s.path().parent_path()));
  ASSERT_TRUE(s.save(sample()));
  EXPECT_EQ(mode_of(s.path()), 0600u);
  EXPECT_EQ(mode_of(s.path().parent_path()), 0700u);
  EXPECT_EQ(slurp(s.path()), R"({
  "client_id": "client-1",
  "token_response": {
    "access_token": "at-1",
    "token_type": "Bearer",
    "expires_in": 3600,
    "refresh_token": "rt-1",
    "scope": "read write"
  },
  "granted_scopes": [
    "read",
    "write"
  ],
  "token_received_at": 1700000000
})");
  auto loaded = s.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, sample());
  EXPECT_EQ(log.matching("OAuth credentials cached to disk").size(), 1u);
  // Only the file itself is left: the temporary sibling was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.path().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(TokenCache, AbsentFieldsAreLeftOutAndUnknownOnesKept) {
  const auto s = store();
  fs::create_directories(s.path().parent_path());
  // The two required token members stand in the opposite order to the one written back. There is
  // an unknown member on each level: id_token inside the token response must survive the round
  // trip, while the outer "other" is dropped.
  put(s.path(),
      R"({"client_id":"c","token_response":{"token_type":"bearer","id_token":{"x":[1]},"access_token":"a"},"other":1})",
      0600);
  auto loaded = s.load();
  // The message asks for the error only when the load failed: a result that loaded but is empty
  // has none.
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().to_string());
  EXPECT_EQ((*loaded)->granted_scopes, std::vector<std::string>{});
  EXPECT_EQ((*loaded)->token_received_at, std::nullopt);
  ASSERT_TRUE(s.save(**loaded));
  EXPECT_EQ(slurp(s.path()), R"({
  "client_id": "c",
  "token_response": {
    "access_token": "a",
    "token_type": "bearer",
    "id_token": {
      "x": [
        1
      ]
    }
  },
  "granted_scopes": [],
  "token_received_at": null
})");
}

TEST_F(TokenCache, LoadRefusesLooseModesAndDamagedFiles) {
  const auto s = store();
  expect_nothing(s.load());
  EXPECT_FALSE(fs::exists(s.path().parent_path())) << "load creates nothing";
  fs::create_directories(s.path().parent_path());
  const std::string shown = s.path().string();
  struct Case {
    std::string text;
    mode_t mode;
    std::string want;  // empty: loads
  };
  const std::string good = R"({"client_id":"c"})";
  // Mode 0400 passes because only the bits of the group and others count. The missing client_id is
  // noticed at the closing brace, the 23rd character of that text, hence column 23.
  const Case cases[] = {
      {good, 0600, ""},
      {good, 0400, ""},
      {good, 0644,
       "Internal error: Credential cache " + shown +
           " has mode 644 but must be 0600. Refusing to load a world-readable "
           "token cache. Delete the file or secure it with: chmod 600 " +
           shown},
      {good, 0640,
       "Internal error: Credential cache " + shown +
           " has mode 640 but must be 0600. Refusing to load a world-readable "
           "token cache. Delete the file or secure it with: chmod 600 " +
           shown},
      {"", 0600,
       "Internal error: Cannot parse credential cache " + shown + ": EOF while parsing a value at line 1 column 0"},
      {R"({"token_response":null})", 0600,
       "Internal error: Cannot parse credential cache " + shown + ": missing field `client_id` at line 1 column 23"},
  };
  for (const auto& c : cases) {
    // The trace shows the mode in decimal: 0644 appears as 420.
    SCOPED_TRACE(c.text + " " + std::to_string(c.mode));
    fs::remove(s.path());
    put(s.path(), c.text, c.mode);
    auto r = s.load();
    EXPECT_EQ(r ? "" : r.error().to_string(), c.want);
  }
}

// A token answer of as many keys as the cache's size allows is read once
// through, and a key repeated at its end is still found.
TEST_F(TokenCache, AnswerOfManyKeysAtTheCap) {
  const auto s = store();
  fs::create_directories(s.path().parent_path());
  const std::string head = R"({"client_id":"c","token_response":{"access_token":"a","token_type":"t",)";
  std::string keys;
  // A generated key takes 12 bytes, so about 87,000 of them fit. The 64 bytes held back in the
  // loop leave room for one more key, the longest last member and the two closing braces: 12 + 18
  // + 2 = 32.
  std::size_t count = 0;
  while (head.size() + keys.size() + 64 < kMaxCredentialBytes) keys += fmt::format(R"("k{:06}":0,)", count++);
  struct Case {
    std::string last;  // the answer's last member
    std::string want;  // empty: loads
  };
  // k000000 is the first generated key, so its repeat comes after all the others; access_token
  // does the same for a known member. scope is known as well and does not add to the count of
  // extra members checked below.
  const Case cases[] = {
      {R"("scope":"s")", ""},
      {R"("k000000":1)", "duplicate field `k000000`"},
      {R"("access_token":"b")", "duplicate field `access_token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    const std::string text = head + keys + c.last + "}}";
    ASSERT_LE(text.size(), kMaxCredentialBytes);
    put(s.path(), text, 0600);
    auto r = s.load();
    if (c.want.empty()) {
      ASSERT_TRUE(r && *r) << (r ? "" : r.error().to_string());
      ASSERT_TRUE((*r)->token_response);
      EXPECT_EQ((*r)->token_response->extra.size(), count);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find(c.want), std::string::npos) << r.error().to_string();
    }
  }
}

TEST_F(TokenCache, SaveTightensAnOldFileAndClearRemovesIt) {
  const auto s = store();
  fs::create_directories(s.path().parent_path());
  // The old text is not JSON: save() must replace it without needing to parse it.
  put(s.path(), "old", 0644);
  ASSERT_TRUE(s.save(sample()));
  EXPECT_EQ(mode_of(s.path()), 0600u);
  ASSERT_TRUE(s.clear());
  EXPECT_FALSE(fs::exists(s.path()));
  EXPECT_TRUE(s.clear()) << "no file is success";
  expect_nothing(s.load());
}

TEST_F(TokenCache, AServerNameWithASlashStaysInTheFolder) {
  // Escaped, this is the single name "team%2F..%2F..%2Fx.json", in which the dots no longer climb
  // out of the folder.
  const auto s = store("team/../../x");
  ASSERT_TRUE(s.save(sample()));
  EXPECT_EQ(s.path().parent_path(), dir_ / "cache" / "mcp-auth");
  EXPECT_TRUE(fs::exists(s.path()));
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));
}

}  // namespace
}  // namespace corvane::mcp
