// Streamed answers of the HTTP client, driven from a thread that may block the way the updater
// drives them: the head and the body reach the receiver, either may stop the transfer, a cancel
// is seen in a stall, and a stall limit takes the place of the request's deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "account/account_fixture.hpp"
#include "api/http.hpp"

namespace {

using tvpeers::Fault;
using Kind = tv::ApiHttpFailure::Kind;

class HttpStream : public tvtest::AccountTest {
 protected:
  void SetUp() override {
    tvtest::AccountTest::SetUp();
    // A request deadline far below every stall below: only a streamed request without a
    // deadline outlives them.
    auto c = tv::ApiHttpClient::create(tv::ApiHttpOptions{"tessivar-test", std::chrono::seconds(10),
                                                          std::chrono::milliseconds(300)});
    ASSERT_TRUE(c);
    client = std::move(c).value();
  }

  tv::ApiHttpRequest streamed(std::shared_ptr<tv::ApiHttpStream> s) const {
    tv::ApiHttpRequest r;
    r.url = fake.url() + "/dashboard";
    r.stream = std::move(s);
    r.stall_limit = std::chrono::seconds(30);
    return r;
  }

  std::shared_ptr<tv::ApiHttpClient> client;
};

TEST_F(HttpStream, HeadAndBodyReachTheReceiverWhateverTheStatus) {
  struct Case {
    const char* what;
    Fault fault;
    std::uint16_t status;
    std::optional<std::uint64_t> length;
    std::size_t body;
  } cases[] = {
      {"declared", Fault::body_of(300000, false), 200, 300000, 300000},
      {"chunked", Fault::body_of(300000, true), 200, std::nullopt, 300000},
      // No 5xx rule and no limit: the receiver judges the status and reads what it wants.
      {"server error", Fault::answer(503, "busy"), 503, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.add_fault("GET", "/dashboard", c.fault);
    auto s = std::make_shared<tv::ApiHttpStream>();
    std::vector<tv::ApiHttpHead> heads;
    std::size_t received = 0;
    s->on_head = [&](const tv::ApiHttpHead& h) {
      heads.push_back(h);
      return true;
    };
    s->on_data = [&](std::string_view chunk) {
      received += chunk.size();
      return true;
    };
    tv::ApiHttpOutcome out = client->perform_blocking(streamed(s));
    ASSERT_TRUE(out.response) << out.failure.text;
    EXPECT_EQ(out.response->status, c.status);
    EXPECT_TRUE(out.response->body.empty()) << "a streamed body is not collected";
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].status, c.status);
    EXPECT_EQ(heads[0].content_length, c.length);
    EXPECT_EQ(received, c.body);
  }
}

TEST_F(HttpStream, TheReceiverStopsTheTransferAtTheHeadOrInTheBody) {
  for (bool at_head : {true, false}) {
    SCOPED_TRACE(at_head ? "head" : "body");
    // Declared and never sent in full: only a stop ends the transfer before the stall limit.
    fake.add_fault("GET", "/dashboard", Fault::declared_oversize(64u << 20));
    auto s = std::make_shared<tv::ApiHttpStream>();
    int chunks = 0;
    s->on_head = [&](const tv::ApiHttpHead&) { return !at_head; };
    s->on_data = [&](std::string_view) {
      ++chunks;
      return false;
    };
    tv::ApiHttpOutcome out = client->perform_blocking(streamed(s));
    ASSERT_FALSE(out.response);
    EXPECT_EQ(out.failure.kind, Kind::Stopped) << out.failure.text;
    EXPECT_EQ(chunks, at_head ? 0 : 1);
  }
}

TEST_F(HttpStream, ACancelIsSeenWhileNothingArrives) {
  fake.add_fault("GET", "/dashboard", Fault::stall(std::chrono::seconds(60)));
  std::atomic<bool> cancel{false};
  auto s = std::make_shared<tv::ApiHttpStream>();
  s->cancel = &cancel;
  auto running = std::async(std::launch::async, [&] { return client->perform_blocking(streamed(s)); });
  ASSERT_TRUE(fake.wait_count("GET", "/dashboard", 1));
  cancel = true;
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the cancel was not seen";
  tv::ApiHttpOutcome out = running.get();
  ASSERT_FALSE(out.response);
  EXPECT_EQ(out.failure.kind, Kind::Stopped) << out.failure.text;
}

TEST_F(HttpStream, AStallLimitReplacesTheDeadline) {
  // A pause well inside the stall limit but past the request deadline: the transfer goes on.
  fake.add_fault("GET", "/dashboard", Fault::stall(std::chrono::seconds(1)));
  tv::ApiHttpRequest paused = streamed(std::make_shared<tv::ApiHttpStream>());
  paused.stall_limit = std::chrono::seconds(10);
  tv::ApiHttpOutcome out = client->perform_blocking(std::move(paused));
  EXPECT_TRUE(out.response) << out.failure.text;

  // A stall longer than the limit ends as a time-out, which the callers count as unavailable.
  fake.add_fault("GET", "/dashboard", Fault::stall(std::chrono::seconds(60)));
  tv::ApiHttpRequest stalled = streamed(std::make_shared<tv::ApiHttpStream>());
  stalled.stall_limit = std::chrono::seconds(1);
  out = client->perform_blocking(std::move(stalled));
  ASSERT_FALSE(out.response);
  EXPECT_EQ(out.failure.kind, Kind::Timeout) << out.failure.text;
  EXPECT_EQ(out.failure.text.find(fake.url()), std::string::npos) << "no URL in the text";

  // Without a stall limit the deadline holds, streamed or not.
  fake.add_fault("GET", "/dashboard", Fault::stall(std::chrono::seconds(60)));
  tv::ApiHttpRequest bounded = streamed(std::make_shared<tv::ApiHttpStream>());
  bounded.stall_limit.reset();
  out = client->perform_blocking(std::move(bounded));
  ASSERT_FALSE(out.response);
  EXPECT_EQ(out.failure.kind, Kind::Timeout) << out.failure.text;
}

}  // namespace
