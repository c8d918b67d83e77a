// PuTTY private key files, versions 2 and 3. Without a passphrase only an unencrypted file
// decodes; its MAC is checked so that a damaged file is not taken for a key.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <map>
#include <string>

#include "ssh/keys/private_decode.hpp"
#include "app/secret.hpp"
#include "ssh/keys/wire.hpp"

namespace tv::keys {
namespace {

struct Lines {
  std::string_view text;
  std::optional<std::string_view> next() {
    if (text.empty()) return std::nullopt;
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
};

// "Key: value" with the key expected.
std::optional<std::string_view> header(Lines& lines, std::string_view key) {
  auto line = lines.next();
  if (!line || !line->starts_with(key) || line->substr(key.size(), 2) != ": ") return std::nullopt;
  return line->substr(key.size() + 2);
}

std::optional<std::string> base64_lines(Lines& lines, std::string_view count_text) {
  if (count_text.empty() || count_text.size() > 4) return std::nullopt;
  unsigned count = 0;
  for (char c : count_text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  std::string joined;
  for (unsigned i = 0; i < count; ++i) {
    auto line = lines.next();
    if (!line) return std::nullopt;
    joined.append(*line);
  }
  return base64_decode(joined);
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

}  // namespace

PrivateDecode putty_key_decode(std::string_view text) {
  PrivateDecode out;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  Lines lines{text};
  auto first = lines.next();
  if (!first) return out;
  int version = 0;
  std::string_view algorithm;
  if (first->starts_with("PuTTY-User-Key-File-2: ")) version = 2;
  else if (first->starts_with("PuTTY-User-Key-File-3: ")) version = 3;
  else return out;
  algorithm = first->substr(23);

  auto encryption = header(lines, "Encryption");
  auto comment = header(lines, "Comment");
  auto public_count = header(lines, "Public-Lines");
  if (!encryption || !comment || !public_count) return out;
  auto public_blob = base64_lines(lines, *public_count);
  if (!public_blob) return out;
  auto inner = public_blob_algorithm(*public_blob);
  if (!inner || *inner != algorithm) return out;

  if (*encryption != "none") {
    if (*encryption == "aes256-cbc") out.outcome = PrivateDecode::Outcome::NeedsPassphrase;
    return out;
  }
  auto private_count = header(lines, "Private-Lines");
  if (!private_count) return out;
  auto private_blob = base64_lines(lines, *private_count);
  if (!private_blob) return out;
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe_string(s); }
  } wipe{*private_blob};
  auto mac_text = header(lines, "Private-MAC");
  if (!mac_text) return out;

  std::string data;
  WireWriter w(data);
  w.str(algorithm);
  w.str(*encryption);
  w.str(*comment);
  w.str(*public_blob);
  w.str(*private_blob);

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  bool ok = false;
  if (version == 2) {
    static constexpr std::string_view kMacKey = "putty-private-key-file-mac-key";
    unsigned char key[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(kMacKey.data()), kMacKey.size(), key);
    ok = HMAC(EVP_sha1(), key, sizeof key, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
              &mac_len) != nullptr;
  } else {
    static const unsigned char kNoKey[1] = {0};
    ok = HMAC(EVP_sha256(), kNoKey, 0, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
              &mac_len) != nullptr;
  }
  wipe_string(data);
  if (!ok || hex(mac, mac_len) != *mac_text) return out;

  out.outcome = PrivateDecode::Outcome::Decoded;
  out.public_key.algorithm = std::string(algorithm);
  out.public_key.blob = std::move(*public_blob);
  out.public_key.comment = std::string(*comment);
  return out;
}

}  // namespace tv::keys
