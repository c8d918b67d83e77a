// The sign-in's loopback listener: request heads, callback checks, pages and the limits of
// each connection, over real sockets.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "account/loopback.hpp"
#include "app/process.hpp"
#include "app/settings.hpp"
#include "support/sandbox.hpp"

namespace {

using tv::HeadClass;

// One connection that sends `request` and reads the whole answer.
std::string exchange(unsigned short port, const std::string& request) {
  // A private io_context is enough, as the calls used here are synchronous and nothing has to run
  // it.
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(s, asio::buffer(request));
  std::string out;
  std::error_code ec;
  char buf[4096];
  while (true) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    // The end of the stream arrives as an error and is the normal way out. This relies on the
    // listener closing the connection after its answer; otherwise the read would wait on.
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

// Without a line break the whole text is returned, so an empty answer gives an empty line that
// matches no status.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
// An answer with no blank line gives the same empty string as an answer with an empty body, so
// tests check the status line as well.
std::string body_of(const std::string& response) {
  auto p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

// Bundles a listener with the one outcome its serving can produce. `result` is made from `outcome`
// and must stay declared after it, because members are initialised in the order of their
// declaration.
struct Served {
  std::shared_ptr<tv::LoopbackListener> listener;
  std::shared_ptr<std::promise<tv::Result<tv::SecretString>>> outcome = std::make_shared<std::promise<tv::Result<tv::SecretString>>>();
  std::future<tv::Result<tv::SecretString>> result = outcome->get_future();
  unsigned short port() const { return listener->port(); }
};

constexpr const char* kAuthorize = "https://accounts.example/desktop/authorize?state=s";

// Starts a listener on a port of its own and lets it fill the promise when serving ends. A promise
// takes only one value, so a second outcome would throw.
Served serve(const std::string& state) {
  Served s;
  auto l = tv::LoopbackListener::listen();
  EXPECT_TRUE(l);
  s.listener = *l;
  // The handler gets its own share of the promise, which therefore lives as long as the handler,
  // even after the Served object is gone.
  auto p = s.outcome;
  s.listener->serve(tv::SecretString(state), kAuthorize,
                    [p](tv::Result<tv::SecretString> r) { p->set_value(std::move(r)); });
  return s;
}

// 43 characters, the length of the state in a real sign-in.
constexpr const char* kState = "s7aTe-s7aTe-s7aTe-s7aTe-s7aTe-s7aTe-s7aTe00";

// One request sent to 127.0.0.1:port by a process of the account `uid`; the whole answer.
std::string exchange_as(uid_t uid, unsigned short port, const std::string& request) {
  // Bash opens the connection as descriptor 3, writes the request and copies the answer to its
  // output. The request comes in through the environment and is printed with '%s', so its line
  // breaks, percent signs and ampersands reach the listener unchanged.
  const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && printf '%s' \"$REQ\" >&3 && cat <&3";
  auto started = tv::spawn_captured("/usr/bin/setpriv", {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                                         "--clear-groups", "--", "/bin/bash", "-c", script},
                                    {.env = {"REQ=" + request}});
  auto* child = std::get_if<tv::ChildProcess>(&started);
  // Matches no status line, so a failed start shows up in the caller's comparison.
  if (!child) return "not started";
  std::string out;
  const int fd = child->release_stdout();
  char buf[4096];
  // Ends at the end of the output or on a read error; only then is the child waited for, so it
  // cannot hang on a full pipe.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  child->wait();
  return out;
}

TEST(LoopbackHead, Classes) {
  struct Case {
    const char* head;
    HeadClass cls;
  };
  // A well-formed request line with another method or path is NotFound; methods are case-sensitive
  // and a trailing slash makes another path. BadRequest is for lines that do not parse and for
  // callbacks that repeat state, code or error or hold an invalid byte. A repeat is refused even
  // when both values agree.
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
  // The values come back form-decoded: %2B becomes a plus sign, a bare plus becomes a space, and
  // the unknown parameter is ignored.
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
  // The order of the checks shows in the cases: the state comes first, then an error, which wins
  // over a code sent with it, then the code. In the error text the decoded space and exclamation
  // mark are dropped, giving server_erroroops, and 100 letters are cut to 64. A code fails when it
  // is empty, has 513 characters, or contains a plus or a slash.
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
    // These heads are all valid callbacks; what differs is the verdict of the second step, which
    // compares the state and reads the code.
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
  // 512 characters is the longest code accepted, one fewer than the refused case above.
  auto longest = tv::loopback_classify("GET /callback?" + ok + "&code=" + std::string(512, 'c') + " HTTP/1.1");
  EXPECT_TRUE(tv::loopback_check_callback(longest, expected));
}

TEST(LoopbackPage, LanguageKindAndForm) {
  tv::set_ui_locale(tv::kEnglish);
  const std::string en = tv::loopback_page(tv::LoopbackPage::Cancelled);
  // The page has to begin with exactly this text, which ties the lang attribute to the chosen
  // language.
  EXPECT_EQ(en.rfind("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u);
  EXPECT_NE(en.find("<h1>Sign-in cancelled</h1><p>Tessivar did not get access to your account. You can close this tab.</p>"
                    "<p class=\"by\">Orvendale</p></main></body></html>"),
            std::string::npos);
  EXPECT_NE(en.find("<div class=\"brand\"><img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  // The page is a single line, without any line break.
  EXPECT_EQ(en.find('\n'), std::string::npos);
  tv::set_ui_locale(tv::kRussian);
  const std::string ru = tv::loopback_page(tv::LoopbackPage::Failed);
  EXPECT_NE(ru.find("lang=\"ru\""), std::string::npos);
  EXPECT_NE(ru.find("<h1>Вход не выполнен</h1>"), std::string::npos);
  // Compares addresses, not contents: both calls must return the same object.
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
  // The announced length has to equal the bytes received after the blank line.
  EXPECT_NE(r.find("Content-Length: " + std::to_string(body_of(r).size()) + "\r\n"), std::string::npos);
  EXPECT_NE(body_of(r).find("You're signed in"), std::string::npos);
  // The browser may have its page before the handler has set the outcome, so the test waits
  // instead of expecting it at once.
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
    // This request has no blank line, so exchange() would leave the listener waiting for the rest.
    // Closing only the sending half marks the end and still lets the answer be read.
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
    // Only the callback with the wrong state reaches a page meant for a person; the other answers
    // have an empty body.
    if (c.request.find("state=wrong") == std::string::npos) {
      EXPECT_EQ(body_of(r), "");
    }
    EXPECT_NE(r.find("Content-Length: " + std::to_string(body_of(r).size()) + "\r\n"), std::string::npos);
    // A wait of zero only looks: no answer so far may have settled the outcome.
    EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still serving";
  }
  s.listener->close();
}

TEST(LoopbackServe, HeadsUpTo8192BytesAreReadAndLongerOnesRefused) {
  auto s = serve(kState);
  // Builds a head of exactly `total` bytes, blank line included. The fixed parts take 34 and 4
  // bytes, so 8192 leaves 8154 for padding. A total below 38 would wrap around, because the sizes
  // are unsigned.
  auto head_of = [](std::size_t total) {
    std::string start = "GET /favicon.ico HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    start += std::string(total - start.size() - end.size(), 'p');
    return start + end;
  };
  EXPECT_EQ(head_of(8192).size(), 8192u);
  // At the limit the head is still read and judged by its path, hence 404; one byte more gives 431
  // without regard to the path.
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
  // Lowered before the connection is made, so that the silent one reaches its limit quickly.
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
    // Blocks until the listener gives up on the silent connection, answers it and closes it.
    std::size_t n = silent.read_some(asio::buffer(buf), ec);
    if (ec) break;
    r.append(buf, n);
  }
  // The limits are shared by the whole process, so the longer time is put back before the checks.
  tv::loopback_limits().head_ms = 10000;
  // Running out of time is answered like a head that was cut off, and the sign-in goes on.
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
  // The port may close a moment after close() returns, so the test polls. Each try needs a new
  // socket, and an error from connect is the sign that nobody listens.
  ASSERT_TRUE(tvtest::wait_for([&] {
    asio::ip::tcp::socket probe(io);
    probe.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    return static_cast<bool>(ec);
  }));
  // Closing is no result of the sign-in: the handler is not called, neither with a code nor with
  // an error.
  EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "no outcome after close";
}

TEST(LoopbackServe, ManyIdleConnectionsKeepFewOpenAndTheCallbackGetsThrough) {
  tv::set_ui_locale(tv::kEnglish);
  auto s = serve(kState);
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  // The sockets stay in the vector, so none of the 300 connections is ended from this side.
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
    // Without blocking, a connection that is still held reports would_block, while one the
    // listener has closed reports the end of the stream or a reset.
    sock.non_blocking(true);
    char b;
    std::error_code ec;
    const std::size_t n = sock.read_some(asio::buffer(&b, 1), ec);
    if (ec != asio::error::would_block || n != 0) ++closed;
  }
  // At most 64 may still be held, so at least 236 of the 300 must have been closed.
  EXPECT_GE(closed, idle.size() - 64) << "idle connections are all still held open";
  s.listener->close();
}

TEST(LoopbackServe, BurstsOfConnectionsThatSendTheirRequestAtOnceAreAllAnswered) {
  // Each connection sends its whole request right after connecting, as a browser does, many
  // more at once than the listener keeps open: none may be pushed out as if it were idle.
  auto s = serve(kState);
  asio::io_context io;
  constexpr int kBurst = 1000;
  // The second burst shows that the listener has recovered from the first.
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    std::vector<asio::ip::tcp::socket> socks;
    socks.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i) {
      socks.emplace_back(io);
      socks.back().connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
      asio::write(socks.back(), asio::buffer(std::string("GET /favicon.ico HTTP/1.1\r\n\r\n")));
    }
    int unanswered = 0;
    // Reading starts only after all 1000 requests have been sent, so the listener has to cope with
    // the whole burst at once.
    for (auto& sock : socks) {
      std::string r;
      std::error_code ec;
      char buf[512];
      while (true) {
        std::size_t n = sock.read_some(asio::buffer(buf), ec);
        if (ec) break;
        r.append(buf, n);
      }
      // A connection that was pushed out gives an empty answer and counts here.
      if (status_line(r) != "HTTP/1.1 404 Not Found") ++unanswered;
      sock.close();  // as a browser does once it has the answer
    }
    EXPECT_EQ(unanswered, 0) << "of " << kBurst << " connections with their request sent";
  }
  EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still serving";
  s.listener->close();
}

TEST(LoopbackServe, OnlyTheCallbackThatEndsServingIsToldItSignedIn) {
  tv::set_ui_locale(tv::kEnglish);
  // Which callback is taken first depends on timing, so the race is run several times.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto s = serve(kState);
    asio::io_context io;
    // Two callbacks with the right state, the second right behind the first.
    asio::ip::tcp::socket first(io), second(io);
    first.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
    second.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
    asio::write(first, asio::buffer(std::string("GET /callback?code=one&state=") + kState + " HTTP/1.1\r\n\r\n"));
    asio::write(second, asio::buffer(std::string("GET /callback?code=two&state=") + kState + " HTTP/1.1\r\n\r\n"));
    auto read_all = [](asio::ip::tcp::socket& sock) {
      std::string r;
      std::error_code ec;
      char buf[4096];
      while (true) {
        std::size_t n = sock.read_some(asio::buffer(buf), ec);
        if (ec) break;
        r.append(buf, n);
      }
      return r;
    };
    // Each is closed once read, as a browser does, so the listener's drain ends at once.
    const std::string a = read_all(first);
    first.close();
    const std::string b = read_all(second);
    second.close();
    ASSERT_EQ(s.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto code = s.result.get();
    ASSERT_TRUE(code) << tv::error_display(code.error()) << "\n" << status_line(a) << "\n" << status_line(b);
    // Either callback may win, so the code that came out decides which answer has to be the
    // success page. The other one carried the right state as well and must still be told that the
    // sign-in failed.
    const std::string& won = code->view() == "one" ? a : b;
    const std::string& lost = code->view() == "one" ? b : a;
    EXPECT_EQ(status_line(won), "HTTP/1.1 200 OK");
    EXPECT_NE(body_of(won).find("You're signed in"), std::string::npos);
    EXPECT_EQ(status_line(lost), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(body_of(lost).find("Sign-in failed"), std::string::npos);
    // The port took nothing more from the moment the first callback was taken, though the
    // listener has not been closed yet.
    asio::ip::tcp::socket late(io);
    std::error_code ec;
    late.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()}, ec);
    // Refused, and not merely unanswered: the listening socket itself is already closed, before
    // close() is called below.
    EXPECT_EQ(ec, asio::error::connection_refused);
    s.listener->close();
  }
}

TEST(LoopbackServe, TheStartAddressForwardsOnlyThisUsersBrowser) {
  tv::set_ui_locale(tv::kEnglish);
  auto s = serve(kState);
  const auto start = s.listener->start_url();
  // An empty start address means the listener cannot tell whose connection it has, and the rest of
  // the test depends on that.
  ASSERT_TRUE(start) << "the kernel does not say who holds a loopback connection";
  EXPECT_EQ(*start, "http://127.0.0.1:" + std::to_string(s.port()) + "/sign-in");
  const std::string mine = exchange(s.port(), "GET /sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(status_line(mine), "HTTP/1.1 302 Found");
  // The authorize URL is handed out here in the redirect, so it need not appear on the browser's
  // command line.
  EXPECT_NE(mine.find(std::string("\r\nLocation: ") + kAuthorize + "\r\n"), std::string::npos) << mine;
  EXPECT_EQ(body_of(mine), "");
  // The checks above need no special rights; those below start a process under another user id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
  // Another account learns nothing from the start address, and its callback, right state and
  // all, is no browser of this user's: the serving goes on.
  const std::string theirs = exchange_as(65534, s.port(), "GET /sign-in HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(theirs), "HTTP/1.1 403 Forbidden");
  // The refusal must not give away the authorize URL, neither as a redirect nor in its text.
  EXPECT_EQ(theirs.find("Location:"), std::string::npos);
  EXPECT_EQ(theirs.find("accounts.example"), std::string::npos);
  const std::string callback =
      exchange_as(65534, s.port(), std::string("GET /callback?code=theirs&state=") + kState + " HTTP/1.1\r\n\r\n");
  // Neither the code nor the state is wrong here, only the account that holds the connection, and
  // the answer is the same failure page that a wrong state gets.
  EXPECT_EQ(status_line(callback), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(body_of(callback).find("Sign-in failed"), std::string::npos);
  EXPECT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still serving";
  // This user's callback still ends it.
  EXPECT_EQ(status_line(exchange(s.port(), std::string("GET /callback?code=mine&state=") + kState + " HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 200 OK");
  ASSERT_EQ(s.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The code of the other account must not have been kept: the one delivered is this user's.
  EXPECT_EQ(s.result.get()->view(), "mine");
  s.listener->close();
}

TEST(LoopbackServe, NoDescriptorLeftPausesAcceptingInsteadOfEndingIt) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own checks open descriptors (a pipe to probe memory), and report faults
  // that are not there when none is left.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  // The threadsafe style starts the test program afresh for the child, which matters because the
  // process already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The browser's socket is made first, since none can be opened once dup has taken the remaining
  // descriptors. For 400 ms neither a code nor an error may come out; after the descriptors are
  // given back, the waiting callback has to arrive within 10 seconds. Exit code 10 is a failed
  // set-up, 1 an outcome that came too early, 2 none at all and 3 a wrong one.
  EXPECT_EXIT(
      {
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = 1024;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) std::_Exit(10);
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
          // Says whether serving ended with a code or with an error, because the exit code alone
          // does not tell.
          std::fprintf(stderr, "ended while out of descriptors: %s\n", early ? "code" : tv::error_display(early.error()).c_str());
          std::_Exit(1);
        }
        for (int fd : taken) ::close(fd);
        if (s.result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::_Exit(2);
        auto code = s.result.get();
        if (!code || code->view() != "late") std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
