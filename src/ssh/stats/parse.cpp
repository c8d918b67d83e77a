/*
 * Turns the text printed by one shell script on a remote host into statistics and then into JSON.
 * The script marks each part with an "@@name" line; `host_stats_parse` splits the output at those
 * lines and gives each part to its own parser. A parser that meets text it does not understand
 * yields nothing for its value, so one odd part leaves the others intact. Text from the host that
 * ends up in the result passes through `stats_text_clean`. Sections hold views into the output,
 * which must therefore stay alive during parsing.
 */
#include "ssh/stats/parse.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/text.hpp"

namespace tv {

// The C locale keeps month names in the English form that `is_month` expects. The bare echo puts
// the first header on its own line even after a login banner without a newline. `who` runs once
// into a variable, and loginctl is asked only when that came back empty. `df -P` keeps a file
// system on one line, so the last line is the one for "/".
const std::string_view kStatsScript = R"SCRIPT({
LC_ALL=C
export LC_ALL
echo
echo @@os
uname -s 2>/dev/null
echo @@stat
head -n 1 /proc/stat 2>/dev/null
echo @@mem
grep -E '^(MemTotal|MemAvailable):' /proc/meminfo 2>/dev/null
echo @@uptime
cat /proc/uptime 2>/dev/null
echo @@df
df -Pk / 2>/dev/null | tail -n 1
echo @@net
cat /proc/net/dev 2>/dev/null
w=$(who 2>/dev/null)
echo @@who
[ -n "$w" ] && printf '%s\n' "$w"
echo @@loginctl
[ -z "$w" ] && loginctl list-sessions --no-legend --no-pager 2>/dev/null
echo @@end
} </dev/null 2>/dev/null
)SCRIPT";

namespace {

using Lines = std::vector<std::string_view>;

// A fixed ASCII set, independent of the process locale and fit for bytes above 0x7F, which
// `std::isspace` must not be given as negative chars.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The words are views into `s`, so they are valid only as long as its text.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Joins the words from `from` up to but not including `to`, with single blanks whatever the
// spacing was in the line.
std::string join(const std::vector<std::string_view>& w, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < w.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += w[i];
  }
  return out;
}

