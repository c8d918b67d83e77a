// Showing an item in the file manager, against a file manager of our own on a private bus.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;

// Runs a private dbus-daemon with a recording file manager on it, points this process's session
// bus at that daemon, and checks which URIs the fs_reveal command asks to have shown. The test
// thread starts the daemon and connects to it. A second thread runs a GLib main loop that answers
// ShowItems calls while the test thread is busy inside the command. The recorded URIs pass between
// the two threads under a mutex. The bus address has to be in the environment before the process
// first asks GIO for its session bus, because that connection is shared.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

// A session bus of its own, with a file manager that records what it was asked to show.
class FakeFileManager {
 public:
  // Returns true only once the thread has registered its object and finished its name request, so
  // the caller may use the bus at once. A failed pipe, a daemon that prints no address or a
  // refused connection gives false, and the destructor then releases whatever had been set up.
  bool start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = ::fork();
    // The child's standard output becomes the pipe, which is where --print-address=1 writes. If
    // the exec fails, the child exits with 127 and the pipe closes with nothing in it.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) ::dup2(null_fd, 2);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end is already closed, so a daemon that dies early gives end
    // of file here instead of a read that blocks for good.
    FILE* f = ::fdopen(out[0], "r");
    char line[1024] = {0};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    address_ = line;
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();

    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn_) {
      g_error_free(err);
      return false;
    }
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    // What the thread signals with belongs to the object, which outlives the thread: the
    // thread may still be inside the notify when the wait below has already returned.
    std::unique_lock lock(ready_mu_);
    // GIO delivers calls on an object to the context that was the thread's default when the object
    // was registered, so the push must come before the registration. The starting thread still
    // holds ready_mu_, which it gives up only inside the wait below.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The name is claimed after the object exists, so a caller who finds the name also finds its
      // method. The call waits at most 5000 ms.
      GVariant* r = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      if (r) g_variant_unref(r);
      g_dbus_node_info_unref(info);
      {
        std::lock_guard l(ready_mu_);
        ready_ = true;
      }
      ready_cv_.notify_all();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    ready_cv_.wait(lock, [this] { return ready_; });
    return true;
  }

  // The loop is stopped and the thread joined before the loop, context and connection they use are
  // released; the daemon goes last and is reaped. Each part is tested first because start() may
  // have given up midway.
  ~FakeFileManager() {
    if (loop_) {
      g_main_loop_quit(loop_);
      if (thread_.joinable()) thread_.join();
      g_main_loop_unref(loop_);
      g_main_context_unref(ctx_);
    }
    if (conn_) g_object_unref(conn_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& address() const { return address_; }
  std::vector<std::string> shown() const {
    std::lock_guard l(mu_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string(method) == "ShowItems") {
      GVariantIter* it = nullptr;
      const gchar* startup = nullptr;
      // The format allocates an iterator for the array but only borrows the strings from params,
      // so the iterator alone is freed.
      g_variant_get(params, "(as&s)", &it, &startup);
      const gchar* uri = nullptr;
      std::lock_guard l(self->mu_);
      while (g_variant_iter_next(it, "&s", &uri)) self->shown_.push_back(uri);
      g_variant_iter_free(it);
    }
    // The reply goes out after the URIs are stored, so a caller that waits for it can read them
    // through shown() straight away.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  // Stays -1 when no child was forked; the destructor signals only positive ids, since kill()
  // treats 0 and -1 as groups of processes.
  pid_t pid_ = -1;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex ready_mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
};

class FsReveal : public tvtest::Sandbox {};

TEST_F(FsReveal, TheFileManagerIsAskedToShowTheItemItself) {
  FakeFileManager fm;
  ASSERT_TRUE(fm.start()) << "dbus-daemon did not start";
  // GIO keeps one session bus per process (while it is referenced): it must be ours, and it
  // must not end the test process when the private bus goes away after the test.
  struct BusGuard {
    std::string old_address;
    bool had_old = false;
    GDBusConnection* bus = nullptr;
    // The guard is declared after fm and so is destroyed first: the environment is restored and
    // the bus reference dropped while the daemon is still running.
    ~BusGuard() {
      if (had_old) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address.c_str(), 1);
      else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      if (bus) g_object_unref(bus);
    }
  } guard;
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    guard.had_old = true;
    guard.old_address = old;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", fm.address().c_str(), 1);
  guard.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (guard.bus) g_dbus_connection_set_exit_on_close(guard.bus, FALSE);
  // The address the daemon printed carries its guid, and the connection reports the guid of the
  // server it reached, so a match proves that both are the same bus.
  const bool ours = guard.bus && fm.address().find(std::string("guid=") +
                                                   g_dbus_connection_get_guid(guard.bus)) != std::string::npos;
  if (!ours) GTEST_SKIP() << "this process reached another session bus earlier; run the test on its own";

  const fs::path dir = home / "with space";
  fs::create_directories(dir);
  tvtest::write_text(dir / "report.pdf", "x");
  fs::create_symlink("report.pdf", dir / "link");
  auto a = call("fs_reveal", {{"path", (dir / "report.pdf").string()}});
  ASSERT_TRUE(a.ok) << a.value;
  a = call("fs_reveal", {{"path", (dir / "link").string()}});
  ASSERT_TRUE(a.ok) << a.value;
  // The space is escaped as %20, and the link is shown under its own name rather than as the
  // report.pdf it points to.
  EXPECT_EQ(fm.shown(), (std::vector<std::string>{"file://" + home.string() + "/with%20space/report.pdf",
                                                  "file://" + home.string() + "/with%20space/link"}));
}

}  // namespace
