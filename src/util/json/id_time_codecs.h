// JSON codecs for UUIDs and RFC 3339 date-times. Written as the hyphenated
// lower-case UUID and the UTC date-time text (format_rfc3339_utc). Read with
// the texts users see for a bad stored value: "invalid type: integer `5`,
// expected a UUID string", "UUID parsing failed: invalid length: ...",
// "invalid type: null, expected an RFC 3339 formatted date and time string",
// or the date parser's own message. A text that does not parse fails at
// the place just after it, like any other bad value.
#pragma once

#include "util/json/codecs.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace corvane::util::json {

[[nodiscard]] Result<Uuid> read_uuid(Reader& reader);
// Any offset is accepted; the instant is kept (in UTC).
[[nodiscard]] Result<Timestamp> read_timestamp(Reader& reader);

template <>
struct Codec<Uuid> {
  static Result<Uuid> read(Reader& r) { return read_uuid(r); }
  static void write(Out& out, const Uuid& id) { out.string(id.to_string()); }
};

template <>
struct Codec<Timestamp> {
  static Result<Timestamp> read(Reader& r) { return read_timestamp(r); }
  static void write(Out& out, const Timestamp& at) { out.string(rfc3339_text(to_civil(at, 0)).view()); }
};

}  // namespace corvane::util::json