// Digits only, so signs, blanks and suffixes give none, as does a number beyond 64 bits.
// `allow_plus` accepts one leading plus: "+5" is 5, "++5" is none.
std::optional<std::uint64_t> read_u64(std::string_view s, bool allow_plus = false) {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// False on overflow, when `sum` already holds the wrapped value and must not be used.
bool add(std::uint64_t& sum, std::uint64_t v) { return !__builtin_add_overflow(sum, v, &sum); }

// The position of a name here is also its index in both arrays of `Sections`.
constexpr std::array<std::string_view, 9> kSections = {"os", "stat", "mem", "uptime", "df", "net", "who", "loginctl", "end"};

struct Sections {
  std::array<Lines, kSections.size()> lines;
  std::array<bool, kSections.size()> seen{};
};

// The first section of each name; lines before any header are dropped.
Sections stats_sections_split(std::string_view output) {
  Sections out;
  int open = -1;
  std::size_t pos = 0;
  // The `<=` handles a last line without a newline. Output that ends in a newline yields one more
  // empty line, which the parsers pass over.
  while (pos <= output.size()) {
    std::size_t nl = output.find('\n', pos);
    if (nl == std::string_view::npos) nl = output.size();
    std::string_view line = output.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view head = line;
    while (!head.empty() && is_space(head.back())) head.remove_suffix(1);
    int header = -1;
    // A marker with an unknown name is no header and stays as an ordinary line of the open
    // section.
    if (head.size() > 2 && head.substr(0, 2) == "@@") {
      for (std::size_t i = 0; i < kSections.size(); ++i)
        if (head.substr(2) == kSections[i]) header = static_cast<int>(i);
    }
    if (header >= 0) {
      const auto idx = static_cast<std::size_t>(header);
      // A repeated header closes whatever was open, so the lines after it are dropped and not
      // added to the first copy.
      if (kSections[idx] == "end" || out.seen[idx]) {
        open = -1;
        out.seen[idx] = true;
      } else {
        out.seen[idx] = true;
        open = header;
      }
      continue;
    }
    if (open >= 0) out.lines[static_cast<std::size_t>(open)].push_back(line);
  }
  return out;
}

const Lines& stats_section_find(const Sections& s, std::string_view name) {
  for (std::size_t i = 0; i < kSections.size(); ++i)
    if (kSections[i] == name) return s.lines[i];
  // Static, so that the returned reference stays valid for an unknown name.
  static const Lines none;
  return none;
}

// The first "cpu" line decides; per-core lines such as "cpu0" are other words and do not match.
// Every column goes into the total, and columns 4 and 5, idle and iowait, also go into idle: "cpu
// 10 0 5 80 5 0" gives a total of 100 and an idle of 85. One bad number discards the whole result,
// since a partial total would distort any load computed from it.
std::optional<HostCpu> cpu_parse(const Lines& lines) {
  for (auto line : lines) {
    auto w = words(line);
    if (w.empty() || w[0] != "cpu") continue;
    if (w.size() < 5) return std::nullopt;
    HostCpu c;
    for (std::size_t i = 1; i < w.size(); ++i) {
      auto v = read_u64(w[i], true);
      if (!v) return std::nullopt;
      if (!add(c.total, *v)) return std::nullopt;
      if (i == 4 || i == 5)
        if (!add(c.idle, *v)) return std::nullopt;
    }
    return c;
  }
  return std::nullopt;
}

std::optional<HostMemory> memory_parse(const Lines& lines) {
  std::optional<std::uint64_t> total, avail;
  for (auto line : lines) {
    auto w = words(line);
    if (w.empty()) continue;
    // Points at the value this line fills. If a label comes twice, the later line wins, even when
    // its number is unreadable.
    std::optional<std::uint64_t>* slot = w[0] == "MemTotal:" ? &total : w[0] == "MemAvailable:" ? &avail : nullptr;
    if (!slot) continue;
    *slot = w.size() > 1 ? read_u64(w[1]) : std::nullopt;
  }
  if (!total || *total == 0 || !avail) return std::nullopt;
  // Available memory is capped at the total, so used memory computed as their difference cannot go
  // below zero.
  return HostMemory{*total, std::min(*total, *avail)};
}

std::optional<HostNetwork> network_parse(const Lines& lines) {
  HostNetwork n;
  bool seen = false;
  for (auto line : lines) {
    // Split at the colon and not at blanks, because the first counter may follow it directly, as
    // in "eth0:1000". The table's heading lines have no colon and drop out here.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = trim(line.substr(0, colon));
    if (name.empty()) continue;
    auto w = words(line.substr(colon + 1));
    if (w.size() < 9) continue;
    // Word 0 after the colon is bytes received and word 8 is bytes sent.
    auto rx = read_u64(w[0]);
    auto tx = read_u64(w[8]);
    if (!rx || !tx) continue;
    seen = true;
    // Loopback traffic is not counted, but `seen` is already set, so a host with nothing but "lo"
    // still gives a result.
    if (name == "lo") continue;
    if (!add(n.rx_bytes, *rx) || !add(n.tx_bytes, *tx)) return std::nullopt;
  }
  if (!seen) return std::nullopt;
  return n;
}

// Only the first word of the first non-blank line counts. Exponents are accepted, so "1e3" is 1000
// seconds.
std::optional<double> uptime_parse(const Lines& lines) {
  for (auto line : lines) {
    auto w = words(line);
    if (w.empty()) continue;
    const std::string word(w[0]);
    // Plain decimal only: strtod would also take hexadecimal forms.
    for (char c : word)
      if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // The whole word must be used up: "1.2.3" stops at the second dot and gives none.
    if (end != word.c_str() + word.size() || word.empty()) return std::nullopt;
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    // Turns a negative zero, which passes the test above, into a plain one.
    return v == 0 ? 0.0 : v;
  }
  return std::nullopt;
}

// Fields are found by counting back from the last percentage, so blanks in the device name do no
// harm. In "/dev/sda1 1000 400 600 40% /" the percentage is word 4, which makes words 1 to 3 the
// total, used and available sizes, and the words after it the mount point.
std::optional<HostDisk> disk_line_parse(std::string_view line) {
  auto w = words(line);
  std::optional<std::size_t> at;
  for (std::size_t i = w.size(); i-- > 0;) {
    auto x = w[i];
    if (x.size() >= 2 && x.back() == '%' && all_digits(x.substr(0, x.size() - 1), 1, x.size())) {
      at = i;
      break;
    }
  }
  // Three sizes and at least one word of device name must come before the percentage; this also
  // keeps the subtractions below in range.
  if (!at || *at < 4) return std::nullopt;
  auto pct = read_u64(w[*at].substr(0, w[*at].size() - 1));
  if (!pct) return std::nullopt;
  auto mount = stats_text_opt(join(w, *at + 1, w.size()));
  if (!mount) return std::nullopt;
  auto total = read_u64(w[*at - 3]), used = read_u64(w[*at - 2]), avail = read_u64(w[*at - 1]);
  if (!total || !used || !avail) return std::nullopt;
  // Capped before the cast to 8 bits, where 300 would otherwise turn into 44.
  return HostDisk{*mount, *total, *used, *avail, static_cast<std::uint8_t>(std::min<std::uint64_t>(*pct, 100))};
}

std::optional<HostDisk> disk_parse(const Lines& lines) {
  // Searched from the end, so a heading or warning printed before the data line is never reached
  // once that line parses.
  for (std::size_t i = lines.size(); i-- > 0;)
    if (auto d = disk_line_parse(lines[i])) return d;
  return std::nullopt;
}

bool is_month(std::string_view w) {
  static constexpr std::array<std::string_view, 12> m = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (auto x : m)
    if (w == x) return true;
  return false;
}

// Two or three groups of exactly two digits: "10:15" and "10:15:30" pass, "9:05" does not. The
// values are not range-checked.
bool is_time(std::string_view w) {
  std::size_t parts = 0;
  std::size_t pos = 0;
  while (true) {
    const auto c = w.find(':', pos);
    const auto part = w.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos);
    if (!all_digits(part, 2, 2)) return false;
    ++parts;
    if (c == std::string_view::npos) break;
    pos = c + 1;
  }
  return parts == 2 || parts == 3;
}

