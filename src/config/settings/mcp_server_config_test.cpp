// MCP server entries read from "mcps" lists, the per-entry check, the
// check across entries and list equality.
#include "config/settings/mcp_server_config.h"

#include <gtest/gtest.h>

#include "config/yaml/read_test_support.h"

namespace corvane::config {
namespace {

using test::problem_of;

using Mcps = test::McpsFile<McpServerConfig>;

// Reads a text that must hold exactly one entry and returns that entry. The expectations here
// don't stop the calling test: after a read error or another entry count it goes on with a default
// entry, so one bad text can add further failures below the first.
McpServerConfig entry_of(std::string_view text) {
  const auto read = read_document<Mcps>(text);
  EXPECT_TRUE(read) << read.error().message;
  // The failed read is tested first, since a result without a value has no list to measure.
  if (!read || read->mcps.size() != 1) {
    ADD_FAILURE() << "want one entry";
    return {};
  }
  return read->mcps[0];
}

// Sets two fields and leaves the others at their defaults. Comparing a whole entry with this
// therefore also checks that the type stays Stdio, that enabled stays true and that the optional
// fields stay unset.
McpServerConfig stdio(std::string name, std::string command) {
  McpServerConfig out;
  out.name = std::move(name);
  out.command = std::move(command);
  return out;
}

TEST(ConfigMcpServer, Reads) {
  EXPECT_EQ(entry_of("mcps:\n  - name: fs\n    command: npx\n"), stdio("fs", "npx"));

  struct Case {
    std::string_view type;
    McpTransportType want;
  };
  // Quoting doesn't change a name, and a tag works with either an absent value or a null one.
  const Case types[] = {
      {"stdio", McpTransportType::Stdio},
      {"sse", McpTransportType::Sse},
      {"streamable-http", McpTransportType::StreamableHttp},
      {"streamablehttp", McpTransportType::StreamableHttp},
      {"'sse'", McpTransportType::Sse},
      {"!sse", McpTransportType::Sse},
      {"!streamablehttp", McpTransportType::StreamableHttp},
      {"!stdio ~", McpTransportType::Stdio},
  };
  for (const auto& c : types) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(entry_of("mcps:\n  - name: a\n    type: " + std::string(c.type) + "\n").type, c.want);
  }
  // Two names read as this value, but only the hyphenated one is written back.
  EXPECT_EQ(to_string(McpTransportType::StreamableHttp), "streamable-http");

