// Host patterns, the effective settings of an alias, and the expansion of identity-file paths.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

#include "app/text.hpp"
#include "ssh/config/config.hpp"

namespace tv {
namespace fs = std::filesystem;

namespace {

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    if (auto cp = utf8_next(s, i)) {
      out.push_back(*cp);
    } else {
      i = start + 1;
      out.push_back(0xFFFD);
    }
  }
  return out;
}

char32_t fold(char32_t c) { return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Decimal digits with an optional leading "+", nothing else, within the type's range.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return static_cast<T>(v);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// HostName knows one token, %h; "%%" still stands for a single "%".
std::string hostname_expand(std::string_view value, std::string_view alias) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 1 < value.size() && (value[i + 1] == 'h' || value[i + 1] == '%')) {
      if (value[i + 1] == 'h') {
        out.append(alias);
      } else {
        out.push_back('%');
      }
      ++i;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

std::string home_without_trailing_separators(const fs::path& home) {
  std::string h = path_text(home);
  while (!h.empty() && (h.back() == '/' || h.back() == '\\')) h.pop_back();
  return h;
}

}  // namespace

bool ssh_pattern_match(std::string_view pattern, std::string_view text) {
  const std::vector<char32_t> p = code_points(pattern);
  const std::vector<char32_t> t = code_points(text);
  // Greedy matching that only ever backs up to the latest "*": each star retry advances the
  // text position, so the work is bounded by |p| * |t| instead of growing exponentially.
  std::size_t pi = 0, ti = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && (p[pi] == U'?' || fold(p[pi]) == fold(t[ti]))) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

bool ssh_host_patterns_match(const std::vector<std::string>& patterns, std::string_view alias) {
  bool applies = false;
  for (const auto& pat : patterns) {
    if (!pat.empty() && pat.front() == '!') {
      if (ssh_pattern_match(std::string_view(pat).substr(1), alias)) return false;
    } else if (ssh_pattern_match(pat, alias)) {
      applies = true;
    }
  }
  return applies;
}

std::string default_ssh_user() {
  if (auto v = env_text("USERNAME")) return *v;
  if (auto v = env_text("USER")) return *v;
  return "root";
}

std::string ssh_token_expand(std::string_view value, const fs::path& home, std::string_view hostname,
                             const std::optional<std::string>& user, std::string_view local_user) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%' || i + 1 >= value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[i + 1]) {
      case 'd': out.append(path_text(home)); break;
      case 'h': out.append(hostname); break;
      case 'r': out.append(user ? std::string_view(*user) : local_user); break;
      case 'u': out.append(local_user); break;
      case '%': out.push_back('%'); break;
      default:  // not a token we know: kept as written
        out.push_back('%');
        out.push_back(value[i + 1]);
        break;
    }
    ++i;
  }
  return out;
}

std::string tilde_expand(std::string_view path, const fs::path& home) {
  if (path == "~") return path_text(home);
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    return home_without_trailing_separators(home) + "/" + std::string(path.substr(2));
  }
  return std::string(path);
}

SshHost ssh_host_resolve(const std::vector<SshConfigBlock>& blocks, std::string_view alias, const fs::path& home,
                         std::string_view local_user) {
  static const char* const kSingle[] = {"hostname",     "user",         "port",
                                        "identitiesonly", "proxyjump",  "proxycommand",
                                        "serveraliveinterval", "serveralivecountmax"};
  std::map<std::string, std::string, std::less<>> first;
  std::vector<std::string> identity_values;
  for (const auto& block : blocks) {
    bool applies = false;
    switch (block.kind) {
      case SshConfigBlockKind::Global: applies = true; break;
      case SshConfigBlockKind::Match: applies = false; break;
      case SshConfigBlockKind::Host: applies = ssh_host_patterns_match(block.patterns, alias); break;
    }
    if (!applies) continue;
    for (const auto& d : block.directives) {
      if (d.args.empty()) continue;
      if (d.keyword == "identityfile") {
        identity_values.push_back(d.args.front());
        continue;
      }
      if (std::find_if(std::begin(kSingle), std::end(kSingle), [&](const char* k) { return d.keyword == k; }) ==
              std::end(kSingle) ||
          first.count(d.keyword) != 0) {
        continue;
      }
      std::string joined;
      for (std::size_t i = 0; i < d.args.size(); ++i) {
        if (i) joined.push_back(' ');
        joined += d.args[i];
      }
      first.emplace(d.keyword, std::move(joined));
    }
  }
  auto value = [&](std::string_view key) -> const std::string* {
    auto it = first.find(key);
    return it == first.end() ? nullptr : &it->second;
  };
  auto unless_none = [](const std::string* v) -> std::optional<std::string> {
    if (v == nullptr || ascii_iequals(*v, "none")) return std::nullopt;
    return *v;
  };

  SshHost h;
  h.alias = std::string(alias);
  h.hostname = value("hostname") ? hostname_expand(*value("hostname"), alias) : std::string(alias);
  if (auto* v = value("user")) h.user = *v;
  if (auto* v = value("port")) h.port = read_unsigned<std::uint16_t>(*v).value_or(22);
  if (auto* v = value("identitiesonly")) h.identities_only = ascii_iequals(*v, "yes");
  h.proxy_jump = unless_none(value("proxyjump"));
  h.proxy_command = unless_none(value("proxycommand"));
  if (auto* v = value("serveraliveinterval")) h.server_alive_interval = read_unsigned<std::uint64_t>(*v);
  if (auto* v = value("serveralivecountmax")) h.server_alive_count_max = read_unsigned<std::uint32_t>(*v);

  for (const auto& raw : identity_values) {
    // The home prefix is put in after the tokens are expanded, so neither a "%" in the home
    // folder nor a "~" that a token put in front is read again.
    std::string path;
    std::string_view v = raw;
    if (v == "~") {
      path = path_text(home);
    } else if (v.size() >= 2 && v[0] == '~' && (v[1] == '/' || v[1] == '\\')) {
      path = home_without_trailing_separators(home) + "/" +
             ssh_token_expand(v.substr(2), home, h.hostname, h.user, local_user);
    } else {
      path = ssh_token_expand(v, home, h.hostname, h.user, local_user);
    }
    if (std::find(h.identity_files.begin(), h.identity_files.end(), path) == h.identity_files.end()) {
      h.identity_files.push_back(std::move(path));
    }
  }
  return h;
}

std::vector<SshHost> ssh_hosts_resolve(const ParsedSshConfig& config, const fs::path& home,
                                       std::string_view local_user) {
  std::vector<SshHost> out;
  out.reserve(config.aliases.size());
  for (const auto& a : config.aliases) out.push_back(ssh_host_resolve(config.blocks, a, home, local_user));
  return out;
}

Status ssh_host_connect_check(const SshHost& host) {
  if (host.proxy_jump) return AppError::text(ErrorCode::NotSupported, "ProxyJump (" + *host.proxy_jump + "), see DSK-009");
  if (host.proxy_command) return AppError::text(ErrorCode::NotSupported, "ProxyCommand");
  return {};
}

Json ssh_host_json(const SshHost& h) {
  auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["alias"] = h.alias;
  j["hostname"] = h.hostname;
  j["port"] = h.port;
  j["user"] = opt(h.user);
  j["identityFiles"] = h.identity_files;
  j["identitiesOnly"] = h.identities_only;
  j["proxyJump"] = opt(h.proxy_jump);
  j["proxyCommand"] = opt(h.proxy_command);
  j["serverAliveInterval"] = opt(h.server_alive_interval);
  j["serverAliveCountMax"] = opt(h.server_alive_count_max);
  return j;
}

}  // namespace tv
