/*
 * Calls the settings route functions directly with hand-built requests and compares the status,
 * the body and the files left on disk; no socket is involved. The first fixture keeps a config
 * folder and a repository under one temporary directory and offers short save and read helpers;
 * the second derives from it and adds helpers for checking a draft. Requests from both go through
 * one SettingsFacts, so a test changes a fact in place and the next request sees it. The tests at
 * the end use no fixture and check the JSON reply helpers, the install facts and the settings
 * snapshot with facts of their own.
 */
#include "webserver/settings_routes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "assembly/system_prompt.h"
#include "config/load/config.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"
#include "util/sha256.h"
#include "webserver/json_reply.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns the raw bytes. A file that cannot be opened reads as an empty string, so a test that
// must tell a missing file from an empty one asks fs::exists first.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces any earlier content and creates missing parent folders. The stream is a temporary, so
// it is flushed and closed at the end of the statement, before a route reads the file.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// Keeps the nine permission bits and drops the file type, so the result compares directly with
// 0600. The struct starts zeroed, so a failed stat records the failure and yields mode 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

class ConfigRoutesTest : public testing::Test {
 protected:
  // Only the repository folder is created. The config folder stays absent, so a first save has to
  // create it and a refused request can be shown to have written nothing.
  ConfigRoutesTest() {
    facts_.config_dir = dir_ / "cfg";
    facts_.cwd = dir_ / "repo";
    fs::create_directories(facts_.cwd);
  }
  // The body is written by dump(), which throws on text that is not UTF-8 and can only give
  // well-formed JSON. Tests of malformed bodies therefore build their Request themselves.
  Response put(json body, std::string type = "application/json") {
    return put_config(facts_, Request{"PUT", "/api/config", {{"Content-Type", std::move(type)}}, body.dump()});
  }
  // For reads that must succeed, since any status but 200 is recorded as a failure. Refused reads
  // call get_config directly.
  json get(std::string query) {
    const auto r = get_config(facts_, Request{"GET", "/api/config?" + query, {}, {}});
    EXPECT_EQ(r.status, 200u) << r.body;
    return json::parse(r.body);
  }
  fs::path global() const { return facts_.config_dir / "config.yaml"; }

  test::TempDir dir_;
  SettingsFacts facts_;
};

TEST_F(ConfigRoutesTest, GetReportsMissingAndPresentFilesWithTheRawDigest) {
  const json missing = get("scope=repo");
  // Both sides are parsed values dumped again, so this pins the exact keys and values but not the
  // order in which the reply wrote them.
  EXPECT_EQ(missing.dump(), json({{"exists", false},
                                  {"path", (facts_.cwd / ".corvane" / "config.yaml").string()},
                                  {"scope", "repo"},
                                  {"sha256", nullptr},
                                  {"text", ""}})
                                .dump());
  // The byte 0xFF never occurs in UTF-8. The reply shows U+FFFD (EF BF BD) in its place, while the
  // digest covers the bytes on disk; a digest taken over the shown text would differ and the save
  // below would end in a conflict.
  const std::string bytes = "a: \xff\n";
  spit(global(), bytes);
  // A conversation id that is not a UUID does not stop the global file from being read.
  const json present = get("scope=global&convo=not-a-uuid");
  EXPECT_TRUE(present["exists"]);
  EXPECT_EQ(present["text"], "a: \xEF\xBF\xBD\n");
  EXPECT_EQ(present["sha256"], util::sha256_hex(bytes));
  // The raw digest is the base a save compares with.
  EXPECT_EQ(put({{"scope", "global"}, {"text", test::kOneProfileConfig}, {"base_sha256", present["sha256"]}}).status,
            200u);
}

TEST_F(ConfigRoutesTest, GetRefusesABadScope) {
  // Scope names are case-sensitive, and a missing scope gets the same reply as an unknown one.
  for (const std::string q : {"", "scope=Global", "scope=both", "convo=x"}) {
    const auto r = get_config(facts_, Request{"GET", "/api/config?" + q, {}, {}});
    EXPECT_EQ(r.status, 400u) << q;
    EXPECT_EQ(r.body, R"({"error":"scope must be `global` or `repo`"})");
  }
  // Each value would be accepted alone. The repeated key is refused while the query is read, which
  // is why the message differs from the one for a bad scope.
  const auto twice = get_config(facts_, Request{"GET", "/api/config?scope=global&scope=repo", {}, {}});
  EXPECT_EQ(twice.status, 400u);
  EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string")) << twice.body;
}

