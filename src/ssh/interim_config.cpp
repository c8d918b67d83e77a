#include "ssh/interim_config.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/files.hpp"
#include "app/paths.hpp"

namespace tv {

namespace fs = std::filesystem;

std::string default_ssh_user() {
  if (const char* u = std::getenv("USERNAME")) return u;
  if (const char* u = std::getenv("USER")) return u;
  return "root";
}

fs::path ssh_config_path(const fs::path& home) { return home / ".ssh" / "config"; }

namespace {
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string expand(std::string v, const fs::path& home) {
  if (v.rfind("~/", 0) == 0) v = (home / v.substr(2)).string();
  return v;
}
}  // namespace

SshHost interim_host_resolve(const fs::path& config, const std::string& alias, const fs::path& home,
                             const std::string&) {
  SshHost h;
  h.alias = alias;
  h.hostname = alias;
  std::ifstream in(config);
  std::string line;
  bool applies = true, seen_host = false, port_set = false;
  while (std::getline(in, line)) {
    auto w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    const std::string k = lower(w[0]);
    if (k == "host") {
      seen_host = true;
      applies = false;
      for (std::size_t i = 1; i < w.size(); ++i) applies = applies || w[i] == alias || w[i] == "*";
      continue;
    }
    if (!applies || w.size() < 2) continue;
    (void)seen_host;
    if (k == "hostname" && h.hostname == alias) h.hostname = w[1];
    if (k == "port" && !port_set) {
      h.port = static_cast<std::uint16_t>(std::stoi(w[1]));
      port_set = true;
    }
    if (k == "user" && !h.user) h.user = w[1];
    if (k == "identityfile") h.identityFiles.push_back(expand(w[1], home));
    if (k == "identitiesonly") h.identitiesOnly = lower(w[1]) == "yes";
    if (k == "proxyjump" && !h.proxyJump) h.proxyJump = w[1];
    if (k == "proxycommand" && !h.proxyCommand) h.proxyCommand = w[1];
    if (k == "serveraliveinterval" && !h.serverAliveInterval) h.serverAliveInterval = std::stoull(w[1]);
    if (k == "serveralivecountmax" && !h.serverAliveCountMax)
      h.serverAliveCountMax = static_cast<std::uint32_t>(std::stoul(w[1]));
  }
  return h;
}

Result<fs::path> app_known_hosts_path() {
  auto d = app_data_dir();
  if (!d) return d.error();
  return *d / "known_hosts";
}

std::mutex& known_hosts_lock() {
  static std::mutex m;
  return m;
}

namespace {
std::string fingerprint_b64(const std::string& b64) {
  std::string bin(b64.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "?";
  unsigned char h[32];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bin.data()), len);
  char out[64];
  sodium_bin2base64(out, sizeof out, h, 32, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + out;
}
}  // namespace

HostKeyLookup known_hosts_check(const fs::path& own, const std::optional<fs::path>& user, const std::string& host,
                                std::uint16_t port, const std::string& key_type, const std::string& key_b64) {
  const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
  HostKeyLookup out;
  std::vector<fs::path> files{own};
  if (user) files.push_back(*user);
  for (const auto& f : files) {
    std::ifstream in(f);
    std::string line;
    std::uint64_t n = 0;
    while (std::getline(in, line)) {
      ++n;
      auto w = words(line);
      if (w.size() < 3 || w[0][0] == '#') continue;
      bool match = false;
      std::stringstream hs(w[0]);
      std::string el;
      while (std::getline(hs, el, ',')) match = match || el == name;
      if (!match || w[1] != key_type) continue;
      if (w[2] == key_b64) {
        out.status = HostKeyStatus::Known;
      } else {
        return {HostKeyStatus::Changed, fingerprint_b64(w[2]), f.string(), n};
      }
    }
  }
  return out;
}

void known_hosts_append(const fs::path& own, const std::string& host, std::uint16_t port, const std::string& key_type,
                        const std::string& key_b64) {
  std::lock_guard lock(known_hosts_lock());
  if (!ensure_private_dir(own.parent_path())) return;
  int fd = ::open(own.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text;
  char last = 0;
  if (::lseek(fd, -1, SEEK_END) < 0 || ::read(fd, &last, 1) != 1 || last != '\n') text = "\n";
  text += (port == 22 ? host : "[" + host + "]:" + std::to_string(port)) + " " + key_type + " " + key_b64 + "\n";
  [[maybe_unused]] auto w = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace tv
