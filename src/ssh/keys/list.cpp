#include "ssh/keys/list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/files.hpp"
#include "app/text.hpp"
#include "fs/local_ops.hpp"
#include "ssh/config/read.hpp"
#include "ssh/keys/openssh_key.hpp"
#include "ssh/keys/private_decode.hpp"
#include "app/secret.hpp"

namespace tv {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_reserved_name(std::string_view name) {
  static constexpr std::string_view kReserved[] = {"config",          "known_hosts",      "known_hosts.old",
                                                   "authorized_keys", "authorized_keys2", "environment",
                                                   "rc"};
  return std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The longest prefix that is valid UTF-8.
std::string utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    if (!utf8_next(s, at)) break;
    i = at;
  }
  return std::string(s.substr(0, i));
}

struct PrivateFile {
  std::filesystem::path path;
  std::string text;
  SshKeyFormat format;
  ~PrivateFile() { wipe_string(text); }
  PrivateFile(std::filesystem::path p, std::string t, SshKeyFormat f) : path(std::move(p)), text(std::move(t)), format(f) {}
  PrivateFile(PrivateFile&& o) noexcept : path(std::move(o.path)), text(std::move(o.text)), format(o.format) {}
  PrivateFile& operator=(PrivateFile&&) = delete;
};

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string_view ssh_key_format_name(SshKeyFormat f) {
  switch (f) {
    case SshKeyFormat::Openssh: return "openssh";
    case SshKeyFormat::Pem: return "pem";
    case SshKeyFormat::Putty: return "putty";
  }
  return "openssh";
}

std::optional<SshKeyFormat> key_file_format(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  if (text.starts_with("PuTTY-User-Key-File-")) return SshKeyFormat::Putty;
  std::string_view line = trim(text.substr(0, text.find('\n')));
  if (line == keys::kOpensshBegin) return SshKeyFormat::Openssh;
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kTail = "PRIVATE KEY-----";
  if (line.starts_with(kBegin) && line.ends_with(kTail) && line.size() >= kBegin.size() + kTail.size()) {
    std::string_view label = line.substr(kBegin.size(), line.size() - kBegin.size() - 5);
    if (label == "PRIVATE KEY" || (label.ends_with(" PRIVATE KEY") && label.front() != ' ')) return SshKeyFormat::Pem;
  }
  return std::nullopt;
}

std::optional<std::string> key_file_text_read(const std::filesystem::path& path) {
  auto r = ssh_detail::read_regular_file(path, kKeyFileMaxBytes);
  if (r.outcome != ssh_detail::FileRead::Outcome::Ok) {
    wipe_string(r.bytes);
    return std::nullopt;
  }
  if (!is_valid_utf8(r.bytes)) {
    wipe_string(r.bytes);
    return std::nullopt;
  }
  return std::move(r.bytes);
}

bool key_path_listed(const std::filesystem::path& path, const std::vector<std::string>& listed) {
  std::error_code ec;
  const std::filesystem::path mine = std::filesystem::canonical(path, ec);
  const bool mine_ok = !ec;
  auto slashed = [](std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
  };
  for (const auto& text : listed) {
    std::error_code ec2;
    const std::filesystem::path theirs = std::filesystem::canonical(std::filesystem::path(text), ec2);
    if (mine_ok && !ec2) {
      if (mine == theirs) return true;
    } else if (slashed(path.string()) == slashed(text)) {
      return true;
    }
  }
  return false;
}

void key_info_fill(SshKeyInfo& info, const keys::SshPublicKey& key) {
  const keys::KeyKind k = keys::public_key_kind(key);
  info.kind = k.kind;
  info.bits = k.bits;
  info.algorithm = key.algorithm;
  info.fingerprint = keys::public_key_fingerprint(key.blob);
  keys::SshPublicKey shown = key;
  shown.comment = utf8_prefix(key.comment);
  info.public_key = keys::public_key_line(shown);
  if (!shown.comment.empty()) info.comment = shown.comment;
}

std::optional<std::int64_t> file_modified_ms(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return modified_ms(st.st_mtim);
}

