#pragma once
// Tests of the account side against the fake account service: a sandboxed app whose client
// points at the fake, the stand-in browser as BROWSER, and a way to run coroutines.

#include <gtest/gtest.h>

#include <future>

#include "account/login.hpp"
#include "account/loopback.hpp"
#include "api/client.hpp"
#include "api/session.hpp"
#include "app/runtime.hpp"
#include "peers/fake_account/fake_account.hpp"
#include "support/sandbox.hpp"

namespace tvtest {

// Starts a coroutine on the async runtime; its result arrives through the future.
template <class T>
std::future<T> start_on_runtime(asio::awaitable<T> a) {
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  auto task = [](asio::awaitable<T> a, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    p->set_value(co_await std::move(a));
  };
  asio::co_spawn(tv::runtime().executor(), task(std::move(a), p), asio::detached);
  return fut;
}

// Runs a coroutine on the async runtime and waits for its result.
template <class T>
T run_on_runtime(asio::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto fut = start_on_runtime(std::move(a));
  if (fut.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the coroutine did not finish";
    std::abort();
  }
  return fut.get();
}

// The lines the stand-in browser wrote: one record per URL it visited.
std::vector<tv::Json> browser_visits(const fs::path& log);

class AccountTest : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<tv::ApiClient> api() { return app().states.get<tv::ApiClient>(); }
  // Signs in through the real command with the stand-in browser; the answer.
  tv::Answer sign_in(RecordingChannel* events = nullptr);
  std::vector<tv::Json> visits() const { return browser_visits(browser_log); }
  // The visits once there are at least `n` (the browser writes after it has the page).
  std::vector<tv::Json> visits_after(std::size_t n) const {
    wait_for([&] { return visits().size() >= n; });
    return visits();
  }
  // The keychain entry of the refresh token for the fake's address.
  std::string refresh_entry() const;
  bool keychain_available() const;

  tvpeers::FakeAccount fake;
  fs::path browser_log;
};

}  // namespace tvtest
