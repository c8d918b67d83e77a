#pragma once
// A parser for absolute http(s) URLs following the WHATWG rules that matter here: scheme and
// host in lower case, default port dropped, dot segments removed, characters percent-encoded.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::string host;    // lower case
  std::optional<unsigned> port;  // none when absent or the scheme's default
  std::string path;    // percent-encoded, starts with "/"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  unsigned effective_port() const;
  std::string serialize() const;
  // scheme://host[:port]
  std::string origin() const;
};

// Parses an absolute URL of scheme http or https; none for anything else or invalid input.
std::optional<Url> parse_http_url(std::string_view text);

// Same scheme, host and port (an absent port is the scheme's default).
bool same_origin(const Url& a, const Url& b);

// Resolves a reference that begins with "/" against `base` as a browser does: a second "/" or
// "\" makes it a scheme-relative reference (an authority of its own); otherwise it replaces the
// path, its query and fragment kept. None when the result does not parse.
std::optional<Url> resolve_path_reference(const Url& base, std::string_view ref);

// The application/x-www-form-urlencoded byte serializer: space as "+", every byte outside
// A-Z a-z 0-9 * - . _ percent-encoded.
std::string form_urlencode(std::string_view text);
// Every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded with upper-case hexadecimal digits.
std::string percent_encode_unreserved(std::string_view text);
// Name/value pairs of a query in the form encoding ("+" as space, percent escapes decoded).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace tv
