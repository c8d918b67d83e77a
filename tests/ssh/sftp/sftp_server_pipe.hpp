#pragma once
// OpenSSH's sftp-server over pipes: the client's protocol peer without SSH. The server runs
// in a folder of the test's own, which is its "." and so the home that REALPATH answers.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/runtime.hpp"
#include "ssh/sftp/client.hpp"

namespace tvtest {

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// Runs an awaitable on the runtime and waits for its value.
template <class T>
T run_on_runtime(asio::awaitable<T> a) {
  auto f = asio::co_spawn(tv::runtime().executor(), std::move(a), asio::use_future);
  return f.get();
}

class PipeTransport : public tv::SftpTransport {
 public:
  PipeTransport(int to_server, int from_server, pid_t pid) : to_(to_server), from_(from_server), pid_(pid) {}
  ~PipeTransport() override {
    stop();
    // The reader may itself drop the last reference (through the client it holds for a moment).
    if (reader_.joinable()) reader_.detach();
    ::close(from_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }

  void start(std::weak_ptr<tv::SftpClient> sink) {
    reader_ = std::thread([this, sink] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(from_, buf, sizeof buf);
        if (n <= 0) break;
        if (auto c = sink.lock()) c->on_bytes(std::string_view(buf, static_cast<std::size_t>(n)));
      }
      if (auto c = sink.lock()) c->on_closed("the server ended");
    });
  }

  void send(std::string packet) override {
    std::lock_guard lock(mu_);
    sent_sizes.push_back(packet.size());
    sent_types.push_back(packet.size() > 4 ? static_cast<std::uint8_t>(packet[4]) : 0);
    std::size_t at = 0;
    while (to_ >= 0 && at < packet.size()) {
      const ssize_t n = ::write(to_, packet.data() + at, packet.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }

  // Ends the server's input, so the server and then the reader end, and waits for the reader.
  void stop() {
    close();
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // Sizes and types of the packets sent so far (guarded by the send lock).
  std::vector<std::size_t> sent_sizes;
  std::vector<std::uint8_t> sent_types;
  std::size_t sent_of(std::uint8_t type) {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(sent_types.begin(), sent_types.end(), type));
  }
  std::mutex mu_;

 private:
  int to_, from_;
  pid_t pid_;
  std::thread reader_;
};

// Starts sftp-server in `dir` and opens a client on it.
struct SftpServerPeer {
  std::shared_ptr<PipeTransport> transport;
  std::shared_ptr<tv::SftpClient> client;

  bool start(const std::filesystem::path& dir) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(kSftpServer, kSftpServer, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    transport = std::make_shared<PipeTransport>(in[1], out[0], pid);
    client = std::make_shared<tv::SftpClient>(transport);
    transport->start(client);
    return run_on_runtime(client->open(std::chrono::seconds(10))).ok();
  }

  ~SftpServerPeer() {
    // The client first: its end closes the server's input, the server ends, the reader too.
    // The reader is joined while `t` still holds the transport, so the transport is never
    // destroyed on the reader's own thread.
    auto t = transport;
    client.reset();
    if (t) t->stop();
    transport.reset();
  }
};

}  // namespace tvtest
