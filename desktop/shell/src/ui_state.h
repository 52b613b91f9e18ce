// The one record where the desktop program's threads meet: the UI thread
// (window hooks, commands), the controller thread (phase changes), the
// updater thread and the notification task. Every member has a lock of its
// own; whoever uses one holds no other, and no lock is held across a wait
// for another thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "phase.h"
#include "update.h"

typedef struct _GtkWidget GtkWidget;

namespace corvane::desktop::shell {

enum class Theme { Light, Dark };
[[nodiscard]] std::string_view to_string(Theme theme);
// Exactly "light" or "dark".
[[nodiscard]] std::optional<Theme> parse_theme(std::string_view text);

// The backend's base address while it is ready, absent otherwise. Shared
// on its own: the TLS-error hook keeps a copy of the handle.
struct NavTarget {
  mutable std::shared_mutex lock;
  std::optional<std::string> base;

  [[nodiscard]] std::optional<std::string> get() const {
    std::shared_lock l(lock);
    return base;
  }
  void set(std::optional<std::string> value) {
    std::unique_lock l(lock);
    base = std::move(value);
  }
};

template <class T>
class Guarded {
 public:
  explicit Guarded(T value = {}) : value_(std::move(value)) {}
  [[nodiscard]] T get() const {
    std::lock_guard l(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard l(mutex_);
    value_ = std::move(value);
  }
  // Runs `f` on the value under the lock.
  template <class F>
  auto with(F&& f) {
    std::lock_guard l(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

struct UiState {
  std::shared_ptr<NavTarget> nav = std::make_shared<NavTarget>();
  Guarded<StatusView> snapshot{status_view(Phase{})};
  Guarded<GtkWidget*> tray_status_item{nullptr};
  Guarded<std::optional<Theme>> theme;
  Guarded<std::optional<update::UpdateView>> update;
  Guarded<std::vector<GtkWidget*>> update_items;
};

}  // namespace corvane::desktop::shell
