// Runs against real peers on loopback: TCP connects to a listening socket and a closed port,
// ping of 127.0.0.1, traceroute and tracepath, and stand-in tools for the failure paths.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "app/settings.hpp"
#include "diag/trace.hpp"
#include "diag_support.hpp"

namespace {

using namespace tv;
using tvtest::DiagSandbox;
using tvtest::RecordingChannel;
using tvtest::Sysctl;
using tvtest::types_of;
namespace fs = std::filesystem;

// A TCP socket on 127.0.0.1; listening or (after close) a refused port.
struct LoopbackPort {
  // Binding with port 0 lets the kernel pick a free port, which getsockname then reads back. With
  // `listen` false the socket is closed once its number is known, so a connect to that port finds
  // no listener and is refused.
  explicit LoopbackPort(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (listen) {
      ::listen(fd, 64);
    } else {
      ::close(fd);
      // Marks the descriptor as closed so the destructor does not close a number that may by then
      // belong to another file.
      fd = -1;
    }
  }
  ~LoopbackPort() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint16_t port = 0;
};

// Drives whole runs through the command interface: start() sends a command with an event channel,
// run() also waits for the end and hands back the events, and tool() puts a shell script where the
// run will find it. PATH and the trace program list are process-wide, so both are put back after
// each test.
class DiagRuns : public DiagSandbox {
 protected:
  void SetUp() override {
    DiagSandbox::SetUp();
    // With no PATH set the string stays empty, and building it from a null pointer is avoided.
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    set_trace_programs({});
    DiagSandbox::TearDown();
  }
  // `args` is a copy, so adding the channel leaves the caller's object alone. The "ev" placeholder
  // in the arguments is matched by name to the channel in the map.
  Answer start(const std::string& cmd, Json args, RecordingChannel& rc) {
    args["onEvent"] = Json{{"$channel", "ev"}};
    return call(cmd, args, {{"ev", rc.channel()}});
  }
  // Runs to its `done` and returns the events.
  std::vector<Json> run(const std::string& cmd, Json args) {
    // A function that returns a value cannot use ASSERT, so a refused start is reported with
    // EXPECT and gives an empty list. The callers compare the event types with ASSERT before
    // indexing, which stops them there.
    RecordingChannel rc;
    auto a = start(cmd, args, rc);
    EXPECT_TRUE(a.ok) << a.value.dump();
    if (!a.ok) return {};
    // The minute is an upper limit for slow machines; the wait ends as soon as "done" is the last
    // event.
    EXPECT_TRUE(tvtest::wait_for([&] {
      auto m = rc.messages();
      return !m.empty() && m.back()["type"] == "done";
    }, std::chrono::seconds(60)));
    return rc.messages();
  }
  // A stand-in tool on PATH.
  void tool(const std::string& name, const std::string& script) {
    // PATH is built from the saved value on each call, so several tools in one test do not pile up
    // copies of the folder. The file must be made executable, or the search would not give a
    // program that can run.
    const auto bin = root / "bin";
    tvtest::write_text(bin / name, "#!/bin/sh\n" + script + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }

 private:
  std::string old_path_;
};

TEST_F(DiagRuns, TcpToListeningSocketComesUp) {
  set_ui_locale(kEnglish);
  LoopbackPort open(true);
  // Host and port come from the SSH config alias, so the command below passes no port and still
  // has to reach this listener.
  tvtest::write_text(home / ".ssh/config", "Host lp\n  HostName 127.0.0.1\n  Port " + std::to_string(open.port) + "\n");
  auto ev = run("diag_tcp", {{"target", "lp"}, {"count", 3}, {"intervalMs", 200}});
  // Two successes in a row make the first "up", so the state event sits between the second and
  // third result.
  ASSERT_EQ(types_of(ev), (std::vector<std::string>{"tcp", "tcp", "state", "tcp", "done"}));
  // Index 2 is the state event and has none of these fields.
  for (int i : {0, 1, 3}) {
    EXPECT_EQ(ev[i]["ok"], true);
    EXPECT_TRUE(ev[i]["rttMs"].is_number());
    EXPECT_TRUE(ev[i]["error"].is_null());
  }
  EXPECT_EQ(ev[3]["seq"], 3);
  EXPECT_EQ(ev[2]["state"], "up");
  EXPECT_EQ(ev[2]["initial"], true);
  EXPECT_EQ(ev[4]["summary"]["sent"], 3);
  EXPECT_EQ(ev[4]["summary"]["received"], 3);
  EXPECT_EQ(ev[4]["summary"]["lossPct"], 0.0);
  EXPECT_TRUE(ev[4]["summary"]["avgMs"].is_number());
  EXPECT_EQ(call("diag_runs").value, Json::array());
}

TEST_F(DiagRuns, TcpToClosedPortIsRefused) {
  LoopbackPort closed(false);
  auto ev = run("diag_tcp", {{"target", "127.0.0.1"}, {"port", closed.port}, {"count", 4}, {"intervalMs", 200}});
  // "down" takes three failures in a row, one more than "up" takes successes. The fourth failure
  // changes nothing and brings no second state event.
  ASSERT_EQ(types_of(ev), (std::vector<std::string>{"tcp", "tcp", "tcp", "state", "tcp", "done"}));
  EXPECT_EQ(ev[0].dump(), R"({"type":"tcp","seq":1,"ok":false,"rttMs":null,"error":"refused"})");
  EXPECT_EQ(ev[3]["state"], "down");
  EXPECT_EQ(ev[4]["seq"], 4);
  // With no connect made there is nothing to measure, so the times are null and not 0.
  EXPECT_EQ(ev[5]["summary"].dump(),
            R"({"sent":4,"received":0,"lossPct":100.0,"minMs":null,"avgMs":null,"maxMs":null,"jitterMs":null})");
}

TEST_F(DiagRuns, TcpStopOnUpEndsAContinuousRun) {
  LoopbackPort open(true);
  // A count of 0 means no end, so the run can finish here just because of stopOnUp, which acts on
  // the first verdict as well: two results, the state, then "done".
  auto ev = run("diag_tcp", {{"target", "127.0.0.1"}, {"port", open.port}, {"count", 0}, {"intervalMs", 200},
                             {"notify", {{"onUp", true}, {"stopOnUp", true}}}});
  EXPECT_EQ(types_of(ev), (std::vector<std::string>{"tcp", "tcp", "state", "done"}));
  EXPECT_TRUE(notifier->shown().empty());  // the first verdict never notifies
}

TEST_F(DiagRuns, TcpCancelEndsWithWhatWasMeasured) {
  LoopbackPort closed(false);
  RecordingChannel rc;
  // The 5 s interval leaves the run waiting after its first result. The cancel lands in that gap,
  // and a second result would show that it had waited the interval out.
  auto a = start("diag_tcp", {{"target", "127.0.0.1"}, {"port", closed.port}, {"count", 0}, {"intervalMs", 5000}}, rc);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(rc.wait_messages(1));
  EXPECT_EQ(call("diag_cancel", {{"runId", a.value}}).value, Json(nullptr));
  // back() is allowed here because a message has already been awaited above.
  ASSERT_TRUE(tvtest::wait_for([&] { return rc.messages().back()["type"] == "done"; }));
  auto ev = rc.messages();
  EXPECT_EQ(types_of(ev), (std::vector<std::string>{"tcp", "done"}));
  EXPECT_EQ(ev[1]["summary"]["sent"], 1);
}

TEST_F(DiagRuns, PingOfLoopback) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set net.ipv4.ping_group_range";
  Sysctl range("/proc/sys/net/ipv4/ping_group_range");
  // No ICMP socket: every probe runs the system ping, whose TTL the events carry.
  ASSERT_TRUE(range.set("1 0"));
  auto sys = run("diag_ping", {{"target", "127.0.0.1"}, {"count", 2}, {"intervalMs", 200}});
  ASSERT_EQ(types_of(sys), (std::vector<std::string>{"probe", "probe", "state", "done"}));
  EXPECT_EQ(sys[0]["address"], "127.0.0.1");
  EXPECT_EQ(sys[0]["ttl"], 64);
  EXPECT_TRUE(sys[0]["rttMs"].is_number());

