// The request pipeline against the fake account service: paths, headers, answer limits,
// 5xx and redirects, deadlines and transport failures.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "api/client.hpp"

namespace {

using tvpeers::Fault;
using tvtest::run_on_runtime;

// The tests run tv::api_send against the fixture's fake service and check its Result: kind and
// display text for an error, status and body for an answer. send() blocks until the call has
// finished, so requests reach the fake's log in the order the test makes them. A fault has to be
// queued with add_fault before the request it should meet, and the log shows what really went out.
// The abort test bypasses send(), because it must act while its request is still in flight.
class ApiSend : public tvtest::AccountTest {
 protected:
  tv::Result<tv::ApiResponse> send(std::string method, std::string path, std::uint64_t limit = tv::kApiAnswerLimit,
                                   std::optional<std::string> bearer = std::nullopt,
                                   std::optional<std::string> body = std::nullopt, bool device = true) {
    // Both start empty and are filled only when the caller gave a value, so an absent token or
    // body reaches api_send as absent and not as an empty string.
    std::optional<tv::SecretString> b, t;
    if (bearer) t.emplace(*bearer);
    if (body) b.emplace(*body);
    return run_on_runtime(tv::api_send(api(), std::move(method), std::move(path), std::move(t), std::move(b), device, limit));
  }
  static std::string message(const tv::Result<tv::ApiResponse>& r) { return tv::error_display(r.error()); }
  static std::string kind(const tv::Result<tv::ApiResponse>& r) { return std::string(tv::error_kind(r.error())); }
};

TEST_F(ApiSend, PathsThatLeaveTheServiceAreRefusedBeforeAnyRequest) {
  // The first, second and last do not begin with a slash. The other two do, but under the usual
  // URL joining rules a second slash, or a backslash read as one, starts a host name, so the
  // request would go to another server.
  for (const char* path : {"", "api/auth/me", "//evil.example/x", "/\\evil.example/x", "\\/evil.example"}) {
    SCOPED_TRACE(path);
    auto r = send("GET", path);
    ASSERT_FALSE(r);
    EXPECT_EQ(kind(r), "other");
    EXPECT_EQ(message(r), std::string("invalid API path ") + path);
  }
  // Checked once after the loop: the log accumulates, so a request made for any of the five paths
  // would show here.
  EXPECT_TRUE(fake.requests().empty());
  // The root and a path with a query are the service's own.
  auto root = send("GET", "/");
  ASSERT_TRUE(root) << message(root);
  auto q = send("GET", "/api/auth/me?since=5&limit=20");
  ASSERT_TRUE(q) << message(q);
  // No token was sent, so the service answers 401, and that is still a successful Result carrying
  // a status.
  EXPECT_EQ(q->status, 401);
  ASSERT_EQ(fake.count("GET", "/api/auth/me"), 1u);
  // requests_to matches on the path without its query, while target holds the request line's text,
  // so this proves the query arrived unchanged.
  EXPECT_EQ(fake.requests_to("GET", "/api/auth/me")[0].target, "/api/auth/me?since=5&limit=20");
}

TEST_F(ApiSend, HeadersFollowWhatTheCallerAsks) {
  auto with = send("POST", "/api/auth/logout", tv::kApiAnswerLimit, "tok-123", R"({"a":1})", true);
  ASSERT_TRUE(with) << message(with);
  auto without = send("POST", "/api/auth/logout", tv::kApiAnswerLimit, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(without) << message(without);
  // The log keeps arrival order: reqs[0] is the call with token, body and device id, reqs[1] the
  // one without them.
  auto reqs = fake.requests_to("POST", "/api/auth/logout");
  ASSERT_EQ(reqs.size(), 2u);
  const auto& a = reqs[0];
  EXPECT_EQ(a.header("Accept"), "application/json");
  EXPECT_EQ(a.header("X-OVD-Device-ID"), api()->account().device_id);
  EXPECT_EQ(a.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  EXPECT_EQ(a.header("User-Agent"), "Tessivar/0.2.0 (Linux; x64)");
  EXPECT_EQ(a.body, R"({"a":1})");
  const auto& b = reqs[1];
  EXPECT_EQ(b.header("Accept"), "application/json");
  EXPECT_FALSE(b.has_header("X-OVD-Device-ID"));
  EXPECT_FALSE(b.has_header("Authorization"));
  EXPECT_FALSE(b.has_header("Content-Type")) << "no body, no body headers";
  EXPECT_FALSE(b.has_header("Expect"));
}

TEST_F(ApiSend, TheLimitIsCountedWhetherOrNotTheLengthIsDeclared) {
  // The limit is inclusive: a body of 200000 bytes passes and one of 200001 is refused.
  constexpr std::size_t kLimit = 200000;
  // A chunked answer has no Content-Length, so its size is known only by counting while it is
  // read. Both forms must end in the same error.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared");
    fake.add_fault("GET", "/dashboard", Fault::body_of(kLimit, chunked));
    auto exact = send("GET", "/dashboard", kLimit);
    ASSERT_TRUE(exact) << message(exact);
    EXPECT_EQ(exact->body.size(), kLimit);
    fake.add_fault("GET", "/dashboard", Fault::body_of(kLimit + 1, chunked));
    auto over = send("GET", "/dashboard", kLimit);
    ASSERT_FALSE(over);
    EXPECT_EQ(kind(over), "network");
    EXPECT_EQ(message(over), "network error: the response is too large");
  }
}

TEST_F(ApiSend, ADeclaredOversizeAnswerIsRefusedWithoutReadingIt) {
  // The fake declares 64 MiB and then sends nothing for 30 s: reading would end at the deadline.
  api()->http->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(20));
  // 64 MiB is declared against a limit of 1 MiB (1u << 20) in the next call, so the header alone
  // is enough to refuse.
  fake.add_fault("GET", "/dashboard", Fault::declared_oversize(64u << 20));
  auto r = send("GET", "/dashboard", 1u << 20);
  ASSERT_FALSE(r);
  // The text tells the two outcomes apart, since running into the deadline would give a different
  // error.
  EXPECT_EQ(message(r), "network error: the response is too large");
}

TEST_F(ApiSend, A5xxIsUnavailableAndItsBodyIsNeverRead) {
  api()->http->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(20));
  // 500 and 599 are the two ends of the range. The next test takes 499, just below it, as an
  // ordinary answer.
  for (int status : {500, 502, 503, 599}) {
    SCOPED_TRACE(status);
    // The body is declared and never comes: only an answer that skips it ends before the deadline.
    fake.add_fault("GET", "/dashboard", Fault::status_without_body(status));
    auto r = send("GET", "/dashboard");
    ASSERT_FALSE(r);
    EXPECT_EQ(kind(r), "serviceUnavailable");
    EXPECT_EQ(message(r), "Orvendale is unavailable: HTTP " + std::to_string(status));
  }
}

