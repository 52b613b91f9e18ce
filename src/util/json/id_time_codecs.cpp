/*
 * Both functions first ask the reader for a string, so a wrong type is refused there; a parser's
 * refusal is wrapped without a position and then placed by reader.locate.
 */
#include "util/json/id_time_codecs.h"

namespace corvane::util::json {

Result<Uuid> read_uuid(Reader& reader) {
  const std::string text = TRY(reader.string("a UUID string"));
  auto id = Uuid::parse(text);
  if (!id) return std::unexpected(reader.locate(custom("UUID parsing failed: " + id.error().message)));
  return *id;
}

Result<Timestamp> read_timestamp(Reader& reader) {
  const std::string text = TRY(reader.string("an RFC 3339 formatted date and time string"));
  auto at = parse_rfc3339(text);
  if (!at) return std::unexpected(reader.locate(custom(std::move(at).error().message)));
  return *at;
}

}  // namespace corvane::util::json
