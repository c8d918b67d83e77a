// Terminals over a real sshd: output, exit status, writes and resizes, the end of the session,
// and back-pressure when the page does not keep up or goes away.

#include <deque>

#include "ssh/ssh_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

class TerminalTest : public SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped()) return;
    connect_pk(session);
  }

  tv::Answer open(tv::ChannelPtr out, std::uint32_t sid, std::uint32_t cols = 80) {
    return call("ssh_terminal_open", {{"sessionId", sid}, {"cols", cols}, {"rows", 24}, {"onOutput", {{"$channel", "o"}}}},
                {{"o", out}});
  }
  tv::Answer write(std::uint32_t id, const std::string& data) {
    return call("ssh_terminal_write", {{"id", id}, {"data", data}});
  }
  static bool exited(const RecordingChannel& out) {
    auto m = out.messages();
    return !m.empty() && m.back()["type"] == "exit";
  }

  std::uint32_t session = 0;
};

TEST_F(TerminalTest, ShellEchoesAndEndsWithItsExitStatus) {
  RecordingChannel& out = chan();
  auto a = open(out.channel(), session);
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, 0);
  const auto id = a.value.get<std::uint32_t>();
  EXPECT_EQ(write(id, "").value, nullptr);
  // stderr and bytes that are not UTF-8 arrive like the rest.
  EXPECT_TRUE(write(id, "echo $TERM; printf 'x\\377y\\n' >&2; stty size; exit 3\n").ok);
  ASSERT_TRUE(wait_for([&] { return exited(out); }));
  const std::string text = out.bytes();
  EXPECT_NE(text.find("xterm-256color"), std::string::npos) << text;
  EXPECT_NE(text.find("x\xffy"), std::string::npos) << text;
  EXPECT_NE(text.find("24 80"), std::string::npos) << text;
  EXPECT_EQ(out.messages(), (std::vector<Json>{{{"type", "exit"}, {"code", 3}}}));
  EXPECT_EQ(state()->terminals->size(), 0u);
  auto late = write(id, "ls\n");
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.value["kind"], "other");
  EXPECT_EQ(late.value["message"], "terminal 0 is closed");
  EXPECT_EQ(call("ssh_terminal_resize", {{"id", id}, {"cols", 1}, {"rows", 1}}).value["message"], "terminal 0 is closed");
  EXPECT_EQ(call("ssh_terminal_close", {{"id", id}}).value, nullptr);
}

TEST_F(TerminalTest, ShellKilledByASignalEndsWithoutCode) {
  RecordingChannel& out = chan();
  const auto id = open(out.channel(), session).value.get<std::uint32_t>();
  EXPECT_TRUE(write(id, "kill -9 $$\n").ok);
  ASSERT_TRUE(wait_for([&] { return exited(out); }));
  EXPECT_EQ(out.messages().back(), (Json{{"type", "exit"}, {"code", nullptr}}));
}

TEST_F(TerminalTest, ResizeReachesThePty) {
  RecordingChannel& out = chan();
  const auto id = open(out.channel(), session).value.get<std::uint32_t>();
  EXPECT_EQ(call("ssh_terminal_resize", {{"id", id}, {"cols", 132}, {"rows", 50}}).value, nullptr);
  EXPECT_TRUE(write(id, "stty size; exit\n").ok);
  ASSERT_TRUE(wait_for([&] { return exited(out); }));
  EXPECT_NE(out.bytes().find("50 132"), std::string::npos) << out.bytes();
  EXPECT_EQ(out.messages().back()["code"], 0);
}

TEST_F(TerminalTest, IdsCountAndAFailedOpenUsesNone) {
  RecordingChannel& a = chan();
  RecordingChannel& b = chan();
  EXPECT_EQ(open(a.channel(), session).value, 0);
  auto bad = open(b.channel(), 4242);
  EXPECT_EQ(bad.value["kind"], "notConnected");
  EXPECT_EQ(bad.value["message"], "SSH session 4242 is not connected");
  EXPECT_EQ(open(b.channel(), session).value, 1);
}

