// `ssh_host_stats` over a real sshd: a full sample, the one-sample-per-session lock, the
// deadline and the end of the session.

#include "app/clock.hpp"
#include "ssh/stats/sample.hpp"
#include "ssh/ssh_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

// Gives each test one connected session. The timeouts are settings shared beyond the fixture, so
// tests may shorten them and TearDown puts them back.
class StatsTest : public SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    // A skip inside the base SetUp only returns from that function, so without this check the
    // connection would still be tried.
    if (IsSkipped()) return;
    connect_pk(session);
  }
  void TearDown() override {
    tv::stats_timeouts().sample_ms = 5000;
    tv::stats_timeouts().close_ms = 1000;
    SshTest::TearDown();
  }

  tv::Answer stats(std::uint32_t sid) { return call("ssh_host_stats", {{"sessionId", sid}}); }
  // Copies the shared pointer under sessions_mu, so the lock object stays alive after the mutex is
  // released. The id must belong to a listed session, because at() throws otherwise.
  std::shared_ptr<tv::StatsLock> lock_of(std::uint32_t sid) {
    std::lock_guard lock(state()->sessions_mu);
    return state()->sessions.at(sid).stats_lock;
  }

  std::uint32_t session = 0;
};

TEST_F(StatsTest, SampleOfTheLocalLinuxServer) {
  // Read before the call, so the time in the sample cannot lie earlier unless the clock is set
  // back.
  const auto before = static_cast<std::uint64_t>(tv::now_ms());
  auto a = stats(session);
  ASSERT_TRUE(a.ok) << a.value;
  const Json& j = a.value;
  EXPECT_EQ(j["os"], "Linux");
  EXPECT_EQ(j["supported"], true);
  EXPECT_TRUE(j["cpu"].is_object()) << j;
  EXPECT_TRUE(j["memory"].is_object()) << j;
  EXPECT_TRUE(j["network"].is_object()) << j;
  EXPECT_TRUE(j["uptimeSecs"].is_number()) << j;
  ASSERT_TRUE(j["disk"].is_object()) << j;
  EXPECT_EQ(j["disk"]["mount"], "/");
  EXPECT_TRUE(j["sessions"].is_array());
  EXPECT_GE(j["sampledAtMs"].get<std::uint64_t>(), before);
  // The lock is free again: samples follow each other.
  auto b = stats(session);
  ASSERT_TRUE(b.ok) << b.value;
  // The processor counters of one machine grow from sample to sample, so the later total may be
  // equal but not smaller.
  EXPECT_GE(b.value["cpu"]["total"].get<std::uint64_t>(), j["cpu"]["total"].get<std::uint64_t>());
}

TEST_F(StatsTest, SecondSampleOfASessionIsBusy) {
  // Taking the lock by hand makes the clash certain, with no race between two calls.
  auto lock = lock_of(session);
  ASSERT_TRUE(lock->try_take());
  auto a = stats(session);
  // Released before the assertions: a failing ASSERT leaves the test at once and would keep the
  // lock taken.
  lock->release();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "busy");
  EXPECT_EQ(a.value["message"], "still reading the server metrics of SSH session " + std::to_string(session));
  EXPECT_TRUE(stats(session).ok);
}

TEST_F(StatsTest, TwoCallsAtOnceGiveOneSample) {
  // Both calls are started before either result is collected, so the test must accept either
  // order.
  auto f1 = start("ssh_host_stats", {{"sessionId", session}});
  auto f2 = start("ssh_host_stats", {{"sessionId", session}});
  const Json r1 = result(f1), r2 = result(f2);
  // Either both ran one after the other, or one found the other running.
  const int busy = (kind(r1) == "busy") + (kind(r2) == "busy");
  // Two busy answers would mean that each call was turned away although neither was taking a
  // sample.
  EXPECT_LE(busy, 1) << r1 << r2;
  EXPECT_TRUE(r1.contains("ok") || r2.contains("ok")) << r1 << r2;
  EXPECT_FALSE(lock_of(session)->taken.load());
}

TEST_F(StatsTest, DeadlineGivesTimeoutAndFreesTheLock) {
  // With a deadline of zero the timeout comes without any waiting. The message speaks of 5 seconds
  // even so, because its text does not follow this setting.
  tv::stats_timeouts().sample_ms = 0;
  auto a = stats(session);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "timeout");
  EXPECT_EQ(a.value["message"], "the server metrics did not arrive within 5 seconds");
  EXPECT_FALSE(lock_of(session)->taken.load());
  // The next sample has to succeed to prove that the lock is free, so it needs its full time
  // again.
  tv::stats_timeouts().sample_ms = 5000;
  auto b = stats(session);
  EXPECT_TRUE(b.ok) << b.value;
}

TEST_F(StatsTest, UnknownOrEndedSessionIsNotConnected) {
  auto a = stats(session + 100);
  EXPECT_EQ(a.value["kind"], "notConnected");
  EXPECT_EQ(a.value["message"], "SSH session " + std::to_string(session + 100) + " is not connected");
  // Once disconnected, the id gets the same kind of answer as one that was never given out.
  EXPECT_EQ(call("ssh_disconnect", {{"sessionId", session}}).value, nullptr);
  EXPECT_EQ(stats(session).value["kind"], "notConnected");
}

// These tests open their own connection to a peer that misbehaves in one chosen way, so the
// fixture holds no session.
class StatsScriptedTest : public SshTest {
 protected:
  void TearDown() override {
    tv::stats_timeouts().sample_ms = 5000;
    SshTest::TearDown();
  }
};

TEST_F(StatsScriptedTest, RefusedExecGivesAnEmptySample) {
  // A refused exec is not reported as an error: the call succeeds with the values that an empty
  // output gives.
  const auto id = connect_scripted(peers->sftp_refused, "no-exec");
  auto a = call("ssh_host_stats", {{"sessionId", id}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["os"], "");
  EXPECT_EQ(a.value["supported"], false);
  EXPECT_EQ(a.value["disk"], nullptr);
  EXPECT_EQ(a.value["sessions"], Json::array());
}

TEST_F(StatsScriptedTest, UnansweredExecTimesOut) {
  // Shortened because the test runs into the deadline twice.
  tv::stats_timeouts().sample_ms = 300;
  const auto id = connect_scripted(peers->exec_silent, "silent-exec");
  auto a = call("ssh_host_stats", {{"sessionId", id}});
  EXPECT_EQ(a.value, (Json{{"kind", "timeout"}, {"message", "the server metrics did not arrive within 5 seconds"}}));
  // The session stays usable and the lock is free.
  EXPECT_EQ(call("ssh_host_stats", {{"sessionId", id}}).value["kind"], "timeout");
}

TEST_F(StatsScriptedTest, OutputIsCutAt64KiB) {
  const auto id = connect_scripted(peers->exec_flood, "flood");
  // The server never ends the channel: only the full buffer ends the reading.
  auto a = call("ssh_host_stats", {{"sessionId", id}});
  ASSERT_TRUE(a.ok) << a.value;
  // A full buffer counts as a normal end of reading, and the disk value shows that the text
  // received up to then is still parsed.
  ASSERT_TRUE(a.value["disk"].is_object()) << a.value;
  EXPECT_EQ(a.value["disk"]["totalKb"], 4);
}

}  // namespace
}  // namespace tvtest
