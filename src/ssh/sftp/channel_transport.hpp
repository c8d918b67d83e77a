#pragma once
// The SFTP byte stream over an SSH session channel with the "sftp" subsystem. The channel is
// touched only on the connection's I/O thread: this reader flushes the queued packets and
// hands received bytes to the client on every turn.

#include <libssh/libssh.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssh/session/connection.hpp"
#include "ssh/sftp/client.hpp"

namespace tv {

class SftpChannelTransport : public SftpTransport,
                             public ChannelReader,
                             public std::enable_shared_from_this<SftpChannelTransport> {
 public:
  explicit SftpChannelTransport(SshHandle conn) : conn_(std::move(conn)) {}
  ~SftpChannelTransport() override;

  // I/O thread: takes over a channel whose subsystem request has been sent (or is pending).
  void adopt(ssh_channel ch, bool request_pending);
  void set_sink(std::weak_ptr<SftpClient> c) { sink_ = std::move(c); }

  void send(std::string packet) override;
  void close() override;

  bool poll(ssh_session session) override;
  void connection_ended() override;
  bool backed_up() const override;
  bool more_ready() const override { return more_; }

 private:
  void finish(const std::string& why);

  SshHandle conn_;
  std::weak_ptr<SftpClient> sink_;
  mutable std::mutex mu_;
  std::string out_;
  bool close_requested_ = false;

  // I/O thread only.
  ssh_channel ch_ = nullptr;
  bool request_pending_ = false;
  bool done_ = false;
  bool more_ = false;
  std::string writing_;
  // What the server may send ahead of our reads, and the buffer those reads take it into.
  static constexpr std::size_t kWindow = 8u << 20;
  std::vector<char> window_buf_;
  // Bytes taken since a read last grew the window (the first read grows it).
  std::size_t since_grown_ = kWindow;
  // Bytes one turn hands the client at most before the other channels are served.
  static constexpr std::size_t kTurnBudget = 1u << 20;
};

}  // namespace tv
