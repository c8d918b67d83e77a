// PuTTY private key files, versions 2 and 3. The MAC over the whole key (the private half as
// decrypted) is checked before anything is used: it tells a wrong passphrase and a damaged file
// from a key.
#include "ssh/keys/putty_key.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/secret.hpp"
#include "ssh/keys/openssl_key.hpp"
#include "ssh/keys/private_decode.hpp"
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

std::optional<std::uint32_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

std::optional<std::string> base64_lines(Lines& lines, std::string_view count_text) {
  auto count = decimal(count_text);
  if (!count || *count > 9999) return std::nullopt;
  std::string joined;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto line = lines.next();
    if (!line) return std::nullopt;
    joined.append(*line);
  }
  auto out = base64_decode(joined);
  wipe_string(joined);
  return out;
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

std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

struct Argon2Params {
  argon2_type type = Argon2_id;
  std::uint32_t memory = 0, passes = 0, parallelism = 0;
  std::string salt;
};

// Cipher key, IV and MAC key of an encrypted file.
struct Keys {
  unsigned char cipher[32] = {};
  unsigned char iv[16] = {};
  SecretBuffer mac;
  ~Keys() {
    sodium_memzero(cipher, sizeof cipher);
    sodium_memzero(iv, sizeof iv);
  }
};

bool derive_v2(std::string_view passphrase, Keys& k) {
  unsigned char digest[2][SHA_DIGEST_LENGTH];
  for (std::uint32_t i = 0; i < 2; ++i) {
    SecretBuffer input;
    const char counter[4] = {0, 0, 0, static_cast<char>(i)};
    input.append(counter, 4);
    input.append(passphrase.data(), passphrase.size());
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest[i]);
  }
  std::memcpy(k.cipher, digest[0], 20);
  std::memcpy(k.cipher + 20, digest[1], 12);
  sodium_memzero(digest, sizeof digest);
  static constexpr std::string_view kMacKey = "putty-private-key-file-mac-key";
  SecretBuffer input(kMacKey.data(), kMacKey.size());
  input.append(passphrase.data(), passphrase.size());
  unsigned char mac_key[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac_key);
  k.mac.assign(reinterpret_cast<const char*>(mac_key), sizeof mac_key);
  sodium_memzero(mac_key, sizeof mac_key);
  return true;
}

bool derive_v3(std::string_view passphrase, const Argon2Params& p, Keys& k) {
  unsigned char out[80];
  argon2_context ctx{};
  ctx.out = out;
  ctx.outlen = sizeof out;
  // libargon2 only reads these buffers; its context type is not const-correct.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(p.salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(p.salt.size());
  ctx.t_cost = p.passes;
  ctx.m_cost = p.memory;
  ctx.lanes = p.parallelism;
  ctx.threads = p.parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const bool ok = argon2_ctx(&ctx, p.type) == ARGON2_OK;
  if (ok) {
    std::memcpy(k.cipher, out, 32);
    std::memcpy(k.iv, out + 32, 16);
    k.mac.assign(reinterpret_cast<const char*>(out + 48), 32);
  }
  sodium_memzero(out, sizeof out);
  return ok;
}

bool decrypt_cbc(const Keys& k, std::string& data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* p = reinterpret_cast<unsigned char*>(data.data());
  return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.cipher, k.iv) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_DecryptUpdate(ctx.get(), p, &len, p, static_cast<int>(data.size())) == 1 &&
         static_cast<std::size_t>(len) == data.size();
}

