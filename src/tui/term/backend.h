// Where a terminal's bytes go and where its size comes from: an interface
// that the real terminal and the in-memory screen of the tests implement.
// One owner; no locking.
#pragma once

#include <expected>
#include <string_view>

#include "tui/term/rect.h"
#include "util/error.h"

namespace corvane::tui::term {

class Backend {
 public:
  virtual ~Backend() = default;
  // Queues bytes; they reach the terminal at the latest on flush.
  [[nodiscard]] virtual std::expected<void, util::Error> write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::expected<void, util::Error> flush() = 0;
  [[nodiscard]] virtual std::expected<Size, util::Error> size() const = 0;
};

}  // namespace corvane::tui::term
