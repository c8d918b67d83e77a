#include "ssh/session/terminal.hpp"

#include <algorithm>
#include <array>

namespace tv {

namespace {

AppError terminal_closed(std::uint32_t id) { return AppError::other("terminal " + std::to_string(id) + " is closed"); }

// Frees the channel on the I/O thread. libssh keeps a freed channel until the server's close
// arrives and would still call its callbacks, whose data lives in the box: they go first.
void channel_release(ChannelBox& box) {
  if (!box.ch) return;
  ssh_remove_channel_callbacks(box.ch, &box.callbacks);
  ssh_channel_free(box.ch);
  box.ch = nullptr;
}

// The output pump: runs on the connection's I/O thread, forwards what the server prints and
// ends the terminal when the channel closes, the connection ends or the page is gone.
class TerminalPump : public ChannelReader {
 public:
  TerminalPump(std::shared_ptr<ChannelBox> box, ChannelPtr out, std::shared_ptr<TerminalRegistry> reg, std::uint32_t id,
               std::weak_ptr<SshConnection> conn)
      : box_(std::move(box)), out_(std::move(out)), reg_(std::move(reg)), id_(id) {
    // A pump stopped at the cap sleeps until the page confirms a delivery (or goes away).
    out_->set_drain_notify([waiting = waiting_, conn = std::move(conn)] {
      if (!waiting->exchange(false)) return;
      if (auto c = conn.lock()) c->wake();
    });
  }

  bool poll(ssh_session) override {
    more_ = false;
    ssh_channel ch = box_->ch;
    if (!ch) return finish(std::nullopt);
    if (!out_->is_open()) {
      // Nobody reads any more: stop the remote side too instead of letting it fill the window.
      ssh_channel_close(ch);
      return finish(box_->exit_status);
    }
    std::size_t taken = 0;
    for (;;) {
      if (out_->pending_bytes() >= (backed_up_ ? kTerminalResumeMark + 1 : kTerminalQueueCap)) {
        // Backed up: leave the channel unread, so libssh grants the server no more window.
        backed_up_ = true;
        waiting_->store(true);
        // The page may have confirmed enough between the test and the flag.
        if (out_->pending_bytes() <= kTerminalResumeMark) continue;
        return true;
      }
      backed_up_ = false;
      if (taken >= kTurnBudget) {
        more_ = true;  // the other channels get their turn first
        return true;
      }
      bool got = false;
      for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
        int held = ssh_channel_poll(ch, is_stderr);
        if (held == SSH_ERROR) return finish(box_->exit_status);
        // All that libssh holds, once started: a read that leaves data behind makes libssh
        // grant the server a fresh window while the rest still waits, and what waits then
        // grows with every read.
        while (held > 0) {
          const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(held), buf_.size()));
          const int n = ssh_channel_read_nonblocking(ch, buf_.data(), want, is_stderr);
          if (n == SSH_ERROR) return finish(box_->exit_status);
          if (n <= 0) break;
          if (!out_->send_bytes(std::string_view(buf_.data(), static_cast<std::size_t>(n)))) {
            ssh_channel_close(ch);
            return finish(box_->exit_status);
          }
          held -= n;
          taken += static_cast<std::size_t>(n);
          got = true;
        }
      }
      if (!got) break;
    }
    // Nothing is buffered any more: whatever the server sent before its close has gone out.
    if (ssh_channel_is_closed(ch)) return finish(box_->exit_status);
    return true;
  }

  void connection_ended() override {
    box_->ch = nullptr;  // freed with the session
    finish(box_->exit_status);
  }

  bool more_ready() const override { return more_; }

 private:
  // Bytes one turn takes at most before the other channels are served.
  static constexpr std::size_t kTurnBudget = 1u << 20;

  bool finish(std::optional<std::uint32_t> code) {
    if (done_) return false;
    done_ = true;
    channel_release(*box_);
    reg_->remove(id_);
    Json msg = Json::object();
    msg["type"] = "exit";
    msg["code"] = code ? Json(*code) : Json(nullptr);
    out_->set_drain_notify(nullptr);
    out_->send(msg);
    out_.reset();
    reg_.reset();
    return false;
  }

  std::shared_ptr<ChannelBox> box_;
  ChannelPtr out_;
  std::shared_ptr<TerminalRegistry> reg_;
  std::uint32_t id_;
  std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
  bool more_ = false;
  bool done_ = false;
  bool backed_up_ = false;  // stopped at the cap, not yet back at the resume mark
  std::array<char, kTerminalMessageMax> buf_{};
};

AppError lib_text(ssh_session s) { return AppError::text(ErrorCode::Ssh, ssh_error_text(s)); }

}  // namespace

Result<std::shared_ptr<SshTerminal>> ssh_terminal_get(TerminalRegistry& terminals, std::uint32_t id) {
  auto t = terminals.find(id);
  if (!t) return terminal_closed(id);
  return t;
}

