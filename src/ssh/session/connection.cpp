#include "ssh/session/connection.hpp"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tv {

namespace {

std::atomic<int> g_live_threads{0};
std::atomic<int> g_live_connections{0};

// How long the I/O thread sleeps at most: often enough for keep-alive ticks, and a short nap
// while a reader waits for its consumer.
constexpr int kIdlePollMs = 1000;
constexpr int kBackedUpPollMs = 2;

}  // namespace

std::string ssh_error_text(ssh_session s) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  if (!e || !*e) return "the connection is closed";
  return e;
}

void ssh_session_release(ssh_session s, bool goodbye) {
  // libssh forgets a socket it was handed through SSH_OPTIONS_FD at the disconnect without
  // closing it; remember which socket it is and close it once libssh is done, unless libssh
  // did (then the number may already name another file).
  const int sock = ssh_get_fd(s);
  struct stat before {};
  const bool have_sock = sock >= 0 && ::fstat(sock, &before) == 0;
  if (goodbye && ssh_is_connected(s)) {
    ssh_set_blocking(s, 1);
    ssh_disconnect(s);  // SSH_DISCONNECT_BY_APPLICATION
  }
  ssh_free(s);
  struct stat now {};
  if (have_sock && ::fstat(sock, &now) == 0 && now.st_ino == before.st_ino && now.st_dev == before.st_dev)
    ::close(sock);
}

int SshConnection::live_threads() { return g_live_threads.load(); }
int SshConnection::live_connections() { return g_live_connections.load(); }

std::shared_ptr<SshConnection> SshConnection::start(ssh_session session, ConnectionSettings settings) {
  std::shared_ptr<SshConnection> c(new SshConnection(session, settings));
  ++g_live_threads;
  c->thread_ = std::thread([c] { c->run(); });
  return c;
}

SshConnection::SshConnection(ssh_session session, ConnectionSettings settings)
    : session_(session), settings_(settings) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ++g_live_connections;
}

SshConnection::~SshConnection() {
  // The I/O thread holds a reference while it runs, so it has ended by now.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  --g_live_connections;
}

void SshConnection::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void SshConnection::enqueue(std::function<bool(ssh_session)> op) {
  bool run_now_closed = false;
  {
    std::lock_guard lock(mu_);
    if (closed_.load()) {
      run_now_closed = true;
    } else {
      incoming_.push_back(std::move(op));
    }
  }
  if (run_now_closed) {
    op(nullptr);
    return;
  }
  wake();
}

void SshConnection::add_reader(std::shared_ptr<ChannelReader> reader) {
  bool ended = false;
  {
    std::lock_guard lock(mu_);
    if (closed_.load()) {
      ended = true;
    } else {
      new_readers_.push_back(reader);
    }
  }
  if (ended) {
    reader->connection_ended();
    return;
  }
  wake();
}

void SshConnection::disconnect_now() {
  {
    std::lock_guard lock(mu_);
    stop_requested_ = true;
  }
  wake();
}

asio::awaitable<void> SshConnection::disconnect() {
  // The disconnect message is sent by the I/O thread as it ends; this waits until it has
  // taken the request (or the connection had already ended).
  Step<bool> step = [this](ssh_session s) -> std::optional<Result<bool>> {
    if (s) {
      std::lock_guard lock(mu_);
      stop_requested_ = true;
    }
    return Result<bool>(true);
  };
  (void)co_await call<bool>(std::move(step));
  wake();
}

void SshConnection::keepalive_tick() {
  // Sent when nothing has come from the server for one interval; the connection is given up
  // after the count limit of such intervals in a row.
  if (keepalives_unanswered_ >= settings_.keepalive_count_max) {
    stop_requested_ = true;  // the connection is dead: end without a goodbye
    closed_.store(true);
    return;
  }
  ++keepalives_unanswered_;
  ssh_send_keepalive(session_);
}

