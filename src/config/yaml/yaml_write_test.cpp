#include "config/yaml/yaml_write.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::config {
namespace {

// Two trees hold the same values when kinds, texts, plainness, tags and key
// order agree all the way down.
bool same(const Node& a, const Node& b) {
  if (a.kind != b.kind || a.tag != b.tag) return false;
  if (a.kind == Node::Kind::Scalar) return a.text == b.text && a.plain == b.plain;
  if (a.items.size() != b.items.size() || a.pairs.size() != b.pairs.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same(*a.items[i], *b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.pairs.size(); ++i) {
    if (!same(*a.pairs[i].first, *b.pairs[i].first) || !same(*a.pairs[i].second, *b.pairs[i].second)) return false;
  }
  return true;
}

TEST(ConfigYamlWrite, RoundTripKeepsValuesAndOrder) {
  const char* cases[] = {
      "z: 1\na: two\nm: [x, {k: v}]\n",
      "quoted: '123'\nbool_text: \"true\"\nnull_text: 'null'\nempty: ''\nnothing:\ntilde: ~\n",
      "block: |\n  line one\n  line two\nfolded: >\n  a\n  b\n",
      "tagged: !!str 5\nint: !!int 7\nlocal: !env HOME\nmap: !thing {a: 1}\n",
      // A tagged text that was quoted or a block stays so (the last one came
      // from the configuration fuzz target).
      "empty: !x ''\nquoted: !!str 'a b'\nblock: !x |\n  two\n  lines\nfolded_empty: !-s >\n",
      "colon: 'a: b'\nhash: 'x # y'\nlead: ' space'\nunicode: \"é — ✓\"\nctrl: \"a\\tb\\u0001\"\n",
      "anchor: &a {k: [1, 2]}\nalias: *a\n",
      "top:\n  - - nested\n  - {}\n  - []\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Document before = parse_document(text);
    ASSERT_TRUE(before.root);
    ASSERT_FALSE(before.cut);
    auto written = write_yaml(*before.root);
    ASSERT_TRUE(written) << written.error();
    const Document after = parse_document(*written);
    ASSERT_TRUE(after.root) << *written;
    EXPECT_FALSE(after.cut) << *written;
    EXPECT_TRUE(same(*before.root, *after.root)) << *written;
  }
}

TEST(ConfigYamlWrite, BlockLayout) {
  const Document doc = parse_document("general: {web: {token: 'abc', bind: 127.0.0.1:1}}\nlist: [1, '2']\n");
  ASSERT_TRUE(doc.root);
  auto written = write_yaml(*doc.root);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "general:\n  web:\n    token: 'abc'\n    bind: 127.0.0.1:1\nlist:\n- 1\n- '2'\n");
}

TEST(ConfigYamlWrite, CutTreeIsRefused) {
  const Document doc = parse_document("a: [1, 2\n");
  ASSERT_TRUE(doc.root);
  ASSERT_TRUE(doc.cut);
  auto written = write_yaml(*doc.root);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "the YAML tree is incomplete");
}

// A short-form tag holding a flow indicator is written unescaped by libyaml
// but refused when read, so it is refused before the file is written;
// other tags write whole and read back (found by the YAML fuzz target).
TEST(ConfigYamlWrite, TagsThatWouldNotReadBackAreRefused) {
  struct Case {
    const char* text;
    const char* refusal;  // nullptr: written and read back to the same tree
  };
  const Case cases[] = {
      {"%TAG !c! !ctag:corvane,2026:\n---\nv: !c!thing 5\n", "the tag !ctag:corvane,2026:thing cannot be written back"},
      {"v: !<!a[b]> 5\n", "the tag !a[b] cannot be written back"},
      {"v: !!x%2Cy 5\n", "the tag tag:yaml.org,2002:x,y cannot be written back"},
      {"%TAG !e! tag:corvane,2026:\n---\nv: !e!thing 5\n", nullptr},
      {"v: !<!a.b> [1]\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = parse_document(c.text);
    ASSERT_TRUE(doc.root);
    ASSERT_FALSE(doc.cut) << doc.cut->message;
    auto written = write_yaml(*doc.root);
    if (c.refusal) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(written) << written.error();
    const Document again = parse_document(*written);
    ASSERT_TRUE(again.root);
    EXPECT_FALSE(again.cut) << *written;
    EXPECT_TRUE(same(*doc.root, *again.root)) << *written;
  }
}

}  // namespace
}  // namespace corvane::config