bool is_date(std::string_view w) {
  if (w.size() != 10 || w[4] != '-' || w[7] != '-') return false;
  return all_digits(w.substr(0, 4), 4, 4) && all_digits(w.substr(5, 2), 2, 2) && all_digits(w.substr(8, 2), 2, 2);
}

// The origin of a login from word `from` to the end, without its outer parentheses: "(host1)"
// becomes "host1". Nothing left gives none.
std::optional<std::string> from_words(const std::vector<std::string_view>& w, std::size_t from) {
  std::string t(trim(join(w, from, w.size())));
  if (!t.empty() && t.front() == '(') {
    t.erase(0, 1);
    if (!t.empty() && t.back() == ')') t.pop_back();
  }
  return stats_text_opt(t);
}

}  // namespace

// Makes host text fit for display in four steps: replace invalid UTF-8, drop invisible characters,
// trim, and limit the length.
std::string stats_text_clean(std::string_view s) {
  std::string kept;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    auto c = utf8_next(s, i);
    if (!c) {
      // Invalid bytes become U+FFFD, so the rest of the function works on valid UTF-8.
      kept += "\xEF\xBF\xBD";
      continue;
    }
    const char32_t v = *c;
    // Control characters, zero-width characters, direction marks and the byte order mark, which
    // could hide or reorder text on screen. Only the character itself goes: an escape sequence
    // loses its ESC, but its "[31m" stays as visible text.
    if (v <= 0x1F || (v >= 0x7F && v <= 0x9F) || (v >= 0x200B && v <= 0x200F) || (v >= 0x202A && v <= 0x202E) ||
        (v >= 0x2060 && v <= 0x2069) || v == 0xFEFF)
      continue;
    kept.append(s.substr(start, i - start));
  }
  std::string t = trim_unicode(kept);
  // `n` counts code points and `j` bytes, so the cut falls between characters and never inside
  // one.
  std::size_t n = 0, j = 0;
  while (j < t.size() && n < kStatsMaxText) {
    utf8_next(t, j);
    ++n;
  }
  t.resize(j);
  // Only the end: the start was trimmed already.
  return trim_unicode(t);
}