void SshConnection::run() {
  auto self = shared_from_this();
  ssh_counter_struct rcount{};
  ssh_set_counters(session_, nullptr, &rcount);
  ssh_set_blocking(session_, 0);
  ssh_event event = ssh_event_new();
  ssh_event_add_session(event, session_);
  ssh_event_add_fd(
      event, wake_fd_, POLLIN,
      [](socket_t fd, int, void*) -> int {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(fd, &v, sizeof v);
        return 0;
      },
      nullptr);

  const auto interval = std::chrono::seconds(settings_.keepalive_interval_s);
  auto next_tick = std::chrono::steady_clock::now() + interval;
  std::uint64_t last_in = rcount.in_bytes;
  bool graceful = true;

  for (;;) {
    {
      std::lock_guard lock(mu_);
      for (auto& op : incoming_) active_.push_back(std::move(op));
      incoming_.clear();
      for (auto& r : new_readers_) readers_.push_back(std::move(r));
      new_readers_.clear();
      if (stop_requested_) break;
    }
    // Packets libssh takes from the socket during this turn's own channel calls may hold data
    // for any channel, also one already served this turn.
    const std::uint64_t packets_before = rcount.in_packets;
    // Steps run until done; those still waiting stay for the next turn.
    for (std::size_t i = 0; i < active_.size();) {
      if (active_[i](session_)) {
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    bool backed_up = false;
    bool more = false;
    for (std::size_t i = 0; i < readers_.size();) {
      if (!readers_[i]->poll(session_)) {
        readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        backed_up = backed_up || readers_[i]->backed_up();
        more = more || readers_[i]->more_ready();
        ++i;
      }
    }
    more = more || rcount.in_packets != packets_before;
    received_bytes_.store(rcount.in_bytes);
    if (!ssh_is_connected(session_)) {
      graceful = false;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (rcount.in_bytes != last_in) {
      last_in = rcount.in_bytes;
      keepalives_unanswered_ = 0;
      next_tick = now + interval;
    } else if (now >= next_tick) {
      keepalive_tick();
      next_tick = now + interval;
      if (closed_.load()) {
        graceful = false;
        break;
      }
    }
    int timeout = kIdlePollMs;
    if (backed_up || !active_.empty()) timeout = kBackedUpPollMs;
    // Never sleep while libssh may hold data for a reader: only a socket event would end it.
    if (more) timeout = 0;
    const auto until_tick = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count();
    if (until_tick < timeout) timeout = static_cast<int>(std::max<long long>(until_tick, 0));
    if (ssh_event_dopoll(event, timeout) == SSH_ERROR && !ssh_is_connected(session_)) {
      graceful = false;
      break;
    }
  }

  {
    std::lock_guard lock(mu_);
    closed_.store(true);
  }
  // The session leaves the event before the goodbye, so libssh closes its socket again.
  ssh_event_remove_session(event, session_);
  ssh_event_remove_fd(event, wake_fd_);
  ssh_event_free(event);
  end_all();
  ssh_set_counters(session_, nullptr, nullptr);
  ssh_session_release(session_, graceful);
  session_ = nullptr;
  --g_live_threads;
}

void SshConnection::end_all() {
  // Everything still waiting finishes with "closed"; operations queued meanwhile too.
  for (;;) {
    std::vector<std::function<bool(ssh_session)>> ops;
    std::vector<std::shared_ptr<ChannelReader>> readers;
    {
      std::lock_guard lock(mu_);
      for (auto& op : incoming_) ops.push_back(std::move(op));
      incoming_.clear();
      for (auto& r : new_readers_) readers.push_back(std::move(r));
      new_readers_.clear();
    }
    for (auto& op : active_) ops.push_back(std::move(op));
    active_.clear();
    for (auto& r : readers_) readers.push_back(std::move(r));
    readers_.clear();
    if (ops.empty() && readers.empty()) break;
    for (auto& op : ops) op(nullptr);
    for (auto& r : readers) r->connection_ended();
  }
}

}  // namespace tv
