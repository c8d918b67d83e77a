#pragma once
// The one line reader behind the listing and the host-key lookup, so both number and skip
// lines alike.

#include <cstdint>
#include <string_view>

namespace tv::ssh_detail {

// The line without its LF and without one CR before it.
std::string_view strip_line_end(std::string_view line);

struct KnownHostsLine {
  std::uint64_t number = 0;  // 1-based, every line counted
  std::string_view raw;      // without LF / CR LF: what the line hash covers
  std::string_view marker;   // empty when the line has none
  std::string_view hosts;
  std::string_view key_type;
  std::string_view key;  // base64, not yet decoded
};

// Calls `f` for each line that is UTF-8, not blank, not a comment, and has at least a host
// field, a key type and a key (after an optional "@marker"). Fields are split on runs of
// Unicode white space.
template <class F>
void for_each_known_hosts_line(std::string_view bytes, F&& f);

bool split_known_hosts_line(std::string_view raw, KnownHostsLine& out);

template <class F>
void for_each_known_hosts_line(std::string_view bytes, F&& f) {
  std::uint64_t number = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view raw = strip_line_end(bytes.substr(pos, end - pos));
    pos = end + 1;
    ++number;
    KnownHostsLine l;
    l.number = number;
    l.raw = raw;
    if (split_known_hosts_line(raw, l)) f(static_cast<const KnownHostsLine&>(l));
  }
}

}  // namespace tv::ssh_detail
