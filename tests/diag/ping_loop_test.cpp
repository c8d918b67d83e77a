// The ping run's probe loop with probes answered by the test: the cap of sixteen outstanding
// probes, results in arrival order, and the switch to the system ping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "diag/ping.hpp"
#include "diag_support.hpp"

namespace {

using namespace tv;
using tvtest::DiagSandbox;
using tvtest::RecordingChannel;
using tvtest::types_of;

// Stands in for the network: the hook adds an entry for each probe the run starts, and the test
// picks an entry by index and answers it when it likes. The run and the test work on different
// threads, so both lists and counts are touched under `mu`.
struct Probes {
  std::mutex mu;
  struct Started {
    std::uint32_t seq;
    bool system;
    std::function<void(ProbeOutcome)> answer;
    std::size_t answered_before;  // answers given when this probe started
  };
  std::vector<Started> started;
  std::size_t answered = 0;
  std::size_t count() {
    std::lock_guard lock(mu);
    return started.size();
  }
  // Returns a copy made under the lock, since another probe starting may make the vector move its
  // elements and leave a reference dangling.
  Started at(std::size_t i) {
    std::lock_guard lock(mu);
    return started.at(i);
  }
  // The callback is copied out and called after the lock is released. If it led straight to a new
  // probe, the hook would lock `mu` again on the same thread and hang. `answered` goes up first,
  // so a probe started because of this answer already sees it counted.
  void answer(std::size_t i, ProbeOutcome o) {
    std::function<void(ProbeOutcome)> fn;
    {
      std::lock_guard lock(mu);
      ++answered;
      fn = started.at(i).answer;
    }
    fn(std::move(o));
  }
};

ProbeOutcome outcome(ProbeOutcome::Kind k, double rtt = 0) {
  ProbeOutcome o;
  o.kind = k;
  o.rttMs = rtt;
  return o;
}

class PingLoop : public DiagSandbox {
 protected:
  // The hook holds its own shared_ptr to the probes, so a run still going when the fixture is
  // destroyed writes to live memory. It must be set before start(), or the first probes would go
  // to the real network.
  void SetUp() override {
    DiagSandbox::SetUp();
    probes = std::make_shared<Probes>();
    auto p = probes;
    set_ping_probe_hook([p](std::uint32_t seq, bool system, std::function<void(ProbeOutcome)> answer) {
      std::lock_guard lock(p->mu);
      p->started.push_back({seq, system, std::move(answer), p->answered});
    });
  }
  void TearDown() override {
    // The hook is global to the process; clearing it keeps it from answering probes of later
    // tests.
    set_ping_probe_hook(nullptr);
    DiagSandbox::TearDown();
  }
  // A failed ASSERT here leaves just this helper and not the test. The 1 ms interval makes the
  // number of outstanding probes, and not the clock, hold the run back.
  void start(std::uint32_t count) {
    auto handle = diag->register_run(DiagKind::Ping, "127.0.0.1", std::nullopt, {});
    ASSERT_TRUE(handle);
    // Read before the handle is moved into the spawned run.
    run_id = handle->runId;
    RunBody body = [count](RunContext& cx) {
      return diag_ping_run(cx, DiagTarget{"127.0.0.1", "127.0.0.1", 22}, count, std::chrono::milliseconds(1), {});
    };
    diag_run_spawn(diag, std::make_shared<DiagSink>(rc.channel()), std::move(*handle), std::move(body));
  }
  // True once the last event is "done"; the empty check comes first because back() on an empty
  // list is undefined.
  bool done() {
    auto m = rc.messages();
    return !m.empty() && m.back()["type"] == "done";
  }
  std::shared_ptr<Probes> probes;
  std::shared_ptr<Diag> diag = std::make_shared<Diag>();
  RecordingChannel rc;
  std::uint32_t run_id = 0;
};

TEST_F(PingLoop, SixteenOutstandingAtMostAndResultsInArrivalOrder) {
  start(20);
  // Twenty probes are asked for, so four must still be held back here.
  ASSERT_TRUE(tvtest::wait_for([&] { return probes->count() == 16; }));
  // Indexes start at 0 and seqs at 1, so index 4 is seq 5.
  probes->answer(4, outcome(ProbeOutcome::Reply, 1.5));  // seq 5 finishes first
  ASSERT_TRUE(tvtest::wait_for([&] { return probes->count() == 17; }));
  // Had the limit not held, the 17th probe would have started with no answer given and this would
  // be 0.
  EXPECT_EQ(probes->at(16).answered_before, 1u);  // the 17th waited for a free place
  EXPECT_EQ(probes->at(16).seq, 17u);
  for (std::size_t i = 0; i < 20; ++i) {
    if (i == 4) continue;
    // The last probes start only as earlier answers free their places, so each index is waited for
    // before it is used; `started.at` throws on one that does not exist yet.
    ASSERT_TRUE(tvtest::wait_for([&] { return probes->count() > i; }));
    probes->answer(i, outcome(ProbeOutcome::Lost));
  }
  ASSERT_TRUE(tvtest::wait_for([&] { return done(); }));
  auto ev = rc.messages();
  // Seq 5 comes first although seqs 1 to 4 started before it: events follow the answers and not
  // the starts.
  EXPECT_EQ(ev[0].dump(), R"({"type":"probe","seq":5,"rttMs":1.5,"ttl":null,"address":"127.0.0.1"})");
  std::set<std::uint32_t> seqs;
  for (const auto& e : ev) {
    if (e["type"] == "probe") seqs.insert(e["seq"].get<std::uint32_t>());
  }
  // A repeated seq would make the set smaller than 20.
  EXPECT_EQ(seqs.size(), 20u);
  EXPECT_EQ(*seqs.rbegin(), 20u);
  EXPECT_EQ(ev.back()["summary"]["sent"], 20);
  EXPECT_EQ(ev.back()["summary"]["received"], 1);
  // Checked right after "done" with no wait, so the run must leave the registry before that event
  // goes out.
  EXPECT_EQ(diag->runs().size(), 0u);
}

TEST_F(PingLoop, FailedStartOfTheSystemPingEndsTheRun) {
  start(3);
  ASSERT_TRUE(tvtest::wait_for([&] { return probes->count() >= 1; }));
  probes->answer(0, outcome(ProbeOutcome::Reply, 2));
  // The first reply's event is awaited before the failure is sent, which fixes the order checked
  // below.
  ASSERT_TRUE(rc.wait_messages(1));
  ASSERT_TRUE(tvtest::wait_for([&] { return probes->count() >= 2; }));
  auto failed = outcome(ProbeOutcome::Failed);
  failed.error = "No such file or directory (os error 2)";
  // Seq 3 is never answered, so the "done" awaited next can come from this failure alone.
  probes->answer(1, failed);
  ASSERT_TRUE(tvtest::wait_for([&] { return done(); }));
  auto ev = rc.messages();
  ASSERT_EQ(types_of(ev), (std::vector<std::string>{"probe", "error", "done"}));
  EXPECT_EQ(ev[1]["kind"], "toolUnavailable");
  EXPECT_EQ(ev[1]["message"],
            "ping (no ICMP socket, no system ping: No such file or directory (os error 2)) is not available on this "
            "computer");
  // The probe whose tool failed to start is neither reported nor counted as sent: one reply, so 1
  // and not 2.
  EXPECT_EQ(ev[2]["summary"]["sent"], 1);
}

// The first probes must go out over an ICMP socket for a fall back to mean anything, so as root
// the group range is widened first and without the rights the test is skipped.
TEST_F(PingLoop, FallBackRepeatsTheSeqThroughTheSystemPing) {
  if (::geteuid() != 0 && !icmp_sockets_available()) GTEST_SKIP() << "no ICMP sockets and not root";
  tvtest::Sysctl range("/proc/sys/net/ipv4/ping_group_range");
  if (::geteuid() == 0) {
    ASSERT_TRUE(range.set("0 2147483647"));
  }
  start(2);
  ASSERT_TRUE(tvtest::wait_for([&] { return probes->count() >= 2; }));
  EXPECT_FALSE(probes->at(0).system);
  probes->answer(0, outcome(ProbeOutcome::FallBack));
  ASSERT_TRUE(tvtest::wait_for([&] { return probes->count() >= 3; }));
  // The starts are seq 1, seq 2 and then seq 1 again, now with `system` set.
  EXPECT_EQ(probes->at(2).seq, 1u);
  EXPECT_TRUE(probes->at(2).system);
  probes->answer(2, outcome(ProbeOutcome::Reply, 3));
  // Waiting for seq 1's event before answering seq 2 keeps the two results in a known order.
  ASSERT_TRUE(rc.wait_messages(1));
  probes->answer(1, outcome(ProbeOutcome::Reply, 4));
  ASSERT_TRUE(tvtest::wait_for([&] { return done(); }));
  auto ev = rc.messages();
  // The FallBack outcome makes no event of its own; the two replies give two probes and, being two
  // in a row, the verdict.
  ASSERT_EQ(types_of(ev), (std::vector<std::string>{"probe", "probe", "state", "done"}));
  EXPECT_EQ(ev[0]["seq"], 1);
  EXPECT_EQ(ev[1]["seq"], 2);
  // Seq 2 was already out when the switch came and is not started again; its own answer is used.
  EXPECT_EQ(probes->count(), 3u);
}

}  // namespace