std::optional<std::string> stats_text_opt(std::string_view s) {
  auto t = stats_text_clean(s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Needs a user and a terminal; the rest is matched against three date layouts, each branch
// checking the word count before it indexes. "ann pts/0 2024-05-01 10:15 (host1)" takes the second
// one: since is "2024-05-01 10:15" and from is "host1". The third allows one extra word before the
// month.
std::optional<HostSession> stats_who_line_parse(std::string_view line) {
  auto w = words(line);
  if (w.size() < 2 || (w[0] == "USER" && w[1] == "TTY")) return std::nullopt;
  auto user = stats_text_opt(w[0]);
  if (!user) return std::nullopt;
  HostSession s{*user, stats_text_opt(w[1]), std::nullopt, std::nullopt};
  if (w.size() >= 5 && is_month(w[2]) && all_digits(w[3], 1, 2) && is_time(w[4])) {
    s.since = stats_text_opt(join(w, 2, 5));
    s.from = from_words(w, 5);
  } else if (w.size() >= 4 && is_date(w[2]) && is_time(w[3])) {
    s.since = stats_text_opt(join(w, 2, 4));
    s.from = from_words(w, 4);
  } else if (w.size() >= 6 && is_month(w[3]) && all_digits(w[4], 1, 2) && is_time(w[5])) {
    s.since = stats_text_opt(join(w, 3, 6));
    s.from = from_words(w, 6);
  } else {
    // With no known date, `since` stays empty and the origin is taken only from a closing
    // parenthesised part.
    const std::string rest(trim(join(w, 2, w.size())));
    const auto open = rest.find('(');
    if (!rest.empty() && rest.back() == ')' && open != std::string::npos && open < rest.size() - 1)
      s.from = stats_text_opt(std::string_view(rest).substr(open + 1, rest.size() - 1 - open - 1));
  }
  return s;
}

std::optional<HostSession> stats_loginctl_line_parse(std::string_view line) {
  auto w = words(line);
  if (w.size() < 3) return std::nullopt;
  auto uid = read_u64(w[1]);
  // A user id has to fit 32 bits, which also rejects lines whose second word is no number.
  if (!uid || *uid > 0xFFFFFFFFull) return std::nullopt;
  for (std::size_t i = 3; i < w.size(); ++i)
    if (w[i] == "manager" || w[i] == "manager-early") return std::nullopt;
  auto user = stats_text_opt(w[2]);
  if (!user) return std::nullopt;
  HostSession s{*user, std::nullopt, std::nullopt, std::nullopt};
  // A terminal is preferred to a seat wherever they stand: "3 1000 ann seat0 tty2" gives "tty2",
  // and without that last word it gives "seat0".
  for (std::size_t i = 3; i < w.size() && !s.tty; ++i)
    if (w[i].starts_with("pts/") || w[i].starts_with("tty")) s.tty = stats_text_opt(w[i]);
  for (std::size_t i = 3; i < w.size() && !s.tty; ++i)
    if (w[i].starts_with("seat")) s.tty = stats_text_opt(w[i]);
  return s;
}

HostStats host_stats_parse(std::string_view output, std::uint64_t sampled_at_ms) {
  const Sections sec = stats_sections_split(output);
  HostStats st;
  for (auto line : stats_section_find(sec, "os")) {
    auto t = stats_text_clean(line);
    if (!t.empty()) {
      st.os = std::move(t);
      break;
    }
  }
  st.cpu = cpu_parse(stats_section_find(sec, "stat"));
  st.memory = memory_parse(stats_section_find(sec, "mem"));
  st.network = network_parse(stats_section_find(sec, "net"));
  st.uptime_secs = uptime_parse(stats_section_find(sec, "uptime"));
  st.disk = disk_parse(stats_section_find(sec, "df"));
  for (auto line : stats_section_find(sec, "who")) {
    if (st.sessions.size() >= kStatsMaxSessions) break;
    if (auto s = stats_who_line_parse(line)) st.sessions.push_back(std::move(*s));
  }
  // Also reached when `who` printed lines but none of them could be parsed.
  if (st.sessions.empty()) {
    for (auto line : stats_section_find(sec, "loginctl")) {
      if (st.sessions.size() >= kStatsMaxSessions) break;
      if (auto s = stats_loginctl_line_parse(line)) st.sessions.push_back(std::move(*s));
    }
  }
  // Disk and sessions do not count here: a Linux host that yields only those is reported as
  // unsupported.
  st.supported = st.os == "Linux" && (st.cpu || st.memory || st.network || st.uptime_secs);
  st.sampled_at_ms = sampled_at_ms;
  return st;
}

// Absent values are written as null, so a reader finds the same keys in every sample.
Json host_stats_json(const HostStats& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["os"] = s.os;
  j["supported"] = s.supported;
  j["cpu"] = s.cpu ? Json{{"total", s.cpu->total}, {"idle", s.cpu->idle}} : Json(nullptr);
  j["memory"] = s.memory ? Json{{"totalKb", s.memory->total_kb}, {"availableKb", s.memory->available_kb}} : Json(nullptr);
  j["network"] = s.network ? Json{{"rxBytes", s.network->rx_bytes}, {"txBytes", s.network->tx_bytes}} : Json(nullptr);
  j["uptimeSecs"] = s.uptime_secs ? Json(*s.uptime_secs) : Json(nullptr);
  Json sessions = Json::array();
  for (const auto& x : s.sessions)
    sessions.push_back(Json{{"user", x.user}, {"tty", opt(x.tty)}, {"from", opt(x.from)}, {"since", opt(x.since)}});
  j["sessions"] = std::move(sessions);
  j["disk"] = s.disk ? Json{{"mount", s.disk->mount},
                            {"totalKb", s.disk->total_kb},
                            {"usedKb", s.disk->used_kb},
                            {"availableKb", s.disk->available_kb},
                            {"usePercent", s.disk->use_percent}}
                     : Json(nullptr);
  j["sampledAtMs"] = s.sampled_at_ms;
  return j;
}

}  // namespace tv
