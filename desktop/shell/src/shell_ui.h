// The supervisor's Ui over the window: every phase change updates the
// shared state and points window "main" at the backend or at the local
// status page; questions become native dialogs. Called on the controller
// thread; the work on widgets is posted to the UI thread, and only
// `confirm` waits for it (the controller may wait for the UI, never the
// other way round).
#pragma once

#include "app.h"
#include "controller.h"
#include "notifier.h"

namespace corvane::desktop::shell {

class ShellUi final : public Ui {
 public:
  // On the UI thread.
  explicit ShellUi(App& app) : app_(app), notifier_(app) {}
  void phase_changed(const Phase& phase, const std::string& tray_status) override;
  bool confirm(const Dialog& dialog) override;
  // UI thread: the notification feed ends with its connection.
  void close_feeds() { notifier_.close(); }

 private:
  App& app_;
  Notifier notifier_;
};

}  // namespace corvane::desktop::shell
