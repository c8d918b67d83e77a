#pragma once
// A parser for absolute http(s) URLs following the WHATWG rules that matter here: scheme and
// host in lower case, default port dropped, dot segments removed, characters percent-encoded.

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tv
