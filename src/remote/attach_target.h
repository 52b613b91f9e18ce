// Whether a socket's attach goes to another machine: the remote profile it
// names (or, with no profile named and no local one, the home entry), read
// from config.yaml anew on every call so that an edit needs no restart,
// with the profile list the browser is shown while bridged. Blocks: call
// from the blocking pool. Values; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "config/profiles/profile_info.h"
#include "config/profiles/remote_profile.h"
#include "remote/remote_error.h"
#include "util/paths.h"

namespace corvane::remote {

struct AttachTarget {
  std::optional<config::RemoteProfile> remote;  // none: the attach stays here
  std::vector<config::ProfileInfo> profiles;    // the whole catalog's
};

// The remote entry named `name`. load_config's error when config.yaml
// cannot be read or is invalid.
[[nodiscard]] std::expected<AttachTarget, RemoteError> fresh_attach(const util::DirEnv& env, std::string_view name);
// The home entry when it is remote: the first remote entry while there is
// no local one.
[[nodiscard]] std::expected<AttachTarget, RemoteError> fresh_home_attach(const util::DirEnv& env);

}  // namespace corvane::remote
