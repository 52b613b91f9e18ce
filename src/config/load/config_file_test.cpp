// Reads whole files through the top-level records with small stand-in entry
// records shaped like the real ones, and checks the problem each text gives
// as the user sees it: file, dotted path and message.
#include "config/load/config_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/settings/name_filter.h"
#include "config/settings/provider_kinds.h"
#include "config/settings/tab_color.h"
#include "config/yaml/reader_error.h"

namespace corvane::config {
namespace {

struct Sub {
  std::optional<std::string> model;
  std::optional<std::string> prompt;
};
// A subagent record has no persona key, so one given there is refused as unknown; reader_error
// then swaps the plain message for its own instruction, which a row of the table checks.
Status read_value(const Place& p, Sub& out) {
  return Record(p, "struct SubagentDef").defaulted("model", out.model).defaulted("prompt", out.prompt).read();
}

struct Agent {
  std::optional<std::string> model;
  std::optional<std::string> persona;
  // Stays true when the key is absent, so an agent entry with no value at all, such as helper
  // further down, still reads as true.
  bool agents_md = true;
  // A name given twice in here is refused and not overwritten: r listed twice under main gives
  // duplicate subagent 'r'.
  Named<Sub> subagents;
};
Status read_value(const Place& p, Agent& out) {
  return Record(p, "struct AgentDef")
      .defaulted("model", out.model)
      .defaulted("persona", out.persona)
      .defaulted("agents_md", out.agents_md)
      .defaulted("subagents", out.subagents)
      .read();
}

struct Ui {
  std::optional<NameFilter> tabs;
  std::optional<TabColor> color;
};
// An unknown key in a record with two keys is answered with both names joined by "or"; with three
// or more, the names follow "one of".
Status read_value(const Place& p, Ui& out) {
  return Record(p, "struct UiShape").defaulted("tabs", out.tabs).defaulted("color", out.color).read();
}

struct Profile {
  Named<Agent> agents;
  NameFilter tools;
  Ui ui;
  std::map<std::string, std::string> env;
};
// LaterWins lets a repeated key in a profile replace the value read before it, where a Record
// without it fails with a duplicate field. Names repeated inside agents are still refused. The
// agents key must be present but may be empty: agents: {} reads, while a profile without the key
// does not.
Status read_value(const Place& p, Profile& out) {
  return Record(p, "struct ProfileEntry", Record::Repeats::LaterWins)
      .required("agents", out.agents)
      .defaulted("tools", out.tools)
      .defaulted("ui", out.ui)
      .defaulted("env", out.env)
      .read();
}

struct Model {
  std::string name;
  // Being optional, this takes a null word as no value; the plain string above would keep ~ as its
  // text.
  std::optional<AnthropicCaching> prompt_caching;
};
Status read_value(const Place& p, Model& out) {
  return Record(p, "struct ModelEntry")
      .required("name", out.name)
      .defaulted("prompt_caching", out.prompt_caching)
      .read();
}

struct Provider {
  // The initializer does not outlive a successful read, because the reader requires the key and a
  // missing one fails with missing field.
  ProviderType type = ProviderType::OpenAi;
  std::string base_url;
  std::vector<Model> models;
};
Status read_value(const Place& p, Provider& out) {
  return Record(p, "struct ProviderEntry")
      .required("type", out.type)
      .defaulted("base_url", out.base_url,
                 [](const Place& v, std::string& url) -> Status {
                   // The ordinary text reader runs first, so a list or map is still refused with
                   // the usual message, and TRY leaves before the text is touched. Only then is
                   // the stored value rewritten: a URL ending in v1/// is kept as one ending in
                   // v1.
                   TRY(read_value(v, url));
                   url = normalize_base_url(url);
                   return {};
                 })
      .defaulted("models", out.models)
      .read();
}

struct Mcp {
  std::string name;
  std::vector<std::string> args;
};
Status read_value(const Place& p, Mcp& out) {
  return Record(p, "struct McpServerConfig").required("name", out.name).defaulted("args", out.args).read();
}

// Any nesting of lists with text leaves, to reach the depth and size limits
// inside an accepted place.
struct Tree {
  std::string leaf;
  // std::vector may be declared with an element type that is still incomplete, which is what lets
  // a Tree contain Trees.
  std::vector<Tree> kids;
};
Status read_value(const Place& p, Tree& out) {
  // A scalar ends the recursion and lands in leaf. Anything else goes to the list reader, which
  // comes back to this overload for each element, so each nested bracket costs one level of depth
  // and a map is refused for not being a sequence.
  if (p.node().is_scalar()) return read_value(p, out.leaf);
  return read_value(p, out.kids);
}

struct Web {
  // The width of the field sets the accepted range: 70000 and -1 both parse as integers, yet fail
  // as invalid values for u16.
  std::uint16_t port = 7823;
  bool tls = false;
  std::optional<std::string> token;
};
Status read_value(const Place& p, Web& out) {
  return Record(p, "struct Web")
      .defaulted("port", out.port)
      .defaulted("tls", out.tls)
      .defaulted("token", out.token)
      .read();
}

struct General {
  Web web;
  std::uint64_t agent_max_turns = 50;
  // An integer is accepted here as well: threshold: 1 reads as 1.0, while true is refused.
  double threshold = 0.8;
  Tree deep;
  int general_reads = 0;  // how often the reader ran
};
Status read_value(const Place& p, General& out) {
  // Counted before anything is read and never reset, so the number shows a section read twice or
  // not at all. BasicConfigFile's reader can reach this function by two routes, one for a key that
  // is present and one for an absent key, and exactly one of them may run.
  ++out.general_reads;
  return Record(p, "struct General")
      .defaulted("web", out.web)
      .defaulted("agent_max_turns", out.agent_max_turns)
      .defaulted("threshold", out.threshold)
      .defaulted("deep", out.deep)
      .read();
}

using File = BasicConfigFile<Provider, Mcp, Profile, General>;
using Repo = BasicRepoFile<Profile>;

constexpr auto kGlobal = ConfigFileKind::Global;
constexpr auto kRepo = ConfigFileKind::Repo;

// A ConfigError cut down to what is compared, with its place already joined to a dotted path such
// as providers.0.models.0.
struct Problem {
  ConfigFileKind file;
  std::string path;
  std::string message;
  friend bool operator==(const Problem&, const Problem&) = default;
};

// GoogleTest finds this through the namespace of Problem, so a failed comparison prints as global
// [general.web] followed by the message, not as raw bytes.
std::ostream& operator<<(std::ostream& os, const Problem& p) {
  return os << to_string(p.file) << " [" << p.path << "] " << p.message;
}

// The problem a text gives, or an empty message when it reads cleanly.
Problem problem_of(ConfigFileKind file, std::string_view text) {
  // The two reads have different result types, and each r ends with its if statement, so only the
  // failure is carried out of the branches.
  std::optional<ReadFailure> failure;
  if (file == kGlobal) {
    if (auto r = read_file<File>(text); !r) failure = r.error();
  } else {
    if (auto r = read_file<Repo>(text); !r) failure = r.error();
  }
  // A problem at the root has an empty path too, so it is the empty message that marks a clean
  // read.
  if (!failure) return {file, "", ""};
  // The reader's failure is not compared directly, because reader_error is the step that replaces
  // some messages with instructions, such as the one for a repository file without profiles.
  const ConfigError e = reader_error(*failure, file);
  return {e.file, e.dotted_path(), e.message};
}

// nested_lists(3) is [[[]]]: each list is the only element of the one around it, and the innermost
// is empty.
std::string nested_lists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `prefix` followed by `count` list indexes 0.
std::string zeros(std::string prefix, std::size_t count) {
  // zeros("general.deep", 2) gives general.deep.0.0, which is the place of the third list when
  // lists are nested at deep.
  for (std::size_t i = 0; i < count; ++i) prefix += ".0";
  return prefix;
}

// The names stand in the order in which the reader declares them, so adding or moving a defaulted
// call changes this text. The same holds for the keys of General below.
const std::string kTopKeys = "expected one of `providers`, `mcps`, `profiles`, `general`";
const std::string kGeneralKeys = "expected one of `web`, `agent_max_turns`, `threshold`, `deep`";
// Begins with the quote that closes the name, so a row puts name ' and the offending name in front
// of it.
const std::string kBadName =
    "' must be 1–64 characters of letters, digits, space, '_', '.', '-' with no leading/trailing space";

TEST(ConfigFileRead, Problems) {
  // Reading stops at the first problem, so a row with two faults pins which one wins: an unknown
  // key is reported before its value is looked at, an entry's own problem before its bad name, and
  // a wrong key before a syntax error further down.
  struct Case {
    std::string name;
    ConfigFileKind file;
    // Empty values and null words differ for maps: a lone --- or a general: with nothing after it
    // reads as an empty map, while ~ or null is refused. A text holding no document, such as an
    // empty one or a single comment, fails before that rule applies.
    std::string text;
    // Both empty means that the text must read without a problem.
    std::string path, message;
  };
  // The depth rows count the root map as level 1 and general as level 2, so 126 lists end at level
  // 128 and read, while a 127th is level 129. The failure is placed at the list around the one too
  // deep, the 126th, 125 zeros below deep. An alias costs the depth of what it names: the list at
  // deep is level 3, 26 brackets reach level 29, and the 100 lists behind *a reach 129. That path
  // stops at the list holding the alias, 25 zeros below deep.1.
  const Case cases[] = {
      // Documents.
      {"empty", kGlobal, "", "", "EOF while parsing a value"},
      {"only a comment", kGlobal, "# nothing yet\n", "", "EOF while parsing a value"},
      {"second document", kGlobal, "general: {}\n---\nproviders: []\n", "",
       "deserializing from YAML containing more than one document is not supported"},
      {"first document's problem before the second", kGlobal, "general: 5\n---\n", "general",
       "invalid type: integer `5`, expected struct General"},
      {"root not a map", kGlobal, "- a\n", "", "invalid type: sequence, expected struct ConfigFile"},
      {"root null", kRepo, "~\n", "", "invalid type: unit value, expected struct RepoFile"},
      {"root text", kGlobal, "hello\n", "", "invalid type: string \"hello\", expected struct ConfigFile"},

      // Unknown, repeated and missing keys.
      {"unknown top key", kGlobal, "Profiles: {}\n", "", "unknown field `Profiles`, " + kTopKeys},
      {"repo refuses general", kRepo, "general: {}\n", "", "unknown field `general`, expected `profiles`"},
      {"unknown nested key", kGlobal, "general:\n  web:\n    porty: 1\n", "general.web",
       "unknown field `porty`, expected one of `port`, `tls`, `token`"},
      {"first problem only", kGlobal, "general:\n  bogus: 1\nproviders: {}\n", "general",
       "unknown field `bogus`, " + kGeneralKeys},
      {"unknown key before its bad value", kGlobal, "general:\n  bogus: [\n", "general",
       "unknown field `bogus`, " + kGeneralKeys},
      {"repeated top key", kGlobal, "mcps: []\nmcps: []\n", "", "duplicate field `mcps`"},
      {"repeated nested key", kGlobal, "general:\n  web: {tls: true, tls: false}\n", "general.web",
       "duplicate field `tls`"},
      {"missing key", kGlobal, "providers:\n  - base_url: http://x\n", "providers.0", "missing field `type`"},
      {"missing key in a list entry", kGlobal, "providers:\n  - type: openai\n    models: [{}]\n",
       "providers.0.models.0", "missing field `name`"},

      // Wrong kinds.
      {"map for a list", kGlobal, "providers: {}\n", "providers", "invalid type: map, expected a sequence"},
      {"list for a named map", kGlobal, "profiles: []\n", "profiles",
       "invalid type: sequence, expected a map of name to entry"},
      {"list for a record", kGlobal, "general:\n  web: [1]\n", "general.web",
       "invalid type: sequence, expected struct Web"},
      {"list as record key", kGlobal, "general:\n  [a]: 1\n", "general",
       "invalid type: sequence, expected field identifier"},
      {"map as entry name", kGlobal, "profiles:\n  {a: 1}: {}\n", "profiles", "invalid type: map, expected a string"},
      {"list in a text map", kGlobal, "profiles:\n  work:\n    agents: {}\n    env:\n      A: [1]\n",
       "profiles.work.env.A", "invalid type: sequence, expected a string"},
      {"text for an integer", kGlobal, "general:\n  agent_max_turns: many\n", "general.agent_max_turns",
       "invalid type: string \"many\", expected u64"},
      {"quoted number", kGlobal, "general:\n  agent_max_turns: '5'\n", "general.agent_max_turns",
       "invalid type: string \"5\", expected u64"},
      {"float for an integer", kGlobal, "general:\n  agent_max_turns: 1.5\n", "general.agent_max_turns",
       "invalid type: floating point `1.5`, expected u64"},
      {"too large", kGlobal, "general:\n  web:\n    port: 70000\n", "general.web.port",
       "invalid value: integer `70000`, expected u16"},
      {"negative", kGlobal, "general:\n  web:\n    port: -1\n", "general.web.port",
       "invalid value: integer `-1`, expected u16"},
      {"yes is not a boolean", kGlobal, "general:\n  web:\n    tls: yes\n", "general.web.tls",
       "invalid type: string \"yes\", expected a boolean"},
      {"boolean for a float", kGlobal, "general:\n  threshold: true\n", "general.threshold",
       "invalid type: boolean `true`, expected f64"},
      {"map for text", kGlobal, "mcps:\n  - name: {a: 1}\n", "mcps.0.name", "invalid type: map, expected a string"},
      {"list for an enum", kGlobal, "providers:\n  - type: [openai]\n", "providers.0.type",
       "invalid type: sequence, expected enum ProviderType"},
      {"unknown variant", kGlobal, "providers:\n  - type: OpenAI\n", "providers.0.type",
       "unknown variant `OpenAI`, expected one of `openrouter`, `openai`, `anthropic`, `llamacpp`, `ollama`"},

      // Empty values and null words.
      {"quoted empty for a list", kGlobal, "providers: ''\n", "providers",
       "invalid type: string \"\", expected a sequence"},
      {"null for a record", kGlobal, "general: ~\n", "general", "invalid type: unit value, expected struct General"},
      {"null for a named map", kGlobal, "profiles: null\n", "profiles",
       "invalid type: unit value, expected a map of name to entry"},
      {"empty for an integer", kGlobal, "general:\n  agent_max_turns:\n", "general.agent_max_turns",
       "invalid type: unit value, expected u64"},
      {"null for a boolean", kGlobal, "general:\n  web:\n    tls: Null\n", "general.web.tls",
       "invalid type: unit value, expected a boolean"},

      // Aliases and limits.
      {"unknown anchor", kGlobal, "mcps:\n  - name: a\n    args: [*nope]\n", "mcps.0.args", "unknown anchor `nope`"},
      {"an anchor is not its own alias", kGlobal, "general:\n  deep: &d [*d]\n", "general.deep", "unknown anchor `d`"},
      {"aliased value checked like any", kGlobal, "general:\n  web: &w {port: 80}\n  threshold: *w\n",
       "general.threshold", "invalid type: map, expected f64"},
      {"depth 128 reads", kGlobal, "general:\n  deep: " + nested_lists(126) + "\n", "", ""},
      {"depth 129", kGlobal, "general:\n  deep: " + nested_lists(127) + "\n", zeros("general.deep", 125),
       "recursion limit exceeded"},
      {"depth through an alias", kGlobal,
       "general:\n  deep:\n    - &a " + nested_lists(100) + "\n    - " + std::string(26, '[') + "*a" +
           std::string(26, ']') + "\n",
       zeros("general.deep.1", 25), "recursion limit exceeded"},

      // Syntax errors: what comes before is read first.
      {"syntax error after an earlier problem", kGlobal,
       "profiles:\n  work:\n    agents: {}\n    bogus: 1\ngeneral:\n  web: {port: 80\n", "profiles.work",
       "unknown field `bogus`, expected one of `agents`, `tools`, `ui`, `env`"},
      {"syntax error late in general", kGlobal, "providers: []\ngeneral:\n  web:\n    port: 80\n    token: \"abc\n",
       "general.web.token",
       "YAML syntax error at line 6 column 1: found unexpected end of stream (while scanning a quoted scalar at "
       "line 5 column 12)"},
      {"indentation error inside general", kGlobal, "general:\n  web:\n    port: 80\n  search\n  threshold: 0.5\n",
       "general.web",
       "YAML syntax error at line 5 column 3: could not find expected ':' (while scanning a simple key at line 4 "
       "column 3)"},
      {"syntax error before the first key", kGlobal, "\t- a\n", "",
       "YAML syntax error at line 1 column 1: found character that cannot start any token (while scanning for the "
       "next token)"},
      {"syntax error after the root", kGlobal, "{general: {}}\n]\n", "",
       "YAML syntax error at line 2 column 1: did not find expected <document start>"},

      // Entry names.
      {"leading space", kGlobal, "profiles:\n  ' work':\n    agents: {}\n", "profiles. work", "name ' work" + kBadName},
      {"empty name", kGlobal, "profiles:\n  '':\n    agents: {}\n", "profiles.", "name '" + kBadName},
      {"65 characters", kGlobal, "profiles:\n  " + std::string(65, 'a') + ":\n    agents: {}\n",
       "profiles." + std::string(65, 'a'), "name '" + std::string(65, 'a') + kBadName},
      {"umlaut", kGlobal, "profiles:\n  wörk:\n    agents: {}\n", "profiles.wörk", "name 'wörk" + kBadName},
      {"slash in an agent name", kGlobal, "profiles:\n  work:\n    agents:\n      a/b: {}\n",
       "profiles.work.agents.a/b", "name 'a/b" + kBadName},
      {"entry problem before its name", kGlobal, "profiles:\n  ' work':\n    agents: {}\n    colour: red\n",
       "profiles. work", "unknown field `colour`, expected one of `agents`, `tools`, `ui`, `env`"},
      {"repeated profile", kGlobal, "profiles:\n  main:\n    agents: {}\n  main:\n    agents: {}\n", "profiles",
       "duplicate profile 'main'"},
      {"repeated agent", kRepo, "profiles:\n  work:\n    agents:\n      main: {}\n      main: {}\n",
       "profiles.work.agents", "duplicate agent 'main'"},
      {"repeated subagent", kGlobal,
       "profiles:\n  work:\n    agents:\n      main:\n        subagents:\n          r: {}\n          r: {}\n",
       "profiles.work.agents.main.subagents", "duplicate subagent 'r'"},
      {"names are case-sensitive", kGlobal, "profiles:\n  Main:\n    agents: {}\n  main:\n    agents: {}\n", "", ""},

      // The instructions that replace reader messages.
      {"repo without profiles", kRepo, "{}\n", "profiles",
       "declare at least one profile — the first one is the default"},
      {"repo with empty text root", kRepo, "---\n", "profiles",
       "declare at least one profile — the first one is the default"},
      {"profile without agents", kRepo, "profiles:\n  work: {}\n", "profiles.work.agents",
       "declare at least one agent — the first one is the default"},
      {"persona in a subagent", kGlobal,
       "profiles:\n  work:\n    agents:\n      main:\n        subagents:\n          reviewer:\n            persona: x\n",
       "profiles.work.agents.main.subagents.reviewer",
       "subagents have no persona — the prompt is the subagent's whole persona"},
      {"persona elsewhere keeps the message", kGlobal,
       "profiles:\n  work:\n    agents: {}\n    tools:\n      persona: x\n", "profiles.work.tools",
       "unknown field `persona`, expected one of `enabled`, `disabled`, `only`"},
      {"unknown key in a profile's ui", kGlobal, "profiles:\n  work:\n    agents: {}\n    ui:\n      colour: red\n",
       "profiles.work.ui", "unknown field `colour`, expected `tabs` or `color`"},
      {"unknown key in an agent", kGlobal, "profiles:\n  work:\n    agents:\n      main:\n        modle: x\n",
       "profiles.work.agents.main",
       "unknown field `modle`, expected one of `model`, `persona`, `agents_md`, `subagents`"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message. The check below is an EXPECT, so the remaining
    // rows still run after a mismatch.
    SCOPED_TRACE(c.name);
    // The outer parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ(problem_of(c.file, c.text), (Problem{c.file, c.path, c.message}));
  }
}

TEST(ConfigFileRead, AliasExpansionIsCapped) {
  // Each level holds ten aliases of the one before: about 10^6 nodes once
  // expanded, from a text of a few hundred bytes.
  std::string text = "general:\n  deep:\n    - &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Level 4 comes to 10 × 11111 + 1 = 111111 nodes, the first to pass 100000 on its own, and it is
  // element 4 of deep, which gives the expected path. Level 5 is written too, but reading stops
  // before it.
  for (int level = 1; level <= 5; ++level) {
    text += fmt::format("    - &l{} [", level);
    // Level 1 becomes a list of ten *l0, level 2 a list of ten *l1, and so on. Each list refers to
    // the anchor directly above it, since an alias may only name an anchor that came earlier.
    for (int i = 0; i < 10; ++i) text += fmt::format("{}*l{}", i ? ", " : "", level - 1);
    text += "]\n";
  }
  // Sizes 11, 111, 1111, 11111: the fifth level goes over the cap while
  // its aliases are added, after the four levels before it were read.
  EXPECT_EQ(
      problem_of(kGlobal, text),
      (Problem{kGlobal, "general.deep.4", "the document expands to more than 100000 nodes (aliases count as copies)"}));
}

TEST(ConfigFileRead, AliasedTextAndTagDirectivesAreCapped) {
  // 1 MiB of text aliased 17 times: the seventeenth copy goes over, and
  // the list it would have joined is where the text ends.
  std::string aliases = "general:\n  deep:\n    - &big " + std::string(std::size_t{1} << 20, 'x') + "\n";
  // Sixteen copies come to exactly 16 MiB, which is not more than the limit, so one further alias
  // is needed to fail. The text itself stays little over 1 MiB, as the big value is written once.
  for (int i = 0; i < 17; ++i) aliases += "    - *big\n";
  EXPECT_EQ(problem_of(kGlobal, aliases),
            (Problem{kGlobal, "general.deep",
                     "the document's aliases expand to more than 16 MiB of text (aliases count as copies)"}));

  std::string directives;
  // Each directive declares a handle of its own, !t0! to !t299!, because YAML forbids declaring
  // one handle twice and that would be a different error. 300 of them are past the limit of 256.
  for (int i = 0; i < 300; ++i) directives += fmt::format("%TAG !t{}! tag:example.com,2024:\n", i);
  // The --- ends the directives and starts the document. The expected path is empty because the
  // failure belongs to no key.
  EXPECT_EQ(problem_of(kRepo, directives + "---\nprofiles: {}\n"),
            (Problem{kRepo, "", "the document has more than 256 %TAG directives"}));
}

TEST(ConfigFileRead, ReadsEveryKindOfValue) {
  // The raw string opens with a line break, which YAML skips as a blank line. Block and flow
  // style, an alias, null words, empty values and a quoted null are mixed, so one successful read
  // covers them together.
  const auto file = read_file<File>(R"(
providers:
  - type: anthropic
    base_url: https://api.example.com/v1///
    models:
      - {name: m1, prompt_caching: auto_1h}
      - name: m2
        prompt_caching: ~
mcps:
  - &srv
    name: ~
    args: [5, true, null, 0x1F, '']
  - *srv
profiles:
  zeta:
    agents:
      main:
        agents_md: false
        subagents:
          r: {model: fast}
      helper:
    ui: {color: teal, tabs: {only: [chat]}}
  alpha:
    agents:
general:
  web:
    token: "null"
  threshold: 1
)");
  // An assertion, because the lines below read through the result; if the read failed, the
  // reader's message is printed with it.
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(file->providers.size(), 1u);
  const Provider& provider = file->providers[0];
  EXPECT_EQ(provider.type, ProviderType::Anthropic);
  EXPECT_EQ(provider.base_url, "https://api.example.com/v1");
  ASSERT_EQ(provider.models.size(), 2u);
  EXPECT_EQ(provider.models[0].prompt_caching, AnthropicCaching::Auto1h);
  EXPECT_EQ(provider.models[1].prompt_caching, std::nullopt);

  // A text place keeps every scalar as written; the alias is a copy.
  ASSERT_EQ(file->mcps.size(), 2u);
  for (const Mcp& mcp : file->mcps) {
    EXPECT_EQ(mcp.name, "~");
    EXPECT_EQ(mcp.args, (std::vector<std::string>{"5", "true", "null", "0x1F", ""}));
  }

  // File order, not name order.
  ASSERT_EQ(file->profiles.size(), 2u);
  // The order matters because the first profile is the default: sorting by name would put alpha in
  // its place.
  EXPECT_EQ(file->profiles.first()->first, "zeta");
  EXPECT_EQ(std::next(file->profiles.begin())->first, "alpha");
  const Profile* zeta = file->profiles.find("zeta");
  ASSERT_NE(zeta, nullptr);
  ASSERT_EQ(zeta->agents.size(), 2u);
  EXPECT_FALSE(zeta->agents.first()->second.agents_md);
  EXPECT_TRUE(zeta->agents.find("helper")->agents_md);  // an empty entry is every default
  EXPECT_EQ(zeta->agents.first()->second.subagents.find("r")->model, "fast");
  EXPECT_EQ(zeta->ui.color, TabColor::Teal);
  ASSERT_TRUE(zeta->ui.tabs);
  EXPECT_EQ(zeta->ui.tabs->only, std::vector<std::string>{"chat"});
  // An agents key with nothing after it satisfies the requirement and gives an empty map.
  EXPECT_TRUE(file->profiles.find("alpha")->agents.empty());

  EXPECT_EQ(file->general.web.token, "null");  // quoted: the text, not absent
  // The web section names only a token, so its other fields keep their initializers.
  EXPECT_EQ(file->general.web.port, 7823);
  EXPECT_EQ(file->general.threshold, 1.0);
  EXPECT_EQ(file->general.agent_max_turns, 50u);
}

TEST(ConfigFileRead, AbsentGeneralReadsAsAnEmptyMap) {
  // The first and last texts have no general key and go through the empty node that
  // BasicConfigFile's reader supplies; the middle two have the key and are read where it stands.
  // In the last one the root is empty as well.
  for (std::string_view text : {"providers: []\n", "general:\n", "general: {}\n", "---\n"}) {
    SCOPED_TRACE(text);
    const auto file = read_file<File>(text);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->general.general_reads, 1);
    EXPECT_EQ(file->general.agent_max_turns, 50u);
    EXPECT_TRUE(file->providers.empty());
    EXPECT_TRUE(file->profiles.empty());
  }
}

TEST(ConfigFileRead, ProfileKeysRepeatedKeepTheLaterValue) {
  // ui, env and the C key inside env are each given twice. Repeats are settled by replacing and
  // not by merging, so nothing of the first ui or env may survive.
  const auto file = read_file<Repo>(R"(
profiles:
  work:
    agents: {a: {}}
    ui: {color: red}
    env: {A: "1", B: "2"}
    ui: {tabs: {enabled: false}}
    env: {C: "3", C: "4"}
)");
  ASSERT_TRUE(file) << file.error().message;
  const Profile& work = file->profiles.first()->second;
  EXPECT_EQ(work.ui.color, std::nullopt);  // the earlier ui is gone whole
  ASSERT_TRUE(work.ui.tabs);
  EXPECT_FALSE(work.ui.tabs->enabled);
  // A and B went with the first env. Within the second, the later C replaced the earlier one, as a
  // repeated key in a text map is no failure.
  EXPECT_EQ(work.env, (std::map<std::string, std::string>{{"C", "4"}}));
}

TEST(ConfigFileRead, FailureCarriesTheLocation) {
  const auto file = read_file<File>("general:\n  web:\n    port: x\n");
  ASSERT_FALSE(file);
  // Line and column count from 1: on the third line, four spaces and port: fill columns 1 to 9, a
  // space is column 10, and x stands at 11.
  EXPECT_EQ(file.error().mark, (Mark{3, 11}));
}

}  // namespace
}  // namespace corvane::config