TEST_F(ConfigRoutesTest, AQueryRefusesOnlyItsOwnKeysGivenTwice) {
  // Dereferences the optional answer unchecked, so it may be given routed paths only.
  const auto status = [&](std::string target) {
    return settings_route(facts_, Request{"GET", target, {}, {}})->status;
  };
  // The settings route does not read `scope`, so giving it twice does no harm here, while `convo`
  // given twice is refused on both routes.
  EXPECT_EQ(status("/api/settings?scope=a&scope=b&x=1&x=2"), 200u);
  EXPECT_EQ(status("/api/settings?convo=a&convo=b"), 400u);
  EXPECT_EQ(status("/api/config?scope=global&convo=a&convo=b"), 400u);
  EXPECT_EQ(status("/api/config?scope=global&x=1&x=2"), 200u);
}

TEST_F(ConfigRoutesTest, ConflictTable) {
  // An empty `on_disk` means there is no file, and a null `base` means the editor saw none. A save
  // passes when the two agree: both absent, or the digest equal to that of the bytes on disk. With
  // "x: 1\n" on disk, the digest of "x: 2\n" gives 409, and so does null.
  struct Case {
    std::optional<std::string> on_disk;
    json base;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {std::nullopt, nullptr, 200},
      {std::nullopt, "abc", 409},
      {"x: 1\n", util::sha256_hex("x: 1\n"), 200},
      {"x: 1\n", util::sha256_hex("x: 2\n"), 409},
      {"x: 1\n", nullptr, 409},
  };
  for (const auto& c : cases) {
    // Also removes the backup left by an earlier successful case, which would otherwise break the
    // check below that a conflict makes none.
    fs::remove_all(facts_.config_dir);
    if (c.on_disk) spit(global(), *c.on_disk);
    const auto r = put({{"scope", "global"}, {"text", test::kOneProfileConfig}, {"base_sha256", c.base}});
    EXPECT_EQ(r.status, c.status) << c.base << r.body;
    // "-" stands for a missing file on both sides, so an empty file created by mistake is not
    // taken for no file. After 200 the disk holds the draft, after 409 exactly what it held
    // before.
    EXPECT_EQ(fs::exists(global()) ? slurp(global()) : std::string("-"),
              c.status == 200 ? test::kOneProfileConfig : c.on_disk.value_or("-"));
    if (c.status == 409) {
      EXPECT_EQ(json::parse(r.body)["error"],
                global().string() + " changed on disk since you opened Settings — reload to see the new version.");
      EXPECT_FALSE(fs::exists(global().string() + ".bak"));
    }
  }
}

