// Records of uploads and cached images as conversations and chat rows
// store them. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json/codecs.h"
#include "util/json/id_time_codecs.h"
#include "util/uuid.h"

namespace corvane::storage {

enum class AttachmentKind { File, Image };
inline constexpr std::array<std::string_view, 2> kAttachmentKinds{"file", "image"};

// One stored upload sent with a user message.
struct Attachment {
  util::Uuid id;
  util::Uuid convo;  // the conversation it was uploaded to
  std::string name;
  std::string mime;
  std::uint64_t size = 0;  // of the stored file, in bytes
  AttachmentKind kind = AttachmentKind::File;
  [[nodiscard]] bool operator==(const Attachment&) const = default;
};

// An image of the image cache: `id` is the lower-case hex SHA-256 of its
// bytes followed by its file extension.
struct ImageRef {
  std::string id;
  std::string display_name;
  [[nodiscard]] bool operator==(const ImageRef&) const = default;
};

}  // namespace corvane::storage

// Every key written and required.
namespace corvane::util::json {
template <>
struct Codec<storage::AttachmentKind> : NamedEnum<storage::AttachmentKind, storage::kAttachmentKinds> {};
template <>
struct Codec<storage::Attachment> : Described<storage::Attachment> {};
extern template struct Described<storage::Attachment>;
template <>
struct Codec<storage::ImageRef> : Described<storage::ImageRef> {};
extern template struct Described<storage::ImageRef>;
}  // namespace corvane::util::json
