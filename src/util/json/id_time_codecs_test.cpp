/*
 * Both codecs are run through a Record, so the expected texts show the parsed values as well as
 * the messages and positions of failures.
 */
#include "util/json/id_time_codecs.h"

#include <gtest/gtest.h>

namespace corvane::util::json {
namespace {

TEST(UtilJsonTypes, UuidAndTimestampFields) {
  struct Case {
    std::string_view text, want;
  };
  // The first case turns 12:00 at +02:00 into 10:00Z and the upper-case UUID into lower case. A
  // text that does not parse is placed at its closing quote: `"abc"` fills bytes 7 to 11, hence
  // column 11.
  const Case cases[] = {
      {R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","at":"2024-05-01T12:00:00+02:00"})",
       "67e55044-10b1-426f-9247-bb680e5fe0c8 2024-05-01T10:00:00Z"},
      {R"({"id":"abc","at":"2024-05-01T10:00:00Z"})",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3 at line 1 column 11"},
      {R"({"id":5,"at":"x"})", "invalid type: integer `5`, expected a UUID string at line 1 column 7"},
      {R"({"id":"67e5504410b1426f9247bb680e5fe0c8","at":null})",
       "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 50"},
      {R"({"id":"67e5504410b1426f9247bb680e5fe0c8","at":"2024-05-01"})", "premature end of input at line 1 column 58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text, [](Reader& reader) -> Result<std::string> {
      Uuid id;
      Timestamp at;
      TRY(Record("struct Stamp").required("id", id).required("at", at).read(reader));
      return id.to_string() + " " + format_rfc3339_utc(at);
    });
    EXPECT_EQ(r ? *r : r.error().to_string(), c.want);
  }
}

}  // namespace
}  // namespace corvane::util::json
