#pragma once
// Simulated devices of one account on the fake account service: each has its own home and
// application data folder, its own client signed in without a browser, and a keychain in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/client.hpp"
#include "api/keychain.hpp"
#include "app/runtime.hpp"
#include "peers/fake_account/fake_account.hpp"

namespace tvtest {

namespace fs = std::filesystem;

template <class T>
T run_async(asio::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  auto task = [](asio::awaitable<T> a, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    p->set_value(co_await std::move(a));
  };
  asio::co_spawn(tv::runtime().executor(), task(std::move(a), p), asio::detached);
  if (fut.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the coroutine did not finish";
    std::abort();
  }
  return fut.get();
}

class MemKeyStore final : public tv::KeyStore {
 public:
  tv::Result<std::optional<tv::SecretString>> get(std::string_view account) override;
  tv::Status set(std::string_view account, std::string_view secret) override;
  tv::Status remove(std::string_view account) override;
  std::map<std::string, std::string> entries() const;
  bool fail_set = false;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;
};

// One simulated device: a client for the fake with its own device id.
struct SimClient {
  SimClient(tvpeers::FakeAccount& fake, const fs::path& root, const std::string& user_id = "u-1");
  // A new session for this device (as a finished sign-in leaves it).
  void sign_in();
  void sign_out();

  tvpeers::FakeAccount& fake;
  std::string user_id;
  fs::path home, data;
  std::shared_ptr<tv::ApiClient> api;
  std::shared_ptr<MemKeyStore> keys = std::make_shared<MemKeyStore>();
};

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  tvpeers::FakeAccount fake;
  fs::path root;
};

}  // namespace tvtest

#include "sync/engine/commands.hpp"
#include "sync/engine/engine.hpp"

namespace tvtest {

inline constexpr const char* kStrongPassword = "violet-harbor-engine-47-quartz";

// A simulated device with its sync runtime (no background task unless a test starts one).
struct SimDevice : SimClient {
  SimDevice(tvpeers::FakeAccount& fake, const fs::path& root, std::string name, const std::string& user_id = "u-1");
  // Builds the runtime afresh on the same folders and keychain (a restart of the program).
  void restart();

  tv::Result<tv::Json> setup(const std::string& password = kStrongPassword) {
    return run_async(tv::cmd_sync_setup(rt, password));
  }
  tv::Result<tv::Json> unlock(std::optional<std::string> password, std::optional<std::string> phrase = std::nullopt) {
    return run_async(tv::cmd_sync_unlock(rt, std::move(password), std::move(phrase)));
  }
  tv::Result<tv::Json> sync_now() { return run_async(tv::cmd_sync_now(rt)); }
  tv::Json state() { return *run_async(tv::cmd_sync_state(rt)); }
  std::vector<std::string> log_messages();
  fs::path ssh() const { return home / ".ssh"; }
  fs::path sync_dir() const { return data / "sync" / user_id; }

  std::string name;
  std::shared_ptr<tv::OwnWrites> own = std::make_shared<tv::OwnWrites>();
  tv::RuntimePtr rt;
};

// Formats for ids in expectations.
// Two computers of one account: A has set the vault up, B has unlocked it with the password.
class TwoDevicesTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    a = std::make_unique<SimDevice>(fake, root / "a", "pc-a");
    b = std::make_unique<SimDevice>(fake, root / "b", "pc-b");
    auto set = a->setup();
    ASSERT_TRUE(set) << tv::error_display(set.error());
    ASSERT_TRUE(b->unlock(kStrongPassword));
  }
  std::unique_ptr<SimDevice> a, b;
};

std::string item_id_of(SimDevice& d, const std::string& kind, const std::string& name);

}  // namespace tvtest
