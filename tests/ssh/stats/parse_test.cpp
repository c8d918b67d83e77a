// The reader of the host statistics output: the real script run by the local shell, and small
// outputs for the shapes servers print.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/text.hpp"
#include "ssh/stats/parse.hpp"
#include "support/sandbox.hpp"

namespace tvtest {
namespace {

using tv::HostSession;
using tv::host_stats_parse;
using tv::Json;

// The fixed 7 is the sampling time handed to the parser, so the expected objects can hold
// sampledAtMs 7 without depending on a clock.
Json parse(const std::string& out) { return tv::host_stats_json(host_stats_parse(out, 7)); }

// Feeds the script to /bin/sh through standard input and collects what it prints. A failed popen
// gives back an empty text, which the caller notices by the missing "@@end". The quotes in the
// command cope with blanks in the path, but not with a path that holds a single quote itself.
std::string run_script_locally(const std::filesystem::path& dir) {
  const auto file = dir / "script.sh";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it.
  std::ofstream(file, std::ios::binary) << tv::kStatsScript;
  const std::string cmd = "/bin/sh -s < '" + file.string() + "'";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class StatsParseTest : public Sandbox {};

TEST_F(StatsParseTest, ScriptIsSentAsWritten) {
  // An edit that changes the length or the number of lines fails here even where the two text
  // checks below would miss it.
  EXPECT_EQ(tv::kStatsScript.size(), 497u);
  EXPECT_EQ(std::count(tv::kStatsScript.begin(), tv::kStatsScript.end(), '\n'), 23);
  EXPECT_TRUE(tv::kStatsScript.ends_with("echo @@end\n} </dev/null 2>/dev/null\n"));
  // The script must hold a backslash followed by n for the shell's printf to expand; a real line
  // feed inside the format would mean that the C++ literal had lost an escape. Only the last line
  // feed of the searched text is a real one.
  EXPECT_NE(tv::kStatsScript.find("[ -n \"$w\" ] && printf '%s\\n' \"$w\"\n"), std::string_view::npos);
}

TEST_F(StatsParseTest, LocalLinuxOutputGivesEveryLinuxValue) {
  const std::string out = run_script_locally(home);
  // The closing marker shows that the script ran to its end. Without it a missing value below
  // would say nothing about the parser.
  ASSERT_NE(out.find("@@end"), std::string::npos) << out;
  const Json j = parse(out);
  EXPECT_EQ(j["os"], "Linux");
  EXPECT_EQ(j["supported"], true);
  ASSERT_TRUE(j["cpu"].is_object()) << out;
  EXPECT_GT(j["cpu"]["total"].get<std::uint64_t>(), 0u);
  // Idle time is a part of the total, so it can equal the total but not exceed it.
  EXPECT_LE(j["cpu"]["idle"].get<std::uint64_t>(), j["cpu"]["total"].get<std::uint64_t>());
  ASSERT_TRUE(j["memory"].is_object()) << out;
  EXPECT_LE(j["memory"]["availableKb"].get<std::uint64_t>(), j["memory"]["totalKb"].get<std::uint64_t>());
  EXPECT_TRUE(j["network"].is_object()) << out;
  EXPECT_GE(j["uptimeSecs"].get<double>(), 0.0);
  ASSERT_TRUE(j["disk"].is_object()) << out;
  EXPECT_EQ(j["disk"]["mount"], "/");
  EXPECT_EQ(j["sampledAtMs"], 7);
  // The loop collects the keys in the order the object yields them, so a key in another place
  // fails as much as a missing one.
  const std::vector<std::string> keys = {"os", "supported", "cpu", "memory", "network", "uptimeSecs", "sessions", "disk", "sampledAtMs"};
  std::vector<std::string> got;
  for (auto& [k, v] : j.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
}

TEST_F(StatsParseTest, EmptyOutputGivesNothing) {
  // The same nine keys are there without any input: values that could not be read are null, while
  // sessions is an empty array, so a reader can loop over it without a check.
  EXPECT_EQ(parse(""), (Json{{"os", ""}, {"supported", false}, {"cpu", nullptr}, {"memory", nullptr},
                             {"network", nullptr}, {"uptimeSecs", nullptr}, {"sessions", Json::array()},
                             {"disk", nullptr}, {"sampledAtMs", 7}}));
}

TEST_F(StatsParseTest, CpuLines) {
  struct Case { std::string stat; Json cpu; };
  // The total is the sum of the numbers, and idle is the fourth plus the fifth where there is one:
  // 100+0+50+800+20+0+5 = 975, and 800+20 = 820. Four numbers are the least that count. A leading
  // plus and a trailing carriage return are accepted, and a sum beyond 64 bits gives null instead
  // of a wrapped total.
  const std::vector<Case> cases = {
      {"cpu 100 0 50 800 20 0 5", {{"total", 975}, {"idle", 820}}},
      {"cpu  1 2 3 4", {{"total", 10}, {"idle", 4}}},
      {"cpu +1 2 3 4\r", {{"total", 10}, {"idle", 4}}},
      {"cpu 1 2 3", nullptr},
      {"cpu0 1 2 3 4 5", nullptr},
      {"cpu 1 2 x 4 5", nullptr},
      {"cpu 18446744073709551615 1 0 0", nullptr},
      // Only the first aggregate line counts.
      {"cpu 1 2 3\ncpu 1 2 3 4", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(parse("@@stat\n" + c.stat + "\n@@end\n")["cpu"], c.cpu) << c.stat;
}

TEST_F(StatsParseTest, MemoryLines) {
  // The available amount is capped at the total, so 4096 of 2048 comes out as 2048.
  EXPECT_EQ(parse("@@mem\nMemTotal: 2048 kB\nMemAvailable: 4096 kB\n")["memory"],
            (Json{{"totalKb", 2048}, {"availableKb", 2048}}));
  // A total of zero counts as no reading, which spares users of the value a division by zero.
  EXPECT_EQ(parse("@@mem\nMemTotal: 0 kB\nMemAvailable: 0 kB\n")["memory"], nullptr);
  EXPECT_EQ(parse("@@mem\nMemTotal: 2048 kB\n")["memory"], nullptr);
  // The last line of a name wins, also when it is unreadable.
  EXPECT_EQ(parse("@@mem\nMemTotal: 10 kB\nMemAvailable: 5 kB\nMemAvailable: x\n")["memory"], nullptr);
}

TEST_F(StatsParseTest, NetworkSumsAllButLoopback) {
  // Received bytes are the first number after the colon and sent bytes the ninth. With the eth0
  // line given twice the sums are 2 × 1000 and 2 × 2000, and nothing of the loopback line goes in.
  const std::string head =
      "@@net\nInter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n";
  const std::string lo = "    lo: 500 5 0 0 0 0 0 0 600 6 0 0 0 0 0 0\n";
  const std::string eth = "  eth0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n";
  // Loopback alone is a valid reading of zero traffic, unlike the bare header further down, which
  // gives null.
  EXPECT_EQ(parse(head + lo)["network"], (Json{{"rxBytes", 0}, {"txBytes", 0}}));
  EXPECT_EQ(parse(head + lo + eth + eth)["network"], (Json{{"rxBytes", 2000}, {"txBytes", 4000}}));
  // Eight numbers end just before the sent bytes, so the line does not count, and no other line is
  // left.
  EXPECT_EQ(parse(head + "  eth1: 1 2 3 4 5 6 7 8\n")["network"], nullptr);
  EXPECT_EQ(parse(head)["network"], nullptr);
  // The received sum passes 64 bits at eth1, the maximum plus 1. The good line after it does not
  // bring the reading back.
  EXPECT_EQ(parse(head + "eth0: 18446744073709551615 0 0 0 0 0 0 0 1\neth1: 1 0 0 0 0 0 0 0 1\n" + eth)["network"], nullptr);
}

TEST_F(StatsParseTest, Uptime) {
  // The blank line is passed over, and only the first of the two numbers is used.
  EXPECT_EQ(parse("@@uptime\n\n12345.67 890.12\n")["uptimeSecs"], 12345.67);
  EXPECT_EQ(parse("@@uptime\n0 0\n")["uptimeSecs"], 0.0);
  EXPECT_EQ(parse("@@uptime\n-1 2\n")["uptimeSecs"], nullptr);
  EXPECT_EQ(parse("@@uptime\nabc\n")["uptimeSecs"], nullptr);
  // C's strtod would accept both "inf" and "0x10", so a reader built on it alone would let these
  // two rows through.
  EXPECT_EQ(parse("@@uptime\ninf\n")["uptimeSecs"], nullptr);
  EXPECT_EQ(parse("@@uptime\n0x10\n")["uptimeSecs"], nullptr);
}

TEST_F(StatsParseTest, DiskLines) {
  struct Case { std::string df; Json disk; };
  // A row is device, total, used, available, percentage and mount point. The words after the
  // percentage are joined with single blanks, so a mount point may hold blanks but loses runs of
  // them. The percentage is taken as printed, 7 for 5 of 10, and is capped at 100. Without a
  // device or a mount point there is no value.
  const std::vector<Case> cases = {
      {"/dev/sda1 102400 51200 51200 50% /",
       {{"mount", "/"}, {"totalKb", 102400}, {"usedKb", 51200}, {"availableKb", 51200}, {"usePercent", 50}}},
      {"/dev/sdb 10 5 5 7%   /mnt/my   disk",
       {{"mount", "/mnt/my disk"}, {"totalKb", 10}, {"usedKb", 5}, {"availableKb", 5}, {"usePercent", 7}}},
      {"x 10 5 5 150% /", {{"mount", "/"}, {"totalKb", 10}, {"usedKb", 5}, {"availableKb", 5}, {"usePercent", 100}}},
      {"10 5 5 50% /", nullptr},
      {"/dev/sda1 102400 51200 51200 50%", nullptr},
      {"/dev/sda1 a 51200 51200 50% /", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(parse("@@df\n" + c.df + "\n")["disk"], c.disk) << c.df;
  // Read from the last line up: the header of a full df listing gives nothing.
  EXPECT_EQ(parse("@@df\nFilesystem 1024-blocks Used Available Capacity Mounted on\n/dev/a 4 2 2 50% /\n")["disk"]["totalKb"], 4);
  // A last line that cannot be read is passed over, and the search goes on to the line above it.
  EXPECT_EQ(parse("@@df\n/dev/a 4 2 2 50% /\ngarbage\n")["disk"]["totalKb"], 4);
}

TEST_F(StatsParseTest, WhoLines) {
  using S = std::optional<std::string>;
  struct Case { std::string line; std::optional<HostSession> s; };
  // HostSession lists user, tty, origin and start time. An ISO date or an English month with day
  // and time gives the start, with single blanks between the parts. An unknown date leaves only
  // the start empty: fred keeps his origin. The lower-case month in gina's row is not recognised.
  // A line needs a user and a tty, and the user must not vanish when cleaned.
  const std::vector<Case> cases = {
      {"alice    pts/0        2024-05-01 10:23 (192.0.2.7)", HostSession{"alice", "pts/0", "192.0.2.7", "2024-05-01 10:23"}},
      {"bob      tty1         May  1 09:15", HostSession{"bob", "tty1", S{}, "May 1 09:15"}},
      {"carol pts/1 Dec 24 23:59:01 (:0)", HostSession{"carol", "pts/1", ":0", "Dec 24 23:59:01"}},
      {"dave pts/2 + Jun 3 08:00 host.example", HostSession{"dave", "pts/2", "host.example", "Jun 3 08:00"}},
      {"erin console", HostSession{"erin", "console", S{}, S{}}},
      {"fred pts/3 sometime (far away)", HostSession{"fred", "pts/3", "far away", S{}}},
      {"gina pts/4 may 1 09:15", HostSession{"gina", "pts/4", S{}, S{}}},
      {"USER TTY LOGIN@", std::nullopt},
      {"lonely", std::nullopt},
      {"\xE2\x80\x8B pts/0 May 1 09:15", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::stats_who_line_parse(c.line), c.s) << c.line;
}

TEST_F(StatsParseTest, LoginctlUsedOnlyWhenWhoIsEmpty) {
  // Alice's first row gives its last word, tty2, while bob has only a seat, which takes the place
  // of the tty, and dan has neither. The "manager" row and the row whose second word is not a
  // number are dropped.
  const std::string lc =
      "@@loginctl\n"
      "     1 1000 alice seat0 tty2\n"
      "     2 1000 alice - manager\n"
      "     3 1001 bob   seat0\n"
      "    c4 x carol\n"
      "     5 1002 dan\n";
  EXPECT_EQ(parse("@@who\n" + lc)["sessions"],
            (Json{{{"user", "alice"}, {"tty", "tty2"}, {"from", nullptr}, {"since", nullptr}},
                  {{"user", "bob"}, {"tty", "seat0"}, {"from", nullptr}, {"since", nullptr}},
                  {{"user", "dan"}, {"tty", nullptr}, {"from", nullptr}, {"since", nullptr}}}));
  // A single readable who line is enough to shut out the whole loginctl list; the two are not
  // merged.
  EXPECT_EQ(parse("@@who\nzed pts/9\n" + lc)["sessions"],
            (Json{{{"user", "zed"}, {"tty", "pts/9"}, {"from", nullptr}, {"since", nullptr}}}));
}

TEST_F(StatsParseTest, AtMost64Sessions) {
  std::string out = "@@who\n";
  // The rows run from u0 to u64, one more than fits. The first 64 are kept, so the last one left
  // is u63.
  for (int i = 0; i < 65; ++i) out += "u" + std::to_string(i) + " pts/" + std::to_string(i) + "\n";
  const Json s = parse(out)["sessions"];
  ASSERT_EQ(s.size(), 64u);
  EXPECT_EQ(s.back()["user"], "u63");
}

// One literal below is split in two because b is a hexadecimal digit: \x94b would be read as a
// single escape.
TEST_F(StatsParseTest, TextsAreCleanedAndCut) {
  const std::string long_name(100, 'K');
  EXPECT_EQ(parse("@@os\n\n  " + long_name + "\n")["os"], std::string(64, 'K'));
  // The invisible characters and the control byte disappear from within the word without leaving a
  // gap, and the outer blanks are trimmed.
  EXPECT_EQ(tv::stats_text_clean("  Li\xE2\x80\x8Fnu\xE2\x81\xA6x\xEF\xBB\xBF\x07 "), "Linux");
  // Dashes and separators between the dropped ranges stay; 64 characters, not bytes.
  EXPECT_EQ(tv::stats_text_clean("a\xE2\x80\x94" "b"), "a\xE2\x80\x94" "b");
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\xC3\xA9";
  // Each of the 70 characters takes two bytes, so a cut after 64 bytes would leave only 32 of
  // them.
  EXPECT_EQ(tv::utf8_length(tv::stats_text_clean(wide)), 64u);
  // The input has 65 characters. The cut at 64 leaves the blank at the end, so the text has to be
  // trimmed after the cut as well.
  EXPECT_EQ(tv::stats_text_clean(std::string(63, 'a') + " b"), std::string(63, 'a'));
  EXPECT_EQ(tv::stats_text_opt(" \xE2\x80\x8B "), std::nullopt);
}

TEST_F(StatsParseTest, SectionsAreSplitByKnownHeadersOnly) {
  // Text before the first header is ignored, and a header still counts with blanks and a carriage
  // return behind it. Of two sections with the same name the first is used, which makes the uptime
  // 5 and not 9.
  const std::string out =
      "junk before\n"
      "@@os  \r\n"
      "@@nope\n"  // belongs to os, cleaned to itself but a later line is not looked at
      "Linux\n"
      "@@uptime\n5\n"
      "@@uptime\n9\n"
      "@@end\n"
      "@@os\nOther\n";
  const Json j = parse(out);
  EXPECT_EQ(j["os"], "@@nope");
  EXPECT_EQ(j["uptimeSecs"], 5.0);
  // Whether a host is supported depends on the name of its system, not on the values found: the
  // uptime was read here all the same.
  EXPECT_EQ(j["supported"], false);
}

TEST_F(StatsParseTest, FreeBsdHostKeepsDiskAndSessions) {
  // The sections without any lines give null one by one, and do not keep the filled df and who
  // sections from being read.
  const std::string out =
      "\n@@os\nFreeBSD\n@@stat\n@@mem\n@@uptime\n@@df\n/dev/ada0p2 20000 10000 8000 56% /\n@@net\n"
      "@@who\nroot             ttyv0        May  3 10:00\n@@loginctl\n@@end\n";
  const Json j = parse(out);
  EXPECT_EQ(j["os"], "FreeBSD");
  EXPECT_EQ(j["supported"], false);
  EXPECT_EQ(j["cpu"], nullptr);
  EXPECT_EQ(j["memory"], nullptr);
  EXPECT_EQ(j["network"], nullptr);
  EXPECT_EQ(j["uptimeSecs"], nullptr);
  EXPECT_EQ(j["disk"]["usePercent"], 56);
  EXPECT_EQ(j["sessions"], (Json{{{"user", "root"}, {"tty", "ttyv0"}, {"from", nullptr}, {"since", "May 3 10:00"}}}));
}

}  // namespace
}  // namespace tvtest
