// The check of a server address chosen by the user.
#include "api/client.hpp"
#include "app/text.hpp"

namespace tv {
namespace {

AppError server_error(const char* reason) { return AppError::invalid_name(std::string("server URL: ") + reason); }

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Whether a URL of a scheme other than http(s) names a host, by the URL standard's rules:
// special schemes take an authority after any slashes, others only after "//".
bool other_scheme_has_host(std::string_view scheme, std::string_view rest) {
  // Under these rules "ftp:host" names a host, while "foo:host" does not because the "//" is
  // missing.
  const bool special = scheme == "ftp" || scheme == "ws" || scheme == "wss";
  if (scheme == "file") {
    if (rest.substr(0, 2) != "//" && rest.substr(0, 2) != "\\\\") return false;
    rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  } else {
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // Cuts at the last '@', so any earlier one counts as part of the user information.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Only emptiness matters here, so a rough cut at the last colon is enough: ":80" leaves nothing,
  // while "[::1]" leaves "[:", which still counts as a host.
  std::string_view host = authority.substr(0, authority.rfind(':'));
  return !host.empty();
}

}  // namespace

// Accepts only a bare origin and returns it parsed. The checks run from general to specific, so
// the user gets the first reason that applies.
Result<Url> validate_server_url(std::string_view raw) {
  const std::string text = trim_unicode(raw);
  // The limit counts bytes after trimming, so surrounding blanks do not use it up.
  if (text.size() > 2048) return server_error("too long");
  // An absolute URL begins with its scheme.
  std::size_t i = 0;
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return server_error("not a valid URL");
  }
  while (i < text.size() && scheme_char(text[i])) ++i;
  // "example.com" runs to its end without a colon and fails here. "localhost:8080" passes with the
  // scheme "localhost" and is later refused with "no host", as "8080" has no "//".
  if (i >= text.size() || text[i] != ':') return server_error("not a valid URL");
  std::string scheme;
  for (std::size_t k = 0; k < i; ++k) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[k]))));
  for (char c : text) {
    // Trimming removed only the outer blanks; this refuses spaces and control characters inside.
    // The unsigned cast lets UTF-8 bytes of 0x80 and above through.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return server_error("not a valid URL");
  }
  if (scheme != "http" && scheme != "https") {
    if (!other_scheme_has_host(scheme, std::string_view(text).substr(i + 1))) return server_error("no host");
    return server_error("must start with https://");
  }
  auto url = parse_http_url(text);
  if (!url) {
    // "https://" and the like: nothing names a host.
    std::string_view rest = std::string_view(text).substr(i + 1);
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    return server_error(rest.empty() ? "no host" : "not a valid URL");
  }
  if (url->host.empty()) return server_error("no host");
  if (url->scheme == "http" && url->host != "localhost" && url->host != "127.0.0.1") {
    return server_error("plain http is only allowed for localhost; use https");
  }
  if (!url->username.empty() || !url->password.empty()) return server_error("must not contain a user name or password");
  if (url->query || url->fragment) return server_error("must not contain a query or fragment");
  if (url->path != "/") return server_error("must not contain a path");
  // Parsing the origin again yields a Url built from the origin alone, not from the text as typed.
  auto origin = parse_http_url(url->origin());
  if (!origin) return server_error("not a valid URL");
  return std::move(origin).value();
}

}  // namespace tv
