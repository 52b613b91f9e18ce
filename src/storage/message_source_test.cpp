/*
 * Checks the JSON shapes of message sources, thinking blocks, attachments and image references by
 * reading a text and writing the result back. The tests compare that with the exact text wanted,
 * mostly row by row from a table, so field order, dropped members and normalised forms are checked
 * along with the values.
 */
#include "storage/message_source.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/attachment.h"
#include "storage/thinking_block.h"
#include "util/json/field_table.h"

namespace corvane::storage {
namespace {

// Folds success and failure into one string, so a row can want either compact JSON or an error
// with its exact wording and position.
template <class T>
std::string reread(std::string_view text) {
  auto v = util::json::read_text(text, &util::json::read<T>);
  return v ? util::json::to_text(*v, util::json::Layout::Compact) : "error: " + v.error().to_string();
}

TEST(StorageMessageSource, Shapes) {
  struct Case {
    std::string_view in, want;
  };
  // {"kind":"Human"} fails though the bare "Human" is read: a tag is matched against the
  // lower-case names alone. The column is where the reader stood after the whole value, as in
  // {"kind":3}, which is 10 characters long.
  const Case cases[] = {
      {R"({"kind":"human","proc_ids":"ignored"})", R"({"kind":"human"})"},
      {R"({"proc_ids":[12,40],"kind":"background"})", R"({"kind":"background","proc_ids":[12,40]})"},
      {R"({"kind":2,"role":"reviewer","x":1})", R"({"kind":"sub_agent","role":"reviewer"})"},
      {R"(["background",[7]])", R"({"kind":"background","proc_ids":[7]})"},
      {R"("Human")", R"({"kind":"human"})"},
      {R"("Background")", R"({"kind":"background","proc_ids":[]})"},
      {R"("sub_agent")", R"({"kind":"sub_agent","role":""})"},
      {R"("Robot")", "error: unknown legacy MessageSource variant: Robot at line 1 column 7"},
      {"null", "error: data did not match any variant of untagged enum Shape at line 1 column 4"},
      {R"({"kind":"background"})", "error: data did not match any variant of untagged enum Shape at line 1 column 21"},
      {R"({"kind":"background","proc_ids":[-1]})",
       "error: data did not match any variant of untagged enum Shape at line 1 column 37"},
      {R"({"kind":"Human"})", "error: data did not match any variant of untagged enum Shape at line 1 column 16"},
      {R"({"kind":3})", "error: data did not match any variant of untagged enum Shape at line 1 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reread<MessageSource>(c.in), c.want);
  }
}

TEST(StorageThinkingBlock, Shapes) {
  struct Case {
    std::string_view in, want;
  };
  // Here the precise reason survives. A missing field is reported at the closing brace, column 30
  // for a text of 30 characters, but an unknown variant right after the tag, at 18 of 19.
  const Case cases[] = {
      {R"({"signature":"s","text":"t","kind":"thinking"})", R"({"kind":"thinking","text":"t","signature":"s"})"},
      {R"({"kind":"redacted","data":"d"})", R"({"kind":"redacted","data":"d"})"},
      {R"(["redacted","d"])", R"({"kind":"redacted","data":"d"})"},
      {R"({"kind":"thinking","text":"t"})", "error: missing field `signature` at line 1 column 30"},
      {R"({"kind":"Thinking"})",
       "error: unknown variant `Thinking`, expected `thinking` or `redacted` at line 1 column 18"},
      {R"({"text":"t"})", "error: missing field `kind` at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reread<ThinkingBlock>(c.in), c.want);
  }
}

TEST(StorageAttachment, Shapes) {
  struct Case {
    std::string_view in, want;
  };
  // The first row takes an id in braces and upper case and one with a urn prefix, and wants both
  // back plain and in lower case. The last two share column 123 for different reasons: the closing
  // brace where a field is missing, the end of -1 where the value is bad.
  const Case cases[] = {
      {R"({"kind":"file","size":3,"mime":"text/plain","name":"a.txt","convo":"{67E55044-10B1-426F-9247-BB680E5FE0C8}",)"
       R"("id":"urn:uuid:00000000-0000-4000-8000-000000000001"})",
       R"({"id":"00000000-0000-4000-8000-000000000001","convo":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
       R"("name":"a.txt","mime":"text/plain","size":3,"kind":"file"})"},
      {R"({"id":"00000000-0000-4000-8000-000000000001","convo":"x","name":"a","mime":"m","size":1,"kind":"file"})",
       "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `x` at 1 at line 1 column 56"},
      {R"({"id":"00000000-0000-4000-8000-000000000001","convo":"00000000-0000-4000-8000-000000000001",)"
       R"("name":"a","mime":"m","size":1})",
       "error: missing field `kind` at line 1 column 123"},
      {R"({"id":"00000000-0000-4000-8000-000000000001","convo":"00000000-0000-4000-8000-000000000001",)"
       R"("name":"a","mime":"m","size":-1,"kind":"file"})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reread<Attachment>(c.in), c.want);
  }
  // Members are read in either order and written id first.
  EXPECT_EQ(reread<ImageRef>(R"({"display_name":"cat.png","id":"ab.png"})"),
            R"({"id":"ab.png","display_name":"cat.png"})");
  EXPECT_EQ(reread<ImageRef>(R"({"id":"ab.png"})"), "error: missing field `display_name` at line 1 column 15");
}

}  // namespace
}  // namespace corvane::storage
