// Readers of tool output, against captured output and the line forms the tools print.
#include <gtest/gtest.h>

#include "diag/parse.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace tv;

// The path starts at the source tree compiled in as TV_SOURCE_DIR, so the captured files are found
// whatever folder the tests run from.
std::string fixture(const std::string& name) { return tvtest::read_text(std::string(TV_SOURCE_DIR) + "/tests/fixtures/diag/" + name); }

// The second half of each expected pair is how many characters the number took, which tells a
// caller where the unit starts. "12." gives 12 with length 2, because a point counts as part of
// the number when a digit follows it. "1e5" stops before the "e", so exponents are not read, and
// ".5" is refused for want of a leading digit.
TEST(DiagParse, LeadingNumber) {
  struct Case {
    const char* text;
    std::optional<std::pair<double, std::size_t>> want;
  } cases[] = {
      {"12.5ms", std::make_pair(12.5, 4)}, {"0,345", std::make_pair(0.345, 5)}, {"12.", std::make_pair(12.0, 2)},
      {"1e5", std::make_pair(1.0, 1)},     {".5", std::nullopt},                {"ms", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_leading_number(c.text), c.want) << c.text;
}

TEST(DiagParse, MillisecondUnit) {
  // Blanks before "ms" are skipped and case does not matter. The last two rows hold the same unit
  // with and without a space in front, and the space alone turns the match into a refusal.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{" ms", true}, {"MS", true}, {"\t\xD0\xBC\xD1\x81", true}, {" x", false},
               {"x", false},  {"", false},  {"\xC2\xB5s", true},         {" \xC2\xB5s", false}};
  for (const auto& c : cases) EXPECT_EQ(ms_unit_follows(c.text), c.want) << c.text;
}

