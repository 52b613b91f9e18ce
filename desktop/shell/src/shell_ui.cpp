/*
 * Updates the shared state first and posts the matching widget work second, so a task finds the
 * new state when it runs. The window tasks hold App by reference, which must outlive them. A
 * dialog's answer returns to the waiting controller thread through a channel whose sender belongs
 * to the dialog.
 */
#include "shell_ui.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "navigation.h"
#include "tray.h"

namespace corvane::desktop::shell {

void ShellUi::phase_changed(const Phase& phase, const std::string& tray_status) {
  app_.state->snapshot.set(status_view(phase));
  post([state = app_.state, tray_status] { tray::apply(*state, tray_status); });
  // Comes before the quitting check, so that a phase change during shutdown still ends the feed.
  notifier_.follow(phase);
  if (app_.quitting->load()) return;
  if (!app_.window) return;
  if (const auto* ready = std::get_if<Phase::Ready>(&phase.value)) {
    // nav first: the navigation hook and a TLS error of the new load see the new target.
    app_.state->nav->set(ready->target.url_base());
    post([&app = app_, target = ready->target] { open_backend(app, target); });
  } else {
    app_.state->nav->set(std::nullopt);
    post([&app = app_] {
      const char* current = webkit_web_view_get_uri(app.view);
      const auto url = Url::parse(current ? current : "");
      // A page that counts as in-app without any backend stays, instead of being reloaded at each
      // further phase.
      if (url && classify_navigation(*url, std::nullopt) == Navigation::InApp) return;
      webkit_web_view_load_uri(app.view, std::string(kLocalRoot).c_str());
    });
  }
}

// On the UI thread this would wait for ever, because the task it posts could not run.
bool ShellUi::confirm(const Dialog& dialog) {
  auto [tx, rx] = channel<bool>();
  post([&app = app_, dialog, tx = std::move(tx)]() mutable {
    GtkWidget* d = native_dialog(app, dialog);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    auto* answer = new Sender<bool>(std::move(tx));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          static_cast<Sender<bool>*>(data)->send(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        answer, +[](gpointer data, GClosure*) { delete static_cast<Sender<bool>*>(data); }, GConnectFlags{});
    gtk_widget_show(d);
  });
  // Closed without an answer (the program ends): not confirmed.
  return rx.recv().value_or(false);
}

}  // namespace corvane::desktop::shell
