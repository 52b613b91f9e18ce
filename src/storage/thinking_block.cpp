/*
 * Describes both kinds of thinking block to the JSON codec, which picks the fields to read or
 * write by "kind".
 */
#include "storage/thinking_block.h"

#include "util/json/field_table.h"

namespace corvane::util::json {

using storage::ThinkingBlock;

// Both kinds share one struct, but each lists only its own members: a redacted block is written
// without text or signature, and has no need of them when read.
template <>
inline constexpr auto kFields<ThinkingBlock> =
    tagged("kind", "internally tagged enum ThinkingBlock", &ThinkingBlock::kind,
           when<ThinkingBlock::Kind::Thinking>("thinking", fields("struct variant ThinkingBlock::Thinking",
                                                                  field("text", &ThinkingBlock::text),
                                                                  field("signature", &ThinkingBlock::signature))),
           when<ThinkingBlock::Kind::Redacted>("redacted", fields("struct variant ThinkingBlock::Redacted",
                                                                  field("data", &ThinkingBlock::data))));
template struct Described<ThinkingBlock>;

}  // namespace corvane::util::json
