/*
 * Turns a password into the key that wraps the vault key, using Argon2id with parameters taken
 * from a vault header. Reading the parameters from JSON checks their types; the limits on cost are
 * checked separately, before the derivation starts. The coroutine moves this slow, memory-hungry
 * work off the calling thread and otherwise follows the same path as the direct call.
 */
#include "vault/kdf.hpp"

#include <argon2.h>

#include "app/runtime.hpp"
#include "app/secret.hpp"

namespace tv {

KdfParams kdf_params_default() { return KdfParams{}; }

Status kdf_params_check(const KdfParams& k) {
  // m counts KiB, so the upper bound 1048576 is 1 GiB. Argon2 needs at least 8 KiB per lane: with
  // p = 4, m must be 32 or more.
  const bool ok = k.alg == "argon2id" && k.v == 19 && k.p >= 1 && k.p <= 8 && k.t >= 1 && k.t <= 16 &&
                  k.m <= 1048576 && k.m >= 8 && static_cast<std::uint64_t>(k.m) >= 8ull * k.p;
  if (!ok) return AppError::other("unsupported key derivation parameters");
  return {};
}

Json kdf_params_json(const KdfParams& k) {
  return Json{{"alg", k.alg}, {"v", k.v}, {"m", k.m}, {"t", k.t}, {"p", k.p}};
}

Result<KdfParams> kdf_params_from_json(const Json& j) {
  if (!j.is_object()) return AppError::other("kdfParams: expected an object");
  KdfParams k;
  auto text = [&](const char* key, std::string& out) -> Status {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return AppError::other(std::string("kdfParams: missing text `") + key + "`");
    out = it->get<std::string>();
    return {};
  };
  auto number = [&](const char* key, std::uint32_t& out) -> Status {
    auto it = j.find(key);
    // Negative numbers and fractions are not unsigned and fail here; values above 32 bits are
    // refused before they could be cut short.
    if (it == j.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
      return AppError::other(std::string("kdfParams: missing number `") + key + "`");
    out = it->get<std::uint32_t>();
    return {};
  };
  TV_CHECK(text("alg", k.alg));
  TV_CHECK(number("v", k.v));
  TV_CHECK(number("m", k.m));
  TV_CHECK(number("t", k.t));
  TV_CHECK(number("p", k.p));
  return k;
}

// Does not check k itself; password_kek_derive_now does that first.
Result<Key32> argon2id_derive(std::string_view password, std::string_view salt, const KdfParams& k,
                              std::string_view secret, std::string_view associated) {
  Key32 out;
  // Zeroing the context leaves its allocator callbacks null, so libargon2 uses its own memory
  // functions.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = Key32::kSize;
  // libargon2 only reads these buffers; its context type is not const-correct.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(const_cast<char*>(secret.data()));
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = associated.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(const_cast<char*>(associated.data()));
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = k.t;
  ctx.m_cost = k.m;
  ctx.lanes = k.p;
  // One thread per lane. The lane count changes the derived key, the thread count does not.
  ctx.threads = k.p;
  // Fixed to 0x13, which is 19, the one value kdf_params_check accepts for v; k.v is not read
  // here.
  ctx.version = ARGON2_VERSION_13;
  // The default flags do not ask the library to clear the password or secret, so the caller's
  // read-only buffers stay unchanged.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return crypto_error();
  return out;
}

Result<Key32> password_kek_derive_now(std::string_view password, std::string_view salt, const KdfParams& k) {
  // Argon2 requires a salt of at least 8 bytes.
  if (salt.size() < 8) return crypto_error();
  TV_CHECK(kdf_params_check(k));
  return argon2id_derive(password, salt, k);
}

asio::awaitable<Result<Key32>> password_kek_derive(std::string_view password, std::string salt, KdfParams k) {
  // The password is copied before the work is handed over, so the worker does not read the
  // caller's view. Copies of the job share this one object through the pointer, so a single wipe
  // clears the password for all of them.
  auto pw = std::make_shared<SecretString>(password);
  auto job = [pw, salt = std::move(salt), k]() -> Result<Key32> {
    auto r = password_kek_derive_now(pw->view(), salt, k);
    pw->wipe();
    return r;
  };
  Result<Key32> r = co_await run_blocking(job);
  co_return r;
}

}  // namespace tv
