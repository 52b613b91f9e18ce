/*
 * Pins the layout rule with small YAML texts, each judged both from its parsed tree and straight
 * from the text, so the two routes cannot drift apart. A second test covers texts that do not read
 * as one document.
 */
#include "config/load/legacy_layout.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ConfigLegacyLayout, Table) {
  struct Case {
    std::string_view text;
    bool legacy;
  };
  const Case cases[] = {
      {"", false},
      {"- provider\n", false},
      {"provider\n", false},
      {"provider: {type: openai}\n", true},
      {"provider: {type: openai}\ngeneral: {}\n", false},
      {"provider: {type: openai}\nmcps:\n", false},
      {"http:\n", true},  // presence counts, not value
      {"providers: []\n", false},
      {"profiles:\n  work: {tools: {disabled: [bash]}}\n", true},
      {"profiles:\n  work: {tools: {}, agents: {main: {}}}\n", false},
      {"profiles:\n  a: {memory: {}}\n  b: {agents: {}}\n", false},  // one current profile decides
      {"profiles:\n  b: {agents: {}}\n  a: {memory: {}}\n", false},
      {"profiles:\n  work:\n", false},
      {"profiles:\n  - tools\n", false},
      {"profiles: [{tools: {}}]\n", false},
      {"agents_md: true\n", false},
      {"profiles:\n  work: {agents_md: false}\n", true},
      {"!cfg\nprovider: {type: openai}\n", true},     // the root is looked through its tag
      {"!k provider: {type: openai}\n", false},       // a tagged key is not that key
      {"profiles: !p\n  work: !w {ui: {}}\n", true},  // tagged values looked through
      {"profiles:\n  work: {!a agents: {}, ui: {}}\n", true},
      {"'provider': x\n", true},
      {"? [provider]\n: x\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The document must stay alive while its root is examined. The empty text still parses, and
    // its missing root counts as not old.
    const auto doc = parse_value(c.text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(is_legacy(doc->root.get()), c.legacy);
    EXPECT_EQ(text_is_legacy(c.text), c.legacy);
  }
}

TEST(ConfigLegacyLayout, TextThatIsNotYamlIsNotAsked) {
  // A syntax error, a second document and an alias without an anchor. Each text has the old
  // `provider` key, so the false answer comes from the failed parse and not from a lack of old
  // keys.
  for (std::string_view text : {"provider: {type: [\n", "provider: x\n---\nprovider: y\n", "provider: *nowhere\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_value(text));
    EXPECT_FALSE(text_is_legacy(text));
  }
}

}  // namespace
}  // namespace corvane::config
