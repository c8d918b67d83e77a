// tessivar-cmd: the real dispatcher and shared states without a window.
//
// Reads one call per line on standard input, {"id": ..., "cmd": "...", "args": {...}}, and
// writes one JSON line per event on standard output: answers {"id", "ok", "value"|"error"} and
// channel messages {"channel", "message"|"bytes"}. An argument written {"$channel": "NAME"}
// stands for a channel the page would have created. Exits when input has ended and every call
// has been answered.
//
// --pretend-windows DIR: Windows Terminal's files are looked for under DIR, laid out as the
// local application data folder of a Windows system (as the window's automation option does).

#include <sodium.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/base64.hpp"
#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/dumpable.hpp"
#include "app/json.hpp"
#include "wt/context.hpp"

namespace {

std::mutex g_out_mu;

void write_text(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void write_line(const tv::Json& j) { write_text(tv::json_compact(j) + "\n"); }

// The thread that stands in for the window's thread: the dispatcher and synchronous commands.
class MainLoop {
 public:
  MainLoop() : thread_([this] { loop(); }) {}
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

struct Outstanding {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t count = 0;
  void add() {
    std::lock_guard lock(mu);
    ++count;
  }
  void done() {
    {
      std::lock_guard lock(mu);
      --count;
    }
    cv.notify_all();
  }
  void wait_zero() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return count == 0; });
  }
};

tv::ChannelPtr open_channel(const tv::Json& v, std::string& reason) {
  if (!v.is_object() || !v.contains("$channel") || !v["$channel"].is_string()) {
    reason = "expected a channel ({\"$channel\": NAME})";
    return nullptr;
  }
  auto ch = std::make_shared<tv::Channel>(v["$channel"].get<std::string>());
  std::weak_ptr<tv::Channel> weak = ch;
  ch->set_wakeup([weak] {
    auto c = weak.lock();
    if (!c) return;
    auto msgs = c->take();
    const std::string head = "{\"channel\":" + tv::json_compact(tv::Json(c->name()));
    for (const auto& m : msgs) {
      // Written as text directly: base64 needs no escaping, and a flood is megabytes.
      std::string line = head;
      if (m.binary) {
        line += ",\"bytes\":\"";
        tv::base64_append_bulk(line, m.data);
        line += "\"}\n";
      } else {
        line += ",\"message\":";
        line += m.data;
        line += "}\n";
      }
      write_text(line);
    }
    c->delivered(msgs.size());
  });
  return ch;
}

}  // namespace

int main(int argc, char** argv) {
  // Request lines carry passwords and passphrases: no core dump may hold them.
  if (!tv::process_mark_not_dumpable()) return 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pretend-windows" && i + 1 < argc) {
      tv::wt_set_base_folder(std::filesystem::path(argv[++i]));
    } else {
      std::fprintf(stderr, "tessivar-cmd: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (sodium_init() < 0) return 1;
  MainLoop main_loop;
  auto app = std::make_shared<tv::App>();
  app->post_main = [&main_loop](std::function<void()> fn) { main_loop.post(std::move(fn)); };
  {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    main_loop.post([&] {
      tv::app_register_states(*app);
      tv::app_setup(*app);
      std::lock_guard lock(m);
      ready = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }

  Outstanding outstanding;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    tv::JsonRead req = tv::json_read(line);
    if (!req || !req.value->is_object()) {
      write_line({{"id", nullptr}, {"ok", false}, {"error", "invalid request: " + (req ? std::string("not an object") : req.error)}});
      continue;
    }
    tv::Json id = req.value->value("id", tv::Json(nullptr));
    tv::CommandCall call;
    call.name = req.value->value("cmd", std::string());
    call.args = req.value->value("args", tv::Json::object());
    call.open_channel = open_channel;
    // The request line may carry a password or passphrase: nothing of it stays behind.
    tv::json_wipe_strings(*req.value);
    sodium_memzero(line.data(), line.size());
    outstanding.add();
    call.respond = [id, &outstanding](tv::Answer a) {
      // The line is written around the answer's text: a large listing is not copied again.
      const std::string head = "{\"id\":" + tv::json_compact(id) + (a.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":");
      write_text(tv::answer_text_within(std::move(a), head, "}\n"));
      outstanding.done();
    };
    main_loop.post([app, call = std::move(call)]() mutable {
      const std::string name = call.name;
      auto respond = call.respond;
      if (!tv::dispatch_command(*app, std::move(call))) respond(tv::Answer{false, tv::Json(tv::not_found_text(name))});
    });
  }
  outstanding.wait_zero();
  std::fflush(stdout);
  std::quick_exit(0);
}
