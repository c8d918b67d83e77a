#pragma once
// The OS keychain (the Secret Service): one entry per account name under the application
// identifier, read, written and removed as text. Every call blocks until the keychain answers:
// async code runs them on the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "app/secret.hpp"

namespace tv {

// Creates the entry or replaces its secret.
Status keychain_set(std::string_view account, std::string_view secret);
// The secret; none when there is no such entry.
Result<std::optional<SecretString>> keychain_get(std::string_view account);
// Removes the entry; success also when there is none.
Status keychain_delete(std::string_view account);

// The key store handed to the sync engine.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual Result<std::optional<SecretString>> get(std::string_view account) = 0;
  virtual Status set(std::string_view account, std::string_view secret) = 0;
  virtual Status remove(std::string_view account) = 0;
};

// The key store over the OS keychain; stateless, runs in the calling thread.
class OsKeyStore final : public KeyStore {
 public:
  Result<std::optional<SecretString>> get(std::string_view account) override { return keychain_get(account); }
  Status set(std::string_view account, std::string_view secret) override { return keychain_set(account, secret); }
  Status remove(std::string_view account) override { return keychain_delete(account); }
};

}  // namespace tv
