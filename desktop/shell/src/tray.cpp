/*
 * Builds the status area icon and its menu with libayatana-appindicator and turns clicks into
 * calls on the app. Each entry carries its identifier as object data, and a shared activate
 * handler hands it to handle_menu_event, which picks the action. create leaves the status and
 * update items in the shared state, where apply finds the status item to relabel it. is_visible
 * tells the window's close hook whether hiding the window leaves the user a way back.
 */
#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "log.h"

namespace corvane::desktop::shell::tray {

namespace {

constexpr char kTarget[] = "corvane_desktop::tray";
constexpr char kIdKey[] = "corvane-id";

// The icon lives as long as the program; set once on the UI thread.
AppIndicator* g_indicator = nullptr;

GtkWidget* entry(GtkWidget* menu, App& app, const char* id, const char* text, bool enabled) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  // The item owns this copy and frees it with g_free, so `id` need not outlive the call.
  g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id), g_free);
  gtk_widget_set_sensitive(item, enabled);
  // The handler keeps a plain pointer to `app`, which must therefore outlive the menu.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                     const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
                     handle_menu_event(*static_cast<App*>(data), id ? id : "");
                   }),
                   &app);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

}  // namespace

std::expected<void, std::string> create(App& app) {
  GtkWidget* menu = gtk_menu_new();
  // Insensitive, so it shows text but cannot be clicked.
  GtkWidget* status = entry(menu, app, "status", "Corvane", false);
  GtkWidget* update = nullptr;
  if (app.updates_supported) update = entry(menu, app, "update", "Check for updates…", true);
  separator(menu);
  entry(menu, app, "open", "Open Corvane", true);
  entry(menu, app, "logs", "Open logs folder", true);
  separator(menu);
  entry(menu, app, "quit", "Quit Corvane", true);
  gtk_widget_show_all(menu);

  const gchar* icon = gtk_window_get_default_icon_name();
  if (!icon) {
    log::warn(kTarget, "no default window icon; tray not created");
    // No item has been put in the shared state yet, so destroying the menu leaves no dangling
    // pointers there.
    gtk_widget_destroy(menu);
    return {};
  }
  AppIndicator* indicator =
      app_indicator_new(std::string(kId).c_str(), icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    log::warn(kTarget, "tray icon not created: the indicator could not be built");
    gtk_widget_destroy(menu);
    return {};
  }
  if (app.icon_theme) app_indicator_set_icon_theme_path(indicator, app.icon_theme->c_str());
  app_indicator_set_title(indicator, "Corvane");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // A new indicator is passive, that is hidden, until it is made active.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Set only after the icon is complete; until then is_visible answers false.
  g_indicator = indicator;

  app.state->tray_status_item.set(status);
  if (update) app.state->update_items.with([&](auto& items) { items.push_back(update); });
  return {};
}

void handle_menu_event(App& app, std::string_view id) {
  if (id == "update") {
    if (app.updates) (void)app.updates->send(update::event::Check{.manual = true});
  } else if (id == "open") {
    focus_main(app);
  } else if (id == "logs") {
    (void)open_logs(app);
  } else if (id == "quit") {
    request_exit(app);
  }
}

void apply(UiState& state, const std::string& text) {
  state.tray_status_item.with([&](GtkWidget* item) {
    if (item) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
  });
}

bool is_visible(App&) {
  if (!g_indicator || std::string_view(app_indicator_get_id(g_indicator)) != kId) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // The call blocks the UI thread for at most 500 ms; a timeout or error gives no reply and counts
  // as not visible.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace corvane::desktop::shell::tray
