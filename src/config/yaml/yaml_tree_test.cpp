/*
 * Parses small texts and checks the resulting trees: styles, marks, sharing of anchored nodes, the
 * limits and the boundaries between documents. The limits are tried at the last accepted amount
 * and one past it, so a shifted comparison shows up. Texts that stop early are also checked for
 * what was kept before the stop.
 */
#include "config/yaml/yaml_tree.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane::config {
namespace {

// Returns the first match in file order. A missing key fails the test without stopping it, and the
// caller gets a default node of kind Cut; it is static so that the reference stays valid.
const Node& value_of(const Node& map, std::string_view key) {
  for (const auto& [k, v] : map.pairs) {
    if (k->text == key) return *v;
  }
  static const Node none;
  ADD_FAILURE() << "no key " << key;
  return none;
}

TEST(ConfigYamlTree, ScalarStylesAndMarks) {
  // One key per way of writing a scalar. Of the tags, only "!!str" and "!" force text, so "!!int
  // 7" still counts as plain.
  const Document doc = parse_document("a: 'x'\nb: |\n  y\nc: !!str 5\nd: ! 6\ne: !!int 7\nf: plain\ng:\n");
  ASSERT_TRUE(doc.root);
  EXPECT_FALSE(doc.cut);
  EXPECT_FALSE(doc.more_documents);
  const Node& root = *doc.root;
  ASSERT_EQ(root.kind, Node::Kind::Mapping);
  struct Case {
    std::string_view key, text;
    bool plain;
  };
  const Case cases[] = {
      {"a", "x", false}, {"b", "y\n", false},  {"c", "5", false}, {"d", "6", false},
      {"e", "7", true},  {"f", "plain", true}, {"g", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Node& v = value_of(root, c.key);
    EXPECT_EQ(v.kind, Node::Kind::Scalar);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.plain, c.plain);
  }
  EXPECT_TRUE(value_of(root, "g").is_empty_plain());
  EXPECT_EQ(root.pairs[1].first->mark, (Mark{2, 1}));
  // A value's mark is where it starts in the text, here the opening quote and not the x after it.
  EXPECT_EQ(value_of(root, "a").mark, (Mark{1, 4}));
}

TEST(ConfigYamlTree, AliasesStandForTheLatestAnchor) {
  const Document doc = parse_document("a: &x {k: [1, 2]}\nb: *x\nc: &y 1\nd: &y 2\ne: *y\n");
  ASSERT_TRUE(doc.root);
  ASSERT_FALSE(doc.cut);
  const Node& root = *doc.root;
  // Equal addresses prove that the alias shares the anchored node and does not copy it.
  EXPECT_EQ(&value_of(root, "a"), &value_of(root, "b"));
  EXPECT_EQ(value_of(root, "e").text, "2");
  // The alias counts as a copy: root, 5 keys, 3 scalars, {k: [1, 2]} twice.
  EXPECT_EQ(root.size, 1 + 5 + 3 + 2 * 5u);
  // The mapping and the list inside it make two levels; scalars add none.
  EXPECT_EQ(value_of(root, "b").height, 2u);
  // Bytes: the keys "a".."e", {k: [1, 2]} twice, "1", "2" and e's copy of "2".
  EXPECT_EQ(root.bytes, 5 + 2 * 3 + 3u);
}

TEST(ConfigYamlTree, AliasedTextIsCapped) {
  // A few hundred aliases of one large scalar stay far below the node cap.
  constexpr std::size_t kScalar = 64 * 1024;
  const auto aliased = [&](std::size_t copies) {
    std::string text = "a: &s " + std::string(kScalar, 'x') + "\nb: [";
    for (std::size_t i = 0; i < copies; ++i) text += i ? ", *s" : "*s";
    return parse_document(text + "]\n");
  };
  // 16 MiB divided by 64 KiB is 256 aliases, which land exactly on the cap; only going above it is
  // refused.
  const std::size_t fits = kMaxAliasBytes / kScalar;
  const Document ok = aliased(fits);
  EXPECT_FALSE(ok.cut);
  ASSERT_TRUE(ok.root);
  // The 2 is for the keys "a" and "b". The anchored scalar itself counts in the tree's bytes but
  // not towards the alias limit, hence fits + 1.
  EXPECT_EQ(ok.root->bytes, 2 + (fits + 1) * kScalar);

  const Document over = aliased(fits + 1);
  ASSERT_TRUE(over.cut);
  EXPECT_EQ(over.cut->message, "the document's aliases expand to more than 16 MiB of text (aliases count as copies)");
  // At the alias that goes over: "b: [" then "*s, " per earlier alias.
  EXPECT_EQ(over.cut->mark, (Mark{2, 5 + 4 * fits}));
  // The refused alias is not attached; the list keeps those before it.
  EXPECT_EQ(value_of(*over.root, "b").items.size(), fits);
}

TEST(ConfigYamlTree, TagDirectivesAreCapped) {
  // Writes one directive per line, then a document whose value uses the first handle.
  const auto directives = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("%TAG !t{}! tag:example.com,2024:{}/\n", i, i);
    return text + "---\na: !t0!x 1\n";
  };
  const Document ok = parse_document(directives(kMaxTagDirectives));
  EXPECT_FALSE(ok.cut);
  ASSERT_TRUE(ok.root);
  // The handle is replaced by its declared prefix, so "!t0!x" ends in "0/x".
  EXPECT_EQ(value_of(*ok.root, "a").tag, "tag:example.com,2024:0/x");

