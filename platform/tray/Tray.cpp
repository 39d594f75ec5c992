/*
 * Shows a status icon with a menu through libayatana-appindicator, and tracks over D-Bus whether a
 * host is there to display it. GLib callbacks write into the TrayState that Tray holds, and
 * PumpTray gives them their turn by iterating the default main context. Menu clicks queue command
 * numbers there until TakeTrayCommands collects them. A caller with its own poll loop uses
 * AddTrayPollFds before sleeping and PumpTray after waking. CreateTray comes first: without a
 * state, the other functions taking a Tray do nothing or return false or an empty list.
 */
#include "platform/tray/Tray.h"

#include <gtk/gtk.h>
#include <algorithm>
#include <libayatana-appindicator/app-indicator.h>

namespace Platform {

// The callbacks receive this object's raw address, so it must stay in place and outlive the watch,
// the subscription and the menu items that point to it.
struct TrayState {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GDBusConnection* bus = nullptr;
    guint watch = 0;
    guint subscription = 0;
    bool watcherPresent = false;
    bool hostRegistered = false;
    std::vector<TrayMenuItem> shown;
    std::vector<int> commands;
};

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The watcher's IsStatusNotifierHostRegistered property; false when it cannot be read.
bool QueryHostRegistered(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    // No answer within two seconds, or no watcher running (the call does not start one), ends here
    // and counts as no host.
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // The reply is a tuple around a variant; unpacking it yields a reference of its own, so both
    // are released below.
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool registered = boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(boxed) != FALSE;
    if (boxed != nullptr) g_variant_unref(boxed);
    g_variant_unref(reply);
    return registered;
}

void OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* state = static_cast<TrayState*>(data);
    state->watcherPresent = true;
    // Asked afresh, because a host may have registered before this watcher was noticed, and no
    // further signal would tell of it.
    state->hostRegistered = QueryHostRegistered(bus);
}

void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* state = static_cast<TrayState*>(data);
    state->watcherPresent = false;
    state->hostRegistered = false;
}

// A host that registers later announces it with this signal of the watcher.
void OnWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                     gpointer data) {
    auto* state = static_cast<TrayState*>(data);
    // The subscription names no member, so the watcher's other signals arrive here too and are
    // passed over.
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) state->hostRegistered = true;
}

// One per clickable item, owned by its signal connection: FreeTarget deletes it when the item is
// destroyed.
struct CommandTarget {
    TrayState* state;
    int command;
};

void OnMenuItem(GtkMenuItem*, gpointer data) {
    auto* target = static_cast<CommandTarget*>(data);
    target->state->commands.push_back(target->command);
}

void FreeTarget(gpointer data, GClosure*) { delete static_cast<CommandTarget*>(data); }

void Release(TrayState& state) {
    // The watch and the subscription go first, so their callbacks no longer reach the state during
    // teardown; unsubscribing needs the bus, which is therefore dropped after them.
    if (state.watch != 0) g_bus_unwatch_name(state.watch);
    state.watch = 0;
    if (state.subscription != 0) g_dbus_connection_signal_unsubscribe(state.bus, state.subscription);
    state.subscription = 0;
    if (state.indicator != nullptr) {
        app_indicator_set_status(state.indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(state.indicator);
        state.indicator = nullptr;
    }
    if (state.menu != nullptr) {
        gtk_widget_destroy(state.menu);
        g_object_unref(state.menu);
        state.menu = nullptr;
    }
    if (state.bus != nullptr) g_object_unref(state.bus);
    state.bus = nullptr;
    // Let the unregistration leave before GTK goes quiet.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {}
}

}  // namespace

// A hidden window needs the tray to bring it back, so without one it is minimised.
HideAction HideActionFor(bool trayAvailable) { return trayAvailable ? HideAction::Hide : HideAction::Minimise; }

bool StartsHidden(bool hideOnStartup, bool trayAvailable) { return hideOnStartup && trayAvailable; }

std::vector<TrayMenuItem> BuildTrayMenu(bool windowShown, const std::string& hideText, const std::string& openText,
                                        const std::string& quitText) {
    // Command 0 marks the separator, so a shown window gives hide, separator, quit.
    return {{kTrayToggleCommand, windowShown ? hideText : openText}, {0, {}}, {kTrayQuitCommand, quitText}};
}

