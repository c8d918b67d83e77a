#include "ssh/sftp/channel_transport.hpp"

#include <algorithm>

#include <array>

namespace tv {

SftpChannelTransport::~SftpChannelTransport() = default;

void SftpChannelTransport::adopt(ssh_channel ch, bool request_pending) {
  ch_ = ch;
  request_pending_ = request_pending;
}

void SftpChannelTransport::send(std::string packet) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    if (close_requested_) return;
    first = out_.empty();
    out_ += packet;
  }
  // Bytes already waiting have woken the I/O thread, which takes everything queued by then:
  // requests sent together cost it one wake-up.
  if (first) conn_->wake();
}

void SftpChannelTransport::close() {
  {
    std::lock_guard lock(mu_);
    close_requested_ = true;
    out_.clear();
  }
  conn_->wake();
}

bool SftpChannelTransport::backed_up() const {
  std::lock_guard lock(mu_);
  return !out_.empty() || !writing_.empty();
}

void SftpChannelTransport::finish(const std::string& why) {
  if (done_) return;
  done_ = true;
  if (ch_) {
    if (!ssh_channel_is_closed(ch_)) ssh_channel_close(ch_);
    ssh_channel_free(ch_);
    ch_ = nullptr;
  }
  if (auto c = sink_.lock()) c->on_closed(why);
}

void SftpChannelTransport::connection_ended() {
  ch_ = nullptr;  // freed with the session
  finish("the connection is closed");
}

bool SftpChannelTransport::poll(ssh_session session) {
  if (done_) return false;
  {
    std::lock_guard lock(mu_);
    if (close_requested_) {
      finish("the SFTP channel was closed");
      return false;
    }
  }
  if (!ch_) {
    finish("the SFTP channel was closed");
    return false;
  }
  if (request_pending_) {
    // The subsystem reply is not waited for by the opening; a refusal ends the channel,
    // which the client sees as the end of its stream.
    const int rc = ssh_channel_request_subsystem(ch_, "sftp");
    if (rc == SSH_AGAIN) return true;
    request_pending_ = false;
    if (rc != SSH_OK) {
      finish("the server refused the sftp subsystem");
      return false;
    }
  }
  {
    std::lock_guard lock(mu_);
    if (writing_.empty()) writing_.swap(out_);
  }
  while (!writing_.empty()) {
    const int n = ssh_channel_write(ch_, writing_.data(), static_cast<std::uint32_t>(writing_.size()));
    if (n < 0) {
      finish(ssh_error_text(session));
      return false;
    }
    if (n == 0) break;  // no window left: the rest goes on a later turn
    writing_.erase(0, static_cast<std::size_t>(n));
    if (writing_.empty()) {
      std::lock_guard lock(mu_);
      writing_.swap(out_);
    }
  }
  more_ = false;
  std::array<char, 65536> buf;
  std::size_t taken = 0;
  for (;;) {
    const int ready = ssh_channel_poll(ch_, 0);
    if (ready == SSH_ERROR) {
      finish(ssh_error_text(session));
      return false;
    }
    if (ready <= 0) break;
    // libssh keeps the receive window near 1.2 MB unless a read asks for more than it holds
    // plus the window; asking for kWindow keeps that much on the way to us, so a download is
    // not held to 1.2 MB per round trip. Each such read sends the server a window adjustment,
    // so it is made only once half the window has been taken: a reply of a few bytes then
    // costs no second packet each way. Data is there, so this does not wait.
    if (window_buf_.empty()) window_buf_.resize(kWindow);
    const bool grow = since_grown_ >= kWindow / 2;
    const std::size_t ask = grow ? kWindow : std::min<std::size_t>(static_cast<std::size_t>(ready), kWindow);
    const int n = ssh_channel_read_timeout(ch_, window_buf_.data(), static_cast<std::uint32_t>(ask), 0, 0);
    if (grow) since_grown_ = 0;
    if (n == SSH_ERROR) {
      finish(ssh_error_text(session));
      return false;
    }
    if (n <= 0) break;
    if (auto c = sink_.lock()) {
      c->on_bytes(std::string_view(window_buf_.data(), static_cast<std::size_t>(n)));
    } else {
      finish("the SFTP client is gone");
      return false;
    }
    taken += static_cast<std::size_t>(n);
    since_grown_ += static_cast<std::size_t>(n);
    if (taken >= kTurnBudget) {
      // The other channels get their turn; the rest is taken on the next one, at once.
      more_ = ssh_channel_poll(ch_, 0) > 0;
      break;
    }
  }
  // stderr of the subsystem is of no use to us; keep the window open.
  while (ssh_channel_read_nonblocking(ch_, buf.data(), static_cast<std::uint32_t>(buf.size()), 1) > 0) {
  }
  if ((ssh_channel_is_eof(ch_) || ssh_channel_is_closed(ch_)) && ssh_channel_poll(ch_, 0) <= 0) {
    finish("the SFTP channel was closed by the server");
    return false;
  }
  return true;
}

}  // namespace tv
