// Remote profiles: a profile entry that opens a profile served by the agent
// program of another machine. RemoteDef is the "remote" block as written;
// parse_remote checks it into a RemoteProfile, which the catalog and the
// remote-machine layer share read-only. Values; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/settings/remote_endpoint.h"
#include "config/settings/tab_color.h"
#include "config/yaml/reader.h"

namespace corvane::config {

// Texts as written, nothing trimmed; a null `ca` or `agent` is absent, an
// empty text present.
struct RemoteDef {
  std::string url;
  std::string token;
  std::optional<std::string> ca;
  std::string profile;
  std::optional<std::string> agent;

  friend bool operator==(const RemoteDef&, const RemoteDef&) = default;
};

// "struct RemoteDef": keys url, token, ca, profile, agent; url, token and
// profile required.
[[nodiscard]] Status read_value(const Place& place, RemoteDef& out);

// What to open on the remote machine. An absent agent differs from every
// present one.
struct RemoteTarget {
  std::string profile;
  std::optional<std::string> agent;
  friend bool operator==(const RemoteTarget&, const RemoteTarget&) = default;
};

struct RemoteProfile {
  std::string name;   // the entry's name under "profiles"
  std::string token;  // the remote machine's web access token
  RemoteTarget target;
  Endpoint endpoint;
  TabColor color = TabColor::Red;

  friend bool operator==(const RemoteProfile&, const RemoteProfile&) = default;
};

// Runs every check (url and ca, token, profile, agent) and returns all
// problems in that order, or the profile; without a colour the entry's
// name picks one (color_for_name).
[[nodiscard]] std::expected<RemoteProfile, std::vector<RemoteFieldError>> parse_remote(std::string_view name,
                                                                                       const RemoteDef& def,
                                                                                       std::optional<TabColor> color);

}  // namespace corvane::config
