/*
 * Reads the cloud record, where relay is required and ca is defaulted.
 */
#include "config/cloud_settings.h"

namespace corvane::config {

Status read_value(const Place& place, CloudDef& out) {
  return Record(place, "struct CloudDef").required("relay", out.relay).defaulted("ca", out.ca).read();
}

}  // namespace corvane::config