  // With the range widened the run uses its own ICMP socket.
  ASSERT_TRUE(range.set("0 2147483647"));
  auto icmp = run("diag_ping", {{"target", "127.0.0.1"}, {"count", 3}, {"intervalMs", 200}});
  ASSERT_EQ(types_of(icmp), (std::vector<std::string>{"probe", "probe", "state", "probe", "done"}));
  // ICMP replies may be handled in another order than they were sent, so the seqs are compared as
  // a set and not by position.
  std::set<int> seqs;
  for (int i : {0, 1, 3}) {
    EXPECT_TRUE(icmp[i]["rttMs"].is_number());
    // On this path the events carry no TTL, unlike those of the system ping above.
    EXPECT_TRUE(icmp[i]["ttl"].is_null());
    seqs.insert(icmp[i]["seq"].get<int>());
  }
  EXPECT_EQ(seqs, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(icmp[4]["summary"]["received"], 3);

  // A cancel drops the probes still out; done counts only the results handled.
  RecordingChannel rc;
  auto a = start("diag_ping", {{"target", "127.0.0.1"}, {"count", 0}, {"intervalMs", 200}}, rc);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(rc.wait_messages(2));
  call("diag_cancel", {{"runId", a.value}});
  ASSERT_TRUE(tvtest::wait_for([&] { return rc.messages().back()["type"] == "done"; }));
  std::size_t probes = 0;
  // The comparison gives 0 or 1, so the sum is the number of probe events. It cannot be fixed in
  // advance, since the moment of the cancel decides how many results got through.
  for (const auto& e : rc.messages()) probes += e["type"] == "probe";
  EXPECT_EQ(rc.messages().back()["summary"]["sent"], probes);

  // A loopback that ignores echo requests: every probe is lost, the third makes it down.
  {
    Sysctl ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    ASSERT_TRUE(ignore.set("1"));
    // Shortens the wait for replies that will not come, so three losses do not hold the test up.
    diag_timings().icmp_reply = std::chrono::milliseconds(150);
    auto lost = run("diag_ping", {{"target", "127.0.0.1"}, {"count", 3}, {"intervalMs", 200}});
    ASSERT_EQ(types_of(lost), (std::vector<std::string>{"probe", "probe", "probe", "state", "done"}));
    EXPECT_TRUE(lost[0]["rttMs"].is_null());
    EXPECT_EQ(lost[3]["state"], "down");
    EXPECT_EQ(lost[3]["initial"], true);
    EXPECT_EQ(lost[4]["summary"]["lossPct"], 100.0);
  }

  // One probe: probe, then done, no verdict.
  auto one = run("diag_ping", {{"target", "::1"}, {"count", 1}});
  EXPECT_EQ(types_of(one), (std::vector<std::string>{"probe", "done"}));
  EXPECT_EQ(one[0]["address"], "::1");
}

// The first list uses its first program; the second starts with a name that does not exist, so the
// run has to go on to tracepath. Both must give the same events although the tools print different
// lines.
TEST_F(DiagRuns, TracerouteAndTracepathToLoopback) {
  for (const std::vector<std::string>& programs :
       {std::vector<std::string>{"traceroute", "tracepath"}, std::vector<std::string>{"tv-no-such-tool", "tracepath"}}) {
    set_trace_programs(programs);
    auto ev = run("diag_traceroute", {{"target", "127.0.0.1"}, {"maxHops", 5}});
    ASSERT_EQ(types_of(ev), (std::vector<std::string>{"hop", "done"})) << programs[0];
    EXPECT_EQ(ev[0]["hop"], 1);
    EXPECT_EQ(ev[0]["address"], "127.0.0.1");
    // One time per hop means one probe per hop, which is why the summary's minimum equals that
    // time and there is no jitter.
    ASSERT_EQ(ev[0]["rttMs"].size(), 1u);
    EXPECT_TRUE(ev[0]["rttMs"][0].is_number());
    const auto& s = ev[1]["summary"];
    EXPECT_EQ(s["sent"], 1);
    EXPECT_EQ(s["received"], 1);
    EXPECT_EQ(s["minMs"], ev[0]["rttMs"][0]);
    EXPECT_TRUE(s["jitterMs"].is_null());
  }
}

TEST_F(DiagRuns, TracerouteToolFailures) {
  // When no program in the list is found, the error names all of them, joined with " / ".
  set_trace_programs({"tv-no-a", "tv-no-b"});
  auto none = run("diag_traceroute", {{"target", "127.0.0.1"}});
  ASSERT_EQ(types_of(none), (std::vector<std::string>{"error", "done"}));
  EXPECT_EQ(none[0]["message"], "tv-no-a / tv-no-b is not available on this computer");
  EXPECT_EQ(none[0]["kind"], "toolUnavailable");

  // A failed exit with nothing printed gives the run no reason to quote, so a fixed "no route"
  // follows the tool's name.
  tool("tv-silent", "exit 1");
  set_trace_programs({"tv-silent"});
  auto silent = run("diag_traceroute", {{"target", "127.0.0.1"}});
  ASSERT_EQ(types_of(silent), (std::vector<std::string>{"error", "done"}));
  EXPECT_EQ(silent[0]["message"], "tv-silent: no route");

  // The first line on stderr is blank and the second is padded: the message takes the first line
  // with text in it and trims it.
  tool("tv-grumpy", "echo '   ' >&2; echo '  network is down ' >&2; exit 2");
  set_trace_programs({"tv-grumpy"});
  auto grumpy = run("diag_traceroute", {{"target", "127.0.0.1"}});
  ASSERT_EQ(types_of(grumpy), (std::vector<std::string>{"error", "done"}));
  EXPECT_EQ(grumpy[0]["message"], "tv-grumpy: network is down");

  // Hop numbers that repeat or go back are dropped; a hop reported makes any exit a finish.
  tool("tv-hops", "echo 'header'; echo ' 1  10.0.0.1  1 ms'; echo ' 1  10.0.0.9  1 ms'; echo ' 2  *'; echo ' 1  10.0.0.2  1 ms'; exit 3");
  set_trace_programs({"tv-hops"});
  auto hops = run("diag_traceroute", {{"target", "127.0.0.1"}});
  ASSERT_EQ(types_of(hops), (std::vector<std::string>{"hop", "hop", "done"}));
  EXPECT_EQ(hops[1].dump(), R"({"type":"hop","hop":2,"address":null,"rttMs":[null]})");
  // Hop 2 has no address, so one of two hops answered.
  EXPECT_EQ(hops[2]["summary"]["lossPct"], 50.0);
}

TEST_F(DiagRuns, TracerouteLimitAndCancelHoldAfterOutputCloses) {
  // Cuts the limit to a second so the test can reach it. The message expected below still speaks
  // of 10 minutes, as its text does not follow this setting.
  diag_timings().trace_limit = std::chrono::milliseconds(1000);
  // exec puts sleep in the shell's own process, so ending the tool ends the sleep too and leaves
  // no child behind.
  tool("tv-stall", "echo ' 1  127.0.0.1  0.1 ms'; exec sleep 30");
  set_trace_programs({"tv-stall"});
  auto stalled = run("diag_traceroute", {{"target", "127.0.0.1"}});
  ASSERT_EQ(types_of(stalled), (std::vector<std::string>{"hop", "error", "done"}));
  EXPECT_EQ(stalled[1].dump(), R"({"type":"error","kind":"timeout","message":"tv-stall did not finish in 10 minutes"})");
  // The hop read before the limit still counts in the summary.
  EXPECT_EQ(stalled[2]["summary"]["sent"], 1);

  // Output closed, tool still running: the limit still ends it.
  tool("tv-mute", "echo ' 1  127.0.0.1  0.1 ms'; exec >&- 2>&-; exec sleep 30");
  set_trace_programs({"tv-mute"});
  auto mute = run("diag_traceroute", {{"target", "127.0.0.1"}});
  EXPECT_EQ(types_of(mute), (std::vector<std::string>{"hop", "error", "done"}));

  // And so does a cancel, without an error.
  diag_timings().trace_limit = std::chrono::milliseconds(60'000);
  RecordingChannel rc;
  auto a = start("diag_traceroute", {{"target", "127.0.0.1"}}, rc);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(rc.wait_messages(1));
  // The listing follows the hops (just after each hop event): one reported, one with an address.
  Json listed;
  // The event goes out before the listing is updated, so the listing is polled. The size is
  // checked first because the array may be empty.
  ASSERT_TRUE(tvtest::wait_for([&] {
    listed = call("diag_runs").value;
    return listed.size() == 1 && listed[0]["sent"] == 1;
  }));
  EXPECT_EQ(listed[0]["received"], 1);
  EXPECT_TRUE(listed[0]["port"].is_null());
  call("diag_cancel", {{"runId", a.value}});
  ASSERT_TRUE(tvtest::wait_for([&] { return rc.messages().back()["type"] == "done"; }));
  EXPECT_EQ(types_of(rc.messages()), (std::vector<std::string>{"hop", "done"}));
  EXPECT_EQ(call("diag_runs").value, Json::array());
}

TEST_F(DiagRuns, FindToolSearchesFixedFoldersFirst) {
  tool("traceroute", "exit 0");
  // /sbin or /usr/sbin (the same folder on a merged /usr), never the PATH entry.
  auto found = find_tool("traceroute");
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found == "/sbin/traceroute" || *found == "/usr/sbin/traceroute") << *found;
  tool("tv-only-on-path", "exit 0");
  // No fixed folder has this name, so the search goes on to PATH and finds it there.
  EXPECT_EQ(find_tool("tv-only-on-path"), root / "bin" / "tv-only-on-path");
  // Relative PATH entries are never searched.
  const auto cwd = fs::current_path();
  fs::current_path(root);
  ::setenv("PATH", "bin", 1);
  EXPECT_FALSE(find_tool("tv-only-on-path"));
  // The working folder belongs to the whole process. The check above is an EXPECT, so this line is
  // reached even when it fails.
  fs::current_path(cwd);
  // The address goes last, after the given options, and in its short printed form.
  EXPECT_EQ(tool_invocation_new("tracepath", {"-n"}, *parse_ip_strict("2001:db8:0:0:0:0:0:1")).args,
            (std::vector<std::string>{"-n", "2001:db8::1"}));
}

}  // namespace
