/*
 * Tests the tray's hide policy and menu as plain function calls, then a live tray over a D-Bus
 * session bus. There FakeWatcher plays the desktop's side on its own thread and connection, and
 * ReadMenu asks for the menu as a host would. The tray answers from the test's own thread, so that
 * thread has to keep pumping it: PumpUntil waits for a state, and WhilePumping moves a blocking
 * call to another thread meanwhile. Commands caused by clicks are collected afterwards with
 * TakeTrayCommands.
 */
#include "platform/tray/Tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// GTK, GLib and the libraries under them keep process-wide caches for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its fixed name. Each line is a pattern, and a leak with a
    // matching module or function anywhere in its allocation stack goes unreported.
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libatk\n"
           "leak:libharfbuzz.so\nleak:libayatana\nleak:libdbusmenu\nleak:libgdk_pixbuf\n";
}

namespace {

// A hidden window needs a tray icon to bring it back, so without a host hiding turns into
// minimising.
TEST(TrayPolicy, WithoutATrayHostTheWindowStaysReachable) {
    EXPECT_EQ(Platform::HideActionFor(true), Platform::HideAction::Hide);
    EXPECT_EQ(Platform::HideActionFor(false), Platform::HideAction::Minimise);
    struct Case {
        bool hideOnStartup, tray, hidden;
    };
    // Hidden only when both hold: {true, false}, a wish to start hidden but no tray, still shows
    // the window.
    for (const Case& c :
         std::vector<Case>{{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}})
        EXPECT_EQ(Platform::StartsHidden(c.hideOnStartup, c.tray), c.hidden) << c.hideOnStartup << c.tray;
}

TEST(TrayMenu, ToggleTextFollowsTheWindowAndQuitComesLast) {
    // Both states use the same toggle command and differ only in its text, so whoever handles the
    // command must know the window's state.
    for (const bool shown : {true, false}) {
        const std::vector<Platform::TrayMenuItem> menu = Platform::BuildTrayMenu(shown, "Hide", "Open", "Quit");
        // Stops the test here, as the indexing below would run past a shorter menu.
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_EQ(menu[0].command, Platform::kTrayToggleCommand);
        EXPECT_EQ(menu[0].text, shown ? "Hide" : "Open");
        EXPECT_EQ(menu[1].command, 0);  // separator
        EXPECT_EQ(menu[2].command, Platform::kTrayQuitCommand);
        EXPECT_EQ(menu[2].text, "Quit");
    }
}

// ---- against a private session bus (the test runs under dbus-run-session and Xvfb)

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The smallest StatusNotifierWatcher a tray host provides, on its own thread and connection: it
// records the items that register and says whether a host is there.
class FakeWatcher {
public:
    // The thread starts in the body, not in the initialiser list, because Run uses members
    // declared after thread_. Waiting for either flag means the name is requested and decided
    // before a test goes on; failed_ keeps a refused name or a missing bus from blocking here for
    // ever.
    explicit FakeWatcher(bool hostRegistered) : host_(hostRegistered) {
        thread_ = std::thread([this] { Run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return owned_ || failed_; });
    }
    // Quitting the loop lets Run go on to close its connection. The bus then releases the
    // watcher's name, which is how a test makes the host go away.
    ~FakeWatcher() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    // Stays true once the name was acquired: a later loss sets only failed_.
    bool Owned() const { return owned_; }
    // "sender/path" of each registered item.
    std::vector<std::string> Items() {
        // Returns a copy, since the watcher's thread may append at any moment.
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    void Run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers callbacks to the context that is the thread's default when the object and
        // name are registered. Without this push they would go to the global one, which this loop
        // does not run.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // A connection of its own instead of the shared one from g_bus_get, so closing it below
        // takes nothing else down. The message bus flag makes GDBus say hello and get a unique
        // name.
        GDBusConnection* bus = address == nullptr
                                   ? nullptr
                                   : g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, &error);
        g_clear_error(&error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        if (bus != nullptr) {
            // No setter, as the properties in kWatcherXml are read-only.
            static const GDBusInterfaceVTable vtable = {&FakeWatcher::OnCall, &FakeWatcher::OnGet, nullptr, {}};
            // The object is in place before the name is requested, so a client that reacts to the
            // name at once finds something to call.
            g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         &FakeWatcher::OnOwned, &FakeWatcher::OnLost, this, nullptr);
            g_main_loop_run(loop_);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        } else {
            Signal([this] { failed_ = true; });
        }
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    // Changes state under the lock the constructor waits with, so a wake-up cannot fall between
    // its check and its sleep.
    template <typename F>
    void Signal(F change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    static void OnOwned(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakeWatcher*>(self)->Signal([self] { static_cast<FakeWatcher*>(self)->owned_ = true; });
    }
    // GLib calls this also when the name could not be had in the first place, not just when it is
    // taken away later.
    static void OnLost(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakeWatcher*>(self)->Signal([self] { static_cast<FakeWatcher*>(self)->failed_ = true; });
    }
    static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* item = nullptr;
            g_variant_get(parameters, "(&s)", &item);
            // An item may register with an object path or a service name. A path says nothing
            // about its owner, so the sender goes in front: ":1.7" and "/org/x" give ":1.7/org/x".
            // Other text is kept as it came.
            const std::string entry =
                item != nullptr && item[0] == '/' ? std::string(sender) + item : std::string(item);
            self->Signal([self, entry] { self->items_.push_back(entry); });
        }
        // Each invocation needs its reply or the caller waits until its timeout. The methods have
        // no out arguments, hence null.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        // Needs no lock: host_ is set before the thread starts and not changed after.
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(self->host_);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // What remains is RegisteredStatusNotifierItems, which reads as an empty list even after
        // items registered; the tests look at Items() instead.
        return g_variant_new_strv(nullptr, 0);
    }

