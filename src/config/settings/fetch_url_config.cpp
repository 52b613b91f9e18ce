/*
 * Reads the fetch_url section's one switch, which keeps its default when left out.
 */
#include "config/settings/fetch_url_config.h"

namespace corvane::config {

Status read_value(const Place& place, FetchUrlConfig& out) {
  return Record(place, "struct FetchUrlConfig").defaulted("allow_post", out.allow_post).read();
}

}  // namespace corvane::config
