#include "storage/attachment.h"

#include <array>


namespace corvane::storage {

nlohmann::ordered_json to_json(const Attachment& a) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = a.id.to_string();
  out["convo"] = a.convo.to_string();
  out["name"] = a.name;
  out["mime"] = a.mime;
  out["size"] = a.size;
  out["kind"] = a.kind == AttachmentKind::File ? "file" : "image";
  return out;
}

nlohmann::ordered_json to_json(const ImageRef& image) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = image.id;
  out["display_name"] = image.display_name;
  return out;
}

}  // namespace corvane::storage

namespace corvane::util::json {

Result<storage::AttachmentKind> Codec<storage::AttachmentKind>::read(Reader& reader) {
  static constexpr std::array<std::string_view, 2> kKinds{"file", "image"};
  return static_cast<storage::AttachmentKind>(TRY(reader.unit_variant(kKinds)));
}

Result<storage::Attachment> Codec<storage::Attachment>::read(Reader& reader) {
  storage::Attachment a;
  StructReader s("struct Attachment");
  s.required("id", a.id)
      .required("convo", a.convo)
      .required("name", a.name)
      .required("mime", a.mime)
      .required("size", a.size)
      .required("kind", a.kind);
  TRY(s.read(reader));
  return a;
}

Result<storage::ImageRef> Codec<storage::ImageRef>::read(Reader& reader) {
  storage::ImageRef image;
  StructReader s("struct ImageRef");
  s.required("id", image.id).required("display_name", image.display_name);
  TRY(s.read(reader));
  return image;
}

}  // namespace corvane::util::json
