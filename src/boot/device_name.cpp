#include "boot/device_name.h"

#include "util/file.h"
#include "util/text.h"

namespace corvane::boot {
namespace {

// A host name is at most 253 bytes; anything far larger is no host name.
constexpr std::size_t kMaxHostnameFile = 4096;

}  // namespace

std::string device_name(const Getenv& getenv, const std::filesystem::path& hostname_file) {
  for (const char* name : {"HOSTNAME", "COMPUTERNAME"}) {
    if (auto value = getenv(name)) {
      if (auto trimmed = util::trim_whitespace(*value); !trimmed.empty()) return std::string(trimmed);
    }
  }
  if (auto text = util::read_file(hostname_file, kMaxHostnameFile)) {
    if (auto trimmed = util::trim_whitespace(*text); !trimmed.empty()) return std::string(trimmed);
  }
  return "corvane";
}

}  // namespace corvane::boot