  // Reading doesn't tie fields to the transport: this sse entry keeps its command and args.
  // Numbers and booleans given for text fields arrive as their text, so 8 becomes "8" and true
  // becomes "true".
  const McpServerConfig full = entry_of(R"(
mcps:
  - name: 42
    type: sse
    command: ignored
    args: [--port, 8, true]
    env: {B: "2", A: 1, A: 3}
    url: http://localhost:9/mcp
    auth_token: 12345
    headers: {X-Team: core}
    enabled: false
)");
  EXPECT_EQ(full.name, "42");  // any scalar as its text
  EXPECT_EQ(full.args, (std::vector<std::string>{"--port", "8", "true"}));
  // A appears twice and the later value, 3, wins. Repeating a key of the entry itself, such as
  // name, is an error instead.
  EXPECT_EQ(full.env, (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
  EXPECT_EQ(full.url, "http://localhost:9/mcp");
  EXPECT_EQ(full.auth_token, "12345");
  EXPECT_EQ(full.headers, (std::map<std::string, std::string>{{"X-Team", "core"}}));
  EXPECT_FALSE(full.enabled);
  // The old token is not turned into an auth value while reading; both fields stay as the text
  // gave them.
  EXPECT_EQ(full.auth, std::nullopt);

  // A tilde, a missing value and the word null all leave an optional field unset, so the entry
  // equals one that has only a name.
  const McpServerConfig nulls =
      entry_of("mcps:\n  - name: a\n    command: ~\n    args:\n    env: null\n    auth_token: ~\n    auth: ~\n");
  McpServerConfig bare;
  bare.name = "a";
  EXPECT_EQ(nulls, bare);
  // A quoted empty text is a value, not a null. The difference matters to validate, which counts
  // an empty auth_token as set.
  EXPECT_EQ(entry_of("mcps:\n  - {name: a, auth_token: ''}\n").auth_token, "");
}

const std::string kKeys =
    "expected one of `name`, `type`, `command`, `args`, `env`, `url`, `auth_token`, `auth`, `headers`, `enabled`";
// Four names for three values: the second spelling of streamable-http is listed in messages too.
const std::string kTypes = "expected one of `stdio`, `sse`, `streamable-http`, `streamablehttp`";

TEST(ConfigMcpServer, ReadingProblems) {
  struct Case {
    std::string_view text;
    std::string problem;
  };
  // An empty list item reads as an entry without keys and so lacks its name, while a quoted empty
  // text is a string and has the wrong type. For type, nothing is taken as a null: an absent value
  // is reported as an empty name and a tilde as the name `~`. Paths count entries from 0, so the
  // bad key in the second entry is at mcps.1.
  const Case cases[] = {
      {"mcps:\n  -\n", "mcps.0: missing field `name`"},
      {"mcps:\n  - {}\n", "mcps.0: missing field `name`"},
      {"mcps:\n  - fs\n", "mcps.0: invalid type: string \"fs\", expected struct McpServerConfig"},
      {"mcps:\n  - ''\n", "mcps.0: invalid type: string \"\", expected struct McpServerConfig"},
      {"mcps:\n  - [a]\n", "mcps.0: invalid type: sequence, expected struct McpServerConfig"},
      {"mcps:\n  - {name: a}\n  - {name: b, cwd: /}\n", "mcps.1: unknown field `cwd`, " + kKeys},
      {"mcps:\n  - {name: a, name: b}\n", "mcps.0: duplicate field `name`"},
      {"mcps:\n  - {name: a, type: SSE}\n", "mcps.0.type: unknown variant `SSE`, " + kTypes},
      {"mcps:\n  - name: a\n    type:\n", "mcps.0.type: unknown variant ``, " + kTypes},
      {"mcps:\n  - {name: a, type: ~}\n", "mcps.0.type: unknown variant `~`, " + kTypes},
      {"mcps:\n  - {name: a, type: !http }\n", "mcps.0.type: unknown variant `http`, " + kTypes},
      {"mcps:\n  - {name: a, type: !sse x}\n", "mcps.0.type: invalid type: string \"x\", expected unit"},
      {"mcps:\n  - {name: a, type: {sse: 1}}\n",
       "mcps.0.type: invalid type: map, expected a YAML tag starting with '!'"},
      {"mcps:\n  - {name: a, type: [sse]}\n",
       "mcps.0.type: invalid type: sequence, expected a YAML tag starting with '!'"},
      {"mcps:\n  - {name: a, args: [x, {y: 1}]}\n", "mcps.0.args.1: invalid type: map, expected a string"},
      {"mcps:\n  - {name: a, env: [A]}\n", "mcps.0.env: invalid type: sequence, expected a map"},
      {"mcps:\n  - {name: a, headers: {X: [1]}}\n", "mcps.0.headers.X: invalid type: sequence, expected a string"},
      {"mcps:\n  - {name: a, enabled: 1}\n", "mcps.0.enabled: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problem_of<Mcps>(c.text), c.problem);
  }
}

// Each case becomes the rest of a flow mapping that starts with the name a, so its keys are
// separated by commas. Messages are compared whole.
TEST(ConfigMcpServer, Validate) {
  const std::string both =
      "MCP server 'a': cannot set both `auth_token` and `auth`. Migrate `auth_token` to `auth: { type: bearer, "
      "token: \"…\" }` and remove the legacy field.";
  const std::string secret =
      "MCP server 'a': `auth.client_secret` is set but `auth.client_id` is missing. Either provide both "
      "(static-credentials path) or remove both (dynamic registration path).";
  struct Case {
    std::string_view entry;  // the keys after "name: a"
    std::string message;     // "" when valid
  };
  // Emptiness means zero length, so a command or url of one space passes. The authorisation cases
  // that expect a message also lack the command or url their transport needs, which shows that the
  // authorisation message wins. A disabled entry is held to the same rules as an enabled one.
  const Case cases[] = {
      {"command: npx", ""},
      {"command: ' '", ""},
      {"command: ''", "MCP server 'a': 'command' is required for stdio transport"},
      {"url: http://x", "MCP server 'a': 'command' is required for stdio transport"},
      {"command: npx, enabled: false", ""},
      {"enabled: false", "MCP server 'a': 'command' is required for stdio transport"},
      {"type: sse, url: http://x", ""},
      {"type: sse, url: ' ', command: c, args: [x], env: {A: b}", ""},
      {"type: sse", "MCP server 'a': 'url' is required for sse transport"},
      {"type: streamablehttp", "MCP server 'a': 'url' is required for streamable-http transport"},
      {"type: streamable-http, url: ''", "MCP server 'a': 'url' is required for streamable-http transport"},
      // The authorisation checks come first, whatever the transport.
      {"auth_token: '', auth: {type: oauth}", both},
      {"type: sse, auth_token: t, auth: [bearer, t]", both},
      {"auth: {type: oauth, client_secret: s}", secret},
      {"type: sse, auth: {type: oauth, client_secret: s, client_id: ~}", secret},
      {"type: sse, url: u, auth: {type: oauth, client_id: c}", ""},
      {"type: sse, url: u, auth: {type: oauth, client_id: c, client_secret: s}", ""},
      {"type: sse, url: u, auth: {type: bearer, token: ''}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto valid = validate(entry_of("mcps:\n  - {name: a, " + std::string(c.entry) + "}\n"));
    // A passing check is turned into empty text, so one comparison covers both outcomes and an
    // unexpected message is printed on failure.
    EXPECT_EQ(valid ? std::string() : valid.error(), c.message);
  }
}

TEST(ConfigMcpServer, CheckAcrossEntries) {
  // Entry 2 is disabled but still counts as a duplicate of entry 0. Entry 4 has two faults, a
  // blank name and a missing url.
  const auto read = read_document<Mcps>(R"(
mcps:
  - {name: fs, command: npx}
  - {name: "  ", command: npx}
  - {name: fs, command: npx, enabled: false}
  - {name: web, type: sse}
  - {name: "", type: sse}
  - {name: "fs ", command: npx}
)");
  // Stops the test here, because the list is taken from the result below.
  ASSERT_TRUE(read) << read.error().message;
  std::vector<std::string> lines;
  for (const ConfigError& e : check_mcps(read->mcps)) lines.push_back(e.dotted_path() + ": " + e.message);
  // The order is part of the check: by entry, and within entry 4 the name before the transport.
  // Entry 5 gives no line, since "fs " with its trailing space differs from "fs": trimming decides
  // only whether a name is blank, not whether two names match.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "mcps.1.name: must not be empty",
                       "mcps.2.name: duplicate MCP server 'fs'",
                       "mcps.3: MCP server 'web': 'url' is required for sse transport",
                       "mcps.4.name: must not be empty",
                       "mcps.4: MCP server '': 'url' is required for sse transport",
                   }));
}

TEST(ConfigMcpServer, ListEquality) {
  // A text that fails to read yields an empty list, which could satisfy an inequality below by
  // accident; the expectation inside still fails the test.
  const auto list = [](std::string_view text) {
    auto read = read_document<Mcps>(text);
    EXPECT_TRUE(read) << read.error().message;
    return read ? read->mcps : std::vector<McpServerConfig>{};
  };
  const std::string a = "  - {name: a, command: x, env: {A: '1', B: '2'}, headers: {H: v, I: w}}\n";
  const std::string b = "  - {name: b, command: y}\n";
  const auto base = list("mcps:\n" + a + b);
  // Neither the order of an entry's keys nor that of its env and headers pairs matters, as the
  // maps are sorted by key.
  EXPECT_EQ(base, list("mcps:\n  - {headers: {I: w, H: v}, env: {B: '2', A: '1'}, command: x, name: a}\n" + b));
  // The same two entries swapped are a different list, because list order is connection order.
  EXPECT_NE(base, list("mcps:\n" + b + a));
  EXPECT_NE(base, list("mcps:\n" + a + "  - {name: b, command: y, enabled: false}\n"));
  EXPECT_NE(base, list("mcps:\n" + a));
  // Unlike env, args keep their order, so 1, 2 differs from 2, 1; the same holds for the oauth
  // scopes below.
  EXPECT_NE(list("mcps:\n  - {name: a, args: [1, 2]}\n"), list("mcps:\n  - {name: a, args: [2, 1]}\n"));
  EXPECT_NE(list("mcps:\n  - {name: a, auth: {type: oauth, scopes: [r, w]}}\n"),
            list("mcps:\n  - {name: a, auth: {type: oauth, scopes: [w, r]}}\n"));
  // Both entries name the bearer token t, but equality compares the fields as read and not the
  // authorisation they resolve to.
  EXPECT_NE(list("mcps:\n  - {name: a, auth: [bearer, t]}\n"), list("mcps:\n  - {name: a, auth_token: t}\n"));
  // An empty url is set and an absent one is not, so they differ although validate treats them
  // alike.
  EXPECT_NE(list("mcps:\n  - {name: a, url: ''}\n"), list("mcps:\n  - {name: a}\n"));
}

}  // namespace
}  // namespace corvane::config