TEST_F(ConfigRoutesTest, SaveCreatesTheRepoFileThenKeepsABackup) {
  spit(global(), test::kOneProfileConfig);  // a repository file is checked together with it
  // Leaving out base_sha256 counts as null, which fits because the repository file does not exist
  // yet.
  auto r = put({{"scope", "repo"}, {"text", "profiles: {}\n"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const fs::path file = facts_.cwd / ".corvane" / "config.yaml";
  // The backup is null because no file was replaced. The raw body is compared with a dump, whose
  // keys are sorted, so the order of the keys in the reply is pinned too.
  EXPECT_EQ(r.body, json({{"applies_on_next_new", true},
                          {"backup", nullptr},
                          {"path", file.string()},
                          {"restart_required", json::array()},
                          {"sha256", util::sha256_hex("profiles: {}\n")}})
                        .dump());
  EXPECT_EQ(get("scope=repo")["sha256"], util::sha256_hex("profiles: {}\n"));
  // Saving the same text again leaves the digest as it was, so the same base is still right for
  // the next save, yet the replaced file is backed up all the same.
  r = put({{"scope", "repo"}, {"text", "profiles: {}\n"}, {"base_sha256", util::sha256_hex("profiles: {}\n")}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(json::parse(r.body)["backup"], file.string() + ".bak");
  // Same base twice in a row with another text: the first changed the digest.
  EXPECT_EQ(
      put({{"scope", "repo"}, {"text", "# a 1\nprofiles: {}\n"}, {"base_sha256", util::sha256_hex("profiles: {}\n")}})
          .status,
      200u);
  EXPECT_EQ(
      put({{"scope", "repo"}, {"text", "# a 2\nprofiles: {}\n"}, {"base_sha256", util::sha256_hex("profiles: {}\n")}})
          .status,
      409u);
  EXPECT_EQ(slurp(file), "# a 1\nprofiles: {}\n");
}

// A checked-out `.corvane`, or the file in it, that links out of the
// repository is neither read nor written through.
TEST_F(ConfigRoutesTest, ARepoFileLinkedOutOfTheRepositoryIsRefused) {
  spit(global(), test::kOneProfileConfig);
  // This is the digest of the global file on purpose. A save that followed the link would find its
  // base matching and overwrite the global file, so the refusal has to come from the link itself.
  const std::string base = util::sha256_hex(test::kOneProfileConfig);
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const fs::path dot = facts_.cwd / ".corvane";
  const Case cases[] = {
      {"the folder links to the global folder", [&] { fs::create_directory_symlink(facts_.config_dir, dot); }},
      {"the file links to the global file",
       [&] {
         fs::create_directories(dot);
         fs::create_symlink(global(), dot / "config.yaml");
       }},
      {"the folder is a dangling link out", [&] { fs::create_directory_symlink(dir_ / "nowhere", dot); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a symbolic link itself and not what it points at, so the global folder survives from
    // one case to the next.
    fs::remove_all(dot);
    c.arrange();
    const auto saved = put({{"scope", "repo"}, {"text", "profiles: {}\n"}, {"base_sha256", base}});
    EXPECT_EQ(saved.status, 400u) << saved.body;
    const auto read = get_config(facts_, Request{"GET", "/api/config?scope=repo", {}, {}});
    EXPECT_EQ(read.status, 400u) << read.body;
    EXPECT_EQ(read.body.find("providers"), std::string::npos) << "the global text was shown";
    EXPECT_EQ(slurp(global()), test::kOneProfileConfig);
  }
  // A save that created missing parent folders through the dangling link would have made this
  // folder.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(ConfigRoutesTest, ALegacyFileIsKeptOncePrivately) {
  const std::string old = "provider: {type: openai}\n";
  spit(global(), old);
  const fs::path kept = global().string() + ".pre-0.24";
  // The base is the digest of the old text, so the conflict check passes and the save goes on to
  // replace a file in the old layout.
  ASSERT_EQ(
      put({{"scope", "global"}, {"text", test::kOneProfileConfig}, {"base_sha256", util::sha256_hex(old)}}).status,
      200u);
  EXPECT_EQ(slurp(kept), old);
  EXPECT_EQ(slurp(global().string() + ".bak"), old);
  // spit leaves the mode to the umask, commonly 0644. Expecting 0600 on both copies shows that
  // they do not take over a wider mode from the file they preserve.
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(mode_of(global().string() + ".bak"), 0600u);
  // A second legacy file later never overwrites the copy.
  spit(global(), "provider: {type: other}\n");
  // The file on disk is in the old layout again, so this save meets the same condition as the
  // first one. The kept copy must still hold the first text.
  ASSERT_EQ(put({{"scope", "global"},
                 {"text", test::kOneProfileConfig},
                 {"base_sha256", util::sha256_hex("provider: {type: other}\n")}})
                .status,
            200u);
  EXPECT_EQ(slurp(kept), old);
}

TEST_F(ConfigRoutesTest, BodyErrors) {
  struct Case {
    std::string type;
    std::string body;
    unsigned status;
    // Compared as a prefix, so a case may leave out the part of the message that depends on the
    // parser.
    std::string error_start;
  };
  // Columns count from 1 and point at the offending value: in {"scope":"global","text":5} the 5 is
  // the 26th character. The media type is matched without regard to case and may carry parameters,
  // but nothing may precede it or be glued to it. The last body is 1048577 spaces, which is no
  // JSON either; answering 413 shows that the size is checked before parsing.
  const std::vector<Case> cases = {
      {"text/plain", R"({"scope":"global","text":""})", 415, "Content-Type must be application/json"},
      {"Application/JSON; charset=utf-8", R"({"scope":"global"})", 400, "invalid JSON body: missing field `text`"},
      {"application/json", R"({"scope":"global","text":5})", 400,
       "invalid JSON body: invalid type: integer `5`, expected a string at line 1 column 26"},
      {"application/json", R"({"scope":"Global","text":""})", 400, "scope must be `global` or `repo`"},
      {"application/json", R"({"scope":"global","text":"", "base_sha256": 3})", 400,
       "invalid JSON body: invalid type: integer `3`, expected a string at line 1 column 45"},
      {"application/json", R"({"scope":"global","text":"","scope":"repo"})", 400,
       "invalid JSON body: duplicate field `scope`"},
      {"application/jsonx", R"({"scope":"global","text":""})", 415, "Content-Type must be application/json"},
      {"text/application/json", R"({"scope":"global","text":""})", 415, "Content-Type must be application/json"},
      {"application/json\x01", R"({"scope":"global","text":""})", 415, "Content-Type must be application/json"},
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
  // The fixture never made this folder, so its absence shows that no refused request got as far as
  // preparing a write.
  EXPECT_FALSE(fs::exists(facts_.config_dir));
}

TEST_F(ConfigRoutesTest, SetupModeAndPinnedProfile) {
  facts_.setup_mode = true;
  auto r = put({{"scope", "repo"}, {"text", ""}});
  EXPECT_EQ(r.body, R"({"error":"only the global config can be saved before setup is complete"})");
  facts_.setup_mode = false;
  facts_.pinned_profile = "work";
  const std::string refused = R"({"error":"Settings are disabled while Corvane runs with --profile work."})";
  // The PUT has neither a content type nor a JSON body and still gets 403, so the pinned profile
  // is tested before the body is looked at.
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

TEST_F(ConfigRoutesTest, ConcurrentSavesFromOneBaseLetOnlyOneThrough) {
  spit(global(), "base: 1\n");
  const std::string base = util::sha256_hex("base: 1\n");
  constexpr int kWriters = 8;
  for (int round = 0; round < 5; ++round) {
    // The winner of the last round changed the file, so the base text is put back to make the
    // shared digest valid again.
    spit(global(), "base: 1\n");
    // Holds the writers until all eight have arrived, so that their saves overlap instead of
    // running one after another as the threads start.
    std::barrier start(kWriters);
    std::vector<unsigned> statuses(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes only its own slot, and the slots are read after the joins, so the
        // vector needs no lock.
        statuses[static_cast<std::size_t>(i)] =
            put({{"scope", "global"},
                 {"text", test::kOneProfileConfig + "# w " + std::to_string(i) + "\n"},
                 {"base_sha256", base}})
                .status;
      });
    }
    for (auto& t : threads) t.join();
    // The winner's text differs from the base, so the other seven no longer match and get 409.
    // This holds only while the digest comparison and the write happen under one lock; if two
    // writers compared before either wrote, both would report 200.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), kWriters - 1);
  }
}

// The draft check: every problem of either file, the exposure rule and the
// sections a save would leave waiting for a restart.
class DraftCheckTest : public ConfigRoutesTest {
 protected:
  // Both lookups answer none, so neither the home folder nor the skills of the machine running the
  // tests can influence the warnings.
  DraftCheckTest() {
    facts_.dirs = util::DirEnv{[](std::string_view) { return std::nullopt; }, [] { return std::nullopt; }};
  }
  Response validate(json body, std::string type = "application/json") {
    return validate_config(facts_,
                           Request{"POST", "/api/config/validate", {{"Content-Type", std::move(type)}}, body.dump()});
  }
  // Sends no base_sha256, since a check does not compare digests.
  Response check(std::string text, std::string scope = "global") {
    return validate({{"scope", scope}, {"text", text}});
  }
  // Sets the configuration that drafts are compared with, without writing a file. The ASSERT
  // leaves only this helper, so after a failure the test goes on with `running` unset.
  void run_with(std::string_view text) {
    auto config = config::Config::parse({global(), std::string(text)}, std::nullopt, {});
    ASSERT_TRUE(config) << config.error().front().message;
    facts_.running = std::make_shared<const config::Config>(std::move(*config));
  }
  fs::path repo_file() const { return facts_.cwd / ".corvane" / "config.yaml"; }
};

TEST_F(DraftCheckTest, ProblemsOfEitherFileAre422WithIntegerIndexes) {
  // Entry 0 lacks its command; entry 1 repeats the name and lacks its url. The expected body lists
  // the duplicate before the missing url, and a duplicate points at the name itself, while a
  // missing key can only point at the entry that should hold it.
  const auto r = check(test::kOneProfileConfig + "mcps:\n  - {name: a, type: stdio}\n  - {name: a, type: sse}\n");
  ASSERT_EQ(r.status, 422u) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // Every problem in the order found, list indexes as numbers, keys in
  // the order file, message, path.
  EXPECT_EQ(
      r.body,
      R"({"error":"config is not valid","errors":[)"
      R"({"file":"global","message":"MCP server 'a': 'command' is required for stdio transport","path":["mcps",0]},)"
      R"({"file":"global","message":"duplicate MCP server 'a'","path":["mcps",1,"name"]},)"
      R"({"file":"global","message":"MCP server 'a': 'url' is required for sse transport","path":["mcps",1]}]})");

  // A global draft that breaks the repository file on disk.
  spit(repo_file(), "profiles:\n  here:\n    agents:\n      main: {model: sonnet}\n");
  // This draft names its one model `other`, while the repository file asks for `sonnet`. The draft
  // is fine by itself, so the problem is reported against the file that was not edited.
  const auto broken = check("providers: [{name: p, type: ollama, models: [{name: m, alias: other}]}]\n"
                            "profiles: {w: {agents: {a: {model: other}}}}\n");
  ASSERT_EQ(broken.status, 422u) << broken.body;
  const json repo_problem = json::parse(broken.body)["errors"];
  ASSERT_EQ(repo_problem.size(), 1u) << broken.body;
  EXPECT_EQ(repo_problem[0]["file"], "repo");
  EXPECT_EQ(repo_problem[0]["path"], json({"profiles", "here", "agents", "main", "model"}));
  // The same repository file passes beside this text, so the problem above lay in the pair and not
  // in that file alone.
  EXPECT_EQ(check(test::kOneProfileConfig).status, 200u);
}

TEST_F(DraftCheckTest, ExposureRule) {
  using boot::TokenSource;
  struct Case {
    std::string web;
    TokenSource source;
    bool exposed;
  };
  const Case cases[] = {
      {"{bind: '0.0.0.0:7823'}", TokenSource::None, true},
      {"{bind: '0.0.0.0:7823'}", TokenSource::Config, true},  // the running token is not the draft's
      {"{bind: '0.0.0.0:7823'}", TokenSource::Cli, false},
      {"{bind: '0.0.0.0:7823'}", TokenSource::Env, false},
      {"{bind: '0.0.0.0:7823', token: ' t '}", TokenSource::None, false},
      {"{bind: '192.168.1.5:80'}", TokenSource::None, true},
      {"{bind: '127.4.5.6:80'}", TokenSource::None, false},
      {"{bind: '[::1]:7823'}", TokenSource::None, false},
      {"{bind: '[::ffff:127.0.0.1]:7823'}", TokenSource::None, true},
      {"{bind: '[::]:7823'}", TokenSource::None, true},
      {"{}", TokenSource::None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.web);
    facts_.token_source = c.source;
    const auto r = check(test::kOneProfileConfig + "general:\n  web: " + c.web + "\n");
    if (!c.exposed) {
      EXPECT_EQ(r.status, 200u) << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 422u) << r.body;
    const json errors = json::parse(r.body)["errors"];
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["file"], "global");
    EXPECT_EQ(errors[0]["path"], json({"general", "web", "token"}));
    const auto bind =
        config::parse_socket_address(json::parse("\"" + c.web.substr(8, c.web.size() - 10) + "\"").get<std::string>());
    ASSERT_TRUE(bind);
    // The message quotes the parsed address written out again, so the expected text takes the same
    // way through to_string().
    EXPECT_EQ(errors[0]["message"],
              "\"" + bind->to_string() + "\" is reachable from other devices and requires an access token.");
  }
  // Only a draft that parses meets the rule: its problems come alone.
  facts_.token_source = TokenSource::None;
  // The draft binds to every interface without a token and also has an unknown key. Only the
  // unknown key is reported.
  const json other =
      json::parse(check(test::kOneProfileConfig + "general:\n  web: {bind: '0.0.0.0:1'}\n  bogus: 1\n").body)["errors"];
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0]["path"], json({"general", "web", "token"}));
  // The rule is the global file's: a repository draft never meets it.
  spit(global(), test::kOneProfileConfig);
  EXPECT_EQ(check("profiles: {}\n", "repo").status, 200u);
}

TEST_F(DraftCheckTest, RestartRequiredNamesTheChangedSections) {
  // Changes are measured against this running configuration. No global file is on disk during the
  // checks, so the lists cannot come from comparing files.
  run_with(test::kOneProfileConfig);
  struct Case {
    std::string extra;
    json names;
  };
  // Changing an agent inside a profile waits for nothing, while the sections named in the other
  // rows do.
  const Case cases[] = {
      {"", json::array()},
      {"    agents:\n      main: {model: sonnet, persona: hi}\n", json::array()},
      {"mcps:\n  - {name: fs, type: stdio, command: x}\n", {"mcps"}},
      {"general:\n  web: {tls: true}\n  uploads: {max_files: 3}\n", {"general.web", "general.uploads"}},
      {"mcps:\n  - {name: fs, type: stdio, command: x}\ngeneral:\n  http: {connect_timeout_secs: 2}\n",
       {"mcps", "general.http"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    std::string text = test::kOneProfileConfig;
    // An extra indented by four spaces replaces the end of the text from its last `agents:` line
    // on. Any other extra is appended as new top-level sections.
    if (c.extra.starts_with("    ")) text = text.substr(0, text.rfind("    agents:")) + c.extra;
    else text += c.extra;
    const auto r = check(text);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, json({{"ok", true}, {"restart_required", c.names}, {"warnings", json::array()}}).dump());
  }
  // A save answers the same list.
  const auto saved = put({{"scope", "global"}, {"text", test::kOneProfileConfig + "general:\n  web: {tls: true}\n"}});
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(json::parse(saved.body)["restart_required"], json({"general.web"}));
  // The repository file and setup mode wait for nothing.
  EXPECT_EQ(json::parse(check("profiles: {}\n", "repo").body)["restart_required"], json::array());
  // `running` is still set and the draft does change general.web, so the empty list comes from
  // setup mode itself.
  facts_.setup_mode = true;
  EXPECT_EQ(json::parse(check(test::kOneProfileConfig + "general:\n  web: {tls: true}\n").body)["restart_required"],
            json::array());
  // Even in setup mode the repository file of the start directory counts.
  spit(repo_file(), "profiles: {here: {agents: {main: {model: gone}}}}\n");
  const auto r = check(test::kOneProfileConfig);
  EXPECT_EQ(r.status, 422u);
  EXPECT_EQ(json::parse(r.body)["errors"][0]["file"], "repo") << r.body;
}

TEST_F(DraftCheckTest, WarningsAndTheOtherFile) {
  // `ghost` is not installed anywhere the lookup reaches. That earns a warning and not a problem,
  // so the draft still passes with 200.
  const auto warned = check("providers: [{name: p, type: ollama, models: [{name: m}]}]\n"
                            "profiles:\n  w:\n    agents:\n      a: {model: p/m, skills: {only: [ghost]}}\n");
  ASSERT_EQ(warned.status, 200u) << warned.body;
  EXPECT_EQ(json::parse(warned.body)["warnings"],
            json({"⚠ profiles.w.agents.a.skills: no skill named 'ghost' is installed here"}));

  // A repository draft needs the global file.
  auto r = check("profiles: {}\n", "repo");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(json::parse(r.body)["error"], global().string() + " does not exist — save the global config first");
  // The bad byte is in the file the user is not editing, so the reply is a 500 naming that file
  // and not a 422 about the draft.
  spit(global(), "general: {}\n\xff");
  r = check("profiles: {}\n", "repo");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, json({{"error", global().string() + " is not valid UTF-8"}}).dump());
  spit(repo_file(), "\xfe");
  // Both files on disk now hold bad bytes. A global draft takes the place of the global file, so
  // the repository file is the one complained about.
  r = check("general: {}\n");
  EXPECT_EQ(r.body, json({{"error", repo_file().string() + " is not valid UTF-8"}}).dump());
  // The check writes nothing.
  EXPECT_EQ(slurp(global()), "general: {}\n\xff");
  EXPECT_FALSE(fs::exists(global().string() + ".bak"));
}

TEST_F(DraftCheckTest, ARefusedSaveWritesNothing) {
  spit(global(), test::kOneProfileConfig);
  // The right base goes with every save below, so each 422 comes from the draft check and not from
  // a conflict.
  const std::string base = util::sha256_hex(test::kOneProfileConfig);
  auto r = put({{"scope", "global"}, {"text", "general: {bogus: 1}\n"}, {"base_sha256", base}});
  EXPECT_EQ(r.status, 422u);
  r = put({{"scope", "global"},
           {"text", test::kOneProfileConfig + "general:\n  web: {bind: '0.0.0.0:1'}\n"},
           {"base_sha256", base}});
  EXPECT_EQ(r.status, 422u);
  // What the web server would not start with.
  r = put({{"scope", "global"},
           {"text", test::kOneProfileConfig + "general:\n  web: {reaper_tick_secs: 0}\n"},
           {"base_sha256", base}});
  EXPECT_EQ(r.status, 422u);
  EXPECT_NE(r.body.find("reaper_tick_secs must be at least 1"), std::string::npos) << r.body;
  EXPECT_EQ(slurp(global()), test::kOneProfileConfig);
  EXPECT_FALSE(fs::exists(global().string() + ".bak"));
  // A file in the old layout is kept aside only once the draft passed.
  const std::string old = "provider: {type: openai}\n";
  spit(global(), old);
  // The base matches the old file, so this save fails on its draft alone. No copy may be left
  // behind, or the one-time copy would be spent on a save that never happened.
  r = put({{"scope", "global"}, {"text", "general: {bogus: 1}\n"}, {"base_sha256", util::sha256_hex(old)}});
  EXPECT_EQ(r.status, 422u);
  EXPECT_FALSE(fs::exists(global().string() + ".pre-0.24"));
  EXPECT_FALSE(fs::exists(global().string() + ".bak"));
  EXPECT_EQ(slurp(global()), old);
}

TEST_F(DraftCheckTest, TheValidateRouteFrame) {
  // Body checks come before the draft check; base_sha256 is ignored.
  EXPECT_EQ(validate({{"scope", "global"}, {"text", ""}}, "text/plain").status, 415u);
  // A request without any content type is refused like one with a wrong type, before the missing
  // fields in "{}" are noticed.
  EXPECT_EQ(validate_config(facts_, Request{"POST", "/api/config/validate", {}, "{}"}).status, 415u);
  EXPECT_EQ(validate({{"scope", "global"}, {"text", test::kOneProfileConfig}, {"base_sha256", "stale"}}).status, 200u);
  facts_.setup_mode = true;
  EXPECT_EQ(check("profiles: {}\n", "repo").body,
            R"({"error":"only the global config can be saved before setup is complete"})");
  facts_.setup_mode = false;
  facts_.pinned_profile = "work";
  // As with a save, the pinned profile is answered before the content type and the body.
  const auto pinned = settings_route(facts_, Request{"POST", "/api/config/validate", {}, "not json"});
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->status, 403u);
  facts_.pinned_profile.reset();
  // Routed paths asked with another method: the plain 405.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/config/validate"}, {"DELETE", "/api/settings"}, {"DELETE", "/api/config"}}) {
    const auto answer = settings_route(facts_, Request{method, path, {}, {}});
    ASSERT_TRUE(answer) << method << path;
    EXPECT_EQ(answer->status, 405u);
    EXPECT_TRUE(answer->body.empty());
  }
  // Paths are matched whole, so a longer path below a routed one gets no answer here and is left
  // to the caller.
  EXPECT_FALSE(settings_route(facts_, Request{"GET", "/api/config/other", {}, {}}));
}

TEST(JsonReply, AValueThatCannotBeWrittenIsAPlain500) {
  const auto ok = json_ok({{"b", 1}, {"a", "x"}});
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"a":"x","b":1})");
  // Writing out a string that is not UTF-8 makes the JSON library throw. The helper turns that
  // into a plain text reply, since a JSON body is just what could not be produced.
  const auto bad = json_ok({{"a", "\xff"}});
  EXPECT_EQ(bad.status, 500u);
  EXPECT_TRUE(bad.body.starts_with("failed to serialise response: ")) << bad.body;
  EXPECT_TRUE(bad.header("Content-Type")->starts_with("text/plain"));
}

