/*
 * Reads the wall clock and parses RFC 3339 text, both as milliseconds since 1970. The parser
 * checks the fixed-position date and time first, then walks the optional fraction and the required
 * zone with an index that must end exactly at the end of the text. Only then are the fields turned
 * into a day count and seconds.
 */
#include "app/clock.hpp"

#include <time.h>

#include <limits>

namespace tv {

std::int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t sec = ts.tv_sec;
  // Leaves room for up to 999 ms, so the sum below cannot overflow.
  if (sec > (kMax - 999) / 1000) return kMax;
  return sec * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Reads exactly n ASCII digits, with no sign or blank allowed; `out` is left untouched on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day last.
  // 1970-01-01 becomes year 1969, day 306, and the result is 0.
  y -= m <= 2;
  // Rounds down for negative years too: -1, from January of year 0000, falls in era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  int year, mon, day, hour, min, sec;
  // The length test comes before s[4], and it covers the fixed positions read up to the seconds.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mon) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, min) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12 || day < 1) return std::nullopt;
  const int mdays = kDays[mon - 1] + (mon == 2 && leap(year) ? 1 : 0);
  // A leap second written as 60 is refused.
  if (day > mdays || hour > 23 || min > 59 || sec > 59) return std::nullopt;

  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    int scale = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are skipped but still consumed, so a long fraction stays valid.
      if (scale < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++scale;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    // Scales short fractions up: ".5" becomes 500000000 ns, which is 500 ms.
    for (; scale < 9; ++scale) nanos *= 10;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const int sign = s[i] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_min = sign * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day));
  // Local time minus its offset is UTC: 01:00+02:00 is 23:00 on the day before.
  const std::int64_t secs = days * 86400 + hour * 3600 + min * 60 + sec - offset_min * 60;
  return secs * 1000 + nanos / 1000000;
}

}  // namespace tv
