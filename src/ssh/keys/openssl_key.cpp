#include "ssh/keys/openssl_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <memory>

#include "ssh/keys/wire.hpp"

namespace tv::keys {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* b = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &b) != 1) return nullptr;
  return Bn(b);
}

template <class Buffer>
bool put_mpint(WireWriter<Buffer>& w, EVP_PKEY* key, const char* name) {
  Bn b = bn_param(key, name);
  if (!b) return false;
  SecretBuffer bytes(static_cast<std::size_t>(BN_num_bytes(b.get())), '\0');
  BN_bn2bin(b.get(), reinterpret_cast<unsigned char*>(bytes.data()));
  w.mpint(std::string_view(bytes.data(), bytes.size()));
  sodium_memzero(bytes.data(), bytes.size());
  return true;
}

std::optional<std::string> ec_curve(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) {
    return std::nullopt;
  }
  const std::string g(group, len);
  if (g == "prime256v1" || g == "P-256") return "nistp256";
  if (g == "secp384r1" || g == "P-384") return "nistp384";
  if (g == "secp521r1" || g == "P-521") return "nistp521";
  return std::nullopt;
}

std::optional<std::string> ec_point(EVP_PKEY* key) {
  EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  unsigned char buf[160];
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buf), len);
}

}  // namespace

std::string openssl_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::optional<std::string> evp_algorithm(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "ED25519")) return "ssh-ed25519";
  if (EVP_PKEY_is_a(key, "RSA")) return "ssh-rsa";
  if (EVP_PKEY_is_a(key, "DSA")) return "ssh-dss";
  if (EVP_PKEY_is_a(key, "EC")) {
    if (auto c = ec_curve(key)) return "ecdsa-sha2-" + *c;
  }
  return std::nullopt;
}

std::optional<std::string> evp_public_blob(EVP_PKEY* key) {
  auto algorithm = evp_algorithm(key);
  if (!algorithm) return std::nullopt;
  std::string blob;
  WireWriter w(blob);
  w.str(*algorithm);
  if (*algorithm == "ssh-ed25519") {
    unsigned char pub[32];
    std::size_t len = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != 32) return std::nullopt;
    w.str(std::string_view(reinterpret_cast<const char*>(pub), len));
  } else if (*algorithm == "ssh-rsa") {
    if (!put_mpint(w, key, OSSL_PKEY_PARAM_RSA_E) || !put_mpint(w, key, OSSL_PKEY_PARAM_RSA_N)) return std::nullopt;
  } else if (*algorithm == "ssh-dss") {
    if (!put_mpint(w, key, OSSL_PKEY_PARAM_FFC_P) || !put_mpint(w, key, OSSL_PKEY_PARAM_FFC_Q) ||
        !put_mpint(w, key, OSSL_PKEY_PARAM_FFC_G) || !put_mpint(w, key, OSSL_PKEY_PARAM_PUB_KEY)) {
      return std::nullopt;
    }
  } else {
    auto point = ec_point(key);
    if (!point) return std::nullopt;
    w.str(algorithm->substr(11));
    w.str(*point);
  }
  return blob;
}

Result<SecretString> evp_private_fields(EVP_PKEY* key) {
  auto algorithm = evp_algorithm(key);
  if (!algorithm) return AppError::other("key: unsupported key type");
  SecretString out;
  out.buffer().reserve(4096);
  WireWriter w(out.buffer());
  if (*algorithm == "ssh-ed25519") {
    unsigned char both[64];
    std::size_t seed_len = 32, pub_len = 32;
    if (EVP_PKEY_get_raw_private_key(key, both, &seed_len) != 1 || seed_len != 32 ||
        EVP_PKEY_get_raw_public_key(key, both + 32, &pub_len) != 1 || pub_len != 32) {
      sodium_memzero(both, sizeof both);
      return AppError::other("key: " + openssl_error_text());
    }
    w.str(std::string_view(reinterpret_cast<const char*>(both + 32), 32));
    w.str(std::string_view(reinterpret_cast<const char*>(both), 64));
    sodium_memzero(both, sizeof both);
    return out;
  }
  if (*algorithm == "ssh-rsa") {
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                             OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_FACTOR1,
                             OSSL_PKEY_PARAM_RSA_FACTOR2}) {
      if (!put_mpint(w, key, name)) return AppError::other("key: " + openssl_error_text());
    }
    return out;
  }
  if (algorithm->starts_with("ecdsa-sha2-")) {
    auto point = ec_point(key);
    if (!point) return AppError::other("key: " + openssl_error_text());
    w.str(algorithm->substr(11));
    w.str(*point);
    if (!put_mpint(w, key, OSSL_PKEY_PARAM_PRIV_KEY)) return AppError::other("key: " + openssl_error_text());
    return out;
  }
  return AppError::other("key: unsupported key type");
}

}  // namespace tv::keys
