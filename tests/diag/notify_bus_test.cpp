// The libnotify facility against a fake notification server on a private session bus.
#include <gio/gio.h>
#include <libnotify/notify.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "app/process.hpp"
#include "diag/notify.hpp"
#include "support/sandbox.hpp"

namespace {

// Checks that a notification shown through libnotify arrives at a notification service with the
// right application name, title and body. The test starts a private bus daemon, points the session
// bus variable at it, and registers a small service there that records Notify calls. That service
// runs on its own thread and main context, while the test thread sends the notification and waits
// for the record. The environment must be switched before libnotify first connects, and the
// service must own its name before anything is shown.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Records Notify calls: application name, summary (title) and body.
struct FakeServer {
  // Guards calls, which the loop thread fills and the test thread reads.
  std::mutex mu;
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
};

// Runs on the loop thread for every method of the interface. Each branch sends a reply, since a
// caller left without one would wait until its own timeout.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer user) {
  auto* server = static_cast<FakeServer*>(user);
  const std::string m = method;
  if (m == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // "&s" lends a pointer into params without copying; the strings stored in calls are copies, so
    // they outlive the message.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    {
      std::lock_guard lock(server->mu);
      server->calls.emplace_back(app, summary, body);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "tessivar-tests", "1", "1.2"));
  } else {
    // A null value replies with an empty tuple, which fits CloseNotification, the one remaining
    // method, as it returns nothing.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

TEST(DiagNotifyBus, LibnotifyReachesTheNotificationService) {
  // --nofork keeps the daemon as the direct child, and --print-address makes it write the bus
  // address as a line on its standard output.
  auto started = tv::spawn_captured("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
  auto* child = std::get_if<tv::ChildProcess>(&started);
  if (!child) GTEST_SKIP() << "dbus-daemon could not be started";
  // The descriptor now belongs to the test, which closes it after reading the first line.
  const int out = child->release_stdout();
  std::string address;
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') address.push_back(c);
  ::close(out);
  ASSERT_FALSE(address.empty());
  // Puts the variable back on every way out, including a failed ASSERT. The old value is copied
  // into a string because setenv may invalidate the pointer from getenv.
  struct EnvRestore {
    std::optional<std::string> old;
    EnvRestore() {
      if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old = v;
    }
    ~EnvRestore() {
      if (old) ::setenv("DBUS_SESSION_BUS_ADDRESS", old->c_str(), 1);
      else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  } restore;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  FakeServer server;
  GError* err = nullptr;
  GMainContext* ctx = g_main_context_new();
  // GDBus delivers the calls for a registered object to the context that is the thread's default
  // at registration, so this must come before the connection and the object are set up.
  g_main_context_push_thread_default(ctx);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_TRUE(conn) << (err ? err->message : "");
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  ASSERT_GT(g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                              &server, nullptr, &err),
            0u);
  GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  ASSERT_TRUE(owned) << (err ? err->message : "");
  g_variant_unref(owned);
  // The context is handed over: a thread must pop what it pushed itself, and the loop thread
  // pushes it again for its own use.
  g_main_context_pop_thread_default(ctx);

  bool stop = false;
  std::thread loop([&] {
    g_main_context_push_thread_default(ctx);
    while (!__atomic_load_n(&stop, __ATOMIC_SEQ_CST)) g_main_context_iteration(ctx, TRUE);
    g_main_context_pop_thread_default(ctx);
  });

  tv::libnotify_notifier()->show("Tessivar", "web stopped responding");
  // The result is kept and asserted only after the join. Returning here would destroy a running
  // std::thread, which ends the whole process.
  const bool got = tvtest::wait_for([&] {
    std::lock_guard lock(server.mu);
    return !server.calls.empty();
  });

  // libnotify keeps its connection to this bus; let it go with the bus.
  notify_uninit();
  __atomic_store_n(&stop, true, __ATOMIC_SEQ_CST);
  // The loop may be blocked inside an iteration; waking it after the flag is set makes it return
  // and see the flag.
  g_main_context_wakeup(ctx);
  loop.join();
  ASSERT_TRUE(got);
  {
    std::lock_guard lock(server.mu);
    // The application name and the title happen to be the same text here, so both are checked
    // separately.
    EXPECT_EQ(std::get<0>(server.calls[0]), "Tessivar");
    EXPECT_EQ(std::get<1>(server.calls[0]), "Tessivar");
    EXPECT_EQ(std::get<2>(server.calls[0]), "web stopped responding");
  }
  g_dbus_node_info_unref(node);
  g_object_unref(conn);
  g_main_context_unref(ctx);
}

}  // namespace
