/*
 * Stores, reads and deletes one text secret per account through libsecret's blocking calls. Each
 * operation first passes the account name through the same check, then addresses the entry by the
 * pair of application identifier and account. A libsecret failure becomes a Keyring error, whose
 * text separates an unreachable or locked keychain from other failures. A missing entry is no
 * failure: reading gives an empty optional and deleting succeeds.
 */
#include "api/keychain.hpp"

#include <libsecret/secret.h>

#include "app/paths.hpp"
#include "app/text.hpp"

namespace tv {
namespace {

// Entries are found by their two attributes; the schema name is only a label of them.
const SecretSchema* schema() {
  // The attribute list ends at the entry with the null name. The object is static because callers
  // receive a bare pointer to it.
  static const SecretSchema s = {
      kAppIdentifier,
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

AppError keyring(std::string text) { return AppError::text(ErrorCode::Keyring, std::move(text)); }

// Takes ownership of err and frees it on every path, so callers must not touch it afterwards. The
// message is copied first because it lives inside the error; a null err gives "unknown error".
AppError keychain_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  const bool unreachable =
      err && (err->domain == G_DBUS_ERROR || err->domain == G_IO_ERROR || err->domain == G_SPAWN_ERROR ||
              (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED));
  if (err && err->domain == SECRET_ERROR && err->code == SECRET_ERROR_NO_SUCH_OBJECT) {
    g_error_free(err);
    return keyring("No matching entry found in secure storage");
  }
  if (err) g_error_free(err);
  return keyring(std::string(unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") + msg);
}

// Checks the account name the way an entry is opened: the keychain cannot hold an attribute
// that is not text.
Status entry_check(std::string_view account) {
  // The name is later passed as a C string, which ends at the first NUL: "a\0b" would address the
  // entry of "a".
  if (!is_valid_utf8(account) || account.find('\0') != std::string_view::npos) {
    return keyring("Attribute account is invalid: not UTF-8 text");
  }
  return {};
}

}  // namespace

Status keychain_set(std::string_view account_view, std::string_view secret) {
  TV_CHECK(entry_check(account_view));
  const std::string account(account_view);
  const std::string label = std::string("Tessivar: ") + account;
  // The length is passed explicitly, so a secret containing NUL bytes is stored whole.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* err = nullptr;
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &err, "service", kAppIdentifier, "account",
                                                        account.c_str(), nullptr);
  // Released before the result is examined, so success and failure both drop the reference.
  secret_value_unref(value);
  if (!ok) return keychain_error(err);
  if (err) g_error_free(err);
  return {};
}

Result<std::optional<SecretString>> keychain_get(std::string_view account_view) {
  TV_CHECK(entry_check(account_view));
  const std::string account(account_view);
  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", kAppIdentifier,
                                                          "account", account.c_str(), nullptr);
  // A null value can mean a failure or no entry; only err tells them apart, so it is tested first.
  if (err) {
    if (value) secret_value_unref(value);
    return keychain_error(err);
  }
  if (!value) return std::optional<SecretString>();
  gsize len = 0;
  const gchar* bytes = secret_value_get(value, &len);
  std::string_view data(bytes ? bytes : "", bytes ? len : 0);
  if (!is_valid_utf8(data)) {
    secret_value_unref(value);
    return keyring("Data is not UTF-8 encoded");
  }
  // The view points into the libsecret value, so the bytes must be copied before the value is
  // released.
  SecretString out(data);
  secret_value_unref(value);
  return std::optional<SecretString>(std::move(out));
}

Status keychain_delete(std::string_view account_view) {
  TV_CHECK(entry_check(account_view));
  const std::string account(account_view);
  GError* err = nullptr;
  // The boolean result is not used: it is also false when nothing matched, so only err marks a
  // failure.
  secret_password_clear_sync(schema(), nullptr, &err, "service", kAppIdentifier, "account", account.c_str(), nullptr);
  if (err) {
    if (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_NO_SUCH_OBJECT) {
      g_error_free(err);
      return {};
    }
    return keychain_error(err);
  }
  return {};
}

}  // namespace tv
