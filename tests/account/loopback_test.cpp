// The sign-in's loopback listener: request heads, callback checks, pages and the limits of
// each connection, over real sockets.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "account/loopback.hpp"
#include "app/settings.hpp"
#include "support/sandbox.hpp"

namespace {

using tv::HeadClass;

// One connection that sends `request` and reads the whole answer.
std::string exchange(unsigned short port, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(s, asio::buffer(request));
  std::string out;
  std::error_code ec;
  char buf[4096];
  while (true) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
std::string body_of(const std::string& response) {
  auto p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

struct Served {
  std::shared_ptr<tv::LoopbackListener> listener;
  std::shared_ptr<std::promise<tv::Result<tv::SecretString>>> outcome = std::make_shared<std::promise<tv::Result<tv::SecretString>>>();
  std::future<tv::Result<tv::SecretString>> result = outcome->get_future();
  unsigned short port() const { return listener->port(); }
};

Served serve(const std::string& state) {
  Served s;
  auto l = tv::LoopbackListener::listen();
  EXPECT_TRUE(l);
  s.listener = *l;
  auto p = s.outcome;
  s.listener->serve(tv::SecretString(state), [p](tv::Result<tv::SecretString> r) { p->set_value(std::move(r)); });
  return s;
}

constexpr const char* kState = "s7aTe-s7aTe-s7aTe-s7aTe-s7aTe-s7aTe-s7aTe00";

TEST(LoopbackHead, Classes) {
  struct Case {
    const char* head;
    HeadClass cls;
  };
  const Case cases[] = {
      {"GET /callback?code=a&state=b HTTP/1.1\r\nHost: x", HeadClass::Callback},
      {"GET /callback HTTP/1.0", HeadClass::Callback},
      {"GET /favicon.ico HTTP/1.1", HeadClass::NotFound},
      {"POST /callback HTTP/1.1", HeadClass::NotFound},
      {"get /callback HTTP/1.1", HeadClass::NotFound},
      {"GET /callback/ HTTP/1.1", HeadClass::NotFound},
      {"GET /callback HTTP/2", HeadClass::BadRequest},
      {"GET  /callback HTTP/1.1", HeadClass::BadRequest},
      {"GET /callback HTTP/1.1 extra", HeadClass::BadRequest},
      {"GET callback HTTP/1.1", HeadClass::BadRequest},
      {"GET /callback?state=a&state=b HTTP/1.1", HeadClass::BadRequest},
      {"GET /callback?code=a&code=a HTTP/1.1", HeadClass::BadRequest},
      {"GET /callback?error=a&error=b HTTP/1.1", HeadClass::BadRequest},
      {"GET /callback?\xFF HTTP/1.1", HeadClass::BadRequest},
      {"", HeadClass::BadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(tv::loopback_classify(c.head).cls, c.cls);
  }
  auto h = tv::loopback_classify("GET /callback?code=a%2Bb&state=x+y&other=1 HTTP/1.1");
  ASSERT_TRUE(h.code && h.state);
  EXPECT_EQ(h.code->view(), "a+b");
  EXPECT_EQ(*h.state, "x y");
  EXPECT_FALSE(h.error);
}

TEST(LoopbackCallback, Outcomes) {
  const tv::SecretString expected(kState);
  const std::string ok = std::string("state=") + kState;
  struct Case {
    std::string query;
    std::string message;  // empty: the code
  };
  const Case cases[] = {
      {ok + "&code=abc-._~XYZ09", ""},
      {"code=abc", "the browser answered a different sign-in request; try again"},
      {"code=abc&state=other", "the browser answered a different sign-in request; try again"},
      {"code=abc&state=" + std::string(kState).substr(1), "the browser answered a different sign-in request; try again"},
      {ok + "&error=access_denied&code=abc", "cancelled by the user"},
      {ok + "&error=server_error+oops%21", "the sign-in was refused: server_erroroops"},
      {ok + "&error=" + std::string(100, 'e'), "the sign-in was refused: " + std::string(64, 'e')},
      {ok, "the browser returned no authorization code"},
      {ok + "&code=", "the browser returned no authorization code"},
      {ok + "&code=" + std::string(513, 'c'), "the browser returned no authorization code"},
      {ok + "&code=a%2Bb", "the browser returned no authorization code"},
      {ok + "&code=a/b", "the browser returned no authorization code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto head = tv::loopback_classify("GET /callback?" + c.query + " HTTP/1.1");
    ASSERT_EQ(head.cls, HeadClass::Callback);
    auto r = tv::loopback_check_callback(head, expected);
    if (c.message.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->view(), "abc-._~XYZ09");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(tv::error_display(r.error()), c.message);
    }
  }
  auto longest = tv::loopback_classify("GET /callback?" + ok + "&code=" + std::string(512, 'c') + " HTTP/1.1");
  EXPECT_TRUE(tv::loopback_check_callback(longest, expected));
}

TEST(LoopbackPage, LanguageKindAndForm) {
  tv::set_ui_locale(tv::kEnglish);
  const std::string en = tv::loopback_page(tv::LoopbackPage::Cancelled);
  EXPECT_EQ(en.rfind("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u);
  EXPECT_NE(en.find("<h1>Sign-in cancelled</h1><p>Tessivar did not get access to your account. You can close this tab.</p>"
                    "<p class=\"by\">Orvendale</p></main></body></html>"),
            std::string::npos);
  EXPECT_NE(en.find("<div class=\"brand\"><img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_EQ(en.find('\n'), std::string::npos);
  tv::set_ui_locale(tv::kRussian);
  const std::string ru = tv::loopback_page(tv::LoopbackPage::Failed);
  EXPECT_NE(ru.find("lang=\"ru\""), std::string::npos);
  EXPECT_NE(ru.find("<h1>Вход не выполнен</h1>"), std::string::npos);
  EXPECT_EQ(&tv::loopback_page_icon(), &tv::loopback_page_icon()) << "made once";
}

TEST(LoopbackServe, ACallbackEndsServingWithItsCode) {
  tv::set_ui_locale(tv::kEnglish);
  auto s = serve(kState);
  const std::string r = exchange(s.port(), std::string("GET /callback?code=the-code&state=") + kState +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  EXPECT_NE(r.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(r.find("\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
                   "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:\r\n"
                   "Connection: close\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(r.find("Content-Length: " + std::to_string(body_of(r).size()) + "\r\n"), std::string::npos);
  EXPECT_NE(body_of(r).find("You're signed in"), std::string::npos);
  ASSERT_EQ(s.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto code = s.result.get();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->view(), "the-code");
  s.listener->close();
}

TEST(LoopbackServe, OtherRequestsAreAnsweredAndServingGoesOn) {
  auto s = serve(kState);
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"POST /callback HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /callback HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {std::string("GET /callback?code=a&state=") + kState + "&state=" + kState + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /callback?code=a&state=wrong HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /cut", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string r;
    if (c.request == "GET /cut") {
      // The peer ends its half before the head is complete.
      asio::io_context io;
      asio::ip::tcp::socket sock(io);
      sock.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
      asio::write(sock, asio::buffer(c.request));
      sock.shutdown(asio::ip::tcp::socket::shutdown_send);
      std::error_code ec;
      char buf[4096];
      while (true) {
        std::size_t n = sock.read_some(asio::buffer(buf), ec);
        if (ec) break;
        r.append(buf, n);
      }
    } else {
      r = exchange(s.port(), c.request);
    }
    EXPECT_EQ(status_line(r), c.status);
    if (c.request.find("state=wrong") == std::string::npos) {
      EXPECT_EQ(body_of(r), "");
    }
    EXPECT_NE(r.find("Content-Length: " + std::to_string(body_of(r).size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still serving";
  }
  s.listener->close();
}

TEST(LoopbackServe, HeadsUpTo8192BytesAreReadAndLongerOnesRefused) {
  auto s = serve(kState);
  auto head_of = [](std::size_t total) {
    std::string start = "GET /favicon.ico HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    start += std::string(total - start.size() - end.size(), 'p');
    return start + end;
  };
  EXPECT_EQ(head_of(8192).size(), 8192u);
  EXPECT_EQ(status_line(exchange(s.port(), head_of(8192))), "HTTP/1.1 404 Not Found");
  const std::string r = exchange(s.port(), head_of(8193));
  EXPECT_EQ(status_line(r), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(body_of(r), "");
  // A head that never ends is cut off at the limit too.
  EXPECT_EQ(status_line(exchange(s.port(), std::string(20000, 'a'))), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  s.listener->close();
}

TEST(LoopbackServe, ASilentConnectionHoldsUpNoOtherAndEndsAtItsLimit) {
  tv::loopback_limits().head_ms = 500;
  auto s = serve(kState);
  asio::io_context io;
  asio::ip::tcp::socket silent(io);
  silent.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
  // Another browser tab is served meanwhile.
  EXPECT_EQ(status_line(exchange(s.port(), "GET /favicon.ico HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
  std::string r;
  std::error_code ec;
  char buf[4096];
  while (true) {
    std::size_t n = silent.read_some(asio::buffer(buf), ec);
    if (ec) break;
    r.append(buf, n);
  }
  tv::loopback_limits().head_ms = 10000;
  EXPECT_EQ(status_line(r), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  s.listener->close();
}

TEST(LoopbackServe, AClosedListenerAnswersNothingMore) {
  auto s = serve(kState);
  const unsigned short port = s.port();
  s.listener->close();
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  std::error_code ec;
  ASSERT_TRUE(tvtest::wait_for([&] {
    asio::ip::tcp::socket probe(io);
    probe.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    return static_cast<bool>(ec);
  }));
  EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "no outcome after close";
}

TEST(LoopbackServe, ManyIdleConnectionsKeepFewOpenAndTheCallbackGetsThrough) {
  tv::set_ui_locale(tv::kEnglish);
  auto s = serve(kState);
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
  }
  const std::string r = exchange(s.port(), std::string("GET /callback?code=c0de&state=") + kState + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  ASSERT_EQ(s.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(s.result.get()->view(), "c0de");
  // The idle connections pushed out were closed without an answer; the newest few are still held.
  std::size_t closed = 0;
  for (auto& sock : idle) {
    sock.non_blocking(true);
    char b;
    std::error_code ec;
    const std::size_t n = sock.read_some(asio::buffer(&b, 1), ec);
    if (ec != asio::error::would_block || n != 0) ++closed;
  }
  EXPECT_GE(closed, idle.size() - 64) << "idle connections are all still held open";
  s.listener->close();
}

TEST(LoopbackServe, NoDescriptorLeftPausesAcceptingInsteadOfEndingIt) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own checks open descriptors (a pipe to probe memory), and report faults
  // that are not there when none is left.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = 1024;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) std::exit(10);
        auto s = serve(kState);
        asio::io_context io;
        asio::ip::tcp::socket browser(io);
        browser.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
        // Every other descriptor of the process is taken while the callback arrives.
        std::vector<int> taken;
        for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
        asio::write(browser, asio::buffer(std::string("GET /callback?code=late&state=") + kState + " HTTP/1.1\r\n\r\n"));
        if (s.result.wait_for(std::chrono::milliseconds(400)) == std::future_status::ready) {
          auto early = s.result.get();
          std::fprintf(stderr, "ended while out of descriptors: %s\n", early ? "code" : tv::error_display(early.error()).c_str());
          std::exit(1);
        }
        for (int fd : taken) ::close(fd);
        if (s.result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::exit(2);
        auto code = s.result.get();
        if (!code || code->view() != "late") std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