// The fields after the type name in the OpenSSH container, from PuTTY's public and private halves.
bool openssh_fields(std::string_view algorithm, std::string_view public_blob, std::string_view private_blob,
                    SecretString& out) {
  WireReader pub(public_blob);
  WireReader priv(private_blob);
  if (!pub.str()) return false;  // the type name
  WireWriter w(out.buffer());
  if (algorithm == "ssh-ed25519") {
    auto point = pub.str();
    auto seed = priv.str();
    if (!point || point->size() != 32 || !seed || seed->size() != 32) return false;
    w.str(*point);
    SecretBuffer both(seed->data(), seed->size());
    both.append(point->data(), point->size());
    w.str(std::string_view(both.data(), both.size()));
    return true;
  }
  if (algorithm.starts_with("ecdsa-sha2-")) {
    auto curve = pub.str();
    auto point = pub.str();
    auto d = priv.str();
    if (!curve || !point || !d) return false;
    w.str(*curve);
    w.str(*point);
    w.str(*d);  // an mpint, copied as it is encoded
    return true;
  }
  if (algorithm == "ssh-rsa") {
    auto e = pub.str();
    auto n = pub.str();
    auto d = priv.str();
    auto p = priv.str();
    auto q = priv.str();
    auto iqmp = priv.str();
    if (!e || !n || !d || !p || !q || !iqmp) return false;
    for (auto field : {n, e, d, iqmp, p, q}) w.str(*field);
    return true;
  }
  if (algorithm == "ssh-dss") {
    auto p = pub.str();
    auto q = pub.str();
    auto g = pub.str();
    auto y = pub.str();
    auto x = priv.str();
    if (!p || !q || !g || !y || !x) return false;
    for (auto field : {p, q, g, y, x}) w.str(*field);
    return true;
  }
  return false;
}

bool known_algorithm(std::string_view a) {
  return a == "ssh-ed25519" || a == "ssh-rsa" || a == "ssh-dss" || a == "ecdsa-sha2-nistp256" ||
         a == "ecdsa-sha2-nistp384" || a == "ecdsa-sha2-nistp521";
}

}  // namespace

