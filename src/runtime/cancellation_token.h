// A cooperative stop signal shared by the parts of one job: whoever owns the
// job calls cancel(); the workers poll is_cancelled() or await cancelled(),
// typically in a race with their real work. A child token is cancelled with
// its parent (and the parent's ancestors), never the other way round.
//
// Copies share one state. Every member may be called from any thread.
#pragma once

#include <memory>

#include "runtime/awaitable.h"

namespace corvane::runtime {

namespace detail {
struct TokenState;
}

class CancellationToken {
 public:
  // A fresh, uncancelled token with no parent.
  CancellationToken();

  // Cancels this token and all its children; later calls do nothing.
  void cancel() const;
  [[nodiscard]] bool is_cancelled() const noexcept;
  // Completes once the token is cancelled (at once if it already is). A
  // Wait (wait.h): losing a race ends it without an exception.
  Wait<void> cancelled() const;
  // A token cancelled together with this one; cancelling it leaves this one
  // alone. A child of a cancelled token starts cancelled.
  [[nodiscard]] CancellationToken child_token() const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::TokenState> s) noexcept;
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace corvane::runtime
