// Turn-end notifications: while the backend is ready, one feed follows its
// notification stream and raises a desktop notification for every turn
// end, unless the user is looking at window "main"; a click brings the
// window forward and opens that conversation. A broken feed reconnects
// after retry_delay; a refused token or a feed that is off ends it until
// the next Ready. The feed runs on the UI thread's main loop with
// asynchronous I/O: it never blocks it.
#pragma once

#include <memory>

#include "app.h"
#include "phase.h"

namespace corvane::desktop::shell {

class Notifier {
 public:
  explicit Notifier(App& app);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  // Any thread: ends the current feed and starts one for a Ready phase.
  void follow(const Phase& phase);
  // UI thread: ends the current feed and closes its connection at once;
  // no feed starts after it.
  void close();

  struct Feed;

 private:
  App& app_;
  std::shared_ptr<Feed> current_;  // UI thread only
  bool closed_ = false;            // UI thread only
};

}  // namespace corvane::desktop::shell
