#include "ssh/keys/bcrypt_pbkdf.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "ssh/keys/blowfish_pi.hpp"

namespace tv::keys {
namespace {

constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kHashWords = kHashBytes / 4;

struct Blowfish {
  std::uint32_t p[18];
  std::uint32_t s[4][256];

  Blowfish() {
    std::memcpy(p, blowfish_init::kP, sizeof p);
    std::memcpy(s, blowfish_init::kS, sizeof s);
  }
  ~Blowfish() { sodium_memzero(this, sizeof *this); }

  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void encipher(std::uint32_t& l, std::uint32_t& r) const {
    std::uint32_t xl = l ^ p[0], xr = r;
    for (int i = 1; i <= 16; i += 2) {
      xr ^= f(xl) ^ p[i];
      xl ^= f(xr) ^ p[i + 1];
    }
    l = xr ^ p[17];
    r = xl;
  }

  // The next four bytes of `data`, big-endian, wrapping around at its end.
  static std::uint32_t stream_word(const unsigned char* data, std::size_t len, std::size_t& at) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= len) at = 0;
      w = (w << 8) | data[at++];
    }
    return w;
  }

  // The expensive key schedule: the key mixed into the subkeys, then the whole state
  // re-encrypted, with the salt (when given) folded into every block.
  void expand(const unsigned char* salt, std::size_t salt_len, const unsigned char* key, std::size_t key_len) {
    std::size_t j = 0;
    for (auto& w : p) w ^= stream_word(key, key_len, j);
    j = 0;
    std::uint32_t l = 0, r = 0;
    auto step = [&](std::uint32_t& a, std::uint32_t& b) {
      if (salt) {
        l ^= stream_word(salt, salt_len, j);
        r ^= stream_word(salt, salt_len, j);
      }
      encipher(l, r);
      a = l;
      b = r;
    };
    for (int i = 0; i < 18; i += 2) step(p[i], p[i + 1]);
    for (auto& box : s) {
      for (int k = 0; k < 256; k += 2) step(box[k], box[k + 1]);
    }
  }
};

void bcrypt_hash(const unsigned char* sha2pass, const unsigned char* sha2salt, unsigned char* out) {
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  Blowfish bf;
  bf.expand(sha2salt, crypto_hash_sha512_BYTES, sha2pass, crypto_hash_sha512_BYTES);
  for (int i = 0; i < 64; ++i) {
    bf.expand(nullptr, 0, sha2salt, crypto_hash_sha512_BYTES);
    bf.expand(nullptr, 0, sha2pass, crypto_hash_sha512_BYTES);
  }
  std::uint32_t cdata[kHashWords];
  std::size_t j = 0;
  for (auto& w : cdata) w = Blowfish::stream_word(reinterpret_cast<const unsigned char*>(kMagic), kHashBytes, j);
  for (int i = 0; i < 64; ++i) {
    for (std::size_t k = 0; k < kHashWords; k += 2) bf.encipher(cdata[k], cdata[k + 1]);
  }
  for (std::size_t i = 0; i < kHashWords; ++i) {
    out[4 * i + 3] = static_cast<unsigned char>(cdata[i] >> 24);
    out[4 * i + 2] = static_cast<unsigned char>(cdata[i] >> 16);
    out[4 * i + 1] = static_cast<unsigned char>(cdata[i] >> 8);
    out[4 * i + 0] = static_cast<unsigned char>(cdata[i]);
  }
  sodium_memzero(cdata, sizeof cdata);
}

}  // namespace

bool bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds, unsigned char* key,
                  std::size_t key_len) {
  if (rounds < 1 || salt.empty() || key_len == 0 || key_len > kHashBytes * kHashBytes) return false;
  const std::size_t stride = (key_len + kHashBytes - 1) / kHashBytes;
  std::size_t amt = (key_len + stride - 1) / stride;

  unsigned char sha2pass[crypto_hash_sha512_BYTES];
  unsigned char sha2salt[crypto_hash_sha512_BYTES];
  unsigned char tmp[kHashBytes], out[kHashBytes];
  crypto_hash_sha512(sha2pass, reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size());

  std::string countsalt(salt);
  countsalt.resize(salt.size() + 4);
  std::size_t remaining = key_len;
  for (std::uint32_t count = 1; remaining > 0; ++count) {
    countsalt[salt.size() + 0] = static_cast<char>(count >> 24);
    countsalt[salt.size() + 1] = static_cast<char>(count >> 16);
    countsalt[salt.size() + 2] = static_cast<char>(count >> 8);
    countsalt[salt.size() + 3] = static_cast<char>(count);
    crypto_hash_sha512(sha2salt, reinterpret_cast<const unsigned char*>(countsalt.data()), countsalt.size());
    bcrypt_hash(sha2pass, sha2salt, tmp);
    std::memcpy(out, tmp, sizeof out);
    for (unsigned i = 1; i < rounds; ++i) {
      crypto_hash_sha512(sha2salt, tmp, sizeof tmp);
      bcrypt_hash(sha2pass, sha2salt, tmp);
      for (std::size_t k = 0; k < sizeof out; ++k) out[k] ^= tmp[k];
    }
    amt = std::min(amt, remaining);
    std::size_t i = 0;
    for (; i < amt; ++i) {
      const std::size_t dest = i * stride + (count - 1);
      if (dest >= key_len) break;
      key[dest] = out[i];
    }
    remaining -= i;
  }
  sodium_memzero(sha2pass, sizeof sha2pass);
  sodium_memzero(sha2salt, sizeof sha2salt);
  sodium_memzero(tmp, sizeof tmp);
  sodium_memzero(out, sizeof out);
  return true;
}

}  // namespace tv::keys
