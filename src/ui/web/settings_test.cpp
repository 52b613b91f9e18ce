/*
 * Exercises the settings handlers directly, without a server, on files in temporary directories.
 * The config tests share a fixture whose put and get build requests from one SettingsFacts; they
 * follow the digest a read returns into the next save, where it decides between a write and a
 * conflict. The remaining tests cover the digest function, the install facts and the settings
 * snapshot, each filling its own SettingsFacts. Most of them check the files left on disk or the
 * exact JSON as well as the status.
 */
#include "ui/web/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "providers/system_prompt.h"
#include "testing/temp_dir.h"

namespace corvane::ui::web {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that can't be opened reads as empty text, so a caller that must tell missing from empty
// checks for existence first.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces earlier content. The temporary stream closes at the end of the statement, so the bytes
// are written out before the next call reads them.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
unsigned mode_of(const fs::path& p) {
  // Zeroed so that a failed stat, which only records a failure here, yields mode 0 and no
  // indeterminate value.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

class ConfigRoutesTest : public testing::Test {
 protected:
  // Creates the repo directory but not the config directory, so a test can see whether a request
  // created the latter.
  ConfigRoutesTest() {
    facts_.config_dir = dir_ / "cfg";
    facts_.cwd = dir_ / "repo";
    fs::create_directories(facts_.cwd);
  }
  // The body goes through json::dump and is thus well-formed JSON; tests of malformed bodies build
  // their Request by hand.
  Response put(json body, std::string type = "application/json") {
    return put_config(facts_, Request{"PUT", "/api/config", {{"Content-Type", std::move(type)}}, body.dump()});
  }
  json get(std::string query) {
    const auto r = get_config(facts_, Request{"GET", "/api/config?" + query, {}, {}});
    EXPECT_EQ(r.status, 200u) << r.body;
    return json::parse(r.body);
  }
  fs::path global() const { return facts_.config_dir / "config.yaml"; }

  test::TempDir dir_;
  SettingsFacts facts_;
};

TEST(Sha256Hex, KnownDigests) {
  // Digests are compared as strings, which pins lowercase hex as well as the value.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ConfigRoutesTest, GetReportsMissingAndPresentFilesWithTheRawDigest) {
  const json missing = get("scope=repo");
  // nlohmann's default object sorts its keys, so comparing the dumps fixes the key order and
  // compact spacing of the body too.
  EXPECT_EQ(missing.dump(), json({{"exists", false},
                                  {"path", (facts_.cwd / ".corvane" / "config.yaml").string()},
                                  {"scope", "repo"},
                                  {"sha256", nullptr},
                                  {"text", ""}})
                                .dump());
  // The byte 0xFF is never valid UTF-8. The text comes back with U+FFFD (three bytes) in its
  // place, so a digest taken of that text would not match the five bytes on disk.
  const std::string bytes = "a: \xff\n";
  spit(global(), bytes);
  const json present = get("scope=global&convo=not-a-uuid");
  EXPECT_TRUE(present["exists"]);
  EXPECT_EQ(present["text"], "a: \xEF\xBF\xBD\n");
  EXPECT_EQ(present["sha256"], sha256_hex(bytes));
  // The raw digest is the base a save compares with.
  EXPECT_EQ(put({{"scope", "global"}, {"text", "a: 1\n"}, {"base_sha256", present["sha256"]}}).status, 200u);
}

TEST_F(ConfigRoutesTest, GetRefusesABadScope) {
  for (const std::string q : {"", "scope=Global", "scope=both", "convo=x"}) {
    const auto r = get_config(facts_, Request{"GET", "/api/config?" + q, {}, {}});
    EXPECT_EQ(r.status, 400u) << q;
    EXPECT_EQ(r.body, R"({"error":"scope must be `global` or `repo`"})");
  }
  // Both values are valid by themselves; the repeated key is what fails, with a different message
  // from that of a bad scope.
  const auto twice = get_config(facts_, Request{"GET", "/api/config?scope=global&scope=repo", {}, {}});
  EXPECT_EQ(twice.status, 400u);
  EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string")) << twice.body;
}

// A null base means the client saw no file. It therefore passes when none exists and conflicts
// with "x: 1\n" on disk, just as a digest conflicts with a missing file or other bytes.
TEST_F(ConfigRoutesTest, ConflictTable) {
  struct Case {
    std::optional<std::string> on_disk;
    json base;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {std::nullopt, nullptr, 200},
      {std::nullopt, "abc", 409},
      {"x: 1\n", sha256_hex("x: 1\n"), 200},
      {"x: 1\n", sha256_hex("x: 2\n"), 409},
      {"x: 1\n", nullptr, 409},
  };
  for (const auto& c : cases) {
    // Clears the file and any backup of the row before, which would otherwise change the outcome
    // of this one.
    fs::remove_all(facts_.config_dir);
    if (c.on_disk) spit(global(), *c.on_disk);
    const auto r = put({{"scope", "global"}, {"text", "y: 2\n"}, {"base_sha256", c.base}});
    EXPECT_EQ(r.status, c.status) << c.base << r.body;
    // "-" stands for no file on both sides, so a refused save must neither create a missing file
    // nor alter an existing one.
    EXPECT_EQ(fs::exists(global()) ? slurp(global()) : std::string("-"),
              c.status == 200 ? std::string("y: 2\n") : c.on_disk.value_or("-"));
    if (c.status == 409) {
      EXPECT_EQ(json::parse(r.body)["error"],
                global().string() + " changed on disk since you opened Settings — reload to see the new version.");
      // A conflict has to be decided before the backup is written.
      EXPECT_FALSE(fs::exists(global().string() + ".bak"));
    }
  }
}

TEST_F(ConfigRoutesTest, SaveCreatesTheRepoFileThenKeepsABackup) {
  // Leaving out base_sha256 works like null here: the file does not exist yet, so the save goes
  // through.
  auto r = put({{"scope", "repo"}, {"text", "ui: {}\n"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const fs::path file = facts_.cwd / ".corvane" / "config.yaml";
  EXPECT_EQ(r.body, json({{"applies_on_next_new", true},
                          {"backup", nullptr},
                          {"path", file.string()},
                          {"restart_required", json::array()},
                          {"sha256", sha256_hex("ui: {}\n")}})
                        .dump());
  EXPECT_EQ(get("scope=repo")["sha256"], sha256_hex("ui: {}\n"));
  // Saving identical text still counts as a save and makes a backup. The digest stays the same, so
  // the same base is good for one more save.
  r = put({{"scope", "repo"}, {"text", "ui: {}\n"}, {"base_sha256", sha256_hex("ui: {}\n")}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(json::parse(r.body)["backup"], file.string() + ".bak");
  // Same base twice in a row with another text: the first changed the digest.
  EXPECT_EQ(put({{"scope", "repo"}, {"text", "a: 1\n"}, {"base_sha256", sha256_hex("ui: {}\n")}}).status, 200u);
  // The disk now holds "a: 1\n", so the digest of "ui: {}\n" is stale and the text "a: 2\n" must
  // not land.
  EXPECT_EQ(put({{"scope", "repo"}, {"text", "a: 2\n"}, {"base_sha256", sha256_hex("ui: {}\n")}}).status, 409u);
  EXPECT_EQ(slurp(file), "a: 1\n");
}

// The first save over an old-layout file leaves two copies of it, ".pre-0.24" and ".bak", both
// readable and writable by the owner alone. Only the first is checked to survive a later legacy
// file unchanged.
TEST_F(ConfigRoutesTest, ALegacyFileIsKeptOncePrivately) {
  const std::string old = "provider: {type: openai}\n";
  spit(global(), old);
  const fs::path kept = global().string() + ".pre-0.24";
  ASSERT_EQ(put({{"scope", "global"}, {"text", "ui: {}\n"}, {"base_sha256", sha256_hex(old)}}).status, 200u);
  EXPECT_EQ(slurp(kept), old);
  EXPECT_EQ(slurp(global().string() + ".bak"), old);
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(mode_of(global().string() + ".bak"), 0600u);
  // A second legacy file later never overwrites the copy.
  spit(global(), "provider: {type: other}\n");
  ASSERT_EQ(put({{"scope", "global"}, {"text", "ui: {}\n"}, {"base_sha256", sha256_hex("provider: {type: other}\n")}})
                .status,
            200u);
  EXPECT_EQ(slurp(kept), old);
}

// The rows also pin the order of the checks. The mixed-case type with a charset gets as far as the
// missing field, so it was accepted. The last body is nothing but blanks, which is no JSON, yet
// the answer is 413: size is judged before parsing.
TEST_F(ConfigRoutesTest, BodyErrors) {
  struct Case {
    std::string type;
    std::string body;
    unsigned status;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"text/plain", R"({"scope":"global","text":""})", 415, "Content-Type must be application/json"},
      {"Application/JSON; charset=utf-8", R"({"scope":"global"})", 400, "invalid JSON body: missing field `text`"},
      {"application/json", R"({"scope":"global","text":5})", 400, "invalid JSON body: text:"},
      {"application/json", R"({"scope":"Global","text":""})", 400, "scope must be `global` or `repo`"},
      {"application/json", R"({"scope":"global","text":"", "base_sha256": 3})", 400, "invalid JSON body: base_sha256"},
      {"application/json", R"({"scope":"global","text":""} x)", 400, "invalid JSON body: "},
      {"application/json", "[]", 400, "invalid JSON body: "},
      {"application/json", std::string(kConfigBodyLimit + 1, ' '), 413, "request body is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const auto r = put_config(facts_, Request{"PUT", "/api/config", {{"Content-Type", c.type}}, c.body});
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
    const json body = json::parse(r.body);
    EXPECT_EQ(body.size(), 1u);
    EXPECT_TRUE(body["error"].get<std::string>().starts_with(c.error_start)) << r.body;
  }
  // The fixture never makes this directory, so its absence shows that none of the refused requests
  // touched the disk.
  EXPECT_FALSE(fs::exists(facts_.config_dir));
}

TEST_F(ConfigRoutesTest, SetupModeAndPinnedProfile) {
  facts_.setup_mode = true;
  auto r = put({{"scope", "repo"}, {"text", ""}});
  EXPECT_EQ(r.body, R"({"error":"only the global config can be saved before setup is complete"})");
  facts_.setup_mode = false;
  facts_.pinned_profile = "work";
  const std::string refused = R"({"error":"Settings are disabled while Corvane runs with --profile work."})";
  // The PUT has no content type and a body that is no JSON, yet it gets the same 403 as the reads:
  // the pinned profile is judged before the request's content.
  for (const auto& req : {Request{"GET", "/api/settings", {}, {}}, Request{"GET", "/api/config?scope=global", {}, {}},
                          Request{"PUT", "/api/config", {}, "not json"}}) {
    const auto answer = settings_route(facts_, req);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403u);
    EXPECT_EQ(answer->body, refused);
  }
  // POST is not a save: the route leaves it to the JSON 404.
  EXPECT_FALSE(settings_route(facts_, Request{"POST", "/api/config", {}, {}}));
}

// Comparing the base and replacing the file must act as one step across threads. If two writers
// could both compare before either wrote, both would get 200 and one text would be lost.
TEST_F(ConfigRoutesTest, ConcurrentSavesFromOneBaseLetOnlyOneThrough) {
  spit(global(), "base: 1\n");
  const std::string base = sha256_hex("base: 1\n");
  constexpr int kWriters = 8;
  for (int round = 0; round < 5; ++round) {
    // Restores the bytes that `base` was taken from, since the round before left a winner's text.
    spit(global(), "base: 1\n");
    std::barrier start(kWriters);
    std::vector<unsigned> statuses(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
      // `i` is copied because the loop changes it. The rest is captured by reference and outlives
      // the threads, which are joined within the round; each writes only its own element of
      // `statuses`.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        statuses[static_cast<std::size_t>(i)] =
            put({{"scope", "global"}, {"text", "w: " + std::to_string(i) + "\n"}, {"base_sha256", base}}).status;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), kWriters - 1);
  }
}

// Answers for HOME and PATH only, so the real environment can't leak into a test. The lambdas hold
// copies, and the result may outlive the arguments.
util::DirEnv home_only(const fs::path& home, std::string path_list) {
  return util::DirEnv{[home, path_list](std::string_view name) -> std::optional<std::string> {
                        if (name == "HOME") return home.string();
                        if (name == "PATH") return path_list;
                        return std::nullopt;
                      },
                      [home]() -> std::optional<fs::path> { return home; }};
}

TEST(InstallFacts, TheTargetIsCurrentOtherOrAbsent) {
  test::TempDir dir;
  SettingsFacts facts;
  const fs::path bin = dir / "home" / ".local" / "bin";
  facts.dirs = home_only(dir / "home", bin.string());
  const fs::path program = dir / "build" / "corvane";
  spit(program, "program");
  facts.exe = program;
  // Captures `facts` by reference and asks afresh on each call, so later changes to the program
  // path, the directories or the disk show up.
  auto install = [&] { return json::parse(install_facts(facts))["install"]; };
  json got = install();
  // The bin directory does not exist yet: "on_path" follows from the PATH text, while "absent"
  // speaks of the target file.
  EXPECT_EQ(got.dump(), json({{"path", {{"status", "on_path"}}}, {"state", "absent"}, {"target", (bin / "corvane").string()}})
                            .dump());
  fs::create_directories(bin);
  fs::create_symlink(program, bin / "corvane");  // the same file through a link
  EXPECT_EQ(install()["state"], "current");
  // The link must go first. Writing through it would overwrite the program itself, and the target
  // would still count as current.
  fs::remove(bin / "corvane");
  spit(bin / "corvane", "another program");
  EXPECT_EQ(install()["state"], "other");
  facts.exe = bin / "corvane";  // started from the target itself
  EXPECT_EQ(install()["state"], "current");
  // Here "absent" means that the bin directory is not listed in PATH; the target file is still
  // there.
  facts.dirs = home_only(dir / "home", "/usr/bin");
  EXPECT_EQ(install()["path"]["status"], "absent");
  const json all = json::parse(install_facts(facts));
  EXPECT_EQ(all["version"], "0.30.0");
  EXPECT_EQ(all["os"], "linux");
}

TEST(SettingsSnapshot, KeysInByteOrderAndFacts) {
  test::TempDir dir;
  SettingsFacts facts;
  facts.config_dir = dir / "cfg";
  facts.cwd = dir / "repo";
  facts.bind = "127.0.0.1:7823";
  facts.token_source = boot::TokenSource::Env;
  // The first flag outweighs the second: "off" has false and true and is reported as disabled.
  // With the first flag true, the second decides between connected and failed.
  facts.mcps = {{"off", false, true}, {"up", true, true}, {"down", true, false}};
  spit(facts.config_dir / "config.yaml", "provider: {type: openai}\n");
  fs::create_directories(dir / "repo" / ".corvane" / "config.yaml");  // a directory counts
  facts.dirs = home_only(dir / "home", "");
  spit(dir / "repo" / ".agents" / "skills" / "one" / "SKILL.md",
       "---\nname: local-skill\ndescription: for the test\n---\nBody.\n");
  const std::string text = settings_snapshot(facts, std::nullopt);
  const json snap = json::parse(text);
  std::vector<std::string> keys;
  std::size_t at = 0;
  for (const auto& [k, v] : snap.items()) {
    keys.push_back(k);
    // Parsing loses the written order, because the parsed object iterates by sorted key. Searching
    // the raw text onward from the last hit is what proves the order in the output.
    const auto found = text.find("\"" + k + "\":", at);  // written in this order
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(snap["boot"].dump(), R"({"bind":"127.0.0.1:7823","edition":"full","tls":false,"token_source":"env"})");
  EXPECT_TRUE(snap["legacy_layout"]);
  EXPECT_TRUE(snap["repo_exists"]);
  EXPECT_FALSE(snap["needs_setup"]);
  EXPECT_EQ(snap["mcp_status"].dump(),
            R"([{"name":"off","state":"disabled"},{"name":"up","state":"connected"},{"name":"down","state":"failed"}])");
  EXPECT_EQ(snap["tab_names"].size(), 8u);
  EXPECT_EQ(std::count(snap["builtin_tools"].begin(), snap["builtin_tools"].end(), "delegate"), 0);
  EXPECT_EQ(snap["builtin_persona"], providers::builtin_persona());
  EXPECT_TRUE(snap["builtin_persona"].get<std::string>().starts_with("# System Message"));
  // The name comes from the front matter of SKILL.md, not from its directory "one".
  EXPECT_EQ(snap["skills"], json::array({"local-skill"}));

  spit(facts.config_dir / "config.yaml", "provider: \xff\n");  // not UTF-8: not legacy
  facts.setup_mode = true;
  const json setup = json::parse(settings_snapshot(facts, std::nullopt));
  EXPECT_FALSE(setup["legacy_layout"]);
  EXPECT_TRUE(setup["needs_setup"]);
  EXPECT_TRUE(setup["settings_available"]);
  // The three servers are still in `facts`; setup mode alone empties the list.
  EXPECT_EQ(setup["mcp_status"], json::array());
}

}  // namespace
}  // namespace corvane::ui::web
