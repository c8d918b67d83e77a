#include "ssh/known_hosts/files.hpp"
#include "ssh/keys/public_key.hpp"

#include <sodium.h>

#include "ssh/keys/wire.hpp"

namespace tv::keys {
namespace {

std::optional<std::uint32_t> ecdsa_bits(std::string_view curve) {
  if (curve == "nistp256") return 256;
  if (curve == "nistp384") return 384;
  if (curve == "nistp521") return 521;
  return std::nullopt;
}

// Parses the fields after the algorithm name; false when the blob does not hold them exactly.
bool blob_fields_ok(std::string_view algorithm, WireReader& r) {
  auto strings = [&r](int n) {
    for (int i = 0; i < n; ++i) {
      if (!r.str()) return false;
    }
    return true;
  };
  if (algorithm == "ssh-ed25519") {
    auto k = r.str();
    return k && k->size() == 32 && r.empty();
  }
  if (algorithm == "sk-ssh-ed25519@openssh.com") {
    auto k = r.str();
    return k && k->size() == 32 && r.str() && r.empty();
  }
  if (algorithm == "ssh-rsa") return strings(2) && r.empty();
  if (algorithm == "ssh-dss") return strings(4) && r.empty();
  if (algorithm.starts_with("ecdsa-sha2-")) {
    auto curve = r.str();
    return curve && *curve == algorithm.substr(11) && r.str() && r.empty();
  }
  if (algorithm == "sk-ecdsa-sha2-nistp256@openssh.com") {
    auto curve = r.str();
    return curve && *curve == "nistp256" && r.str() && r.str() && r.empty();
  }
  return true;
}

}  // namespace

std::optional<std::string> public_blob_algorithm(std::string_view blob) {
  WireReader r(blob);
  auto name = r.str();
  if (!name || name->empty()) return std::nullopt;
  if (!blob_fields_ok(*name, r)) return std::nullopt;
  return std::string(*name);
}

std::optional<SshPublicKey> public_key_line_parse(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  std::string_view algorithm = line.substr(0, sp1);
  std::string_view rest = line.substr(sp1 + 1);
  const auto sp2 = rest.find(' ');
  std::string_view b64 = rest.substr(0, sp2);
  std::string_view comment = sp2 == std::string_view::npos ? std::string_view{} : rest.substr(sp2 + 1);
  auto blob = base64_decode(b64);
  if (!blob || b64.empty()) return std::nullopt;
  auto inner = public_blob_algorithm(*blob);
  if (!inner || *inner != algorithm) return std::nullopt;
  return SshPublicKey{std::string(algorithm), std::move(*blob), std::string(comment)};
}

std::string public_key_line(const SshPublicKey& key) {
  std::string out = key.algorithm + " " + base64_encode(key.blob);
  if (!key.comment.empty()) out += " " + key.comment;
  return out;
}

std::string public_key_fingerprint(std::string_view blob) { return ssh_key_fingerprint_text(blob); }

KeyKind public_key_kind(const SshPublicKey& key) {
  const std::string& a = key.algorithm;
  WireReader r(key.blob);
  (void)r.str();
  if (a == "ssh-ed25519") return {"Ed25519", 256};
  if (a == "sk-ssh-ed25519@openssh.com") return {"Ed25519-SK", 256};
  if (a == "sk-ecdsa-sha2-nistp256@openssh.com") return {"ECDSA-SK", 256};
  if (a == "ssh-dss") return {"DSA", 1024};
  if (a == "ssh-rsa") {
    (void)r.str();  // e
    auto n = r.str();
    if (n) return {"RSA", mpint_bits(*n)};
    return {"RSA", std::nullopt};
  }
  if (a.starts_with("ecdsa-sha2-")) {
    auto curve = r.str();
    if (curve) {
      if (auto bits = ecdsa_bits(*curve)) return {"ECDSA", bits};
    }
  }
  return {a, std::nullopt};
}

}  // namespace tv::keys