  const Document over = parse_document(directives(kMaxTagDirectives + 1));
  ASSERT_TRUE(over.cut);
  EXPECT_EQ(over.cut->message, "the document has more than 256 %TAG directives");
  EXPECT_EQ(over.cut->mark, (Mark{kMaxTagDirectives + 1, 1}));
  ASSERT_TRUE(over.root);
  EXPECT_EQ(over.root->kind, Node::Kind::Cut);

  // The text search alone does not refuse: "%TAG" inside values is no directive.
  std::string quoted = "a:\n";
  // Runs once more than the cap, so the text search passes its threshold and the token scan has to
  // decide.
  for (std::size_t i = 0; i <= kMaxTagDirectives; ++i) quoted += fmt::format("  - '%TAG {}'\n", i);
  const Document values = parse_document(quoted);
  EXPECT_FALSE(values.cut);
  ASSERT_TRUE(values.root);
  EXPECT_EQ(value_of(*values.root, "a").items.size(), kMaxTagDirectives + 1);

  // The second document's directives count too: the parser reads them to
  // find where that document starts.
  const Document second = parse_document("a: 1\n...\n" + directives(kMaxTagDirectives + 1));
  ASSERT_TRUE(second.cut);
  EXPECT_EQ(second.cut->mark, (Mark{kMaxTagDirectives + 3, 1}));
}

TEST(ConfigYamlTree, DepthLimit) {
  const auto lists = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const Document ok = parse_document(lists(kMaxDepth));
  EXPECT_FALSE(ok.cut);
  EXPECT_EQ(ok.root->height, kMaxDepth);
  const Document deep = parse_document(lists(kMaxDepth + 1));
  ASSERT_TRUE(deep.cut);
  EXPECT_EQ(deep.cut->message, "recursion limit exceeded");
  // The mark is that of the bracket that goes too deep, the 129th character.
  EXPECT_EQ(deep.cut->mark, (Mark{1, kMaxDepth + 1}));
  // The 128 lists already open are closed as truncated, the outermost being the root.
  EXPECT_TRUE(deep.root->truncated);
}

TEST(ConfigYamlTree, SyntaxErrorKeepsWhatCameBefore) {
  const Document doc = parse_document("a: 1\nb:\n  c: 2\n  d: \"open\n");
  ASSERT_TRUE(doc.cut);
  EXPECT_EQ(doc.cut->mark, (Mark{5, 1}));
  const Node& root = *doc.root;
  EXPECT_TRUE(root.truncated);
  EXPECT_EQ(value_of(root, "a").text, "1");
  const Node& b = value_of(root, "b");
  EXPECT_TRUE(b.truncated);
  EXPECT_EQ(value_of(b, "c").text, "2");
  // The key d was read but its value never completed, so a Cut node stands in for it.
  EXPECT_EQ(value_of(b, "d").kind, Node::Kind::Cut);
}

TEST(ConfigYamlTree, DocumentBoundaries) {
  // Without content or a "---" there is no document, and the root is null. A bare "---" does start
  // one, whose value is an empty plain scalar.
  EXPECT_FALSE(parse_document("").root);
  EXPECT_FALSE(parse_document("# comment\n").root);
  const Document empty = parse_document("---\n");
  ASSERT_TRUE(empty.root);
  EXPECT_TRUE(empty.root->is_empty_plain());
  // The second document is noticed, its broken body never parsed.
  const Document two = parse_document("a: 1\n--- [\n");
  EXPECT_TRUE(two.more_documents);
  EXPECT_FALSE(two.cut);
  // Encoding problems name their place like syntax errors.
  const Document bad = parse_document("a: \xff\n");
  ASSERT_TRUE(bad.cut);
  // The byte 0xff cannot begin a UTF-8 character. Three characters stand before it, hence column
  // 4.
  EXPECT_EQ(bad.cut->message, "YAML syntax error at line 1 column 4: invalid leading UTF-8 octet");
}

}  // namespace
}  // namespace corvane::config
