// What a transfer hands its consumer (internal to net/): the final response
// head, then decoded body pieces, then the end. One unbounded channel
// carries them; Flow keeps the bytes in it bounded by pausing the transfer.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "net/error.h"
#include "net/headers.h"

namespace corvane::net::detail {

struct HeadEvent {
  int status = 0;
  Headers headers;
  std::string url;
};

struct ChunkEvent {
  std::string bytes;
};

struct EndEvent {
  std::optional<Error> error;  // nullopt: the whole body arrived
};

using Event = std::variant<HeadEvent, ChunkEvent, EndEvent>;

// Body bytes sent but not yet taken. The transfer pauses when they reach
// kPauseAt; the consumer resumes it once they fall to kResumeAt.
struct Flow {
  static constexpr std::size_t kPauseAt = std::size_t{1} << 20;
  static constexpr std::size_t kResumeAt = kPauseAt / 2;

  std::mutex mu;
  std::size_t buffered = 0;  // guarded by mu
  bool paused = false;       // guarded by mu
};

}  // namespace corvane::net::detail
