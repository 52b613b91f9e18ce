// Turns the failure of reading a configuration file into the one
// ConfigError shown to the user: the path names the record that holds an
// unknown key, and a few reader messages become instructions. Pure.
#pragma once

#include "config/yaml/config_error.h"
#include "config/yaml/reader.h"

namespace corvane::config {

[[nodiscard]] ConfigError reader_error(const ReadFailure& failure, ConfigFileKind file);

}  // namespace corvane::config
