// One part of a session's state on a session state of its own, for the
// tests of code that uses only that part (a tool and its tests need no
// state manager).
#pragma once

#include <memory>
#include <utility>

#include "state/session_state.h"
#include "ui/app_state.h"

namespace corvane::state {

template <class Part>
class StandalonePart : public std::enable_shared_from_this<StandalonePart<Part>> {
 public:
  // `args` follow the session state in the part's constructor.
  template <class... Args>
  [[nodiscard]] static std::shared_ptr<StandalonePart> create(Args&&... args) {
    return std::shared_ptr<StandalonePart>(new StandalonePart(std::forward<Args>(args)...));
  }

  SessionState session{ui::AppState{}};
  Part part;

  // The part, keeping the whole alive, as the state manager hands it out.
  [[nodiscard]] std::shared_ptr<Part> handle() { return {this->shared_from_this(), &part}; }

 private:
  template <class... Args>
  explicit StandalonePart(Args&&... args) : part(session, std::forward<Args>(args)...) {}
};

}  // namespace corvane::state
