// Errors of the channels in runtime/: plain values, no exceptions. A failed
// send hands the value back so the caller can keep it or report it.
#pragma once

#include <cstdint>

namespace corvane::runtime {

// The receiving side is gone (dropped or closed): the value comes back.
template <class T>
struct SendError {
  T value;
};

enum class TrySendCode {
  Full,    // no room right now; a later try may succeed
  Closed,  // the receiver is gone or closed; no send will ever succeed
};

// A refused non-waiting send, with the value it did not take.
template <class T>
struct TrySendError {
  TrySendCode code;
  T value;
};

enum class TryReceiveError {
  Empty,   // nothing buffered, senders still live
  Closed,  // nothing buffered and nothing will come
};

// The sending side is gone without (another) value: a oneshot sender dropped
// unsent, a watch sender dropped.
struct ChannelClosed {};

// Why a broadcast receive produced no value.
struct BroadcastError {
  enum class Code {
    Closed,  // all senders are gone and this receiver has seen every value
    Lagged,  // this receiver fell behind; `skipped` oldest values were lost
  };
  Code code;
  std::uint64_t skipped = 0;
};

}  // namespace corvane::runtime