TEST_F(TerminalTest, CloseTwiceGivesOneExit) {
  RecordingChannel& out = chan();
  const auto id = open(out.channel(), session).value.get<std::uint32_t>();
  EXPECT_EQ(call("ssh_terminal_close", {{"id", id}}).value, nullptr);
  EXPECT_EQ(call("ssh_terminal_close", {{"id", id}}).value, nullptr);
  ASSERT_TRUE(wait_for([&] { return exited(out); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(out.messages().size(), 1u);
}

TEST_F(TerminalTest, DisconnectEndsEveryTerminal) {
  RecordingChannel& a = chan();
  RecordingChannel& b = chan();
  const auto ta = open(a.channel(), session).value.get<std::uint32_t>();
  open(b.channel(), session);
  EXPECT_EQ(call("ssh_disconnect", {{"sessionId", session}}).value, nullptr);
  ASSERT_TRUE(wait_for([&] { return exited(a) && exited(b); }));
  EXPECT_EQ(a.messages().back()["code"], nullptr);
  EXPECT_EQ(state()->terminals->size(), 0u);
  auto w = write(ta, "x");
  EXPECT_EQ(w.value["message"], "terminal 0 is closed");
}

TEST_F(TerminalTest, WriteOnAnEndedConnectionIsAnSshError) {
  RecordingChannel& out = chan();
  const auto id = open(out.channel(), session).value.get<std::uint32_t>();
  // The terminal stays registered until its pump runs; the connection is gone underneath.
  auto term = state()->terminals->find(id);
  ASSERT_TRUE(term);
  term->conn->disconnect_now();
  ASSERT_TRUE(wait_for([&] { return term->conn->is_closed(); }));
  // Whichever comes first: the pump has removed it ("closed"), or the write meets the dead
  // connection. Put it back to see the second case for sure.
  auto reg = std::make_shared<tv::TerminalRegistry>();
  reg->insert(7, term);
  auto done = std::make_shared<std::promise<tv::Result<Json>>>();
  tv::spawn_detached([reg, done]() -> asio::awaitable<void> {
    done->set_value(co_await tv::ssh_terminal_write(reg, 7, "ls\n"));
  });
  auto r = done->get_future().get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tv::error_kind(r.error()), "ssh");
  ASSERT_TRUE(wait_for([&] { return exited(out); }));
  EXPECT_EQ(write(id, "x").value["message"], "terminal " + std::to_string(id) + " is closed");
}

TEST_F(TerminalTest, SlowPageHoldsTheFloodAtABoundedQueue) {
  // A page that takes nothing: the pump must stop reading instead of queueing without end.
  auto sink = std::make_shared<tv::Channel>("sink");
  const auto id = open(sink, session).value.get<std::uint32_t>();
  auto conn = state()->terminals->find(id)->conn;
  EXPECT_TRUE(write(id, "exec cat /dev/zero\n").ok);
  ASSERT_TRUE(wait_for([&] { return sink->pending_bytes() >= tv::kTerminalQueueCap; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(sink->pending_bytes(), tv::kTerminalQueueCap + tv::kLibsshChannelWindow);
  // Nor does libssh take more from the server meanwhile.
  EXPECT_LE(conn->received_bytes(), tv::kTerminalHeldMax);
  // The page goes away mid-flood: the terminal ends and its SSH channel is closed.
  sink->close();
  ASSERT_TRUE(wait_for([&] { return state()->terminals->size() == 0; }));
  // The session is still fine for a new terminal.
  RecordingChannel& out = chan();
  const auto id2 = open(out.channel(), session).value.get<std::uint32_t>();
  EXPECT_TRUE(write(id2, "exit 5\n").ok);
  ASSERT_TRUE(wait_for([&] { return exited(out); }));
  EXPECT_EQ(out.messages().back()["code"], 5);
}

TEST_F(TerminalTest, AStoppedPumpGoesOnOnlyOnceThePageHasConfirmedDownToTheResumeMark) {
  // Confirmations come in pieces (the page confirms what its emulator has parsed); the pump
  // must not answer each with a packet of its own, only refill once half the cap is confirmed.
  auto page = std::make_shared<tv::Channel>("page");
  const auto id = open(page, session).value.get<std::uint32_t>();
  EXPECT_TRUE(write(id, "stty raw -echo; exec cat /dev/zero\n").ok);
  ASSERT_TRUE(wait_for([&] { return page->pending_bytes() >= tv::kTerminalQueueCap; }));
  std::deque<std::size_t> sizes;
  std::size_t in_flight = 0;
  auto take_all = [&] {
    for (auto& m : page->take()) {
      sizes.push_back(m.data.size());
      in_flight += m.data.size();
    }
  };
  auto confirm_one = [&] {
    page->delivered(1);
    in_flight -= sizes.front();
    sizes.pop_front();
  };
  take_all();
  // The pump may still be draining what libssh held when it reached the cap.
  ASSERT_TRUE(wait_for([&] {
    take_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !page->has_queued();
  }));
  while (!sizes.empty() && in_flight - sizes.front() > tv::kTerminalResumeMark) {
    confirm_one();
    // Above the resume mark nothing new arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(page->has_queued()) << "refilled with " << in_flight << " bytes unconfirmed";
  }
  confirm_one();
  ASSERT_TRUE(wait_for([&] { return page->pending_bytes() >= tv::kTerminalQueueCap; }));
  page->close();
  ASSERT_TRUE(wait_for([&] { return state()->terminals->size() == 0; }));
}

TEST_F(TerminalTest, AFloodIntoAPageThatFallsBehindHoldsAtMostTheCap) {
  // The page takes output slower than the server sends it. Whatever the server has sent
  // that reached this process and the page has not taken yet is held by the back end
  // (queued for the page or buffered in libssh); it must stay under the cap however long
  // the flood lasts, so TCP and SSH flow control hold the rest on the server.
  auto page = std::make_shared<tv::Channel>("slow");
  const auto id = open(page, session).value.get<std::uint32_t>();
  auto conn = state()->terminals->find(id)->conn;
  const std::uint64_t before = conn->received_bytes();
  std::atomic<std::uint64_t> taken{0}, held_max{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto msgs = page->take();
      if (msgs.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      std::uint64_t bytes = 0;
      for (auto& m : msgs) bytes += m.binary ? m.data.size() : 0;
      // About 32 MiB/s: a page that parses and draws what it is given.
      std::this_thread::sleep_for(std::chrono::microseconds(bytes / 32));
      taken += bytes;
      const std::uint64_t got = conn->received_bytes() - before;
      if (got > taken && got - taken > held_max) held_max = got - taken;
      page->delivered(msgs.size());
    }
  });
  EXPECT_TRUE(write(id, "stty raw -echo; exec cat /dev/zero\n").ok);
  const bool flowed = wait_for([&] { return taken >= (48u << 20); }, std::chrono::seconds(120));
  stop = true;
  reader.join();
  EXPECT_TRUE(flowed) << "the page took " << taken << " bytes";
  EXPECT_LE(held_max.load(), tv::kTerminalHeldMax) << "held for the page at most";
  page->close();
  ASSERT_TRUE(wait_for([&] { return state()->terminals->size() == 0; }));
}

}  // namespace
}  // namespace tvtest