bool CreateTray(Tray& tray, const std::string& title, const std::string& iconName) {
    tray.state.reset();
    // GTK would switch the process to the user's locale, changing how numbers are printed and read.
    static const bool gtkStarted = [] {
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    // GTK's start is tried once per process, so a failure is remembered and repeats on each later
    // call.
    if (!gtkStarted) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    auto state = std::make_shared<TrayState>();
    state->bus = bus;
    // Known at once, so a hidden start can be decided before the loop runs.
    state->hostRegistered = QueryHostRegistered(bus);
    // Only a running watcher can have answered yes; after a no, OnWatcherAppeared corrects this
    // once the loop runs.
    state->watcherPresent = state->hostRegistered;
    state->watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &OnWatcherAppeared,
                                                  &OnWatcherVanished, state.get(), nullptr);
    state->subscription =
        g_dbus_connection_signal_subscribe(bus, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &OnWatcherSignal, state.get(), nullptr);
    state->indicator = app_indicator_new("korvane", iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(state->indicator, title.c_str());
    state->menu = gtk_menu_new();
    // Sinking the floating reference makes the menu ours, so this empty placeholder stays valid
    // until SetTrayMenu or Release drops it.
    g_object_ref_sink(state->menu);
    app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray.state = std::move(state);
    return true;
}

bool TrayHostPresent(const Tray& tray) {
    return tray.state != nullptr && tray.state->watcherPresent && tray.state->hostRegistered;
}

void SetTrayMenu(Tray& tray, const std::vector<TrayMenuItem>& items) {
    if (tray.state == nullptr) return;
    TrayState& state = *tray.state;
    const bool same = items.size() == state.shown.size() &&
                      std::equal(items.begin(), items.end(), state.shown.begin(), [](const auto& a, const auto& b) {
                          return a.command == b.command && a.text == b.text;
                      });
    // A rebuild would replace a menu the user may have open.
    if (same) return;
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const TrayMenuItem& item : items) {
        GtkWidget* widget =
            item.command == 0 ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
        if (item.command != 0)
            g_signal_connect_data(widget, "activate", G_CALLBACK(&OnMenuItem), new CommandTarget{&state, item.command},
                                  &FreeTarget, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        if (first == nullptr && item.command != 0) first = widget;
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);
    app_indicator_set_menu(state.indicator, GTK_MENU(menu));
    // The icon's own click (a middle click; hosts open the menu on the others) acts as the first item.
    app_indicator_set_secondary_activate_target(state.indicator, first);
    // The old menu goes only after the indicator has the new one; destroying it also frees its
    // items' CommandTargets.
    gtk_widget_destroy(state.menu);
    g_object_unref(state.menu);
    state.menu = menu;
    state.shown = items;
}

void PumpTray(Tray& tray) {
    if (tray.state == nullptr) return;
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {}
}

void AddTrayPollFds(Tray& tray, std::vector<pollfd>& fds, int& timeoutMs) {
    if (tray.state == nullptr) return;
    GMainContext* context = g_main_context_default();
    // Prepare and query need ownership of the context; while another thread holds it, nothing is
    // added.
    if (g_main_context_acquire(context) == FALSE) return;
    gint priority = 0;
    if (g_main_context_prepare(context, &priority) != FALSE) timeoutMs = 0;  // work is ready now
    std::vector<GPollFD> polls(8);
    gint timeout = -1;
    gint count = g_main_context_query(context, priority, &timeout, polls.data(), static_cast<gint>(polls.size()));
    // The query returns the number needed, not the number stored: with 11 descriptors, the
    // eight-slot vector grows to 11 and is filled again.
    if (count > static_cast<gint>(polls.size())) {
        polls.resize(static_cast<size_t>(count));
        count = g_main_context_query(context, priority, &timeout, polls.data(), count);
    }
    g_main_context_release(context);
    for (gint i = 0; i < count && i < static_cast<gint>(polls.size()); ++i)
        fds.push_back({polls[static_cast<size_t>(i)].fd, static_cast<short>(polls[static_cast<size_t>(i)].events), 0});
    // The shorter wait wins and a negative value means no limit: -1 against GLib's 50 becomes 50,
    // 10 against 50 stays 10, and a 0 set above stays 0.
    if (timeout >= 0 && (timeoutMs < 0 || timeout < timeoutMs)) timeoutMs = timeout;
}

std::vector<int> TakeTrayCommands(Tray& tray) {
    if (tray.state == nullptr) return {};
    std::vector<int> commands;
    // Swapping empties the queue, so each click is handed out once.
    commands.swap(tray.state->commands);
    return commands;
}

void DestroyTray(Tray& tray) {
    if (tray.state == nullptr) return;
    // Release iterates the main context before it returns, so the state is let go only afterwards.
    Release(*tray.state);
    tray.state.reset();
}

}  // namespace Platform
