/*
 * Reads the cloud section's two keys, of which only the relay must be present.
 */
#include "config/settings/cloud_def.h"

namespace corvane::config {

Status read_value(const Place& place, CloudDef& out) {
  return Record(place, "struct CloudDef").required("relay", out.relay).defaulted("ca", out.ca).read();
}

}  // namespace corvane::config