// Wrapping brackets and a trailing comma or colon are stripped before the address is read, but a
// port, a zone suffix or an octet with a leading zero makes the whole token no address. The
// comparison is on printed text, so the long upper-case IPv6 form must come back shortened and in
// lower case.
TEST(DiagParse, AddressTokens) {
  struct Case {
    const char* token;
    const char* want;  // null: none
  } cases[] = {{"(192.168.1.1)", "192.168.1.1"}, {"10.0.0.1,", "10.0.0.1"},  {"10.0.0.1:", "10.0.0.1"},
               {"[2001:db8::1]:", "2001:db8::1"}, {"gateway", nullptr},      {"1.2.3.4:80", nullptr},
               {"010.0.0.1", nullptr},            {"fe80::1%eth0", nullptr}, {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"}};
  for (const auto& c : cases) {
    auto a = parse_ip_token(c.token);
    if (!c.want) {
      EXPECT_FALSE(a) << c.token;
    } else {
      // ASSERT leaves the test on failure, which keeps the dereference below from touching an
      // empty optional.
      ASSERT_TRUE(a) << c.token;
      EXPECT_EQ(ip_text(*a), c.want);
    }
  }
}

// "time<1ms" is read as 0 and a decimal comma as a point. A TTL of 300 is out of range, so it is
// dropped while the reply and its time are kept. A time with nothing else of a reply line around
// it is no reply.
TEST(DiagParse, PingReplyLines) {
  struct Case {
    const char* out;
    std::optional<PingReply> want;
  } cases[] = {
      {"64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=12.3 ms\n", PingReply{12.3, 57}},
      {"Reply from 192.0.2.1: bytes=32 time<1ms TTL=128\r\n", PingReply{0, 128}},
      {"64 bytes from 2001:db8::1: icmp_seq=1 hlim=64 time=0,5 ms\n", PingReply{0.5, 64}},
      {"64 bytes from 192.0.2.1: icmp_seq=1 ttl=300 time=1 ms\n", PingReply{1, std::nullopt}},
      {"time=5 ms\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ping_output_parse(c.out), c.want) << c.out;
}

TEST(DiagParse, PingCapturedOutput) {
  auto v4 = ping_output_parse(fixture("ping-ipv4.txt"));
  ASSERT_TRUE(v4);
  EXPECT_DOUBLE_EQ(v4->rttMs, 0.239);
  EXPECT_EQ(v4->ttl, 64);
  auto v6 = ping_output_parse(fixture("ping-ipv6.txt"));
  ASSERT_TRUE(v6);
  EXPECT_DOUBLE_EQ(v6->rttMs, 0.078);
  // Header and statistics lines alone are no reply.
  EXPECT_FALSE(ping_output_parse(fixture("ping-lost.txt")));
}

TEST(DiagParse, HopLines) {
  // Each probe is an optional time, so the vector's length says how many probes were reported and
  // an empty entry marks one without an answer.
  auto h = trace_line_parse(" 1  127.0.0.1  0.036 ms\n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->hop, 1u);
  EXPECT_EQ(ip_text(*h->address), "127.0.0.1");
  EXPECT_EQ(h->probes, (std::vector<std::optional<double>>{0.036}));

  // A star still makes a hop: it has no address but holds one empty probe, so the silent hop is
  // counted as sent later on.
  auto star = trace_line_parse(" 2  *");
  ASSERT_TRUE(star);
  EXPECT_FALSE(star->address);
  EXPECT_EQ(star->probes, (std::vector<std::optional<double>>{std::nullopt}));

  // One token or two, comma or point, "<1" as 0; several addresses keep the first.
  auto forms = trace_line_parse("5 10.0.0.1 0.345ms 0.345 ms 1,5 ms <1 ms 10.0.0.2");
  ASSERT_TRUE(forms);
  // "0.345ms" and "0.345 ms" each give one entry, "1,5 ms" gives 1.5 and "<1 ms" gives 0. The
  // second address adds no probe.
  EXPECT_EQ(forms->probes, (std::vector<std::optional<double>>{0.345, 0.345, 1.5, 0.0}));
  EXPECT_EQ(ip_text(*forms->address), "10.0.0.1");

  // A line counts as a hop when it opens with a plain number above 0. Hop 0, "1?:" and a leading
  // "+" are all refused, as are header and closing lines.
  for (const char* ignored : {"traceroute to 127.0.0.1 (127.0.0.1), 30 hops max", " 1?: [LOCALHOST] pmtu 65535",
                              "     Resume: pmtu 65535 hops 1 back 1", "0 1.2.3.4 1 ms", "+ 1 ms", ""}) {
    EXPECT_FALSE(trace_line_parse(ignored)) << ignored;
  }
  auto no_reply = trace_line_parse(" 2:  no reply");
  ASSERT_TRUE(no_reply);
  EXPECT_FALSE(no_reply->address);
  EXPECT_EQ(no_reply->probes.size(), 1u);
}

// Hop numbers that repeat or go back are dropped by the run; the summary then looks at the
// last hop when it is the destination.
std::vector<TraceHop> accepted_hops(const std::string& text) {
  // `highest` starts at 0, below the first valid hop, and rises with each hop kept. Hops numbered
  // 1, 1, 2, 1 therefore leave 1 and 2.
  std::vector<TraceHop> out;
  std::uint32_t highest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // Without a final newline `nl` is npos and the length becomes huge; substr cuts it at the end
    // of the text.
    auto h = trace_line_parse(text.substr(start, nl - start));
    if (h && h->hop > highest) {
      highest = h->hop;
      out.push_back(*h);
    }
    // npos + 1 wraps to 0, so without this break the scan would start over and never end.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(DiagParse, TracerouteCapturedPath) {
  auto hops = accepted_hops(fixture("traceroute-path.txt"));
  ASSERT_EQ(hops.size(), 4u);
  EXPECT_EQ(hops[2].hop, 3u);
  EXPECT_EQ(ip_text(*hops[2].address), "10.20.0.1");
  auto s = trace_summary_build(hops, *parse_ip_strict("198.51.100.7"));
  // The counts are per hop and not per probe: four hops, three of them with an address, give a
  // loss of 1/4 = 25%.
  EXPECT_EQ(s.sent, 4u);
  EXPECT_EQ(s.received, 3u);
  EXPECT_DOUBLE_EQ(s.lossPct, 25.0);
  EXPECT_EQ(s.minMs, 12.5);
  EXPECT_EQ(s.avgMs, 12.5);
  EXPECT_EQ(s.maxMs, 12.5);
  // Jitter is taken between neighbouring times, and the last hop has just one, so there is none to
  // report.
  EXPECT_FALSE(s.jitterMs);
  // A path that never reaches the destination has counts but no times.
  auto other = trace_summary_build(hops, *parse_ip_strict("203.0.113.1"));
  EXPECT_EQ(other.sent, 4u);
  EXPECT_FALSE(other.minMs);
}

TEST(DiagParse, TracepathCapturedPath) {
  auto hops = accepted_hops(fixture("tracepath-path.txt"));
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[0].probes, (std::vector<std::optional<double>>{0.611}));
  // The silent middle hop stays in the list, which keeps the hop count right.
  EXPECT_FALSE(hops[1].address);
  EXPECT_EQ(hops[2].probes, (std::vector<std::optional<double>>{1.5}));
  auto loop = accepted_hops(fixture("tracepath-loopback.txt"));
  ASSERT_EQ(loop.size(), 1u);
  EXPECT_EQ(ip_text(*loop[0].address), "127.0.0.1");
}

TEST(DiagParse, LastHopJitter) {
  std::vector<TraceHop> hops(1);
  hops[0].hop = 1;
  hops[0].address = *parse_ip_strict("::1");
  // The empty probe is skipped and -2.0 is raised to 0, leaving 1, 3 and 0. Their average is 4/3,
  // rounded to three decimals as 1.333, and the jitter is the mean of the steps 2 and 3.
  hops[0].probes = {1.0, std::nullopt, 3.0, -2.0};
  auto s = trace_summary_build(hops, *parse_ip_strict("::1"));
  EXPECT_EQ(s.minMs, 0.0);
  EXPECT_EQ(s.maxMs, 3.0);
  EXPECT_EQ(s.avgMs, 1.333);
  EXPECT_EQ(s.jitterMs, 2.5);  // |3-1| and |0-3|
}

}  // namespace
