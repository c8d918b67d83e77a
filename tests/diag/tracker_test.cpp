// The reachability tracker: up/down verdicts, stopOnUp, summaries, notification texts.
#include <gtest/gtest.h>

#include <set>

#include "app/settings.hpp"
#include "diag/notify.hpp"
#include "diag_support.hpp"

namespace {

using namespace tv;
using tvtest::DiagSandbox;
using tvtest::RecordingChannel;

class Tracker : public DiagSandbox {
 protected:
  // `ch` has to stay above `sink`: members are initialised in the order they are declared, and the
  // sink is built from the channel.
  struct Run {
    RecordingChannel ch;
    std::shared_ptr<DiagRun> run = std::make_shared<DiagRun>();
    std::shared_ptr<DiagSink> sink = std::make_shared<DiagSink>(ch.channel());
  };
  // Feeds results ('r' reply, 'l' loss) and returns the index at which the tracker said stop.
  static std::optional<std::size_t> feed(ReachabilityTracker& t, const std::string& results) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (t.record(results[i] == 'r', 10.0)) return i;
    }
    return std::nullopt;
  }
  static std::vector<std::string> states(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      // The star keeps a first verdict apart from a later change, since the two differ in whether
      // they notify.
      if (e["type"] == "state") out.push_back(e["state"].get<std::string>() + (e["initial"].get<bool>() ? "*" : ""));
    }
    return out;
  }
};

TEST_F(Tracker, TransitionsAndNotifications) {
  set_ui_locale(kEnglish);
  // Two replies in a row make "up" and three losses make "down", so "rlrlrl" never reaches a
  // verdict. In "rrlllrr" the verdicts fall on the 2nd, 5th and 7th results, and the first of them
  // brings no note. Stopping takes the first flag as well as the third: with both, "rrrr" stops at
  // index 1, and with the third alone it runs through.
  struct Case {
    std::string results;
    NotifyOptions notify;
    std::vector<std::string> states;  // "*" marks the initial verdict
    std::vector<std::string> notes;
    std::optional<std::size_t> stop;
  } cases[] = {
      {"rr", {true, true, false}, {"up*"}, {}, std::nullopt},
      {"lll", {true, true, false}, {"down*"}, {}, std::nullopt},
      {"r", {}, {}, {}, std::nullopt},
      {"rlrlrl", {true, true, false}, {}, {}, std::nullopt},
      {"rrlllrr",
       {true, true, false},
       {"up*", "down", "up"},
       {"web stopped responding", "web (192.0.2.5) is answering ping again"},
       std::nullopt},
      {"rrrr", {true, false, true}, {"up*"}, {}, 1},
      {"rrrr", {false, false, true}, {"up*"}, {}, std::nullopt},
      {"lllrr", {true, false, true}, {"down*", "up"}, {"web (192.0.2.5) is answering ping again"}, 4},
  };
  for (const auto& c : cases) {
    Run r;
    // The notifier is shared by all the cases and keeps what it has shown, so each case looks only
    // at what came after this point.
    auto before = notifier->shown().size();
    ReachabilityTracker t(r.run, r.sink, c.notify, ping_subject("web", "192.0.2.5"));
    EXPECT_EQ(feed(t, c.results), c.stop) << c.results;
    EXPECT_EQ(states(r.ch.messages()), c.states) << c.results;
    ASSERT_TRUE(tvtest::wait_for([&] { return notifier->shown().size() == before + c.notes.size(); })) << c.results;
    // Notifications are shown by independent tasks, so their order is not fixed.
    auto shown = notifier->shown();
    // A multiset ignores the order but still notices a text shown twice.
    std::multiset<std::string> bodies, want(c.notes.begin(), c.notes.end());
    for (std::size_t i = before; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].first, "Tessivar");
      bodies.insert(shown[i].second);
    }
    EXPECT_EQ(bodies, want) << c.results;
    // The registry record follows every result.
    auto rec = r.run->copy();
    // `stop` is an index, so one is added: "lllrr" stops at 4 after five results.
    EXPECT_EQ(rec.sent, c.stop ? *c.stop + 1 : c.results.size());
    EXPECT_EQ(rec.state, t.state());
  }
}

