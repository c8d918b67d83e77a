/*
 * Gives each SSH session one shared SFTP client and opens it on demand. `sftp_session_get` finds
 * the session's slot, returns a live client if there is one, and otherwise takes the permit, looks
 * again and opens a channel through `sftp_open_on`. The permit must be released on every path
 * after `acquire`, or later callers wait forever.
 */
#include "ssh/sftp/slot.hpp"

#include "ssh/sftp/channel_transport.hpp"

namespace tv {

SftpTimeouts& sftp_timeouts() {
  static SftpTimeouts t;
  return t;
}

SftpClientPtr SftpSlot::current() {
  std::lock_guard lock(mu_);
  // An ended client is dropped here, on lookup, which is what makes the next caller open a new
  // one.
  if (client_ && client_->is_closed()) client_.reset();
  return client_;
}

void SftpSlot::set(SftpClientPtr c) {
  std::lock_guard lock(mu_);
  client_ = std::move(c);
}

asio::awaitable<void> SftpSlot::acquire() {
  auto ex = co_await asio::this_coro::executor;
  auto init = [this, ex](auto handler) {
    // `std::function` needs a copyable callable and the completion handler can only be moved, so
    // it lives behind a shared pointer.
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    // Posting keeps the waiter from running inside `release` or under the mutex.
    auto resume = [h, ex] { asio::post(ex, [h]() mutable { std::move (*h)(); }); };
    std::unique_lock lock(mu_);
    if (!taken_) {
      taken_ = true;
      lock.unlock();
      resume();
    } else {
      waiters_.push_back(std::move(resume));
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(init, asio::use_awaitable);
}

// With waiters queued, `taken_` stays true while the permit changes hands, so a newcomer cannot
// slip in ahead of them.
void SftpSlot::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      taken_ = false;
      return;
    }
    // The permit passes straight to the next waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

namespace {

std::atomic<std::uint64_t> g_openings{0};
constexpr const char* kSftpRefused = "the server refused the sftp subsystem";

AppError ssh_text(std::string t) { return AppError::text(ErrorCode::Ssh, std::move(t)); }

struct OpenedChannel {
  ssh_channel ch = nullptr;
  bool request_pending = false;
};

}  // namespace

std::uint64_t sftp_openings_started() { return g_openings.load(); }

asio::awaitable<Result<SftpClientPtr>> sftp_open_on(SshHandle conn) {
  ++g_openings;
  auto transport = std::make_shared<SftpChannelTransport>(conn);
  // The stage and channel outlive a single call of the step. After SSH_AGAIN at stage 1, the next
  // call retries the open on the same channel instead of creating another.
  auto stage = std::make_shared<int>(0);
  auto chan = std::make_shared<OpenedChannel>();
  SshConnection::Step<bool> step = [transport, stage, chan](ssh_session s) -> std::optional<Result<bool>> {
    if (!s) return Result<bool>(ssh_text("the connection is closed"));
    auto fail = [&](std::string why) -> std::optional<Result<bool>> {
      if (chan->ch) ssh_channel_free(chan->ch);
      chan->ch = nullptr;
      return Result<bool>(ssh_text(std::move(why)));
    };
    if (*stage == 0) {
      chan->ch = ssh_channel_new(s);
      if (!chan->ch) return fail(ssh_error_text(s));
      *stage = 1;
    }
    if (*stage == 1) {
      const int rc = ssh_channel_open_session(chan->ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return fail(ssh_error_text(s));
      *stage = 2;
    }
    const int rc = ssh_channel_request_subsystem(chan->ch, "sftp");
    if (rc == SSH_ERROR) {
      if (!ssh_is_connected(s)) return fail(ssh_error_text(s));
      return fail("sftp: " + SftpFailure::transport(kSftpRefused).describe());
    }
    // SSH_AGAIN does not hold the step here: the transport takes the channel together with the
    // news that the subsystem request is still unanswered.
    transport->adopt(chan->ch, rc == SSH_AGAIN);
    // The transport has the channel now, so this pointer must no longer lead to a free.
    chan->ch = nullptr;
    return Result<bool>(true);
  };
  auto opened = co_await conn->call<bool>(std::move(step));
  if (!opened) co_return std::move(opened).error();

  auto client = std::make_shared<SftpClient>(transport);
  // The sink and the reader are in place before `open` waits for the server's reply, which arrives
  // through them.
  transport->set_sink(client);
  conn->add_reader(transport);
  auto ok = co_await client->open(sftp_timeouts().open_reply);
  if (!ok) co_return ssh_text("sftp: " + ok.failure().describe());
  client->set_request_timeout(sftp_timeouts().request);
  co_return client;
}

asio::awaitable<Result<SftpClientPtr>> sftp_session_get(std::shared_ptr<SshState> state, std::uint32_t session_id) {
  SshHandle handle;
  std::shared_ptr<SftpSlot> slot;
  {
    std::lock_guard lock(state->sessions_mu);
    auto it = state->sessions.find(session_id);
    if (it == state->sessions.end()) co_return AppError::not_connected(session_id);
    // Created under the sessions lock, so simultaneous first callers get the same slot. The handle
    // and slot are copied out because the lock must not be held across a wait.
    if (!it->second.sftp) it->second.sftp = std::make_shared<SftpSlot>();
    handle = it->second.handle;
    slot = it->second.sftp;
  }
  // A closed connection never hands out its cached client.
  if (!handle || handle->is_closed()) co_return AppError::not_connected(session_id);
  if (auto c = slot->current()) co_return c;
  co_await slot->acquire();
  // Another caller may have opened the client while this one waited for the permit.
  if (auto c = slot->current()) {
    slot->release();
    co_return c;
  }
  auto r = co_await sftp_open_on(handle);
  // A failed opening leaves the slot empty, and the next waiter makes its own attempt.
  if (r) slot->set(*r);
  slot->release();
  co_return r;
}

}  // namespace tv