TEST(JsonReply, ContentTypeCheck) {
  // Blanks and tabs around the type are ignored and parameters are allowed, but the header must be
  // plain text throughout: a DEL character is refused, and so are non-ASCII bytes in the charset,
  // although the type in front of them is right.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"application/json", true},
      {" Application/JSON ; charset=utf-8", true},
      {"application/json\t", true},
      {std::nullopt, false},
      {"", false},
      {"application/jsonp", false},
      {"text/json", false},
      {"application/json\x7f", false},
      {"application/json; charset=\xc3\xa9", false},
  };
  for (const auto& [type, accepted] : cases) {
    Request request{"POST", "/", {}, {}};
    // With no value the header is left out entirely, which is a different case from a header that
    // is present but empty.
    if (type) request.headers.push_back({"Content-Type", *type});
    const auto refused = require_json_content_type(request);
    EXPECT_EQ(!refused, accepted) << type.value_or("(none)");
    if (refused) {
      EXPECT_EQ(refused->status, 415u);
      EXPECT_EQ(refused->body, R"({"error":"Content-Type must be application/json"})");
    }
  }
}

// Answers HOME and PATH and reports every other variable as unset. The lambdas copy their values
// because they outlive the arguments.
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
  // Captures the facts by reference and asks anew on each call, so every change to the disk or the
  // facts below shows in the next result.
  auto install = [&] { return json::parse(install_facts(facts))["install"]; };
  json got = install();
  // The folder does not exist yet but is listed in PATH, so `on_path` comes from the variable
  // alone and is independent of whether the program is installed.
  EXPECT_EQ(
      got.dump(),
      json({{"path", {{"status", "on_path"}}}, {"state", "absent"}, {"target", (bin / "corvane").string()}}).dump());
  fs::create_directories(bin);
  fs::create_symlink(program, bin / "corvane");  // the same file through a link
  EXPECT_EQ(install()["state"], "current");
  // The link has to go first. Writing through it would overwrite the program itself, and the
  // target would still be the same file.
  fs::remove(bin / "corvane");
  spit(bin / "corvane", "another program");
  EXPECT_EQ(install()["state"], "other");
  facts.exe = bin / "corvane";  // started from the target itself
  EXPECT_EQ(install()["state"], "current");
  facts.dirs = home_only(dir / "home", "/usr/bin");
  EXPECT_EQ(install()["path"]["status"], "absent");
  const json all = json::parse(install_facts(facts));
  // A literal, so this line has to change together with the version the program reports.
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
  // One server for each state. The first is marked connected as well, yet must be reported as
  // disabled, so the enabled flag is looked at first.
  facts.mcps = {{"off", false, true}, {"up", true, true}, {"down", true, false}};
  spit(facts.config_dir / "config.yaml", "provider: {type: openai}\n");
  fs::create_directories(dir / "repo" / ".corvane" / "config.yaml");  // a directory counts
  facts.dirs = home_only(dir / "home", "");
  // The skill's name differs from its folder `one`, which shows that the snapshot lists the name
  // from the front matter.
  spit(dir / "repo" / ".agents" / "skills" / "one" / "SKILL.md",
       "---\nname: local-skill\ndescription: for the test\n---\nBody.\n");
  const std::string text = settings_snapshot(facts, std::nullopt);
  const json snap = json::parse(text);
  std::vector<std::string> keys;
  std::size_t at = 0;
  for (const auto& [k, v] : snap.items()) {
    keys.push_back(k);
    // Parsing sorts the keys, so the sorted check below would hold for any reply. Searching the
    // raw text onward from the last hit is what ties the test to the order written.
    const auto found = text.find("\"" + k + "\":", at);  // written in this order
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(snap["boot"].dump(), R"({"bind":"127.0.0.1:7823","edition":"full","tls":false,"token_source":"env"})");
  EXPECT_TRUE(snap["legacy_layout"]);
  EXPECT_TRUE(snap["repo_exists"]);
  EXPECT_FALSE(snap["needs_setup"]);
  EXPECT_EQ(
      snap["mcp_status"].dump(),
      R"([{"name":"off","state":"disabled"},{"name":"up","state":"connected"},{"name":"down","state":"failed"}])");
  EXPECT_EQ(snap["tab_names"].size(), 8u);
  EXPECT_EQ(std::count(snap["builtin_tools"].begin(), snap["builtin_tools"].end(), "delegate"), 0);
  EXPECT_EQ(snap["builtin_persona"], assembly::builtin_persona());
  EXPECT_TRUE(snap["builtin_persona"].get<std::string>().starts_with("# System Message"));
  EXPECT_EQ(snap["skills"], json::array({"local-skill"}));

  spit(facts.config_dir / "config.yaml", "provider: \xff\n");  // not UTF-8: not legacy
  facts.setup_mode = true;
  const json setup = json::parse(settings_snapshot(facts, std::nullopt));
  EXPECT_FALSE(setup["legacy_layout"]);
  EXPECT_TRUE(setup["needs_setup"]);
  EXPECT_TRUE(setup["settings_available"]);
  // The three servers are still in the facts, so the empty list comes from setup mode.
  EXPECT_EQ(setup["mcp_status"], json::array());
}

}  // namespace
}  // namespace corvane::webserver
