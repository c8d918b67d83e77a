/*
 * Reads the text that ping and traceroute-like tools print, without relying on the words of one
 * language. Raw output is first made valid UTF-8, then cut into lines and tokens that are views
 * into that cleaned string, so the string must outlive them. Small readers for numbers,
 * millisecond units and addresses are shared by ping_output_parse, which looks for one reply line,
 * and trace_line_parse, which turns one line into a hop. trace_summary_build then condenses the
 * hops. Text that does not fit gives an empty optional, not an exception.
 */
#include "diag/parse.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tv {

std::optional<IpAddress> parse_ip_strict(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  // A zone, as in fe80::1%eth0, is refused before either address parser sees it.
  if (s.find('%') != std::string::npos) return std::nullopt;
  // glibc's inet_pton takes exactly four dotted decimal parts and refuses leading zeros.
  asio::ip::address_v4::bytes_type b4{};
  if (::inet_pton(AF_INET, s.c_str(), b4.data()) == 1) return IpAddress(asio::ip::address_v4(b4));
  asio::ip::address_v6::bytes_type b6{};
  if (::inet_pton(AF_INET6, s.c_str(), b6.data()) == 1) return IpAddress(asio::ip::address_v6(b6));
  return std::nullopt;
}

std::string ip_text(const IpAddress& a) {
  // Large enough for both families, and zeroed so that a failed conversion yields an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    ::inet_ntop(AF_INET, b.data(), buf, sizeof buf);
  } else {
    const auto b = a.to_v6().to_bytes();
    ::inet_ntop(AF_INET6, b.data(), buf, sizeof buf);
  }
  return buf;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters only, so the bytes of multi-byte characters pass through intact.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool starts_with_cyrillic_ms(std::string_view t) { return t.starts_with("\xD0\xBC\xD1\x81"); }  // "мс"
}  // namespace

// A separator belongs to the number only if a digit follows it: "12,5 ms" gives 12.5 and 4 bytes,
// "12." gives 12 and 2 bytes. A sign or a leading separator gives none.
std::optional<std::pair<double, std::size_t>> parse_leading_number(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  if (n == 0) return std::nullopt;
  if (n + 1 < text.size() && (text[n] == ',' || text[n] == '.') && is_digit(text[n + 1])) {
    std::size_t m = n + 1;
    while (m < text.size() && is_digit(text[m])) ++m;
    n = m;
  }
  std::string num(text.substr(0, n));
  std::replace(num.begin(), num.end(), ',', '.');
  char* end = nullptr;
  const double v = std::strtod(num.c_str(), &end);
  // A number that strtod read only in part is refused rather than returned cut short.
  if (end != num.c_str() + num.size()) return std::nullopt;
  return std::make_pair(v, n);
}

bool ms_unit_follows(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const auto rest = text.substr(i);
  if (rest.size() >= 2 && lower(rest[0]) == 'm' && lower(rest[1]) == 's') return true;
  if (starts_with_cyrillic_ms(rest)) return true;
  if (i > 0) return false;
  // Directly after the digits, any non-ASCII character passes as a localised unit. After a space
  // this is too weak a sign, so there only the two known spellings count.
  return !rest.empty() && (static_cast<unsigned char>(rest[0]) & 0x80) != 0;
}

namespace {
std::string_view trim_brackets(std::string_view t) {
  auto junk = [](char c) { return c == '(' || c == ')' || c == ',' || c == '[' || c == ']'; };
  while (!t.empty() && junk(t.front())) t.remove_prefix(1);
  while (!t.empty() && junk(t.back())) t.remove_suffix(1);
  return t;
}
}  // namespace

std::optional<IpAddress> parse_ip_token(std::string_view token) {
  auto t = trim_brackets(token);
  if (auto a = parse_ip_strict(t)) return a;
  if (!t.empty() && t.back() == ':') {
    t.remove_suffix(1);
    t = trim_brackets(t);
    return parse_ip_strict(t);
  }
  return std::nullopt;
}

namespace {

// UTF-8 with invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // A length of 0 marks a byte that cannot start a character; a sequence cut off by the end of
    // the input fails here too.
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Refuses overlong forms, surrogates and values past U+10FFFF. For example, C0 80 decodes to
      // 0, which is below the two-byte minimum of 0x80.
      const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips one byte, not the whole claimed length, so valid characters after a broken lead byte
      // survive.
      ++i;
    }
  }
  return out;
}

// Accepts both LF and CRLF endings. A final newline adds no empty last line, while blank lines in
// between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Length of the White_Space character at `i`, or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr clips at the end of the text, so a sequence cut short there compares unequal instead of
  // reading past it.
  auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") || is("\xE2\x81\x9F") ||
      is("\xE3\x80\x80"))
    return 3;
  // U+2000 to U+200A share the bytes E2 80 and differ only in the last one, 80 to 8A.
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c2 = static_cast<unsigned char>(s[i + 2]);
    if (c2 >= 0x80 && c2 <= 0x8A) return 3;
  }
  return 0;
}

}  // namespace

// Runs of spaces produce no empty tokens, and a blank line gives an empty vector.
std::vector<std::string_view> split_unicode_space(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_token = false;
  while (i < line.size()) {
    const auto sp = unicode_space_at(line, i);
    if (sp > 0) {
      if (in_token) out.push_back(line.substr(start, i - start));
      in_token = false;
      i += sp;
    } else {
      if (!in_token) start = i;
      in_token = true;
      ++i;
    }
  }
  if (in_token) out.push_back(line.substr(start));
  return out;
}

