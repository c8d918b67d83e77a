// The diagnostics commands as the page calls them: argument checks, target resolution, the
// registry's ids, limit, listing and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <functional>
#include <mutex>
#include <thread>

#include "diag/lookups.hpp"
#include "diag/target.hpp"
#include "diag_support.hpp"

namespace {

using namespace tv;
using tvtest::DiagSandbox;
using tvtest::RecordingChannel;
using tvtest::types_of;

// Drives the diagnostics commands as JSON calls and checks their answers, the events sent on a
// recording channel and the state of the run registry. Arguments go in through start() or call();
// a started run answers with its id at once and reports later on the channel named "ev". Lookups
// are steered by replacing the resolver and the lookup limit, both of which are put back in
// teardown. Tests that block lookups hold an object whose destructor lets them go, so a failed
// assertion does not leave them waiting.
Json ch(const char* name = "ev") { return Json{{"$channel", name}}; }

class DiagCommands : public DiagSandbox {
 protected:
  void TearDown() override {
    // The resolver is set through a free function and outlives the fixture, so a test's lambda
    // must be taken out before the next test runs.
    set_diag_resolver(nullptr);
    DiagSandbox::TearDown();
  }
  // Flattens both error shapes into one string. An object with kind "invalidName" and message
  // "invalid name: count" becomes "invalidName: invalid name: count", which is why the expected
  // texts below seem to say it twice; a plain string, as for unreadable arguments, is returned as
  // it is.
  std::string error_message(const Answer& a) {
    if (a.value.is_object()) return a.value.value("kind", "") + ": " + a.value.value("message", "");
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  // The name inside onEvent must equal the key in the channel map, since that is how the command's
  // events find rc. The arguments are taken by value, so adding onEvent does not alter the
  // caller's table.
  Answer start(const std::string& cmd, Json args, RecordingChannel& rc) {
    args["onEvent"] = ch();
    return call(cmd, args, {{"ev", rc.channel()}});
  }
  void config(const std::string& text) { tvtest::write_text(home / ".ssh/config", text); }
};

// Two kinds of refusal are told apart here: a value of the right type but out of range gives
// invalidName, while a wrong type, such as 22.5 or -1 for a port, gives a plain "invalid args"
// text. Cases with two bad arguments fix which one is reported first.
TEST_F(DiagCommands, ArgumentChecks) {
  RecordingChannel rc;
  struct Case {
    const char* cmd;
    Json args;
    std::string want;  // prefix of the error text
  } cases[] = {
      {"diag_ping", {{"target", "127.0.0.1"}, {"count", 10001}}, "invalidName: invalid name: count: 1..=10000, or 0 for a continuous run"},
      {"diag_ping", {{"target", "127.0.0.1"}, {"intervalMs", 199}}, "invalidName: invalid name: intervalMs: 200..=5000 ms"},
      {"diag_ping", {{"target", "127.0.0.1"}, {"intervalMs", 5001}}, "invalidName: invalid name: intervalMs: 200..=5000 ms"},
      {"diag_traceroute", {{"target", "127.0.0.1"}, {"maxHops", 0}}, "invalidName: invalid name: maxHops: 1..=64"},
      {"diag_traceroute", {{"target", "127.0.0.1"}, {"maxHops", 65}}, "invalidName: invalid name: maxHops: 1..=64"},
      {"diag_tcp", {{"target", "127.0.0.1"}, {"port", 0}}, "invalidName: invalid name: port: 1..=65535"},
      {"diag_tcp", {{"target", "127.0.0.1"}, {"port", 65536}}, "invalidName: invalid name: port: 1..=65535"},
      {"diag_tcp", {{"target", "127.0.0.1"}, {"port", -1}}, "invalid args `port` for command `diag_tcp`"},
      {"diag_tcp", {{"target", "127.0.0.1"}, {"port", 22.5}}, "invalid args `port` for command `diag_tcp`"},
      {"diag_ping", {{"target", "127.0.0.1"}, {"count", 10.0}}, "invalid args `count` for command `diag_ping`"},
      // The target is checked before the port, the count before the target.
      {"diag_tcp", {{"target", "a b"}, {"port", 0}}, "invalidName: invalid name: diagnostics target"},
      {"diag_ping", {{"target", "a b"}, {"count", 10001}}, "invalidName: invalid name: count"},
      // All arguments are read before any check.
      {"diag_ping", {{"target", "127.0.0.1"}, {"count", 10001}, {"notify", "x"}}, "invalid args `notify` for command `diag_ping`"},
      {"diag_ping", {{"target", "127.0.0.1"}, {"notify", {{"onUp", nullptr}}}}, "invalid args `notify`"},
      {"diag_ping", {{"target", "127.0.0.1"}, {"notify", {true, true, true, true}}}, "invalid args `notify`"},
  };
  for (const auto& c : cases) {
    auto a = start(c.cmd, c.args, rc);
    EXPECT_FALSE(a.ok) << c.args.dump();
    // rfind with start position 0 can match only at the beginning, so 0 means the text starts with
    // the wanted prefix; a match further on does not count.
    EXPECT_EQ(error_message(a).rfind(c.want, 0), 0u) << c.args.dump() << " -> " << error_message(a);
  }
  // Checked with find, because the struct name stands somewhere inside the message and not at its
  // start.
  auto bad_notify = start("diag_ping", {{"target", "127.0.0.1"}, {"notify", 3}}, rc);
  EXPECT_NE(error_message(bad_notify).find("struct NotifyOptions"), std::string::npos);
  auto missing = call("diag_cancel", Json::object());
  EXPECT_FALSE(missing.ok);
  // The refused starts above must have left no entry in the registry and sent nothing on the
  // channel they were given.
  EXPECT_EQ(call("diag_runs").value, Json::array());
  EXPECT_TRUE(rc.messages().empty());
}

TEST_F(DiagCommands, ResolveTargets) {
  // The first value found for a key wins, so the "Host *" block comes last: db keeps its own port
  // 2200 and the others fall through to 2222. "%h" stands for the name asked for, so web becomes
  // web.example.org.
  config(
      "Host web\n  HostName %h.example.org\n"
      "Host db\n  HostName [::1]\n  Port 2200\n"
      "Host evil\n  HostName -oProxyCommand=x\n"
      "Host web:1\n  HostName 127.0.0.1\n"
      "Host loose\n  HostName 0x7f.1\n"
      "Host *\n  Port 2222\n");
  struct Case {
    // Each row gives either the resolved target or the part of the message after "invalid name: ".
    // Surrounding blanks and the brackets of an IPv6 address are dropped from the target, and 253
    // bytes is the longest name accepted. The checks apply to a HostName from the config too:
    // loose and evil are fine as aliases but are refused for what they point to.
    std::string target;
    std::optional<DiagTarget> want;
    std::string error;
  } cases[] = {
      {"  example.org\t", DiagTarget{"example.org", "example.org", 2222}, ""},
      {"web", DiagTarget{"web", "web.example.org", 2222}, ""},
      {"db", DiagTarget{"db", "::1", 2200}, ""},
      {"[2001:db8::1]", DiagTarget{"2001:db8::1", "2001:db8::1", 2222}, ""},
      {"my-host_1.example", DiagTarget{"my-host_1.example", "my-host_1.example", 2222}, ""},
      {std::string(253, 'a'), DiagTarget{std::string(253, 'a'), std::string(253, 'a'), 2222}, ""},
      {std::string(254, 'a'), std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"" + std::string(254, 'a') + "\""},
      {"   ", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"\""},
      {"-n", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"-n\""},
      {"fe80::1%eth0", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"fe80::1%eth0\""},
      {"two words", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"two words\""},
      {"h\xC3\xA9", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"h\xC3\xA9\""},
      {"010.0.0.1", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"010.0.0.1\""},
      {"127.1", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"127.1\""},
      // The other forms the C library reads as IPv4 addresses: hexadecimal, octal, short.
      {"0x7f.1", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"0x7f.1\""},
      {"0x7f000001", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"0x7f000001\""},
      {"0X7F.0.0.1", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"0X7F.0.0.1\""},
      {"2130706433", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"2130706433\""},
      {"[0177.1]", std::nullopt, "diagnostics target: a host alias, host name or IP address, got \"[0177.1]\""},
      {"loose", std::nullopt, "HostName of loose in ~/.ssh/config: \"0x7f.1\""},
      // Names that only look a little like numbers stay names.
      {"0xfe.example", DiagTarget{"0xfe.example", "0xfe.example", 2222}, ""},
      {"deadbeef", DiagTarget{"deadbeef", "deadbeef", 2222}, ""},
      // An alias may hold ":"; so may a name that no block knows (the resolver has the last word).
      {"web:1", DiagTarget{"web:1", "127.0.0.1", 2222}, ""},
      {"db:2", DiagTarget{"db:2", "db:2", 2222}, ""},
      {"[::ffff:127.0.0.1]", DiagTarget{"::ffff:127.0.0.1", "::ffff:127.0.0.1", 2222}, ""},
      {"evil", std::nullopt, "HostName of evil in ~/.ssh/config: \"-oProxyCommand=x\""},
  };
  for (const auto& c : cases) {
    // Called directly, not as a command: this step only reads the config and checks the text, so
    // names such as web.example.org need not exist.
    auto r = diag_target_resolve(c.target, home);
    if (c.want) {
      ASSERT_TRUE(r) << c.target << ": " << error_display(r.error());
      EXPECT_EQ(*r, *c.want) << c.target;
    } else {
      ASSERT_FALSE(r) << c.target;
      // The kind is the same whether the typed target or the configured HostName was bad; only the
      // message tells the user which one to correct.
      EXPECT_EQ(error_kind(r.error()), "invalidName");
      EXPECT_EQ(error_display(r.error()), "invalid name: " + c.error);
    }
  }
}

TEST(DiagQuotedText, EscapesWhatDoesNotShowAsItself) {
  // Some literals are split, as in "\x8B" "b", because a hex escape takes in every hex digit that
  // follows and would swallow the b. The text with a NUL is built with its length, 8, since
  // otherwise it would end before the NUL.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"plain-host_1.example", "\"plain-host_1.example\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},                  // C1 control
      {"a\xE2\x80\x8B" "b", "\"a\\u{200b}b\""},      // zero-width space
      {"x\xE2\x80\xAEtxt.exe", "\"x\\u{202e}txt.exe\""},  // right-to-left override
      {"l\xE2\x80\xA8" "2", "\"l\\u{2028}2\""},      // line separator
      {"\xEF\xBB\xBF" "bom", "\"\\u{feff}bom\""},        // byte order mark
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},             // no-break space
      {"two words", "\"two words\""},
      {"h\xC3\xA9 \xD0\xB6 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xD0\xB6 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\xEE\x80\x80", "\"\\u{e000}\""},              // private use
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},               // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.out;
  // The target check must use this quoting in its message, so that an invisible character in a
  // pasted name can be seen by the user.
  EXPECT_EQ(error_display(diag_target_check("a\xE2\x80\x8B" "b").error()),
            "invalid name: diagnostics target: a host alias, host name or IP address, got \"a\\u{200b}b\"");
}

