// The name this machine shows the other devices of Cloud Mode. Reads the
// environment and one small file; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "boot/web_facts.h"

namespace corvane::boot {

// The first of HOSTNAME, COMPUTERNAME and the contents of `hostname_file`
// that is not blank, trimmed; "corvane" when none is. A missing or
// unreadable source is passed over.
[[nodiscard]] std::string device_name(const Getenv& getenv = process_getenv(),
                                      const std::filesystem::path& hostname_file = "/etc/hostname");

}  // namespace corvane::boot