PuttyKeyRead putty_key_read(std::string_view text, std::optional<std::string_view> passphrase) {
  using O = PuttyKeyRead::Outcome;
  PuttyKeyRead out;
  auto unusable = [&](std::string reason) -> PuttyKeyRead {
    out.outcome = O::Unusable;
    out.reason = std::move(reason);
    return std::move(out);
  };
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  Lines lines{text};
  auto first = lines.next();
  if (!first) return unusable("not a PuTTY key file");
  int version = 0;
  if (first->starts_with("PuTTY-User-Key-File-2: ")) version = 2;
  else if (first->starts_with("PuTTY-User-Key-File-3: ")) version = 3;
  else if (first->starts_with("PuTTY-User-Key-File-")) return unusable("this version of the PuTTY key format is not supported");
  else return unusable("not a PuTTY key file");
  const std::string_view algorithm = first->substr(23);

  auto encryption = header(lines, "Encryption");
  auto comment = header(lines, "Comment");
  auto public_count = header(lines, "Public-Lines");
  if (!encryption || !comment || !public_count) return unusable("the PuTTY key file is damaged");
  auto public_blob = base64_lines(lines, *public_count);
  if (!public_blob) return unusable("the PuTTY key file is damaged");
  auto inner = public_blob_algorithm(*public_blob);
  if (!inner || *inner != algorithm) return unusable("the PuTTY key file is damaged");
  out.public_key.algorithm = std::string(algorithm);
  out.public_key.blob = *public_blob;
  out.public_key.comment = std::string(*comment);

  const bool encrypted = *encryption != "none";
  if (encrypted && *encryption != "aes256-cbc") return unusable("the PuTTY key's encryption " + std::string(*encryption) + " is not supported");

  Argon2Params argon;
  if (encrypted && version == 3) {
    auto kdf = header(lines, "Key-Derivation");
    auto memory = header(lines, "Argon2-Memory");
    auto passes = header(lines, "Argon2-Passes");
    auto parallelism = header(lines, "Argon2-Parallelism");
    auto salt = header(lines, "Argon2-Salt");
    if (!kdf || !memory || !passes || !parallelism || !salt) return unusable("the PuTTY key file is damaged");
    if (*kdf == "Argon2id") argon.type = Argon2_id;
    else if (*kdf == "Argon2i") argon.type = Argon2_i;
    else if (*kdf == "Argon2d") argon.type = Argon2_d;
    else return unusable("the PuTTY key's key derivation " + std::string(*kdf) + " is not supported");
    auto m = decimal(*memory), t = decimal(*passes), p = decimal(*parallelism);
    auto s = unhex(*salt);
    if (!m || !t || !p || !s) return unusable("the PuTTY key file is damaged");
    if (*m > kPuttyArgon2MaxMemoryKiB || *t > kPuttyArgon2MaxPasses || *p > kPuttyArgon2MaxParallelism ||
        *t < 1 || *p < 1 || *m < 8 * *p) {
      return unusable("the PuTTY key's Argon2 parameters are outside what this program runs");
    }
    argon.memory = *m;
    argon.passes = *t;
    argon.parallelism = *p;
    argon.salt = std::move(*s);
  }
  auto private_count = header(lines, "Private-Lines");
  if (!private_count) return unusable("the PuTTY key file is damaged");
  auto private_blob = base64_lines(lines, *private_count);
  if (!private_blob) return unusable("the PuTTY key file is damaged");
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe_string(s); }
  } wipe{*private_blob};
  auto mac_text = header(lines, "Private-MAC");
  if (!mac_text) return unusable("the PuTTY key file is damaged");
  if (encrypted && !passphrase) {
    out.outcome = O::NeedsPassphrase;
    return out;
  }

  Keys keys;
  if (!encrypted) {
    // The MAC of an unencrypted file is keyed as if by an empty passphrase.
    if (version == 2) derive_v2("", keys);
  } else {
    if (private_blob->empty() || private_blob->size() % 16 != 0) return unusable("the PuTTY key file is damaged");
    if (version == 2 ? !derive_v2(*passphrase, keys) : !derive_v3(*passphrase, argon, keys)) {
      return unusable("the PuTTY key's Argon2 derivation failed");
    }
    if (!decrypt_cbc(keys, *private_blob)) return unusable("the PuTTY key could not be decrypted: " + openssl_error_text());
  }

  SecretBuffer data;
  WireWriter w(data);
  w.str(algorithm);
  w.str(*encryption);
  w.str(*comment);
  w.str(*public_blob);
  w.str(*private_blob);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  static const unsigned char kNoKey[1] = {0};
  const unsigned char* mac_key = keys.mac.empty() ? kNoKey : reinterpret_cast<const unsigned char*>(keys.mac.data());
  const bool ok = HMAC(version == 2 ? EVP_sha1() : EVP_sha256(), mac_key, static_cast<int>(keys.mac.size()),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &mac_len) != nullptr;
  if (!ok || hex(mac, mac_len) != *mac_text) {
    if (encrypted) {
      out.outcome = O::WrongPassphrase;
      return out;
    }
    return unusable("the PuTTY key file is damaged (its MAC does not match)");
  }

  out.verified = true;
  if (!known_algorithm(algorithm)) return unusable("PuTTY keys of type " + std::string(algorithm) + " cannot be used");
  SecretString fields;
  if (!openssh_fields(algorithm, *public_blob, *private_blob, fields)) return unusable("the PuTTY key file is damaged");
  out.outcome = O::Decoded;
  out.key.algorithm = std::string(algorithm);
  out.key.public_blob = *public_blob;
  out.key.private_fields = std::move(fields);
  out.key.comment = std::string(*comment);
  return out;
}

PrivateDecode putty_key_decode(std::string_view text) {
  PrivateDecode out;
  PuttyKeyRead r = putty_key_read(text, std::nullopt);
  if (r.outcome == PuttyKeyRead::Outcome::NeedsPassphrase) {
    out.outcome = PrivateDecode::Outcome::NeedsPassphrase;
  } else if (r.verified) {
    out.outcome = PrivateDecode::Outcome::Decoded;
    out.public_key = std::move(r.public_key);
  }
  return out;
}

}  // namespace tv::keys
