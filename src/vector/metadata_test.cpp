/*
 * Checks the metadata record by its exact texts: the error a bad input gives, or the JSON written
 * back for a good one. The table tests push each input through outcome(), with record() supplying
 * the parts that do not matter to the case. The other tests call the path, map and database
 * functions directly.
 */
#include "vector/metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"
#include "vector/vecdb/database.h"

namespace corvane::vector {
namespace {

// A schema-2 record with the given anchor and manifest text.
std::string record(std::string_view anchor, std::string_view manifest) {
  // Written compactly, with keys in field order, just as metadata_text writes them, so the result
  // serves both as input and as expected output. Changing its length shifts the columns expected
  // in the error texts below.
  return std::string(R"({"schema":2,"anchor":")") + std::string(anchor) +
         R"(","fingerprint":{"schema":2,"model":"m","dimensions":3,"metric":"cosine","chunk_chars":1000,"chunk_overlap":200},"manifest":)" +
         std::string(manifest) + "}";
}

// Folds both results into one string, so that a table needs a single expected value. Success also
// proves the round trip, since the parsed record is written out again.
std::string outcome(std::string_view text) {
  auto r = parse_metadata(text);
  if (!r) return r.error().to_string();
  return "ok " + metadata_text(*r);
}

TEST(ParseMetadata, SchemaRules) {
  struct Case {
    std::string text, want;
  };
  const std::string missing = "invalid vector DB metadata: missing integer `schema`";
  // Schema 3 comes with an unknown key and no other fields, which shows that the version is judged
  // before the record is read. Column 20 in the last case is the end of the number: 10 characters
  // of {"schema": and 10 digits.
  const Case cases[] = {
      {"[2]", missing},
      {R"("text")", missing},
      {R"({"schema":"2"})", missing},
      {R"({"schema":2.0})", missing},
      {R"({"schema":-1})", missing},
      {R"({"anchor":"repo"})", missing},
      {"{", "invalid vector DB metadata: not valid JSON: EOF while parsing an object at line 1 column 1"},
      {R"({"schema":3,"whatever":true})",
       "vector DB metadata schema 3 is newer than this build supports (max 2); upgrade Corvane or use a compatible "
       "store"},
      {R"({"schema":1})", "invalid vector DB metadata: unsupported schema 1"},
      // The low 32 bits pass the version check; the record's own u32 does not.
      {R"({"schema":4294967298})",
       "invalid vector DB metadata: invalid value: integer `4294967298`, expected u32 at line 1 column 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.want);
  }
}

TEST(ParseMetadata, ReadingRules) {
  struct Case {
    std::string text, want;  // want: the error, or "ok " and the text written back
  };
  const std::string fp =
      R"({"schema":2,"model":"m","dimensions":3,"metric":"cosine","chunk_chars":1000,"chunk_overlap":200})";
  // Columns count from the start of the whole text. In the first case 42 characters precede the
  // fingerprint, which has 96, and the closing brace makes 139. In the last one the short array
  // has 23 characters, and 42 + 23 gives 65.
  const Case cases[] = {
      {R"({"schema":2,"anchor":"repo","fingerprint":)" + fp + "}",
       "invalid vector DB metadata: missing field `manifest` at line 1 column 139"},
      {record("repo", "{}"), "ok " + record("repo", R"({"roots":[],"sources":[]})")},
      {record("repo", R"({"roots":[{"root":"docs","recursive":true}],"extra":1})"),
       "ok " + record("repo", R"({"roots":[{"root":"docs","recursive":true,"metadata":{}}],"sources":[]})")},
      // Arrays in field order, a trailing optional value left out.
      {record("local", R"([[["/a",false,{"z":1,"a":[2]}]]])"),
       "ok " +
           record("local", R"({"roots":[{"root":"/a","recursive":false,"metadata":{"a":[2],"z":1}}],"sources":[]})")},
      {R"({"schema":2,"anchor":{"repo":null},"fingerprint":)" + fp + R"(,"manifest":{},"new":"ignored"})",
       "ok " + record("repo", R"({"roots":[],"sources":[]})")},
      {record("Repo", "{}"),
       "invalid vector DB metadata: unknown variant `Repo`, expected `repo` or `local` at line 1 column 27"},
      {record("repo", R"({"roots":[],"roots":[]})"),
       "invalid vector DB metadata: duplicate field `roots` at line 1 column 169"},
      {record("repo", R"({"sources":[1]})"),
       "invalid vector DB metadata: invalid type: integer `1`, expected a string at line 1 column 163"},
      {R"({"schema":2,"anchor":"repo","fingerprint":[1,"m",3,"cosine",1000,200],"manifest":{}})",
       "invalid vector DB metadata: fingerprint schema 1 does not match schema 2"},
      {R"({"schema":2,"anchor":"repo","fingerprint":[2,"m",3,"cosine",1000],"manifest":{}})",
       "invalid vector DB metadata: invalid length 5, expected struct EmbeddingFingerprint with 6 elements at line 1 "
       "column 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.want);
  }
}

TEST(ParseMetadata, PathRules) {
  struct Case {
    std::string anchor, manifest, want;
  };
  const std::string root = "invalid vector DB metadata: invalid manifest root: ";
  const std::string source = "invalid vector DB metadata: invalid manifest source: ";
  // The empty root and a/./b//c/ show what the repository rule lets through. The case with both a
  // bad root and a bad source expects the root's message, since roots are checked first. Control
  // characters in a source are no path error.
  const Case cases[] = {
      {"repo", R"({"roots":[{"root":"/abs","recursive":true}]})", root + R"("/abs" is absolute)"},
      {"repo", R"({"roots":[{"root":"a\\b","recursive":true}]})", root + R"("a\\b" is not a POSIX path)"},
      {"repo", R"({"roots":[{"root":"./a","recursive":true}]})", root + R"("./a" contains a '.' component)"},
      {"repo", R"({"roots":[{"root":"a/../b","recursive":true}]})", root + R"("a/../b" contains a '..' component)"},
      {"repo", R"({"roots":[{"root":"a/./b//c/","recursive":true},{"root":"","recursive":false}]})", "ok"},
      {"local", R"({"sources":["rel/a.md"]})", source + R"("rel/a.md" is not absolute)"},
      {"local", R"({"sources":[""]})", source + "is empty"},
      {"local", R"({"sources":["/a/../b"]})", source + R"("/a/../b" contains a '..' component)"},
      {"local", R"({"roots":[{"root":"x","recursive":true}],"sources":[""]})", root + R"("x" is not absolute)"},
      {"repo", R"({"sources":["a\nb\u0001"]})", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    const std::string got = outcome(record(c.anchor, c.manifest));
    // The record written back is of no interest here, so a success is cut down to "ok"; an error
    // is compared in full.
    EXPECT_EQ(got.starts_with("ok ") ? "ok" : got, c.want);
  }
  // The expected text is a raw string: the tab of the path appears in the message as a backslash
  // and a t.
  EXPECT_EQ(validate_repo_relative("a\tb/..").error(), R"("a\tb/.." contains a '..' component)");
}

TEST(ResolveRepoRelative, StaysInsideTheRoot) {
  // value_or("?") turns an unexpected error into a plain mismatch instead of reading a value that
  // is not there.
  EXPECT_EQ(resolve_repo_relative("/repo", "docs//a.md").value_or("?"), "/repo/docs/a.md");
  EXPECT_EQ(resolve_repo_relative("/repo", "").value_or("?"), "/repo");
  EXPECT_EQ(resolve_repo_relative("/repo", "../x").error(), R"("../x" contains a '..' component)");
}

TEST(MetadataRecord, SavedAndLoadedThroughTheDatabase) {
  test::TempDir dir;
  auto db = vecdb::Database::open_or_create(dir / "v.db", vecdb::Settings{.dimension = 3});
  ASSERT_TRUE(db) << db.error().to_string();
  auto none = load_metadata(*db);
  // A fresh database has no record, which is a successful load of an empty optional. The assertion
  // stops the test before the next line dereferences a failed result.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The quotes in the model name and the mix of a string and a fraction in the root's metadata
  // have to survive escaping and number formatting for the comparison with m to hold.
  VectorMetadata m{.anchor = AnchorKind::Repo,
                   .fingerprint = {.model = "text-embed \"x\"", .dimensions = 3},
                   .manifest = {.roots = {{"docs", true, {{"tag", "a"}, {"n", 1.5}}}}, .sources = {"docs/a.md"}}};
  ASSERT_TRUE(save_metadata(*db, m));
  auto back = load_metadata(*db);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, m);
  const std::string text = *db->get_named(kMetadataKey).value_or(std::nullopt);
  EXPECT_TRUE(text.starts_with(R"({"schema":2,"anchor":"repo",)")) << text;
  // Compact layout means no blanks between tokens. "text-embed" has 10 characters, so the first
  // blank of the whole text must sit 10 past the start of the model name.
  EXPECT_EQ(text.find_first_of(" \n\t"), text.find("text-embed ") + 10) << text;  // only inside the model name
}

TEST(MetadataMaps, ReservedKeys) {
  const MetadataMap user{{"text", "t"}, {"source", "s"}, {"sha256", "h"}, {"chunk_index", 1}, {"team", "docs"}};
  EXPECT_EQ(sanitize_metadata(user), (MetadataMap{{"team", "docs"}}));
  EXPECT_EQ(strip_reserved(user), (MetadataMap{{"team", "docs"}}));
  // The source is a number here, so string_field must treat it like a missing key.
  const MetadataMap row{{"source", 7}, {"text", "hello"}};
  EXPECT_EQ(string_field(row, "source"), "");
  EXPECT_EQ(string_field(row, "text"), "hello");
  EXPECT_EQ(string_field(row, "missing"), "");
}

}  // namespace
}  // namespace corvane::vector
