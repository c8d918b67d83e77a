/*
 * Cuts one known_hosts line into views of its marker, host, type and key fields; the views point
 * into the caller's bytes, which must outlive them.
 */
#include "ssh/known_hosts/lines.hpp"

#include <array>

#include "app/text.hpp"

namespace tv::ssh_detail {

std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // Runs after the LF is gone, so "a\r\n" gives "a" while "a\r\r\n" keeps one CR.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool split_known_hosts_line(std::string_view raw, KnownHostsLine& out) {
  if (!is_valid_utf8(raw)) return false;
  // Up to five fields are of interest: marker, hosts, type, key, and the start of a comment.
  std::array<std::string_view, 5> fields;
  std::size_t count = 0;
  std::size_t i = 0;
  std::size_t field_start = std::string_view::npos;
  while (i < raw.size() && count < fields.size()) {
    const std::size_t at = i;
    const auto cp = utf8_next(raw, i);  // valid UTF-8: always a code point
    const bool space = cp && is_unicode_space(*cp);
    if (space) {
      if (field_start != std::string_view::npos) {
        fields[count++] = raw.substr(field_start, at - field_start);
        field_start = std::string_view::npos;
      }
    } else if (field_start == std::string_view::npos) {
      if (count == 0 && raw[at] == '#') return false;
      field_start = at;
    }
  }
  // The loop closes a field only at white space, so one that runs to the end of the line is closed
  // here.
  if (field_start != std::string_view::npos && count < fields.size()) {
    fields[count++] = raw.substr(field_start);
  }
  std::size_t k = 0;
  if (count > 0 && fields[0].front() == '@') {
    out.marker = fields[0];
    k = 1;
  }
  // A marker raises the need to four fields: "@revoked host ssh-rsa" has three and is skipped.
  if (count < k + 3) return false;
  out.hosts = fields[k];
  out.key_type = fields[k + 1];
  out.key = fields[k + 2];
  return true;
}

}  // namespace tv::ssh_detail
