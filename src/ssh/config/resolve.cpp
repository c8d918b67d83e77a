// Host patterns, the effective settings of an alias, and the expansion of identity-file paths.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>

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

bool ssh_pattern_has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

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

namespace {

// The keywords of which only the first directive counts, in the order of their slots.
constexpr std::array<const char*, 8> kSingle = {"hostname",  "user",         "port",
                                                "identitiesonly", "proxyjump", "proxycommand",
                                                "serveraliveinterval", "serveralivecountmax"};
enum Slot : std::size_t { kHostName, kUser, kPort, kIdentitiesOnly, kProxyJump, kProxyCommand, kAliveInterval, kAliveCountMax };

std::optional<std::size_t> single_slot(std::string_view keyword) {
  for (std::size_t i = 0; i < kSingle.size(); ++i) {
    if (keyword == kSingle[i]) return i;
  }
  return std::nullopt;
}

// What the applying blocks say about one alias: the first value of each single keyword (its
// arguments joined with single spaces) and every IdentityFile value in order.
struct HostValues {
  std::array<std::optional<std::string>, kSingle.size()> first;
  std::vector<std::string> identity_values;

  // Takes in what one more applying block says; earlier blocks keep their values.
  void add(const HostValues& block) {
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (!first[i] && block.first[i]) first[i] = block.first[i];
    }
    identity_values.insert(identity_values.end(), block.identity_values.begin(), block.identity_values.end());
  }
};

// One block's own values, as if it were the only one that applies.
HostValues block_values(const SshConfigBlock& block) {
  HostValues v;
  for (const auto& d : block.directives) {
    if (d.args.empty()) continue;
    if (d.keyword == "identityfile") {
      v.identity_values.push_back(d.args.front());
      continue;
    }
    const auto slot = single_slot(d.keyword);
    if (!slot || v.first[*slot]) continue;
    std::string joined;
    for (std::size_t i = 0; i < d.args.size(); ++i) {
      if (i) joined.push_back(' ');
      joined += d.args[i];
    }
    v.first[*slot] = std::move(joined);
  }
  return v;
}

bool block_applies(const SshConfigBlock& block, std::string_view alias) {
  switch (block.kind) {
    case SshConfigBlockKind::Global: return true;
    case SshConfigBlockKind::Match: return false;
    case SshConfigBlockKind::Host: return ssh_host_patterns_match(block.patterns, alias);
  }
  return false;
}

SshHost host_from_values(std::string_view alias, const HostValues& values, const fs::path& home,
                         std::string_view local_user) {
  auto value = [&](Slot slot) -> const std::string* {
    return values.first[slot] ? &*values.first[slot] : nullptr;
  };
  auto unless_none = [](const std::string* v) -> std::optional<std::string> {
    if (v == nullptr || ascii_iequals(*v, "none")) return std::nullopt;
    return *v;
  };

  SshHost h;
  h.alias = std::string(alias);
  h.hostname = value(kHostName) ? hostname_expand(*value(kHostName), alias) : std::string(alias);
  if (auto* v = value(kUser)) h.user = *v;
  if (auto* v = value(kPort)) h.port = read_unsigned<std::uint16_t>(*v).value_or(22);
  if (auto* v = value(kIdentitiesOnly)) h.identities_only = ascii_iequals(*v, "yes");
  h.proxy_jump = unless_none(value(kProxyJump));
  h.proxy_command = unless_none(value(kProxyCommand));
  if (auto* v = value(kAliveInterval)) h.server_alive_interval = read_unsigned<std::uint64_t>(*v);
  if (auto* v = value(kAliveCountMax)) h.server_alive_count_max = read_unsigned<std::uint32_t>(*v);

  std::unordered_set<std::string> seen;
  for (const auto& raw : values.identity_values) {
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
    if (seen.insert(path).second) h.identity_files.push_back(std::move(path));
  }
  return h;
}

// The text a pattern without wild cards matches exactly, in one form: ASCII letters folded and
// each byte that is not UTF-8 read as U+FFFD, as the pattern matcher compares them.
std::string match_key(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    if (utf8_next(s, i)) {
      for (std::size_t k = start; k < i; ++k) {
        const char c = s[k];
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
    } else {
      i = start + 1;
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// Which blocks may apply to a name, found without matching it against every pattern of the
// file: a Host block whose positive patterns are all plain names can only apply to one of
// those names, so it is found by the name; the others (the global block, blocks with wild
// cards) are tried for every alias.
class BlockIndex {
 public:
  explicit BlockIndex(const std::vector<SshConfigBlock>& blocks)
      : blocks_(blocks), values_(blocks.size()), negated_(blocks.size()) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const SshConfigBlock& block = blocks[b];
      if (block.kind == SshConfigBlockKind::Match) continue;
      if (block.kind == SshConfigBlockKind::Host && block.patterns.empty()) continue;
      values_[b] = block_values(block);
      bool plain = block.kind == SshConfigBlockKind::Host;
      for (const auto& p : block.patterns) {
        if ((p.empty() || p.front() != '!') && ssh_pattern_has_wildcard(p)) plain = false;
      }
      if (!plain) {
        tried_.push_back(b);
        continue;
      }
      for (const auto& p : block.patterns) {
        if (!p.empty() && p.front() == '!') {
          negated_[b].push_back(std::string_view(p).substr(1));
          continue;
        }
        auto& list = by_name_[match_key(p)];
        if (list.empty() || list.back() != b) list.push_back(b);
      }
    }
  }

  HostValues values_for(std::string_view alias) const {
    HostValues out;
    static const std::vector<std::size_t> kNone;
    auto it = by_name_.find(match_key(alias));
    const std::vector<std::size_t>& named = it == by_name_.end() ? kNone : it->second;
    // Both lists are in block order: walk them together.
    std::size_t a = 0, t = 0;
    while (a < named.size() || t < tried_.size()) {
      if (t == tried_.size() || (a < named.size() && named[a] < tried_[t])) {
        // One of its names is the alias: it applies unless a negated pattern matches.
        const std::size_t b = named[a++];
        const auto& neg = negated_[b];
        if (std::none_of(neg.begin(), neg.end(), [&](std::string_view p) { return ssh_pattern_match(p, alias); })) {
          out.add(values_[b]);
        }
      } else {
        const std::size_t b = tried_[t++];
        if (block_applies(blocks_[b], alias)) out.add(values_[b]);
      }
    }
    return out;
  }

 private:
  const std::vector<SshConfigBlock>& blocks_;
  std::vector<HostValues> values_;
  std::vector<std::vector<std::string_view>> negated_;  // plain blocks: their "!" patterns without the "!"
  std::vector<std::size_t> tried_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};

}  // namespace

SshHost ssh_host_resolve(const std::vector<SshConfigBlock>& blocks, std::string_view alias, const fs::path& home,
                         std::string_view local_user) {
  HostValues values;
  for (const auto& block : blocks) {
    if (block_applies(block, alias)) values.add(block_values(block));
  }
  return host_from_values(alias, values, home, local_user);
}

std::vector<SshHost> ssh_hosts_resolve(const ParsedSshConfig& config, const fs::path& home,
                                       std::string_view local_user) {
  const BlockIndex index(config.blocks);
  std::vector<SshHost> out;
  out.reserve(config.aliases.size());
  for (const auto& a : config.aliases) out.push_back(host_from_values(a, index.values_for(a), home, local_user));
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
