/*
 * Lists the JSON keys of the two stored records and ties each to its member.
 */
#include "storage/attachment.h"

#include "util/json/field_table.h"

namespace corvane::util::json {

using storage::Attachment;
using storage::ImageRef;

template <>
inline constexpr auto kFields<Attachment> = fields("struct Attachment", field("id", &Attachment::id),
                                                   field("convo", &Attachment::convo), field("name", &Attachment::name),
                                                   field("mime", &Attachment::mime), field("size", &Attachment::size),
                                                   field("kind", &Attachment::kind));
// Follows the field table because a specialisation must be declared before its first use. It
// supplies the code that the header's extern template declaration keeps out of the units including
// it.
template struct Described<Attachment>;

template <>
inline constexpr auto kFields<ImageRef> = fields("struct ImageRef", field("id", &ImageRef::id),
                                                 field("display_name", &ImageRef::display_name));
template struct Described<ImageRef>;

}  // namespace corvane::util::json
