#include "config/settings/uploads_config.h"

namespace corvane::config {

Status read_value(const Place& place, UploadsConfig& out) {
  return Record(place, "struct UploadsConfig")
      .defaulted("max_file_mb", out.max_file_mb)
      .defaulted("max_files", out.max_files)
      .read();
}

void to_json(nlohmann::ordered_json& json, const UploadsConfig& uploads) {
  json = nlohmann::ordered_json{{"max_file_mb", uploads.max_file_mb}, {"max_files", uploads.max_files}};
}

util::json::Result<UploadsConfig> read_upload_limits(util::json::Reader& reader) {
  UploadsConfig out;
  util::json::Record fields("struct UploadsConfig");
  fields.defaulted("max_file_mb", out.max_file_mb).defaulted("max_files", out.max_files).deny_unknown_fields();
  TRY(fields.read(reader));
  return out;
}

}  // namespace corvane::config
