// The consumer's side of a transfer (internal to net/): the event channel,
// the flow counter it drains, and the handles that keep the transfer and its
// engine alive. Destroying it before the end stops the transfer.
#pragma once

#include <boost/asio/post.hpp>
#include <memory>
#include <optional>

#include "net/curl_engine.h"
#include "net/events.h"
#include "net/transfer.h"
#include "runtime/mpsc.h"

namespace corvane::net::detail {

struct StreamState {
  StreamState(std::shared_ptr<CurlEngine> e, std::shared_ptr<Transfer> t, Strand s, runtime::Receiver<Event> rx,
              std::shared_ptr<Flow> f)
      : engine(std::move(e)), transfer(std::move(t)), strand(std::move(s)), events(std::move(rx)), flow(std::move(f)) {}
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  ~StreamState() {
    if (ended) return;
    boost::asio::post(strand, [engine = std::move(engine), transfer = std::move(transfer)] { transfer->abort(); });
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
    if (resume) boost::asio::post(strand, [e = engine, t = transfer] { t->resume(); });
  }

  std::shared_ptr<CurlEngine> engine;
  std::shared_ptr<Transfer> transfer;
  Strand strand;
  runtime::Receiver<Event> events;
  std::shared_ptr<Flow> flow;
  bool ended = false;            // the end event was taken
  std::optional<Error> failure;  // what it said
};

}  // namespace corvane::net::detail
