// The directory of remote targets: the remote profiles of config.yaml
// (read anew on every call, so an edit needs no restart) and, while Cloud
// Mode is on, the other devices of the account. The web server builds one
// and shares it (by shared_ptr) with every session and route that reaches
// another machine.
//
//   auto client = co_await directory->resolve(RemoteName::parse("lab"));
//   if (!client) send_error(to_string(client.error()));
//
// client() keeps the DirectClient it built for a profile and hands the
// same one out while the profile's every field (URL and pin, token,
// target profile and agent, colour) is unchanged; a changed profile gets a
// new client (and a new CA fetch), those holding the old one keep it. A
// failed build leaves what was kept. Cloud clients are made afresh by
// every resolve() from the current cloud state and never kept.
//
// Threads: any. The lock around the kept clients is held for one lookup or
// one insert, never across a network wait, so two first uses of a profile
// may both build a client: the later one is kept. remotes() reads a file
// and blocks (call it from the blocking pool); client() and resolve() read
// it on the blocking pool. The directory must outlive their calls.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "config/load/config.h"
#include "net/timeouts.h"
#include "remote/cloud_access.h"
#include "remote/direct_client.h"
#include "remote/peer.h"
#include "remote/remote_error.h"
#include "remote/remote_name.h"
#include "runtime/awaitable.h"
#include "util/paths.h"

namespace corvane::remote {

// One remote profile as listed.
struct RemoteRef {
  std::string name;     // under "profiles" in config.yaml
  std::string origin;   // the endpoint without its trailing "/"
  std::string profile;  // what the remote machine is asked to open
  friend bool operator==(const RemoteRef&, const RemoteRef&) = default;
};

// A profile on a device of the cloud account.
struct CloudClient {
  cloud::DeviceId device{};
  std::shared_ptr<const CloudAccess> cloud;  // never null
  std::string profile;                       // its name on that device
};

// How to reach one remote target; copies share what they hold.
struct Client {
  std::variant<DirectClient, CloudClient> value;

  // The direct client's peer; for a device "profile@slug" with the slug as
  // authority and host and port 0 (an empty slug once the device is gone).
  [[nodiscard]] Peer peer() const;
  // "profile@slug" while the device has a slug, else the profile alone.
  // REQUIRES: a CloudClient.
  [[nodiscard]] std::string cloud_label() const;
};

struct DirectoryOptions {
  util::DirEnv env = util::DirEnv::system();  // where config.yaml is looked for
  std::shared_ptr<const CloudAccess> cloud;   // null while Cloud Mode is off
  net::Timeouts http{30, 1800};               // general.http
  RemoteTimes times;
};

// config.yaml of the configuration directory ("./config.yaml" without one),
// checked on its own: Config "{path} does not exist", "cannot read {path}:
// {reason}" or the one-line summary of its problems. Blocks.
[[nodiscard]] std::expected<config::Config, RemoteError> load_config(const util::DirEnv& env);

class Directory {
 public:
  explicit Directory(DirectoryOptions options) : options_(std::move(options)) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The remote profiles of config.yaml in catalog order. Blocks.
  [[nodiscard]] std::expected<std::vector<RemoteRef>, RemoteError> remotes() const;

  // The client of the remote profile `name`: Config "no remote profile
  // named '{}'" when there is none; DirectClient::create's errors.
  [[nodiscard]] runtime::Awaitable<std::expected<std::shared_ptr<const Client>, RemoteError>> client(
      std::string name) const;

  // A profile name as client(); a device name "profile@slug" as the
  // active device of that slug other than this one: NotFound without Cloud
  // Mode or such a device, Trust on a trust failure, Down at "cloud" while
  // the account is not active.
  [[nodiscard]] runtime::Awaitable<std::expected<Client, RemoteError>> resolve(RemoteName name) const;

  // Cloud Mode's account; null while it is off.
  [[nodiscard]] const std::shared_ptr<const CloudAccess>& cloud() const { return options_.cloud; }

 private:
  [[nodiscard]] std::expected<Client, RemoteError> resolve_device(const RemoteName::Device& device) const;

  using Kept = std::pair<std::shared_ptr<const config::RemoteProfile>, std::shared_ptr<const Client>>;

  const DirectoryOptions options_;
  mutable std::mutex mu_;  // guards clients_
  mutable std::unordered_map<std::string, Kept> clients_;
};

}  // namespace corvane::remote
