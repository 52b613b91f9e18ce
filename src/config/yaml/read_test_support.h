// Test support for the settings readers: reads a YAML snippet through a
// record and gives the problem as the user would see it. Tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/reader.h"
#include "config/yaml/reader_error.h"

namespace corvane::test {

// "" when the text reads cleanly, else "{dotted path}: {message}".
template <class Root>
std::string problem_of(std::string_view text) {
  const auto read = config::read_document<Root>(text);
  if (read) return "";
  const config::ConfigError e = config::reader_error(read.error(), config::ConfigFileKind::Global);
  return e.dotted_path() + ": " + e.message;
}

// A global file holding only an "mcps" list of Entry.
template <class Entry>
struct McpsFile {
  std::vector<Entry> mcps;
};
template <class Entry>
config::Status read_value(const config::Place& place, McpsFile<Entry>& out) {
  return config::Record(place, "struct ConfigFile").defaulted("mcps", out.mcps).read();
}

}  // namespace corvane::test
