// Every written form of an MCP server's "auth", its problems, the
// effective authorisation and the deprecation warning.
#include "config/settings/mcp_auth.h"

#include <gtest/gtest.h>

#include "config/settings/mcp_server_config.h"
#include "config/yaml/read_test_support.h"

namespace corvane::config {
namespace {

using test::problem_of;

using Mcps = test::McpsFile<McpServerConfig>;

// A file with one server, so problems are placed under mcps.0.auth. The key is indented by four
// spaces; a block-style value therefore has to bring its own line break and six spaces.
std::string entry(std::string_view auth) { return "mcps:\n  - name: a\n    auth: " + std::string(auth) + "\n"; }

McpAuth bearer(std::string token) { return {McpAuth::Bearer{std::move(token)}}; }
// With no arguments this equals what a bare {type: oauth} reads as: no credentials and an empty
// scope list.
McpAuth oauth(std::optional<std::string> id = std::nullopt, std::optional<std::string> secret = std::nullopt,
              std::vector<std::string> scopes = {}) {
  return {McpAuth::Oauth{std::move(id), std::move(secret), std::move(scopes)}};
}

// Reading keeps tokens as written: the "Bearer " prefix and the empty token both survive here, and
// are dealt with by auth_resolved, tested further down.
TEST(ConfigMcpAuth, Forms) {
  struct Case {
    std::string_view auth;
    // Empty when the key is present but null, which reads the same as having no authorisation.
    std::optional<McpAuth> want;
  };
  // The rows cover null values, maps with "type" first and last, quoted and plain text, sequences
  // cut short at several lengths, and block style. A null client_id or client_secret equals an
  // absent one, in a map as in a sequence.
  const Case cases[] = {
      {"~", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"{type: bearer, token: abc}", bearer("abc")},
      {"{token: abc, type: bearer}", bearer("abc")},
      {"{'type': \"bearer\", token: 'Bearer abc'}", bearer("Bearer abc")},
      {"{type: bearer, token: ''}", bearer("")},
      {"{type: oauth}", oauth()},
      {"{type: oauth, client_id: app}", oauth("app")},
      {"{scopes: [read, 'write'], client_secret: s, type: oauth, client_id: app}",
       oauth("app", "s", {"read", "write"})},
      {"{type: oauth, client_id: ~, client_secret: null, scopes: []}", oauth()},
      {"[bearer, abc]", bearer("abc")},
      {"[oauth]", oauth()},
      {"[oauth, app, sec]", oauth("app", "sec")},
      {"[oauth, ~, ~, [x]]", oauth(std::nullopt, std::nullopt, {"x"})},
      {"\n      type: bearer\n      token: t", bearer("t")},
  };
  for (const auto& c : cases) {
    // The rows share the lines below, so the trace is what tells which one failed.
    SCOPED_TRACE(c.auth);
    const auto read = read_document<Mcps>(entry(c.auth));
    // Stops the whole test on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->mcps.at(0).auth, c.want);
  }
}

// Pins the full message and its place. Which of two problems is reported matters too: several rows
// hold more than one, and the expected text fixes the order of the checks.
TEST(ConfigMcpAuth, Problems) {
  const std::string kKinds = "expected `bearer` or `oauth`";
  struct Case {
    std::string_view auth;
    // Owns its text, unlike auth, because some rows build it by joining kKinds to a literal; a
    // view of that temporary would dangle.
    std::string problem;
  };
  // The first group is about the kind, the second about a map's keys and values, the third about
  // sequences and the last about values of the wrong shape or with a tag. A kind written as 5 is
  // an unknown variant because its text is what counts, whereas a token written as 12345 has the
  // wrong type. Sequence lengths exclude the kind, so [bearer] has length 0.
  const Case cases[] = {
      {"{}", "mcps.0.auth: missing field `type`"},
      {"[]", "mcps.0.auth: missing field `type`"},
      {"{token: t}", "mcps.0.auth: missing field `type`"},
      {"{type: bearer, type: oauth}", "mcps.0.auth: duplicate field `type`"},
      {"{type: bearer, token: t, type: [}", "mcps.0.auth: duplicate field `type`"},
      {"{type: Bearer, token: t}", "mcps.0.auth.type: unknown variant `Bearer`, " + kKinds},
      {"{type: 5}", "mcps.0.auth.type: unknown variant `5`, " + kKinds},
      {"{type: {a: 1}}", "mcps.0.auth.type: invalid type: map, expected variant identifier"},
      {"[[bearer], t]", "mcps.0.auth.0: invalid type: sequence, expected variant identifier"},
      {"[basic, t]", "mcps.0.auth.0: unknown variant `basic`, " + kKinds},
      // The kind is taken out first, wherever it stands.
      {"{token: 5, type: nope}", "mcps.0.auth.type: unknown variant `nope`, " + kKinds},

      {"{type: bearer, scopes: []}", "mcps.0.auth: unknown field `scopes`, expected `token`"},
      {"{type: oauth, token: t}",
       "mcps.0.auth: unknown field `token`, expected one of `client_id`, `client_secret`, `scopes`"},
      {"{type: bearer, token: a, token: b}", "mcps.0.auth: duplicate field `token`"},
      {"{type: oauth, scopes: [], scopes: []}", "mcps.0.auth: duplicate field `scopes`"},
      {"{type: bearer}", "mcps.0.auth: missing field `token`"},
      {"{type: bearer, token: 12345}", "mcps.0.auth: invalid type: integer `12345`, expected a string"},
      {"{type: bearer, token: true}", "mcps.0.auth: invalid type: boolean `true`, expected a string"},
      {"{type: bearer, token: ~}", "mcps.0.auth: invalid type: unit value, expected a string"},
      {"{type: bearer, token: [t]}", "mcps.0.auth: invalid type: sequence, expected a string"},
      {"{type: oauth, client_id: 5}", "mcps.0.auth: invalid type: integer `5`, expected a string"},
      {"{type: oauth, client_secret: 1.5}", "mcps.0.auth: invalid type: floating point `1.5`, expected a string"},
      {"{type: oauth, scopes: read}", "mcps.0.auth: invalid type: string \"read\", expected a sequence"},
      {"\n      type: oauth\n      scopes:", "mcps.0.auth: invalid type: unit value, expected a sequence"},
      {"{type: oauth, scopes: [read, 1]}", "mcps.0.auth: invalid type: integer `1`, expected a string"},
      {"{type: oauth, [a]: 1}", "mcps.0.auth: invalid type: sequence, expected field identifier"},

      {"[bearer]", "mcps.0.auth: invalid length 0, expected struct variant McpAuth::Bearer with 1 element"},
      {"[bearer, a, b]", "mcps.0.auth: invalid length 2, expected 1 element in sequence"},
      {"[bearer, 5, b]", "mcps.0.auth: invalid type: integer `5`, expected a string"},
      {"[oauth, a, b, [], x]", "mcps.0.auth: invalid length 4, expected 3 elements in sequence"},
      {"[oauth, a, b, x]", "mcps.0.auth: invalid type: string \"x\", expected a sequence"},

      {"token-text", "mcps.0.auth: invalid type: string \"token-text\", expected internally tagged enum McpAuth"},
      {"''", "mcps.0.auth: invalid type: string \"\", expected internally tagged enum McpAuth"},
      {"5", "mcps.0.auth: invalid type: integer `5`, expected internally tagged enum McpAuth"},
      {"false", "mcps.0.auth: invalid type: boolean `false`, expected internally tagged enum McpAuth"},
      {"!bearer {token: t}", "mcps.0.auth: invalid type: enum, expected internally tagged enum McpAuth"},
      {"!bearer t", "mcps.0.auth: invalid type: enum, expected internally tagged enum McpAuth"},
      {"{type: bearer, token: !secret t}",
       "mcps.0.auth: untagged and internally tagged enums do not support enum input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth);
    // Compares the whole text, so a change of wording in the shared message helpers shows up here
    // as well.
    EXPECT_EQ(problem_of<Mcps>(entry(c.auth)), c.problem);
  }
}

// The bracket opened after "token" is never closed, so the text runs out inside that value. The
// problem is placed at auth.token and not turned into a missing or unknown field.
TEST(ConfigMcpAuth, SyntaxErrorInsideAuthIsReportedWhereTheTextEnds) {
  EXPECT_EQ(problem_of<Mcps>("mcps:\n  - name: a\n    auth:\n      token: [x,\n      type: bearer\n").substr(0, 47),
            "mcps.0.auth.token: YAML syntax error at line 6 ");
}

// An HTTP entry with name and url filled in, so that the two authorisation fields are all that
// differs between cases. The name "docs" reappears in the expected warnings.
McpServerConfig server(std::optional<McpAuth> auth, std::optional<std::string> auth_token) {
  McpServerConfig out;
  out.name = "docs";
  out.type = McpTransportType::StreamableHttp;
  out.url = "https://docs.example/mcp";
  out.auth = std::move(auth);
  out.auth_token = std::move(auth_token);
  return out;
}

// Calls auth_resolved on entries built in code, without reading or validating them, so
// combinations that validate refuses can be tried too.
TEST(ConfigMcpAuth, Resolved) {
  struct Case {
    const char* name;
    McpServerConfig server;
    std::optional<McpAuth> want;
  };
  // "Bearer " is the whole seven-character prefix, so nothing is left and there is no
  // authorisation; "Bearer" is one character short of it and stays as a token. In "auth wins" both
  // fields are set, and the legacy one is ignored.
  const Case cases[] = {
      {"plain token", server(bearer("abc"), std::nullopt), bearer("abc")},
      {"prefix dropped", server(bearer("Bearer abc"), std::nullopt), bearer("abc")},
      {"prefix dropped once, then trimmed", server(bearer("Bearer  Bearer x \n"), std::nullopt), bearer("Bearer x")},
      {"blank before the prefix keeps it", server(bearer(" Bearer abc"), std::nullopt), bearer("Bearer abc")},
      {"lower-case prefix kept", server(bearer("bearer abc"), std::nullopt), bearer("bearer abc")},
      {"unicode blanks trimmed", server(bearer("\u3000abc\u00a0"), std::nullopt), bearer("abc")},
      {"blank token", server(bearer("   "), std::nullopt), std::nullopt},
      {"prefix only", server(bearer("Bearer "), std::nullopt), std::nullopt},
      {"prefix without its blank", server(bearer("Bearer"), std::nullopt), bearer("Bearer")},
      {"oauth as it is", server(oauth("app", std::nullopt, {"r"}), std::nullopt), oauth("app", std::nullopt, {"r"})},
      {"legacy token", server(std::nullopt, "Bearer t"), bearer("t")},
      {"legacy blank", server(std::nullopt, "  "), std::nullopt},
      {"auth wins", server(bearer("new"), "old"), bearer("new")},
      {"neither", server(std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(auth_resolved(c.server), c.want);
  }
}

// The warning depends on which fields are present and not on whether a usable token comes out of
// them.
TEST(ConfigMcpAuth, DeprecationWarnings) {
  const std::vector<std::string> legacy{
      "MCP server 'docs': `auth_token` is deprecated; use `auth: { type: bearer, token: \"…\" }` instead. The legacy "
      "field will be removed in a future release."};
  EXPECT_EQ(deprecation_warnings(server(std::nullopt, "t")), legacy);
  EXPECT_EQ(deprecation_warnings(server(std::nullopt, "  ")), legacy);  // no authorisation, still warned
  // With both fields set there is no warning: validate refuses that combination with a message of
  // its own.
  EXPECT_TRUE(deprecation_warnings(server(bearer("t"), "t")).empty());
  EXPECT_TRUE(deprecation_warnings(server(bearer("t"), std::nullopt)).empty());
  EXPECT_TRUE(deprecation_warnings(server(std::nullopt, std::nullopt)).empty());
}

}  // namespace
}  // namespace corvane::config