TEST_F(DiagCommands, ResolveCommand) {
  config("Host loop\n  HostName 127.0.0.1\n  Port 2022\n");
  auto a = call("diag_resolve", {{"target", "loop"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Comparing the dumped text fixes the order of the fields as well as their values. An address
  // answers with itself in the list.
  EXPECT_EQ(a.value.dump(), R"({"target":"loop","host":"127.0.0.1","port":2022,"addresses":["127.0.0.1"]})");
  auto v6 = call("diag_resolve", {{"target", "[::1]"}});
  // No block in this config matches ::1, so the port falls back to 22.
  EXPECT_EQ(v6.value.dump(), R"({"target":"::1","host":"::1","port":22,"addresses":["::1"]})");

  // The resolver's duplicates collapse, its order stays.
  set_diag_resolver([](const std::string&) -> Result<AddressList> {
    // Three answers with ::1 first and last: the first occurrence keeps its place and the later
    // one is dropped, leaving ::1 and 127.0.0.1.
    return AddressList{*parse_ip_strict("::1"), *parse_ip_strict("127.0.0.1"), *parse_ip_strict("::1")};
  });
  auto dup = call("diag_resolve", {{"target", "somewhere"}});
  EXPECT_EQ(dup.value["addresses"], Json::array({"::1", "127.0.0.1"}));

  // The limit of 100 ms runs out long before the resolver returns at 600 ms, so the answer must be
  // the timeout text and not the resolver's own "late".
  diag_timings().dns_timeout = std::chrono::milliseconds(100);
  set_diag_resolver([](const std::string& host) -> Result<AddressList> {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return AppError::resolve(host, "late");
  });
  auto slow = call("diag_resolve", {{"target", "slow.example"}});
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.value.dump(), R"({"kind":"resolve","message":"could not resolve slow.example: the DNS lookup timed out"})");
}

TEST_F(DiagCommands, RegistryIdsLimitListingAndCancel) {
  // Runs that wait in their lookup until cancelled; the resolver is let go at the end.
  auto release = std::make_shared<std::atomic<bool>>(false);
  set_diag_resolver([release](const std::string& host) -> Result<AddressList> {
    // The wait is bounded to 30 seconds, so a lookup thread ends even if the flag is never set.
    tvtest::wait_for([&] { return release->load(); }, std::chrono::seconds(30));
    return AppError::resolve(host, "never");
  });
  // Sets the flag on every way out of the test, including a failed ASSERT. The flag is shared with
  // the resolver's lambda, so it stays valid for a lookup that is still running when the test body
  // ends.
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } let_go{release};
  // Far longer than the test takes, so the runs stay in their lookup while they are listed and end
  // by cancel, not by timeout.
  diag_timings().dns_timeout = std::chrono::milliseconds(60'000);
  RecordingChannel c1, c2, c3, c4, c5;
  auto diag = app().states.get<Diag>();
  // next_id holds the last id given out, so the next run gets that value plus one. Reading it
  // first keeps the test independent of the ids used before.
  const auto first = diag->next_id.load() + 1;
  auto a1 = start("diag_ping", {{"target", "stuck.example"}, {"notify", {true}}}, c1);
  auto a2 = start("diag_traceroute", {{"target", "stuck.example"}}, c2);
  auto a3 = start("diag_tcp", {{"target", "stuck.example"}, {"port", 8080}}, c3);
  auto a4 = start("diag_ping", {{"target", "stuck.example"}}, c4);
  for (auto* a : {&a1, &a2, &a3, &a4}) ASSERT_TRUE(a->ok) << a->value.dump();
  EXPECT_EQ(a1.value, first);
  EXPECT_EQ(a4.value, first + 3);

  // The fifth start meets the limit of four while all four others are still in their lookup.
  auto refused = start("diag_tcp", {{"target", "stuck.example"}}, c5);
  EXPECT_EQ(refused.value.dump(), R"({"kind":"tooManyRuns","message":"at most 4 diagnostics can run at once"})");
  EXPECT_EQ(diag->next_id.load(), first + 3);  // a refusal takes no id

  auto runs = call("diag_runs").value;
  ASSERT_EQ(runs.size(), 4u);
  // Both sides are cut to 60 characters, so the comparison stops before startedAt, whose value
  // changes from run to run.
  EXPECT_EQ(runs[0].dump().substr(0, 60), (R"({"runId":)" + std::to_string(first) + R"(,"kind":"ping","target":"stuck.example","port":null)").substr(0, 60));
  // Notify was sent as the array [true]: values are taken by position, so it sets onUp, and the
  // two left out are false.
  EXPECT_EQ(runs[0]["notify"].dump(), R"({"onUp":true,"onDown":false,"stopOnUp":false})");
  EXPECT_EQ(runs[1]["kind"], "traceroute");
  EXPECT_EQ(runs[1]["notify"].dump(), R"({"onUp":false,"onDown":false,"stopOnUp":false})");
  EXPECT_EQ(runs[2]["port"], 8080);
  EXPECT_EQ(runs[2]["state"], "unknown");
  // The keys are collected in iteration order, so the check also fails when fields are reordered.
  std::vector<std::string> keys;
  for (auto it = runs[2].begin(); it != runs[2].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "kind", "target", "port", "startedAt", "state", "notify", "sent",
                                            "received"}));

  // Unknown ids and repeated cancels answer null.
  EXPECT_EQ(call("diag_cancel", {{"runId", 4000000000u}}).value, Json(nullptr));
  // The first id is cancelled twice in a row; the second call must answer the same, whether or not
  // the run has already left the registry.
  for (auto id : {first, first, first + 1, first + 2, first + 3}) {
    EXPECT_EQ(call("diag_cancel", {{"runId", id}}).value, Json(nullptr));
  }
  for (auto* c : {&c1, &c2, &c3, &c4}) {
    ASSERT_TRUE(c->wait_messages(1));
    // Cancelled while looking up: only done, with nothing measured.
    EXPECT_EQ(json_compact(c->messages().back()),
              R"({"type":"done","summary":{"sent":0,"received":0,"lossPct":0.0,"minMs":null,"avgMs":null,"maxMs":null,"jitterMs":null}})");
    // Exactly one message: a cancelled lookup must not also report a resolve error before its
    // done.
    EXPECT_EQ(c->messages().size(), 1u);
  }
  // The list is polled and not read once, so the test does not depend on a run leaving the
  // registry before its done event is seen.
  EXPECT_TRUE(tvtest::wait_for([&] { return call("diag_runs").value == Json::array(); }));
}

