// The general section read from whole global files, as the user sees its
// problems, and the load checks of its values.
#include "config/settings/general.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/load/config_file.h"
#include "config/settings/saturating.h"
#include "config/yaml/read_test_support.h"

namespace corvane::config {
namespace {

using test::problem_of;

// The rest of the file's records are not read here.
struct NoEntry {};
// Declares no keys and fills three of the four BasicConfigFile parameters. Apart from "general",
// the texts in these tests contain at most an empty providers list, so no entry of this type is
// ever read.
Status read_value(const Place& p, NoEntry&) { return Record(p, "struct NoEntry").read(); }

using File = BasicConfigFile<NoEntry, NoEntry, NoEntry, General>;

General general_of(std::string_view text) {
  const auto file = read_file<File>(text);
  // An EXPECT rather than an ASSERT, because a function that returns a value can't use the latter.
  // The message is evaluated only when the check fails, which matters since error() may not be
  // called on a successful result. After a failure the defaults are returned and the test goes on.
  EXPECT_TRUE(file) << file.error().message;
  return file ? file->general : General{};
}

TEST(ConfigGeneral, DefaultsWhenAbsentEmptyOrEmptyMap) {
  // The defaults are spelled out as literals instead of being taken from General{}, so changing
  // one in a header fails here and has to be confirmed by hand.
  General want;
  want.web.bind = {"127.0.0.1", 7823, false};
  want.web.token = std::nullopt;
  want.web.tls = false;
  want.web.session_ttl_secs = 600;
  want.web.reaper_tick_secs = 60;
  want.search = std::nullopt;
  // Brace lists like this one fill members in declaration order: threshold, keep_recent, enabled,
  // compaction_model. Reordering the members of such a struct changes what these lines mean,
  // sometimes without a compile error.
  want.context = {0.8, 5, true, std::nullopt};
  want.conversation = {true, std::nullopt};
  want.agent_max_turns = 50;
  want.cost_tracking = true;
  want.retry = {3, 1000, 30000, 2.0};
  want.timeouts = {1800, 7200};
  want.http = {30, 1800};
  want.uploads = {50, 10};
  want.notifications = {true};
  want.cloud = std::nullopt;
  // Compared before any reading, so a failure here points at the member defaults and one in the
  // loop below points at the reader.
  EXPECT_EQ(General{}, want);

  // An empty value and an explicit null are different things. "general:" with nothing after it
  // reads as defaults, while "general: ~" is a wrong-type problem in ReadingProblems. Of the
  // sections, only search and cloud are written as null here, in several spellings, and both then
  // read as none.
  for (std::string_view text : {
           "providers: []\n",
           "general:\n",
           "general: {}\n",
           // Every section empty, or (search, cloud) null.
           "general:\n  web:\n  search:\n  context:\n  conversation:\n  retry:\n  timeouts:\n  http:\n  uploads:\n"
           "  notifications:\n  cloud:\n",
           "general: {web: {}, search: ~, context: {}, conversation: {}, retry: {}, timeouts: {}, http: {},"
           " uploads: {}, notifications: {}, cloud: null}\n",
           "general: {search: Null, cloud: NULL}\n",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(general_of(text), want);
  }
}

TEST(ConfigGeneral, Values) {
  struct Case {
    std::string_view text;
    // Each case names only what it changes. The rest stays at the defaults and is compared as
    // well, so a key that leaks into another member is noticed.
    std::function<void(General&)> want;  // applied to the defaults
  };
  // Several of these values would be refused by check_general, such as a threshold of 1.5 or 0
  // turns. They belong here because reading must hand them over unchanged; otherwise the later
  // check could not report them with the value the user wrote.
  const Case cases[] = {
      {"general:\n  uploads:\n    max_files: 3\n", [](General& g) { g.uploads.max_files = 3; }},
      {"general:\n  web: {tls: true}\n", [](General& g) { g.web.tls = true; }},
      {"general:\n  web: {bind: '0.0.0.0:80', token: ~}\n",
       [](General& g) {
         // The null token reads as none, so only bind differs from the defaults. Two cases further
         // on, an empty value also reads as none, whereas '' stays a present, empty text that
         // check_general reports as blank.
         g.web.bind = {"0.0.0.0", 80, false};
       }},
      {"general:\n  web: {bind: '[::]:8080', token: abc}\n",
       [](General& g) {
         // The brackets are dropped from the stored address, and the third field is true here but
         // false for the dotted address above.
         g.web.bind = {"::", 8080, true};
         g.web.token = "abc";
       }},
      {"general:\n  web:\n    token:\n", [](General&) {}},
      {"general:\n  web:\n    token: ''\n", [](General& g) { g.web.token = ""; }},
      {"general:\n  web: {session_ttl_secs: 0, reaper_tick_secs: 0}\n",
       [](General& g) { g.web.session_ttl_secs = g.web.reaper_tick_secs = 0; }},
      {"general:\n  search:\n    base_url: http://search.local/\n",
       [](General& g) {
         // Once the section exists, the keys left out take their own defaults: 30 for
         // timeout_seconds, 10 for max_results and no bearer token.
         g.search = SearchConfig{"http://search.local/", 30, 10, std::nullopt};
       }},
      {"general:\n  search: {bearer_token: t, max_results: 0, timeout_seconds: 0, base_url: '   '}\n",
       [](General& g) {
         // The file's key order differs from the member order, which shows that values are matched
         // by name. The blank address is kept with its spaces.
         g.search = SearchConfig{"   ", 0, 0, "t"};
       }},
      {"general:\n  context: {threshold: 1, keep_recent: 0, enabled: false, compaction_model: fast}\n",
       [](General& g) {
         // The integer 1 is accepted for a floating-point key and becomes 1.0, though a quoted
         // '0.5' is a wrong-type problem.
         g.context = {1.0, 0, false, "fast"};
       }},
      {"general:\n  context: {threshold: 1.5}\n", [](General& g) { g.context.threshold = 1.5; }},
      {"general:\n  conversation: {auto_save: false, storage_dir: ~/chats}\n",
       [](General& g) {
         // Only a bare "~" is null in YAML; "~/chats" is ordinary text and is stored without
         // expansion.
         g.conversation = {false, "~/chats"};
       }},
      {"general:\n  conversation: {storage_dir: ''}\n", [](General& g) { g.conversation.storage_dir = ""; }},
      {"general: {agent_max_turns: 0, cost_tracking: false}\n",
       [](General& g) {
         g.agent_max_turns = 0;
         g.cost_tracking = false;
       }},
      {"general:\n  retry: {max_retries: 0, initial_delay_ms: 5, max_delay_ms: 1, backoff_factor: -1}\n",
       [](General& g) {
         // A negative number is fine for backoff_factor because it is read as f64, while
         // max_retries: -1 is a reading problem because it is a u32.
         g.retry = {0, 5, 1, -1.0};
       }},
      {"general:\n  retry: {backoff_factor: 3}\n", [](General& g) { g.retry.backoff_factor = 3.0; }},
      {"general:\n  timeouts: {tool_secs: 0, delegate_secs: 90000}\n",
       [](General& g) {
         // 90000 lies above the 86400 that check_general allows, yet it fits the type and is read.
         g.timeouts = {0, 90000};
       }},
      {"general:\n  http: {connect_timeout_secs: 0}\n", [](General& g) { g.http.connect_timeout_secs = 0; }},
      {"general:\n  uploads: {max_file_mb: 0, max_files: 4294967295}\n",
       [](General& g) {
         // 4294967295 is the largest u32. One more, 4294967296, is refused for max_file_mb and
         // max_results in ReadingProblems.
         g.uploads = {0, 4294967295u};
       }},
      {"general:\n  notifications: {enabled: false}\n", [](General& g) { g.notifications.enabled = false; }},
      {"general:\n  cloud: {relay: 'https://relay.example', ca: 'sha256:00'}\n",
       [](General& g) {
         // The pin is far shorter than the 64 digits parse_cloud asks for; reading keeps it as
         // text.
         g.cloud = CloudDef{"https://relay.example", "sha256:00"};
       }},
      {"general:\n  cloud:\n    relay: x\n",
       [](General& g) {
         g.cloud = CloudDef{"x", std::nullopt};
       }},
      {"general:\n  uploads: {max_files: &n 7, max_file_mb: *n}\n",
       [](General& g) {
         // The anchor sits on max_files, and max_file_mb repeats its value through the alias, so
         // both become 7.
         g.uploads = {7, 7};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts afresh for each case, so the edit of one doesn't carry over into the next.
    General want;
    c.want(want);
    EXPECT_EQ(general_of(c.text), want);
  }
}

// Lists the keys in the order read_value declares them in general.cpp. A key added or moved there
// must be added or moved here too, or the unknown-field cases fail.
const std::string kGeneralKeys =
    "expected one of `web`, `search`, `context`, `conversation`, `agent_max_turns`, `cost_tracking`, `retry`, "
    "`timeouts`, `http`, `uploads`, `notifications`, `cloud`";

TEST(ConfigGeneral, ReadingProblems) {
  struct Case {
    std::string_view text;
    // The full text of the one problem expected for the file. A missing, unknown or duplicate key
    // is placed at the record that holds it, such as general.search, while a wrong type or range
    // is placed at the value itself, such as general.search.max_results.
    std::string problem;
  };
  // Some results are easy to misjudge. A repeated key is reported even though the value after it
  // is an unclosed "[". The word on is a string, not a boolean. An unquoted 7823 for bind counts
  // as a malformed address, while a sequence there is a wrong type. The wording after "expected"
  // also varies with the number of keys: one is named alone, two are joined by "or", and more
  // follow "one of".
  const Case cases[] = {
      // The section itself.
      {"general: [a]\n", "general: invalid type: sequence, expected struct General"},
      {"general: 5\n", "general: invalid type: integer `5`, expected struct General"},
      {"general: ~\n", "general: invalid type: unit value, expected struct General"},
      {"general:\n  agent_max_turn: 5\n", "general: unknown field `agent_max_turn`, " + kGeneralKeys},
      {"general:\n  Web: {}\n", "general: unknown field `Web`, " + kGeneralKeys},
      {"general:\n  cost_tracking: true\n  cost_tracking: [\n", "general: duplicate field `cost_tracking`"},
      {"general:\n  cost_tracking: 'true'\n",
       "general.cost_tracking: invalid type: string \"true\", expected a boolean"},
      {"general:\n  agent_max_turns: -1\n", "general.agent_max_turns: invalid value: integer `-1`, expected u64"},

      // Search and retry.
      {"general:\n  search: {}\n", "general.search: missing field `base_url`"},
      {"general:\n  search: ''\n", "general.search: invalid type: string \"\", expected struct SearchConfig"},
      {"general:\n  search: {base_url: x, token: y}\n",
       "general.search: unknown field `token`, expected one of `base_url`, `timeout_seconds`, `max_results`, "
       "`bearer_token`"},
      {"general:\n  search: {base_url: x, max_results: 4294967296}\n",
       "general.search.max_results: invalid value: integer `4294967296`, expected u32"},
      {"general:\n  retry: ~\n", "general.retry: invalid type: unit value, expected struct RetryConfig"},
      {"general:\n  retry: {max_retry: 1}\n",
       "general.retry: unknown field `max_retry`, expected one of `max_retries`, `initial_delay_ms`, `max_delay_ms`, "
       "`backoff_factor`"},
      {"general:\n  retry: {max_retries: -1}\n",
       "general.retry.max_retries: invalid value: integer `-1`, expected u32"},
      {"general:\n  retry: {backoff_factor: fast}\n",
       "general.retry.backoff_factor: invalid type: string \"fast\", expected f64"},

      // Context.
      {"general:\n  context: ~\n", "general.context: invalid type: unit value, expected struct ContextConfig"},
      {"general:\n  context: {threshold_bytes: 1}\n",
       "general.context: unknown field `threshold_bytes`, expected one of `threshold`, `keep_recent`, `enabled`, "
       "`compaction_model`"},
      {"general:\n  context: {threshold: '0.5'}\n",
       "general.context.threshold: invalid type: string \"0.5\", expected f64"},

      // Web, uploads, notifications, conversation.
      {"general:\n  web: {bind: 'localhost:7823'}\n", "general.web.bind: invalid socket address syntax"},
      {"general:\n  web: {bind: 7823}\n", "general.web.bind: invalid socket address syntax"},
      {"general:\n  web: {bind: [127.0.0.1]}\n", "general.web.bind: invalid type: sequence, expected socket address"},
      {"general:\n  web: {port: 1}\n",
       "general.web: unknown field `port`, expected one of `bind`, `token`, `tls`, `session_ttl_secs`, "
       "`reaper_tick_secs`"},
      {"general:\n  web: {tls: on}\n", "general.web.tls: invalid type: string \"on\", expected a boolean"},
      {"general:\n  web: ~\n", "general.web: invalid type: unit value, expected struct WebConfig"},
      {"general:\n  uploads: {max_file_mb: 4294967296}\n",
       "general.uploads.max_file_mb: invalid value: integer `4294967296`, expected u32"},
      {"general:\n  uploads: {max_size: 1}\n",
       "general.uploads: unknown field `max_size`, expected `max_file_mb` or `max_files`"},
      {"general:\n  uploads: {max_files: 1, max_files: 2}\n", "general.uploads: duplicate field `max_files`"},
      {"general:\n  notifications: {sound: true}\n",
       "general.notifications: unknown field `sound`, expected `enabled`"},
      {"general:\n  notifications: false\n",
       "general.notifications: invalid type: boolean `false`, expected struct NotificationsConfig"},
      {"general:\n  conversation: {dir: x}\n",
       "general.conversation: unknown field `dir`, expected `auto_save` or `storage_dir`"},
      {"general:\n  conversation: {storage_dir: [a]}\n",
       "general.conversation.storage_dir: invalid type: sequence, expected a string"},

      // HTTP and timeouts.
      {"general:\n  http: {timeout: 1}\n",
       "general.http: unknown field `timeout`, expected `connect_timeout_secs` or `read_timeout_secs`"},
      {"general:\n  http: ~\n", "general.http: invalid type: unit value, expected struct HttpConfig"},
      {"general:\n  http: {read_timeout_secs: -5}\n",
       "general.http.read_timeout_secs: invalid value: integer `-5`, expected u64"},
      {"general:\n  timeouts: {tool: 1}\n",
       "general.timeouts: unknown field `tool`, expected `tool_secs` or `delegate_secs`"},
      {"general:\n  timeouts: 5\n", "general.timeouts: invalid type: integer `5`, expected struct TimeoutsConfig"},
      {"general:\n  timeouts: {tool_secs: -1}\n",
       "general.timeouts.tool_secs: invalid value: integer `-1`, expected u64"},

      // Cloud.
      {"general:\n  cloud: {}\n", "general.cloud: missing field `relay`"},
      {"general:\n  cloud: {ca: x}\n", "general.cloud: missing field `relay`"},
      {"general:\n  cloud: wss://relay\n",
       "general.cloud: invalid type: string \"wss://relay\", expected struct CloudDef"},
      {"general:\n  cloud: {relay: a, relay: b}\n", "general.cloud: duplicate field `relay`"},
      {"general:\n  cloud: {relay: a, ca: b, ca: c}\n", "general.cloud: duplicate field `ca`"},
      {"general:\n  cloud: {relay: a, pin: b}\n", "general.cloud: unknown field `pin`, expected `relay` or `ca`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is of the exact text, so rewording a reader message means updating this
    // table.
    EXPECT_EQ(problem_of<File>(c.text), c.problem);
  }
}

// The load check's problems for a file that reads cleanly, as
// "path: message" lines in the order found.
std::vector<std::string> checked(std::string_view text, const ModelAliasCheck& check_model = {}) {
  std::vector<std::string> out;
  // The text must read cleanly. If it doesn't, general_of records the failure and returns
  // defaults, which yield no problems, so an empty list alone would not prove that the file was
  // accepted.
  for (const ConfigError& e : check_general(general_of(text), check_model)) {
    EXPECT_EQ(e.file, ConfigFileKind::Global);
    // Path and message are joined because the timeout messages repeat part of the path: the line
    // reads "general.timeouts.tool_secs: timeouts.tool_secs must be ...".
    out.push_back(e.dotted_path() + ": " + e.message);
  }
  return out;
}

TEST(ConfigGeneral, LoadChecks) {
  using Lines = std::vector<std::string>;
  // The number at the end follows display_float, which writes 1e21 out in full digits and gives
  // NaN and -inf as words.
  const std::string kThreshold = "general.context.threshold: must be greater than 0 and at most 1, got ";
  struct Case {
    std::string_view text;
    Lines problems;
  };
  // The limits themselves pass and their neighbours fail: 86400 seconds against 86401, 1024 MB
  // against 1025, 100 files against 101. The threshold has no smallest value, so 1e-300 is
  // accepted but 0 is not. It is checked even when compaction is disabled. Blankness is judged
  // after trimming, which includes the wide space U+3000, so ' t ' is a valid token and '  ' is
  // not.
  const Case cases[] = {
      {"general:\n", {}},
      {"general:\n  search: {base_url: x}\n  context: {threshold: 1}\n  web: {token: ' t '}\n"
       "  timeouts: {tool_secs: 1, delegate_secs: 86400}\n  uploads: {max_file_mb: 1024, max_files: 100}\n",
       {}},
      {"general:\n  uploads: {max_file_mb: 1, max_files: 1}\n  context: {threshold: 1e-300}\n", {}},

      {"general:\n  search: {base_url: ''}\n",
       {"general.search.base_url: must not be empty — remove `search:` to turn web search off"}},
      {"general:\n  search: {base_url: \" \\t\\u3000\"}\n",
       {"general.search.base_url: must not be empty — remove `search:` to turn web search off"}},

      {"general:\n  context: {threshold: 0}\n", {kThreshold + "0"}},
      {"general:\n  context: {threshold: 1.5}\n", {kThreshold + "1.5"}},
      {"general:\n  context: {threshold: 1.5, enabled: false}\n", {kThreshold + "1.5"}},
      {"general:\n  context: {threshold: .nan}\n", {kThreshold + "NaN"}},
      {"general:\n  context: {threshold: -0.2}\n", {kThreshold + "-0.2"}},
      {"general:\n  context: {threshold: -.inf}\n", {kThreshold + "-inf"}},
      {"general:\n  context: {threshold: 1.0000001}\n", {kThreshold + "1.0000001"}},
      {"general:\n  context: {threshold: 1e21}\n", {kThreshold + "1000000000000000000000"}},

      {"general:\n  agent_max_turns: 0\n", {"general.agent_max_turns: must be at least 1"}},
      {"general:\n  web: {token: ''}\n", {"general.web.token: must not be blank — remove the key for no token"}},
      {"general:\n  web: {token: '  '}\n", {"general.web.token: must not be blank — remove the key for no token"}},

      {"general:\n  timeouts: {tool_secs: 0}\n",
       {"general.timeouts.tool_secs: timeouts.tool_secs must be 1..=86400 seconds (got 0)"}},
      {"general:\n  timeouts: {tool_secs: 0, delegate_secs: 0}\n",
       {"general.timeouts.tool_secs: timeouts.tool_secs must be 1..=86400 seconds (got 0)"}},
      {"general:\n  timeouts: {delegate_secs: 86401}\n",
       {"general.timeouts.delegate_secs: timeouts.delegate_secs must be 1..=86400 seconds (got 86401)"}},

      {"general:\n  uploads: {max_file_mb: 0}\n", {"general.uploads.max_file_mb: must be 1..=1024, got 0"}},
      {"general:\n  uploads: {max_file_mb: 1025, max_files: 101}\n",
       {"general.uploads.max_file_mb: must be 1..=1024, got 1025",
        "general.uploads.max_files: must be 1..=100, got 101"}},
      {"general:\n  uploads: {max_files: 0}\n", {"general.uploads.max_files: must be 1..=100, got 0"}},

      {"general:\n  cloud: {relay: 'https://relay.example', ca: system}\n", {}},
      {"general:\n  cloud: {relay: 'relay.example'}\n",
       {"general.cloud.relay: must be an https:// URL, e.g. https://192.168.1.20:7823"}},
      {"general:\n  cloud: {relay: 'https://relay.example'}\n",
       {"general.cloud.ca: pin the relay's CA (`ca: sha256:…` from its pairing link) or use `ca: system` for a "
        "publicly trusted certificate"}},

      // Every check at once, in the order the configuration check finds them.
      {"general:\n  uploads: {max_files: 0, max_file_mb: 0}\n  timeouts: {delegate_secs: 0}\n  web: {token: ''}\n"
       "  agent_max_turns: 0\n  context: {threshold: 2}\n  search: {base_url: ' '}\n"
       "  cloud: {relay: 'http://127.0.0.1:9', ca: system}\n",
       {"general.web.token: must not be blank — remove the key for no token",
        "general.search.base_url: must not be empty — remove `search:` to turn web search off", kThreshold + "2",
        "general.cloud.ca: `ca` applies to https only", "general.agent_max_turns: must be at least 1",
        "general.timeouts.delegate_secs: timeouts.delegate_secs must be 1..=86400 seconds (got 0)",
        "general.uploads.max_file_mb: must be 1..=1024, got 0", "general.uploads.max_files: must be 1..=100, got 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Order counts in this comparison. The last case writes uploads first in its file, yet expects
    // the token problem first, because the order follows check_general and not the file.
    EXPECT_EQ(checked(c.text), c.problems);
  }
}

TEST(ConfigGeneral, CompactionModelIsLookedUpInOrder) {
  // Shared by the three calls below and never cleared, so the final comparison covers all of them.
  std::vector<std::string> asked;
  const ModelAliasCheck lookup = [&](std::string_view alias) -> std::optional<std::string> {
    asked.emplace_back(alias);
    if (alias == "fast") return std::nullopt;
    // The returned text becomes the problem's message as it stands, at
    // general.context.compaction_model.
    return "Unknown model alias " + std::string(alias) + " — declared: fast, big";
  };
  EXPECT_EQ(checked("general:\n  context: {compaction_model: fast}\n", lookup), std::vector<std::string>{});
  // The file gives agent_max_turns first and the model before the threshold; the problems come
  // back as threshold, model, turns. A bad threshold doesn't keep the model from being looked up.
  EXPECT_EQ(
      checked("general:\n  agent_max_turns: 0\n  context: {compaction_model: nope, threshold: 0}\n", lookup),
      (std::vector<std::string>{"general.context.threshold: must be greater than 0 and at most 1, got 0",
                                "general.context.compaction_model: Unknown model alias nope — declared: fast, big",
                                "general.agent_max_turns: must be at least 1"}));
  // Without a model there is nothing to look up, and the next line confirms that the lookup was
  // not called with an empty alias.
  EXPECT_EQ(checked("general:\n  context: {}\n", lookup), std::vector<std::string>{});
  // One entry per named model also shows that an alias is looked up only once per check.
  EXPECT_EQ(asked, (std::vector<std::string>{"fast", "nope"}));
}

// The stored counts are unsigned 64-bit numbers that the reader accepts unchanged, so the
// conversion to a duration is where extremes are tamed.
TEST(ConfigGeneral, WebTimersNeverSpinOrOverflow) {
  WebConfig web;
  EXPECT_EQ(web.reaper_tick(), std::chrono::seconds(60));
  EXPECT_EQ(web.session_ttl(), std::chrono::seconds(600));
  web.reaper_tick_secs = 0;
  // A tick of 0 is raised to one second; a zero wait would make a periodic loop run without pause.
  EXPECT_EQ(web.reaper_tick(), std::chrono::seconds(1));
  // Sets both counts. This value doesn't fit the signed count of std::chrono::seconds, so an
  // unchecked conversion would turn it negative instead of giving a long wait.
  web.reaper_tick_secs = web.session_ttl_secs = UINT64_MAX;
  EXPECT_EQ(web.reaper_tick(), kLongestWait);
  EXPECT_EQ(web.session_ttl(), kLongestWait);
}

}  // namespace
}  // namespace corvane::config
