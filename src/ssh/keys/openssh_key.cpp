#include "ssh/keys/openssh_key.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

#include "ssh/keys/bcrypt_pbkdf.hpp"
#include "ssh/keys/openssl_key.hpp"
#include "ssh/keys/wire.hpp"

namespace tv::keys {
namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr unsigned kRounds = 16;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kLineWidth = 70;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The base64 body between the markers, white space removed; none when the armour is wrong.
std::optional<std::string> armour_body(std::string_view text) {
  text = trim(text);
  if (!text.starts_with(kOpensshBegin)) return std::nullopt;
  text.remove_prefix(kOpensshBegin.size());
  const auto end = text.find(kOpensshEnd);
  if (end == std::string_view::npos || !trim(text.substr(end + kOpensshEnd.size())).empty()) return std::nullopt;
  std::string body;
  for (char c : text.substr(0, end)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body.push_back(c);
  }
  return body;
}


}  // namespace

std::optional<OpensshKeyOutline> openssh_key_outline(std::string_view text) {
  auto body = armour_body(text);
  if (!body) return std::nullopt;
  auto blob = base64_decode(*body);
  wipe_string(*body);
  if (!blob) return std::nullopt;
  // The decoded text holds the private key when it is not encrypted.
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe_string(s); }
  } wipe{*blob};

  std::string_view all = *blob;
  if (!all.starts_with(kMagic)) return std::nullopt;
  WireReader r(all.substr(kMagic.size()));
  auto cipher = r.str();
  auto kdf = r.str();
  auto kdf_options = r.str();
  auto count = r.u32();
  if (!cipher || !kdf || !kdf_options || !count || *count != 1) return std::nullopt;
  auto pub = r.str();
  auto priv = r.str();
  if (!pub || !priv || !r.empty()) return std::nullopt;
  auto algorithm = public_blob_algorithm(*pub);
  if (!algorithm) return std::nullopt;

  OpensshKeyOutline out;
  out.encrypted = *cipher != "none";
  if (!out.encrypted && *kdf != "none") return std::nullopt;
  out.public_key.algorithm = *algorithm;
  out.public_key.blob = std::string(*pub);
  if (out.encrypted) return out;

  // Unencrypted: the check words must agree and the key type must be the public key's; the
  // comment follows the type-specific fields, whose count depends on the type.
  WireReader p(*priv);
  auto c1 = p.u32();
  auto c2 = p.u32();
  auto type = p.str();
  if (!c1 || !c2 || *c1 != *c2 || !type || *type != *algorithm) return std::nullopt;
  int fields = -1;
  const std::string_view a = *type;
  if (a == "ssh-ed25519") fields = 2;
  else if (a == "ssh-rsa") fields = 6;
  else if (a == "ssh-dss") fields = 5;
  else if (a.starts_with("ecdsa-sha2-")) fields = 3;
  // Other types (security keys among them) are not walked: their comment stays unknown.
  if (fields < 0) return out;
  for (int i = 0; i < fields; ++i) {
    if (!p.str()) return std::nullopt;
  }
  auto comment = p.str();
  if (!comment) return std::nullopt;
  out.public_key.comment = std::string(*comment);
  return out;
}

Result<SecretString> openssh_key_encode(const OpensshPrivateKey& key, std::string_view passphrase) {
  const bool encrypt = !passphrase.empty();
  const std::size_t block = encrypt ? 16 : 8;

  SecretString section;
  section.buffer().reserve(key.private_fields.size() + key.algorithm.size() + key.comment.size() + 64);
  {
    WireWriter w(section.buffer());
    std::uint32_t check = 0;
    randombytes_buf(&check, sizeof check);
    w.u32(check);
    w.u32(check);
    w.str(key.algorithm);
    w.raw(key.private_fields.view());
    w.str(key.comment);
    for (unsigned char pad = 1; section.size() % block != 0; ++pad) section.buffer().push_back(static_cast<char>(pad));
  }

  std::string kdf_options;
  if (encrypt) {
    unsigned char salt[kSaltBytes];
    randombytes_buf(salt, sizeof salt);
    WireWriter k(kdf_options);
    k.str(std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
    k.u32(kRounds);

    unsigned char keyiv[32 + 16];
    if (!bcrypt_pbkdf(passphrase, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt), kRounds, keyiv,
                      sizeof keyiv)) {
      return AppError::other("key: bcrypt-pbkdf failed");
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    auto* data = reinterpret_cast<unsigned char*>(section.buffer().data());
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, keyiv, keyiv + 32) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), data, &len, data, static_cast<int>(section.size())) == 1 &&
                    static_cast<std::size_t>(len) == section.size();
    sodium_memzero(keyiv, sizeof keyiv);
    if (!ok) return AppError::other("key: " + openssl_error_text());
  }

  SecretString container;
  container.buffer().reserve(kMagic.size() + 64 + kdf_options.size() + key.public_blob.size() + section.size());
  {
    WireWriter w(container.buffer());
    w.raw(kMagic);
    w.str(encrypt ? "aes256-ctr" : "none");
    w.str(encrypt ? "bcrypt" : "none");
    w.str(kdf_options);
    w.u32(1);
    w.str(key.public_blob);
    w.str(section.view());
  }
  section.wipe();

  SecretString b64;
  b64.buffer().reserve(container.size() / 3 * 4 + 8);
  base64_append(b64.buffer(), container.view());
  container.wipe();

  SecretString text;
  text.buffer().reserve(b64.size() + b64.size() / kLineWidth + kOpensshBegin.size() + kOpensshEnd.size() + 8);
  SecretBuffer& t = text.buffer();
  t.append(kOpensshBegin.data(), kOpensshBegin.size());
  t.push_back('\n');
  for (std::size_t at = 0; at < b64.size(); at += kLineWidth) {
    const std::string_view line = b64.view().substr(at, kLineWidth);
    t.append(line.data(), line.size());
    t.push_back('\n');
  }
  t.append(kOpensshEnd.data(), kOpensshEnd.size());
  t.push_back('\n');
  return text;
}

}  // namespace tv::keys
