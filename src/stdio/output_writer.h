// The stdio frontend's output descriptor. What the output takes in one
// write without waiting is written on the spot (through a non-blocking
// description of our own, never by guessing the room left); the rest of a
// line goes to a thread of this writer's own, so a reader that stops
// reading holds up that thread alone: never the runtime, its blocking pool
// or the program's end. Nor does a reader that keeps up: the runtime does
// not go on copying a line of megabytes while the reader drains the pipe
// (each try would wait on the pipe's lock, which the reader holds). Between
// lines the thread watches the output, and a reader that has gone (the
// pipe's reading end closed, the terminal hung up) is reported at once,
// without waiting for a write to fail.
//
//   auto out = std::make_shared<OutputWriter>(1);
//   auto gone = out->gone();
//   if (auto w = co_await out->write(line); !w) ...   // the system's error
//
// A text can also be given in pieces, written with vectored writes, with
// the owner that keeps their bytes alive: the thread holds the owner, not
// a copy, for what the output did not take at once.
//
// Threads: write() from one task at a time, one write in flight; written()
// from any thread. Destroying the writer stops its thread; a thread stuck
// in a write that never returns is left to end with the process (it holds
// only what it owns).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "runtime/awaitable.h"
#include "runtime/oneshot.h"

namespace corvane::stdio {

class OutputWriter {
 public:
  // Writes to `fd` (not owned).
  explicit OutputWriter(int fd);
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Writes all of `bytes` (a copy of them); the system's error when the
  // output refused them.
  runtime::Awaitable<std::expected<void, std::error_code>> write(std::string_view bytes);
  // Writes the pieces in order, as one text; `owner` keeps the pieces and
  // their bytes alive and unchanged until the write ends (on the thread,
  // which may outlive the call).
  runtime::Awaitable<std::expected<void, std::error_code>> write(std::span<const std::string_view> pieces,
                                                                 std::shared_ptr<const void> owner);

  // Gets a value once the output's reader is gone; closed (no value) when
  // the writer goes first. Call once.
  [[nodiscard]] runtime::OneshotReceiver<bool> gone();

  // Bytes written so far, to tell a slow reader from one that stopped.
  [[nodiscard]] std::uint64_t written() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane::stdio
