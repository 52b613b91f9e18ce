// The profiles another device of the cloud account offers, asked over a
// Profiles stream beside the list and kill of listing.h: the device
// answers with a reply (Head, the body as Data, End) whose body is a JSON
// array of {"name", "color"}.
//
//   auto listed = co_await peer_profiles(*cloud, device);   // CloudError on failure
//
// The query waits at most 30 s for its stream and 30 s more for the whole
// reply, and reads at most 1 MiB of it: the peer is not trusted to bound
// its answer. A query that gives up resets the stream (5).
//
// Threads: any; each query runs on the caller's task.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/cloud_state.h"
#include "remote/cloud_access.h"
#include "runtime/awaitable.h"
#include "runtime/clock.h"

namespace corvane::remote {

inline constexpr std::size_t kProfilesBodyLimit = 1048576;

// The profiles device `device` offers; Offline when it does not open or
// answer in time, Relay "peer answered {status}" for an answer but 200,
// Relay "profile reply over 1 MiB", Reset for the peer's reset. A body
// that is no profile list gives an empty list.
[[nodiscard]] runtime::Awaitable<std::expected<std::vector<cloud::ProfileInfo>, cloud::CloudError>> peer_profiles(
    const CloudAccess& cloud, cloud::DeviceId device, runtime::Clock& clock = runtime::real_clock());

// The body of a profile reply: an array of {"name","color"} objects (other
// members ignored, a repeated member invalid) or [name, color] pairs;
// nothing when it is not valid.
[[nodiscard]] std::optional<std::vector<cloud::ProfileInfo>> parse_profiles(std::string_view body);

}  // namespace corvane::remote
