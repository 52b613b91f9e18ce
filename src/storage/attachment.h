// Records of uploads and cached images as conversations and chat rows
// store them. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "util/json_read.h"
#include "util/json_types.h"
#include "util/uuid.h"

namespace corvane::storage {

enum class AttachmentKind { File, Image };  // "file", "image"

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

[[nodiscard]] nlohmann::ordered_json to_json(const Attachment& attachment);
[[nodiscard]] nlohmann::ordered_json to_json(const ImageRef& image);

}  // namespace corvane::storage

template <>
struct corvane::util::json::Codec<corvane::storage::AttachmentKind> {
  static Result<corvane::storage::AttachmentKind> read(Reader& reader);
};
template <>
struct corvane::util::json::Codec<corvane::storage::Attachment> {
  static Result<corvane::storage::Attachment> read(Reader& reader);
};
template <>
struct corvane::util::json::Codec<corvane::storage::ImageRef> {
  static Result<corvane::storage::ImageRef> read(Reader& reader);
};