TEST_F(DiagCommands, LookupsThatNeverAnswerHoldUpNoOtherCommand) {
  // A resolver that never answers (until the test ends), and lookups started and given up
  // again and again: each leaves a call stuck in the resolver.
  struct Resolver {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int running = 0;
    int most = 0;
  };
  auto r = std::make_shared<Resolver>();
  // Counts the calls inside the resolver and remembers the highest number at once. Waiting on the
  // condition variable gives up the mutex, so further calls can enter and be counted meanwhile.
  set_diag_resolver([r](const std::string& host) -> Result<AddressList> {
    std::unique_lock lock(r->mu);
    r->most = std::max(r->most, ++r->running);
    r->cv.wait_for(lock, std::chrono::minutes(5), [&] { return r->released; });
    --r->running;
    return AppError::resolve(host, "never");
  });
  struct Release {
    std::shared_ptr<Resolver> r;
    ~Release() {
      std::lock_guard lock(r->mu);
      r->released = true;
      r->cv.notify_all();
    }
  } let_go{r};
  // Ten minutes rule out a timeout in the loop below, so a run there can end only through its
  // cancel.
  diag_timings().dns_timeout = std::chrono::milliseconds(600'000);
  // With 24 rounds and a limit of 4 runs, the starts succeed only if a cancelled run gives its
  // place back while its lookup is still stuck.
  for (int i = 0; i < 24; ++i) {
    RecordingChannel rc;
    auto a = start("diag_ping", {{"target", "stuck" + std::to_string(i) + ".example"}}, rc);
    ASSERT_TRUE(a.ok) << i << ": " << a.value.dump();
    EXPECT_TRUE(call("diag_cancel", {{"runId", a.value}}).ok);
    ASSERT_TRUE(rc.wait_messages(1)) << i;
    EXPECT_EQ(rc.messages()[0]["type"], "done");
  }
  // File commands share no thread with the lookups.
  tvtest::write_text(home / "here" / "f", "x");
  // Would not answer if the stuck lookups occupied a thread that file commands need.
  auto listed = call("fs_list", {{"path", (home / "here").string()}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value["entries"].size(), 1u);
  // The next run starts at once; its lookup gets a thread of its own and ends at its own limit.
  diag_timings().dns_timeout = std::chrono::milliseconds(300);
  RecordingChannel next;
  auto a = start("diag_tcp", {{"target", "late.example"}}, next);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_TRUE(next.wait_messages(2));
  EXPECT_EQ(next.messages()[0].dump(),
            R"({"type":"error","kind":"resolve","message":"could not resolve late.example: the DNS lookup timed out"})");
  // An IP address needs no lookup.
  EXPECT_TRUE(call("diag_resolve", {{"target", "127.0.0.1"}}).ok);
  // Declared after let_go, so it is destroyed first and the mutex is free when Release locks it;
  // the other way round the test would deadlock on its own lock.
  std::lock_guard lock(r->mu);
  EXPECT_LE(r->most, static_cast<int>(kDiagLookupThreads));
  EXPECT_GE(r->most, 1);
}

TEST_F(DiagCommands, LookupsThatHangLeaveAGoodLookupItsAnswer) {
  // Names whose resolver never answers (until the test lets them go); every other name goes to
  // the system's resolver.
  struct Resolver {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int hanging = 0;
  };
  auto r = std::make_shared<Resolver>();
  set_diag_resolver([r](const std::string& host) -> Result<AddressList> {
    // Only names beginning with "hang" block. "localhost" takes the real path and so shows whether
    // a thread was available for it.
    if (host.rfind("hang", 0) != 0) return system_resolve(host);
    std::unique_lock lock(r->mu);
    ++r->hanging;
    // One condition variable serves both directions: this wakes the test waiting for the count,
    // while hung calls woken by it find released still false and wait again.
    r->cv.notify_all();
    r->cv.wait_for(lock, std::chrono::minutes(5), [&] { return r->released; });
    --r->hanging;
    return AppError::resolve(host, "never");
  });
  // Called once in the test and again by let_go at the end; setting the flag twice does no harm.
  auto release = [r] {
    std::lock_guard lock(r->mu);
    r->released = true;
    r->cv.notify_all();
  };
  struct Release {
    std::function<void()> f;
    ~Release() { f(); }
  } let_go{release};
  // Returns false when n calls have not gathered within 20 seconds, so a missing thread shows as a
  // failed check and not as a hang.
  auto hanging_at_least = [r](int n) {
    std::unique_lock lock(r->mu);
    return r->cv.wait_for(lock, std::chrono::seconds(20), [&] { return r->hanging >= n; });
  };
  diag_timings().dns_timeout = std::chrono::milliseconds(3'000);
  std::vector<std::future<Answer>> calls;
  auto resolve_async = [&](std::string name) {
    // The name is captured by value, because the call runs on another thread after resolve_async
    // has returned.
    calls.push_back(std::async(std::launch::async, [this, name] { return call("diag_resolve", {{"target", name}}); }));
  };
  for (int i = 0; i < 40; ++i) resolve_async("hang" + std::to_string(i) + ".example");
  EXPECT_TRUE(hanging_at_least(40)) << "every lookup is asked at once";
  // A good name answers while the forty hang, well within its own time.
  auto good = call("diag_resolve", {{"target", "localhost"}});
  ASSERT_TRUE(good.ok) << good.value.dump();
  EXPECT_FALSE(good.value["addresses"].empty());

  // Up to the bound every lookup gets a thread; beyond it one is refused at once, not queued.
  diag_timings().dns_timeout = std::chrono::milliseconds(600'000);
  // Adds only the difference: with the bound of 64 given in the message below, numbers 40 to 63
  // make 24 more calls. The first 40 still count even if their commands have timed out, since
  // their threads remain inside the resolver.
  for (int i = 40; i < static_cast<int>(kDiagLookupThreads); ++i) resolve_async("hang" + std::to_string(i) + ".example");
  ASSERT_TRUE(hanging_at_least(static_cast<int>(kDiagLookupThreads)));
  // With a limit of ten minutes now in force, a queued lookup would keep this call waiting; an
  // immediate answer shows that it was refused.
  auto refused = call("diag_resolve", {{"target", "localhost"}});
  EXPECT_EQ(refused.value.dump(),
            R"({"kind":"resolve","message":"could not resolve localhost: too many DNS lookups are still waiting )"
            R"(for an answer (at most 64 at once); try again later"})");
  RecordingChannel run;
  auto started = start("diag_tcp", {{"target", "localhost"}}, run);
  // For a run the same refusal does not fail the start: the command answers with an id and the
  // error arrives as an event.
  ASSERT_TRUE(started.ok) << started.value.dump();
  ASSERT_TRUE(run.wait_messages(2));
  EXPECT_EQ(run.messages()[0]["kind"], "resolve");

  // Once the resolver lets go, the threads serve again.
  release();
  // get() waits for each command to finish. They fail either by timeout or with the resolver's
  // "never".
  for (auto& c : calls) EXPECT_FALSE(c.get().ok);
  EXPECT_TRUE(call("diag_resolve", {{"target", "localhost"}}).ok);
}

TEST_F(DiagCommands, FailedLookupSendsErrorThenDone) {
  set_diag_resolver([](const std::string& host) -> Result<AddressList> { return AppError::resolve(host, "no such host"); });
  RecordingChannel rc;
  auto a = start("diag_tcp", {{"target", "nowhere.invalid"}}, rc);
  // The start itself succeeds, because the lookup belongs to the run and its failure is reported
  // on the channel.
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(rc.wait_messages(2));
  EXPECT_EQ(types_of(rc.messages()), (std::vector<std::string>{"error", "done"}));
  EXPECT_EQ(rc.messages()[0].dump(), R"({"type":"error","kind":"resolve","message":"could not resolve nowhere.invalid: no such host"})");
}

TEST_F(DiagCommands, IdsWrapAfterTheLast) {
  // A registry of its own, so moving the counter to its end does not touch the one the commands
  // use.
  auto diag = std::make_shared<Diag>();
  // The counter is raised before use: 0xFFFFFFFE gives 0xFFFFFFFF for the first run, and the next
  // increment wraps to 0, which is a valid id.
  diag->next_id = 0xFFFFFFFEu;
  auto a = diag->register_run(DiagKind::Ping, "x", std::nullopt, {});
  auto b = diag->register_run(DiagKind::Ping, "x", std::nullopt, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->runId, 0xFFFFFFFFu);
  EXPECT_EQ(b->runId, 0u);
  diag->unregister(a->runId);
  diag->unregister(12345);  // not registered: ignored
  EXPECT_TRUE(a->cancel->fired());  // its sending side went with the entry
  EXPECT_FALSE(b->cancel->fired());
  EXPECT_EQ(diag->runs().size(), 1u);
}

}  // namespace