std::vector<SshKeyInfo> ssh_keys_scan(const std::filesystem::path& dir, const std::vector<SshHost>& hosts) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {};
  std::map<std::string, std::filesystem::path> publics;
  std::map<std::string, PrivateFile> privates;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    const std::string name = path_text(path.filename());
    if (name.size() >= 5 && name.ends_with(".pub")) {
      std::error_code sec;
      if (std::filesystem::is_regular_file(path, sec)) publics.emplace(name.substr(0, name.size() - 4), path);
      continue;
    }
    if (name == ".pub" || name.starts_with(".") || is_reserved_name(name)) continue;
    auto text = key_file_text_read(path);
    if (!text) continue;
    auto format = key_file_format(*text);
    if (!format) {
      wipe_string(*text);
      continue;
    }
    privates.emplace(name, PrivateFile(path, std::move(*text), *format));
  }

  std::vector<std::string> names;
  for (const auto& [n, _] : privates) names.push_back(n);
  for (const auto& [n, _] : publics) {
    if (!privates.count(n)) names.push_back(n);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return lower_ascii(a) < lower_ascii(b); });

  std::vector<SshKeyInfo> out;
  for (const auto& name : names) {
    SshKeyInfo info;
    info.name = name;
    if (auto pub = publics.find(name); pub != publics.end()) {
      info.public_path = path_text(pub->second);
      if (auto text = key_file_text_read(pub->second)) {
        std::string_view line = *text;
        while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
        if (auto key = keys::public_key_line_parse(line)) key_info_fill(info, *key);
      }
      info.modified = file_modified_ms(pub->second);
    }
    if (auto priv = privates.find(name); priv != privates.end()) {
      const PrivateFile& f = priv->second;
      info.private_path = path_text(f.path);
      info.format = f.format;
      if (f.format == SshKeyFormat::Openssh) {
        if (auto outline = keys::openssh_key_outline(f.text)) {
          info.encrypted = outline->encrypted;
          if (!info.public_key) key_info_fill(info, outline->public_key);
        }
      } else {
        const keys::PrivateDecode d =
            f.format == SshKeyFormat::Pem ? keys::pem_key_decode(f.text) : keys::putty_key_decode(f.text);
        if (d.outcome == keys::PrivateDecode::Outcome::Decoded) {
          info.encrypted = false;
          if (!info.public_key) key_info_fill(info, d.public_key);
        } else if (d.outcome == keys::PrivateDecode::Outcome::NeedsPassphrase) {
          info.encrypted = true;
        }
      }
      info.modified = file_modified_ms(f.path);
      for (const auto& host : hosts) {
        if (key_path_listed(f.path, host.identity_files)) info.used_by.push_back(host.alias);
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

Json ssh_key_info_json(const SshKeyInfo& info) {
  Json j = Json::object();
  j["name"] = info.name;
  j["privatePath"] = opt(info.private_path);
  j["publicPath"] = opt(info.public_path);
  j["kind"] = opt(info.kind);
  j["algorithm"] = opt(info.algorithm);
  j["bits"] = opt(info.bits);
  j["fingerprint"] = opt(info.fingerprint);
  j["comment"] = opt(info.comment);
  j["publicKey"] = opt(info.public_key);
  j["encrypted"] = opt(info.encrypted);
  j["format"] = info.format ? Json(std::string(ssh_key_format_name(*info.format))) : Json(nullptr);
  j["modified"] = opt(info.modified);
  j["usedBy"] = info.used_by;
  return j;
}

std::string ssh_default_key_comment(std::string_view user) {
  std::optional<std::string> host;
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    if (const char* v = std::getenv(var); v && is_valid_utf8(v)) {
      host = v;
      break;
    }
  }
  if (!host) {
    if (auto r = read_file("/etc/hostname")) host = std::string(trim(*r));
  }
  if (!host || host->empty()) return std::string(user);
  return std::string(user) + "@" + lower_ascii(*host);
}

Json ssh_keys_list_json(const std::filesystem::path& home) {
  const std::string user = default_ssh_user();
  const ParsedSshConfig config = ssh_config_load(ssh_config_path(home), home);
  const std::vector<SshHost> hosts = ssh_hosts_resolve(config, home, user);
  const std::filesystem::path dir = home / ".ssh";
  Json keys = Json::array();
  for (const auto& k : ssh_keys_scan(dir, hosts)) keys.push_back(ssh_key_info_json(k));
  Json out = Json::object();
  out["dir"] = path_text(dir);
  out["keys"] = std::move(keys);
  out["defaultComment"] = ssh_default_key_comment(user);
  return out;
}

}  // namespace tv