asio::awaitable<Result<Json>> ssh_terminal_open(std::shared_ptr<TerminalRegistry> terminals, SshHandle conn,
                                                std::uint32_t cols, std::uint32_t rows, ChannelPtr on_output) {
  auto box = std::make_shared<ChannelBox>();
  auto stage = std::make_shared<int>(0);
  SshConnection::Step<bool> step = [box, stage, cols, rows](ssh_session s) -> std::optional<Result<bool>> {
    if (!s) return Result<bool>(AppError::text(ErrorCode::Ssh, "the connection is closed"));
    auto fail = [&]() -> std::optional<Result<bool>> {
      AppError e = lib_text(s);
      channel_release(*box);
      return Result<bool>(std::move(e));
    };
    if (*stage == 0) {
      box->ch = ssh_channel_new(s);
      if (!box->ch) return fail();
      box->callbacks.userdata = box.get();
      box->callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* user) {
        static_cast<ChannelBox*>(user)->exit_status = static_cast<std::uint32_t>(status);
      };
      ssh_callbacks_init(&box->callbacks);
      ssh_set_channel_callbacks(box->ch, &box->callbacks);
      *stage = 1;
    }
    if (*stage == 1) {
      const int rc = ssh_channel_open_session(box->ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return fail();
      *stage = 2;
    }
    if (*stage == 2) {
      // libssh always asks for a reply here; a refusal is not this command's failure, it shows
      // on the terminal's output.
      const int rc = ssh_channel_request_pty_size(box->ch, "xterm-256color", static_cast<int>(cols), static_cast<int>(rows));
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc == SSH_ERROR && !ssh_is_connected(s)) return fail();
      *stage = 3;
    }
    if (*stage == 3) {
      const int rc = ssh_channel_request_shell(box->ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc == SSH_ERROR && !ssh_is_connected(s)) return fail();
    }
    return Result<bool>(true);
  };
  auto opened = co_await conn->call<bool>(std::move(step));
  if (!opened) co_return std::move(opened).error();
  const std::uint32_t id = terminals->next_id();
  terminals->insert(id, std::make_shared<SshTerminal>(SshTerminal{conn, box}));
  conn->add_reader(std::make_shared<TerminalPump>(box, std::move(on_output), terminals, id, conn));
  co_return Json(id);
}

asio::awaitable<Result<Json>> ssh_terminal_write(std::shared_ptr<TerminalRegistry> terminals, std::uint32_t id,
                                                 std::string data) {
  auto got = ssh_terminal_get(*terminals, id);
  if (!got) co_return std::move(got).error();
  auto t = *got;
  if (data.empty()) co_return Json(nullptr);
  auto box = t->box;
  auto sent = std::make_shared<std::size_t>(0);
  auto bytes = std::make_shared<std::string>(std::move(data));
  // Written as far as the remote window allows on each turn of the I/O thread; the command
  // answers once every byte is queued.
  SshConnection::Step<bool> step = [box, sent, bytes](ssh_session s) -> std::optional<Result<bool>> {
    if (!s || !box->ch) return Result<bool>(AppError::text(ErrorCode::Ssh, "the channel is closed"));
    const int n = ssh_channel_write(box->ch, bytes->data() + *sent, static_cast<std::uint32_t>(bytes->size() - *sent));
    if (n < 0) return Result<bool>(lib_text(s));
    *sent += static_cast<std::size_t>(n);
    if (*sent < bytes->size()) return std::nullopt;
    return Result<bool>(true);
  };
  auto r = co_await t->conn->call<bool>(std::move(step));
  if (!r) co_return std::move(r).error();
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> ssh_terminal_resize(std::shared_ptr<TerminalRegistry> terminals, std::uint32_t id,
                                                  std::uint32_t cols, std::uint32_t rows) {
  auto got = ssh_terminal_get(*terminals, id);
  if (!got) co_return std::move(got).error();
  auto t = *got;
  auto box = t->box;
  SshConnection::Step<bool> step = [box, cols, rows](ssh_session s) -> std::optional<Result<bool>> {
    if (!s || !box->ch) return Result<bool>(AppError::text(ErrorCode::Ssh, "the channel is closed"));
    if (ssh_channel_change_pty_size(box->ch, static_cast<int>(cols), static_cast<int>(rows)) != SSH_OK)
      return Result<bool>(lib_text(s));
    return Result<bool>(true);
  };
  auto r = co_await t->conn->call<bool>(std::move(step));
  if (!r) co_return std::move(r).error();
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> ssh_terminal_close(std::shared_ptr<TerminalRegistry> terminals, std::uint32_t id) {
  auto t = terminals->remove(id);
  if (!t) co_return Json(nullptr);
  auto box = t->box;
  SshConnection::Step<bool> step = [box](ssh_session s) -> std::optional<Result<bool>> {
    if (s && box->ch) {
      ssh_channel_send_eof(box->ch);
      ssh_channel_close(box->ch);
    }
    return Result<bool>(true);
  };
  (void)co_await t->conn->call<bool>(std::move(step));
  co_return Json(nullptr);
}

}  // namespace tv
