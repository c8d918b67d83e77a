#pragma once
// Test support: a temporary HOME and XDG_DATA_HOME per test, a dispatcher driver that waits
// for answers, a recording channel, and waiting on conditions instead of sleeping.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/channel.hpp"
#include "app/dispatcher.hpp"

namespace tvtest {

namespace fs = std::filesystem;

// Waits until `pred` holds or `timeout` passes; returns the last value of `pred`.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string read_text(const fs::path& p);
void write_text(const fs::path& p, const std::string& text);
mode_t file_mode(const fs::path& p);

// A channel that records what it receives; delivery is confirmed as soon as it is recorded.
// The recording outlives this object: a sender on another thread may still deliver after a
// test has finished with it (destroying it closes the channel, as a page going away would).
class RecordingChannel {
 public:
  explicit RecordingChannel(std::string name = "test");
  ~RecordingChannel();
  RecordingChannel(const RecordingChannel&) = delete;
  RecordingChannel& operator=(const RecordingChannel&) = delete;
  tv::ChannelPtr channel() const { return ch_; }
  std::vector<tv::Json> messages() const;
  std::string bytes() const;
  bool wait_messages(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Recording {
    std::mutex mu;
    std::vector<tv::Json> messages;
    std::string bytes;
  };
  tv::ChannelPtr ch_;
  std::shared_ptr<Recording> rec_ = std::make_shared<Recording>();
};

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path root;  // the temporary folder
  fs::path home;  // $HOME
  fs::path data;  // the application data folder

  // Calls a command as the page would and waits for its answer.
  tv::Answer call(const std::string& name, tv::Json args = tv::Json::object(),
                  std::vector<std::pair<std::string, tv::ChannelPtr>> channels = {});
  tv::App& app() { return *app_; }
  // Starts the application afresh (its states and setup step) on the files as they are now.
  void reload_app();
  // Ends the application, as quitting it would: its states go; what its background tasks still
  // hold goes when they end.
  void end_app() { app_.reset(); }

 private:
  std::shared_ptr<tv::App> app_;
  std::string old_home_, old_xdg_;
  bool had_home_ = false, had_xdg_ = false;
};

}  // namespace tvtest
