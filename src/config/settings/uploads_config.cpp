/*
 * Describes the upload limits twice, once for the YAML reader and once as a JSON field table. A
 * new limit has to be added to both.
 */
#include "config/settings/uploads_config.h"

#include "util/json/field_table.h"

namespace corvane::config {

Status read_value(const Place& place, UploadsConfig& out) {
  return Record(place, "struct UploadsConfig")
      .defaulted("max_file_mb", out.max_file_mb)
      .defaulted("max_files", out.max_files)
      .read();
}

}  // namespace corvane::config

namespace corvane::util::json {

using config::UploadsConfig;

// The order here is the order of the written keys and of the array form.
template <>
inline constexpr auto kFields<UploadsConfig> = fields("struct UploadsConfig",
                                                      defaulted_field("max_file_mb", &UploadsConfig::max_file_mb),
                                                      defaulted_field("max_files", &UploadsConfig::max_files))
                                                   .deny_unknown_fields();
// Pairs with the header's extern template declaration; it comes after the field table so that it
// is built from it.
template struct Described<UploadsConfig>;

}  // namespace corvane::util::json