// The first line with both an address and a time wins. Asking for both passes over headers and
// closing statistics.
std::optional<PingReply> ping_output_parse(std::string_view output) {
  const std::string text = utf8_lossy(output);
  for (auto line : lines_of(text)) {
    bool has_ip = false;
    for (auto tok : split_unicode_space(line)) {
      if (parse_ip_token(tok)) {
        has_ip = true;
        break;
      }
    }
    if (!has_ip) continue;
    std::optional<double> rtt;
    // In "icmp_seq=1 ttl=64 time=12.3 ms" the values 1 and 64 are passed over because no
    // millisecond unit follows them, and 12.3 is taken. "time<1ms" is an upper bound and becomes 1
    // - 1 = 0.
    for (std::size_t i = 0; i < line.size() && !rtt; ++i) {
      if (line[i] != '=' && line[i] != '<') continue;
      const auto rest = line.substr(i + 1);
      auto num = parse_leading_number(rest);
      if (num && ms_unit_follows(rest.substr(num->second))) {
        rtt = line[i] == '<' ? std::max(0.0, num->first - 1) : num->first;
      }
    }
    if (!rtt) continue;
    std::string low(line);
    for (auto& c : low) c = lower(c);
    PingReply reply{*rtt, std::nullopt};
    for (const char* marker : {"ttl=", "hlim="}) {
      const auto pos = low.find(marker);
      if (pos == std::string::npos) continue;
      std::size_t k = pos + std::string_view(marker).size();
      std::string digits;
      while (k < low.size() && is_digit(low[k])) digits.push_back(low[k++]);
      // At most three digits keeps stoi in range, and the check against 255 makes the value fit
      // its byte. An unusable value does not spoil the reply; it only leaves the TTL unset unless
      // the other marker supplies one.
      if (digits.empty() || digits.size() > 3) continue;
      const int v = std::stoi(digits);
      if (v > 255) continue;
      reply.ttl = static_cast<std::uint8_t>(v);
      break;
    }
    return reply;
  }
  return std::nullopt;
}

namespace {

// Takes "3", "3:" and "+3". Zero, other characters and values beyond 32 bits give none; the range
// check after each digit also keeps the 64-bit sum from overflowing.
std::optional<std::uint32_t> hop_number(std::string_view t) {
  if (!t.empty() && t.back() == ':') t.remove_suffix(1);
  if (t.empty() || t == "+" || t == "-") return std::nullopt;
  if (t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

bool ms_token(std::string_view t) {
  if (t.size() == 2 && lower(t[0]) == 'm' && lower(t[1]) == 's') return true;
  if (starts_with_cyrillic_ms(t)) return true;
  return !t.empty() && (static_cast<unsigned char>(t[0]) & 0x80) != 0;
}

}  // namespace

std::optional<TraceHop> trace_line_parse(std::string_view raw) {
  const std::string line = utf8_lossy(raw);
  const auto tokens = split_unicode_space(line);
  if (tokens.empty()) return std::nullopt;
  auto num = hop_number(tokens[0]);
  if (!num) return std::nullopt;
  TraceHop hop;
  hop.hop = *num;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const auto tok = tokens[i];
    if (tok == "*") {
      hop.probes.push_back(std::nullopt);
      continue;
    }
    auto t = tok;
    const bool lt = !t.empty() && t.front() == '<';
    if (lt) t.remove_prefix(1);
    std::optional<double> rtt;
    if (auto n = parse_leading_number(t)) {
      if (n->second < t.size()) {
        if (ms_unit_follows(t.substr(n->second))) rtt = n->first;
      } else if (i + 1 < tokens.size() && ms_token(tokens[i + 1])) {
        rtt = n->first;
        ++i;
      }
    }
    if (rtt) {
      hop.probes.push_back(lt ? std::max(0.0, *rtt - 1) : *rtt);
      continue;
    }
    // Only the first address is kept when several routers answered for the same hop.
    if (!hop.address) hop.address = parse_ip_token(tok);
  }
  // A hop line without times or stars counts as one lost probe, so `probes` is not empty in a
  // returned hop.
  if (hop.probes.empty()) hop.probes.push_back(std::nullopt);
  return hop;
}

DiagSummary trace_summary_build(const std::vector<TraceHop>& hops, const IpAddress& destination) {
  RunStats st;
  // Round-trip figures come from the last hop, and only if it is the destination; otherwise the
  // trace did not arrive and they stay those of an empty run.
  if (!hops.empty() && hops.back().address && *hops.back().address == destination) {
    const auto& last = hops.back();
    st.sent = last.probes.size();
    std::optional<double> prev;
    for (const auto& p : last.probes) {
      if (!p) continue;
      st.add_reply(*p, prev);
    }
  }
  DiagSummary s = diag_summary_build(st);
  // From here the counts mean hops, not probes, replacing those of the last hop: 10 hops of which
  // 8 have an address give 20 percent loss.
  s.sent = hops.size();
  s.received = static_cast<std::uint64_t>(std::count_if(hops.begin(), hops.end(), [](const auto& h) {
    return h.address.has_value();
  }));
  s.lossPct = s.sent == 0 ? 0.0
                          : diag_round(static_cast<double>(s.sent - s.received) / static_cast<double>(s.sent) * 100.0, 2);
  return s;
}

}  // namespace tv