    bool host_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false;
    bool failed_ = false;
    std::vector<std::string> items_;
};

// Pumps the tray until the condition holds; the bound only catches a hang.
template <typename Condition>
bool PumpUntil(Platform::Tray& tray, Condition condition) {
    // 60000 rounds with a 2 ms sleep are at least two minutes.
    for (int i = 0; i < 60000 && !condition(); ++i) {
        Platform::PumpTray(tray);
        g_usleep(2000);
    }
    // Asks once more after the loop, so a condition must still hold when called again after
    // success. Those that take commands therefore collect them in a vector outside.
    return condition();
}

// A connection of its own, so blocking calls from another thread never wait on the main context
// the tray answers from.
GDBusConnection* OpenPrivateConnection() {
    // Null without an address or when connecting fails; otherwise the caller owns the reference.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return nullptr;
    return g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// A menu item's id, as needed to click it, and its text, empty for an item without a label
// property.
struct MenuEntry {
    int32_t id;
    std::string label;
};

// The tray item's menu as a tray host reads it: the item's "Menu" object, then its layout.
std::vector<MenuEntry> ReadMenu(GDBusConnection* bus, const std::string& service, const std::string& itemPath,
                                std::string& menuPath) {
    // Blocks on two calls that the tray must answer, so run it through WhilePumping. If either
    // fails the list comes back empty, and menuPath is set only once the first has succeeded.
    std::vector<MenuEntry> entries;
    GVariant* menu =
        g_dbus_connection_call_sync(bus, service.c_str(), itemPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    if (menu == nullptr) return entries;
    // Properties.Get wraps its value in a variant, which has to be opened before the path can be
    // read.
    GVariant* boxed = nullptr;
    g_variant_get(menu, "(v)", &boxed);
    menuPath = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(menu);
    const char* const noProperties[] = {nullptr};
    // Asks from the root item 0, to any depth (-1), with an empty name list, which stands for all
    // properties.
    GVariant* layout = g_dbus_connection_call_sync(bus, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                                   "GetLayout", g_variant_new("(ii^as)", 0, -1, noProperties), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    if (layout == nullptr) return entries;
    // The reply is a revision and the root item; an item is its id, its properties and its
    // children, so child 2 of the root is the list.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_child_value(children, i);
        // Children come boxed in variants, unlike the root.
        GVariant* item = g_variant_get_variant(child);
        int32_t id = 0;
        GVariant* properties = nullptr;
        g_variant_get_child(item, 0, "i", &id);
        properties = g_variant_get_child_value(item, 1);
        const gchar* label = nullptr;
        if (!g_variant_lookup(properties, "label", "&s", &label)) label = "";
        // The label points into properties, so it is copied into the entry before the unref below.
        entries.push_back({id, label});
        g_variant_unref(properties);
        g_variant_unref(item);
        g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return entries;
}

// Runs work on its own thread while the tray is pumped; the bound only catches a hang.
template <typename Work>
auto WhilePumping(Platform::Tray& tray, Work work) {
    // The async policy is forced because a deferred task would never report ready to wait_for.
    // Calling work directly would block the thread the tray answers from until the call timed out.
    auto result = std::async(std::launch::async, work);
    for (int i = 0; i < 60000 && result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
        Platform::PumpTray(tray);
        g_usleep(2000);
    }
    return result.get();
}

// Skipping in SetUp keeps the test body from running at all, so the tests pass over machines
// without a bus or display.
class TrayOnSessionBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a private session bus and a display (run through its CTest entry)";
    }
};

TEST_F(TrayOnSessionBus, RegistersWithTheWatcherAndFollowsTheHost) {
    Platform::Tray tray;
    // The tray exists before any watcher, so it has to notice one that appears later and register
    // then.
    ASSERT_TRUE(Platform::CreateTray(tray, "Korvane", "audio-card"));
    EXPECT_FALSE(Platform::TrayHostPresent(tray));  // nobody shows tray icons yet

    {
        // The block bounds the watcher's life: leaving it removes the host for the last check.
        FakeWatcher watcher(true);
        ASSERT_TRUE(watcher.Owned());
        EXPECT_TRUE(PumpUntil(tray, [&] { return Platform::TrayHostPresent(tray); }));
        ASSERT_TRUE(PumpUntil(tray, [&] { return !watcher.Items().empty(); }));
        const std::string registered = watcher.Items()[0];
        // The name given to CreateTray ends the object path in lower case.
        EXPECT_NE(registered.find("/org/ayatana/NotificationItem/korvane"), std::string::npos) << registered;

        // The menu reaches the host with its texts, and a click comes back as the item's command.
        Platform::SetTrayMenu(tray, Platform::BuildTrayMenu(true, "Hide", "Open", "Quit"));
        // Splits at the first slash: ":1.7/org/x" gives the service ":1.7" and the path "/org/x".
        const std::string service = registered.substr(0, registered.find('/'));
        const std::string itemPath = registered.substr(registered.find('/'));
        GDBusConnection* bus = OpenPrivateConnection();
        ASSERT_NE(bus, nullptr);
        std::string menuPath;
        const std::vector<MenuEntry> entries =
            WhilePumping(tray, [&] { return ReadMenu(bus, service, itemPath, menuPath); });
        // The separator counts as an entry, so Quit is at index 2.
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].label, "Hide");
        EXPECT_EQ(entries[2].label, "Quit");
        EXPECT_TRUE(WhilePumping(tray, [&] {
            // The reply only shows that the click was delivered; the command it causes is fetched
            // below.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", entries[2].id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            return reply != nullptr;
        }));
        std::vector<int> commands;
        EXPECT_TRUE(PumpUntil(tray, [&] {
            for (int command : Platform::TakeTrayCommands(tray)) commands.push_back(command);
            return !commands.empty();
        }));
        // Compares the whole list, so a click reported twice fails too.
        EXPECT_EQ(commands, std::vector<int>{Platform::kTrayQuitCommand});

        // A middle click on the icon acts as the show/hide item.
        EXPECT_TRUE(WhilePumping(tray, [&] {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, service.c_str(), itemPath.c_str(), "org.kde.StatusNotifierItem", "SecondaryActivate",
                g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            return reply != nullptr;
        }));
        // Emptied so that the Quit from before cannot satisfy the next wait.
        commands.clear();
        EXPECT_TRUE(PumpUntil(tray, [&] {
            for (int command : Platform::TakeTrayCommands(tray)) commands.push_back(command);
            return !commands.empty();
        }));
        EXPECT_EQ(commands, std::vector<int>{Platform::kTrayToggleCommand});
        g_object_unref(bus);
    }
    // The host went away: hiding must minimise again.
    EXPECT_TRUE(PumpUntil(tray, [&] { return !Platform::TrayHostPresent(tray); }));
    Platform::DestroyTray(tray);
}

// The watcher's name is on the bus but its host property is false, so owning the name alone must
// not count as a tray.
TEST_F(TrayOnSessionBus, AWatcherWithoutAHostIsNoTray) {
    FakeWatcher watcher(false);
    ASSERT_TRUE(watcher.Owned());
    Platform::Tray tray;
    ASSERT_TRUE(Platform::CreateTray(tray, "Korvane", "audio-card"));
    // One pump instead of PumpUntil, as no change is expected that could be waited for.
    Platform::PumpTray(tray);
    EXPECT_FALSE(Platform::TrayHostPresent(tray));
    Platform::DestroyTray(tray);
}

}  // namespace