TEST_F(Tracker, StatisticsAndSummaryEvents) {
  Run r;
  // Default options ask for no notifications and no stop, which leaves the figures as the only
  // thing under test.
  ReachabilityTracker t(r.run, r.sink, {}, ping_subject("h", "h"));
  t.record(true, 10);
  t.record(true, 20);
  // The 0 given with a loss is ignored; otherwise the minimum below would be 0 and not 10.
  t.record(false, 0);
  t.record(true, 40);
  auto s = diag_summary_build(t.stats());
  EXPECT_EQ(s.sent, 4u);
  EXPECT_EQ(s.received, 3u);
  EXPECT_EQ(s.lossPct, 25.0);
  EXPECT_EQ(s.minMs, 10.0);
  EXPECT_EQ(s.maxMs, 40.0);
  // 70 / 3, rounded to three decimals.
  EXPECT_EQ(s.avgMs, 23.333);
  // The steps are 10 (10 to 20) and 20 (20 to 40), with mean 15. The loss between them does not
  // break the chain.
  EXPECT_EQ(s.jitterMs, 15.0);
  t.record(true, -5);  // recorded as 0
  EXPECT_EQ(diag_summary_build(t.stats()).minMs, 0.0);

  // Five results are in already, and these twenty make 25, so a summary after each tenth result
  // falls at 10 and 20.
  for (int i = 5; i < 25; ++i) t.record(i % 2 == 0, 1);
  std::vector<std::uint64_t> summaries_at;
  for (const auto& e : r.ch.messages()) {
    if (e["type"] == "summary") summaries_at.push_back(e["summary"]["sent"].get<std::uint64_t>());
  }
  EXPECT_EQ(summaries_at, (std::vector<std::uint64_t>{10, 20}));
}

TEST(DiagSummary, EmptyAndWireForm) {
  // With nothing sent the loss is 0.0, not the result of dividing by zero, while the times are
  // null.
  auto empty = diag_done_event(diag_summary_build(RunStats{}));
  EXPECT_EQ(json_compact(empty),
            R"({"type":"done","summary":{"sent":0,"received":0,"lossPct":0.0,"minMs":null,"avgMs":null,"maxMs":null,"jitterMs":null}})");
  DiagSummary s;
  // JSON has no form for NaN or infinity, so both have to be written as null to keep the event
  // readable.
  s.lossPct = std::nan("");
  s.minMs = std::numeric_limits<double>::infinity();
  auto j = diag_summary_json(s);
  EXPECT_TRUE(j["lossPct"].is_null());
  EXPECT_TRUE(j["minMs"].is_null());
  EXPECT_EQ(json_compact(diag_probe_event(3, std::nullopt, std::nullopt, "::1")),
            R"({"type":"probe","seq":3,"rttMs":null,"ttl":null,"address":"::1"})");
  // An error event carries only kind and message, also for kinds whose record has more.
  EXPECT_EQ(json_compact(diag_error_event(AppError::http(503, "down", "later"))),
            R"({"type":"error","kind":"http","message":"the server answered 503 down: later"})");
}

// The "up" text for ping adds the address in brackets unless it equals the name, and the "down"
// text leaves it out. An IPv6 host is put in square brackets so its colons cannot be confused with
// the one before the port. The last argument of tcp_subject picks the SSH wording, whatever the
// port number is.
TEST(DiagNotifyText, Forms) {
  set_ui_locale(kEnglish);
  EXPECT_EQ(diag_notify_text(tcp_subject("srv", 2222, true), true), "SSH port srv:2222 is open again");
  EXPECT_EQ(diag_notify_text(tcp_subject("srv", 443, false), false), "Port srv:443 stopped responding");
  EXPECT_EQ(diag_notify_text(tcp_subject("fe80::1", 443, false), true), "Port [fe80::1]:443 is open again");
  EXPECT_EQ(diag_notify_text(ping_subject("10.0.0.1", "10.0.0.1"), true), "10.0.0.1 is answering ping again");
  set_ui_locale(kRussian);
  EXPECT_EQ(diag_notify_text(ping_subject("web", "192.0.2.5"), false), "web перестал отвечать");
  EXPECT_EQ(diag_notify_text(ping_subject("web", "192.0.2.5"), true), "web (192.0.2.5) снова отвечает на ping");
  EXPECT_EQ(diag_notify_text(tcp_subject("srv", 22, true), false), "SSH-порт srv:22 перестал отвечать");
  // The language is shared by the whole process, so it is set back for the tests that follow.
  set_ui_locale(kEnglish);
}

TEST_F(Tracker, SettingsSwitchSilencesNotifications) {
  {
    // The inner block frees the settings lock before diag_notify_show is called.
    std::lock_guard lock(settings_lock());
    SettingsFile f;
    f.settings.notifications_system = false;
    ASSERT_TRUE(app_settings_write(data, f));
  }
  diag_notify_show("quiet");
  EXPECT_TRUE(notifier->shown().empty());
  // An unreadable settings file does not silence them.
  tvtest::write_text(app_settings_path(data), "{not json");
  diag_notify_show("loud");
  // No wait is needed: called directly, diag_notify_show has shown the note by the time it
  // returns. The count of one also shows that "quiet" did not turn up late.
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].second, "loud");
}

}  // namespace
