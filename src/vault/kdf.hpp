#pragma once
// The password key-encryption key: Argon2id under parameters that a vault header carries. The
// accepted ranges bound the cost of every header, also one received from the service.

#include <cstdint>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "app/json.hpp"
#include "app/result.hpp"
#include "vault/crypto.hpp"

namespace tv {

struct KdfParams {
  std::string alg = "argon2id";
  std::uint32_t v = 19;
  std::uint32_t m = 65536;  // KiB
  std::uint32_t t = 3;
  std::uint32_t p = 1;
  bool operator==(const KdfParams&) const = default;
};

KdfParams kdf_params_default();
// Inside the accepted set: argon2id version 19, 1..8 lanes, 1..16 passes, 8·p ≤ m ≤ 1 GiB.
Status kdf_params_check(const KdfParams& k);

Json kdf_params_json(const KdfParams& k);
// The header's `kdfParams` object; a missing or mistyped field is a reading error (kind `other`).
Result<KdfParams> kdf_params_from_json(const Json& j);

// Argon2id version 0x13 with an optional secret and associated data, 32-byte output. The
// derivation below passes neither; the two exist for the standard's test vectors.
Result<Key32> argon2id_derive(std::string_view password, std::string_view salt, const KdfParams& k,
                              std::string_view secret = {}, std::string_view associated = {});

// Checks, then runs Argon2id on the blocking pool; the worker's copy of the password is wiped.
asio::awaitable<Result<Key32>> password_kek_derive(std::string_view password, std::string salt, KdfParams k);
// The same on the calling thread (for callers already on a worker).
Result<Key32> password_kek_derive_now(std::string_view password, std::string_view salt, const KdfParams& k);

}  // namespace tv
