/*
 * Gives each test its own home folder and a freshly set up application, and drives commands
 * through the real dispatcher. Setup saves the environment, points it into a temporary folder and
 * only then starts the application; teardown restores the environment and deletes the folder.
 * Commands may answer from another thread, so answers come back through a promise and channel
 * messages through a recording guarded by a mutex.
 */
#include "support/sandbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/paths.hpp"

namespace tvtest {

// Polls on the calling thread every 2 ms. `pred` runs at least once even with a zero timeout, and
// once more after the deadline, so a condition met at the last moment still counts.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

mode_t file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A failed
  // stat gives 0.
  return st.st_mode & 07777;
}

RecordingChannel::RecordingChannel(std::string name) : ch_(std::make_shared<tv::Channel>(std::move(name))) {
  // The callback belongs to the channel, so a strong pointer in it would keep the channel alive
  // through itself.
  std::weak_ptr<tv::Channel> weak = ch_;
  ch_->set_wakeup([rec = rec_, weak] {
    auto c = weak.lock();
    if (!c) return;
    auto msgs = c->take();
    {
      std::lock_guard lock(rec->mu);
      for (auto& m : msgs) {
        if (m.binary) {
          rec->bytes += m.data;
        } else {
          rec->messages.push_back(tv::Json::parse(m.data));
        }
      }
    }
    // Confirmed once the lock is released, so channel code never runs while `mu` is held.
    c->delivered(msgs.size());
  });
}

RecordingChannel::~RecordingChannel() { ch_->close(); }

std::vector<tv::Json> RecordingChannel::messages() const {
  std::lock_guard lock(rec_->mu);
  return rec_->messages;
}

std::string RecordingChannel::bytes() const {
  std::lock_guard lock(rec_->mu);
  return rec_->bytes;
}

bool RecordingChannel::wait_messages(std::size_t n, std::chrono::milliseconds timeout) const {
  return wait_for([&] { return messages().size() >= n; }, timeout);
}

void Sandbox::SetUp() {
  char tmpl[] = "/tmp/tessivar-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template must be a writable array.
  root = ::mkdtemp(tmpl);
  home = root / "home";
  fs::create_directories(home);
  // The flag tells an unset variable from an empty one, so that teardown can unset it again.
  if (const char* h = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  if (const char* x = std::getenv("XDG_DATA_HOME")) {
    had_xdg_ = true;
    old_xdg_ = x;
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  data = *tv::app_data_dir();
  reload_app();
}

void Sandbox::reload_app() {
  app_ = std::make_shared<tv::App>();
  // There is no main loop here: posted work runs at once, on the thread that posts it. Set before
  // the setup step, which may already post.
  app_->post_main = [](std::function<void()> fn) { fn(); };
  tv::app_register_states(*app_);
  tv::app_setup(*app_);
}

void Sandbox::TearDown() {
  if (had_home_) ::setenv("HOME", old_home_.c_str(), 1); else ::unsetenv("HOME");
  if (had_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  std::error_code ec;
  // A test may have taken permissions away from the root folder, which would block the removal.
  // Errors go to `ec` and do not throw.
  fs::permissions(root, fs::perms::all, ec);
  fs::remove_all(root, ec);
}

tv::Answer Sandbox::call(const std::string& name, tv::Json args,
                         std::vector<std::pair<std::string, tv::ChannelPtr>> channels) {
  // Shared with the callback, as an answer can arrive after the wait below has given up. A second
  // answer would make set_value throw.
  auto promise = std::make_shared<std::promise<tv::Answer>>();
  auto future = promise->get_future();
  tv::CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.respond = [promise](tv::Answer a) { promise->set_value(std::move(a)); };
  // Holds its own copy of `channels`, so it can be called after this function returns. An argument
  // {"$channel": "out"} yields the channel paired with the name "out".
  c.open_channel = [channels](const tv::Json& v, std::string& reason) -> tv::ChannelPtr {
    if (v.is_object() && v.contains("$channel")) {
      for (auto& [n, ch] : channels) {
        if (n == v["$channel"]) return ch;
      }
    }
    reason = "no such channel";
    return nullptr;
  };
  // A command the dispatcher does not take gets a failed answer at once, without the wait.
  if (!tv::dispatch_command(*app_, std::move(c))) return tv::Answer{false, tv::Json(tv::not_found_text(name))};
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer from " << name;
    return tv::Answer{false, tv::Json("no answer")};
  }
  // Tests look into values: a command's own text is read back, as the page reads it.
  tv::Answer a = future.get();
  if (a.text) {
    a.value = tv::answer_value(a);
    a.text.reset();
  }
  return a;
}

}  // namespace tvtest
