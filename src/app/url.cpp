/*
 * Splits http(s) URLs into normalized parts, puts them back together and converts form and percent
 * encodings. parse_http_url works left to right with one index: scheme, authority, path, query,
 * fragment. Since it lower-cases scheme and host and drops default ports, same_origin can compare
 * the fields directly. resolve_path_reference builds a new absolute text from the base and runs it
 * through the same parser, so its results obey the same rules.
 */
#include "app/url.hpp"

#include <cctype>
#include <vector>

namespace tv {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void encode_into(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// Control characters, space, DEL and bytes from 0x80 up are escaped besides those in extra. None
// of the sets passed here holds "%", so existing escapes survive: "a%20b c" becomes "a%20b%20c".
std::string encode(std::string_view s, std::string_view extra) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c >= 0x7F || extra.find(ch) != std::string_view::npos) {
      encode_into(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

int hexval(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Incomplete or malformed escapes such as "%4" or "%zz" are copied literally. Decoding is a single
// pass, so "%2541" gives "%41" and not "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The escaped spellings count as dots too, otherwise "%2e%2e" would stay in the path as an
// ordinary segment.
bool is_dot(std::string_view seg) { return seg == "." || seg == "%2e" || seg == "%2E"; }
bool is_dotdot(std::string_view seg) {
  if (seg.size() < 2) return false;
  std::string l;
  for (char c : seg) l.push_back(lower(c));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

unsigned default_port(std::string_view scheme) { return scheme == "https" ? 443u : 80u; }

}  // namespace

unsigned Url::effective_port() const { return port ? *port : default_port(scheme); }

// User name and password are left out, so a URL resolved from this prefix does not inherit them.
std::string Url::origin() const {
  std::string o = scheme + "://" + host;
  if (port) o += ":" + std::to_string(*port);
  return o;
}

std::string Url::serialize() const {
  std::string s = scheme + "://";
  if (!username.empty() || !password.empty()) {
    s += username;
    if (!password.empty()) s += ":" + password;
    s += "@";
  }
  s += host;
  if (port) s += ":" + std::to_string(*port);
  s += path;
  // A query that is present but empty still writes its "?", which is why the field is optional and
  // not just an empty string.
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

std::optional<Url> parse_http_url(std::string_view in) {
  // Scheme.
  std::size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return std::nullopt;
  Url u;
  for (std::size_t k = 0; k < i; ++k) u.scheme.push_back(lower(in[k]));
  // default_port relies on this check: it takes any scheme other than https to be http.
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  ++i;
  // Special schemes ignore any run of slashes (and backslashes) before the authority.
  while (i < in.size() && (in[i] == '/' || in[i] == '\\')) ++i;
  std::size_t end = i;
  while (end < in.size() && in[end] != '/' && in[end] != '\\' && in[end] != '?' && in[end] != '#') ++end;
  std::string_view authority = in.substr(i, end - i);
  i = end;

  // The last "@" ends the user info, so an earlier one belongs to it and is escaped: "a@b@host"
  // has the user name "a%40b".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = info.find(':');
    u.username = encode(info.substr(0, colon), "\"#<>?`{}/:;=@[\\]^|");
    if (colon != std::string_view::npos) u.password = encode(info.substr(colon + 1), "\"#<>?`{}/:;=@[\\]^|");
  }
  // Host and port: the port follows the last ":" outside brackets.
  std::string_view host_part = authority;
  std::string_view port_part;
  bool has_port = false;
  // A bracketed IPv6 host has colons of its own, so the port can begin only after the "]".
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_part = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port_part = authority.substr(close + 2);
      has_port = true;
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host_part = authority.substr(0, colon);
    port_part = authority.substr(colon + 1);
    has_port = true;
  }
  if (host_part.empty()) return std::nullopt;
  // Decoded before the checks, so an escaped delimiter is caught as well: "a%2Fb" turns into "a/b"
  // and is refused.
  const std::string host = percent_decode(host_part);
  for (char c : host) {
    const auto uc = static_cast<unsigned char>(c);
    // Non-ASCII hosts would need IDNA processing; no host the program opens needs it.
    if (uc >= 0x7F || uc <= 0x20) return std::nullopt;
    if (std::string_view("#%/:<>?@\\^|").find(c) != std::string_view::npos && host_part[0] != '[') return std::nullopt;
    u.host.push_back(lower(c));
  }
  // A colon with nothing after it, as in "host:", is accepted and means no port.
  if (has_port && !port_part.empty()) {
    unsigned long v = 0;
    for (char c : port_part) {
      if (!is_digit(c)) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so a long run of digits cannot overflow v.
      if (v > 65535) return std::nullopt;
    }
    // Port 443 is dropped for https but kept for http, where the default is 80.
    if (v != default_port(u.scheme)) u.port = static_cast<unsigned>(v);
  }

  // Path.
  std::size_t pend = i;
  while (pend < in.size() && in[pend] != '?' && in[pend] != '#') ++pend;
  std::string raw_path(in.substr(i, pend - i));
  // Only the path has its backslashes turned into slashes. Those in the query and fragment stay.
  for (auto& c : raw_path) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> segs;
  if (!raw_path.empty()) {
    std::size_t p = 1;  // skip the leading "/"
    // Builds the list of kept segments: "/a/b/../c" pushes a and b, pops b and pushes c, giving
    // "/a/c". A dot segment at the very end adds an empty segment to keep the trailing slash, so
    // "/a/b/.." gives "/a/".
    while (true) {
      const auto slash = raw_path.find('/', p);
      const std::string seg = raw_path.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
      const bool last = slash == std::string::npos;
      if (is_dotdot(seg)) {
        // At the root there is nothing to pop, so extra ".." segments vanish.
        if (!segs.empty()) segs.pop_back();
        if (last) segs.emplace_back();
      } else if (is_dot(seg)) {
        if (last) segs.emplace_back();
      } else {
        segs.push_back(encode(seg, "\"#<>?`{}"));
      }
      if (last) break;
      p = slash + 1;
    }
  }
  // Also covers an empty path, which becomes "/".
  u.path = "/";
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (k) u.path += "/";
    u.path += segs[k];
  }
  i = pend;
  if (i < in.size() && in[i] == '?') {
    std::size_t qend = in.find('#', i);
    if (qend == std::string_view::npos) qend = in.size();
    // A bare "?" sets an empty query, which differs from none when serialized.
    u.query = encode(in.substr(i + 1, qend - i - 1), "\"#<>'");
    i = qend;
  }
  if (i < in.size() && in[i] == '#') u.fragment = encode(in.substr(i + 1), "\"<>`");
  return u;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

std::optional<Url> resolve_path_reference(const Url& base, std::string_view ref) {
  if (ref.empty() || ref[0] != '/') return std::nullopt;
  // The reference brings its own host, so just the scheme comes from the base: "//b/y" leads to
  // host b, while "/y" stays on the base's host and port.
  if (ref.size() > 1 && (ref[1] == '/' || ref[1] == '\\')) {
    return parse_http_url(base.scheme + ":" + std::string(ref));
  }
  return parse_http_url(base.origin() + std::string(ref));
}

// "a b~" gives "a+b%7E" here, but "a%20b~" from percent_encode_unreserved.
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      encode_into(out, c);
    }
  }
  return out;
}

std::string percent_encode_unreserved(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (is_alpha(ch) || is_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      encode_into(out, static_cast<unsigned char>(ch));
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  // "+" must become a space before the escapes are decoded, otherwise a literal plus sent as "%2B"
  // would turn into a space too.
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (auto& c : plus) {
      if (c == '+') c = ' ';
    }
    return percent_decode(plus);
  };
  std::size_t i = 0;
  // After the last pair i becomes size + 1, which ends the loop. At i == size the pair is empty
  // and is skipped, as between two "&" in a row.
  while (i <= query.size()) {
    std::size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(i, amp - i);
    if (!pair.empty()) {
      // The first "=" divides the pair, so "a=b=c" gives the name "a" and the value "b=c". Without
      // one, the value is empty.
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(decode(pair), std::string());
      } else {
        out.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
      }
    }
    i = amp + 1;
  }
  return out;
}

}  // namespace tv