TEST_F(ApiSend, OtherStatusesAreAnswersAndRedirectsAreNotFollowed) {
  for (int status : {400, 404, 409, 413, 499}) {
    fake.add_fault("GET", "/dashboard", Fault::answer(status, R"({"error":{"code":"X","message":"m"}})"));
    auto r = send("GET", "/dashboard");
    ASSERT_TRUE(r) << message(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->text(), R"({"error":{"code":"X","message":"m"}})");
  }
  // The target is on the fake itself, so a client that followed the redirect would leave a GET
  // /admin in the log.
  fake.add_fault("GET", "/dashboard", Fault::redirect(fake.url() + "/admin"));
  auto moved = send("GET", "/dashboard");
  ASSERT_TRUE(moved) << message(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(fake.count("GET", "/admin"), 0u) << "a redirect is returned, never followed";
}

TEST_F(ApiSend, AStalledServiceEndsAtTheRequestDeadline) {
  // The second value bounds the whole request. At 400 ms against a stall of 20 s, only the
  // deadline can end this call.
  api()->http->set_timeouts(std::chrono::seconds(10), std::chrono::milliseconds(400));
  fake.add_fault("GET", "/dashboard", Fault::stall(std::chrono::seconds(20)));
  auto r = send("GET", "/dashboard");
  ASSERT_FALSE(r);
  EXPECT_EQ(kind(r), "serviceUnavailable");
  EXPECT_NE(message(r).find("Timeout"), std::string::npos) << message(r);
  EXPECT_EQ(message(r).find("http://"), std::string::npos) << "no URL in the text";
}

TEST_F(ApiSend, AServiceThatIsNotThereIsUnavailable) {
  // Copied before the stop, because the last check needs the address to show that the error text
  // does not contain it.
  const std::string url = fake.url();
  fake.stop();
  auto r = send("GET", "/api/auth/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(kind(r), "serviceUnavailable");
  EXPECT_EQ(message(r).find(url), std::string::npos) << message(r);
}

TEST_F(ApiSend, AnAbortEndsTheRequestAtOnce) {
  fake.add_fault("GET", "/dashboard", Fault::stall(std::chrono::seconds(20)));
  auto abort = std::make_shared<tv::AbortSignal>();
  auto fut = tvtest::start_on_runtime(
      tv::api_send(api(), "GET", "/dashboard", std::nullopt, std::nullopt, true, 1000, abort));
  // Waits until the request has reached the fake, so the abort meets one in flight and not one
  // that has yet to start.
  ASSERT_TRUE(fake.wait_count("GET", "/dashboard", 1));
  abort->abort();
  // 10 s is half of the stall, so being ready by then means the abort ended the request and not
  // the service's late answer.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "cancelled");
}

}  // namespace
