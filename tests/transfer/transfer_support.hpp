#pragma once
// Shared parts of the transfer tests: a channel that records a job's events and may act on
// each one on the job's own thread (before the job goes on, so a test can cancel or cut a
// connection at a known point), and a fixture layer that starts jobs through the dispatcher.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/channel.hpp"
#include "support/sandbox.hpp"
#include "transfer/transfers.hpp"

namespace tvtest {

class JobEvents {
 public:
  using Hook = std::function<void(const tv::Json&)>;
  explicit JobEvents(Hook hook = {}) : ch_(std::make_shared<tv::Channel>("ev")) {
    std::weak_ptr<tv::Channel> weak = ch_;
    ch_->set_wakeup([rec = rec_, weak, hook = std::move(hook)] {
      auto c = weak.lock();
      if (!c) return;
      auto msgs = c->take();
      for (auto& m : msgs) {
        tv::Json j = tv::Json::parse(m.data);
        if (hook) hook(j);
        std::lock_guard lock(rec->mu);
        rec->events.push_back(std::move(j));
      }
      c->delivered(msgs.size());
    });
  }
  ~JobEvents() { ch_->close(); }
  JobEvents(const JobEvents&) = delete;
  JobEvents& operator=(const JobEvents&) = delete;

  tv::ChannelPtr channel() const { return ch_; }
  std::vector<tv::Json> events() const {
    std::lock_guard lock(rec_->mu);
    return rec_->events;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e["type"].get<std::string>());
    return out;
  }
  // The final event ("done" or "failed"), or null when none came in time.
  tv::Json wait_end(std::chrono::milliseconds timeout = std::chrono::seconds(120)) const {
    tv::Json end;
    wait_for(
        [&] {
          for (auto& e : events())
            if (e["type"] == "done" || e["type"] == "failed") end = e;
          return !end.is_null();
        },
        timeout);
    return end;
  }

 private:
  struct Recording {
    std::mutex mu;
    std::vector<tv::Json> events;
  };
  tv::ChannelPtr ch_;
  std::shared_ptr<Recording> rec_ = std::make_shared<Recording>();
};

inline tv::Json local_place() { return {{"kind", "local"}}; }
inline tv::Json sftp_place(std::uint32_t sid) { return {{"kind", "sftp"}, {"sessionId", sid}}; }

inline tv::Json transfer_request(tv::Json from, tv::Json to, std::vector<std::string> sources, std::string dest,
                                 const std::string& mode = "copy") {
  return {{"from", std::move(from)}, {"to", std::move(to)}, {"sources", std::move(sources)},
          {"destDir", std::move(dest)}, {"mode", mode}};
}

// Adds transfer calls to a fixture (Sandbox or one built on it).
template <class Base>
class TransferTestOf : public Base {
 protected:
  tv::Answer start_transfer(const tv::Json& request, JobEvents& ev) {
    return this->call("transfer_start", {{"request", request}, {"onEvent", {{"$channel", "ev"}}}},
                      {{"ev", ev.channel()}});
  }
  // Runs a job to its end; its events (the last one final, unless the start itself failed).
  std::vector<tv::Json> run_transfer(const tv::Json& request, JobEvents::Hook hook = {}) {
    JobEvents ev(std::move(hook));
    auto a = start_transfer(request, ev);
    if (!a.ok) return {tv::Json{{"type", "refused"}, {"answer", a.value}}};
    EXPECT_FALSE(ev.wait_end().is_null()) << "the job did not end";
    return ev.events();
  }
  std::shared_ptr<tv::Transfers> transfers() { return this->app().states.template get<tv::Transfers>(); }

  static std::vector<std::string> types_of(const std::vector<tv::Json>& events) {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e["type"].get<std::string>());
    return out;
  }
  static tv::Json error_of(const std::vector<tv::Json>& events) {
    return events.empty() || events.back()["type"] != "failed" ? tv::Json() : events.back()["error"];
  }
};

// Kills the processes a server with listener `listener` started for its connections (the
// listener itself stays, so new connections are served): a cut link, as a test plays it.
inline void kill_served_connections(long listener) {
  std::set<long> tree = {listener};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
      // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses of its own, so
      // the fields after it are read from its last ')'.
      std::ifstream in(e.path() / "stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      const auto name_end = stat.rfind(')');
      if (name_end == std::string::npos) continue;
      std::istringstream rest(stat.substr(name_end + 1));
      std::string st;
      long ppid = 0;
      if (!(rest >> st >> ppid) || !tree.count(ppid)) continue;
      if (tree.insert(std::stol(stat)).second) grew = true;
    }
  }
  tree.erase(listener);
  for (long p : tree) ::kill(static_cast<pid_t>(p), SIGKILL);
}

// tessivar-cmd, the program without its window, talked to line by line.
class CmdProcess {
 public:
  // `home`: the HOME it runs with, when not the test's own (its data folder then in it too, so
  // that what it keeps of its own stays out of the test's); `env`: variables set for it alone.
  explicit CmdProcess(const std::string& home = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (!home.empty()) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
      }
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl(TV_CMD_PATH, TV_CMD_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~CmdProcess() {
    kill();
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }
  void send(const tv::Json& call) {
    const std::string line = tv::json_compact(call) + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next output line that `want` accepts (others are passed over); null after 60 s or at the end.
  tv::Json next(const std::function<bool(const tv::Json&)>& want,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
        tv::Json j = tv::Json::parse(buf_.substr(0, nl), nullptr, false);
        buf_.erase(0, nl + 1);
        if (!j.is_discarded() && want(j)) return j;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return tv::Json();
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return tv::Json();
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The output lines already read, or else those that come within `wait`; `ended` turns true
  // once the program's output has closed.
  std::vector<tv::Json> lines(std::chrono::milliseconds wait, bool& ended) {
    std::vector<tv::Json> out;
    auto take = [&] {
      for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
        tv::Json j = tv::Json::parse(buf_.substr(0, nl), nullptr, false);
        buf_.erase(0, nl + 1);
        if (!j.is_discarded()) out.push_back(std::move(j));
      }
    };
    take();
    if (!out.empty() || from_ < 0) return out;
    pollfd p{from_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    char chunk[65536];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n <= 0) {
      ended = true;
      return out;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
    take();
    return out;
  }
  bool running() const { return pid_ > 0; }
  // Ends the program (if it still runs) and answers how it ended, as waitpid tells it.
  int end() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

}  // namespace tvtest
