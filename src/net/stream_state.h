// The consumer's side of an exchange (internal to net/): the event channel,
// the flow counter it drains, and the handle that keeps the exchange alive.
// Destroying it before the end stops the exchange and closes its
// connection.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "net/transfer_events.h"
#include "runtime/mpsc.h"

namespace corvane::net::detail {

class Exchange;

// Run abort() / resume() on the exchange's strand; any thread.
void post_abort(std::shared_ptr<Exchange> exchange);
void post_resume(std::shared_ptr<Exchange> exchange);

struct StreamState {
  StreamState(std::shared_ptr<Exchange> x, runtime::Receiver<Event> rx, std::shared_ptr<Flow> f)
      : exchange(std::move(x)), events(std::move(rx)), flow(std::move(f)) {}
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  ~StreamState() {
    if (!ended) post_abort(std::move(exchange));
  }

  // `n` body bytes were taken from the channel.
  void took(std::size_t n) {
    bool resume = false;
    {
      std::lock_guard lock(flow->mu);
      flow->buffered -= n;
      if (flow->paused && flow->buffered <= Flow::kResumeAt) {
        flow->paused = false;
        resume = true;
      }
    }
    if (resume) post_resume(exchange);
  }

  std::shared_ptr<Exchange> exchange;
  runtime::Receiver<Event> events;
  std::shared_ptr<Flow> flow;
  bool ended = false;            // the end event was taken
  std::optional<Error> failure;  // what it said
};

}  // namespace corvane::net::detail
