// Test support for the settings readers: reads a YAML snippet through a
// record and gives the problem as the user would see it. Tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/reader.h"
#include "config/yaml/reader_error.h"

namespace corvane::config::testing {

// "" when the text reads cleanly, else "{dotted path}: {message}".
template <class Root>
std::string problem_of(std::string_view text) {
  const auto read = read_document<Root>(text);
  if (read) return "";
  const ConfigError e = reader_error(read.error(), ConfigFileKind::Global);
  return e.dotted_path() + ": " + e.message;
}

// A global file holding only an "mcps" list of Entry.
template <class Entry>
struct McpsFile {
  std::vector<Entry> mcps;
};
template <class Entry>
Status read_value(const Place& place, McpsFile<Entry>& out) {
  return Record(place, "struct ConfigFile").defaulted("mcps", out.mcps).read();
}

}  // namespace corvane::config::testing
